/*
 * Builds a cube of luma texels from seeded noise and answers direction lookups from it. Luma picks
 * the face by the largest component, has Need fill the tiles it is about to read, and blends four
 * texels. Fill runs the same mapping backwards, from texel to direction, and mixes ground and sky
 * noise at the horizon. Chroma stands apart and uses no texels.
 */
#include "sim/Backdrop.h"

#include <algorithm>
#include <cmath>

namespace xqsim {

namespace {

uint32_t Hash(int32_t x, int32_t y, int32_t z, uint64_t seed) {
  uint64_t h = seed ^ 0x9E3779B97F4A7C15ull;
  // Coordinates go in one at a time with a multiply and a shift between, so the same numbers in
  // another order generally give another value. The casts make negative lattice points wrap in a
  // defined way.
  h ^= static_cast<uint32_t>(x) * 0x85EBCA6Bull;
  h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull;
  h ^= static_cast<uint32_t>(y) * 0xC2B2AE35ull;
  h = (h ^ (h >> 32)) * 0x94D049BB133111EBull;
  h ^= static_cast<uint32_t>(z) * 0x27D4EB2Full;
  h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull;
  return static_cast<uint32_t>(h >> 32);
}

// The slope is zero at t = 0 and t = 1, which avoids creases at the lattice points; 0.25 maps to
// 0.15625.
double Smooth(double t) { return t * t * (3.0 - 2.0 * t); }

// Value noise in [0, 1) on an integer lattice, smoothly interpolated.
double ValueNoise(double x, double y, double z, uint64_t seed) {
  // floor rather than a plain cast, so negative coordinates work: -0.3 lies in cell -1 with
  // fraction 0.7.
  const double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy), iz = static_cast<int32_t>(fz);
  const double tx = Smooth(x - fx), ty = Smooth(y - fy), tz = Smooth(z - fz);
  // Indexed z, y, x. A 32-bit hash divided by 4294967296 stays below 1.
  double c[2][2][2];
  for (int dz = 0; dz < 2; ++dz)
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx)
        c[dz][dy][dx] = Hash(ix + dx, iy + dy, iz + dz, seed) * (1.0 / 4294967296.0);
  auto lerp = [](double a, double b, double t) { return a + (b - a) * t; };
  const double x00 = lerp(c[0][0][0], c[0][0][1], tx), x01 = lerp(c[0][1][0], c[0][1][1], tx);
  const double x10 = lerp(c[1][0][0], c[1][0][1], tx), x11 = lerp(c[1][1][0], c[1][1][1], tx);
  return lerp(lerp(x00, x01, ty), lerp(x10, x11, ty), tz);
}

// Fractal noise around 0.5: frequencies base, 2 base, 4 base, ... per radian.
double Fractal(double x, double y, double z, double base, int octaves, uint64_t seed) {
  double sum = 0, amp = 0.5, norm = 0, f = base;
  for (int o = 0; o < octaves; ++o) {
    // A seed per octave keeps the lattices from repeating one another. Dividing by norm later
    // rescales the weights 0.5, 0.275, 0.151 and so on to a sum of 1.
    sum += amp * ValueNoise(x * f, y * f, z * f, seed + static_cast<uint64_t>(o) * 7919);
    norm += amp;
    amp *= 0.55;
    f *= 2.0;
  }
  return sum / norm;
}

// Direction of texel (i, j) of a face: faces +x, -x, +y, -y, +z, -z.
void FaceDirection(int face, double s, double t, double& x, double& y, double& z) {
  // s and t must go to the same axes here as in Luma, or lookups would read texels made for other
  // directions.
  switch (face) {
    case 0: x = 1, y = s, z = t; break;
    case 1: x = -1, y = s, z = t; break;
    case 2: x = s, y = 1, z = t; break;
    case 3: x = s, y = -1, z = t; break;
    case 4: x = s, y = t, z = 1; break;
    default: x = s, y = t, z = -1; break;
  }
}

}  // namespace

// Rounds the face down to whole tiles, with one tile as the minimum: 500 becomes 480, 10 becomes
// 32. m_tiles is computed from m_n, so m_n must stay declared before it. Memory for the six faces
// is taken here; filling late saves computing time, not space.
Backdrop::Backdrop(uint64_t seed, int faceSize)
    : m_seed(seed), m_n(std::max(kTile, faceSize / kTile * kTile)), m_tiles(m_n / kTile) {
  m_texels.resize(static_cast<size_t>(6) * m_n * m_n);
  m_filled.assign(static_cast<size_t>(6) * m_tiles * m_tiles, 0);
}

void Backdrop::Fill(int face, int tileX, int tileY) {
  m_filled[(static_cast<size_t>(face) * m_tiles + tileY) * m_tiles + tileX] = 1;
  for (int j = tileY * kTile; j < (tileY + 1) * kTile; ++j) {
    for (int i = tileX * kTile; i < (tileX + 1) * kTile; ++i) {
      // Samples texel centres: with 512 texels, i = 0 gives s = -0.998. The - 0.5 in Luma undoes
      // this shift.
      const double s = (i + 0.5) / m_n * 2.0 - 1.0, t = (j + 0.5) / m_n * 2.0 - 1.0;
      double x, y, z;
      FaceDirection(face, s, t, x, y, z);
      const double len = std::sqrt(x * x + y * y + z * z);
      x /= len, y /= len, z /= len;
      // A soft horizon over about one degree (z = -sin(tilt)).
      const double k = std::clamp((z + 0.01) / 0.02, 0.0, 1.0);
      double luma = 0;
      // Away from the horizon one weight is zero and its noise is skipped.
      if (k < 1.0) luma += (1.0 - k) * (112.0 + 190.0 * (Fractal(x, y, z, 20.0, 5, m_seed) - 0.5));
      // Tripling z squeezes the sky pattern vertically, and the seed offset sets it apart from the
      // ground's.
      if (k > 0.0) luma += k * (190.0 + 50.0 * (Fractal(x, y, z * 3.0, 4.0, 3, m_seed + 101) - 0.5));
      m_texels[(static_cast<size_t>(face) * m_n + j) * m_n + i] = static_cast<float>(std::clamp(luma, 24.0, 215.0));
    }
  }
}

float Backdrop::Luma(float x, float y, float z) {
  const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
  int face;
  float s, t, m;
  // Ties go to x, then y. The direction must not be the zero vector, since m is a divisor below.
  if (ax >= ay && ax >= az) {
    face = x > 0 ? 0 : 1, m = ax, s = y, t = z;
  } else if (ay >= az) {
    face = y > 0 ? 2 : 3, m = ay, s = x, t = z;
  } else {
    face = z > 0 ? 4 : 5, m = az, s = x, t = y;
  }
  const float inv = 1.0f / m;
  const float n = static_cast<float>(m_n);
  float fi = (s * inv + 1.0f) * 0.5f * n - 0.5f;
  float fj = (t * inv + 1.0f) * 0.5f * n - 0.5f;
  // Stops short of n - 1 so that texels i + 1 and j + 1 exist on the face: with n = 512, i is at
  // most 510. Blending does not cross to a neighbouring face.
  fi = std::clamp(fi, 0.0f, n - 1.001f);
  fj = std::clamp(fj, 0.0f, n - 1.001f);
  const int i = static_cast<int>(fi), j = static_cast<int>(fj);
  Need(face, i, j);
  // The four texels can lie in up to four tiles: i = 31 also reads texel 32, the first of the next
  // tile. Without these calls unfilled texels would enter the blend as zero.
  if ((i + 1) % kTile == 0) Need(face, i + 1, j);
  if ((j + 1) % kTile == 0) {
    Need(face, i, j + 1);
    if ((i + 1) % kTile == 0) Need(face, i + 1, j + 1);
  }
  const float u = fi - static_cast<float>(i), v = fj - static_cast<float>(j);
  const float* p = &m_texels[(static_cast<size_t>(face) * m_n + j) * m_n + i];
  const float top = p[0] + (p[1] - p[0]) * u;
  const float bottom = p[m_n] + (p[m_n + 1] - p[m_n]) * u;
  return top + (bottom - top) * v;
}

void Backdrop::Chroma(float z, uint8_t& u, uint8_t& v) {
  if (z > 0.0f) {
    u = 150, v = 118;  // sky
  } else {
    u = 112, v = 122;  // ground
  }
}

}  // namespace xqsim

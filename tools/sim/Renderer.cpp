/*
 * Renders the camera's view as packed luma and chroma, two bytes per pixel. The constructor
 * prepares one ray per pixel and a noise table; Render turns the rays by the camera's orientation,
 * samples the backdrop along them, adds brightness and noise, and draws the blobs on top. The
 * backdrop picture is cached without brightness or noise and rebuilt when pan or tilt changes.
 * DrawBlob reads that cache, so it must already match the current orientation.
 */
#include "sim/Renderer.h"

#include <algorithm>
#include <cmath>

namespace xqsim {

namespace {

// A power of two, so that masking with kNoiseTable - 1 can wrap the index in place of a division.
constexpr size_t kNoiseTable = size_t{1} << 17;

// The SplitMix64 generator: it advances state and returns a mixed value, so equal seeds give equal
// noise.
uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint8_t Clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

Lens::Lens(int width, int height, double hFovDeg, double vFovDeg, bool flipped)
    : m_w(width), m_h(height), m_flipped(flipped) {
  // Focal length in pixels: a width of 320 at 90 degrees gives 160 / tan(45) = 160. The angle must
  // stay below 180 degrees.
  m_fx = (m_w / 2.0) / std::tan(hFovDeg * kDeg / 2.0);
  m_fy = (m_h / 2.0) / std::tan(vFovDeg * kDeg / 2.0);
}

// Holds at the picture's centre, where a focal length of 160 gives about 2.8 pixels; the flat
// image plane stretches a degree further toward the edges.
double Lens::PixelsPerDegree() const { return m_fx * kDeg; }

Vec3 Lens::Ray(double pan, double tilt, double x, double y) const {
  const Basis b = CameraBasis(pan, tilt, m_flipped);
  const double u = (x - m_w / 2.0) / m_fx, v = (y - m_h / 2.0) / m_fy;
  const Vec3 q{b.f.x + u * b.r.x + v * b.d.x, b.f.y + u * b.r.y + v * b.d.y, b.f.z + u * b.r.z + v * b.d.z};
  const double n = std::sqrt(Dot(q, q));
  return {q.x / n, q.y / n, q.z / n};
}

Renderer::Renderer(const Lens& lens, Backdrop& backdrop, uint64_t noiseSeed, int noiseAmplitude, int noiseSigma)
    : m_w(lens.Width()),
      m_h(lens.Height()),
      m_fx(lens.Fx()),
      m_fy(lens.Fy()),
      m_flipped(lens.Flipped()),
      m_backdrop(backdrop),
      m_noiseSeed(noiseSeed) {
  // Rays are kept as forward, right and down parts relative to the camera, so they stay valid for
  // every orientation.
  m_rays.resize(static_cast<size_t>(m_w) * m_h * 3);
  for (int y = 0; y < m_h; ++y) {
    for (int x = 0; x < m_w; ++x) {
      // The 0.5 aims at pixel centres: in a 320 wide picture, columns 159 and 160 lie half a pixel
      // either side of the axis.
      const double b = (x + 0.5 - m_w / 2.0) / m_fx, c = (y + 0.5 - m_h / 2.0) / m_fy;
      const double n = std::sqrt(1.0 + b * b + c * c);
      float* r = &m_rays[(static_cast<size_t>(y) * m_w + x) * 3];
      r[0] = static_cast<float>(1.0 / n);
      r[1] = static_cast<float>(b / n);
      r[2] = static_cast<float>(c / n);
    }
  }
  m_background.resize(FrameBytes());
  // A positive sigma selects Gaussian noise and the amplitude is then ignored.
  if (noiseSigma > 0) {
    // Box-Muller pairs, clipped to what a table entry holds.
    m_noise.resize(kNoiseTable);
    uint64_t state = noiseSeed ^ 0x2545F4914F6CDD1Dull;
    for (size_t k = 0; k + 1 < kNoiseTable; k += 2) {
      // Adding 1 keeps u1 above zero, where the logarithm below would be infinite.
      const double u1 = (static_cast<double>(SplitMix(state) >> 11) + 1.0) / 9007199254740993.0;
      const double u2 = static_cast<double>(SplitMix(state) >> 11) / 9007199254740992.0;
      const double r = std::sqrt(-2.0 * std::log(u1)) * noiseSigma;
      m_noise[k] = static_cast<int8_t>(std::clamp(std::lround(r * std::cos(6.283185307179586 * u2)), -127L, 127L));
      m_noise[k + 1] = static_cast<int8_t>(std::clamp(std::lround(r * std::sin(6.283185307179586 * u2)), -127L, 127L));
    }
  } else if (noiseAmplitude > 0) {
    m_noise.resize(kNoiseTable);
    uint64_t state = noiseSeed ^ 0x5DEECE66Dull;
    // Amplitude 2 gives a span of 5 and so values from -2 to 2.
    const uint64_t span = static_cast<uint64_t>(2 * noiseAmplitude + 1);
    for (auto& n : m_noise) n = static_cast<int8_t>(static_cast<int>(SplitMix(state) % span) - noiseAmplitude);
  }
}

// Must pick the same entry as the loop in Render, so that a blob's pixels carry the same grain as
// the picture around them.
int Renderer::Noise(size_t pixel, uint32_t offset) const {
  return m_noise.empty() ? 0 : m_noise[(pixel + offset) & (kNoiseTable - 1)];
}

void Renderer::RenderBackground(const Basis& b) {
  const float f[3] = {static_cast<float>(b.f.x), static_cast<float>(b.f.y), static_cast<float>(b.f.z)};
  const float r[3] = {static_cast<float>(b.r.x), static_cast<float>(b.r.y), static_cast<float>(b.r.z)};
  const float d[3] = {static_cast<float>(b.d.x), static_cast<float>(b.d.y), static_cast<float>(b.d.z)};
  const size_t pixels = static_cast<size_t>(m_w) * m_h;
  const float* ray = m_rays.data();
  uint8_t* out = m_background.data();
  for (size_t i = 0; i < pixels; ++i, ray += 3, out += 2) {
    const float qx = f[0] * ray[0] + r[0] * ray[1] + d[0] * ray[2];
    const float qy = f[1] * ray[0] + r[1] * ray[1] + d[1] * ray[2];
    const float qz = f[2] * ray[0] + r[2] * ray[1] + d[2] * ray[2];
    out[0] = Clamp8(static_cast<int>(m_backdrop.Luma(qx, qy, qz) + 0.5f));
    // Two neighbouring pixels share one chroma sample, taken here from the even one: U goes into
    // its second byte and V into the second byte of the odd pixel. The pixel count must therefore
    // be even.
    if ((i & 1) == 0) {
      uint8_t u, v;
      Backdrop::Chroma(qz, u, v);
      out[1] = u;
      out[3] = v;
    }
  }
}

BlobView Lens::Project(double pan, double tilt, const Blob& blob) const {
  BlobView view;
  const Basis b = CameraBasis(pan, tilt, m_flipped);
  const Vec3 v = Direction(blob.pan, blob.tilt);
  const double cf = Dot(v, b.f);
  // cf is the cosine of the angle off the optical axis. Beyond about 87 degrees the projection
  // runs toward infinity or lies behind the camera, so the view keeps its defaults.
  if (cf < 0.05) return view;
  view.inFront = true;
  view.x = m_w / 2.0 + m_fx * Dot(v, b.r) / cf;
  view.y = m_h / 2.0 + m_fy * Dot(v, b.d) / cf;
  view.centreInPicture = view.x >= 0 && view.x < m_w && view.y >= 0 && view.y < m_h;
  // Half the larger side in pixels, enlarged by 1 / cf² for the stretching away from the axis:
  // twofold at 45 degrees. It is one radius for both axes, so partlyInPicture is an estimate.
  const double reach = std::max(blob.width, blob.height) / 2.0 * kDeg * std::max(m_fx, m_fy) / (cf * cf);
  view.partlyInPicture = view.x + reach >= 0 && view.x - reach < m_w && view.y + reach >= 0 && view.y - reach < m_h;
  return view;
}

void Renderer::DrawBlob(const Basis& b, const Blob& blob, int brightness, uint32_t noiseOffset,
                        uint8_t* frame) const {
  const Vec3 v = Direction(blob.pan, blob.tilt);
  const double cf = Dot(v, b.f);
  if (cf < 0.05) return;
  const Vec3 ep = PanTangent(blob.pan), et = TiltTangent(blob.pan, blob.tilt);
  const double cx = m_w / 2.0 + m_fx * Dot(v, b.r) / cf;
  const double cy = m_h / 2.0 + m_fy * Dot(v, b.d) / cf;
  // The same projection as in Lens::Project, with 3 pixels added to leave room for the soft rim.
  const double reach = std::max(blob.width, blob.height) / 2.0 * kDeg * std::max(m_fx, m_fy) / (cf * cf) + 3.0;
  const int x0 = std::max(0, static_cast<int>(std::floor(cx - reach)));
  const int x1 = std::min(m_w - 1, static_cast<int>(std::ceil(cx + reach)));
  const int y0 = std::max(0, static_cast<int>(std::floor(cy - reach)));
  const int y1 = std::min(m_h - 1, static_cast<int>(std::ceil(cy + reach)));
  if (x0 > x1 || y0 > y1) return;
  const double a = blob.width / 2.0 * kDeg, c = blob.height / 2.0 * kDeg;
  const double pixelAngle = 1.0 / m_fx;  // radians per pixel near the centre
  // Outer limit in units where the outline is 1: two pixels beyond it along the shorter half-axis.
  // Pixels outside are skipped before the square root.
  const double edge = 1.0 + 2.0 * pixelAngle / std::min(a, c);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const size_t i = static_cast<size_t>(y) * m_w + x;
      const float* ray = &m_rays[i * 3];
      const Vec3 q{b.f.x * ray[0] + b.r.x * ray[1] + b.d.x * ray[2], b.f.y * ray[0] + b.r.y * ray[1] + b.d.y * ray[2],
                   b.f.z * ray[0] + b.r.z * ray[1] + b.d.z * ray[2]};
      const double qc = Dot(q, v);
      // Directions at a right angle to the blob or behind it have no place on its tangent plane,
      // and the division below needs qc above zero.
      if (qc <= 0) continue;
      const double du = Dot(q, ep) / qc, dv = Dot(q, et) / qc;  // around the blob's centre, radians
      const double s2 = (du / a) * (du / a) + (dv / c) * (dv / c);
      if (s2 >= edge * edge) continue;
      double cover = 1.0;
      const double s = std::sqrt(s2);
      // At the very centre the gradient is 0 / 0, so the cover simply stays 1.
      if (s > 1e-9) {
        const double gx = du / (a * a), gy = dv / (c * c);
        // g is the slope of s, so (1 - s) / g approximates the distance to the outline in radians.
        // In pixels plus 0.5 that gives a cover of 0.5 on the outline, 1 from half a pixel inside
        // and 0 from half a pixel outside.
        const double g = std::sqrt(gx * gx + gy * gy) / s;
        cover = std::clamp((1.0 - s) / g / pixelAngle + 0.5, 0.0, 1.0);
      }
      if (cover <= 0.0) continue;
      uint8_t* p = frame + i * 2;
      // Starts from the background rather than from the frame, so where blobs overlap the later
      // one replaces the earlier instead of adding its contrast.
      const int base = m_background[i * 2] + brightness + Noise(i, noiseOffset);
      p[0] = Clamp8(base + static_cast<int>(std::lround(blob.contrast * cover)));
      if (cover >= 0.5) {
        // Clearing the lowest bit finds the even pixel of the pair, which holds U; the tint thus
        // covers both pixels even when only one is inside the blob.
        uint8_t* pair = frame + (i & ~size_t{1}) * 2;
        pair[1] = 104;
        pair[3] = 160;
      }
    }
  }
}

void Renderer::Render(double pan, double tilt, const Blob* blobs, int blobCount, int brightness,
                      uint64_t frameIndex, uint8_t* frame) {
  const Basis b = CameraBasis(pan, tilt, m_flipped);
  // Exact comparison is enough: frames with unchanged angles reuse the picture, and the slightest
  // turn rebuilds it.
  if (!m_haveBackground || pan != m_bgPan || tilt != m_bgTilt) {
    RenderBackground(b);
    m_haveBackground = true;
    m_bgPan = pan;
    m_bgTilt = tilt;
  }
  // The offset follows from the seed and the frame index alone, so a frame gets the same noise
  // whatever was rendered before it.
  uint64_t state = m_noiseSeed + frameIndex * 0x632BE59BD9B4E019ull;
  const uint32_t offset = static_cast<uint32_t>(SplitMix(state));
  const size_t pixels = static_cast<size_t>(m_w) * m_h;
  const uint8_t* bg = m_background.data();
  if (m_noise.empty()) {
    for (size_t i = 0; i < pixels; ++i) {
      frame[2 * i] = Clamp8(bg[2 * i] + brightness);
      frame[2 * i + 1] = bg[2 * i + 1];
    }
  } else {
    const int8_t* noise = m_noise.data();
    for (size_t i = 0; i < pixels; ++i) {
      // Everything is summed before the one clamp, so a dark offset and bright noise can cancel
      // out. Chroma is copied without either.
      frame[2 * i] = Clamp8(bg[2 * i] + brightness + noise[(i + offset) & (kNoiseTable - 1)]);
      frame[2 * i + 1] = bg[2 * i + 1];
    }
  }
  // Blobs are drawn in array order, so later ones cover earlier ones, and they share the frame's
  // noise offset.
  for (int k = 0; k < blobCount; ++k) DrawBlob(b, blobs[k], brightness, offset, frame);
}

}  // namespace xqsim

// The simulated world's still background: a seeded procedural texture over all
// directions (ground below the horizon, sky above), kept as a cube map so that
// a lookup costs a few multiplications instead of trigonometry. The map is
// filled in tiles on first use, so a run pays only for the directions that
// the camera sees; the texels do not depend on the order of use.
#ifndef XQTRACK_TOOLS_SIM_BACKDROP_H
#define XQTRACK_TOOLS_SIM_BACKDROP_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xqsim {

class Backdrop {
 public:
  // faceSize texels along each edge of the six faces.
  explicit Backdrop(uint64_t seed, int faceSize = 512);

  // Luma of the direction (x, y, z), which need not be a unit vector; bilinear.
  float Luma(float x, float y, float z);
  // Chroma (U, V) of a direction: bluish sky, greenish ground.
  static void Chroma(float z, uint8_t& u, uint8_t& v);

 private:
  static constexpr int kTile = 32;
  void Fill(int face, int tileX, int tileY);
  void Need(int face, int i, int j) {
    const size_t t = (static_cast<size_t>(face) * m_tiles + j / kTile) * m_tiles + i / kTile;
    if (!m_filled[t]) Fill(face, i / kTile, j / kTile);
  }

  uint64_t m_seed;
  int m_n;
  int m_tiles;                    // tiles along a face's edge
  std::vector<float> m_texels;    // 6 faces of m_n x m_n
  std::vector<uint8_t> m_filled;  // per tile
};

}  // namespace xqsim

#endif  // XQTRACK_TOOLS_SIM_BACKDROP_H

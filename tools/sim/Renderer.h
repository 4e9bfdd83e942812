// The simulated camera's picture: a pinhole view of the backdrop at a pan and
// tilt, with moving blobs, a global brightness offset and sensor noise, as a
// packed YUY2 frame.
//
// Per-pixel rays in the camera's frame are computed once; a frame rotates them
// into the world only when the camera has moved since the last frame (the still
// background is kept), and the blobs are drawn inside their bounding boxes.
// Nothing is allocated per frame.
#ifndef XQTRACK_TOOLS_SIM_RENDERER_H
#define XQTRACK_TOOLS_SIM_RENDERER_H

#include <cstdint>
#include <vector>

#include "sim/Backdrop.h"
#include "sim/Geometry.h"

namespace xqsim {

struct Blob {
  double pan = 0, tilt = 0;        // centre direction, degrees
  double width = 3, height = 6;    // angular size, degrees (an ellipse)
  int contrast = -120;             // luma added at the centre
};

// Where a blob lies in the picture.
struct BlobView {
  bool inFront = false;            // in front of the camera
  double x = 0, y = 0;             // projected centre, pixels
  bool centreInPicture = false;    // the centre lies inside the picture
  bool partlyInPicture = false;    // some of it lies inside the picture
};

// The pinhole camera: picture size, fields of view (across the whole width
// and height) and mount.
class Lens {
 public:
  Lens(int width, int height, double hFovDeg, double vFovDeg, bool flipped);
  int Width() const { return m_w; }
  int Height() const { return m_h; }
  double Fx() const { return m_fx; }
  double Fy() const { return m_fy; }
  bool Flipped() const { return m_flipped; }
  size_t FrameBytes() const { return static_cast<size_t>(m_w) * m_h * 2; }
  // Where a blob lies in the picture of a camera at (pan, tilt).
  BlobView Project(double pan, double tilt, const Blob& blob) const;
  // Pixels per degree at the picture centre, horizontally.
  double PixelsPerDegree() const;
  // The unit direction seen at picture point (x, y) (pixels from the top-left
  // corner) by a camera at (pan, tilt).
  Vec3 Ray(double pan, double tilt, double x, double y) const;

 private:
  int m_w, m_h;
  double m_fx, m_fy;
  bool m_flipped;
};

class Renderer {
 public:
  // Noise uniform in +- noiseAmplitude, or normal of noiseSigma when that is above 0.
  Renderer(const Lens& lens, Backdrop& backdrop, uint64_t noiseSeed, int noiseAmplitude, int noiseSigma = 0);

  int Width() const { return m_w; }
  int Height() const { return m_h; }
  size_t FrameBytes() const { return static_cast<size_t>(m_w) * m_h * 2; }

  // Renders the view from (pan, tilt) with the blobs into frame (FrameBytes()).
  // brightness is added to every pixel; frameIndex selects the noise.
  void Render(double pan, double tilt, const Blob* blobs, int blobCount, int brightness, uint64_t frameIndex,
              uint8_t* frame);

 private:
  void RenderBackground(const Basis& b);
  void DrawBlob(const Basis& b, const Blob& blob, int brightness, uint32_t noiseOffset, uint8_t* frame) const;
  int Noise(size_t pixel, uint32_t offset) const;

  int m_w, m_h;
  double m_fx, m_fy;
  bool m_flipped;
  Backdrop& m_backdrop;
  std::vector<float> m_rays;          // per pixel: forward, right, down components (unit length)
  std::vector<uint8_t> m_background;  // YUY2 of the still view
  bool m_haveBackground = false;
  double m_bgPan = 0, m_bgTilt = 0;
  std::vector<int8_t> m_noise;        // a table of noise values, read at a per-frame offset
  uint64_t m_noiseSeed;
};

}  // namespace xqsim

#endif  // XQTRACK_TOOLS_SIM_RENDERER_H

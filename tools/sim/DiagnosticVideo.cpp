/*
 * Draws the overlay on a private copy of each frame and passes that copy to the Y4M writer, so the
 * caller's frame stays unchanged. Add relies on the size and the buffer that a successful Open set
 * up.
 */
#include "sim/DiagnosticVideo.h"

#include <cstring>

namespace xqsim {

bool DiagnosticVideo::Open(const std::string& path, int width, int height, int rateNum, int rateDen,
                           std::string& error) {
  if (!m_writer.Open(path, width, height, rateNum, rateDen, error)) return false;
  // Two bytes per pixel, so 320x240 takes 153600 bytes. Add copies this many bytes and the frame
  // passed in must hold them.
  m_canvas.resize(static_cast<size_t>(width) * height * 2);
  m_width = width;
  m_height = height;
  return true;
}

bool DiagnosticVideo::Add(const uint8_t* frame, const XQDiagnostics* motion, const FrameEvent& event,
                          const xqoverlay::OverlayPoint* truth, int truthCount, std::string& error) {
  std::memcpy(m_canvas.data(), frame, m_canvas.size());
  xqoverlay::OverlayInfo info;
  info.motion = motion;
  info.truth = truth;
  info.truthCount = truthCount;
  info.havePosition = true;
  info.pan = event.pan;
  info.tilt = event.tilt;
  info.seconds = event.seconds;
  info.status = xqoverlay::FrameStatus(event, motion);
  xqoverlay::DrawOverlay(m_canvas.data(), m_width, m_height, info);
  return m_writer.Write(m_canvas.data(), error);
}

}  // namespace xqsim

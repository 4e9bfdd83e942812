// The diagnostic video of a run: every frame the library was given, with the
// overlay of what the detector saw and what the library did, written as Y4M.
//
// The caller passes the library's diagnostics of each analysed frame (null
// for a frame not analysed, or without a library).
#ifndef XQTRACK_TOOLS_SIM_DIAGNOSTICVIDEO_H
#define XQTRACK_TOOLS_SIM_DIAGNOSTICVIDEO_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/HostRules.h"
#include "media/FrameReader.h"
#include "overlay/Overlay.h"

namespace xqsim {

using FrameEvent = xqhost::FrameEvent;

class DiagnosticVideo {
 public:
  bool Open(const std::string& path, int width, int height, int rateNum, int rateDen, std::string& error);
  // Draws the overlay on a copy of frame and writes it.
  bool Add(const uint8_t* frame, const XQDiagnostics* motion, const FrameEvent& event,
           const xqoverlay::OverlayPoint* truth, int truthCount, std::string& error);
  bool Close(std::string& error) { return m_writer.Close(error); }
  bool IsOpen() const { return m_writer.IsOpen(); }

 private:
  xqmedia::Y4MWriter m_writer;
  std::vector<uint8_t> m_canvas;
  int m_width = 0, m_height = 0;
};

}  // namespace xqsim

#endif  // XQTRACK_TOOLS_SIM_DIAGNOSTICVIDEO_H

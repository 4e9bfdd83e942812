// The diagnostic overlay: what the detector saw, drawn into a YUY2 frame.
//
// DrawOverlay paints, into a packed YUY2 frame of width x height pixels:
// the changed 4 x 4 blocks (red; blue when more than a quarter changed and the
// library ignores the frame), the band grid of the regions with the count of
// changed blocks in each band, the region chosen (green frame and cross at the
// point aimed at when the frame moved the camera; white frame when the strongest
// motion is central and the camera stays; a thin yellow frame when it held too
// few blocks or too few frames), masked blocks (dimmed and hatched), optional
// true target positions (cyan), and a line of text with time, pan and tilt,
// plus a status line, with the effective threshold and noise when the library
// measures the noise. The motion part is the library's diagnostics of the frame.
// The header is C++17 so that other hosts (a GStreamer element) can use it.
#ifndef XQTRACK_TOOLS_OVERLAY_OVERLAY_H
#define XQTRACK_TOOLS_OVERLAY_OVERLAY_H

#include <cstdint>

#include <xqtrack/XQOptions.h>

#include "host/HostRules.h"

namespace xqoverlay {

struct OverlayPoint {
  int x = 0, y = 0;  // pixels; points outside the frame are not drawn
};

struct OverlayInfo {
  // The library's diagnostics taken right after Tracking of this frame, with
  // its map; null (as for a frame not analysed): no blocks, bands or regions.
  const XQDiagnostics* motion = nullptr;
  const OverlayPoint* truth = nullptr;   // true target positions (a simulator's), may be null
  int truthCount = 0;
  bool havePosition = false;             // draw pan and tilt
  int pan = 0, tilt = 0;                 // the position last announced
  double seconds = -1.0;                 // time of the frame; negative: not drawn
  const char* status = nullptr;          // bottom line, may be null
};

// The status line of a frame: the event's note, else what the library did
// (a return home, a move), else why nothing moved as the diagnostics say.
const char* FrameStatus(const xqhost::FrameEvent& event, const XQDiagnostics* motion);

// Draws into frame (width x height x 2 bytes). Width must be even; frames
// smaller than 16 x 12 are left as they are.
void DrawOverlay(uint8_t* frame, int width, int height, const OverlayInfo& info);

// Text in the overlay's font at (x, y), white on a dark box; scale >= 1.
void DrawText(uint8_t* frame, int width, int height, int x, int y, const char* text, int scale);

}  // namespace xqoverlay

#endif  // XQTRACK_TOOLS_OVERLAY_OVERLAY_H

// The diagnostic overlay: what the detector saw, drawn into a YUY2 frame.
//
// DrawOverlay paints, into a packed YUY2 frame of width x height pixels:
// the changed 4 x 4 blocks (red; blue when more than a quarter changed and the
// library ignores the frame), the band grid of the regions with the count of
// changed blocks in each band, the region chosen (green frame and cross at the
// point aimed at when the frame moved the camera; white frame when the strongest
// motion is central and the camera stays), optional true target positions
// (cyan), and a line of text with time, pan and tilt, plus a status line.
// The motion part comes from a MotionMirror fed with the same frames.
// The header is C++17 so that other hosts (a GStreamer element) can use it.
#ifndef XQTRACK_TOOLS_OVERLAY_OVERLAY_H
#define XQTRACK_TOOLS_OVERLAY_OVERLAY_H

#include <cstdint>

#include "host/HostRules.h"
#include "overlay/MotionMirror.h"

namespace xqoverlay {

struct OverlayPoint {
  int x = 0, y = 0;  // pixels; points outside the frame are not drawn
};

struct OverlayInfo {
  const MotionMirror* motion = nullptr;  // null: no blocks, bands or regions drawn
  bool moved = false;                    // this frame made the library post a move
  const OverlayPoint* truth = nullptr;   // true target positions (a simulator's), may be null
  int truthCount = 0;
  bool havePosition = false;             // draw pan and tilt
  int pan = 0, tilt = 0;                 // the position last announced
  double seconds = -1.0;                 // time of the frame; negative: not drawn
  const char* status = nullptr;          // bottom line, may be null
};

// The status line of a frame: the event's note, else what the library did
// (a return home, a move), else why nothing moved as the mirror saw it.
const char* FrameStatus(const xqhost::FrameEvent& event, const MotionMirror& mirror);

// Draws into frame (width x height x 2 bytes). Width must be even; frames
// smaller than 16 x 12 are left as they are.
void DrawOverlay(uint8_t* frame, int width, int height, const OverlayInfo& info);

// Text in the overlay's font at (x, y), white on a dark box; scale >= 1.
void DrawText(uint8_t* frame, int width, int height, int x, int y, const char* text, int scale);

}  // namespace xqoverlay

#endif  // XQTRACK_TOOLS_OVERLAY_OVERLAY_H

// The element's overlay: the host program's diagnostic picture (changed
// blocks, the band grid with counts, the chosen region, pan/tilt, time and a
// status line), drawn into the element's frames from the library's
// diagnostics of each analysed frame.
#ifndef XQTRACK_GST_OVERLAYPAINTER_H
#define XQTRACK_GST_OVERLAYPAINTER_H

#include <cstdint>
#include <memory>

#include <xqtrack/XQOptions.h>

namespace xqgst {

class OverlayPainter {
 public:
  OverlayPainter();
  ~OverlayPainter();
  OverlayPainter(const OverlayPainter&) = delete;
  OverlayPainter& operator=(const OverlayPainter&) = delete;

  // Whether this build carries the overlay.
  static bool Available();

  // A new picture size or a fresh start. homePan/homeTilt: the channel's
  // home words as the position message carries them.
  void Start(int width, int height, uint16_t homePan, uint16_t homeTilt);
  bool Started() const;

  // A position message posted while the current frame was tracked.
  void OnPosition(uint16_t pan, uint16_t tilt);
  // A position message outside a frame (the node's creation): shown as the
  // position, not as an event of the frame.
  void Announce(uint16_t pan, uint16_t tilt);
  // After Tracking of frame (packed, width x height x 2 bytes): draws into it.
  // motion: the library's diagnostics taken right after Tracking, null for a
  // frame not analysed; analysed is Tracking's result; seconds the frame's
  // time (negative: none).
  void Paint(uint8_t* frame, const XQDiagnostics* motion, bool analysed, double seconds);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace xqgst

#endif  // XQTRACK_GST_OVERLAYPAINTER_H

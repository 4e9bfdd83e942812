/*
 * Gathers the position messages of a frame and the library's diagnostics, and draws the result
 * into the packed picture. Messages arrive before Paint and wait in a queue; Paint opens the frame
 * in the message tracker, feeds it the queue and draws from the event that comes out. Announce
 * goes past the queue and sets the position at once. Paint draws nothing until Start has accepted
 * a picture size, and in a build without the overlay library the methods do nothing.
 */
#include "OverlayPainter.h"

#include <vector>

#if XQTRACK_GST_OVERLAY
#include "host/HostRules.h"
#include "overlay/Overlay.h"
#endif

namespace xqgst {

#if XQTRACK_GST_OVERLAY

struct OverlayPainter::State {
  bool started = false;
  int width = 0, height = 0;
  std::vector<xqhost::PositionWords> pending;  // messages of the frame being tracked
  bool havePosition = false;
  xqhost::MessageTracker messages;
};

bool OverlayPainter::Available() { return true; }

OverlayPainter::OverlayPainter() : m_state(std::make_unique<State>()) { m_state->pending.reserve(4); }

void OverlayPainter::Start(int width, int height, uint16_t homePan, uint16_t homeTilt) {
  State& s = *m_state;
  // A side below 4 pixels, less than one block, leaves the painter unstarted, and Paint then
  // returns without touching the frame.
  s.started = width >= 4 && height >= 4;
  s.width = width;
  s.height = height;
  // The position shown stays as it was announced; only the home words change.
  const xqhost::FrameEvent last = s.messages.Event();
  s.messages = xqhost::MessageTracker({homePan, homeTilt});
  s.messages.Event().pan = last.pan;
  s.messages.Event().tilt = last.tilt;
  s.pending.clear();
}

bool OverlayPainter::Started() const { return m_state->started; }

// Queued rather than passed on, because BeginFrame must come first and needs the result of
// Tracking, which is still running here.
void OverlayPainter::OnPosition(uint16_t pan, uint16_t tilt) { m_state->pending.push_back({pan, tilt}); }

void OverlayPainter::Announce(uint16_t pan, uint16_t tilt) {
  m_state->havePosition = true;
  m_state->messages.OnStart({pan, tilt});
}

void OverlayPainter::Paint(uint8_t* frame, const XQDiagnostics* motion, bool analysed, double seconds) {
  State& s = *m_state;
  if (!s.started) return;
  s.messages.BeginFrame(analysed, seconds);
  for (const xqhost::PositionWords& w : s.pending) {
    s.messages.OnMessage(w, motion != nullptr && motion->reason == XQ_DIAG_MOVED);
    s.havePosition = true;
  }
  s.pending.clear();
  const xqhost::FrameEvent& event = s.messages.Event();
  xqoverlay::OverlayInfo info;
  info.motion = motion;
  info.havePosition = s.havePosition;
  info.pan = event.pan;
  info.tilt = event.tilt;
  info.seconds = seconds;
  info.status = xqoverlay::FrameStatus(event, motion);
  xqoverlay::DrawOverlay(frame, s.width, s.height, info);
}

#else  // built without the overlay library

struct OverlayPainter::State {};
bool OverlayPainter::Available() { return false; }
OverlayPainter::OverlayPainter() = default;
void OverlayPainter::Start(int, int, uint16_t, uint16_t) {}
bool OverlayPainter::Started() const { return false; }
void OverlayPainter::OnPosition(uint16_t, uint16_t) {}
void OverlayPainter::Announce(uint16_t, uint16_t) {}
void OverlayPainter::Paint(uint8_t*, const XQDiagnostics*, bool, double) {}

#endif

// Defined here, where State is complete, because the unique_ptr deletes it; the build without the
// overlay has an empty State for the same reason.
OverlayPainter::~OverlayPainter() = default;

}  // namespace xqgst

#include "OverlayPainter.h"

#include <vector>

#if XQTRACK_GST_OVERLAY
#include "overlay/MotionMirror.h"
#include "overlay/Overlay.h"
#endif

namespace xqgst {

#if XQTRACK_GST_OVERLAY

struct OverlayPainter::State {
  xqoverlay::MotionMirror mirror;
  bool started = false;
  int width = 0, height = 0;
  uint16_t homePan = 0, homeTilt = 0;
  struct Word {
    uint16_t pan, tilt;
  };
  std::vector<Word> pending;  // messages of the frame being tracked
  bool havePosition = false;
  int pan = 0, tilt = 0;      // the position last announced
};

bool OverlayPainter::Available() { return true; }

OverlayPainter::OverlayPainter() : m_state(std::make_unique<State>()) { m_state->pending.reserve(4); }

void OverlayPainter::Start(int width, int height, uint32_t threshold, uint16_t homePan, uint16_t homeTilt) {
  State& s = *m_state;
  s.started = s.mirror.Create(width, height, threshold);
  s.width = width;
  s.height = height;
  s.homePan = homePan;
  s.homeTilt = homeTilt;
  s.pending.clear();
}

bool OverlayPainter::Started() const { return m_state->started; }

void OverlayPainter::OnPosition(uint16_t pan, uint16_t tilt) { m_state->pending.push_back({pan, tilt}); }

void OverlayPainter::Announce(uint16_t pan, uint16_t tilt) {
  m_state->havePosition = true;
  m_state->pan = pan;
  m_state->tilt = tilt;
}

void OverlayPainter::Paint(uint8_t* frame, bool analysed, double seconds) {
  State& s = *m_state;
  if (!s.started) return;
  s.mirror.Observe(frame, analysed);
  // As the host program tells them apart: the library sends home exactly the
  // home words, and an aimed move is one the detector's choice explains.
  bool moved = false, home = false;
  const bool anyMessage = !s.pending.empty();
  for (const State::Word& w : s.pending) {
    if (!s.mirror.AimsAtStrongest() && w.pan == s.homePan && w.tilt == s.homeTilt) {
      home = true;
    } else {
      moved = true;
    }
    s.havePosition = true;
    s.pan = w.pan;
    s.tilt = w.tilt;
  }
  s.pending.clear();
  const xqoverlay::MotionMirror& m = s.mirror;
  const char* status = home ? "RETURN HOME"
                       : moved ? "MOVE"
                       : !analysed ? "NOT ANALYSED"
                       : m.Global() ? "GLOBAL CHANGE: IGNORED"
                       : m.Strongest() >= 0 && !m.AimsAtStrongest() ? "MOTION IN THE CENTRE"
                       : m.Compared() ? "WATCHING"
                                      : "REFERENCE FRAME";
  xqoverlay::OverlayInfo info;
  info.motion = &s.mirror;
  info.moved = moved;
  info.havePosition = s.havePosition;
  info.pan = s.pan;
  info.tilt = s.tilt;
  info.seconds = seconds;
  info.status = status;
  xqoverlay::DrawOverlay(frame, s.width, s.height, info);
  // Every move resets the library's reference; the mirror follows.
  if (anyMessage) s.mirror.Reset();
}

#else  // built without the overlay library

struct OverlayPainter::State {};
bool OverlayPainter::Available() { return false; }
OverlayPainter::OverlayPainter() = default;
void OverlayPainter::Start(int, int, uint32_t, uint16_t, uint16_t) {}
bool OverlayPainter::Started() const { return false; }
void OverlayPainter::OnPosition(uint16_t, uint16_t) {}
void OverlayPainter::Announce(uint16_t, uint16_t) {}
void OverlayPainter::Paint(uint8_t*, bool, double) {}

#endif

OverlayPainter::~OverlayPainter() = default;

}  // namespace xqgst

/*
 * Sorts the library's position messages into kinds, and reckons the daily window and the settle
 * times. The tracker holds one event: BeginFrame clears it except for the position, the frame's
 * messages then set its flags and raise the running counts. Every message ends in Announce, so the
 * last position carries over from frame to frame.
 */
#include "host/HostRules.h"

#include <algorithm>
#include <cstdlib>

namespace xqhost {

// Keeps the low 16 bits, as a message does, so that the two compare equal: a homeTilt of -10
// becomes 65526.
PositionWords HomeWords(const tagXQC_POSITION& position) {
  return {static_cast<uint16_t>(position.homePan & 0xFFFFu),
          static_cast<uint16_t>(static_cast<uint32_t>(position.homeTilt) & 0xFFFFu)};
}

const char* MessageKindName(MessageKind kind) {
  switch (kind) {
    case MessageKind::kStart: return "start";
    case MessageKind::kMove: return "move";
    case MessageKind::kHome: return "home";
    case MessageKind::kManual: return "manual";
  }
  return "move";
}

MessageKind KindOfFrameMessage(PositionWords message, PositionWords home, bool aimedByDetector) {
  return !aimedByDetector && message == home ? MessageKind::kHome : MessageKind::kMove;
}

MessageTracker::MessageTracker(PositionWords home) : m_home(home) {
  m_event.pan = home.pan;
  m_event.tilt = home.tilt;
}

void MessageTracker::Announce(int pan, int tilt) {
  m_event.pan = pan;
  m_event.tilt = tilt;
}

MessageKind MessageTracker::OnStart(PositionWords message) {
  Announce(message.pan, message.tilt);
  return MessageKind::kStart;
}

MessageKind MessageTracker::OnManual(PositionWords message) {
  Announce(message.pan, message.tilt);
  return MessageKind::kManual;
}

void MessageTracker::BeginFrame(bool analysed, double seconds) {
  // Saved first, because the fresh event would put the position at 0/0; a note is dropped too, so
  // it has to be set after this call.
  const int pan = m_event.pan, tilt = m_event.tilt;
  m_event = FrameEvent{};
  m_event.analysed = analysed;
  m_event.seconds = seconds;
  m_event.pan = pan;
  m_event.tilt = tilt;
  m_any = false;
}

MessageKind MessageTracker::OnMessage(PositionWords message, bool aimedByDetector) {
  const MessageKind kind = KindOfFrameMessage(message, m_home, aimedByDetector);
  OnMessageOfKind(message.pan, message.tilt, kind);
  return kind;
}

void MessageTracker::OnMessageOfKind(int pan, int tilt, MessageKind kind) {
  m_any = true;
  if (kind == MessageKind::kHome) {
    m_event.home = true;
    ++m_homes;
  } else {
    m_event.moved = true;
    ++m_moves;
  }
  Announce(pan, tilt);
}

bool WindowOpen(const tagXQC_POSITION& position, int hour, int minute) {
  if (position.alwaysActive != 0) return true;
  const int now = hour * 60 + minute;
  const int start = position.startHour * 60 + position.startMinute;
  const int end = position.endHour * 60 + position.endMinute;
  // From 22:00 to 06:00 start is 1320 and end 360, so the next line applies: 23:00 (1380) is open,
  // 12:00 (720) is closed.
  if (start < end) return now >= start && now <= end;
  if (start > end) return now >= start || now <= end;
  return true;
}

int SettleMs(int base, int oldPan, int oldTilt, int newPan, int newTilt) {
  // With base 100, pan 350 to 10 is 340 degrees, or 20 the short way: 200 ms. Tilt 0 to 30 gives
  // 280 ms, which wins.
  const int dp = std::abs((oldPan - newPan) % 360), dt = std::abs((oldTilt - newTilt) % 360);
  const int panWait = base + 5 * (dp <= 180 ? dp : 360 - dp);
  const int tiltWait = base + 6 * dt;
  return std::max(panWait, tiltWait);
}

// The full turn of pan counts as 0 degrees, so tilt decides: base + 540 ms.
int CreationSettleMs(int base) { return SettleMs(base, 0, 0, 360, 90); }

}  // namespace xqhost

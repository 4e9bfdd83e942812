// What a host tells from the library's position messages, and the node's
// timing rules as a host needs them, written once for the host program's
// run and sim commands, the closed loop and the video element:
//
//   - the words a position message carries, and the home position's words;
//   - the kind of a message: the start (posted by CreateNode), an aimed move,
//     a return home, or a manual move the host asked for;
//   - what one frame did (analysed, moved, sent home) from the messages
//     posted while it was tracked;
//   - the daily window and the settle time of a move, as the node reckons
//     them (for a host that predicts the node, such as a perfect aimer).
//
// The messages carry no kind: a return home is a message with exactly the
// home words that the detector's choice does not explain (an aimed move to
// the home angles is still a move). Whether the detector aimed comes from the
// library's diagnostics of the frame.
#ifndef XQTRACK_TOOLS_HOST_HOSTRULES_H
#define XQTRACK_TOOLS_HOST_HOSTRULES_H

#include <xqtrack/XQRecords.h>

#include <cstdint>

namespace xqhost {

// A position message's pan and tilt as posted: 16-bit words, a negative
// tilt in two's complement.
struct PositionWords {
  uint16_t pan = 0, tilt = 0;
  bool operator==(const PositionWords& o) const { return pan == o.pan && tilt == o.tilt; }
  bool operator!=(const PositionWords& o) const { return !(*this == o); }
};

// The words of a message that sends the camera to the record's home.
PositionWords HomeWords(const tagXQC_POSITION& position);

enum class MessageKind { kStart, kMove, kHome, kManual };
// "start", "move", "home", "manual": the names the host program prints.
const char* MessageKindName(MessageKind kind);

// A message posted while a frame was tracked: kHome when it carries the home
// words and the detector did not aim at its strongest region in that frame,
// else kMove.
MessageKind KindOfFrameMessage(PositionWords message, PositionWords home, bool aimedByDetector);

// What one frame did, for the diagnostic picture and the counts.
struct FrameEvent {
  bool analysed = false;       // Tracking gave 1
  bool moved = false;          // the frame made the library aim the camera
  bool home = false;           // the frame sent the camera home
  int pan = 0, tilt = 0;       // the position last announced
  double seconds = 0;
  const char* note = nullptr;  // status line instead of the default one, may be null
};

// Follows a channel's messages frame by frame: BeginFrame, then OnMessage for
// each message posted while the frame was tracked (or OnStart / OnManual for
// those posted outside a frame), then Event().
class MessageTracker {
 public:
  MessageTracker() = default;
  // home: the channel's home words; the position starts there.
  explicit MessageTracker(PositionWords home);

  // The position announced by CreateNode, or a manual move the host made.
  MessageKind OnStart(PositionWords message);
  MessageKind OnManual(PositionWords message);

  void BeginFrame(bool analysed, double seconds);
  // A message of the current frame; aimedByDetector as in KindOfFrameMessage.
  MessageKind OnMessage(PositionWords message, bool aimedByDetector);
  // A message of the current frame whose kind the host knows (a simulated aimer).
  void OnMessageOfKind(int pan, int tilt, MessageKind kind);

  const FrameEvent& Event() const { return m_event; }
  FrameEvent& Event() { return m_event; }
  // Whether the current frame had any message: the library then reset its
  // detector.
  bool AnyMessage() const { return m_any; }
  long long Moves() const { return m_moves; }
  long long ReturnsHome() const { return m_homes; }

 private:
  void Announce(int pan, int tilt);

  PositionWords m_home;
  FrameEvent m_event;
  bool m_any = false;
  long long m_moves = 0, m_homes = 0;
};

// Whether the daily window of the record is open at hour:minute local time:
// always with alwaysActive; else one stretch of the day from the start to the
// end minute, both included, over midnight when the end lies before the
// start, the whole day when they are equal.
bool WindowOpen(const tagXQC_POSITION& position, int hour, int minute);

// The settle time of a move from (oldPan, oldTilt) to (newPan, newTilt), in
// ms: the larger of base + 5 ms per degree of pan the shorter way round and
// base + 6 ms per degree of tilt.
int SettleMs(int base, int oldPan, int oldTilt, int newPan, int newTilt);
// The settle time after CreateNode: as a move from (0, 0) to (360, 90).
int CreationSettleMs(int base);

}  // namespace xqhost

#endif  // XQTRACK_TOOLS_HOST_HOSTRULES_H

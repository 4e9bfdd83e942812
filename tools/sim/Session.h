// The host side of the library for one channel: the manager, the message
// window that receives XQM_POSITION, and a clock that the host drives (frame
// time, not the machine's clock), installed as the library's tick and
// local-time sources for the session's lifetime.
#ifndef XQTRACK_TOOLS_SIM_SESSION_H
#define XQTRACK_TOOLS_SIM_SESSION_H

#include <xqtrack/XQManager.h>
#include <xqtrack/XQPlatform.h>
#include <xqtrack/XQRecords.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace xqsim {

struct Position {
  int channel = 0;
  uint16_t pan = 0, tilt = 0;  // the message's words as posted
};

class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Loads the configuration file, or the default records when configPath is
  // empty, with the session's window as the target of the position messages.
  bool Open(const std::string& configPath, int channel, std::string& error);
  // The channel's record inside the manager's store: change it before CreateNode.
  tagXQ_CONFIG* Record();
  // Creates the channel's node and enables tracking. False, with a message,
  // when the library cannot track frames of that size.
  bool Start(int width, int height, int settleBase, std::string& error);
  // One frame; the result of Tracking (1: analysed).
  int Track(const uint8_t* frame, size_t size);
  // One frame as its luma plane (rows stride bytes apart, size bytes in
  // all); the result of TrackingLuma, the same as Track's for the picture.
  int TrackLuma(const uint8_t* luma, size_t stride, size_t size);
  // Takes the next position message posted so far; false when there is none.
  bool NextPosition(Position& out);

  // The clock: milliseconds since the start, and the wall clock at the start.
  void SetTime(int64_t ms) { m_ms.store(ms); }
  void SetWallClockStart(const XQLocalTime& t) { m_wallStart = t; }

  CXQManager& Manager() { return *m_manager; }
  int Channel() const { return m_channel; }

 private:
  static uint32_t Ticks(void* self);
  static void LocalTime(void* self, XQLocalTime* out);

  std::unique_ptr<CXQManager> m_manager;
  XQ_HWND m_window = nullptr;
  int m_channel = 0;
  std::atomic<int64_t> m_ms{0};
  XQLocalTime m_wallStart{2024, 1, 1, 12, 0, 0};
};

// One position message as the host program prints it: a line of text, or a
// JSON object on one line (no newline at the end either way). The JSON
// object also carries the kind ("start", "move", "home", "manual") and the
// reason when they are given.
struct PositionFields {
  int64_t frame = 0;
  double seconds = 0;
  int channel = 0, pan = 0, tilt = 0;
  const char* kind = nullptr;  // may be null
  const char* why = nullptr;   // may be null
};
std::string PositionLine(const PositionFields& fields, bool json);
std::string PositionLine(int64_t frame, double seconds, int channel, int pan, int tilt, bool json);

// Whole milliseconds of frame index at rate num/den frames per second.
int64_t FrameTimeMs(int64_t index, int rateNum, int rateDen);

}  // namespace xqsim

#endif  // XQTRACK_TOOLS_SIM_SESSION_H

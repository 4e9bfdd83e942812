// The library's tick counter is one per process (XQSetTickSource). An xqtrack
// element on time=live leaves it alone; an element on time=stream replaces it
// with the running time of its own buffers; an element on time=auto runs as a
// live one until its first buffer, then on stream time when its upstream is
// not live and it is alone. These helpers decide which elements may run
// together and keep the stream tick counter.
#ifndef XQTRACK_GST_TIMESHARE_H
#define XQTRACK_GST_TIMESHARE_H

#include <atomic>
#include <cstdint>
#include <string>

namespace xqgst {

enum class TimeMode { kLive = 0, kStream = 1, kAuto = 2 };

// The running elements of this process. Rules: any number of time=live
// elements may run together; an element on stream time runs alone (no other
// xqtrack element of either kind), because every element in the process
// would read its stream time as its tick counter.
class TimeShare {
 public:
  // Registers owner (a running element called name). On refusal: false, and
  // why holds a sentence for the user.
  // An element on kAuto joins as a live one.
  static bool Join(const void* owner, const std::string& name, TimeMode mode, std::string* why);
  // Moves a joined owner to stream time, when no other element runs; on
  // refusal false, and why says which element runs beside it.
  static bool Promote(const void* owner, std::string* why);
  // Forgets owner; harmless when it never joined.
  static void Leave(const void* owner);
};

// A millisecond tick counter driven by the running time of buffers. It
// advances by the running time that passed between two buffers and never
// goes back: after a flush (seek) or a new segment whose running time starts
// lower, the next buffer continues from the last tick.
class StreamTicks {
 public:
  StreamTicks() = default;
  StreamTicks(const StreamTicks&) = delete;
  StreamTicks& operator=(const StreamTicks&) = delete;
  ~StreamTicks();

  // Makes this counter the library's tick source / gives the real clock back.
  void Install();
  void Uninstall();

  // The running time of the buffer about to be analysed, in nanoseconds.
  void Advance(uint64_t runningTimeNs);
  // The next running time is a new reference: no time passes across it.
  void Discontinuity() { m_haveLast = false; }
  uint32_t Now() const { return m_now.load(std::memory_order_relaxed); }

 private:
  static uint32_t Read(void* self);
  std::atomic<uint32_t> m_now{0};
  uint64_t m_nowNs = 0;     // streaming thread only
  uint64_t m_lastNs = 0;    // running time of the previous buffer
  bool m_haveLast = false;
  bool m_first = true;      // the first buffer sets the counter to its running time
  bool m_installed = false;
};

}  // namespace xqgst

#endif  // XQTRACK_GST_TIMESHARE_H

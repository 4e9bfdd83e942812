// A one-shot timer on the millisecond tick counter.
#ifndef XQTRACK_TRACKING_XQTIMER_H
#define XQTRACK_TRACKING_XQTIMER_H

#include <cstdint>

// Inactive until Start; then running until `duration` ms have passed since the
// start tick, and run out afterwards until Stop or the next Start. The elapsed
// time is an unsigned 32-bit difference, so the counter's wrap every 2^32 ms
// does no harm. No lock of its own: the owning node serialises its use.
class CXQTimer {
 public:
  CXQTimer();
  virtual ~CXQTimer();

  // (Re)starts the timer from the tick counter now; result 1. Start(0) makes
  // the timer active but already run out.
  int Start(uint32_t duration);
  // 1 while active and less than the duration has passed; 0 when inactive or
  // run out.
  int IsRunning() const;
  void Stop();
  int IsActive() const { return m_active; }
  // Milliseconds since Start; 0 when inactive.
  uint32_t Elapsed() const;

 private:
  uint32_t m_start;     // tick count at Start; read only while active
  int m_active;
  uint32_t m_duration;  // milliseconds; read only while active
};

#endif  // XQTRACK_TRACKING_XQTIMER_H

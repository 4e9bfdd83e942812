// Replaceable clock sources. A source is a (function, context) pair; it is
// published as one pointer so that a reader never sees the function of one
// source with the context of another, and reading it takes no lock. Retired
// pairs are kept (they are a few bytes each) so that a reader that loaded the
// old pointer just before a change still reads valid memory.
#include "platform/XQClock.h"

#include <atomic>
#include <forward_list>
#include <mutex>

namespace {

template <typename Fn>
struct Source {
  Fn fn;
  void* context;
};

template <typename Fn>
class SourceSlot {
 public:
  const Source<Fn>* Get() const { return m_current.load(std::memory_order_acquire); }
  void Set(Fn fn, void* context) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (fn == nullptr) {
      m_current.store(nullptr, std::memory_order_release);
      return;
    }
    m_all.push_front(Source<Fn>{fn, context});
    m_current.store(&m_all.front(), std::memory_order_release);
  }

 private:
  std::atomic<const Source<Fn>*> m_current{nullptr};
  std::mutex m_mutex;
  std::forward_list<Source<Fn>> m_all;
};

using TickFn = uint32_t (*)(void*);
using TimeFn = void (*)(void*, XQLocalTime*);

SourceSlot<TickFn>& TickSlot() {
  static SourceSlot<TickFn> slot;
  return slot;
}
SourceSlot<TimeFn>& TimeSlot() {
  static SourceSlot<TimeFn> slot;
  return slot;
}

}  // namespace

XQ_API uint32_t XQGetTickCount() {
  if (const auto* s = TickSlot().Get()) return s->fn(s->context);
  return xq::RealTickCount();
}

XQ_API void XQGetLocalTime(XQLocalTime* out) {
  if (out == nullptr) return;
  if (const auto* s = TimeSlot().Get()) {
    s->fn(s->context, out);
    return;
  }
  xq::RealLocalTime(out);
}

XQ_API void XQSetTickSource(uint32_t (*source)(void* context), void* context) {
  TickSlot().Set(source, context);
}

XQ_API void XQSetLocalTimeSource(void (*source)(void* context, XQLocalTime* out), void* context) {
  TimeSlot().Set(source, context);
}

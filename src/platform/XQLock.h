// The recursive lock of a tracking node.
#ifndef XQTRACK_PLATFORM_XQLOCK_H
#define XQTRACK_PLATFORM_XQLOCK_H

#include <mutex>

namespace xq {

// Recursive: a node's frame step, manual moves and clean-up take it, and a
// manual move may run inside an operation that already holds it.
using RecursiveLock = std::recursive_mutex;
using LockGuard = std::lock_guard<std::recursive_mutex>;

}  // namespace xq

#endif  // XQTRACK_PLATFORM_XQLOCK_H

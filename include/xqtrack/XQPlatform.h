// xqtrack: platform stand-ins, host message windows and clock sources.
//
// The library talks to its host through a window handle (it posts XQM_POSITION
// to it) and reads two clocks: a millisecond tick counter and the local wall
// clock. On Windows the handle is a real HWND. Elsewhere the library offers
// message windows of its own below. Every clock read of the library goes
// through XQGetTickCount / XQGetLocalTime, whose sources a host may replace
// (recorded or simulated time; tests use fake clocks).
#ifndef XQTRACK_XQPLATFORM_H
#define XQTRACK_XQPLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(_WIN32)
#  if defined(XQTRACK_BUILDING) && !defined(XQTRACK_STATIC)
#    define XQ_API __declspec(dllexport)
#  elif defined(XQTRACK_STATIC)
#    define XQ_API
#  else
#    define XQ_API __declspec(dllimport)
#  endif
// The same declaration as <windows.h> makes under STRICT, so both may be seen.
struct HWND__;
typedef HWND__* HWND;
using XQ_HWND = HWND;
#else
#  define XQ_API __attribute__((visibility("default")))
struct XQWindow;                 // opaque: never defined for the host
using XQ_HWND = XQWindow*;
#endif

// Narrow path argument of the exported calls.
using XQString = std::string;

struct XQMessage {
  XQ_HWND hwnd;
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};

// Local wall-clock time; month 1-12, day 1-31, hour 0-23.
struct XQLocalTime {
  int year, month, day, hour, minute, second;
};

// ---------------------------------------------------------------------------
// Host message windows.
//
// XQCreateMessageWindow: a thread-safe FIFO queue of posted messages, read with
// XQGetMessage / XQPeekMessage. XQCreateCallbackWindow: every post calls proc
// on the posting thread, in the order of that thread's posts, with no lock of
// the library held: proc may post (to its own window too), call the manager,
// or destroy the window. Posts from different threads may run proc at the
// same time, so proc must be safe for that (the manager posts the messages
// of one channel from one thread at a time). Handles are never reused;
// a destroyed, null or unknown handle is never dereferenced: posting to it
// fails quietly (result 0), so a host may close its window while channels are
// still tracking. Both return null when the window cannot be made.
//
// On Windows these are message-only windows of the system (HWND_MESSAGE),
// owned by a hidden thread of the library that starts with the first of them,
// and XQPostMessage is PostMessageA with the system's meaning of every handle:
// a null handle posts to the calling thread's own queue, a destroyed one
// fails, and system messages whose parameters are pointers are not posted. A
// post to a callback window still calls proc on the posting thread.
XQ_API XQ_HWND XQCreateMessageWindow();
XQ_API XQ_HWND XQCreateCallbackWindow(void (*proc)(void* context, const XQMessage* msg), void* context);
// Pending messages are dropped; later posts fail. A second destroy is harmless.
// For a callback window it waits until proc has returned on every other
// thread (not on the calling one: a proc may destroy its own window).
XQ_API void XQDestroyWindow(XQ_HWND hwnd);
// Returns at once; callable from any thread; keeps the order of posts to one window.
XQ_API int XQPostMessage(XQ_HWND hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
// 1: a message was taken. 0: timeout, or the window is closed or unknown.
// timeoutMs -1 waits until a message arrives or the window is destroyed.
XQ_API int XQGetMessage(XQ_HWND hwnd, XQMessage* msg, int timeoutMs);
// 1: a message was taken; 0: the queue is empty (or the window unknown).
XQ_API int XQPeekMessage(XQ_HWND hwnd, XQMessage* msg);

// ---------------------------------------------------------------------------
// Clock sources. Process-wide; a host sets them before it delivers frames.
// Reading them takes no lock. A null source restores the real clock.
XQ_API uint32_t XQGetTickCount();          // milliseconds, wraps every 2^32 ms
XQ_API void XQGetLocalTime(XQLocalTime* out);
XQ_API void XQSetTickSource(uint32_t (*source)(void* context), void* context);
XQ_API void XQSetLocalTimeSource(void (*source)(void* context, XQLocalTime* out), void* context);

#endif  // XQTRACK_XQPLATFORM_H

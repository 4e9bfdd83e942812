// xqtrack: a channel's camera position and the message that announces it.
#ifndef XQTRACK_XQCONTROLLER_H
#define XQTRACK_XQCONTROLLER_H

#include <atomic>
#include <cstdint>

#include "XQPlatform.h"
#include "XQRecords.h"

// Posted to the host window on every move: wParam the channel, lParam the pan
// in bits 0-15 and the tilt in bits 16-31, each the low 16 bits of the angle.
constexpr uint32_t XQM_POSITION = 0x5BB;  // WM_USER + 443

class CXQNode;
class CXQManager;

// The pan and tilt (whole degrees) that the library last announced for one
// camera. Every move stores the angles and posts XQM_POSITION to the window;
// the library never learns whether the camera followed.
//
// The controller takes no lock; its owner serialises moves. Pan and tilt are
// held as one atomic word, so that a position query from another thread is
// race-free and always sees a pair that was stored together.
class XQ_API CXQController {
 public:
  CXQController();
  CXQController(const CXQController& other);             // same window and channel
  CXQController& operator=(const CXQController& other);
  virtual ~CXQController();                              // posts nothing

  // Takes home pan and tilt (words 0 and 1 of the view), window and channel,
  // and posts the home position. Null view: 0, pan and tilt 0, nothing posted,
  // window and channel as they were.
  int Create(const tagXQC_POSITION* position, XQ_HWND hwnd, int channel);
  // Pan and tilt := 0 without a message; window and channel are kept.
  void Destroy();

  int GetPan() const;
  int GetTilt() const;

  // Stores the angles unchanged and posts them; always 1 (a failed post,
  // e.g. to a closed window or one never given, is ignored).
  int MoveCamera(int pan, int tilt);

  // Aims the camera so that the image point (x, y) of a width x height
  // picture comes to the middle, through the fields of view of `settings`,
  // then applies the pan range and lowest tilt of `position` where switched
  // on (a null `position` means no limits). Moves and posts; result 1.
  // A width or height of 0 or a null `settings` is refused: result 0,
  // nothing moves and nothing is posted.
  int SetPosition(int x, int y, int width, int height,
                  const tagXQC_POSITION* position, const tagXQC_SETTINGS* settings);

  // 2: angle inside the pan range on the side of increasing angles (home
  // included); 3: inside on the side of decreasing angles; 0: outside.
  uint8_t _CheckXAngle(int angle, const tagXQC_POSITION* position) const;
  // 1 when both angles lie inside the pan range; `flag` is not used.
  uint8_t _IsPanPos(int oldPan, int newPan, const tagXQC_POSITION* position, int flag) const;

 protected:
  // 1 when the move from `from` to `to` turns 0-180 degrees toward increasing pan.
  static int IsLeft(int from, int to);

 private:
  // The owning node reads the position before a move; the manager's start
  // position writes the tilt without a message.
  friend class CXQNode;
  friend class CXQManager;
  // A tracking node takes its controller's messages instead of posting them,
  // to post them once it has released its lock. Null: post at once.
  using Route = void (*)(void* context, XQ_HWND hwnd, uintptr_t wParam, intptr_t lParam);
  void RouteMessages(Route route, void* context);
  void SetTiltSilently(int tilt);
  void ReadPosition(int& pan, int& tilt) const;  // one consistent pair
  void Store(int pan, int tilt);

  std::atomic<uint64_t> m_position;  // pan in bits 0-31, tilt in bits 32-63
  int m_channel;
  XQ_HWND m_hwnd;
  Route m_route;  // not copied: a copy posts its own messages
  void* m_routeContext;
};

#endif  // XQTRACK_XQCONTROLLER_H

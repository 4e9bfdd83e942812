// The tracking node of one channel: its detector, its camera controller, the
// settle and return-home timers, and the recursive lock that serialises the
// frame step, the manual moves and the clean-up.
//
// Position messages are queued under the lock and posted once the outermost
// call lets go of it, before that call returns, one thread at a time and in
// the order of the moves. So a host's callback never runs under a node's
// lock: it may call the manager for any channel, and a slow one holds up
// only the later messages of its own channel.
#ifndef XQTRACK_TRACKING_XQNODE_H
#define XQTRACK_TRACKING_XQNODE_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/XQLock.h"
#include "tracking/XQDetector.h"
#include "tracking/XQPicture.h"
#include "tracking/XQFieldTracker.h"
#include "tracking/XQTimer.h"
#include "xqtrack/XQController.h"
#include "xqtrack/XQError.h"
#include "xqtrack/XQPlatform.h"
#include "xqtrack/XQRecords.h"

// Aligned to a cache line: nodes of channels that different threads serve
// are written at every frame (lock, timers) and must not share a line.
class alignas(64) CXQNode {
 public:
  static constexpr int kDefaultSettleBase = 400;  // ms, until Init gives the host's

  CXQNode();
  CXQNode(const CXQNode&) = delete;
  CXQNode& operator=(const CXQNode&) = delete;
  virtual ~CXQNode();

  // Under the lock: deletes the detector and the controller. Timers, record,
  // base settle time and in-schedule flag stay as they are.
  void Clear();
  // Under the lock: as Clear, and the node is no longer in use (DestroyNode):
  // every later call finds no node until the next Init. The object itself
  // stays, so that calls of other threads racing this one are safe.
  void Retire();
  // Between Init and Retire (also when Init left the node empty).
  bool IsInUse() const { return m_inUse.load(std::memory_order_acquire); }
  // Builds the detector (threshold from field 17) and the controller, which
  // posts the home position, and starts a settle time of base + 540 ms. 1 on
  // success; 0 leaves an empty node. Under the lock.
  //
  // Every call that can give 0 or do nothing also tells why through `why`
  // when it is given: XQ_OK when it did its work.
  int Init(uint16_t width, uint16_t height, int channel, tagXQ_CONFIG* record, XQ_HWND hwnd,
           int settleBase, XQError* why = nullptr);

  // The per-frame step, under the lock: 1 when the frame was analysed, 0 when
  // it was not (no usable detector, outside the daily window, settling). The
  // frame holds width x height x 2 bytes of the detector's size.
  int Track(const unsigned char* frame, XQError* why = nullptr);
  // As Track, but first refuses (0, nothing changes) a frame of fewer than
  // width x height x 2 bytes; the size is checked under the lock, so a
  // concurrent ChangeImageSize cannot slip in between.
  int Track(const unsigned char* frame, size_t size, XQError* why = nullptr);
  // As Track for a luma plane with `stride` bytes from one row to the next:
  // the same results as the same picture in YUY2. Refuses (0, nothing read)
  // a stride below the width (XQ_ERROR_BAD_ARGUMENT) and a plane of fewer
  // than stride x (height - 1) + width bytes (XQ_ERROR_FRAME_TOO_SHORT).
  int TrackLuma(const unsigned char* luma, size_t stride, size_t size, XQError* why = nullptr);

  // Manual moves, under the lock.
  int AimAt(int x, int y, int width, int height, const tagXQC_POSITION* position,
            const tagXQC_SETTINGS* settings, XQError* why = nullptr);
  int MoveTo(int pan, int tilt, XQError* why = nullptr);
  // The start position: the stored tilt becomes homePan + 180 without a
  // message, then MoveTo(homePan, homeTilt); both under one hold of the lock,
  // so that no frame step or manual move of another thread comes in between
  // and reckons its settle time from that tilt. 0 when the node has no
  // controller.
  int MoveStartPos(uint32_t homePan, int homeTilt, XQError* why = nullptr);
  // The controller's pan and tilt, read without the lock (each is atomic);
  // 0 when the node has no controller. Both pointers must be valid.
  int GetPosition(int* pan, int* tilt, XQError* why = nullptr) const;

  // 0 without a detector or when the size is the current one; else re-creates
  // the detector (threshold from field 17) and gives 1, even when that failed.
  // The comparison too is made under the lock, so that two threads changing
  // the size of one channel do not race on the detector's size.
  int ChangeImageSize(uint16_t width, uint16_t height, XQError* why = nullptr);

  // Resets the detector (the next analysed frame only becomes the reference)
  // and re-arms the return-home timer; takes the lock when asked to.
  void ResetDetection(int takeLock);
  // Starts the return-home timer for field 9 seconds; nothing when field 9 is 0.
  void RearmReturnHome();
  // The settle time of a move, from the old and the new angles: the larger of
  // base + 5 ms per degree of pan (the shorter way) and base + 6 ms per degree
  // of tilt. Also resets the detector and re-arms the return-home timer.
  int StartSettle(int oldPan, int oldTilt, int newPan, int newTilt);
  int IsSettling() const;
  // Sends the camera home when the return-home timer has run out; the timer
  // is then inactive until something re-arms it. Under the lock.
  void CheckReturnHome();
  // Whether the local time lies in the channel's daily window.
  int IsScheduleActive() const;

  // The centre of region (col, row) of a W x H picture split into 4 x 3.
  static void TargetPoint(int col, int row, int width, int height, int& x, int& y);

  // For diagnostics and tests; the caller holds the lock or knows that no
  // other thread uses the node.
  int GetChannel() const { return m_channel; }
  int GetSettleBase() const { return m_settleBase; }
  const tagXQ_CONFIG* GetRecord() const { return m_record; }
  const CXQDetector* GetDetector() const { return m_detector.get(); }
  const CXQController* GetController() const { return m_hasController ? &m_controller : nullptr; }
  const CXQTimer& GetSettleTimer() const { return m_settle; }
  const CXQTimer& GetReturnHomeTimer() const { return m_returnHome; }
  int GetInSchedule() const { return m_inSchedule; }

  // Tracking options and mask (XQNodeField.cpp). The setup belongs to the
  // manager and outlives the node; Attach before Init.
  void AttachSetup(const XQChannelSetup* setup);
  // Under the lock: `setup` (the attached one) takes `options` (unless null)
  // and the mask in `*mask` of cols x rows cells (unless `mask` is null; the
  // old mask comes back in it), and the detection is reset. 0 when the grids
  // for it cannot be allocated: then nothing changes.
  int ChangeSetup(XQChannelSetup& setup, const XQTrackingOptions* options, std::unique_ptr<unsigned char[]>* mask,
                  int cols, int rows);
  // The setup's options, read under the lock.
  void ReadOptions(const XQChannelSetup& setup, XQTrackingOptions& out) const;
  int GetDiagnostics(XQDiagnostics* out) const;

 private:
  class Hold;
  struct Pending {
    XQ_HWND hwnd;
    uintptr_t wParam;
    intptr_t lParam;
  };
  // Room for the messages of one call and many more: only callbacks that
  // move a channel whose delivery another thread holds up fill it.
  static constexpr size_t kQueueCapacity = 64;

  static void Enqueue(void* self, XQ_HWND hwnd, uintptr_t wParam, intptr_t lParam);
  bool TakePending(Pending& out);
  size_t QueuedCount() const;
  // Posts the queued messages; called with the lock released.
  void Deliver();

  int HasUsableDetector() const;
  int Step(const xq::Picture& frame, XQError* why);
  // Builds the detector; on failure tells whether the size or the memory
  // was the reason and remembers it as the reason the node is empty.
  int CreateDetector(uint16_t width, uint16_t height, XQError* why);
  int FieldStep(const xq::Picture& frame);

  int m_channel;
  std::unique_ptr<CXQDetector> m_detector;
  CXQController m_controller;           // a member: a lock-free query never sees it freed
  int m_settleBase;
  tagXQ_CONFIG* m_record;  // into the store's table; not owned
  std::atomic<bool> m_hasController;   // the controller was created (Init succeeded)
  std::atomic<bool> m_inUse;
  mutable xq::RecursiveLock m_lock;
  int m_holds;                          // nesting of the lock, under the lock
  xq::RecursiveLock m_delivery;         // held by the thread posting the queue
  int m_inSchedule;
  // Why the node has no usable detector (XQ_ERROR_BAD_SIZE or
  // XQ_ERROR_OUT_OF_MEMORY); read without the lock by GetPosition.
  std::atomic<int> m_emptyReason;
  CXQTimer m_returnHome;
  CXQTimer m_settle;
  CXQFieldTracker m_field;
  std::array<Pending, kQueueCapacity> m_queue;  // under the lock
  size_t m_queueHead;
  size_t m_queueCount;
  std::atomic<uint32_t> m_undelivered;  // queued or being posted
};

#endif  // XQTRACK_TRACKING_XQNODE_H

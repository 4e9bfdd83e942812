#include "tracking/XQNode.h"

#include <cstdint>
#include <new>

#include "camera/XQWrapping.h"

namespace {

using xq::Add;
using xq::Sub;
using xq::Wrap;

// How many deliveries (calls of a window's procedure from a node's queue) the
// calling thread is inside: a manager call from a callback must not wait for
// another thread's delivery, which may itself wait for this one.
thread_local int t_delivering = 0;

// |a rem 360| with the remainder of truncating division: 0..359.
int32_t AbsRem360(int32_t a) {
  const int32_t r = a % 360;
  return r < 0 ? -r : r;
}

// Minutes of the day of an hour and a minute (hour 24 allowed for an end).
int MinuteOfDay(int hour, int minute) { return hour * 60 + minute; }

// Tells a caller that asked why; gives `result`.
int Tell(XQError* why, XQError reason, int result) {
  if (why != nullptr) *why = reason;
  return result;
}

}  // namespace

CXQNode::CXQNode()
    : m_channel(0),
      m_settleBase(kDefaultSettleBase),
      m_record(nullptr),
      m_hasController(false),
      m_inUse(false),
      m_holds(0),
      m_inSchedule(0),
      m_emptyReason(XQ_ERROR_NO_NODE),
      m_queueHead(0),
      m_queueCount(0),
      m_undelivered(0) {
  m_controller.RouteMessages(&CXQNode::Enqueue, this);
}

CXQNode::~CXQNode() { Clear(); }

// Holds the node's lock; the last hold to go posts what the node queued.
class CXQNode::Hold {
 public:
  explicit Hold(CXQNode& node) : m_node(node) {
    m_node.m_lock.lock();
    ++m_node.m_holds;
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() {
    const bool last = --m_node.m_holds == 0;
    m_node.m_lock.unlock();
    if (last) m_node.Deliver();
  }

 private:
  CXQNode& m_node;
};

void CXQNode::Clear() {
  Hold hold(*this);
  m_detector.reset();
  m_hasController = false;
  m_controller.Destroy();
}

void CXQNode::Retire() {
  Hold hold(*this);
  Clear();
  m_record = nullptr;
  m_emptyReason = XQ_ERROR_NO_NODE;
  m_inUse = false;
}

int CXQNode::Init(uint16_t width, uint16_t height, int channel, tagXQ_CONFIG* record, XQ_HWND hwnd,
                  int settleBase, XQError* why) {
  Hold hold(*this);
  Clear();
  m_inUse = true;
  m_settleBase = settleBase;
  if (record == nullptr) {
    m_emptyReason = XQ_ERROR_NO_CONFIG;
    return Tell(why, XQ_ERROR_NO_CONFIG, 0);
  }
  m_record = record;
  m_channel = channel;

  // The detector comes first: when it cannot be created nothing is posted.
  const bool ok = CreateDetector(width, height, why) && m_controller.Create(&record->position, hwnd, channel);
  m_field.Create(width, height);
  if (ok) {
    m_hasController = true;
    Tell(why, XQ_OK, 1);
    // As if the camera had come from (0, 0) to (360, 90): base + 540 ms.
    StartSettle(0, 0, 360, 90);
  } else {
    Clear();
  }
  RearmReturnHome();
  m_inSchedule = 0;
  return ok ? 1 : 0;
}

void CXQNode::Enqueue(void* self, XQ_HWND hwnd, uintptr_t wParam, intptr_t lParam) {
  // Called by the controller, under the lock.
  auto& node = *static_cast<CXQNode*>(self);
  if (node.m_queueCount == kQueueCapacity) {
    // Only callbacks that keep moving a channel whose delivery another thread
    // holds up get here: the oldest waiting position gives way to the newest.
    node.m_queueHead = (node.m_queueHead + 1) % kQueueCapacity;
    --node.m_queueCount;
    node.m_undelivered.fetch_sub(1, std::memory_order_relaxed);
  }
  node.m_queue[(node.m_queueHead + node.m_queueCount) % kQueueCapacity] = Pending{hwnd, wParam, lParam};
  ++node.m_queueCount;
  node.m_undelivered.fetch_add(1, std::memory_order_relaxed);
}

bool CXQNode::TakePending(Pending& out) {
  xq::LockGuard guard(m_lock);
  if (m_queueCount == 0) return false;
  out = m_queue[m_queueHead];
  m_queueHead = (m_queueHead + 1) % kQueueCapacity;
  --m_queueCount;
  return true;
}

size_t CXQNode::QueuedCount() const {
  xq::LockGuard guard(m_lock);
  return m_queueCount;
}

void CXQNode::Deliver() {
  // Nothing queued or being posted by anyone: the caller's messages, if it
  // made any, have reached the window.
  if (t_delivering == 0 && m_undelivered.load(std::memory_order_acquire) == 0) return;
  // What waits now and at most a queue's worth more: callbacks of other
  // threads that keep adding to this channel cannot hold the caller here;
  // what they add later goes out with the channel's next call.
  size_t budget = 0;
  bool first = true;
  for (;;) {
    // One thread posts a channel's messages at a time, in the order they were
    // queued. A caller outside any callback waits for the thread posting now,
    // so that its own messages are out before it returns. A callback leaves
    // its messages to that thread instead: it might be waiting for this one.
    if (t_delivering > 0) {
      if (!m_delivery.try_lock()) return;
    } else {
      m_delivery.lock();
    }
    if (first) {
      budget = QueuedCount() + kQueueCapacity;
      first = false;
    }
    Pending msg{};
    while (budget > 0 && TakePending(msg)) {
      --budget;
      ++t_delivering;
      XQPostMessage(msg.hwnd, XQM_POSITION, msg.wParam, msg.lParam);
      --t_delivering;
      m_undelivered.fetch_sub(1, std::memory_order_release);
    }
    m_delivery.unlock();
    // Queued by a callback that found this thread posting, just as it let go.
    if (budget == 0 || QueuedCount() == 0) return;
  }
}

int CXQNode::CreateDetector(uint16_t width, uint16_t height, XQError* why) {
  if (!m_detector) m_detector.reset(new (std::nothrow) CXQDetector());
  if (m_detector && m_detector->Create(width, height, m_record->settings.threshold)) return Tell(why, XQ_OK, 1);
  const XQError reason = width < CXQDetector::kMinWidth || height < CXQDetector::kMinHeight ? XQ_ERROR_BAD_SIZE
                                                                                           : XQ_ERROR_OUT_OF_MEMORY;
  m_emptyReason = reason;
  return Tell(why, reason, 0);
}

int CXQNode::HasUsableDetector() const {
  return m_detector && m_detector->IsCreated() && m_hasController ? 1 : 0;
}

int CXQNode::Track(const unsigned char* frame, XQError* why) {
  Hold hold(*this);
  return Step(xq::Picture::Yuy2(frame), why);
}

int CXQNode::Track(const unsigned char* frame, size_t size, XQError* why) {
  Hold hold(*this);
  if (!HasUsableDetector()) return Tell(why, static_cast<XQError>(m_emptyReason.load()), 0);
  const uint64_t needed = uint64_t{m_detector->GetWidth()} * m_detector->GetHeight() * 2u;
  if (uint64_t{size} < needed) return Tell(why, XQ_ERROR_FRAME_TOO_SHORT, 0);
  return Step(xq::Picture::Yuy2(frame), why);
}

int CXQNode::TrackLuma(const unsigned char* luma, size_t stride, size_t size, XQError* why) {
  Hold hold(*this);
  if (!HasUsableDetector()) return Tell(why, static_cast<XQError>(m_emptyReason.load()), 0);
  const size_t width = m_detector->GetWidth();
  const size_t rows = m_detector->GetHeight() - 1u;
  if (stride < width) return Tell(why, XQ_ERROR_BAD_ARGUMENT, 0);
  // The last row need not be padded to the stride.
  if (stride > (SIZE_MAX - width) / rows || size < stride * rows + width) {
    return Tell(why, XQ_ERROR_FRAME_TOO_SHORT, 0);
  }
  return Step(xq::Picture::LumaPlane(luma, stride), why);
}

// The frame step; the caller holds the lock.
int CXQNode::Step(const xq::Picture& frame, XQError* why) {
  if (!HasUsableDetector()) return Tell(why, static_cast<XQError>(m_emptyReason.load()), 0);

  if (!IsScheduleActive()) {
    // Leaving the window interrupts tracking: start afresh on re-entry.
    if (m_inSchedule) ResetDetection(0);
    m_inSchedule = 0;
    return Tell(why, XQ_ERROR_OUTSIDE_WINDOW, 0);
  }
  m_inSchedule = 1;

  if (IsSettling()) {
    const CXQFieldTracker::SettleVerdict settle =
        m_field.IsActive() ? m_field.SettleFrame(frame, m_settle.Elapsed(), m_record->settings.threshold)
                           : CXQFieldTracker::kSettling;
    if (settle == CXQFieldTracker::kSettling) return Tell(why, XQ_ERROR_SETTLING, 0);
    // On arrival the frame becomes the reference while the settle time runs
    // on: the next frame confirms it.
    if (settle == CXQFieldTracker::kArrived) return Tell(why, XQ_OK, FieldStep(frame));
  }
  m_settle.Stop();
  if (m_field.IsActive()) return Tell(why, XQ_OK, FieldStep(frame));

  const int reference = m_field.TakeReset();
  CXQDetector& detector = *m_detector;
  if (frame.luma) {
    detector.DownsampleLuma(frame.data, frame.stride);
  } else {
    detector.Downsample(frame.data);
  }
  const int local = detector.Compare();
  detector.Swap();  // the new frame is the next reference, whatever Compare gave
  if (local) detector.Group();

  const CXQRegionList* regions = detector.GetRegionList();
  const tagXQC_REGION* strongest =
      local && regions != nullptr && regions->GetCount() > 0 ? regions->GetAt(0) : nullptr;
  if (strongest != nullptr && strongest->count != 0) {
    if (strongest->row == 1 && (strongest->col == 1 || strongest->col == 2)) {
      // Already in the middle of the picture: stay, but do not go home.
      RearmReturnHome();
      m_field.NoteOutcome(XQ_DIAG_CENTRE, strongest, -1, -1, detector.GetThreshold());
    } else {
      const int width = detector.GetWidth();
      const int height = detector.GetHeight();
      int x = 0;
      int y = 0;
      TargetPoint(strongest->col, strongest->row, width, height, x, y);
      const int oldPan = m_controller.GetPan();
      const int oldTilt = m_controller.GetTilt();
      m_controller.SetPosition(x, y, width, height, &m_record->position, &m_record->settings);
      StartSettle(oldPan, oldTilt, m_controller.GetPan(), m_controller.GetTilt());
      RearmReturnHome();
      m_field.NoteOutcome(XQ_DIAG_MOVED, strongest, x, y, detector.GetThreshold());
    }
  } else {
    const int homeDue = m_returnHome.IsActive();
    CheckReturnHome();
    const uint32_t reason = homeDue && !m_returnHome.IsActive() ? XQ_DIAG_WENT_HOME
                            : reference                          ? XQ_DIAG_REFERENCE
                            : local                              ? XQ_DIAG_NO_MOTION
                                                                 : XQ_DIAG_GLOBAL_CHANGE;
    m_field.NoteOutcome(reason, nullptr, -1, -1, detector.GetThreshold());
  }
  return Tell(why, XQ_OK, 1);
}

void CXQNode::TargetPoint(int col, int row, int width, int height, int& x, int& y) {
  x = (col * width) / 4 + width / 8;
  y = (row * height) / 3 + (height / 3) / 2;
}

int CXQNode::AimAt(int x, int y, int width, int height, const tagXQC_POSITION* position,
                   const tagXQC_SETTINGS* settings, XQError* why) {
  Hold hold(*this);
  if (!m_detector || !m_hasController) return Tell(why, static_cast<XQError>(m_emptyReason.load()), 0);
  if (IsSettling()) return Tell(why, XQ_ERROR_SETTLING, 0);
  const int oldPan = m_controller.GetPan();
  const int oldTilt = m_controller.GetTilt();
  // A picture of width or height 0 cannot be aimed into: the controller
  // refuses it and nothing moves, so no settle time either.
  if (!m_controller.SetPosition(x, y, width, height, position,
                                 settings != nullptr ? settings : &m_record->settings)) {
    return Tell(why, XQ_ERROR_BAD_ARGUMENT, 0);
  }
  StartSettle(oldPan, oldTilt, m_controller.GetPan(), m_controller.GetTilt());
  RearmReturnHome();
  return Tell(why, XQ_OK, 1);
}

int CXQNode::MoveTo(int pan, int tilt, XQError* why) {
  Hold hold(*this);
  if (!m_hasController) return Tell(why, static_cast<XQError>(m_emptyReason.load()), 0);
  const int oldPan = m_controller.GetPan();
  const int oldTilt = m_controller.GetTilt();
  m_controller.MoveCamera(pan, tilt);
  StartSettle(oldPan, oldTilt, m_controller.GetPan(), m_controller.GetTilt());
  return Tell(why, XQ_OK, 1);
}

int CXQNode::MoveStartPos(uint32_t homePan, int homeTilt, XQError* why) {
  Hold hold(*this);
  if (!m_hasController) return Tell(why, static_cast<XQError>(m_emptyReason.load()), 0);
  // The settle time of this move is reckoned from a tilt half a turn from the
  // home pan; no message announces that tilt.
  m_controller.SetTiltSilently(Wrap(homePan + 180u));
  return MoveTo(static_cast<int>(homePan), homeTilt, why);
}

int CXQNode::GetPosition(int* pan, int* tilt, XQError* why) const {
  // No lock: the angles are atomic and the controller is a member, so a
  // query never waits for a frame step and never finds it freed.
  if (!m_hasController) return Tell(why, static_cast<XQError>(m_emptyReason.load()), 0);
  m_controller.ReadPosition(*pan, *tilt);
  return Tell(why, XQ_OK, 1);
}

int CXQNode::ChangeImageSize(uint16_t width, uint16_t height, XQError* why) {
  Hold hold(*this);
  if (!m_detector) return Tell(why, static_cast<XQError>(m_emptyReason.load()), 0);
  if (m_detector->GetWidth() == width && m_detector->GetHeight() == height) return Tell(why, XQ_ERROR_SAME_SIZE, 0);
  m_detector->Destroy();
  // A size the detector cannot take leaves it without images: the frame step
  // then treats the node as having no detector until a later size succeeds.
  CreateDetector(width, height, why);
  m_field.Create(width, height);
  return 1;
}

void CXQNode::ResetDetection(int takeLock) {
  if (takeLock) {
    Hold hold(*this);
    ResetDetection(0);
    return;
  }
  if (m_detector) {
    m_detector->Reset();
    m_field.Reset();
    RearmReturnHome();
  }
}

void CXQNode::RearmReturnHome() {
  if (m_record == nullptr) return;
  const uint32_t seconds = m_record->position.returnHomeDelay;
  if (seconds != 0) m_returnHome.Start(seconds * 1000u);
}

int CXQNode::StartSettle(int oldPan, int oldTilt, int newPan, int newTilt) {
  const int32_t dp = AbsRem360(Sub(oldPan, newPan));
  const int32_t dt = AbsRem360(Sub(oldTilt, newTilt));
  ResetDetection(0);
  const int32_t panTravel = 5 * (dp <= 180 ? dp : 360 - dp);
  const int32_t tiltTravel = 6 * dt;
  m_field.BeginSettle(static_cast<uint32_t>(panTravel > tiltTravel ? panTravel : tiltTravel));
  const int32_t panWait = Add(m_settleBase, panTravel);
  const int32_t tiltWait = Add(m_settleBase, tiltTravel);
  m_settle.Start(static_cast<uint32_t>(panWait > tiltWait ? panWait : tiltWait));
  return 1;
}

int CXQNode::IsSettling() const { return m_settle.IsRunning(); }

void CXQNode::CheckReturnHome() {
  Hold hold(*this);
  if (!m_hasController || m_record == nullptr) return;
  if (!m_returnHome.IsActive() || m_returnHome.IsRunning()) return;
  const int oldPan = m_controller.GetPan();
  const int oldTilt = m_controller.GetTilt();
  // The home position is sent as it is: no aiming, no limits.
  m_controller.MoveCamera(static_cast<int>(m_record->position.homePan), m_record->position.homeTilt);
  StartSettle(oldPan, oldTilt, m_controller.GetPan(), m_controller.GetTilt());
  m_returnHome.Stop();  // inactive until something re-arms it
}

int CXQNode::IsScheduleActive() const {
  if (m_record == nullptr) return 0;
  const tagXQC_POSITION& p = m_record->position;
  if (p.alwaysActive != 0) return 1;
  XQLocalTime local{};
  XQGetLocalTime(&local);
  // The window is one stretch of the day, in minutes; it may run over midnight.
  const int now = MinuteOfDay(local.hour, local.minute);
  const int start = MinuteOfDay(p.startHour, p.startMinute);
  const int end = MinuteOfDay(p.endHour, p.endMinute);
  if (start < end) return start <= now && now <= end ? 1 : 0;
  if (start > end) return now >= start || now <= end ? 1 : 0;
  return 1;
}

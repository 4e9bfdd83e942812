/*
 * Checks each host call, passes it to the channel's node and records the outcome in an error slot
 * that GetLastError reads. A configuration must be loaded before CreateNode, and frames pass only
 * after StopTracking(0), since loading leaves tracking stopped. Node objects are made once per
 * channel and afterwards only retired and initialised again, so m_live can be read without a lock.
 * The options and masks in m_setup survive both Destroy and DestroyNode.
 */
#include "xqtrack/XQManager.h"

#include <new>

#include "config/XQConfigReason.h"
#include "tracking/XQNode.h"

namespace {

// Must hold before Node or Bit is called: Node indexes m_live unchecked, and Bit shifts a 32-bit
// word.
bool IsChannel(int channel) { return channel >= 0 && channel < 32; }

constexpr int kManagerSlot = -1;  // GetLastError(-1): the manager's own calls

uint32_t Bit(int channel) { return 1u << static_cast<unsigned>(channel); }

}  // namespace

CXQManager::CXQManager()
    : m_live{},
      m_stop(1),
      m_hwnd(nullptr),
      m_paused(0),
      m_errors{},
      m_setup(new (std::nothrow) XQChannelSetup[kChannels]) {}

// Stores any reason, XQ_OK included, and always returns 0 so that callers can return it directly.
// Slot 0 is the manager's and channel n has slot n + 1; a channel outside that range is recorded
// nowhere.
int CXQManager::Fail(int channel, XQError error) {
  if (channel >= kManagerSlot && channel < kChannels) {
    m_errors[channel + 1].store(error, std::memory_order_relaxed);
  }
  return 0;
}

int CXQManager::Succeed(int channel) {
  Fail(channel, XQ_OK);
  return 1;
}

// Null both for a channel that never had a node and for one whose node is not in use. The acquire
// load pairs with the release store in CreateNode, so another thread sees the node fully
// constructed.
CXQNode* CXQManager::Node(int channel) const {
  CXQNode* const node = m_live[channel].load(std::memory_order_acquire);
  return node != nullptr && node->IsInUse() ? node : nullptr;
}

// Reading does not clear the slot. A number out of range has no slot, so the answer itself is
// XQ_ERROR_BAD_CHANNEL.
XQError CXQManager::GetLastError(int channel) {
  if (channel < kManagerSlot || channel >= kChannels) return XQ_ERROR_BAD_CHANNEL;
  return static_cast<XQError>(m_errors[channel + 1].load(std::memory_order_relaxed));
}

CXQManager::~CXQManager() { Destroy(); }

// The old configuration goes first, so a failed load leaves the manager without any, and nodes
// made earlier need CreateNode again.
int CXQManager::Create(XQString path, XQ_HWND hwnd) {
  Destroy();
  m_config.reset(new (std::nothrow) CXQConfig());
  if (m_config && m_config->Create(std::move(path))) {
    m_stop = 1;
    m_hwnd = hwnd;
    return Succeed(kManagerSlot);
  }
  // Read before Destroy, which drops the store tested here and sets the manager's slot to XQ_OK.
  // Fail must therefore come after Destroy.
  const XQError reason = m_config ? xq::LastConfigError() : XQ_ERROR_OUT_OF_MEMORY;
  Destroy();  // the store that could not load is deleted; the window stays
  return Fail(kManagerSlot, reason);
}

int CXQManager::LoadDefaultConfig() {
  Destroy();
  m_config.reset(new (std::nothrow) CXQConfig());
  if (!m_config || !m_config->SetDefault()) {
    Destroy();  // out of memory: no configuration rather than an empty one
    return Fail(kManagerSlot, XQ_ERROR_OUT_OF_MEMORY);
  }
  return Succeed(kManagerSlot);
}

// The window is replaced only on success; the overload without a window keeps the one set before.
int CXQManager::LoadDefaultConfig(XQ_HWND hwnd) {
  if (!LoadDefaultConfig()) return 0;
  m_hwnd = hwnd;
  return 1;
}

int CXQManager::SaveConfig(XQString path) {
  if (!m_config) return Fail(kManagerSlot, XQ_ERROR_NO_CONFIG);
  if (!m_config->Save(std::move(path))) return Fail(kManagerSlot, xq::LastConfigError());
  return Succeed(kManagerSlot);
}

CXQConfig* CXQManager::GetConfig() { return m_config.get(); }

// Retires the nodes but keeps their objects and their entries in m_live. The window and the pause
// bits stay as they are too.
void CXQManager::Destroy() {
  // Nodes point into the store's table: they let go of it first.
  for (auto& node : m_nodes) {
    if (node) node->Retire();
  }
  m_config.reset();
  m_stop = 1;
  Succeed(kManagerSlot);
}

int CXQManager::CreateNode(uint16_t width, uint16_t height, int channel, int settleBase) {
  if (!IsChannel(channel)) return Fail(channel, XQ_ERROR_BAD_CHANNEL);
  if (!m_config) return Fail(channel, XQ_ERROR_NO_CONFIG);
  auto& node = m_nodes[channel];
  if (!node) {
    node.reset(new (std::nothrow) CXQNode());
    if (!node) return Fail(channel, XQ_ERROR_OUT_OF_MEMORY);
    // Published once; the object stays until the manager goes, so that a
    // call of another thread never finds it freed.
    m_live[channel].store(node.get(), std::memory_order_release);
  }
  // Options and masks stored while the channel had no node reach it here. The pointer is null when
  // the constructor could not allocate the setups.
  node->AttachSetup(m_setup ? &m_setup[channel] : nullptr);
  // An Init that fails leaves an empty node in the slot; the call still
  // succeeds, and the reason tells the host that the node is empty.
  XQError why = XQ_OK;
  node->Init(width, height, channel, m_config->GetConfig(static_cast<uint32_t>(channel)), m_hwnd, settleBase,
             &why);
  Fail(channel, why);
  return 1;
}

void CXQManager::DestroyNode(int channel) {
  if (!IsChannel(channel)) {
    Fail(channel, XQ_ERROR_BAD_CHANNEL);
    return;
  }
  // Uses m_live rather than Node, so a node that is not in use is retired as well. A channel
  // without a node also counts as success.
  if (CXQNode* const node = m_live[channel].load(std::memory_order_acquire)) node->Retire();
  Succeed(channel);
}

int CXQManager::IsNodeCreated(int channel) {
  if (!IsChannel(channel)) return Fail(channel, XQ_ERROR_BAD_CHANNEL);
  if (Node(channel) == nullptr) return Fail(channel, XQ_ERROR_NO_NODE);
  return Succeed(channel);
}

// The checks every frame call makes before the node's own, in this order; 1
// when the frame may go to the node.
CXQNode* CXQManager::MayTrack(int channel, const void* frame) {
  // The comma expression records the reason and yields null. The channel check must come first,
  // because Node and Bit rely on it; of several obstacles only the first is reported.
  if (!IsChannel(channel)) return Fail(channel, XQ_ERROR_BAD_CHANNEL), nullptr;
  if (m_stop != 0) return Fail(channel, XQ_ERROR_STOPPED), nullptr;
  CXQNode* const node = Node(channel);
  if (node == nullptr) return Fail(channel, XQ_ERROR_NO_NODE), nullptr;
  if (frame == nullptr) return Fail(channel, XQ_ERROR_NULL_ARGUMENT), nullptr;
  if ((m_paused.load(std::memory_order_relaxed) & Bit(channel)) != 0) return Fail(channel, XQ_ERROR_PAUSED), nullptr;
  return node;
}

int CXQManager::Tracking(int channel, const unsigned char* frame) {
  CXQNode* const node = MayTrack(channel, frame);
  if (node == nullptr) return 0;
  XQError why = XQ_OK;
  const int result = node->Track(frame, &why);
  // Written after every frame, so a good frame clears the reason left by an earlier one.
  Fail(channel, why);
  return result;
}

int CXQManager::Tracking(int channel, const unsigned char* frame, size_t size) {
  CXQNode* const node = MayTrack(channel, frame);
  if (node == nullptr) return 0;
  XQError why = XQ_OK;
  const int result = node->Track(frame, size, &why);
  Fail(channel, why);
  return result;
}

int CXQManager::TrackingLuma(int channel, const unsigned char* luma, size_t stride, size_t size) {
  CXQNode* const node = MayTrack(channel, luma);
  if (node == nullptr) return 0;
  XQError why = XQ_OK;
  const int result = node->TrackLuma(luma, stride, size, &why);
  Fail(channel, why);
  return result;
}

int CXQManager::StopTracking(int stop) {
  // Only the change from running to stopped resets the nodes; stopping again leaves them alone.
  if (stop != 0 && m_stop == 0) {
    for (int channel = 0; channel < kChannels; ++channel) {
      if (CXQNode* const node = Node(channel)) node->ResetDetection(1);
    }
  }
  m_stop = stop;
  return Succeed(kManagerSlot);
}

// Returns the stop flag itself: non-zero while tracking is stopped, 0 while it runs.
int CXQManager::IsEnableTracking() { return m_stop; }

int CXQManager::PauseTracking(int channel, int pause) {
  if (!IsChannel(channel)) return Fail(channel, XQ_ERROR_BAD_CHANNEL);
  if (pause != 0) {
    // fetch_or returns the mask as it was, so only the first of several pauses resets the node.
    // For channel 3 the bit is 8: a former mask of 0 resets, one of 8 does not. The update is
    // atomic because all channels share one word.
    const uint32_t before = m_paused.fetch_or(Bit(channel));
    // The camera is about to move by hand: nothing seen so far still holds.
    CXQNode* const node = Node(channel);
    if ((before & Bit(channel)) == 0 && node != nullptr) node->ResetDetection(1);
  } else {
    m_paused.fetch_and(~Bit(channel));
  }
  return Succeed(channel);
}

int CXQManager::MoveCamera(int channel, int x, int y, int width, int height,
                           const tagXQC_POSITION* position, const tagXQC_SETTINGS* settings,
                           int onlyWhenTracking) {
  if (!IsChannel(channel)) return Fail(channel, XQ_ERROR_BAD_CHANNEL);
  // With onlyWhenTracking at 0 the move goes ahead even while tracking is stopped or the channel
  // is paused.
  if (onlyWhenTracking != 0 && m_stop != 0) return Fail(channel, XQ_ERROR_STOPPED);
  CXQNode* const node = Node(channel);
  if (node == nullptr) return Fail(channel, XQ_ERROR_NO_NODE);
  if (onlyWhenTracking != 0 && (m_paused.load(std::memory_order_relaxed) & Bit(channel)) != 0) {
    return Fail(channel, XQ_ERROR_PAUSED);
  }
  // A move the node refuses (empty node, settling, a picture of width or
  // height 0) still gives 1; the reason says that nothing moved.
  XQError why = XQ_OK;
  node->AimAt(x, y, width, height, position, settings, &why);
  Fail(channel, why);
  return 1;
}

int CXQManager::MoveCamera(int channel, int pan, int tilt) {
  if (!IsChannel(channel)) return Fail(channel, XQ_ERROR_BAD_CHANNEL);
  CXQNode* const node = Node(channel);
  if (node == nullptr) return Fail(channel, XQ_ERROR_NO_NODE);
  XQError why = XQ_OK;
  node->MoveTo(pan, tilt, &why);  // an empty node does not move: 1 all the same
  Fail(channel, why);
  return 1;
}

int CXQManager::GetPosition(int channel, int* pan, int* tilt) {
  if (!IsChannel(channel)) return Fail(channel, XQ_ERROR_BAD_CHANNEL);
  CXQNode* const node = Node(channel);
  if (node == nullptr) return Fail(channel, XQ_ERROR_NO_NODE);
  if (pan == nullptr || tilt == nullptr) return Fail(channel, XQ_ERROR_NULL_ARGUMENT);
  XQError why = XQ_OK;
  const int result = node->GetPosition(pan, tilt, &why);
  Fail(channel, why);
  return result;
}

int CXQManager::ChangeImageSize(int channel, uint16_t width, uint16_t height) {
  if (!IsChannel(channel)) return Fail(channel, XQ_ERROR_BAD_CHANNEL);
  CXQNode* const node = Node(channel);
  if (node == nullptr) return Fail(channel, XQ_ERROR_NO_NODE);
  XQError why = XQ_OK;
  const int result = node->ChangeImageSize(width, height, &why);
  Fail(channel, why);
  return result;
}

int CXQManager::ChangeImageSize(uint16_t width, uint16_t height) {
  for (int channel = 0; channel < kChannels; ++channel) {
    // A channel that refuses the size keeps the reason in its own slot; the call as a whole still
    // succeeds.
    if (Node(channel) != nullptr) ChangeImageSize(channel, width, height);
  }
  return Succeed(kManagerSlot);
}

int CXQManager::MoveStartPos(int channel) {
  if (!IsChannel(channel)) return Fail(channel, XQ_ERROR_BAD_CHANNEL);
  CXQNode* const node = Node(channel);
  if (node == nullptr) return Fail(channel, XQ_ERROR_NO_NODE);
  if (!m_config) return Fail(channel, XQ_ERROR_NO_CONFIG);
  // The home position is read from the store at each call, so a changed record takes effect
  // without a new CreateNode.
  const tagXQ_CONFIG* record = m_config->GetConfig(static_cast<uint32_t>(channel));
  if (record == nullptr) return Fail(channel, XQ_ERROR_NO_CONFIG);
  XQError why = XQ_OK;
  const int result = node->MoveStartPos(record->position.homePan, record->position.homeTilt, &why);
  Fail(channel, why);
  return result;
}

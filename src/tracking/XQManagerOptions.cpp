// The manager's tracking options and masks per channel.
#include <cstring>
#include <new>

#include "tracking/XQNode.h"
#include "xqtrack/XQManager.h"

namespace {

bool IsChannel(int channel) { return channel >= 0 && channel < 32; }

// Masks beyond this many cells are refused: far finer than any block grid.
constexpr int64_t kMaxMaskCells = int64_t{1} << 24;

}  // namespace

int CXQManager::SetTrackingOptions(int channel, const XQTrackingOptions* options) {
  if (!IsChannel(channel)) return Fail(channel, XQ_ERROR_BAD_CHANNEL);
  if (options == nullptr) return Fail(channel, XQ_ERROR_NULL_ARGUMENT);
  if (!xq::ValidTrackingOptions(*options)) return Fail(channel, XQ_ERROR_BAD_ARGUMENT);
  if (!m_setup) return Fail(channel, XQ_ERROR_OUT_OF_MEMORY);
  XQChannelSetup& setup = m_setup[channel];
  XQChannelSetup next;
  next.options = *options;
  next.mask = std::move(setup.mask);
  next.maskCols = setup.maskCols;
  next.maskRows = setup.maskRows;
  CXQNode* const node = Node(channel);
  if (node == nullptr) {
    setup = std::move(next);
    return Succeed(channel);
  }
  if (node->ChangeSetup(setup, next)) return Succeed(channel);
  setup.mask = std::move(next.mask);  // refused: the mask goes back where it was
  return Fail(channel, XQ_ERROR_OUT_OF_MEMORY);
}

int CXQManager::GetTrackingOptions(int channel, XQTrackingOptions* options) {
  if (!IsChannel(channel)) return Fail(channel, XQ_ERROR_BAD_CHANNEL);
  if (options == nullptr) return Fail(channel, XQ_ERROR_NULL_ARGUMENT);
  if (options->size != sizeof(XQTrackingOptions)) return Fail(channel, XQ_ERROR_BAD_ARGUMENT);
  if (!m_setup) return Fail(channel, XQ_ERROR_OUT_OF_MEMORY);
  *options = m_setup[channel].options;
  return Succeed(channel);
}

int CXQManager::SetMask(int channel, const unsigned char* cells, int cols, int rows) {
  if (!IsChannel(channel)) return Fail(channel, XQ_ERROR_BAD_CHANNEL);
  if (cells != nullptr && (cols <= 0 || rows <= 0 || int64_t{cols} * rows > kMaxMaskCells)) {
    return Fail(channel, XQ_ERROR_BAD_ARGUMENT);
  }
  if (!m_setup) return Fail(channel, XQ_ERROR_OUT_OF_MEMORY);
  XQChannelSetup& setup = m_setup[channel];
  XQChannelSetup next;
  next.options = setup.options;
  if (cells != nullptr) {
    const auto n = static_cast<size_t>(cols) * static_cast<size_t>(rows);
    next.mask.reset(new (std::nothrow) unsigned char[n]);
    if (!next.mask) return Fail(channel, XQ_ERROR_OUT_OF_MEMORY);
    std::memcpy(next.mask.get(), cells, n);
    next.maskCols = cols;
    next.maskRows = rows;
  }
  CXQNode* const node = Node(channel);
  if (node == nullptr) {
    setup = std::move(next);
    return Succeed(channel);
  }
  if (node->ChangeSetup(setup, next)) return Succeed(channel);
  return Fail(channel, XQ_ERROR_OUT_OF_MEMORY);
}

int CXQManager::GetDiagnostics(int channel, XQDiagnostics* out) {
  if (!IsChannel(channel)) return Fail(channel, XQ_ERROR_BAD_CHANNEL);
  CXQNode* const node = Node(channel);
  if (node == nullptr) return Fail(channel, XQ_ERROR_NO_NODE);
  if (out == nullptr) return Fail(channel, XQ_ERROR_NULL_ARGUMENT);
  if (node->GetDiagnostics(out)) return Succeed(channel);
  return Fail(channel, XQ_ERROR_BAD_ARGUMENT);
}

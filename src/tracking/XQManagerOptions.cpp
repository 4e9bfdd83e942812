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

// Everything is checked before the setup is touched, so refused options leave the current ones in
// force. Without a node they are only stored, and CreateNode hands them over later.
int CXQManager::SetTrackingOptions(int channel, const XQTrackingOptions* options) {
  if (!IsChannel(channel)) return Fail(channel, XQ_ERROR_BAD_CHANNEL);
  if (options == nullptr) return Fail(channel, XQ_ERROR_NULL_ARGUMENT);
  if (!xq::ValidTrackingOptions(*options)) return Fail(channel, XQ_ERROR_BAD_ARGUMENT);
  if (!m_setup) return Fail(channel, XQ_ERROR_OUT_OF_MEMORY);
  XQChannelSetup& setup = m_setup[channel];
  // With a node, the change is made under its lock: a frame step or a size
  // change of another thread reads the setup.
  CXQNode* const node = Node(channel);
  if (node == nullptr) {
    setup.options = *options;
    return Succeed(channel);
  }
  // No mask is passed here, only options; SetMask does the reverse.
  if (node->ChangeSetup(setup, options, nullptr, 0, 0)) return Succeed(channel);
  return Fail(channel, XQ_ERROR_OUT_OF_MEMORY);
}

int CXQManager::GetTrackingOptions(int channel, XQTrackingOptions* options) {
  if (!IsChannel(channel)) return Fail(channel, XQ_ERROR_BAD_CHANNEL);
  if (options == nullptr) return Fail(channel, XQ_ERROR_NULL_ARGUMENT);
  // The caller must set size before the call, since the whole struct is overwritten.
  if (options->size != sizeof(XQTrackingOptions)) return Fail(channel, XQ_ERROR_BAD_ARGUMENT);
  if (!m_setup) return Fail(channel, XQ_ERROR_OUT_OF_MEMORY);
  CXQNode* const node = Node(channel);
  if (node != nullptr) {
    node->ReadOptions(m_setup[channel], *options);
  } else {
    *options = m_setup[channel].options;
  }
  return Succeed(channel);
}

// Null cells remove the mask, and cols and rows are then ignored.
int CXQManager::SetMask(int channel, const unsigned char* cells, int cols, int rows) {
  if (!IsChannel(channel)) return Fail(channel, XQ_ERROR_BAD_CHANNEL);
  // Multiplied in 64 bits, because 65536 x 65536 would overflow an int. 4096 x 4096 is exactly the
  // limit and passes; one more column is refused.
  if (cells != nullptr && (cols <= 0 || rows <= 0 || int64_t{cols} * rows > kMaxMaskCells)) {
    return Fail(channel, XQ_ERROR_BAD_ARGUMENT);
  }
  if (!m_setup) return Fail(channel, XQ_ERROR_OUT_OF_MEMORY);
  XQChannelSetup& setup = m_setup[channel];
  std::unique_ptr<unsigned char[]> mask;
  if (cells != nullptr) {
    const auto n = static_cast<size_t>(cols) * static_cast<size_t>(rows);
    // The copy is made before the setup changes: if memory runs out the old mask stays, and the
    // caller keeps ownership of cells.
    mask.reset(new (std::nothrow) unsigned char[n]);
    if (!mask) return Fail(channel, XQ_ERROR_OUT_OF_MEMORY);
    std::memcpy(mask.get(), cells, n);
  } else {
    // Keeps the stored size at 0 x 0 whenever there is no mask.
    cols = rows = 0;
  }
  CXQNode* const node = Node(channel);
  if (node == nullptr) {
    setup.mask = std::move(mask);
    setup.maskCols = cols;
    setup.maskRows = rows;
    return Succeed(channel);
  }
  // The address of mask is passed even when it holds null, which is how a removal differs from the
  // null pointer in SetTrackingOptions.
  if (node->ChangeSetup(setup, nullptr, &mask, cols, rows)) return Succeed(channel);
  return Fail(channel, XQ_ERROR_OUT_OF_MEMORY);
}

int CXQManager::GetDiagnostics(int channel, XQDiagnostics* out) {
  if (!IsChannel(channel)) return Fail(channel, XQ_ERROR_BAD_CHANNEL);
  CXQNode* const node = Node(channel);
  if (node == nullptr) return Fail(channel, XQ_ERROR_NO_NODE);
  if (out == nullptr) return Fail(channel, XQ_ERROR_NULL_ARGUMENT);
  if (node->GetDiagnostics(out)) return Succeed(channel);
  // Any refusal by the node is reported as a bad argument, as a missing node and a null out were
  // ruled out above.
  return Fail(channel, XQ_ERROR_BAD_ARGUMENT);
}

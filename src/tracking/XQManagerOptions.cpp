// The manager's tracking options and masks per channel.
#include <cstring>
#include <limits>
#include <new>

#include "tracking/XQNode.h"
#include "xqtrack/XQManager.h"

namespace {

bool IsChannel(int channel) { return channel >= 0 && channel < 32; }

// Masks beyond this many cells are refused: far finer than any block grid.
constexpr int64_t kMaxMaskCells = int64_t{1} << 24;

}  // namespace

int CXQManager::SetTrackingOptions(int channel, const XQTrackingOptions* options) {
  if (!IsChannel(channel) || options == nullptr || !m_setup) return 0;
  if (!xq::ValidTrackingOptions(*options)) return 0;
  XQChannelSetup& setup = m_setup[channel];
  XQChannelSetup next;
  next.options = *options;
  next.mask = std::move(setup.mask);
  next.maskCols = setup.maskCols;
  next.maskRows = setup.maskRows;
  if (!m_nodes[channel]) {
    setup = std::move(next);
    return 1;
  }
  if (m_nodes[channel]->ChangeSetup(setup, next)) return 1;
  setup.mask = std::move(next.mask);  // refused: the mask goes back where it was
  return 0;
}

int CXQManager::GetTrackingOptions(int channel, XQTrackingOptions* options) {
  if (!IsChannel(channel) || options == nullptr || !m_setup) return 0;
  if (options->size != sizeof(XQTrackingOptions)) return 0;
  *options = m_setup[channel].options;
  return 1;
}

int CXQManager::SetMask(int channel, const unsigned char* cells, int cols, int rows) {
  if (!IsChannel(channel) || !m_setup) return 0;
  XQChannelSetup& setup = m_setup[channel];
  XQChannelSetup next;
  next.options = setup.options;
  if (cells != nullptr) {
    if (cols <= 0 || rows <= 0 || int64_t{cols} * rows > kMaxMaskCells) return 0;
    const auto n = static_cast<size_t>(cols) * static_cast<size_t>(rows);
    next.mask.reset(new (std::nothrow) unsigned char[n]);
    if (!next.mask) return 0;
    std::memcpy(next.mask.get(), cells, n);
    next.maskCols = cols;
    next.maskRows = rows;
  }
  if (!m_nodes[channel]) {
    setup = std::move(next);
    return 1;
  }
  return m_nodes[channel]->ChangeSetup(setup, next);
}

int CXQManager::GetDiagnostics(int channel, XQDiagnostics* out) {
  if (!IsChannel(channel) || !m_nodes[channel] || out == nullptr) return 0;
  return m_nodes[channel]->GetDiagnostics(out);
}

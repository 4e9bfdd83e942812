// The node's side of the tracking options: the frame step of the own path,
// the setup's changes and the diagnostics, each under the node's lock.
#include <cstdint>
#include <utility>

#include "tracking/XQNode.h"

void CXQNode::AttachSetup(const XQChannelSetup* setup) {
  xq::LockGuard guard(m_lock);
  m_field.Attach(setup);
}

int CXQNode::ChangeSetup(XQChannelSetup& setup, const XQTrackingOptions* options,
                         std::unique_ptr<unsigned char[]>* mask, int cols, int rows) {
  xq::LockGuard guard(m_lock);
  const XQTrackingOptions oldOptions = setup.options;
  const int oldCols = setup.maskCols, oldRows = setup.maskRows;
  if (options != nullptr) setup.options = *options;
  if (mask != nullptr) {
    std::swap(setup.mask, *mask);
    setup.maskCols = cols;
    setup.maskRows = rows;
  }
  if (!m_field.Apply()) {
    setup.options = oldOptions;
    if (mask != nullptr) {
      std::swap(setup.mask, *mask);
      setup.maskCols = oldCols;
      setup.maskRows = oldRows;
    }
    return 0;
  }
  // The next analysed frame of either path is a reference frame.
  if (m_detector) m_detector->Reset();
  m_field.Reset();
  return 1;
}

void CXQNode::ReadOptions(const XQChannelSetup& setup, XQTrackingOptions& out) const {
  xq::LockGuard guard(m_lock);
  out = setup.options;
}

int CXQNode::GetDiagnostics(XQDiagnostics* out) const {
  xq::LockGuard guard(m_lock);
  return m_field.CopyDiagnostics(m_detector.get(), out);
}

// The frame step of the own path; the caller holds the lock, the settle time
// is over.
int CXQNode::FieldStep(const xq::Picture& frame) {
  CXQFieldTracker::Decision d{};
  m_field.Analyse(frame, m_record->settings.threshold, d);
  if (d.motion && d.central) {
    RearmReturnHome();
  } else if (d.motion) {
    const int width = m_detector->GetWidth();
    const int height = m_detector->GetHeight();
    const int oldPan = m_controller.GetPan();
    const int oldTilt = m_controller.GetTilt();
    int x = d.x;
    int y = d.y;
    if (m_field.AimsAtCentroid()) {
      // The controller takes whole degrees from the picture's edge, rounded
      // down: half a degree on, a centroid gets the nearest.
      const tagXQC_SETTINGS& lens = m_record->settings;
      const uint64_t halfX = lens.hFov != 0 ? static_cast<uint64_t>(width) / (2u * uint64_t{lens.hFov}) : 0;
      const uint64_t halfY = lens.vFov != 0 ? static_cast<uint64_t>(height) / (2u * uint64_t{lens.vFov}) : 0;
      x = static_cast<uint64_t>(x) + halfX < static_cast<uint64_t>(width) ? x + static_cast<int>(halfX) : width - 1;
      y = static_cast<uint64_t>(y) + halfY < static_cast<uint64_t>(height) ? y + static_cast<int>(halfY) : height - 1;
    }
    m_controller.SetPosition(x, y, width, height, &m_record->position, &m_record->settings);
    StartSettle(oldPan, oldTilt, m_controller.GetPan(), m_controller.GetTilt());
    RearmReturnHome();
    m_field.NoteReason(XQ_DIAG_MOVED, d.x, d.y);
  } else {
    const int homeDue = m_returnHome.IsActive();
    CheckReturnHome();
    if (homeDue && !m_returnHome.IsActive()) m_field.NoteReason(XQ_DIAG_WENT_HOME, -1, -1);
  }
  return 1;
}

#include "xqtrack/XQManager.h"

#include <new>

#include "tracking/XQNode.h"

namespace {

bool IsChannel(int channel) { return channel >= 0 && channel < 32; }

}  // namespace

CXQManager::CXQManager() : m_stop(1), m_hwnd(nullptr) {}

CXQManager::~CXQManager() { Destroy(); }

int CXQManager::Create(XQString path, XQ_HWND hwnd) {
  Destroy();
  m_config.reset(new (std::nothrow) CXQConfig());
  if (m_config && m_config->Create(std::move(path))) {
    m_stop = 1;
    m_hwnd = hwnd;
    return 1;
  }
  Destroy();  // the store that could not load is deleted; the window stays
  return 0;
}

int CXQManager::LoadDefaultConfig() {
  Destroy();
  m_config.reset(new (std::nothrow) CXQConfig());
  if (!m_config || !m_config->SetDefault()) {
    Destroy();  // out of memory: no configuration rather than an empty one
    return 0;
  }
  return 1;
}

int CXQManager::LoadDefaultConfig(XQ_HWND hwnd) {
  if (!LoadDefaultConfig()) return 0;
  m_hwnd = hwnd;
  return 1;
}

int CXQManager::SaveConfig(XQString path) {
  if (!m_config) return 0;
  return m_config->Save(std::move(path));
}

CXQConfig* CXQManager::GetConfig() { return m_config.get(); }

void CXQManager::Destroy() {
  // Nodes point into the store's table: they go first.
  for (auto& node : m_nodes) {
    if (node) {
      node->Clear();
      node.reset();
    }
  }
  m_config.reset();
  m_stop = 1;
}

int CXQManager::CreateNode(uint16_t width, uint16_t height, int channel, int settleBase) {
  if (!IsChannel(channel)) return 0;
  if (!m_config) return 0;
  auto& node = m_nodes[channel];
  if (!node) {
    node.reset(new (std::nothrow) CXQNode());
    if (!node) return 0;
  } else {
    node->Clear();
  }
  // An Init that fails leaves an empty node in the slot; the call still succeeds.
  node->Init(width, height, channel, m_config->GetConfig(static_cast<uint32_t>(channel)), m_hwnd,
             settleBase);
  return 1;
}

void CXQManager::DestroyNode(int channel) {
  if (IsChannel(channel)) m_nodes[channel].reset();
}

int CXQManager::IsNodeCreated(int channel) { return IsChannel(channel) && m_nodes[channel] ? 1 : 0; }

int CXQManager::Tracking(int channel, const unsigned char* frame) {
  if (m_stop != 0) return 0;
  if (!IsChannel(channel) || !m_nodes[channel]) return 0;
  if (frame == nullptr) return 0;
  return m_nodes[channel]->Track(frame);
}

int CXQManager::Tracking(int channel, const unsigned char* frame, size_t size) {
  if (m_stop != 0) return 0;
  if (!IsChannel(channel) || !m_nodes[channel]) return 0;
  if (frame == nullptr) return 0;
  return m_nodes[channel]->Track(frame, size);
}

int CXQManager::StopTracking(int stop) {
  if (stop != 0 && m_stop == 0) {
    for (auto& node : m_nodes) {
      if (node) node->ResetDetection(1);
    }
  }
  m_stop = stop;
  return 1;
}

int CXQManager::IsEnableTracking() { return m_stop; }

int CXQManager::MoveCamera(int channel, int x, int y, int width, int height,
                           const tagXQC_POSITION* position, const tagXQC_SETTINGS* settings,
                           int onlyWhenTracking) {
  if (onlyWhenTracking != 0 && m_stop != 0) return 0;
  if (!IsChannel(channel) || !m_nodes[channel]) return 0;
  m_nodes[channel]->AimAt(x, y, width, height, position, settings);
  return 1;
}

int CXQManager::MoveCamera(int channel, int pan, int tilt) {
  if (!IsChannel(channel) || !m_nodes[channel]) return 0;
  m_nodes[channel]->MoveTo(pan, tilt);
  return 1;
}

int CXQManager::GetPosition(int channel, int* pan, int* tilt) {
  if (!IsChannel(channel) || !m_nodes[channel]) return 0;
  if (pan == nullptr || tilt == nullptr) return 0;
  return m_nodes[channel]->GetPosition(pan, tilt);
}

int CXQManager::ChangeImageSize(int channel, uint16_t width, uint16_t height) {
  if (!IsChannel(channel) || !m_nodes[channel]) return 0;
  return m_nodes[channel]->ChangeImageSize(width, height);
}

int CXQManager::ChangeImageSize(uint16_t width, uint16_t height) {
  for (auto& node : m_nodes) {
    if (node) node->ChangeImageSize(width, height);
  }
  return 1;
}

int CXQManager::MoveStartPos(int channel) {
  if (!IsChannel(channel) || !m_nodes[channel]) return 0;
  if (!m_config) return 0;
  const tagXQ_CONFIG* record = m_config->GetConfig(static_cast<uint32_t>(channel));
  if (record == nullptr) return 0;
  return m_nodes[channel]->MoveStartPos(record->position.homePan, record->position.homeTilt);
}

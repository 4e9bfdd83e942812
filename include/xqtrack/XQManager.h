// xqtrack: the channel manager, the host's entry point to tracking.
#ifndef XQTRACK_XQMANAGER_H
#define XQTRACK_XQMANAGER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "XQConfig.h"
#include "XQPlatform.h"
#include "XQRecords.h"

class CXQNode;

// Owns the configuration store and one tracking node per channel (0-31).
// Calling order: Create (or LoadDefaultConfig), CreateNode per channel,
// StopTracking(0), then Tracking for every frame. Manual moves, GetPosition
// and ChangeImageSize may come from other threads at any time after
// CreateNode; each node has its own recursive lock. Creating and destroying
// nodes and loading configurations happen on one thread while no frames of the
// channels concerned are delivered.
class XQ_API CXQManager {
 public:
  CXQManager();
  CXQManager(const CXQManager&) = delete;
  CXQManager& operator=(const CXQManager&) = delete;
  virtual ~CXQManager();

  int Create(XQString path, XQ_HWND hwnd);
  // The default record on every channel; the host window is not changed.
  int LoadDefaultConfig();
  // As LoadDefaultConfig, then (on success) the host window := hwnd, as a
  // successful Create sets it: a host that starts from the defaults gets its
  // position messages without a configuration file.
  int LoadDefaultConfig(XQ_HWND hwnd);
  int SaveConfig(XQString path);
  CXQConfig* GetConfig();
  void Destroy();

  int CreateNode(uint16_t width, uint16_t height, int channel, int settleBase);
  void DestroyNode(int channel);
  int IsNodeCreated(int channel);

  // One YUY2 frame of width x height x 2 bytes (the node's size). 1 when it
  // was analysed. A null frame gives 0 and changes nothing.
  int Tracking(int channel, const unsigned char* frame);
  // As above, but also refuses a frame shorter than width x height x 2 bytes.
  int Tracking(int channel, const unsigned char* frame, size_t size);
  int StopTracking(int stop);
  int IsEnableTracking();  // the stop flag as stored: 0 while tracking

  int MoveCamera(int channel, int x, int y, int width, int height,
                 const tagXQC_POSITION* position, const tagXQC_SETTINGS* settings,
                 int onlyWhenTracking);
  int MoveCamera(int channel, int pan, int tilt);
  // Null out-pointers give 0.
  int GetPosition(int channel, int* pan, int* tilt);
  int ChangeImageSize(int channel, uint16_t width, uint16_t height);
  int ChangeImageSize(uint16_t width, uint16_t height);
  int MoveStartPos(int channel);

 private:
  static constexpr int kChannels = 32;
  std::unique_ptr<CXQNode> m_nodes[kChannels];
  std::unique_ptr<CXQConfig> m_config;
  // Read by every frame, written by StopTracking from any thread.
  std::atomic<int> m_stop;
  XQ_HWND m_hwnd;
};

#endif  // XQTRACK_XQMANAGER_H

// xqtrack: the channel manager, the host's entry point to tracking.
#ifndef XQTRACK_XQMANAGER_H
#define XQTRACK_XQMANAGER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "XQConfig.h"
#include "XQError.h"
#include "XQOptions.h"
#include "XQPlatform.h"
#include "XQRecords.h"

class CXQNode;
struct XQChannelSetup;

// Owns the configuration store and one tracking node per channel (0-31).
//
// Calling order: Create (or LoadDefaultConfig), CreateNode per channel,
// StopTracking(0) (a new manager starts stopped), then Tracking for every
// frame.
//
// Threads: each channel may have a thread of its own for its frames. Any
// call on a channel (Tracking, MoveCamera, GetPosition, ChangeImageSize,
// MoveStartPos, PauseTracking, IsNodeCreated, GetLastError) may come from any
// thread at any time, also while CreateNode or DestroyNode of that channel
// runs on another: a call that races DestroyNode either acts before it or
// finds no node (XQ_ERROR_NO_NODE); nothing is freed under it. Calls on one
// channel are serialised by the channel's own lock, never by another
// channel's. CreateNode and DestroyNode come from one thread at a time.
// Loading or dropping the configuration (Create, LoadDefaultConfig,
// Destroy) and the destructor happen while no other thread calls the manager.
//
// Position messages: a call that moves a camera queues its XQM_POSITION
// messages under the channel's lock and posts them after letting go of it,
// before it returns, in the order of the moves of that channel. A callback
// window's procedure therefore runs under no lock of the library: it may call
// any function of the manager for any channel (not the destructor), and a
// slow procedure holds up only the later messages of its own channel (the
// calls on that channel wait for it), never another channel's calls.
// Procedures of different channels' messages may run at the same time on
// their posting threads. One exception to "before it returns": a move that
// a procedure makes on a channel whose messages another thread is posting at
// that moment is posted by that thread, right after the messages before it,
// or at the latest by the channel's next call; that thread may be waiting
// for this one. Up to 64 messages wait per channel; should callbacks ever
// queue more, the oldest waiting one is dropped.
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

  // The smallest picture the detector analyses is 16 x 12 pixels. A smaller
  // one (or one that cannot be had for memory) still takes the slot and gives
  // 1, but leaves an empty node that analyses no frame and never moves;
  // GetLastError tells (XQ_ERROR_BAD_SIZE, XQ_ERROR_OUT_OF_MEMORY).
  int CreateNode(uint16_t width, uint16_t height, int channel, int settleBase);
  void DestroyNode(int channel);
  int IsNodeCreated(int channel);

  // One YUY2 frame of width x height x 2 bytes (the node's size). 1 when it
  // was analysed. A null frame gives 0 and changes nothing.
  int Tracking(int channel, const unsigned char* frame);
  // As above, but also refuses a frame shorter than width x height x 2 bytes.
  int Tracking(int channel, const unsigned char* frame, size_t size);
  // The luma plane of a picture (I420, NV12, GRAY8 or any planar format:
  // width bytes of luma per row, `stride` bytes from one row to the next,
  // `size` bytes in all), analysed exactly as the same picture in YUY2 would
  // be: the same results and messages, bit for bit. A stride below the width
  // (XQ_ERROR_BAD_ARGUMENT) or fewer than stride x (height - 1) + width bytes
  // (XQ_ERROR_FRAME_TOO_SHORT) gives 0 and nothing is read.
  int TrackingLuma(int channel, const unsigned char* luma, size_t stride, size_t size);
  // Stops (non-zero) or restarts (0) tracking on all 32 channels at once. A
  // new manager starts stopped: StopTracking(0) before the first frame.
  int StopTracking(int stop);
  int IsEnableTracking();  // the stop flag as stored: 0 while tracking
  // Pauses (non-zero) or resumes (0) one channel, for an operator who takes
  // the camera over by hand: its frames are not analysed (Tracking gives 0,
  // XQ_ERROR_PAUSED), it never moves by itself, and aimed moves that ask for
  // tracking are refused; manual moves still work. Pausing resets the
  // detection, so the first frame after resuming is only the reference. Kept
  // across CreateNode and DestroyNode; independent of StopTracking. 0 only
  // for a channel outside 0-31.
  int PauseTracking(int channel, int pause);

  int MoveCamera(int channel, int x, int y, int width, int height,
                 const tagXQC_POSITION* position, const tagXQC_SETTINGS* settings,
                 int onlyWhenTracking);
  int MoveCamera(int channel, int pan, int tilt);
  // Null out-pointers give 0.
  int GetPosition(int channel, int* pan, int* tilt);
  int ChangeImageSize(int channel, uint16_t width, uint16_t height);
  int ChangeImageSize(uint16_t width, uint16_t height);
  int MoveStartPos(int channel);

  // Why the last call on `channel` gave 0 or did nothing: XQ_OK after one
  // that did what it was asked. Every call on a channel sets it (also a
  // Tracking that gives 0 because it is settling, stopped, paused or outside
  // the daily window; CreateNode and ChangeImageSize giving 1 with an empty
  // node; an aimed MoveCamera refused during a settle time). Channel -1 holds
  // the manager's own calls (Create, LoadDefaultConfig, SaveConfig, Destroy,
  // StopTracking, ChangeImageSize for all channels); a channel outside -1..31
  // gives XQ_ERROR_BAD_CHANNEL, as does a call made with one. Read it from the
  // thread that made the call, right after it: a later call on the same
  // channel from any thread replaces it.
  XQError GetLastError(int channel);

  // Tracking options and exclusion mask per channel (XQOptions.h). They
  // belong to the manager: set before or after CreateNode, kept through
  // CreateNode, DestroyNode, ChangeImageSize and the loading of
  // configurations, never saved in the file. 0 for a bad channel, a null
  // pointer, a wrong size or a value out of range; nothing changes then.
  // Setting either resets the channel's detection.
  int SetTrackingOptions(int channel, const XQTrackingOptions* options);
  int GetTrackingOptions(int channel, XQTrackingOptions* options);
  // cols x rows cells, row by row, non-zero = ignore motion there; scaled
  // onto the block grid of any size. Null cells clear the mask.
  int SetMask(int channel, const unsigned char* cells, int cols, int rows);
  // What the channel's last analysed frame showed; copies into the host's
  // buffers. 0 without a node, for a null or wrongly sized `out`, or when
  // out->map is too small for out->cols x out->rows (these are filled).
  int GetDiagnostics(int channel, XQDiagnostics* out);

 private:
  int Fail(int channel, XQError error);  // records the reason; gives 0
  int Succeed(int channel);              // records XQ_OK; gives 1
  CXQNode* Node(int channel) const;              // the channel's node while in use, else null
  CXQNode* MayTrack(int channel, const void* frame);  // the manager's checks of a frame call

  static constexpr int kChannels = 32;
  std::unique_ptr<CXQNode> m_nodes[kChannels];  // kept until the manager goes
  std::atomic<CXQNode*> m_live[kChannels];      // m_nodes as other threads read them
  std::unique_ptr<CXQConfig> m_config;
  // Read by every frame, written by StopTracking from any thread.
  std::atomic<int> m_stop;
  XQ_HWND m_hwnd;
  std::atomic<uint32_t> m_paused;            // bit n: channel n is paused
  std::atomic<int> m_errors[kChannels + 1];  // [0]: the manager's own calls; [1 + n]: channel n
  std::unique_ptr<XQChannelSetup[]> m_setup;  // kChannels entries; null when out of memory
};

#endif  // XQTRACK_XQMANAGER_H

// A complete host in miniature: two cameras, each with a thread of its own
// that delivers its frames, and one callback window that forwards every
// position message to the camera it names. Channel 0 delivers YUY2 frames,
// channel 1 the luma plane of an I420 picture with a padded stride. The
// frames are made up (a bright square that jumps about), and so is the time:
// the library reads the frames' timestamps instead of the wall clock, as a
// host replaying a recording would.
#include <xqtrack/xqtrack.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Stands in for a camera's control protocol (an HTTP request, a serial
// command, ...). Called from the channel's own thread; may take its time.
class CameraStub {
 public:
  void GoTo(int pan, int tilt) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_pan = pan;
    m_tilt = tilt;
    ++m_commands;
  }
  void Read(int& pan, int& tilt, int& commands) {
    std::lock_guard<std::mutex> guard(m_mutex);
    pan = m_pan;
    tilt = m_tilt;
    commands = m_commands;
  }

 private:
  std::mutex m_mutex;
  int m_pan = -1, m_tilt = -1, m_commands = 0;
};

CameraStub g_cameras[2];

// The message carries the low 16 bits of each angle: pan in bits 0-15, tilt
// in bits 16-31. Angles of a normal set-up are 0-359 and 0-90, so the bits
// are the angle; a host whose home or limits lie below 0 reads them as
// int16_t.
void OnMessage(void* /*context*/, const XQMessage* msg) {
  if (msg->message != XQM_POSITION || msg->wParam >= 2) return;
  const auto bits = static_cast<uint32_t>(msg->lParam);
  const int pan = static_cast<int>(bits & 0xFFFFu);
  const int tilt = static_cast<int>(bits >> 16);
  // No lock of the library is held here: the procedure may call the manager
  // for any channel, and a slow camera holds up only its own channel.
  g_cameras[msg->wParam].GoTo(pan, tilt);
}

// Recorded time: the timestamp of the newest frame, in milliseconds.
std::atomic<uint32_t> g_now{0};
uint32_t FrameTime(void*) { return g_now.load(); }

constexpr int kWidth = 320, kHeight = 240, kFrames = 300;
constexpr size_t kStride = 384;  // I420 luma rows padded to 384 bytes

// Frame i of a channel: dark, with a bright square in a corner that changes
// every 25 frames (a second at 25 frames per second).
void Paint(int channel, int i, unsigned char* luma, size_t stride, size_t step) {
  const int corner = (i / 25 + channel) % 4;
  const int x0 = corner % 2 ? kWidth - 80 : 0;
  const int y0 = corner / 2 ? kHeight - 60 : 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool lit = x >= x0 && x < x0 + 80 && y >= y0 && y < y0 + 60;
      luma[y * stride + x * step] = lit ? 220 : 20;
    }
  }
}

}  // namespace

int main() {
  XQSetTickSource(&FrameTime, nullptr);
  XQ_HWND window = XQCreateCallbackWindow(&OnMessage, nullptr);
  if (window == nullptr) return 1;

  // 1. The configuration (here the defaults) and the window for the messages.
  CXQManager manager;
  if (!manager.LoadDefaultConfig(window)) return 2;
  for (uint32_t ch = 0; ch < 2; ++ch) {
    tagXQ_CONFIG* record = manager.GetConfig()->GetConfig(ch);
    record->position.homePan = 90 + 180 * ch;  // pan grows to the left, seen from above
    record->position.homeTilt = 45;            // tilt grows downward: 90 is straight down
    record->position.returnHomeDelay = 5;      // seconds without motion, then home
  }
  // 2. A node per channel: each posts its start (home) position at once.
  for (int ch = 0; ch < 2; ++ch) {
    if (!manager.CreateNode(kWidth, kHeight, ch, 400) || manager.GetLastError(ch) != XQ_OK) {
      std::printf("channel %d: %s\n", ch, XQErrorText(manager.GetLastError(ch)));
      return 3;
    }
  }
  // 3. A new manager starts stopped; this starts all 32 channels.
  manager.StopTracking(0);

  // 4. Frames, a thread per channel.
  std::atomic<int> analysed[2] = {{0}, {0}};
  std::vector<std::thread> threads;
  for (int ch = 0; ch < 2; ++ch) {
    threads.emplace_back([&, ch] {
      std::vector<unsigned char> yuy2(size_t{kWidth} * kHeight * 2, 128);
      std::vector<unsigned char> i420(kStride * kHeight * 3 / 2, 128);
      for (int i = 0; i < kFrames; ++i) {
        g_now.fetch_add(20);  // two channels at 25 frames per second
        int result = 0;
        if (ch == 0) {
          Paint(ch, i, yuy2.data(), size_t{kWidth} * 2, 2);
          result = manager.Tracking(ch, yuy2.data(), yuy2.size());
        } else {
          Paint(ch, i, i420.data(), kStride, 1);
          result = manager.TrackingLuma(ch, i420.data(), kStride, kStride * kHeight);
        }
        // 0 is no error: settling after a move, outside the daily window, ...
        if (result) analysed[ch].fetch_add(1);
      }
    });
  }
  // Meanwhile an operator takes camera 1 over by hand for a moment.
  manager.PauseTracking(1, 1);
  manager.MoveCamera(1, 300, 30);  // a manual move: posted to the window like the others
  manager.PauseTracking(1, 0);
  for (auto& t : threads) t.join();

  int failures = 0;
  for (int ch = 0; ch < 2; ++ch) {
    int pan = 0, tilt = 0, commands = 0, camPan = 0, camTilt = 0;
    manager.GetPosition(ch, &pan, &tilt);
    g_cameras[ch].Read(camPan, camTilt, commands);
    std::printf("camera %d: %d commands, at pan %d tilt %d; %d frames analysed\n", ch, commands, camPan, camTilt,
                analysed[ch].load());
    // The start position, aimed moves, and the camera where the library says it is.
    if (commands < 3 || camPan != (pan & 0xFFFF) || camTilt != (tilt & 0xFFFF) || analysed[ch] == 0) ++failures;
  }
  manager.Destroy();
  XQDestroyWindow(window);
  XQSetTickSource(nullptr, nullptr);
  std::printf("consumer: %s\n", failures == 0 ? "ok" : "wrong");
  return failures == 0 ? 0 : 4;
}

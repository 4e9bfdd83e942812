// Channel threads deliver frames and read their diagnostics while one more
// thread changes the channels' tracking options, masks and picture sizes and
// reads the options back: under ThreadSanitizer no race, and every read gives
// one of the option sets that were set. Bounded in iterations and wall time.
#include <gtest/gtest.h>
#include <xqtrack/XQManager.h>
#include <xqtrack/XQOptions.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "support/Fakes.h"
#include "support/MotionFrames.h"

namespace {

constexpr int kChannels = 4;

TEST(OptionsThreads, SettingsChangeUnderRunningChannels) {
  xqtest::FakeTicks ticks;
  CXQManager m;
  ASSERT_EQ(m.LoadDefaultConfig(), 1);
  for (int ch = 0; ch < kChannels; ++ch) ASSERT_EQ(m.CreateNode(320, 240, ch, 0), 1);
  m.StopTracking(0);
  const XQTrackingOptions sets[2] = {XQExactTrackingOptions(), XQFieldTrackingOptions()};

  std::atomic<bool> done{false};
  std::atomic<int> badReads{0};
  std::vector<std::thread> channels;
  for (int ch = 0; ch < kChannels; ++ch) {
    channels.emplace_back([&, ch] {
      xqtest::Yuy2Frame still(320, 240), moving(320, 240);
      moving.MarkRegion(ch % 4, ch % 3);
      std::vector<unsigned char> map(80 * 60);
      for (int i = 0; i < 20000 && !done.load(); ++i) {
        m.Tracking(ch, (i % 2 ? moving : still).data(), still.size());
        XQDiagnostics d{};
        d.size = sizeof d;
        d.map = map.data();
        d.mapCapacity = static_cast<uint32_t>(map.size());
        m.GetDiagnostics(ch, &d);
        std::this_thread::yield();
      }
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (int op = 0; op < 20000 && std::chrono::steady_clock::now() < deadline; ++op) {
    const int ch = op % kChannels;
    switch (op % 4) {
      case 0:
        m.SetTrackingOptions(ch, &sets[(op / 4) % 2]);
        break;
      case 1: {
        const int cols = 1 + op % 9, rows = 1 + op % 7;
        std::vector<unsigned char> cells(static_cast<size_t>(cols) * rows, 0);
        cells[0] = 1;
        m.SetMask(ch, (op / 4) % 3 ? cells.data() : nullptr, cols, rows);
        break;
      }
      case 2:
        m.ChangeImageSize(ch, (op / 4) % 2 ? 320 : 160, (op / 4) % 2 ? 240 : 120);
        break;
      default: {
        XQTrackingOptions got = XQExactTrackingOptions();
        if (m.GetTrackingOptions(ch, &got) != 1 ||
            (std::memcmp(&got, &sets[0], sizeof got) != 0 && std::memcmp(&got, &sets[1], sizeof got) != 0))
          badReads.fetch_add(1);
        ticks.Advance(40);
        break;
      }
    }
  }
  done.store(true);
  for (auto& t : channels) t.join();
  EXPECT_EQ(badReads.load(), 0);
}

}  // namespace

// The camera worker's thread against a camera of the test's own: a burst of
// targets from another thread, a slow camera, a refusal, a camera that comes
// back. Run under ThreadSanitizer too (label "threads").
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "ptz/CameraWorker.h"

namespace {

using namespace std::chrono_literals;

// Records every move that went through; each request takes moveTime;
// Connect fails while connectFailures lasts (with connectFault), a move
// while moveFailures lasts (the camera went away).
class FakeCamera final : public xqptz::Camera {
 public:
  xqptz::Status Connect() override {
    std::lock_guard<std::mutex> lock(mutex);
    ++connects;
    if (connectFailures > 0) {
      --connectFailures;
      return xqptz::Status::Fail(connectFault, "fake camera away");
    }
    return xqptz::Status::Ok();
  }
  xqptz::Status MoveAbsolute(const xqptz::CameraPosition& target) override {
    std::this_thread::sleep_for(moveTime);
    std::lock_guard<std::mutex> lock(mutex);
    if (moveFailures > 0) {
      --moveFailures;
      return xqptz::Status::Fail(xqptz::Fault::kNetwork, "fake camera gone");
    }
    moves.push_back(target);
    return xqptz::Status::Ok();
  }
  xqptz::Status QueryPosition(xqptz::CameraPosition& out) override {
    std::lock_guard<std::mutex> lock(mutex);
    out = moves.empty() ? xqptz::CameraPosition{} : moves.back();
    ++queries;
    return xqptz::Status::Ok();
  }
  const xqptz::CameraCapabilities& Capabilities() const override { return caps; }
  std::string Describe() const override { return "fake"; }

  std::vector<xqptz::CameraPosition> Moves() {
    std::lock_guard<std::mutex> lock(mutex);
    return moves;
  }

  std::mutex mutex;
  std::vector<xqptz::CameraPosition> moves;
  int connects = 0, queries = 0;
  int connectFailures = 0;
  int moveFailures = 0;
  xqptz::Fault connectFault = xqptz::Fault::kNetwork;
  std::chrono::milliseconds moveTime{0};
  xqptz::CameraCapabilities caps{true, {}, {}, {}, {}, "fake"};
};

xqptz::SchedulerSettings Fast() {
  xqptz::SchedulerSettings s;
  s.minIntervalMs = 0;
  s.statusIntervalMs = 10;
  return s;
}

const xqptz::AngleMapping kIdentity{xqptz::MappingSettings{}};

TEST(CameraWorker, ABurstFromAnotherThreadEndsAtItsNewestTarget) {
  FakeCamera camera;
  camera.moveTime = 20ms;  // slower than the burst: targets pile up and are replaced
  xqptz::CameraWorker worker(camera, kIdentity, Fast(), {});
  worker.Start();
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) worker.Submit({static_cast<double>(i), 10});
  });
  producer.join();
  worker.Flush(5000);
  worker.Stop();
  const std::vector<xqptz::CameraPosition> moves = camera.Moves();
  ASSERT_FALSE(moves.empty());
  EXPECT_LT(moves.size(), 100u);  // 100 targets in far less than 100 x 20 ms
  EXPECT_EQ(moves.back().pan, 99);
  EXPECT_EQ(moves.back().tilt, 10);
  const xqptz::CameraWorker::Latency l = worker.Measured();
  EXPECT_EQ(l.messages, 100);
  EXPECT_EQ(l.commands, static_cast<long long>(moves.size()));
  EXPECT_EQ(l.timed, l.commands);  // every command carried a message
}

TEST(CameraWorker, ARefusalStopsTheWorkerAndSaysSo) {
  FakeCamera camera;
  camera.connectFailures = 1000;
  camera.connectFault = xqptz::Fault::kAuth;
  std::vector<std::string> lines;
  std::mutex linesMutex;
  xqptz::WorkerHooks hooks;
  hooks.log = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(linesMutex);
    lines.push_back(line);
  };
  xqptz::CameraWorker worker(camera, kIdentity, Fast(), hooks);
  worker.Start();
  worker.Submit({1, 1});
  worker.Flush(5000);  // returns once the worker has given up
  worker.Stop();
  EXPECT_TRUE(worker.AuthFailed());
  EXPECT_TRUE(camera.Moves().empty());
  std::lock_guard<std::mutex> lock(linesMutex);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "camera: fake camera away");
}

TEST(CameraWorker, ACameraThatComesBackGetsTheTarget) {
  FakeCamera camera;
  camera.connectFailures = 1;  // away once: back after the first back-off
  xqptz::CameraWorker worker(camera, kIdentity, Fast(), {});
  worker.Start();
  worker.Submit({42, 7});
  worker.Flush(5000);
  worker.Stop();
  ASSERT_EQ(camera.Moves().size(), 1u);
  EXPECT_EQ(camera.Moves()[0].pan, 42);
  EXPECT_EQ(camera.connects, 2);
  EXPECT_FALSE(worker.AuthFailed());
}

// The camera goes away under a move (a restart): the move is lost with it,
// so once the camera is back the same target goes out again; a move that
// fails again is not tried a third time (no endless requests).
TEST(CameraWorker, AMoveLostWithTheCameraGoesOutOnceMoreWhenItIsBack) {
  const struct {
    int failures;
    size_t through;  // moves that reached the camera
  } cases[] = {{1, 1}, {5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    FakeCamera camera;
    camera.moveFailures = c.failures;
    xqptz::CameraWorker worker(camera, kIdentity, Fast(), {});
    worker.Start();
    worker.Submit({42, 7});
    worker.Flush(5000);
    worker.Stop();
    ASSERT_EQ(camera.Moves().size(), c.through);
    if (c.through > 0) {
      EXPECT_EQ(camera.Moves()[0].pan, 42);
      EXPECT_EQ(camera.Moves()[0].tilt, 7);
    }
    EXPECT_GE(camera.connects, 2);
    const xqptz::CameraWorker::Latency l = worker.Measured();
    EXPECT_EQ(l.messages, 1);
    EXPECT_EQ(l.commands, 2);
  }
}

}  // namespace

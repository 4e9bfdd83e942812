// exec: cameras: the command gets one line per move, runs without a shell,
// and one that has gone is a failed move, not a dead host.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "ptz/Backends.h"
#include "ptz/CameraUri.h"
#include "support/XQTempDir.h"

namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ExecCamera, OneLinePerMoveOnTheCommandsInput) {
  xqtest::TempDir dir;
  const auto out = dir.path() / "moves with space.txt";
  xqptz::CameraUri uri;
  std::string error;
  // The file name reaches the command as one word, and $0 is expanded by the
  // command's own sh, not by anything of ours.
  ASSERT_TRUE(xqptz::ParseCameraUri("exec:sh -c 'cat > \"$0\"' '" + out.string() + "'", uri, error)) << error;
  {
    auto camera = xqptz::MakeCamera(uri, xqptz::Secret(), error);
    ASSERT_TRUE(camera) << error;
    ASSERT_TRUE(camera->Connect().ok());
    EXPECT_TRUE(camera->MoveAbsolute({12.5, -3}).ok());
    EXPECT_TRUE(camera->MoveAbsolute({359, 90}).ok());
    xqptz::CameraPosition p;
    EXPECT_EQ(camera->QueryPosition(p).fault, xqptz::Fault::kUnsupported);
  }  // closing its input ends the command, and the camera waits for it
  EXPECT_EQ(ReadAll(out), "12.500 -3.000\n359.000 90.000\n");
}

TEST(ExecCamera, ACommandThatEndedFailsTheMoveAndConnectStartsItAgain) {
  xqptz::CameraUri uri;
  std::string error;
  ASSERT_TRUE(xqptz::ParseCameraUri("exec:true", uri, error));
  auto camera = xqptz::MakeCamera(uri, xqptz::Secret(), error);
  ASSERT_TRUE(camera->Connect().ok());
  // The pipe takes a few lines until the command has gone: bounded.
  xqptz::Status status;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (status.ok() && std::chrono::steady_clock::now() < deadline) {
    status = camera->MoveAbsolute({1, 2});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(status.fault, xqptz::Fault::kNetwork);
  EXPECT_NE(status.message.find("no longer reads"), std::string::npos) << status.message;
  EXPECT_EQ(camera->MoveAbsolute({1, 2}).fault, xqptz::Fault::kNetwork);
  EXPECT_TRUE(camera->Connect().ok());
}

TEST(ExecCamera, AMissingCommandIsAReason) {
  auto camera = xqptz::MakeExecCamera({"/nonexistent/xqtrack-mover"});
  const xqptz::Status status = camera->Connect();
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.message.find("cannot start /nonexistent/xqtrack-mover"), std::string::npos) << status.message;
}

}  // namespace

// The ONVIF emulator driven by a client written by others (the npm package
// onvif, installed in tests/npm by `npm ci`): it connects, passes the
// emulator's digest checks on the emulator's clock, moves the camera and reads
// its status. Skipped when node or the package is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ptz/ShellRun.h"
#include "ptz/emulators/OnvifEmulator.h"

namespace {

namespace fs = std::filesystem;

// node onvif_client.js against the emulator; its own timeout bounds it.
xqptztest::ShellRun RunClient(int port, const std::string& password, double x, double y) {
  ::setenv("XQ_ONVIF_PASSWORD", password.c_str(), 1);
  const xqptztest::ShellRun run =
      xqptztest::Shell("cd '" XQ_NPM_DIR "' && node onvif_client.js 127.0.0.1 " + std::to_string(port) + " admin " +
                       std::to_string(x) + " " + std::to_string(y) + " 2>&1");
  ::unsetenv("XQ_ONVIF_PASSWORD");
  return run;
}

TEST(NpmOnvifClient, DrivesTheEmulator) {
  if (!fs::is_directory(fs::path(XQ_NPM_DIR) / "node_modules" / "onvif") || std::system("node --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "node or the npm package onvif is not installed";
  const struct {
    const char* what;
    long clockOffset;
    const char* password;
    int status;
  } cases[] = {
      {"WS digest", 0, "emu-secret", 0},
      {"a camera clock 300 s off", 300, "emu-secret", 0},
      {"wrong password", 0, "not-it", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    xqemu::OnvifSwitches sw;
    sw.password = "emu-secret";
    sw.clockOffsetSeconds = c.clockOffset;
    xqemu::OnvifEmulator emu(sw);
    ASSERT_TRUE(emu.Start());
    const xqptztest::ShellRun run = RunClient(emu.Port(), c.password, 0.25, -0.5);
    EXPECT_EQ(run.status, c.status) << run.out;
    if (c.status == 0) {
      EXPECT_NE(run.out.find("\"x\":0.25,\"y\":-0.5"), std::string::npos) << run.out;
      EXPECT_NEAR(emu.TruePanLeft(), 360 - 45, 1e-6);  // 0.25 of a half turn to the right
      EXPECT_NEAR(emu.TrueTiltDown(), 45, 1e-6);
      EXPECT_EQ(emu.Count("AbsoluteMove"), 1);
    } else {
      EXPECT_EQ(emu.Count("AbsoluteMove"), 0);
    }
  }
}

}  // namespace

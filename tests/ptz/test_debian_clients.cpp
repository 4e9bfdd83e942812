// The ONVIF emulator driven by clients from Debian that are not ours: curl's
// HTTP digest (the emulator's 401 challenge and its check of the answer),
// with the password in a file of the test's own, never on a command line.
// Skipped when curl is missing. Debian's onvif-util is not among them: it
// looks for the camera named on its command line by a WS-Discovery probe to
// the multicast group (off the loopback interface), crashes when none
// answers, and takes a password only on its command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "ptz/ShellRun.h"
#include "ptz/emulators/OnvifEmulator.h"
#include "support/XQTempDir.h"

namespace {

constexpr const char* kPassword = "digest-Secr3t";

std::string AbsoluteMove(double x, double y) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
         " xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
         "<s:Body><tptz:AbsoluteMove><tptz:ProfileToken>profile_main</tptz:ProfileToken><tptz:Position>"
         "<tt:PanTilt x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
         "\"/></tptz:Position></tptz:AbsoluteMove></s:Body></s:Envelope>";
}

TEST(DebianClients, CurlPassesTheHttpDigest) {
  if (std::system("curl --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  const struct {
    const char* what;
    const char* login;     // empty: no credentials at all
    const char* password;
    int http;
  } cases[] = {
      {"the camera's user and password", "admin", kPassword, 200},
      {"a wrong password", "admin", "not-the-Secr3t", 401},
      {"another user", "guest", kPassword, 401},
      {"no credentials", "", "", 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    xqemu::OnvifSwitches sw;
    sw.password = kPassword;
    sw.httpDigest = true;
    sw.wsDigest = false;  // HTTP authentication alone
    xqemu::OnvifEmulator emu(sw);
    ASSERT_TRUE(emu.Start());
    xqtest::TempDir dir;
    const std::string netrc = dir / "netrc", body = dir / "move.xml";
    std::ofstream(body) << AbsoluteMove(0.25, -0.5);
    {
      std::ofstream out(netrc);
      if (*c.login) out << "machine 127.0.0.1 login " << c.login << " password " << c.password << "\n";
    }
    ::chmod(netrc.c_str(), 0600);
    const xqptztest::ShellRun run = xqptztest::Shell("curl -sS --max-time 10 --digest --netrc-file '" + netrc +
                          "' -H 'Content-Type: application/soap+xml; charset=utf-8' --data-binary @'" + body +
                          "' -o /dev/null -w '%{http_code}' " + "http://127.0.0.1:" + std::to_string(emu.Port()) +
                          "/onvif/ptz_service 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, std::to_string(c.http));
    const std::vector<xqemu::OnvifSeen> seen = emu.Seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(seen.front().httpAuthorization) << "credentials only in answer to the challenge";
    for (const xqemu::OnvifSeen& s : seen) EXPECT_EQ(s.raw.find(kPassword), std::string::npos);
    if (c.http == 200) {
      EXPECT_EQ(emu.Count("AbsoluteMove"), 1);
      EXPECT_NEAR(emu.TruePanLeft(), 360 - 45, 1e-4);  // 0.25 of a half turn to the right
      EXPECT_NEAR(emu.TrueTiltDown(), 45, 1e-4);
    } else {
      EXPECT_EQ(emu.Count("AbsoluteMove"), 0);
      EXPECT_NEAR(emu.TruePanLeft(), 0, 1e-9);
    }
  }
}

}  // namespace

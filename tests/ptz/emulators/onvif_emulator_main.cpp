// The ONVIF emulator as a program, for clients that are not ours; its
// arguments and what it prints: kUsage (--help).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "OnvifEmulator.h"

namespace {
const char kUsage[] =
    "usage: xqtrack_onvif_emulator [--port N] [--user U] [--clock-offset S] [--http-digest] [--no-ws-digest]\n"
    "                              [--no-absolute] [--no-relative] [--no-status] [--status-delay MS]\n"
    "                              [--reversed-pan] [--reversed-tilt]\n"
    "The password is the environment's XQEMU_PASSWORD (none: no authentication). Listens on 127.0.0.1,\n"
    "prints \"port N\" and serves until its standard input ends.\n";
}  // namespace

int main(int argc, char** argv) {
  xqemu::OnvifSwitches sw;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--port" && hasValue) port = std::atoi(argv[++i]);
    else if (a == "--user" && hasValue) sw.user = argv[++i];
    else if (a == "--clock-offset" && hasValue) sw.clockOffsetSeconds = std::atol(argv[++i]);
    else if (a == "--status-delay" && hasValue) sw.statusDelayMs = std::atoi(argv[++i]);
    else if (a == "--http-digest") sw.httpDigest = true;
    else if (a == "--no-ws-digest") sw.wsDigest = false;
    else if (a == "--no-absolute") sw.noAbsolute = true;
    else if (a == "--no-relative") sw.noRelative = true;
    else if (a == "--no-status") sw.noStatus = true;
    else if (a == "--reversed-pan") sw.reversedPan = true;
    else if (a == "--reversed-tilt") sw.reversedTilt = true;
    else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "xqtrack_onvif_emulator: unknown argument %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (const char* pw = std::getenv("XQEMU_PASSWORD")) sw.password = pw;
  xqemu::OnvifEmulator emu(sw);
  if (!emu.Start(port)) {
    std::fprintf(stderr, "xqtrack_onvif_emulator: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("port %d\n", emu.Port());
  std::fflush(stdout);
  char buf[256];
  while (std::fgets(buf, sizeof buf, stdin)) {
  }
  return 0;
}

// The VISCA-over-IP emulator as a program, for clients that are not ours; its
// arguments and what it prints: kUsage (--help).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ViscaEmulator.h"

namespace {
const char kUsage[] =
    "usage: xqtrack_visca_emulator [--port N] [--raw] [--reversed] [--degrees-per-unit D] [--completion-delay MS]\n"
    "Listens on 127.0.0.1, prints \"port N\", then \"pose PAN TILT\" (in the library's degrees) after each move,\n"
    "and serves until its standard input ends.\n";
}  // namespace

int main(int argc, char** argv) {
  using xqtest::ViscaEmulator;
  xqtest::ViscaModel model;
  ViscaEmulator::Link link = ViscaEmulator::Link::kUdpHeader;
  int port = 0;
  int delayMs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--port" && hasValue) port = std::atoi(argv[++i]);
    else if (a == "--raw") link = ViscaEmulator::Link::kUdpRaw;
    else if (a == "--reversed") model.reversed = true;
    else if (a == "--degrees-per-unit" && hasValue) model.panDegreesPerUnit = model.tiltDegreesPerUnit = std::atof(argv[++i]);
    else if (a == "--completion-delay" && hasValue) delayMs = std::atoi(argv[++i]);
    else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "xqtrack_visca_emulator: unknown argument %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (!(model.panDegreesPerUnit > 0)) {
    std::fprintf(stderr, "xqtrack_visca_emulator: --degrees-per-unit must be above 0\n");
    return 2;
  }
  try {
    ViscaEmulator emu(link, model, 1, port);
    emu.SetCompletionDelay(std::chrono::milliseconds(delayMs));
    emu.SetOnMove([](double pan, double tilt) {
      std::printf("pose %.3f %.3f\n", pan, tilt);
      std::fflush(stdout);
    });
    std::printf("port %d\n", emu.Port());
    std::fflush(stdout);
    char buf[256];
    while (std::fgets(buf, sizeof buf, stdin)) {
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xqtrack_visca_emulator: cannot listen on 127.0.0.1:%d (%s)\n", port, e.what());
    return 1;
  }
  return 0;
}

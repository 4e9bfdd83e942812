// xqtrack: the command-line host of the library.
#include <cstdio>
#include <exception>

#include "Commands.h"

namespace xqtool {
int& ExitStatus() {
  static int status = 0;
  return status;
}
}  // namespace xqtool

int main(int argc, char** argv) {
  CLI::App app{"xqtrack: motion tracking for pan/tilt cameras"};
  app.require_subcommand(1);
  xqtool::AddConfigCommands(app);
  xqtool::AddRunCommands(app);
  xqtool::AddSimCommands(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;  // usage errors exit 2, like other tools
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xqtrack: %s\n", e.what());
    return 2;
  }
  return xqtool::ExitStatus();
}

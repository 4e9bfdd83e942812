#include "Commands.h"

namespace xqtool {
void AddSimCommands(CLI::App& /*app*/) {}
}  // namespace xqtool

#include "Commands.h"

namespace xqtool {
void AddRunCommands(CLI::App& /*app*/) {}
}  // namespace xqtool

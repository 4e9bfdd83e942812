#include "Commands.h"

namespace xqtool {
void AddConfigCommands(CLI::App& /*app*/) {}
}  // namespace xqtool

// The subcommand groups of the xqtrack program. Each group registers its
// subcommands on the top-level app; a subcommand's callback sets the exit
// status through ExitStatus().
#ifndef XQTRACK_TOOLS_COMMANDS_H
#define XQTRACK_TOOLS_COMMANDS_H

#include <CLI/CLI.hpp>

namespace xqtool {

int& ExitStatus();  // what main returns after the chosen subcommand ran

void AddConfigCommands(CLI::App& app);  // xqtrack config ...
void AddRunCommands(CLI::App& app);     // xqtrack run ...
void AddSimCommands(CLI::App& app);     // xqtrack sim / demo

}  // namespace xqtool

#endif

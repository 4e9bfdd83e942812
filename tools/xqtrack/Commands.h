// The subcommand groups of the xqtrack program. Each group registers its
// subcommands on the top-level app; a subcommand's callback sets the exit
// status through ExitStatus().
#ifndef XQTRACK_TOOLS_COMMANDS_H
#define XQTRACK_TOOLS_COMMANDS_H

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace xqtool {

int& ExitStatus();  // what main returns after the chosen subcommand ran

void AddConfigCommands(CLI::App& app);  // xqtrack config ...
void AddRunCommands(CLI::App& app);     // xqtrack run ...
void AddSimCommands(CLI::App& app);     // xqtrack sim / demo
void AddTrackCommands(CLI::App& app);   // xqtrack track (builds with the camera back-ends, ptz/)

// The candidate a mistyped word most likely meant: the only one it starts,
// else the nearest within a third of its length in edits; empty when none is.
std::string Suggest(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace xqtool

#endif

// xqtrack: the command-line host of the library.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Commands.h"

#ifndef XQTRACK_VERSION
#define XQTRACK_VERSION "unknown"
#endif

namespace xqtool {

int& ExitStatus() {
  static int status = 0;
  return status;
}

namespace {

// Edits between a and b: insertions, deletions, substitutions and swaps of
// two neighbours, each one edit.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The subcommands of app by name.
std::vector<std::string> CommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    if (!sub->get_name().empty()) names.push_back(sub->get_name());
  return names;
}

// The long options of app with their dashes.
std::vector<std::string> OptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* opt : app.get_options())
    for (const std::string& n : opt->get_lnames()) names.push_back("--" + n);
  return names;
}

// The subcommand chain as the user typed it ("xqtrack config").
std::string Chain(const CLI::App& app) {
  const CLI::App* parent = app.get_parent();
  return parent == nullptr ? app.get_name() : Chain(*parent) + " " + app.get_name();
}

// The deepest subcommand the command line reached.
CLI::App* Deepest(CLI::App& app) {
  CLI::App* at = &app;
  for (;;) {
    const std::vector<CLI::App*> parsed = at->get_subcommands();
    if (parsed.empty()) return at;
    at = parsed.front();
  }
}

}  // namespace

std::string Suggest(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  size_t bestDistance = std::max<size_t>(1, word.size() / 3) + 1;
  for (const std::string& c : candidates) {
    // A word that starts a single candidate names it ("conf" for "config").
    if (word.size() >= 2 && c.rfind(word, 0) == 0) {
      const size_t starting = static_cast<size_t>(std::count_if(candidates.begin(), candidates.end(), [&](const std::string& o) {
        return o.rfind(word, 0) == 0;
      }));
      if (starting == 1) return c;
    }
    const size_t d = EditDistance(word, c);
    if (d < bestDistance) bestDistance = d, best = c;
  }
  return best;
}

namespace {

// After a failed parse: names the first word the deepest command did not
// take, with the closest command or option. False when there is none.
bool ExplainUnknown(CLI::App& app) {
  CLI::App* at = Deepest(app);
  for (const std::string& word : at->remaining()) {
    const bool option = word.size() > 1 && word[0] == '-';
    const std::vector<std::string> candidates = option ? OptionNames(*at) : CommandNames(*at);
    if (candidates.empty()) continue;
    const std::string name = option ? word.substr(0, word.find('=')) : word;
    const std::string suggestion = Suggest(name, candidates);
    std::fprintf(stderr, "%s: unknown %s '%s'", Chain(*at).c_str(), option ? "option" : "command", name.c_str());
    if (!suggestion.empty()) std::fprintf(stderr, "; did you mean '%s'?", suggestion.c_str());
    std::fprintf(stderr, "\nRun '%s --help' for the %s.\n", Chain(*at).c_str(), option ? "options" : "commands");
    return true;
  }
  return false;
}

void AddHelpCommand(CLI::App& app) {
  auto words = std::make_shared<std::vector<std::string>>();
  CLI::App* help = app.add_subcommand("help", "Describe the program or a command: help [COMMAND...]");
  help->add_option("command", *words, "the command (and its subcommands) to describe");
  help->callback([&app, words]() {
    CLI::App* at = &app;
    for (const std::string& w : *words) {
      CLI::App* next = nullptr;
      try {
        next = at->get_subcommand(w);
      } catch (const CLI::OptionNotFound&) {
      }
      if (next == nullptr) {
        const std::string suggestion = Suggest(w, CommandNames(*at));
        std::fprintf(stderr, "%s: unknown command '%s'%s\n", Chain(*at).c_str(), w.c_str(),
                     suggestion.empty() ? "" : ("; did you mean '" + suggestion + "'?").c_str());
        ExitStatus() = 2;
        return;
      }
      at = next;
    }
    const std::string parents = at->get_parent() == nullptr ? std::string() : Chain(*at->get_parent());
    // The formatter itself: App::help would describe the help command, which is the one selected.
    std::printf("%s", at->get_formatter()->make_help(at, parents.empty() ? at->get_name() : parents + " " + at->get_name(),
                                                     CLI::AppFormatMode::Normal).c_str());
    ExitStatus() = 0;
  });
}

}  // namespace

}  // namespace xqtool

int main(int argc, char** argv) {
  CLI::App app{"xqtrack: motion tracking for pan/tilt cameras", "xqtrack"};
  app.set_version_flag("--version", std::string("xqtrack ") + XQTRACK_VERSION, "print the version and exit");
  app.require_subcommand(1);
  xqtool::AddConfigCommands(app);
  xqtool::AddRunCommands(app);
  xqtool::AddSimCommands(app);
#ifdef XQTRACK_HAVE_PTZ
  xqtool::AddTrackCommands(app);
#endif
  xqtool::AddHelpCommand(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help, --version
  } catch (const CLI::ParseError& e) {
    if (xqtool::ExplainUnknown(app)) return 2;
    return app.exit(e) == 0 ? 0 : 2;  // usage errors exit 2, like other tools
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xqtrack: %s\n", e.what());
    return 2;
  }
  return xqtool::ExitStatus();
}

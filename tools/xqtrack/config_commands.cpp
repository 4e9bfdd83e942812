// xqtrack config: inspect and edit configuration files from the command line.
//
// Every subcommand loads its files completely and checks every argument before
// it writes anything, and writes a file only by replacing it in one step, so
// a failed command never changes a file. Exit status: 0 success, 1 `diff`
// found differences, 2 error.
#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Commands.h"
#include "config/XQConfigFile.h"
#include "platform/XQFile.h"
#include "xqtrack/XQConfig.h"

namespace xqtool {
namespace {

using Json = nlohmann::ordered_json;
using Words = std::array<uint32_t, 19>;
constexpr int kChannels = 32;

// ---------------------------------------------------------------------------
// The named fields of a record, in field order. show, set, diff and the JSON
// form all use these names.

enum class Kind { kUnsigned, kSigned, kFlag, kWindow };

struct Field {
  const char* name;
  Kind kind;
  const char* help;
};

constexpr std::array<Field, 19> kFields = {{
    {"record_size", Kind::kUnsigned, "record size in bytes (76)"},
    {"host1", Kind::kSigned, "host field, not read by the library"},
    {"host2", Kind::kSigned, "host field, not read by the library"},
    {"home_pan", Kind::kUnsigned, "degrees 0-359: home, and the centre of the pan range"},
    {"home_tilt", Kind::kSigned, "degrees"},
    {"left_range", Kind::kSigned, "degrees the pan may lie from home toward increasing angles"},
    {"right_range", Kind::kSigned, "degrees the pan may lie from home toward decreasing angles"},
    {"host7", Kind::kSigned, "host field, not read by the library"},
    {"lowest_tilt", Kind::kUnsigned, "degrees: the smallest aimed tilt while tilt_limit is on"},
    {"return_home", Kind::kUnsigned, "seconds without motion before going home; 0 = never"},
    {"host10", Kind::kSigned, "host field, not read by the library"},
    {"pan_limit", Kind::kFlag, "enforce the pan range"},
    {"tilt_limit", Kind::kFlag, "enforce the lowest tilt"},
    {"window", Kind::kWindow, "daily tracking window, start-end"},
    {"always_active", Kind::kFlag, "track at any time; the window is not consulted"},
    {"hfov", Kind::kUnsigned, "degrees covered by the image width"},
    {"vfov", Kind::kUnsigned, "degrees covered by the image height"},
    {"threshold", Kind::kUnsigned, "block-sum change that counts as motion (sums 0-4080)"},
    {"flip", Kind::kFlag, "camera mounted upside down"},
}};

int FindField(std::string_view name) {
  for (size_t i = 0; i < kFields.size(); ++i) {
    if (name == kFields[i].name) return static_cast<int>(i);
  }
  return -1;
}

std::string FieldNames() {
  std::string names;
  for (const Field& f : kFields) names += std::string(names.empty() ? "" : ", ") + f.name;
  return names;
}

std::string FormatWindow(uint32_t w) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u-%02u:%02u", w & 0xFFu, (w >> 8) & 0xFFu, (w >> 16) & 0xFFu, w >> 24);
  return text;
}

std::string FormatValue(Kind kind, uint32_t w) {
  switch (kind) {
    case Kind::kUnsigned:
      return std::to_string(w);
    case Kind::kSigned:
      return std::to_string(static_cast<int32_t>(w));
    case Kind::kFlag:
      if (w == 0) return "off";
      if (w == 1) return "on";
      return "on (" + std::to_string(static_cast<int32_t>(w)) + ")";
    case Kind::kWindow:
      return FormatWindow(w);
  }
  return {};
}

Json JsonValue(Kind kind, uint32_t w) {
  switch (kind) {
    case Kind::kUnsigned:
      return w;
    case Kind::kSigned:
      return static_cast<int32_t>(w);
    case Kind::kFlag:
      // true/false for the usual values; any other value as it is stored.
      if (w <= 1) return w == 1;
      return static_cast<int32_t>(w);
    case Kind::kWindow:
      return FormatWindow(w);
  }
  return nullptr;
}

// Parses a whole decimal integer (optionally negative) into [lo, hi].
std::optional<int64_t> ParseInteger(std::string_view text, int64_t lo, int64_t hi) {
  if (text.empty()) return std::nullopt;
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return std::nullopt;
  return v;
}

// "HH:MM-HH:MM" (an en dash also separates); each number is one byte.
std::optional<uint32_t> ParseWindow(std::string_view text) {
  std::string s(text);
  if (const size_t dash = s.find("\xE2\x80\x93"); dash != std::string::npos) s.replace(dash, 3, "-");
  const size_t dash = s.find('-');
  if (dash == std::string::npos) return std::nullopt;
  uint32_t bytes[4];
  const std::string_view parts[2] = {std::string_view(s).substr(0, dash), std::string_view(s).substr(dash + 1)};
  for (int i = 0; i < 2; ++i) {
    const size_t colon = parts[i].find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto h = ParseInteger(parts[i].substr(0, colon), 0, 255);
    const auto m = ParseInteger(parts[i].substr(colon + 1), 0, 255);
    if (!h || !m) return std::nullopt;
    bytes[2 * i] = static_cast<uint32_t>(*h);
    bytes[2 * i + 1] = static_cast<uint32_t>(*m);
  }
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24;
}

std::string RangeText(Kind kind) {
  switch (kind) {
    case Kind::kUnsigned:
      return "a whole number 0..4294967295";
    case Kind::kSigned:
      return "a whole number -2147483648..2147483647";
    case Kind::kFlag:
      return "on, off or a whole number -2147483648..2147483647";
    case Kind::kWindow:
      return "HH:MM-HH:MM with numbers 0..255";
  }
  return {};
}

std::optional<uint32_t> ParseValue(Kind kind, std::string_view text) {
  constexpr int64_t kMinI = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMaxI = std::numeric_limits<int32_t>::max();
  switch (kind) {
    case Kind::kUnsigned:
      if (auto v = ParseInteger(text, 0, std::numeric_limits<uint32_t>::max())) return static_cast<uint32_t>(*v);
      return std::nullopt;
    case Kind::kSigned:
      if (auto v = ParseInteger(text, kMinI, kMaxI)) return static_cast<uint32_t>(static_cast<int32_t>(*v));
      return std::nullopt;
    case Kind::kFlag:
      if (text == "on" || text == "true" || text == "yes") return 1u;
      if (text == "off" || text == "false" || text == "no") return 0u;
      if (auto v = ParseInteger(text, kMinI, kMaxI)) return static_cast<uint32_t>(static_cast<int32_t>(*v));
      return std::nullopt;
    case Kind::kWindow:
      return ParseWindow(text);
  }
  return std::nullopt;
}

std::optional<uint32_t> ParseJsonValue(Kind kind, const Json& v) {
  if (v.is_string()) return ParseValue(kind, v.get<std::string>());
  if (kind == Kind::kFlag && v.is_boolean()) return v.get<bool>() ? 1u : 0u;
  if (!v.is_number_integer()) return std::nullopt;
  // Integers of either sign go through the text parser and its range checks.
  const std::string text = v.is_number_unsigned() ? std::to_string(v.get<uint64_t>()) : std::to_string(v.get<int64_t>());
  if (kind == Kind::kWindow) return std::nullopt;
  return ParseValue(kind, text);
}

// ---------------------------------------------------------------------------
// Files.

struct Failure {};  // thrown after the message is on stderr; the command exits 2

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "xqtrack: %s\n", message.c_str());
  throw Failure{};
}

std::string ErrorText(int error) { return std::strerror(error); }

struct Loaded {
  CXQConfig store;
  xq::ConfigLoadResult info;
};

// Loads path completely or fails with the file and the reason.
std::unique_ptr<Loaded> Load(const std::string& path) {
  auto loaded = std::make_unique<Loaded>();
  std::array<tagXQ_CONFIG, kChannels> table{};
  loaded->info = xq::LoadConfigFile(path, table.data());
  if (!loaded->info.ok()) Fail(path + ": " + xq::DescribeConfigLoadError(loaded->info));
  loaded->store.SetDefault();
  for (int i = 0; i < kChannels; ++i) *loaded->store.GetConfig(static_cast<uint32_t>(i)) = table[static_cast<size_t>(i)];
  return loaded;
}

void Save(const std::string& path, const CXQConfig& store) {
  std::array<tagXQ_CONFIG, kChannels> table{};
  for (int i = 0; i < kChannels; ++i) table[static_cast<size_t>(i)] = *store.GetConfig(static_cast<uint32_t>(i));
  if (const int err = xq::SaveConfigFile(path, table.data())) Fail(path + ": cannot save (" + ErrorText(err) + ")");
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

Words WordsOf(const CXQConfig& store, int channel) {
  Words w{};
  xq::RecordToWords(*store.GetConfig(static_cast<uint32_t>(channel)), w.data());
  return w;
}

void SetWords(CXQConfig& store, int channel, const Words& w) {
  xq::WordsToRecord(w.data(), store.GetConfig(static_cast<uint32_t>(channel)));
}

std::string Describe(const xq::ConfigLoadResult& info) {
  if (info.header[1] == xq::kConfigVersion16) {
    return "old 16-channel layout (version 0x1000); channels 16-31 hold the default record";
  }
  const uint32_t count = info.header[2];
  if (count == kChannels) return "32 channels (version 0x1001)";
  return "current layout (version 0x1001) with " + std::to_string(count) + " records; channels " +
         std::to_string(count) + "-31 hold the default record";
}

void PrintChannel(const CXQConfig& store, int channel) {
  const Words w = WordsOf(store, channel);
  std::printf("channel %d\n", channel);
  for (size_t i = 0; i < kFields.size(); ++i) {
    std::printf("  %-14s %-12s %s\n", kFields[i].name, FormatValue(kFields[i].kind, w[i]).c_str(), kFields[i].help);
  }
}

Json ChannelJson(const CXQConfig& store, int channel) {
  const Words w = WordsOf(store, channel);
  Json j;
  j["channel"] = channel;
  for (size_t i = 0; i < kFields.size(); ++i) j[kFields[i].name] = JsonValue(kFields[i].kind, w[i]);
  return j;
}

// ---------------------------------------------------------------------------
// The subcommands.

struct Options {
  std::string file, other, json, out;
  int channel = -1, source = -1, destination = -1;
  bool asJson = false, force = false;
  std::vector<std::string> assignments;
};

void Init(const Options& o) {
  if (!o.force && Exists(o.file)) Fail(o.file + ": already exists (use --force to replace it with the defaults)");
  CXQConfig store;
  store.SetDefault();
  Save(o.file, store);
}

void Show(const Options& o) {
  const auto loaded = Load(o.file);
  const CXQConfig& store = loaded->store;
  if (o.asJson) {
    Json channels = Json::array();
    for (int c = 0; c < kChannels; ++c) {
      if (o.channel < 0 || o.channel == c) channels.push_back(ChannelJson(store, c));
    }
    Json doc;
    doc["channels"] = std::move(channels);
    std::printf("%s\n", doc.dump(2).c_str());
    return;
  }
  std::printf("%s: %s\n", o.file.c_str(), Describe(loaded->info).c_str());
  if (o.channel >= 0) {
    PrintChannel(store, o.channel);
    return;
  }
  // Runs of channels equal to the one before them are shown once.
  for (int c = 0; c < kChannels;) {
    PrintChannel(store, c);
    int last = c;
    while (last + 1 < kChannels && WordsOf(store, last + 1) == WordsOf(store, c)) ++last;
    if (last > c) {
      if (last == c + 1) {
        std::printf("channel %d: same as channel %d\n", last, c);
      } else {
        std::printf("channels %d-%d: same as channel %d\n", c + 1, last, c);
      }
    }
    c = last + 1;
  }
}

void Set(const Options& o) {
  auto loaded = Load(o.file);
  Words w = WordsOf(loaded->store, o.channel);
  for (const std::string& a : o.assignments) {
    const size_t eq = a.find('=');
    if (eq == std::string::npos) Fail("'" + a + "': expected NAME=VALUE");
    const std::string name = a.substr(0, eq);
    const int f = FindField(name);
    if (f < 0) Fail("'" + name + "': unknown field (fields: " + FieldNames() + ")");
    const auto v = ParseValue(kFields[static_cast<size_t>(f)].kind, std::string_view(a).substr(eq + 1));
    if (!v) Fail(name + ": '" + a.substr(eq + 1) + "' is not " + RangeText(kFields[static_cast<size_t>(f)].kind));
    w[static_cast<size_t>(f)] = *v;
  }
  SetWords(loaded->store, o.channel, w);
  Save(o.file, loaded->store);
}

void Copy(const Options& o) {
  if (o.source == o.destination) Fail("source and destination channel are the same (" + std::to_string(o.source) + ")");
  auto loaded = Load(o.file);
  loaded->store.CopyCamera(o.source, o.destination);
  Save(o.file, loaded->store);
}

int Diff(const Options& o) {
  const auto a = Load(o.file);
  const auto b = Load(o.other);
  int differences = 0;
  for (int c = 0; c < kChannels; ++c) {
    const Words wa = WordsOf(a->store, c);
    const Words wb = WordsOf(b->store, c);
    for (size_t i = 0; i < kFields.size(); ++i) {
      if (wa[i] == wb[i]) continue;
      ++differences;
      std::printf("channel %d: %s: %s -> %s\n", c, kFields[i].name, FormatValue(kFields[i].kind, wa[i]).c_str(),
                  FormatValue(kFields[i].kind, wb[i]).c_str());
    }
  }
  return differences > 0 ? 1 : 0;
}

void Merge(const Options& o) {
  Load(o.file);   // the reason, when the source does not load
  Load(o.other);  // the destination must exist and load as well
  CXQConfig store;
  if (!store.Update(o.file, o.other)) Fail(o.other + ": cannot save the merged configuration");
}

void Export16(const Options& o) {
  const auto loaded = Load(o.file);
  if (SameFile(o.file, o.out)) Fail(o.out + ": is the configuration file itself; the image is not written over it");
  unsigned char* image = nullptr;
  int size = 0;
  if (!loaded->store.ReadAs16Channel(image, size)) Fail(o.file + ": cannot build the 16-channel image");
  const int err = xq::ReplaceFile(o.out, image, static_cast<size_t>(size));
  CXQConfig::FreeBuffer(image);
  if (err) Fail(o.out + ": cannot write (" + ErrorText(err) + ")");
}

Json ReadJson(const std::string& path) {
  std::string text;
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail(path + ": cannot open");
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) Fail(path + ": read error");
  }
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    Fail((path == "-" ? "standard input" : path) + ": not valid JSON (" + e.what() + ")");
  }
}

void ImportJson(const Options& o) {
  const Json doc = ReadJson(o.json);
  const std::string src = o.json == "-" ? "standard input" : o.json;
  if (!doc.is_object() || !doc.contains("channels") || !doc["channels"].is_array()) {
    Fail(src + ": expected an object with a \"channels\" array");
  }
  for (const auto& item : doc.items()) {
    if (item.key() != "channels") Fail(src + ": unknown key \"" + item.key() + "\"");
  }
  // Start from the file when there is one, else from the defaults.
  std::unique_ptr<Loaded> loaded;
  if (Exists(o.file)) {
    loaded = Load(o.file);
  } else {
    loaded = std::make_unique<Loaded>();
    loaded->store.SetDefault();
  }
  std::set<int> seen;
  for (const Json& entry : doc["channels"]) {
    if (!entry.is_object() || !entry.contains("channel")) Fail(src + ": every channel needs a \"channel\" number");
    const Json& cj = entry["channel"];
    const auto c = cj.is_number_integer() ? ParseInteger(cj.dump(), 0, kChannels - 1) : std::nullopt;
    if (!c) Fail(src + ": channel " + cj.dump() + " is not a number 0..31");
    const int channel = static_cast<int>(*c);
    if (!seen.insert(channel).second) Fail(src + ": channel " + std::to_string(channel) + " appears twice");
    Words w = WordsOf(loaded->store, channel);
    for (const auto& item : entry.items()) {
      if (item.key() == "channel") continue;
      const int f = FindField(item.key());
      const std::string where = src + ": channel " + std::to_string(channel) + ": ";
      if (f < 0) Fail(where + "unknown field \"" + item.key() + "\" (fields: " + FieldNames() + ")");
      const Kind kind = kFields[static_cast<size_t>(f)].kind;
      const auto v = ParseJsonValue(kind, item.value());
      if (!v) Fail(where + item.key() + ": " + item.value().dump() + " is not " + RangeText(kind));
      w[static_cast<size_t>(f)] = *v;
    }
    SetWords(loaded->store, channel, w);
  }
  Save(o.file, loaded->store);
}

// Runs a subcommand: its result, or 2 after it has reported a failure.
template <typename Fn>
void Run(Fn&& fn) {
  try {
    if constexpr (std::is_same_v<decltype(fn()), int>) {
      ExitStatus() = fn();
    } else {
      fn();
      ExitStatus() = 0;
    }
  } catch (const Failure&) {
    ExitStatus() = 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xqtrack: %s\n", e.what());
    ExitStatus() = 2;
  }
}

}  // namespace

void AddConfigCommands(CLI::App& app) {
  static Options o;
  CLI::App* config = app.add_subcommand("config", "Inspect and edit configuration files (32 channel records)");
  config->require_subcommand(1);
  const auto channelRange = CLI::Range(0, kChannels - 1);

  CLI::App* init = config->add_subcommand("init", "Write a new file with the default record on every channel");
  init->add_option("FILE", o.file, "configuration file")->required();
  init->add_flag("--force", o.force, "replace an existing file");
  init->callback([] { Run([] { Init(o); }); });

  CLI::App* show = config->add_subcommand("show", "Print the channel records");
  show->add_option("FILE", o.file, "configuration file")->required();
  show->add_option("--channel", o.channel, "only this channel (0-31)")->check(channelRange);
  show->add_flag("--json", o.asJson, "print JSON, as import-json reads it");
  show->callback([] { Run([] { Show(o); }); });

  CLI::App* set = config->add_subcommand("set", "Change fields of one channel: NAME=VALUE with the names of show");
  set->add_option("FILE", o.file, "configuration file")->required();
  set->add_option("CHANNEL", o.channel, "channel 0-31")->required()->check(channelRange);
  set->add_option("ASSIGNMENTS", o.assignments, "NAME=VALUE ...")->required();
  set->callback([] { Run([] { Set(o); }); });

  CLI::App* copy = config->add_subcommand("copy", "Copy one channel's record onto another's");
  copy->add_option("FILE", o.file, "configuration file")->required();
  copy->add_option("SRC", o.source, "source channel 0-31")->required()->check(channelRange);
  copy->add_option("DST", o.destination, "destination channel 0-31")->required()->check(channelRange);
  copy->callback([] { Run([] { Copy(o); }); });

  CLI::App* diff = config->add_subcommand("diff", "List every differing field; exit 1 when the files differ");
  diff->add_option("A", o.file, "first configuration file")->required();
  diff->add_option("B", o.other, "second configuration file")->required();
  diff->callback([] { Run([] { return Diff(o); }); });

  CLI::App* merge = config->add_subcommand(
      "merge", "Merge SOURCE's records into DESTINATION (an old 16-channel source gives channels 0-15)");
  merge->add_option("SOURCE", o.file, "configuration file to take records from")->required();
  merge->add_option("DESTINATION", o.other, "existing configuration file to merge into")->required();
  merge->callback([] { Run([] { Merge(o); }); });

  CLI::App* exp = config->add_subcommand("export16", "Write the 1232-byte 16-channel image of channels 0-15");
  exp->add_option("FILE", o.file, "configuration file")->required();
  exp->add_option("OUT", o.out, "image file to write")->required();
  exp->callback([] { Run([] { Export16(o); }); });

  CLI::App* imp = config->add_subcommand(
      "import-json", "Apply the JSON of show --json to FILE (created from the defaults when missing)");
  imp->add_option("FILE", o.file, "configuration file")->required();
  imp->add_option("JSON", o.json, "JSON file, or - for standard input")->required();
  imp->callback([] { Run([] { ImportJson(o); }); });
}

}  // namespace xqtool

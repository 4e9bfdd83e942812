// xqtrack config: inspect and edit configuration files from the command line.
//
// Every subcommand loads its files completely and checks every argument before
// it writes anything, and writes a file only by replacing it in one step, so
// a failed command never changes a file. Exit status: 0 success, 1 `diff`
// found differences, 2 error.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Commands.h"
#include "config_fields.h"
#include "config/XQConfigFile.h"
#include "platform/XQFile.h"
#include "xqtrack/XQConfig.h"

namespace xqtool {
namespace {

constexpr int kChannels = xq::kConfigChannels;
constexpr int kJsonVersion = 1;  // of the JSON that show --json writes and import-json reads

// ---------------------------------------------------------------------------
// Files.

struct Failure {};  // thrown after the message is on stderr; the command exits 2

// Being noreturn, it can end a function that must return a value, as in ReadJson. Run catches the
// Failure and only sets the exit status, because the message is already out.
[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "xqtrack: %s\n", message.c_str());
  throw Failure{};
}

void Warn(const std::string& message) { std::fprintf(stderr, "xqtrack: warning: %s\n", message.c_str()); }

std::string ErrorText(int error) { return std::strerror(error); }

struct Loaded {
  CXQConfig store;
  xq::ConfigLoadResult info;
};

// Loads path completely or fails with the file and the reason. A 16-channel
// image (as export16 writes it) is read too, for the commands that only read.
std::unique_ptr<Loaded> Load(const std::string& path) {
  // Held by pointer so that the store can be handed to the caller without copying or moving it.
  auto loaded = std::make_unique<Loaded>();
  std::array<tagXQ_CONFIG, kChannels> table{};
  loaded->info = xq::LoadConfigFile(path, table.data(), xq::Image16::kAccept);
  if (!loaded->info.ok()) Fail(path + ": " + xq::DescribeConfigLoadError(loaded->info));
  // The store is touched only after the whole file has loaded; then all 32 records are overwritten
  // from the table.
  loaded->store.SetDefault();
  for (int i = 0; i < kChannels; ++i) *loaded->store.GetConfig(static_cast<uint32_t>(i)) = table[static_cast<size_t>(i)];
  return loaded;
}

// Loads a configuration file that the command is going to rewrite.
std::unique_ptr<Loaded> LoadForChange(const std::string& path) {
  // Commands that write back to the file they read use this one. Save hands over all 32 records,
  // so a 16-channel image would not keep its form.
  auto loaded = Load(path);
  if (loaded->info.image16) {
    Fail(path + ": a 16-channel image (as export16 writes it), not a configuration file; merge it into one to edit it");
  }
  return loaded;
}

void Save(const std::string& path, const CXQConfig& store) {
  std::array<tagXQ_CONFIG, kChannels> table{};
  for (int i = 0; i < kChannels; ++i) table[static_cast<size_t>(i)] = *store.GetConfig(static_cast<uint32_t>(i));
  // The result is 0 on success, otherwise an error number that strerror can explain.
  if (const int err = xq::SaveConfigFile(path, table.data())) Fail(path + ": cannot save (" + ErrorText(err) + ")");
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing: init then refuses
  // it without --force, and import-json tries to load it instead of starting from the defaults.
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  // Compares the files themselves, not the spelling of the paths, so a relative path or a hard
  // link is recognised. When the output does not exist yet, the answer is false.
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

// Gives a record as an array indexed by RecordField::word, the form in which fields are shown,
// compared and edited here. It is a copy: changes reach the store only through SetWords.
Words WordsOf(const CXQConfig& store, int channel) {
  Words w{};
  xq::RecordToWords(*store.GetConfig(static_cast<uint32_t>(channel)), w.data());
  return w;
}

void SetWords(CXQConfig& store, int channel, const Words& w) {
  xq::WordsToRecord(w.data(), store.GetConfig(static_cast<uint32_t>(channel)));
}

std::string Describe(const xq::ConfigLoadResult& info) {
  // The image test has to come first, because the header words are consulted only for
  // configuration files.
  if (info.image16) return "16-channel image (as export16 writes it); channels 16-31 hold the default record";
  if (info.header[1] == xq::kConfigVersion16) {
    return "old 16-channel layout (version 0x1000); channels 16-31 hold the default record";
  }
  const uint32_t count = info.header[2];
  if (count == kChannels) return "32 channels (version 0x1001)";
  // With 20 records, for example, this reports that channels 20-31 hold the default record.
  return "current layout (version 0x1001) with " + std::to_string(count) + " records; channels " +
         std::to_string(count) + "-31 hold the default record";
}

void PrintChannel(const CXQConfig& store, int channel) {
  const Words w = WordsOf(store, channel);
  std::printf("channel %d\n", channel);
  for (const xq::RecordField& f : xq::kRecordFields) {
    // The temporary strings live until printf returns, so their c_str pointers are valid for the
    // call.
    std::printf("  %-14s %-12s %s\n", std::string(f.name).c_str(), ShowValue(f, w[f.word]).c_str(), f.meaning);
  }
}

Json ChannelJson(const CXQConfig& store, int channel) {
  const Words w = WordsOf(store, channel);
  Json j;
  j["channel"] = channel;
  // The keys are the field names that FindField looks up on import, which lets import-json read
  // this output back.
  for (const xq::RecordField& f : xq::kRecordFields) j[std::string(f.name)] = JsonValue(f, w[f.word]);
  return j;
}

// A channel's new values, checked one by one; what the whole of them leaves
// without effect is said once they are all in.
class ChannelEdit {
 public:
  // Works on a copy of the channel's words. A refused value throws before Finish, so the store
  // then still has the old record.
  ChannelEdit(CXQConfig& store, int channel, Checks checks)
      : m_store(store), m_channel(channel), m_checks(checks), m_words(WordsOf(store, channel)) {}

  // where: the prefix of a refusal ("" or "FILE: channel 3: ").
  void Text(const std::string& where, const std::string& name, std::string_view text) {
    Apply(where, name, [&](const xq::RecordField& f) { return ParseText(f, text, m_checks); });
  }
  void FromJson(const std::string& where, const std::string& name, const Json& value) {
    Apply(where, name, [&](const xq::RecordField& f) { return ParseJson(f, value, m_checks); });
  }
  void Finish() {
    // Nothing reaches the store without this call. The warnings wait until here because they judge
    // the final combination of values, not the order in which they arrived; they do not stop the
    // command.
    SetWords(m_store, m_channel, m_words);
    for (const std::string& w : IneffectiveSettings(m_words, m_changed)) {
      Warn("channel " + std::to_string(m_channel) + ": " + w);
    }
  }

 private:
  template <typename Parse>
  void Apply(const std::string& where, const std::string& name, Parse&& parse) {
    // Text and JSON input share this path and differ only in the parser passed in. A field given
    // twice keeps its last value.
    const xq::RecordField* f = FindField(name);
    if (f == nullptr) Fail(where + "unknown field \"" + name + "\" (fields: " + FieldNames() + ")");
    const Checked v = parse(*f);
    if (!v.ok) Fail(where + v.why);
    m_words[f->word] = v.value;
    // Marks the field as given, even when the new value equals the old one.
    m_changed[f->word] = true;
  }

  CXQConfig& m_store;
  int m_channel;
  Checks m_checks;
  Words m_words;
  std::array<bool, xq::kRecordWords> m_changed{};
};

// ---------------------------------------------------------------------------
// The subcommands.

struct Options {
  std::string file, other, json, out;
  // -1 means not given; show takes a channel of -1 as all channels.
  int channel = -1, source = -1, destination = -1;
  bool asJson = false, force = false, raw = false;
  std::vector<std::string> assignments;  // set: NAME=VALUE; get: NAME
  // --raw relaxes the check to what the field's stored type can hold; it does not switch checking
  // off.
  Checks checks() const { return raw ? Checks::kStoredType : Checks::kMeaning; }
};

void Init(const Options& o) {
  // The existing file is not read, so --force also replaces one that would not load.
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
      // The result is an array even for a single channel, so that import-json accepts it
      // unchanged.
      if (o.channel < 0 || o.channel == c) channels.push_back(ChannelJson(store, c));
    }
    Json doc;
    doc["version"] = kJsonVersion;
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
    // last ends on the final channel of the run equal to c. With 32 identical records, channel 0
    // is printed in full, then "channels 1-31: same as channel 0", and c becomes 32, which ends
    // the loop.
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

void Get(const Options& o) {
  // All names are resolved before the file is loaded or anything is printed, so a misspelt one
  // never leaves a script with only part of the values.
  std::vector<const xq::RecordField*> fields;
  for (const std::string& name : o.assignments) {
    fields.push_back(FindField(name));
    if (fields.back() == nullptr) Fail("unknown field \"" + name + "\" (fields: " + FieldNames() + ")");
  }
  const auto loaded = Load(o.file);
  const Words w = WordsOf(loaded->store, o.channel);
  // One bare value a line, in the order the names were given and in the form that set accepts.
  for (const xq::RecordField* f : fields) std::printf("%s\n", SettableValue(*f, w[f->word]).c_str());
}

void Set(const Options& o) {
  auto loaded = LoadForChange(o.file);
  ChannelEdit edit(loaded->store, o.channel, o.checks());
  for (const std::string& a : o.assignments) {
    // Splits at the first '=', so any later one belongs to the value. An empty name, as in "=5",
    // is refused as an unknown field.
    const size_t eq = a.find('=');
    if (eq == std::string::npos) Fail("'" + a + "': expected NAME=VALUE");
    edit.Text("", a.substr(0, eq), std::string_view(a).substr(eq + 1));
  }
  edit.Finish();
  // Reached only when every assignment was accepted, so one bad value among several leaves the
  // file as it was.
  Save(o.file, loaded->store);
}

void Copy(const Options& o) {
  if (o.source == o.destination) Fail("source and destination channel are the same (" + std::to_string(o.source) + ")");
  auto loaded = LoadForChange(o.file);
  loaded->store.CopyCamera(o.source, o.destination);
  Save(o.file, loaded->store);
}

// Returns the exit status itself, which Run passes on: 0 for equal, 1 for different. A file that
// does not load still ends in 2 through Fail.
int Diff(const Options& o) {
  const auto a = Load(o.file);
  const auto b = Load(o.other);
  int differences = 0;
  for (int c = 0; c < kChannels; ++c) {
    const Words wa = WordsOf(a->store, c);
    const Words wb = WordsOf(b->store, c);
    for (const xq::RecordField& f : xq::kRecordFields) {
      // Compares the stored words, not the printed text, so the form of the two files makes no
      // difference.
      if (wa[f.word] == wb[f.word]) continue;
      ++differences;
      std::printf("channel %d: %s: %s -> %s\n", c, std::string(f.name).c_str(), ShowValue(f, wa[f.word]).c_str(),
                  ShowValue(f, wb[f.word]).c_str());
    }
  }
  return differences > 0 ? 1 : 0;
}

void Merge(const Options& o) {
  // Both files are loaded up front, even though Update below works from the paths, so that a bad
  // one is reported with its reason and nothing is written.
  const auto source = Load(o.file);         // the reason, when the source does not load
  auto destination = LoadForChange(o.other);  // the destination must exist and load as well
  if (source->info.image16) {
    // The store's merge reads files only; an image brings its channels 0-15 the same way.
    for (int c = 0; c < xq::kOldChannels; ++c) SetWords(destination->store, c, WordsOf(source->store, c));
    Save(o.other, destination->store);
    return;
  }
  CXQConfig store;
  // Update both merges and saves, so there is no call to Save on this path.
  if (!store.Update(o.file, o.other)) Fail(o.other + ": cannot save the merged configuration");
}

void Export16(const Options& o) {
  const auto loaded = Load(o.file);
  // Replacing the configuration with its own image would lose channels 16-31.
  if (SameFile(o.file, o.out)) Fail(o.out + ": is the configuration file itself; the image is not written over it");
  unsigned char* image = nullptr;
  int size = 0;
  // On success the buffer belongs to this function and must go back through FreeBuffer.
  if (!loaded->store.ReadAs16Channel(image, size)) Fail(o.file + ": cannot build the 16-channel image");
  const int err = xq::ReplaceFile(o.out, image, static_cast<size_t>(size));
  // Released before the error is looked at, because Fail throws and would skip it.
  CXQConfig::FreeBuffer(image);
  if (err) Fail(o.out + ": cannot write (" + ErrorText(err) + ")");
}

Json ReadJson(const std::string& path) {
  std::string text;
  if (path == "-") {
    // These iterators read raw characters and do not skip white space, so the text arrives
    // unchanged.
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail(path + ": cannot open");
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) Fail(path + ": read error");
  }
  try {
    // The parser's exceptions are turned into a Failure here, so the message can name the source.
    return Json::parse(text);
  } catch (const Json::exception& e) {
    Fail((path == "-" ? "standard input" : path) + ": not valid JSON (" + e.what() + ")");
  }
}

void CheckJsonDocument(const std::string& src, const Json& doc) {
  // The shape is settled first: operator[] on a const document requires the key to exist, and the
  // later lookups of "channels" rely on this test.
  if (!doc.is_object() || !doc.contains("channels") || !doc["channels"].is_array()) {
    Fail(src + ": expected an object with \"version\" and a \"channels\" array");
  }
  for (const auto& item : doc.items()) {
    // Unknown keys are refused, so a misspelt one is not silently ignored.
    if (item.key() != "channels" && item.key() != "version") Fail(src + ": unknown key \"" + item.key() + "\"");
  }
  if (!doc.contains("version")) {
    Fail(src + ": no \"version\" (show --json writes \"version\": " + std::to_string(kJsonVersion) + ")");
  }
  const Json& version = doc["version"];
  // Compared as JSON values, so the string "1" does not pass for the number 1.
  if (version != Json(kJsonVersion)) {
    Fail(src + ": version " + version.dump() + " is not known (this program reads version " +
         std::to_string(kJsonVersion) + ")");
  }
}

void ImportJson(const Options& o) {
  // Start from the file when there is one, else from the defaults.
  std::unique_ptr<Loaded> loaded;
  // Channels and fields that the JSON does not mention keep what this starting point holds.
  if (Exists(o.file)) {
    loaded = LoadForChange(o.file);
  } else {
    loaded = std::make_unique<Loaded>();
    loaded->store.SetDefault();
  }
  const Json doc = ReadJson(o.json);
  const std::string src = o.json == "-" ? "standard input" : o.json;
  CheckJsonDocument(src, doc);
  std::set<int> seen;
  for (const Json& entry : doc["channels"]) {
    if (!entry.is_object() || !entry.contains("channel")) Fail(src + ": every channel needs a \"channel\" number");
    const Json& cj = entry["channel"];
    // The range is tested at 64 bits, by the signedness the parser stored, before the value is
    // narrowed to int. Otherwise a number such as 4294967296 could wrap round to channel 0.
    const bool valid = cj.is_number_integer() &&
                       (cj.is_number_unsigned() ? cj.get<uint64_t>() < kChannels : cj.get<int64_t>() >= 0 &&
                                                                                     cj.get<int64_t>() < kChannels);
    if (!valid) Fail(src + ": channel " + cj.dump() + " is not a channel 0-31");
    const int channel = cj.get<int>();
    // insert reports false for a number already in the set; two entries for one channel would make
    // the result depend on their order.
    if (!seen.insert(channel).second) Fail(src + ": channel " + std::to_string(channel) + " appears twice");
    ChannelEdit edit(loaded->store, channel, o.checks());
    const std::string where = src + ": channel " + std::to_string(channel) + ": ";
    for (const auto& item : entry.items()) {
      if (item.key() != "channel") edit.FromJson(where, item.key(), item.value());
    }
    // This updates only the store in memory. A refusal in a later entry still leaves the file
    // alone, because Save comes after the loop, though warnings for earlier channels have been
    // printed by then.
    edit.Finish();
  }
  Save(o.file, loaded->store);
}

// Runs a subcommand: its result, or 2 after it has reported a failure.
template <typename Fn>
void Run(Fn&& fn) {
  try {
    // A void result cannot be assigned, so the choice is made at compile time: an int becomes the
    // exit status, and a plain return means 0.
    if constexpr (std::is_same_v<decltype(fn()), int>) {
      ExitStatus() = fn();
    } else {
      fn();
      ExitStatus() = 0;
    }
  } catch (const Failure&) {
    ExitStatus() = 2;
  } catch (const std::exception& e) {
    // Covers exceptions that did not go through Fail, such as a failed allocation, whose message
    // has not been printed yet.
    std::fprintf(stderr, "xqtrack: %s\n", e.what());
    ExitStatus() = 2;
  }
}

}  // namespace

void AddConfigCommands(CLI::App& app) {
  // Static because the options are bound by reference and the callbacks run during parsing, after
  // this function has returned. It also lets the lambdas use o without capturing it.
  static Options o;
  CLI::App* config = app.add_subcommand("config", "Inspect and edit configuration files (32 channel records)");
  // Exactly one subcommand runs, so they can all share one Options without their values mixing.
  config->require_subcommand(1);
  // Both ends are included. The commands cast channel numbers to unsigned indexes without testing
  // them again, so each channel option needs this check.
  const auto channelRange = CLI::Range(0, kChannels - 1);
  const std::string rawHelp = "accept any value of a field's stored type, not only the values that mean something";

  CLI::App* init = config->add_subcommand("init", "Write a new file with the default record on every channel");
  init->add_option("FILE", o.file, "configuration file")->required();
  init->add_flag("--force", o.force, "replace an existing file");
  init->callback([] { Run([] { Init(o); }); });

  CLI::App* show = config->add_subcommand("show", "Print the channel records");
  show->add_option("FILE", o.file, "configuration file or 16-channel image")->required();
  // Not required, so o.channel stays -1 when the option is left out; the range check applies only
  // to a value that is given.
  show->add_option("--channel", o.channel, "only this channel (0-31)")->check(channelRange);
  show->add_flag("--json", o.asJson, "print JSON, as import-json reads it");
  show->callback([] { Run([] { Show(o); }); });

  CLI::App* get = config->add_subcommand("get", "Print fields of one channel, one value a line, as set takes them");
  get->add_option("FILE", o.file, "configuration file or 16-channel image")->required();
  get->add_option("CHANNEL", o.channel, "channel 0-31")->required()->check(channelRange);
  get->add_option("FIELDS", o.assignments, "field names (see set --help)")->required();
  get->callback([] { Run([] { Get(o); }); });

  CLI::App* set = config->add_subcommand("set", "Change fields of one channel: NAME=VALUE with the names of show");
  set->add_option("FILE", o.file, "configuration file")->required();
  set->add_option("CHANNEL", o.channel, "channel 0-31")->required()->check(channelRange);
  set->add_option("ASSIGNMENTS", o.assignments, "NAME=VALUE ...")->required();
  set->add_flag("--raw", o.raw, rawHelp);
  set->footer(FieldHelp());
  set->callback([] { Run([] { Set(o); }); });

  CLI::App* copy = config->add_subcommand("copy", "Copy one channel's record onto another's");
  copy->add_option("FILE", o.file, "configuration file")->required();
  copy->add_option("SRC", o.source, "source channel 0-31")->required()->check(channelRange);
  copy->add_option("DST", o.destination, "destination channel 0-31")->required()->check(channelRange);
  copy->callback([] { Run([] { Copy(o); }); });

  CLI::App* diff = config->add_subcommand("diff", "List every differing field; exit 1 when the files differ");
  diff->add_option("A", o.file, "first configuration file or 16-channel image")->required();
  diff->add_option("B", o.other, "second configuration file or 16-channel image")->required();
  // The lambda returns Diff's result so that Run takes its int branch; without the return,
  // differing files would exit with 0.
  diff->callback([] { Run([] { return Diff(o); }); });

  CLI::App* merge = config->add_subcommand(
      "merge", "Merge SOURCE's records into DESTINATION (an old 16-channel file or image gives channels 0-15)");
  // SOURCE goes into o.file and DESTINATION into o.other, so here, unlike in the other editing
  // commands, o.file is the one only read.
  merge->add_option("SOURCE", o.file, "configuration file or 16-channel image to take records from")->required();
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
  imp->add_flag("--raw", o.raw, rawHelp);
  imp->footer("The JSON carries \"version\": " + std::to_string(kJsonVersion) +
              " and a \"channels\" array; each entry names its \"channel\" and any fields of set --help,\n"
              "numbers as JSON integers, flags as true/false, the window as a string \"HH:MM-HH:MM\".");
  imp->callback([] { Run([] { ImportJson(o); }); });
}

}  // namespace xqtool

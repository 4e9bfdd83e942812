// xqtrack config on real files: what it prints, its exit status, and that a
// failed command never changes a file.
#include <gtest/gtest.h>
#include <xqtrack/XQConfig.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "unit/config_test_util.h"

namespace {

namespace fs = std::filesystem;
using xqtest::Bytes;

struct Result {
  int status;
  std::string out;
  std::string err;
};

class ConfigCli : public testing::Test {
 protected:
  // Runs xqtrack with args (a shell word list); stdin from `input` when set.
  Result Run(const std::string& args, const std::string& input = {}) {
    const std::string out = dir / "stdout.txt";
    const std::string err = dir / "stderr.txt";
    std::string command = std::string("'") + XQTRACK_CLI + "' " + args + " >'" + out + "' 2>'" + err + "'";
    if (!input.empty()) {
      xqtest::WriteText(dir / "stdin.txt", input);
      command += " <'" + (dir / "stdin.txt") + "'";
    }
    int status = std::system(command.c_str());
#if defined(WEXITSTATUS)
    status = WEXITSTATUS(status);
#endif
    return {status, xqtest::ReadText(out), xqtest::ReadText(err)};
  }
  std::string P(const std::string& name) const { return "'" + (dir / name) + "'"; }
  std::string Path(const std::string& name) const { return dir / name; }
  CXQConfig LoadStore(const std::string& name) {
    CXQConfig s;
    EXPECT_EQ(s.Create(Path(name)), 1) << name;
    return s;
  }
  // A file whose record i is DistinctRecord(first + i).
  void WriteDistinct(const std::string& name, int first = 0) {
    CXQConfig s;
    s.SetDefault();
    for (uint32_t i = 0; i < 32; ++i) *s.GetConfig(i) = xqtest::DistinctRecord(first + static_cast<int>(i));
    ASSERT_EQ(s.Save(Path(name)), 1);
  }

  xqtest::TempDir dir;
};

TEST_F(ConfigCli, InitShowSet) {
  ASSERT_EQ(Run("config init " + P("c.cfg")).status, 0);
  CXQConfig defaults;
  defaults.SetDefault();
  EXPECT_EQ(LoadStore("c.cfg").Compare(&defaults), 0);

  Result r = Run("config show " + P("c.cfg"));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("32 channels (version 0x1001)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  window         00:00-24:00"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  always_active  on"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("channels 1-31: same as channel 0"), std::string::npos) << r.out;

  r = Run("config set " + P("c.cfg") + " 3 home_pan=90 home_tilt=-5 window=08:00-18:30 pan_limit=on flip=5");
  ASSERT_EQ(r.status, 0) << r.err;
  const CXQConfig s = LoadStore("c.cfg");
  const tagXQ_CONFIG& c = *s.GetConfig(3);
  EXPECT_EQ(c.position.homePan, 90u);
  EXPECT_EQ(c.position.homeTilt, -5);
  EXPECT_EQ(c.position.startHour, 8);
  EXPECT_EQ(c.position.startMinute, 0);
  EXPECT_EQ(c.position.endHour, 18);
  EXPECT_EQ(c.position.endMinute, 30);
  EXPECT_EQ(c.position.panLimitOn, 1);
  EXPECT_EQ(c.settings.flip, 5);
  EXPECT_TRUE(xqtest::SameRecord(*s.GetConfig(2), kXQDefaultConfig));

  r = Run("config show " + P("c.cfg") + " --channel 3");
  EXPECT_EQ(r.status, 0);
  for (const char* line : {"channel 3\n", "  home_pan       90 ", "  home_tilt      -5 ", "  window         08:00-18:30 ",
                           "  pan_limit      on ", "  flip           on (5) "}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find("channel 4"), std::string::npos);
}

TEST_F(ConfigCli, InitDoesNotReplaceAFileWithoutForce) {
  WriteDistinct("c.cfg");
  const Bytes before = xqtest::ReadBytes(Path("c.cfg"));
  const Result r = Run("config init " + P("c.cfg"));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
  EXPECT_EQ(xqtest::ReadBytes(Path("c.cfg")), before);
  EXPECT_EQ(Run("config init --force " + P("c.cfg")).status, 0);
  EXPECT_TRUE(xqtest::SameRecord(*LoadStore("c.cfg").GetConfig(0), kXQDefaultConfig));
}

TEST_F(ConfigCli, SetRejectsBadInputAndChangesNothing) {
  WriteDistinct("c.cfg");
  const Bytes before = xqtest::ReadBytes(Path("c.cfg"));
  const char* bad[] = {
      "3 bogus=1",               "3 home_pan=5 bogus=1",       "3 home_pan",
      "3 home_pan=",             "3 home_pan=4294967296",      "3 home_pan=-1",
      "3 home_tilt=2147483648",  "3 home_tilt=-2147483649",    "3 threshold=1.5",
      "3 window=256:00-24:00",   "3 window=08:00",             "3 window=8-9",
      "3 pan_limit=maybe",       "3 flip=4294967296",          "32 home_pan=1",
      "-1 home_pan=1",           "x home_pan=1",               "3",
  };
  for (const char* args : bad) {
    SCOPED_TRACE(args);
    const Result r = Run("config set " + P("c.cfg") + " " + args);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(xqtest::ReadBytes(Path("c.cfg")), before);
  }
  // With --raw the largest values of each type are accepted.
  ASSERT_EQ(Run("config set --raw " + P("c.cfg") +
                " 0 home_pan=4294967295 home_tilt=-2147483648 host1=2147483647 window=255:255-0:0 tilt_limit=off")
                .status,
            0);
  const CXQConfig s = LoadStore("c.cfg");
  const tagXQ_CONFIG& c = *s.GetConfig(0);
  EXPECT_EQ(c.position.homePan, 4294967295u);
  EXPECT_EQ(c.position.homeTilt, INT32_MIN);
  EXPECT_EQ(c.hostField1, INT32_MAX);
  EXPECT_EQ(c.position.startHour, 255);
  EXPECT_EQ(c.position.endHour, 0);
  EXPECT_EQ(c.position.tiltLimitOn, 0);
}

TEST_F(ConfigCli, CopyOneChannelOntoAnother) {
  WriteDistinct("c.cfg");
  ASSERT_EQ(Run("config copy " + P("c.cfg") + " 2 31").status, 0);
  const CXQConfig s = LoadStore("c.cfg");
  EXPECT_TRUE(xqtest::SameRecord(*s.GetConfig(31), xqtest::DistinctRecord(2)));
  EXPECT_TRUE(xqtest::SameRecord(*s.GetConfig(30), xqtest::DistinctRecord(30)));
  const Bytes before = xqtest::ReadBytes(Path("c.cfg"));
  for (const char* args : {" 4 4", " 4 32", " 32 4"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Run("config copy " + P("c.cfg") + args).status, 2);
    EXPECT_EQ(xqtest::ReadBytes(Path("c.cfg")), before);
  }
}

TEST_F(ConfigCli, DiffListsEveryDifferenceAndExitsOneLikeDiff) {
  ASSERT_EQ(Run("config init " + P("a.cfg")).status, 0);
  ASSERT_EQ(Run("config init " + P("b.cfg")).status, 0);
  Result r = Run("config diff " + P("a.cfg") + " " + P("b.cfg"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(Run("config set " + P("b.cfg") + " 0 threshold=800 host2=-7").status, 0);
  ASSERT_EQ(Run("config set " + P("b.cfg") + " 31 window=06:00-22:00 flip=on").status, 0);
  r = Run("config diff " + P("a.cfg") + " " + P("b.cfg"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "channel 0: host2: 1 -> -7\n"
            "channel 0: threshold: 1000 -> 800\n"
            "channel 31: window: 00:00-24:00 -> 06:00-22:00\n"
            "channel 31: flip: off -> on\n");
  // An old-layout file and its upgrade hold the same records.
  xqtest::WriteBytes(Path("old.cfg"), xqtest::OldFile());
  ASSERT_EQ(Run("config merge " + P("old.cfg") + " " + P("a.cfg")).status, 0);
  EXPECT_EQ(Run("config diff " + P("old.cfg") + " " + P("a.cfg")).status, 0);
}

TEST_F(ConfigCli, MergeIsTheStoresUpdate) {
  xqtest::WriteBytes(Path("old.cfg"), xqtest::OldFile());
  WriteDistinct("dst.cfg", 100);
  ASSERT_EQ(Run("config merge " + P("old.cfg") + " " + P("dst.cfg")).status, 0);
  const CXQConfig s = LoadStore("dst.cfg");
  for (int i = 0; i < 32; ++i) {
    EXPECT_TRUE(xqtest::SameRecord(*s.GetConfig(static_cast<uint32_t>(i)), xqtest::DistinctRecord(i < 16 ? i : 100 + i)));
  }
  const Result r = Run("config merge " + P("old.cfg") + " " + P("missing.cfg"));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "xqtrack: " + Path("missing.cfg") + ": cannot open (No such file or directory)\n");
  EXPECT_FALSE(fs::exists(Path("missing.cfg")));
}

TEST_F(ConfigCli, Export16WritesTheImage) {
  WriteDistinct("c.cfg");
  ASSERT_EQ(Run("config export16 " + P("c.cfg") + " " + P("image.bin")).status, 0);
  Bytes expected = {0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int r = 0; r < 16; ++r) xqtest::PutDistinctRecord(expected, r);
  EXPECT_EQ(xqtest::ReadBytes(Path("image.bin")), expected);
  // Never over the configuration file itself, not even through a link.
  fs::create_symlink(Path("c.cfg"), Path("link.cfg"));
  const Bytes before = xqtest::ReadBytes(Path("c.cfg"));
  EXPECT_EQ(Run("config export16 " + P("c.cfg") + " " + P("link.cfg")).status, 2);
  EXPECT_EQ(xqtest::ReadBytes(Path("c.cfg")), before);
}

TEST_F(ConfigCli, JsonRoundTripsEveryValue) {
  WriteDistinct("c.cfg");  // odd values: flags other than 0/1, window bytes, large host fields
  ASSERT_EQ(
      Run("config set --raw " + P("c.cfg") + " 1 host1=-2147483648 pan_limit=0 tilt_limit=1 home_pan=4294967295").status,
      0);
  const Result shown = Run("config show --json " + P("c.cfg"));
  ASSERT_EQ(shown.status, 0);
  EXPECT_NE(shown.out.find("\"pan_limit\": false"), std::string::npos);
  EXPECT_NE(shown.out.find("\"tilt_limit\": true"), std::string::npos);
  xqtest::WriteText(Path("c.json"), shown.out);

  ASSERT_EQ(Run("config import-json --raw " + P("copy.cfg") + " " + P("c.json")).status, 0);  // a new file
  EXPECT_EQ(xqtest::ReadBytes(Path("copy.cfg")), xqtest::ReadBytes(Path("c.cfg")));
  ASSERT_EQ(Run("config init " + P("stdin.cfg")).status, 0);
  ASSERT_EQ(Run("config import-json --raw " + P("stdin.cfg") + " -", shown.out).status, 0);
  EXPECT_EQ(xqtest::ReadBytes(Path("stdin.cfg")), xqtest::ReadBytes(Path("c.cfg")));

  // A part of a file: only the fields named change.
  ASSERT_EQ(Run("config import-json " + P("copy.cfg") + " -",
                R"({"version": 1, "channels": [{"channel": 5, "home_pan": 180, "window": "07:15-19:45", "flip": true}]})")
                .status,
            0);
  const CXQConfig s = LoadStore("copy.cfg");
  tagXQ_CONFIG want = xqtest::DistinctRecord(5);
  want.position.homePan = 180;
  want.position.startHour = 7;
  want.position.startMinute = 15;
  want.position.endHour = 19;
  want.position.endMinute = 45;
  want.settings.flip = 1;
  EXPECT_TRUE(xqtest::SameRecord(*s.GetConfig(5), want));
  EXPECT_TRUE(xqtest::SameRecord(*s.GetConfig(6), xqtest::DistinctRecord(6)));
}

TEST_F(ConfigCli, ImportJsonRejectsBadInputAndChangesNothing) {
  WriteDistinct("c.cfg");
  const Bytes before = xqtest::ReadBytes(Path("c.cfg"));
  const char* bad[] = {
      "{",
      "[]",
      R"({"channels": {}})",
      R"({"channels": [], "extra": 1})",
      R"({"channels": [{"home_pan": 1}]})",
      R"({"channels": [{"channel": 32}]})",
      R"({"channels": [{"channel": -1}]})",
      R"({"channels": [{"channel": 1.0}]})",
      R"({"channels": [{"channel": 1}, {"channel": 1}]})",
      R"({"channels": [{"channel": 1, "bogus": 1}]})",
      R"({"channels": [{"channel": 1, "home_pan": -1}]})",
      R"({"channels": [{"channel": 1, "home_pan": 4294967296}]})",
      R"({"channels": [{"channel": 1, "home_tilt": 2147483648}]})",
      R"({"channels": [{"channel": 1, "hfov": 40.5}]})",
      R"({"channels": [{"channel": 1, "hfov": true}]})",
      R"({"channels": [{"channel": 1, "window": 5}]})",
      R"({"channels": [{"channel": 1, "window": "25"}]})",
      R"({"channels": [{"channel": 0, "home_pan": 1}, {"channel": 1, "flip": null}]})",
  };
  for (const char* json : bad) {
    SCOPED_TRACE(json);
    const Result r = Run("config import-json " + P("c.cfg") + " -", json);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(xqtest::ReadBytes(Path("c.cfg")), before);
  }
  EXPECT_EQ(Run("config import-json " + P("c.cfg") + " " + P("missing.json")).status, 2);
  EXPECT_EQ(xqtest::ReadBytes(Path("c.cfg")), before);
}

// A file that does not load: one line naming the file and the reason, exit
// status 2, for every subcommand that reads it, and no file changed.
TEST_F(ConfigCli, UnloadableFilesGiveOneLineAndStatusTwo) {
  Bytes cut = xqtest::CurrentFile();
  cut.pop_back();
  struct Case {
    const char* name;
    Bytes bytes;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"short.cfg", Bytes(10, 0), "shorter than its header (10 of 16 bytes)"},
      {"magic.cfg", xqtest::ConfigBytes(0x1000, 0, 16, 0, 0),
       "not a configuration file (magic 0x00000000, expected 0x38259311)"},
      {"version.cfg", xqtest::ConfigBytes(0x2001, 32, 32), "unknown version 0x2001"},
      {"count.cfg", xqtest::ConfigBytes(0x1001, 40, 40), "count 40 above 32"},
      {"cut.cfg", cut, "cut short after 2431 of 2432 record bytes"},
  };
  WriteDistinct("good.cfg");
  xqtest::WriteText(Path("good.json"), R"({"channels": []})");
  const Bytes good = xqtest::ReadBytes(Path("good.cfg"));
  for (const Case& c : cases) {
    xqtest::WriteBytes(Path(c.name), c.bytes);
    const std::string line = "xqtrack: " + Path(c.name) + ": " + c.reason + "\n";
    const std::string f = P(c.name);
    for (const std::string& args :
         {"show " + f, "show --json " + f, "set " + f + " 0 flip=1", "copy " + f + " 0 1", "diff " + f + " " + P("good.cfg"),
          "diff " + P("good.cfg") + " " + f, "merge " + f + " " + P("good.cfg"), "merge " + P("good.cfg") + " " + f,
          "export16 " + f + " " + P("out.bin"), "import-json " + f + " " + P("good.json")}) {
      SCOPED_TRACE(args);
      const Result r = Run("config " + args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, line);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(xqtest::ReadBytes(Path(c.name)), c.bytes);
      EXPECT_EQ(xqtest::ReadBytes(Path("good.cfg")), good);
      EXPECT_FALSE(fs::exists(Path("out.bin")));
    }
  }
  const Result r = Run("config show " + P("missing.cfg"));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "xqtrack: " + Path("missing.cfg") + ": cannot open (No such file or directory)\n");
}

TEST_F(ConfigCli, SaveFailureIsReported) {
  const Result r = Run("config init " + P("missing/c.cfg"));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "xqtrack: " + Path("missing/c.cfg") + ": cannot save (No such file or directory)\n");
}

}  // namespace

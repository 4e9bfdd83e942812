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

// Holds what one run of the program left behind. The two texts are copies, so a Result stays valid
// after the next Run overwrites the capture files.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// gtest builds a new fixture object for each test, so every test works in its own dir and the file
// names reused between tests, such as c.cfg, do not meet.
class ConfigCli : public testing::Test {
 protected:
  // Runs xqtrack with args (a shell word list); stdin from `input` when set.
  Result Run(const std::string& args, const std::string& input = {}) {
    // Each Run writes the same stdout.txt and stderr.txt in dir, and stdin.txt when there is
    // input, so a test must not use these names for its own files.
    const std::string out = dir / "stdout.txt";
    const std::string err = dir / "stderr.txt";
    // The single quotes keep the program and capture paths one shell word each. args is put in
    // unquoted on purpose: the shell splits it into words, and paths inside it need the quotes
    // that P() adds.
    std::string command = std::string("'") + XQTRACK_CLI + "' " + args + " >'" + out + "' 2>'" + err + "'";
    // An empty input adds no redirection at all; the command then inherits the test's own standard
    // input instead of reading an empty one.
    if (!input.empty()) {
      xqtest::WriteText(dir / "stdin.txt", input);
      command += " <'" + (dir / "stdin.txt") + "'";
    }
    int status = std::system(command.c_str());
#if defined(WEXITSTATUS)
    // On POSIX, system() returns a wait status, not the exit code. On Linux an exit code of 2
    // arrives as 512, and this turns it back into the 2 that the tests compare with.
    status = WEXITSTATUS(status);
#endif
    return {status, xqtest::ReadText(out), xqtest::ReadText(err)};
  }
  // P() is for command lines, where the shell strips the quotes. Path() is for opening files and
  // for expected messages, since the program prints the name without quotes.
  std::string P(const std::string& name) const { return "'" + (dir / name) + "'"; }
  std::string Path(const std::string& name) const { return dir / name; }
  // Reads a file back through the library rather than the program, so a fault in the show command
  // cannot hide one in set. The check is an EXPECT because gtest's ASSERT macros cannot be used in
  // a function that returns a value; after a failure the store is still handed back.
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
  // Compare gives 0 for equal stores, so a fresh file must match SetDefault in all its records.
  EXPECT_EQ(LoadStore("c.cfg").Compare(&defaults), 0);

  Result r = Run("config show " + P("c.cfg"));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("32 channels (version 0x1001)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  window         00:00-24:00"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  always_active  on"), std::string::npos) << r.out;
  // show folds channels equal to channel 0 into one line. After init all 32 are alike, so only
  // channel 0 is printed in full.
  EXPECT_NE(r.out.find("channels 1-31: same as channel 0"), std::string::npos) << r.out;

  r = Run("config set " + P("c.cfg") + " 3 home_pan=90 home_tilt=-5 window=08:00-18:30 pan_limit=on flip=5");
  ASSERT_EQ(r.status, 0) << r.err;
  const CXQConfig s = LoadStore("c.cfg");
  // c points into s, so s has to be a named object that outlives the checks below.
  const tagXQ_CONFIG& c = *s.GetConfig(3);
  EXPECT_EQ(c.position.homePan, 90u);
  EXPECT_EQ(c.position.homeTilt, -5);
  EXPECT_EQ(c.position.startHour, 8);
  EXPECT_EQ(c.position.startMinute, 0);
  EXPECT_EQ(c.position.endHour, 18);
  EXPECT_EQ(c.position.endMinute, 30);
  EXPECT_EQ(c.position.panLimitOn, 1);
  // flip takes a number as well as on or off, and keeps it: 5 is stored as 5, not reduced to 1,
  // and show prints it as "on (5)".
  EXPECT_EQ(c.settings.flip, 5);
  // The neighbouring channel must still be the default, which catches a write to the wrong index.
  EXPECT_TRUE(xqtest::SameRecord(*s.GetConfig(2), kXQDefaultConfig));

  r = Run("config show " + P("c.cfg") + " --channel 3");
  EXPECT_EQ(r.status, 0);
  // The blank after each value marks where the value ends: "home_pan       90 " would not match a
  // printed 900.
  for (const char* line : {"channel 3\n", "  home_pan       90 ", "  home_tilt      -5 ", "  window         08:00-18:30 ",
                           "  pan_limit      on ", "  flip           on (5) "}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find("channel 4"), std::string::npos);
}

TEST_F(ConfigCli, InitDoesNotReplaceAFileWithoutForce) {
  // Distinct records, not defaults, are needed here: init over a default file would leave the same
  // bytes and a wrong overwrite would go unseen.
  WriteDistinct("c.cfg");
  const Bytes before = xqtest::ReadBytes(Path("c.cfg"));
  const Result r = Run("config init " + P("c.cfg"));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
  EXPECT_EQ(xqtest::ReadBytes(Path("c.cfg")), before);
  EXPECT_EQ(Run("config init --force " + P("c.cfg")).status, 0);
  // The store is a temporary that lives to the end of the full expression, so its record may be
  // used inside this one check but not kept by pointer.
  EXPECT_TRUE(xqtest::SameRecord(*LoadStore("c.cfg").GetConfig(0), kXQDefaultConfig));
}

TEST_F(ConfigCli, SetRejectsBadInputAndChangesNothing) {
  WriteDistinct("c.cfg");
  const Bytes before = xqtest::ReadBytes(Path("c.cfg"));
  // Each entry is the channel and assignments that follow the file name. Several sit one step past
  // a limit: 4294967296 is 2^32, 2147483648 is INT32_MAX + 1, -2147483649 is INT32_MIN - 1, and
  // channel 32 follows the last one, 31. "3 home_pan=5 bogus=1" starts with a good assignment, so
  // it also shows that set applies all of its assignments or none.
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
    // Comparing bytes, not records, also catches a file that was rewritten with a different
    // header.
    EXPECT_EQ(xqtest::ReadBytes(Path("c.cfg")), before);
  }
  // With --raw the largest values of each type are accepted.
  ASSERT_EQ(Run("config set --raw " + P("c.cfg") +
                " 0 home_pan=4294967295 home_tilt=-2147483648 host1=2147483647 window=255:255-0:0 tilt_limit=off")
                .status,
            0);
  // --raw lifts the checks by meaning but not the limits of the types: hour 255 and a pan of
  // 4294967295 are stored here, though plain set refuses a pan above 359.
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
  // The source channel comes first and the target second: record 2 lands in channel 31, while
  // channel 30 must stay as written.
  ASSERT_EQ(Run("config copy " + P("c.cfg") + " 2 31").status, 0);
  const CXQConfig s = LoadStore("c.cfg");
  EXPECT_TRUE(xqtest::SameRecord(*s.GetConfig(31), xqtest::DistinctRecord(2)));
  EXPECT_TRUE(xqtest::SameRecord(*s.GetConfig(30), xqtest::DistinctRecord(30)));
  // Taken after the successful copy, so the refused copies below are measured against the file as
  // it now stands. They cover a channel copied onto itself and 32, one past the last channel, in
  // either place.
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
  // The exit status follows diff: 0 for no difference, 1 for some. Failures give 2, so a script
  // can tell "different" from "could not compare".
  Result r = Run("config diff " + P("a.cfg") + " " + P("b.cfg"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(Run("config set " + P("b.cfg") + " 0 threshold=800 host2=-7").status, 0);
  ASSERT_EQ(Run("config set " + P("b.cfg") + " 31 window=06:00-22:00 flip=on").status, 0);
  r = Run("config diff " + P("a.cfg") + " " + P("b.cfg"));
  EXPECT_EQ(r.status, 1);
  // Differences come by channel and then in the program's field order, not the order they were set
  // in: host2 precedes threshold although the command above named threshold first. The left value
  // is from the first file, the right one from the second.
  EXPECT_EQ(r.out,
            "channel 0: host2: 1 -> -7\n"
            "channel 0: threshold: 1000 -> 800\n"
            "channel 31: window: 00:00-24:00 -> 06:00-22:00\n"
            "channel 31: flip: off -> on\n");
  // An old-layout file and its upgrade hold the same records.
  xqtest::WriteBytes(Path("old.cfg"), xqtest::OldFile());
  ASSERT_EQ(Run("config merge " + P("old.cfg") + " " + P("a.cfg")).status, 0);
  // Status 0 covers all 32 channels. The old file supplies only 0-15, so its other channels have
  // to read as the default records that init gave a.cfg.
  EXPECT_EQ(Run("config diff " + P("old.cfg") + " " + P("a.cfg")).status, 0);
}

TEST_F(ConfigCli, MergeIsTheStoresUpdate) {
  xqtest::WriteBytes(Path("old.cfg"), xqtest::OldFile());
  // Starting at 100 keeps the target's records apart from the source's 0-15. After the merge
  // channel 15 is DistinctRecord(15), from the source, and channel 16 is DistinctRecord(116), the
  // target's own.
  WriteDistinct("dst.cfg", 100);
  ASSERT_EQ(Run("config merge " + P("old.cfg") + " " + P("dst.cfg")).status, 0);
  const CXQConfig s = LoadStore("dst.cfg");
  for (int i = 0; i < 32; ++i) {
    EXPECT_TRUE(xqtest::SameRecord(*s.GetConfig(static_cast<uint32_t>(i)), xqtest::DistinctRecord(i < 16 ? i : 100 + i)));
  }
  const Result r = Run("config merge " + P("old.cfg") + " " + P("missing.cfg"));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "xqtrack: " + Path("missing.cfg") + ": cannot open (No such file or directory)\n");
  // merge needs a target that already exists; a failed one must not leave a new file behind.
  // import-json differs, as it can create its file.
  EXPECT_FALSE(fs::exists(Path("missing.cfg")));
}

TEST_F(ConfigCli, Export16WritesTheImage) {
  WriteDistinct("c.cfg");
  ASSERT_EQ(Run("config export16 " + P("c.cfg") + " " + P("image.bin")).status, 0);
  // The image is these 16 bytes followed by 16 records of 76 bytes, 16 + 1216 = 1232 in all;
  // channels 16-31 of the source are left out.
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
  // Puts the extremes of the integer types and both plain flag values into channel 1. A flag of 0
  // or 1 is shown as false or true, while other flag values must survive the trip as they are.
  ASSERT_EQ(
      Run("config set --raw " + P("c.cfg") + " 1 host1=-2147483648 pan_limit=0 tilt_limit=1 home_pan=4294967295").status,
      0);
  const Result shown = Run("config show --json " + P("c.cfg"));
  ASSERT_EQ(shown.status, 0);
  EXPECT_NE(shown.out.find("\"pan_limit\": false"), std::string::npos);
  EXPECT_NE(shown.out.find("\"tilt_limit\": true"), std::string::npos);
  xqtest::WriteText(Path("c.json"), shown.out);

  // --raw is needed because the distinct records hold values that the normal checks refuse, such
  // as a pan of 15037 in channel 15.
  ASSERT_EQ(Run("config import-json --raw " + P("copy.cfg") + " " + P("c.json")).status, 0);  // a new file
  EXPECT_EQ(xqtest::ReadBytes(Path("copy.cfg")), xqtest::ReadBytes(Path("c.cfg")));
  ASSERT_EQ(Run("config init " + P("stdin.cfg")).status, 0);
  // The target starts with defaults and "-" reads the JSON from standard input. As the JSON
  // carries each channel in full, nothing of the defaults may remain.
  ASSERT_EQ(Run("config import-json --raw " + P("stdin.cfg") + " -", shown.out).status, 0);
  EXPECT_EQ(xqtest::ReadBytes(Path("stdin.cfg")), xqtest::ReadBytes(Path("c.cfg")));

  // A part of a file: only the fields named change.
  ASSERT_EQ(Run("config import-json " + P("copy.cfg") + " -",
                R"({"version": 1, "channels": [{"channel": 5, "home_pan": 180, "window": "07:15-19:45", "flip": true}]})")
                .status,
            0);
  const CXQConfig s = LoadStore("copy.cfg");
  // The expected record starts as the whole old one, so the comparison also proves that fields not
  // named in the JSON kept their values. Those lie outside the checked ranges in part, yet the
  // import passes without --raw: only named values are checked.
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
    // The JSON goes in through standard input, so no file has to be written for each case.
    const Result r = Run("config import-json " + P("c.cfg") + " -", json);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(xqtest::ReadBytes(Path("c.cfg")), before);
  }
  EXPECT_EQ(Run("config import-json " + P("c.cfg") + " " + P("missing.json")).status, 2);
  EXPECT_EQ(xqtest::ReadBytes(Path("c.cfg")), before);
}

// Values that fit their field's type but mean nothing for it: refused by set
// and by import-json with the same reason, and the file stays as it was.
TEST_F(ConfigCli, ValuesAreCheckedByMeaning) {
  // text and json hold the same value in the two notations. They differ only for window, which
  // JSON needs as a quoted string. reason is the shared part of both error lines.
  struct Case {
    const char* field;
    const char* text;  // as set takes it
    const char* json;  // as import-json takes it
    std::string reason;
  };
  // Used for each threshold above the range. 4080 itself is refused because 16 pixels of 255 reach
  // it at most, so the highest usable value is 4079.
  const std::string noBlock =
      "is not a block-sum change 1-4079; a 4x4 block's luma sum changes by at most 4080 (16 x 255), so no block could "
      "ever count as changed";
  // Each value is paired with the full reason. The return_home limit comes from milliseconds in 32
  // bits: 4294967 s is 4294967000 ms, which is below 2^32 = 4294967296, but 4294968 s is
  // 4294968000 ms and is not.
  const std::vector<Case> cases = {
      {"home_pan", "400", "400", "home_pan: 400 is not an angle 0-359"},
      {"home_pan", "-5", "-5", "home_pan: -5 is not an angle 0-359"},
      {"home_tilt", "100000", "100000", "home_tilt: 100000 is not a tilt -90 to 90"},
      {"left_range", "-1", "-1", "left_range: -1 is not a pan range 0-360"},
      {"right_range", "361", "361", "right_range: 361 is not a pan range 0-360"},
      {"lowest_tilt", "91", "91", "lowest_tilt: 91 is not a tilt 0-90"},
      {"return_home", "4294968", "4294968",
       "return_home: 4294968 is not a delay in seconds 0-4294967; the timer counts milliseconds in 32 bits"},
      {"hfov", "0", "0", "hfov: 0 is not a field of view in degrees 1-180"},
      {"hfov", "400", "400", "hfov: 400 is not a field of view in degrees 1-180"},
      {"hfov", "-5", "-5", "hfov: -5 is not a field of view in degrees 1-180"},
      {"vfov", "181", "181", "vfov: 181 is not a field of view in degrees 1-180"},
      {"threshold", "5000", "5000", "threshold: 5000 " + noBlock},
      {"threshold", "4080", "4080", "threshold: 4080 " + noBlock},
      {"threshold", "0", "0",
       "threshold: 0 is not a block-sum change 1-4079; at 0 every block that differs at all, noise included, counts as "
       "motion"},
      {"record_size", "12", "12", "record_size: 12 is not the record size 76"},
      {"window", "25:00-06:00", "\"25:00-06:00\"", "window: 25:00-06:00: 25 is not an hour 0-24"},
      {"window", "22:60-23:00", "\"22:60-23:00\"", "window: 22:60-23:00: 60 is not a minute 0-59"},
      {"window", "08:00-24:30", "\"08:00-24:30\"",
       "window: 08:00-24:30: 24:30 is past the end of the day (24 only as 24:00)"},
  };
  WriteDistinct("c.cfg");
  const Bytes before = xqtest::ReadBytes(Path("c.cfg"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.text);
    // The good home_pan=10 goes first, so the unchanged bytes below show that set saves nothing
    // once a later assignment fails.
    Result r = Run("config set " + P("c.cfg") + " 3 home_pan=10 " + c.field + "=" + c.text);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "xqtrack: " + c.reason + "\n");
    EXPECT_EQ(xqtest::ReadBytes(Path("c.cfg")), before);
    // Builds one complete document around the case. For the first one it is {"version": 1,
    // "channels": [{"channel": 3, "home_pan": 400}]}.
    r = Run("config import-json " + P("c.cfg") + " -",
            std::string(R"({"version": 1, "channels": [{"channel": 3, ")") + c.field + "\": " + c.json + "}]}");
    EXPECT_EQ(r.status, 2);
    // Same reason as set gives, but led by the source and the channel, since one JSON document can
    // name many channels.
    EXPECT_EQ(r.err, "xqtrack: standard input: channel 3: " + c.reason + "\n");
    EXPECT_EQ(xqtest::ReadBytes(Path("c.cfg")), before);
  }
  // The ends of every range are taken.
  const Result r = Run("config set " + P("c.cfg") +
                       " 3 home_pan=359 home_tilt=-90 left_range=0 right_range=360 lowest_tilt=90 return_home=4294967"
                       " hfov=180 vfov=1 threshold=4079 record_size=76 window=00:00-24:00");
  ASSERT_EQ(r.status, 0) << r.err;
  // A copy, not a reference: the temporary store is gone at the end of this statement, and a
  // reference into it would dangle.
  const tagXQ_CONFIG c = *LoadStore("c.cfg").GetConfig(3);
  EXPECT_EQ(c.position.homePan, 359u);
  EXPECT_EQ(c.position.homeTilt, -90);
  EXPECT_EQ(c.position.rightPanRange, 360);
  EXPECT_EQ(c.position.returnHomeDelay, 4294967u);
  EXPECT_EQ(c.settings.threshold, 4079u);
  EXPECT_EQ(c.position.endHour, 24);
  // The low ends of threshold and hfov, whose high ends the command above used.
  EXPECT_EQ(Run("config set " + P("c.cfg") + " 3 threshold=1 hfov=1").status, 0);
}

TEST_F(ConfigCli, ImportJsonIsStrictAndVersioned) {
  WriteDistinct("c.cfg");
  const Bytes before = xqtest::ReadBytes(Path("c.cfg"));
  // Left open in the middle of channel 1's object. A case adds one field and closes it with }]},
  // so the version and channel are right and only that field can be at fault.
  const std::string one = R"({"version": 1, "channels": [{"channel": 1, )";
  struct Case {
    std::string json;
    std::string reason;
  };
  // Types are not converted: "900" in quotes is no number, and 40.0 is refused although its value
  // is whole. The message quotes the value as it was written in the JSON.
  const std::vector<Case> cases = {
      {one + R"("threshold": "900"}]})", "channel 1: threshold: \"900\" is not a whole number"},
      {one + R"("hfov": 40.0}]})", "channel 1: hfov: 40.0 is not a whole number"},
      {one + R"("pan_limit": "on"}]})", "channel 1: pan_limit: \"on\" is not true or false"},
      {one + R"("window": 800}]})", "channel 1: window: 800 is not a string \"HH:MM-HH:MM\""},
      {one + R"("home_pan": 4294967296}]})", "channel 1: home_pan: 4294967296 is not an angle 0-359"},
      {one + R"("pan": 10}]})",
       "channel 1: unknown field \"pan\" (fields: record_size, host1, host2, home_pan, home_tilt, left_range, "
       "right_range, host7, lowest_tilt, return_home, host10, pan_limit, tilt_limit, window, always_active, hfov, "
       "vfov, threshold, flip)"},
      {R"({"channels": []})", "no \"version\" (show --json writes \"version\": 1)"},
      {R"({"version": 2, "channels": []})", "version 2 is not known (this program reads version 1)"},
      {R"({"version": "1", "channels": []})", "version \"1\" is not known (this program reads version 1)"},
      {R"({"version": 1, "channels": [], "comment": "x"})", "unknown key \"comment\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Result r = Run("config import-json " + P("c.cfg") + " -", c.json);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "xqtrack: standard input: " + c.reason + "\n");
    EXPECT_EQ(xqtest::ReadBytes(Path("c.cfg")), before);
  }
  // What show --json writes carries the version, and reads back.
  ASSERT_EQ(Run("config init " + P("d.cfg")).status, 0);
  ASSERT_EQ(Run("config set " + P("d.cfg") + " 2 home_pan=123 always_active=off window=08:00-18:59").status, 0);
  const Result shown = Run("config show --json --channel 2 " + P("d.cfg"));
  // rfind with position 0 can match only at the start, so this tests that the output begins with
  // the version.
  EXPECT_EQ(shown.out.rfind("{\n  \"version\": 1,\n  \"channels\": [", 0), 0u) << shown.out;
  // e.cfg does not exist yet, so the import starts from defaults and fills in channel 2 alone.
  // That equals d.cfg byte for byte, since channel 2 is all that was changed there.
  ASSERT_EQ(Run("config import-json " + P("e.cfg") + " -", shown.out).status, 0);
  EXPECT_EQ(xqtest::ReadBytes(Path("e.cfg")), xqtest::ReadBytes(Path("d.cfg")));
}

// A setting that changes nothing, or not what it seems to, is done all the
// same and said on standard error.
TEST_F(ConfigCli, SettingsWithoutEffectAreWarned) {
  struct Case {
    const char* assignments;
    const char* warning;  // "" for none
  };
  // The warnings follow from the record as it ends up, not from each assignment in turn:
  // "right_range=30 pan_limit=on" is silent although the limit is switched on after the range. The
  // cases build on the defaults, where always_active is on and both limits are off.
  const Case cases[] = {
      {"window=08:00-18:00", "window has no effect while always_active is on"},
      {"left_range=30", "left_range has no effect while pan_limit is off"},
      {"right_range=30 pan_limit=on", ""},
      {"lowest_tilt=20", "lowest_tilt has no effect while tilt_limit is off"},
      {"always_active=off window=08:00-18:59", ""},
      {"always_active=off window=08:30-08:45", ""},
      // The window is one stretch of the day, also across midnight, as the
      // node takes it: nothing to warn of.
      {"always_active=off window=08:30-17:45", ""},
      {"always_active=off", ""},
      {"always_active=off window=22:00-06:00", ""},
      {"always_active=off window=08:30-17:15", ""},
      {"always_active=off window=10:15-10:15", "window 10:15-10:15 starts where it ends: the channel tracks at any time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assignments);
    // Resets the file for each case; otherwise always_active=off or pan_limit=on from an earlier
    // case would stay and change which warnings appear.
    ASSERT_EQ(Run("config init --force " + P("c.cfg")).status, 0);
    const Result r = Run("config set " + P("c.cfg") + " 7 " + c.assignments);
    EXPECT_EQ(r.status, 0);
    // *c.warning is the first character, which is zero for "": such a case expects nothing at all
    // on standard error.
    EXPECT_EQ(r.err, *c.warning ? "xqtrack: warning: channel 7: " + std::string(c.warning) + "\n" : "");
    // The setting must be stored even when it is warned about, so the record may no longer be the
    // default.
    EXPECT_FALSE(xqtest::SameRecord(*LoadStore("c.cfg").GetConfig(7), kXQDefaultConfig));
  }
  // import-json warns the same way, per channel.
  ASSERT_EQ(Run("config init --force " + P("c.cfg")).status, 0);
  const Result r =
      Run("config import-json " + P("c.cfg") + " -", R"({"version": 1, "channels": [{"channel": 4, "left_range": 5}]})");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "xqtrack: warning: channel 4: left_range has no effect while pan_limit is off\n");
}

TEST_F(ConfigCli, GetPrintsWhatSetTakes) {
  WriteDistinct("c.cfg");
  ASSERT_EQ(Run("config set " + P("c.cfg") + " 3 home_pan=90 home_tilt=-5 window=08:00-18:30 pan_limit=on").status, 0);
  Result r = Run("config get " + P("c.cfg") + " 3 home_pan home_tilt window pan_limit flip host1");
  EXPECT_EQ(r.status, 0);
  // One value per line in the order asked for, without names, so a script can use it directly.
  // flip and host1 were not set above and still come from the distinct record.
  EXPECT_EQ(r.out, "90\n-5\n08:00-18:30\non\n3187\n3017\n");  // flip of DistinctRecord(3): 3187, no "on (...)"
  r = Run("config get " + P("c.cfg") + " 3 home_pan bogus");
  EXPECT_EQ(r.status, 2);
  // home_pan is valid and comes first, yet nothing is printed: get checks every name before it
  // writes a value.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("xqtrack: unknown field \"bogus\" (fields: record_size, host1, ", 0), 0u) << r.err;
  EXPECT_EQ(Run("config get " + P("c.cfg") + " 32 home_pan").status, 2);
  // What get prints, set takes back unchanged.
  r = Run("config get " + P("c.cfg") + " 3 window");
  // substr drops the newline that ends get's output, as it would otherwise break the command line
  // in two.
  ASSERT_EQ(Run("config set --raw " + P("c.cfg") + " 4 window=" + r.out.substr(0, r.out.size() - 1)).status, 0);
  EXPECT_EQ(Run("config get " + P("c.cfg") + " 4 window").out, r.out);
}

TEST_F(ConfigCli, SetHelpListsEveryFieldWithItsFormat) {
  const Result r = Run("config set --help");
  EXPECT_EQ(r.status, 0);
  for (const char* line : {"  home_pan       0-359 degrees ", "  window         HH:MM-HH:MM ", "  flip           on|off ",
                           "  threshold      1-4079 block-sum units ", "  host7          any whole number "}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  // Every field that show prints is listed.
  ASSERT_EQ(Run("config init " + P("c.cfg")).status, 0);
  const Result shown = Run("config show --channel 0 " + P("c.cfg"));
  size_t at = shown.out.find("channel 0\n");
  ASSERT_NE(at, std::string::npos);
  // Walks the lines after the heading. Each starts with two blanks, so the search for the next
  // blank begins at at + 2, and name keeps the indent, as in "  home_pan". The last newline brings
  // at to size() and ends the loop.
  for (at = shown.out.find('\n', at) + 1; at < shown.out.size(); at = shown.out.find('\n', at) + 1) {
    const std::string name = shown.out.substr(at, shown.out.find(' ', at + 2) - at);
    // The newline before and the blank after make this match a whole name at the start of a help
    // line, not part of a longer name or a mention in some text.
    EXPECT_NE(r.out.find("\n" + name + " "), std::string::npos) << name;
  }
}

// export16's image is read back by show, get, diff and merge; the commands
// that rewrite their file refuse it.
TEST_F(ConfigCli, Export16ImageReadsBack) {
  WriteDistinct("c.cfg");
  ASSERT_EQ(Run("config export16 " + P("c.cfg") + " " + P("image.bin")).status, 0);
  ASSERT_EQ(fs::file_size(Path("image.bin")), 1232u);

  // The image holds channels 0-15; the others read as the default record.
  CXQConfig expected;
  // Stands for what the image should read as: defaults everywhere, then channels 0-15 replaced.
  // Comparing its JSON with the image's covers every field of all 32 channels.
  expected.SetDefault();
  for (uint32_t i = 0; i < 16; ++i) *expected.GetConfig(i) = xqtest::DistinctRecord(static_cast<int>(i));
  ASSERT_EQ(expected.Save(Path("expected.cfg")), 1);
  const Result image = Run("config show --json " + P("image.bin"));
  ASSERT_EQ(image.status, 0) << image.err;
  EXPECT_EQ(image.out, Run("config show --json " + P("expected.cfg")).out);
  Result r = Run("config show " + P("image.bin"));
  EXPECT_EQ(r.out.rfind(Path("image.bin") + ": 16-channel image (as export16 writes it); channels 16-31 hold the "
                                            "default record\nchannel 0\n",
                        0),
            0u)
      << r.out;
  EXPECT_EQ(Run("config get " + P("image.bin") + " 15 home_pan").out, "15037\n");

  // diff: only the channels the image does not carry differ.
  r = Run("config diff " + P("c.cfg") + " " + P("image.bin"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("channel 15:"), std::string::npos);
  // Being at the very start, this must be the first difference, so channels 0-15 are equal. 16007
  // is the distinct record's record_size and 76 the default's.
  EXPECT_EQ(r.out.rfind("channel 16: record_size: 16007 -> 76\n", 0), 0u) << r.out;

  // merge: channels 0-15 of the image into a file.
  WriteDistinct("dst.cfg", 100);
  ASSERT_EQ(Run("config merge " + P("image.bin") + " " + P("dst.cfg")).status, 0);
  const CXQConfig s = LoadStore("dst.cfg");
  for (int i = 0; i < 32; ++i) {
    EXPECT_TRUE(xqtest::SameRecord(*s.GetConfig(static_cast<uint32_t>(i)), xqtest::DistinctRecord(i < 16 ? i : 100 + i)))
        << i;
  }

  const Bytes before = xqtest::ReadBytes(Path("image.bin"));
  for (const std::string& args : {"set " + P("image.bin") + " 0 flip=on", "copy " + P("image.bin") + " 0 1",
                                  "merge " + P("c.cfg") + " " + P("image.bin"),
                                  "import-json " + P("image.bin") + " " + P("c.json")}) {
    SCOPED_TRACE(args);
    // Written before the command runs, as P() only builds the name. The JSON is valid in itself,
    // so the refusal can come only from the image.
    xqtest::WriteText(Path("c.json"), R"({"version": 1, "channels": []})");
    r = Run("config " + args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "xqtrack: " + Path("image.bin") +
                         ": a 16-channel image (as export16 writes it), not a configuration file; merge it into one "
                         "to edit it\n");
    EXPECT_EQ(xqtest::ReadBytes(Path("image.bin")), before);
  }
}

// A file that does not load: one line naming the file and the reason, exit
// status 2, for every subcommand that reads it, and no file changed.
TEST_F(ConfigCli, UnloadableFilesGiveOneLineAndStatusTwo) {
  // One byte short of a full file: 32 records of 76 bytes make 2432 record bytes, of which 2431
  // are left.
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
  // This JSON has no version, which import-json also refuses. The expected line still names the
  // configuration file, so a file that does not load has to be reported ahead of the JSON's own
  // fault.
  xqtest::WriteText(Path("good.json"), R"({"channels": []})");
  const Bytes good = xqtest::ReadBytes(Path("good.cfg"));
  for (const Case& c : cases) {
    xqtest::WriteBytes(Path(c.name), c.bytes);
    const std::string line = "xqtrack: " + Path(c.name) + ": " + c.reason + "\n";
    const std::string f = P(c.name);
    // diff and merge appear twice, with the broken file in each position, because either argument
    // may be the one that fails to load.
    for (const std::string& args :
         {"show " + f, "show --json " + f, "set " + f + " 0 flip=1", "copy " + f + " 0 1", "diff " + f + " " + P("good.cfg"),
          "diff " + P("good.cfg") + " " + f, "merge " + f + " " + P("good.cfg"), "merge " + P("good.cfg") + " " + f,
          "export16 " + f + " " + P("out.bin"), "import-json " + f + " " + P("good.json")}) {
      SCOPED_TRACE(args);
      const Result r = Run("config " + args);
      EXPECT_EQ(r.status, 2);
      // An exact comparison, so a second message or a usage text after the first line would fail
      // it.
      EXPECT_EQ(r.err, line);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(xqtest::ReadBytes(Path(c.name)), c.bytes);
      EXPECT_EQ(xqtest::ReadBytes(Path("good.cfg")), good);
      // export16 must load its source before it creates the output; a failed run may not leave an
      // empty or partial image.
      EXPECT_FALSE(fs::exists(Path("out.bin")));
    }
  }
  const Result r = Run("config show " + P("missing.cfg"));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "xqtrack: " + Path("missing.cfg") + ": cannot open (No such file or directory)\n");
}

TEST_F(ConfigCli, SaveFailureIsReported) {
  // The directory "missing" is never made, so the failure comes from saving and not from reading.
  // The system's own reason is passed on in the message.
  const Result r = Run("config init " + P("missing/c.cfg"));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "xqtrack: " + Path("missing/c.cfg") + ": cannot save (No such file or directory)\n");
}

}  // namespace

// The host program's tracking options and masks: exact, field or an options file, and PGM
// masks it reads, and `xqtrack run` / `xqtrack sim` with them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>

#include "host/HostTestSupport.h"
#include "host/TrackingSetup.h"

namespace {

using xqhosttest::Quote;
using xqhosttest::Result;

// Checks the tracking options and mask readers twice: directly, through tables of small files and
// their expected results, and then through the command line program that takes the same files.
// Every input is written into the fixture's temporary directory, and its path is what the parser
// or the command line receives. Accepted input is compared in full, while refused input must give
// a message or exit status and, in the direct options and mask cases, leave the setup's options or
// mask as they were.
class Setup : public testing::Test {
 protected:
  // Returns the path, so a case table can create its file in the middle of its own initialiser.
  std::string Write(const std::string& name, const std::string& text) {
    xqtest::WriteText(dir / name, text);
    return dir / name;
  }
  xqtest::TempDir dir;
};

TEST_F(Setup, OptionSpecs) {
  XQTrackingOptions tuned = XQFieldTrackingOptions();
  tuned.deadZonePermille = 90;
  // b.json names no base, so this expected value also fixes the exact set as the default one.
  XQTrackingOptions exactPlus = XQExactTrackingOptions();
  exactPlus.noiseFactor = 40;
  struct Case {
    const char* what;
    std::string choice;
    bool ok;
    XQTrackingOptions expected;
    const char* message;
  } cases[] = {
      {"exact", "exact", true, XQExactTrackingOptions(), ""},
      {"field", "field", true, XQFieldTrackingOptions(), ""},
      {"file on the field set", Write("a.json", R"({"base": "field", "deadZonePermille": 90})"), true, tuned, ""},
      {"file on the exact set", Write("b.json", R"({"noiseFactor": 40})"), true, exactPlus, ""},
      {"unknown name", Write("c.json", R"({"noisefactor": 40})"), false, {}, "unknown option \"noisefactor\""},
      {"negative", Write("d.json", R"({"noiseFactor": -1})"), false, {}, "whole number"},
      {"fraction", Write("e.json", R"({"noiseFactor": 1.5})"), false, {}, "whole number"},
      {"text", Write("f.json", R"({"noiseFactor": "40"})"), false, {}, "whole number"},
      {"out of range", Write("g.json", R"({"aimCentroid": 2})"), false, {},
       ": aimCentroid=2 (0-1) lies outside what the library accepts"},
      {"out of range, beside a good value",
       Write("g2.json", R"({"base": "field", "noiseFactor": 40, "aimCentroid": 2, "deadZonePermille": 5000})"), false,
       {}, ": aimCentroid=2 (0-1), deadZonePermille=5000 (0-500) lie outside what the library accepts"},
      {"bad base", Write("h.json", R"({"base": "fast"})"), false, {}, "\"base\" must be"},
      {"not an object", Write("i.json", "[1, 2]"), false, {}, "not a JSON object"},
      {"not JSON", Write("j.json", "{noiseFactor: 4"), false, {}, "not a JSON object"},
      {"no such file or name", "fieldwork", false, {}, "neither exact, field nor a readable file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xqhost::TrackingSetup setup;
    setup.options.noiseFactor = 7;  // untouched on failure
    std::string error;
    EXPECT_EQ(xqhost::ParseTrackingOptions(c.choice, setup, error), c.ok) << error;
    if (c.ok) {
      // Comparing the bytes covers the whole struct without naming its fields, so an override that
      // disturbs another field fails too. Padding, if the struct has it, is compared as well.
      EXPECT_EQ(std::memcmp(&setup.options, &c.expected, sizeof setup.options), 0);
      EXPECT_EQ(setup.optionsName, c.choice);
    } else {
      // Only a part is matched, since the message may also hold the file's path. For g2.json the
      // expected text starts at the colon, so the valid noiseFactor=40 cannot be listed ahead of
      // the two refused values.
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
      // A file is taken whole or not at all: g2.json holds a valid noiseFactor of 40, yet the 7
      // stays.
      EXPECT_EQ(setup.options.noiseFactor, 7u);
    }
  }
}

TEST_F(Setup, MaskImages) {
  struct Case {
    const char* what;
    // The binary rasters are built with an explicit length because a zero byte would otherwise end
    // the string early.
    std::string text;
    bool ok;
    int cols, rows;
    // Row by row, 1 where the sample reaches half the file's maximum: of 255, 128 gives 1 and 127
    // gives 0. Samples of 16 bits come high byte first, so 80 00 is 32768 of 65535 and gives 1,
    // while 7f ff is 32767 and gives 0.
    std::vector<unsigned char> cells;
  } cases[] = {
      {"plain, comments", "P2\n# a mask\n3 2\n# max\n255\n0 255 128\n127 0 200\n", true, 3, 2, {0, 1, 1, 0, 0, 1}},
      {"binary", std::string("P5 2 2 1\n") + std::string("\x00\x01\x01\x00", 4), true, 2, 2, {0, 1, 1, 0}},
      {"binary, 16 bits", std::string("P5 2 1 65535\n") + std::string("\x80\x00\x7f\xff", 4), true, 2, 1, {1, 0}},
      {"binary cut short", std::string("P5 4 4 255\n") + std::string(10, '\xff'), false, 0, 0, {}},
      {"plain cut short", "P2 2 2 255 0 0 0", false, 0, 0, {}},
      {"colour image", "P6 1 1 255\n\xff\xff\xff", false, 0, 0, {}},
      {"zero width", "P2 0 2 255\n", false, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xqhost::TrackingSetup setup;
    std::string error;
    const std::string path = Write("m.pgm", c.text);
    ASSERT_EQ(xqhost::ReadMaskPgm(path, setup, error), c.ok) << error;
    if (!c.ok) {
      // A raster cut short leaves no partial mask, even with 10 of its 16 bytes present.
      EXPECT_TRUE(setup.mask.empty());
      continue;
    }
    EXPECT_EQ(setup.maskCols, c.cols);
    EXPECT_EQ(setup.maskRows, c.rows);
    EXPECT_EQ(setup.mask, c.cells);
    EXPECT_EQ(setup.maskPath, path);
  }
  xqhost::TrackingSetup setup;
  std::string error;
  EXPECT_FALSE(xqhost::ReadMaskPgm(dir / "none.pgm", setup, error));
}

TEST_F(Setup, CommandLine) {
  const std::string clip = dir / "clip.yuv";
  xqtest::WriteBytes(clip, xqhosttest::Raw(xqhosttest::BoxClip(320, 240, 50, 3)));
  // Serves two refusals below: as options it names an unknown field, and as a mask it is no PGM.
  const std::string bad = Write("bad.json", R"({"speed": 1})");
  // With a maximum of 1 each 1 is a set cell: the left half of the top row in a 4x4 grid.
  const std::string mask = Write("clock.pgm", "P2 4 4 1\n1 1 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n");
  for (const std::string& args : {"run --size 320x240 --options fast " + Quote(clip),
                                 "run --size 320x240 --options " + Quote(bad) + " " + Quote(clip),
                                 "run --size 320x240 --mask " + Quote(dir / "none.pgm") + " " + Quote(clip),
                                 std::string("sim walker --options fast"), "sim walker --mask " + Quote(bad)}) {
    const Result r = xqhosttest::RunCli(dir, args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("xqtrack "), std::string::npos) << args << ": " << r.err;
  }
  const Result run = xqhosttest::RunCli(dir, "run --size 320x240 --options field --mask " + Quote(mask) + " " + Quote(clip));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("options field, mask " + mask), std::string::npos) << run.err;

  // The clock scene: the exact options chase the clock text, the mask stops that.
  auto sim = [&](const std::string& extra) {
    // Standard output must hold the JSON alone, as parse throws on anything else around it.
    const Result r = xqhosttest::RunCli(dir, "sim clock --seconds 12 --json --no-oracle " + extra);
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out);
  };
  const nlohmann::json exact = sim(""), masked = sim("--options field --mask " + Quote(mask));
  EXPECT_EQ(exact.at("options").at("name"), "exact");
  // Shows that the scene does provoke false moves; without this, the zero moves of the masked run
  // would prove nothing.
  EXPECT_GT(exact.at("library").at("spurious_moves").get<int>(), 0);
  EXPECT_EQ(masked.at("options").at("name"), "field");
  EXPECT_EQ(masked.at("options").at("fields").at("noiseFactor"), XQFieldTrackingOptions().noiseFactor);
  EXPECT_EQ(masked.at("mask"), mask);
  EXPECT_EQ(masked.at("library").at("moves"), 0);
}

}  // namespace

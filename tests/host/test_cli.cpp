// xqtrack run, sim and demo as a user runs them: the real program on files in
// a temporary folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "host/HostTestSupport.h"
#include "media/FrameReader.h"

namespace {

using xqhosttest::Lines;
using xqhosttest::Quote;
using xqhosttest::Result;

// Drives the built program through the shell and judges it by exit status, standard output,
// standard error and the files it writes. A test first writes its input into the fixture's
// temporary folder, then passes the quoted path or a redirected standard input to Run, and
// compares the captured text. Output and error text go to fixed file names that the next run
// overwrites, so a test keeps what it needs in the returned Result. The clip is built anew for
// each test, and its 320x240 YUY2 frames are 153600 bytes each.
class Cli : public xqhosttest::ProgramTest {
 protected:
  // A box crossing a 320x240 picture at 3 px per frame for 4 seconds.
  std::vector<xqhosttest::Frame> clip = xqhosttest::BoxClip(320, 240, 100, 3);
};

TEST_F(Cli, RawAndY4MGiveTheSameMessages) {
  const std::string raw = Write("clip.yuv", xqhosttest::Raw(clip));
  const Result fromRaw = Run("run --size 320x240 " + Quote(raw));
  ASSERT_EQ(fromRaw.status, 0) << fromRaw.err;
  const std::vector<std::string> lines = Lines(fromRaw.out);
  ASSERT_GE(lines.size(), 2u) << "the home position and at least one move";
  EXPECT_EQ(lines[0], "frame 0  time 0.000  channel 0  pan 0  tilt 0");
  EXPECT_NE(fromRaw.err.find("100 frames (4.00 s at 25 fps)"), std::string::npos) << fromRaw.err;

  // The two layouts carry 38400 and 76800 chroma bytes per frame after the same luma, so a reader
  // that skips the wrong amount misses the next frame marker. The chroma values also differ from
  // the raw clip's, so equal output shows that tracking depends on luma alone.
  for (const char* colour : {"420jpeg", "422"}) {
    const std::string y4m = Write("clip.y4m", xqhosttest::Y4M(clip, 320, 240, colour));
    const Result r = Run("run " + Quote(y4m));
    EXPECT_EQ(r.status, 0) << colour << ": " << r.err;
    EXPECT_EQ(r.out, fromRaw.out) << colour;
  }
  const Result piped = Run("run --size 320x240 -", raw);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, fromRaw.out);
}

TEST_F(Cli, JsonLinesAndOptions) {
  // The rate differs from the 25 fps of the other clips, so the time check below can tell a rate
  // read from the header from a default. The leading space is needed because the text is appended
  // directly to the height.
  const std::string y4m = Write("clip.y4m", xqhosttest::Y4M(clip, 320, 240, "422", " F50:1"));
  const Result r = Run("run --json --channel 5 " + Quote(y4m));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 2u);
  // Each line must be a complete JSON document by itself; parse throws on anything else, which
  // fails the test.
  for (const std::string& line : lines) {
    const nlohmann::json j = nlohmann::json::parse(line);
    // The six keys are the ones looked up below. Adding a field to the messages means changing
    // this count.
    EXPECT_EQ(j.size(), 6u) << line;
    EXPECT_TRUE(j.at("kind") == "start" || j.at("kind") == "move" || j.at("kind") == "home") << line;
    EXPECT_EQ(j.at("channel"), 5);
    EXPECT_TRUE(j.at("frame").is_number_integer());
    EXPECT_DOUBLE_EQ(j.at("time").get<double>(), j.at("frame").get<double>() / 50.0) << "the rate of the header";
    EXPECT_TRUE(j.at("pan").is_number_integer() && j.at("tilt").is_number_integer());
  }
  EXPECT_NE(r.err.find("at 50 fps"), std::string::npos) << r.err;
  // A longer base settle time leaves fewer frames analysed, and frames time from --fps for raw input.
  const std::string raw = Write("clip.yuv", xqhosttest::Raw(clip));
  const Result slow = Run("run --size 320x240 --fps 10 --settle 3000 " + Quote(raw));
  EXPECT_EQ(slow.status, 0) << slow.err;
  EXPECT_NE(slow.err.find("100 frames (10.00 s at 10 fps)"), std::string::npos) << slow.err;
}

TEST_F(Cli, VideoWithTheOverlayHasEveryFrame) {
  const std::string raw = Write("clip.yuv", xqhosttest::Raw(clip));
  const std::string out = dir / "overlay.y4m";
  ASSERT_EQ(Run("run --size 320x240 --video " + Quote(out) + " " + Quote(raw)).status, 0);
  std::string error;
  // No size is given because the Y4M header carries it, so this also checks the header the program
  // wrote.
  auto reader = xqmedia::FrameReader::Open(out, xqmedia::Format::kAuto, 0, 0, error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(reader->Width(), 320);
  EXPECT_EQ(reader->FrameCount(), 100);
  // The folder "missing" is never created, so the output file cannot be opened.
  EXPECT_NE(Run("run --size 320x240 --video " + Quote(dir / "missing/overlay.y4m") + " " + Quote(raw)).status, 0);
}

TEST_F(Cli, BadInputGetsOneClearLineAndStatus2) {
  const xqtest::Bytes raw = xqhosttest::Raw(clip);
  const xqtest::Bytes y4m = xqhosttest::Y4M(clip, 320, 240, "420jpeg");
  std::string wrongSize(y4m.begin(), y4m.end());
  // The replacement has the same length, so only the declared height changes. A frame is then
  // taken as 96000 bytes instead of 115200, and the reader looks for the second marker inside the
  // first picture. That is why one position line is still expected.
  wrongSize.replace(wrongSize.find("H240"), 4, "H200");
  // The entries are initialised in order and write their files as they go: "raw without a size"
  // creates f.yuv, which later entries reuse, so it must stay ahead of them. The truncated raw
  // clip lacks 1000 bytes of its last frame, number 99 counting from 0, hence 152600 of 153600.
  struct Case {
    const char* what;
    std::string args;
    const char* message;
    size_t linesKept;  // position lines printed before the error
  } cases[] = {
      {"size bigger than the data", "run --size 2000x2000 " + Quote(Write("a.yuv", xqtest::Bytes(raw.begin(), raw.begin() + 5000))),
       "less than one 2000x2000 YUY2 frame", 0},
      {"truncated last frame",
       "run --size 320x240 " + Quote(Write("b.yuv", xqtest::Bytes(raw.begin(), raw.end() - 1000))),
       "frame 99 is truncated: 152600 of 153600 bytes", 2},
      {"truncated Y4M frame", "run " + Quote(Write("c.y4m", xqtest::Bytes(y4m.begin(), y4m.end() - 1000))),
       "frame 99 is truncated", 2},
      {"Y4M header size against the data", "run " + Quote(Write("d.y4m", xqtest::Bytes(wrongSize.begin(), wrongSize.end()))),
       "no FRAME marker where one was expected", 1},
      {"unknown colour space", "run " + Quote(Write("e.y4m", xqhosttest::Y4M(clip, 320, 240, "410"))),
       "unsupported Y4M colour space 'C410'", 0},
      {"missing file", "run " + Quote(dir / "nothere.y4m"), "no such file", 0},
      {"raw without a size", "run " + Quote(Write("f.yuv", raw)), "needs --size WxH", 0},
      {"bad size", "run --size 320by240 " + Quote(dir / "f.yuv"), "bad --size", 0},
      {"too small for the library", "run --size 8x8 " + Quote(Write("g.yuv", xqtest::Bytes(128 * 10))),
       "cannot track 8x8 frames", 0},
      {"empty input", "run --size 320x240 -", "standard input holds no frame", 1},
      {"configuration file that does not load", "run --config " + Quote(Write("bad.cfg", xqtest::Bytes(10))) +
                                                     " --size 320x240 " + Quote(dir / "f.yuv"),
       "not a configuration file", 0},
  };
  // A real empty file is needed, because an empty path makes Run leave standard input alone and
  // the program would read the test's own.
  const std::string empty = Write("empty", {});
  for (const Case& c : cases) {
    const Result r = Run(c.args, std::string(c.what) == "empty input" ? empty : std::string());
    EXPECT_EQ(r.status, 2) << c.what << ": " << r.err;
    const std::vector<std::string> err = Lines(r.err);
    ASSERT_FALSE(err.empty()) << c.what;
    EXPECT_NE(err.back().find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(err.back().rfind("xqtrack run: ", 0), 0u) << c.what;
    // Counts of 0 and 1 are exact. A count of 2 is a lower bound, since the number of moves before
    // the error depends on the tracking.
    if (c.linesKept > 1)
      EXPECT_GE(Lines(r.out).size(), c.linesKept) << c.what << ": the output before the error is kept";
    else
      EXPECT_EQ(Lines(r.out).size(), c.linesKept) << c.what;
  }
}

// A sim run twice with the same seed gives identical output: the summary
// (apart from its timing), every position message, the video and the plot.
TEST_F(Cli, SimIsDeterministic) {
  // Returns the summary without its timing, which varies between runs. The tag names the video and
  // plot, so the three runs do not overwrite each other's files.
  auto sim = [&](const std::string& tag, int seed) {
    const Result r = Run("sim two --seconds 12 --size 160x120 --json --seed " + std::to_string(seed) + " --video " +
                         Quote(dir / (tag + ".y4m")) + " --plot " + Quote(dir / (tag + ".svg")));
    EXPECT_EQ(r.status, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_TRUE(j.contains("timing"));
    j.erase("timing");
    return j;
  };
  const nlohmann::json a = sim("a", 4), b = sim("b", 4), c = sim("c", 5);
  EXPECT_EQ(a, b);
  // Guards against two runs that agree only because neither sent a message.
  EXPECT_FALSE(a.at("library").at("messages").empty());
  const std::string video = xqhosttest::Slurp(dir / "a.y4m");
  // 12 seconds at 25 fps are 300 frames, and the luma alone is 19200 bytes each; chroma and
  // headers make the file larger than that.
  EXPECT_GT(video.size(), 300u * 160 * 120);
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of video.
  EXPECT_TRUE(video == xqhosttest::Slurp(dir / "b.y4m"));
  EXPECT_TRUE(video != xqhosttest::Slurp(dir / "c.y4m")) << "another seed, another scene";
  EXPECT_EQ(xqtest::ReadText(dir / "a.svg"), xqtest::ReadText(dir / "b.svg"));
  EXPECT_NE(xqtest::ReadText(dir / "a.svg").find("<polyline"), std::string::npos);
  EXPECT_EQ(a.at("frames"), 300);
}

TEST_F(Cli, DemoPrintsTheWalkerSummary) {
  const Result r = Run("demo");
  ASSERT_EQ(r.status, 0) << r.err;
  // The texts are matched exactly, including the run of spaces between the column titles, so a
  // change of column width fails here.
  for (const char* line : {"xqtrack sim walker: one target crossing at 8 deg/s", "60 s at 25 fps (1500 frames), 320x240",
                           "target in the picture", "library       oracle", "spurious moves", "returns home"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

TEST_F(Cli, SimUsageErrors) {
  const Result list = Run("sim --list");
  EXPECT_EQ(list.status, 0);
  for (const char* name : {"walker", "stroller", "runner", "two", "empty", "lights", "flipped", "window"})
    EXPECT_NE(list.out.find(name), std::string::npos) << name;
  struct Case {
    std::string args;
    const char* message;
  } cases[] = {
      {"sim", "name a scenario"},
      {"sim dancer", "unknown scenario 'dancer'"},
      {"sim walker --size 320", "bad --size"},
      {"sim walker --size 15x12", "picture size"},
      {"sim walker --fps 0", "--fps"},
      {"sim walker --aim perfect", "--aim"},
      {"sim walker --config " + Quote(dir / "none.cfg"), "not a configuration file"},
      {"sim walker --video " + Quote(dir / "missing/v.y4m"), "cannot open for writing"},
  };
  // The message may stand anywhere in the error output here, while the bad input test wants it on
  // the last line behind the command's prefix.
  for (const Case& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
}

// The README's example: a clip made with ffmpeg's test sources, a dark box
// moving over a still background, read as Y4M and as raw YUY2 from a pipe.
TEST_F(Cli, RunsAnFfmpegTestClip) {
  const std::string ffmpeg = XQTRACK_FFMPEG;
  if (ffmpeg.empty()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string y4m = dir / "box.y4m";
  // The double quotes keep the brackets and semicolons from the shell, and the inner single quotes
  // reach ffmpeg's filter parser. The box moves 2.4 pixels per frame and has left the picture
  // after 5 seconds. Its source has no duration, so shortest=1 ends the clip with the 8 second
  // background, giving the 200 frames checked below.
  const std::string make = "'" + ffmpeg +
                           "' -loglevel error -f lavfi -i \"color=c=0x707070:s=320x240:r=25:d=8[bg];"
                           "color=c=black:s=24x48:r=25[box];[bg][box]overlay=x='20+60*t':y=96:shortest=1[out0]\" "
                           "-pix_fmt yuv420p " +
                           Quote(y4m) + " 2>" + Quote(dir / "ffmpeg.txt");
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "ffmpeg cannot make the test clip: " << xqtest::ReadText(dir / "ffmpeg.txt");
  const Result fromY4M = Run("run " + Quote(y4m));
  ASSERT_EQ(fromY4M.status, 0) << fromY4M.err;
  EXPECT_GE(Lines(fromY4M.out).size(), 3u) << "the home position and moves after the box";
  EXPECT_NE(fromY4M.err.find("200 frames"), std::string::npos) << fromY4M.err;
  const std::string raw = dir / "box.yuv";
  // yuyv422 has the YUY2 byte order, and rawvideo writes no header, so the run below must be told
  // the size.
  const std::string convert = "'" + ffmpeg + "' -loglevel error -i " + Quote(y4m) +
                              " -f rawvideo -pix_fmt yuyv422 - > " + Quote(raw);
  ASSERT_EQ(std::system(convert.c_str()), 0);
  const Result fromRaw = Run("run --size 320x240 -", raw);
  EXPECT_EQ(fromRaw.status, 0) << fromRaw.err;
  EXPECT_EQ(fromRaw.out, fromY4M.out);
}

}  // namespace

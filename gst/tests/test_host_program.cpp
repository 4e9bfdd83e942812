// The element against the host program on the same frames: `xqtrack run`
// prints the same position messages as a time=stream file pipeline, and
// `xqtrack run --video` shows the same overlay picture as overlay=true.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <xqtrack/XQConfig.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "GstSupport.h"
#include "media/FrameReader.h"

namespace {

using xqgsttest::Frame;

// The common form both sides are reduced to before comparing. The frame index stands in for time,
// as the program prints an index where the element posts a PTS in ns. The defaulted equality lets
// whole vectors be compared.
struct Message {
  long long frame;
  int channel, pan, tilt;
  bool operator==(const Message&) const = default;
};

// GoogleTest picks this up to print the elements when two message vectors differ.
std::ostream& operator<<(std::ostream& os, const Message& m) {
  return os << "{frame " << m.frame << " ch " << m.channel << " pan " << m.pan << " tilt " << m.tilt << "}";
}

// Runs the xqtrack program; its standard output, and the test fails unless it exits 0.
std::string RunHostProgram(const std::vector<std::string>& args) {
  // The argument array borrows the strings in args, so args has to outlive the spawn, and it must
  // end in a null pointer. The casts are there because GLib takes non-const strings.
  std::vector<gchar*> argv;
  argv.push_back(const_cast<gchar*>(XQ_XQTRACK_CLI));
  for (const std::string& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const gboolean spawned = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                                        &err, &status, &error);
  // The checks are EXPECT because ASSERT needs a function returning void; control therefore goes
  // on after a failure, with out and err possibly still null. A failed spawn leaves status at 0,
  // so only this line reports it.
  EXPECT_TRUE(spawned) << (error ? error->message : "");
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << (err ? err : "");
  std::string text = out ? out : "";
  g_free(out);
  g_free(err);
  g_clear_error(&error);
  return text;
}

std::vector<Message> ParseJsonLines(const std::string& text) {
  std::vector<Message> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Zeroed first, so a line that does not parse fails the test but still adds a message with
    // zeros in the unread fields.
    Message m{};
    double time = 0;
    // The time is read only to get past it; it has no place in Message.
    EXPECT_EQ(std::sscanf(line.c_str(), "{\"frame\":%lld,\"time\":%lf,\"channel\":%d,\"pan\":%d,\"tilt\":%d}", &m.frame,
                          &time, &m.channel, &m.pan, &m.tilt),
              5)
        << line;
    out.push_back(m);
  }
  return out;
}

// The clip is bare pixel data with no header and the PTS values are dropped, so whoever reads it
// must be told size and rate. At 320x240 a frame is 320 x 2 x 240 = 153600 bytes.
std::string WriteClip(const std::vector<Frame>& frames) {
  const std::string path = xqgsttest::ScratchPath("clip.yuy2");
  std::vector<unsigned char> bytes;
  for (const Frame& f : frames) bytes.insert(bytes.end(), f.data.begin(), f.data.end());
  xqgsttest::WriteFile(path, bytes);
  return path;
}

// rawvideoparse cuts the file into frames and stamps them from the frame rate, 40 ms apart.
// sync=false lets the 20 s clip run as fast as it is processed.
std::string FilePipeline(const std::string& clip, int width, int height, const std::string& properties) {
  return "filesrc location=" + clip + " ! rawvideoparse format=yuy2 width=" + std::to_string(width) +
         " height=" + std::to_string(height) + " framerate=25/1 ! xqtrack name=track time=stream " + properties +
         " ! fakesink name=out sync=false";
}

std::vector<Frame> Clip(int width, int height) {
  // Motion, then 12 s of a still scene (the default return home is 10 s).
  auto frames = xqgsttest::BouncingSquare(width, height, 200, 9, 6);
  // A copy, not a reference: push_back below may reallocate the vector.
  const Frame last = frames.back();
  for (int i = 1; i <= 300; ++i) {
    Frame f = last;
    // The moving part ends at 199 x 40 = 7960 ms, so the still frames run from 8000 to 19960 ms,
    // 500 frames in all.
    f.pts = last.pts + static_cast<uint64_t>(i) * 40 * GST_MSECOND;
    frames.push_back(f);
  }
  return frames;
}

// returnHome decides whether a configuration file is written; when it is 0, homePan and homeTilt
// are ignored.
struct RunCase {
  const char* name;
  int channel;
  int settle;
  uint32_t homePan;  // 0 and returnHome 0: the defaults, no file
  int homeTilt;
  uint32_t returnHome;
};

// Without this GoogleTest would show the parameter as raw bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class SameAsXqtrackRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(SameAsXqtrackRun, Messages) {
  const RunCase& c = GetParam();
  const auto frames = Clip(320, 240);
  const std::string clip = WriteClip(frames);
  std::vector<std::string> args = {"run", "--size", "320x240", "--fps", "25", "--json",
                                   "--channel", std::to_string(c.channel), "--settle", std::to_string(c.settle)};
  std::string properties = "channel=" + std::to_string(c.channel) + " settle-base=" + std::to_string(c.settle);
  if (c.returnHome != 0) {
    const std::string config = xqgsttest::ScratchPath("channels.cfg");
    CXQConfig store;
    ASSERT_EQ(store.SetDefault(), 1);
    // The record is changed through this pointer, and that has to happen before Save writes the
    // file both sides load.
    tagXQ_CONFIG* record = store.GetConfig(static_cast<uint32_t>(c.channel));
    record->position.homePan = c.homePan;
    record->position.homeTilt = c.homeTilt;
    record->position.returnHomeDelay = c.returnHome;
    ASSERT_EQ(store.Save(config), 1);
    args.insert(args.end(), {"--config", config});
    properties += " config=" + config;
  }
  args.push_back(clip);
  const auto expected = ParseJsonLines(RunHostProgram(args));
  // Keeps two empty or nearly empty lists from passing as equal.
  ASSERT_GE(expected.size(), 6u);

  auto pipeline = xqgsttest::Parse(FilePipeline(clip, 320, 240, properties));
  const auto r = xqgsttest::RunToEnd(pipeline.get());
  ASSERT_EQ(r.error, "");
  std::vector<Message> got;
  for (const auto& p : r.positions) {
    // PTS back to frame index: 7960 ms / 40 ms = 199.
    got.push_back({static_cast<long long>(p.timestamp / (40 * GST_MSECOND)), p.channel, p.pan, p.tilt});
  }
  EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Clip, SameAsXqtrackRun,
                         ::testing::Values(RunCase{"Defaults", 0, 400, 0, 0, 0},
                                           RunCase{"Channel5HomeAndReturn", 5, 300, 120, 20, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// overlay=true draws the host program's diagnostic picture: the element's
// frames, written by the host program's Y4M writer, are the bytes of
// `xqtrack run --video` on the same clip.
TEST(Overlay, IsTheHostProgramsPicture) {
  const auto frames = Clip(320, 240);
  const std::string clip = WriteClip(frames);
  const std::string hostVideo = xqgsttest::ScratchPath("host.y4m");
  RunHostProgram({"run", "--size", "320x240", "--fps", "25", "--video", hostVideo, clip});

  auto pipeline = xqgsttest::Parse(FilePipeline(clip, 320, 240, "overlay=true"));
  // Set up before the run so that no frame is missed, and declared after the pipeline so that it
  // is destroyed first.
  xqgsttest::OutputCapture out(pipeline.get());
  const auto r = xqgsttest::RunToEnd(pipeline.get());
  ASSERT_EQ(r.error, "");
  // Frames are keyed by PTS, so a lost frame or a repeated timestamp would show up here as a
  // smaller count.
  ASSERT_EQ(out.frames.size(), frames.size());
  const std::string elementVideo = xqgsttest::ScratchPath("element.y4m");
  xqmedia::Y4MWriter writer;
  std::string error;
  ASSERT_TRUE(writer.Open(elementVideo, 320, 240, 25, 1, error)) << error;
  for (const auto& [pts, bytes] : out.frames) ASSERT_TRUE(writer.Write(bytes.data(), error)) << error;
  ASSERT_TRUE(writer.Close(error)) << error;

  const std::string a = ReadAll(hostVideo), b = ReadAll(elementVideo);
  // A lower bound of one byte per pixel, which stops two empty files from matching.
  ASSERT_GT(a.size(), 320u * 240 * frames.size());
  ASSERT_EQ(a.size(), b.size());
  // Name the first frame that differs, if any.
  const size_t frameBytes = 6 + 320 * 240 * 3 / 2;
  const size_t header = a.find('\n') + 1;
  for (size_t i = header; i < a.size(); i += frameBytes) {
    ASSERT_EQ(a.compare(i, frameBytes, b, i, frameBytes), 0) << "frame " << (i - header) / frameBytes;
  }
}

}  // namespace

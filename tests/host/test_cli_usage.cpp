// The xqtrack program as its users meet it: --version, help, the suggestions
// for mistyped commands and options, videos in the containers ffmpeg makes,
// positions arriving through a pipe while the input still flows, the
// progress bar on a terminal only, and capture devices where the machine
// has one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "host/HostTestSupport.h"
#include "host/Progress.h"

namespace {

using xqhosttest::Lines;
using xqhosttest::Quote;
using xqhosttest::Result;

class Usage : public xqhosttest::ProgramTest {
 protected:
  // The README's test clip (a dark box crossing a grey picture), made by
  // ffmpeg as Y4M; empty when ffmpeg is missing or cannot make it.
  std::string MakeClip() {
    const std::string ffmpeg = XQTRACK_FFMPEG;
    if (ffmpeg.empty()) return {};
    const std::string y4m = dir / "box.y4m";
    const std::string make = "'" + ffmpeg +
                             "' -nostdin -loglevel error -f lavfi -i \"color=c=0x707070:s=320x240:r=25:d=8[bg];"
                             "color=c=black:s=24x48:r=25[box];[bg][box]overlay=x='20+60*t':y=96:shortest=1[out0]\" "
                             "-pix_fmt yuv420p " + Quote(y4m) + " 2>" + Quote(dir / "ffmpeg.txt");
    return std::system(make.c_str()) == 0 ? y4m : std::string();
  }
  bool Convert(const std::string& from, const std::string& args, const std::string& to) {
    const std::string command = "'" + std::string(XQTRACK_FFMPEG) + "' -nostdin -loglevel error -y -i " + Quote(from) +
                                " " + args + " " + Quote(to) + " 2>" + Quote(dir / "ffmpeg.txt");
    return std::system(command.c_str()) == 0;
  }
};

TEST_F(Usage, VersionHelpAndSuggestions) {
  struct Case {
    std::string args;
    int status;
    bool onStdout;
    const char* text;
    const char* absent;  // may be null
  } cases[] = {
      {"--version", 0, true, "xqtrack " XQTRACK_EXPECTED_VERSION "\n", nullptr},
      {"help", 0, true, "Usage: xqtrack [OPTIONS] SUBCOMMAND", nullptr},
      {"help run", 0, true, "Usage: xqtrack run [OPTIONS] input", nullptr},
      {"help config set", 0, true, "Usage: xqtrack config set [OPTIONS]", nullptr},
      {"run --help", 0, true, "Usage: xqtrack run [OPTIONS] input", nullptr},
      {"help confg", 2, false, "unknown command 'confg'; did you mean 'config'?", nullptr},
      {"help help", 0, true, "Usage: xqtrack help [OPTIONS] [command...]", nullptr},
      {"--verison", 2, false, "xqtrack: unknown option '--verison'; did you mean '--version'?", nullptr},
      {"conf", 2, false, "xqtrack: unknown command 'conf'; did you mean 'config'?", nullptr},
      {"config shwo", 2, false, "xqtrack config: unknown command 'shwo'; did you mean 'show'?", nullptr},
      {"run --jsn clip.y4m", 2, false, "xqtrack run: unknown option '--jsn'; did you mean '--json'?", nullptr},
      {"sim walker --sede 3", 2, false, "unknown option '--sede'; did you mean '--seed'?", nullptr},
      {"sim walker --sede=3", 2, false, "unknown option '--sede'; did you mean '--seed'?", nullptr},
      {"frobnicate", 2, false, "xqtrack: unknown command 'frobnicate'", "did you mean"},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out << r.err;
    const std::string& text = c.onStdout ? r.out : r.err;
    EXPECT_NE(text.find(c.text), std::string::npos) << c.args << ":\n" << text;
    if (c.absent != nullptr) {
      EXPECT_EQ(text.find(c.absent), std::string::npos) << c.args << ":\n" << text;
    }
    EXPECT_EQ((r.out + r.err).find("/xqtrack"), std::string::npos) << c.args << ": the program's name only";
  }
}

// The same clip as Y4M, in MP4 and in Matroska (lossless, so the luma is the
// same), and as Matroska on standard input: the same positions, with the
// rate and length of each stream.
TEST_F(Usage, ReadsTheContainersFfmpegMakes) {
  const std::string y4m = MakeClip();
  if (y4m.empty()) GTEST_SKIP() << "ffmpeg cannot make the test clip: " << xqtest::ReadText(dir / "ffmpeg.txt");
  const Result reference = Run("run --json " + Quote(y4m));
  ASSERT_EQ(reference.status, 0) << reference.err;
  ASSERT_GE(Lines(reference.out).size(), 3u);
  struct Case {
    const char* file;
    const char* args;
  } cases[] = {{"box.mp4", "-c:v libx264 -qp 0 -preset ultrafast"}, {"box.mkv", "-c:v ffv1"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(Convert(y4m, c.args, dir / c.file)) << xqtest::ReadText(dir / "ffmpeg.txt");
    const Result r = Run("run --json " + Quote(dir / c.file));
    EXPECT_EQ(r.status, 0) << c.file << ": " << r.err;
    EXPECT_EQ(r.out, reference.out) << c.file;
    EXPECT_NE(r.err.find("200 frames (8.00 s at 25 fps)"), std::string::npos) << c.file << ": " << r.err;
  }
  const Result piped = Run("run --json --format ffmpeg -", dir / "box.mkv");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, reference.out);
  // A lossy encoding still gives the start and the moves after the box.
  ASSERT_TRUE(Convert(y4m, "-c:v libx264 -preset ultrafast", dir / "lossy.mp4"));
  const Result lossy = Run("run --json " + Quote(dir / "lossy.mp4"));
  ASSERT_EQ(lossy.status, 0) << lossy.err;
  const std::vector<std::string> lines = Lines(lossy.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(lines[0]).at("kind"), "start");
  EXPECT_EQ(nlohmann::json::parse(lines[1]).at("kind"), "move");
}

// Paths of special files that are not capture devices (a pipe named
// /dev/stdin) are read as Y4M or raw frames, by their data.
TEST_F(Usage, SpecialFilesAreReadByTheirData) {
  if (!std::filesystem::exists("/dev/stdin")) GTEST_SKIP() << "no /dev/stdin";
  const std::vector<xqhosttest::Frame> clip = xqhosttest::BoxClip(160, 120, 40, 4);
  const std::string y4m = Write("clip.y4m", xqhosttest::Y4M(clip, 160, 120, "420jpeg"));
  const std::string raw = Write("clip.bin", xqhosttest::Raw(clip));
  const Result file = Run("run --json " + Quote(y4m));
  ASSERT_EQ(file.status, 0) << file.err;
  const Result viaY4M = Run("run --json /dev/stdin", y4m);
  EXPECT_EQ(viaY4M.status, 0) << viaY4M.err;
  EXPECT_EQ(viaY4M.out, file.out);
  const Result viaRaw = Run("run --json --size 160x120 /dev/stdin", raw);
  EXPECT_EQ(viaRaw.status, 0) << viaRaw.err;
  EXPECT_EQ(viaRaw.out, file.out);
}

TEST_F(Usage, ProgressOnATerminalOnlyAndQuiet) {
  const std::string y4m = Write("clip.y4m", xqhosttest::Y4M(xqhosttest::BoxClip(160, 120, 60, 3), 160, 120, "420jpeg"));
  const Result plain = Run("run " + Quote(y4m));
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err.find('\r'), std::string::npos) << "no progress bar when standard error is a file";
  EXPECT_NE(plain.err.find("60 frames"), std::string::npos) << plain.err;
  const Result quiet = Run("run --quiet " + Quote(y4m));
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, plain.out);
  const Result failed = Run("run --quiet " + Quote(dir / "missing.y4m"));
  EXPECT_EQ(failed.status, 2);
  EXPECT_NE(failed.err.find("no such file"), std::string::npos) << "errors are still reported";
  const Result limited = Run("run --frames 30 " + Quote(y4m));
  EXPECT_NE(limited.err.find("30 frames"), std::string::npos) << limited.err;

  // On a terminal (a pseudo-terminal made by script), the bar reaches 100%.
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script program for a terminal";
  const std::string tty = dir / "tty.txt";
  const std::string command = "script -qec \"'" + std::string(XQTRACK_CLI) + "' run " + Quote(y4m) +
                              " >/dev/null\" /dev/null > " + Quote(tty) + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << xqtest::ReadText(tty);
  const std::string shown = xqtest::ReadText(tty);
  EXPECT_NE(shown.find("100%  60/60 frames"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r"), std::string::npos) << shown;
}

TEST(ProgressLine, FramesShareSpeedAndTimeLeft) {
  struct Case {
    long long done, total;
    double elapsed;
    const char* line;
  } cases[] = {
      {0, 200, 0, "[....................]   0%  0/200 frames"},
      {50, 200, 0.5, "[#####...............]  25%  50/200 frames  100 fps  0:02 left"},
      {199, 200, 10, "[###################.]  99%  199/200 frames  20 fps  0:00 left"},
      {200, 200, 4, "[####################] 100%  200/200 frames  50 fps  0:00 left"},
      {1, 90001, 1, "[....................]   0%  1/90001 frames  1 fps  25:00:00 left"},
      {300, 200, 1, "[####################] 100%  200/200 frames  200 fps  0:00 left"},  // more than announced
  };
  for (const Case& c : cases) EXPECT_EQ(xqhost::ProgressLine(c.done, c.total, c.elapsed), c.line) << c.done;
}

#if !defined(_WIN32)
// The program running with a pipe into its standard input and one out of its
// standard output (standard error into a file), driven a frame at a time.
class Running {
 public:
  Running(const std::vector<std::string>& args, const std::string& errPath) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) dup2(err, 2);
      close(in[1]);
      close(out[0]);
      std::vector<char*> argv{const_cast<char*>("xqtrack")};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(XQTRACK_CLI, argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
    signal(SIGPIPE, SIG_IGN);
  }
  ~Running() {
    CloseInput();
    if (m_out >= 0) close(m_out);
    if (m_pid > 0) Wait();
    signal(SIGPIPE, SIG_DFL);
  }
  bool Started() const { return m_pid > 0; }
  bool Write(const uint8_t* data, size_t n) {
    for (size_t at = 0; at < n;) {
      const ssize_t w = write(m_in, data + at, n - at);
      if (w <= 0) return false;
      at += static_cast<size_t>(w);
    }
    return true;
  }
  void CloseInput() {
    if (m_in >= 0) close(m_in);
    m_in = -1;
  }
  // The next line of output; false at its end (or when nothing comes for a
  // long while: a broken run, not a measure).
  bool ReadLine(std::string& line) {
    for (;;) {
      const size_t nl = m_received.find('\n');
      if (nl != std::string::npos) {
        line = m_received.substr(0, nl);
        m_received.erase(0, nl + 1);
        return true;
      }
      pollfd p{m_out, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return false;
      char buf[4096];
      const ssize_t n = read(m_out, buf, sizeof buf);
      if (n <= 0) return false;
      m_received.append(buf, static_cast<size_t>(n));
    }
  }
  // Reads lines until one of the kind; false when the output ends first.
  bool ReadUntilKind(const std::string& kind, std::string& line) {
    while (ReadLine(line))
      if (nlohmann::json::parse(line).at("kind") == kind) return true;
    return false;
  }
  void Signal(int sig) { kill(m_pid, sig); }
  // The exit status, or -1 when it did not exit by itself.
  int Wait() {
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t m_pid = -1;
  int m_in = -1, m_out = -1;
  std::string m_received;
};

class Bridge : public Usage {
 protected:
  void SetUp() override {
    y4m = xqhosttest::Y4M(clip, 320, 240, "420jpeg");
    header = y4m.size() - kFrameBytes * clip.size();
    // Where the first move comes, from a run over the same clip in a file.
    const Result whole = Run("run --json " + Quote(Write("clip.y4m", y4m)));
    ASSERT_EQ(whole.status, 0) << whole.err;
    for (const std::string& l : Lines(whole.out))
      if (firstMoveFrame == 0 && nlohmann::json::parse(l).at("kind") == "move") firstMoveFrame = nlohmann::json::parse(l).at("frame");
    ASSERT_GT(firstMoveFrame, 0u);
    ASSERT_LT(firstMoveFrame + 10, clip.size());
  }
  // The header and frames [from, to) of the clip.
  bool Feed(Running& r, size_t from, size_t to) {
    bool ok = from > 0 || r.Write(y4m.data(), header);
    for (size_t f = from; ok && f < to; ++f) ok = r.Write(y4m.data() + header + f * kFrameBytes, kFrameBytes);
    return ok;
  }

  static constexpr size_t kFrameBytes = 6 + 320 * 240 + 2 * 160 * 120;  // "FRAME\n", the luma, 4:2:0 chroma
  const std::vector<xqhosttest::Frame> clip = xqhosttest::BoxClip(320, 240, 100, 3);
  xqtest::Bytes y4m;
  size_t header = 0;
  size_t firstMoveFrame = 0;
};

// A live bridge: frames written into xqtrack's standard input a few at a
// time, its standard output read as it comes. The first aimed move must
// arrive while the writer still holds back the rest of the clip; output held
// in a buffer until the end would never arrive.
TEST_F(Bridge, PositionsArriveThroughAPipeWhileTheInputFlows) {
  Running r({"run", "--json", "--quiet", "-"}, dir / "stderr.txt");
  ASSERT_TRUE(r.Started());
  const size_t heldBack = firstMoveFrame + 3;
  ASSERT_TRUE(Feed(r, 0, heldBack));
  std::string move;
  ASSERT_TRUE(r.ReadUntilKind("move", move)) << "no move arrived while the input was still open";
  EXPECT_LT(nlohmann::json::parse(move).at("frame").get<size_t>(), heldBack);
  Feed(r, heldBack, clip.size());
  r.CloseInput();
  std::string line;
  while (r.ReadLine(line)) {
  }
  EXPECT_EQ(r.Wait(), 0) << xqtest::ReadText(dir / "stderr.txt");
}

// Ctrl-C ends a live run as the end of its input would: the summary, exit
// status 0, and an overlay video of whole frames.
TEST_F(Bridge, InterruptEndsTheRunCleanly) {
  const std::string video = dir / "overlay.y4m";
  Running r({"run", "--json", "--video", video, "-"}, dir / "stderr.txt");
  ASSERT_TRUE(r.Started());
  const size_t sent = firstMoveFrame + 3;
  ASSERT_TRUE(Feed(r, 0, sent));
  std::string move;
  ASSERT_TRUE(r.ReadUntilKind("move", move));
  r.Signal(SIGINT);
  Feed(r, sent, sent + 1);  // the reader waits for a frame; this one ends its wait
  std::string line;
  while (r.ReadLine(line)) {
  }
  EXPECT_EQ(r.Wait(), 0) << xqtest::ReadText(dir / "stderr.txt");
  const std::string err = xqtest::ReadText(dir / "stderr.txt");
  EXPECT_NE(err.find("xqtrack run: "), std::string::npos) << err;
  EXPECT_NE(err.find(" frames ("), std::string::npos) << err;
  const size_t bytes = xqhosttest::Slurp(video).size();
  const size_t videoHeader = std::string("YUV4MPEG2 W320 H240 F25:1 Ip A1:1 C420jpeg\n").size();
  ASSERT_GT(bytes, videoHeader);
  EXPECT_EQ((bytes - videoHeader) % kFrameBytes, 0u) << "whole frames only";
  EXPECT_GE((bytes - videoHeader) / kFrameBytes, firstMoveFrame);
}
#endif

// A capture device where the machine has one (a camera or a loopback
// device); otherwise there is nothing to read and the test says so.
TEST_F(Usage, CaptureDevice) {
  std::string device;
  std::error_code ec;
  for (int i = 0; i < 8 && device.empty(); ++i)
    if (std::filesystem::exists("/dev/video" + std::to_string(i), ec)) device = "/dev/video" + std::to_string(i);
  if (device.empty()) GTEST_SKIP() << "no /dev/video* capture device on this machine";
  const Result r = Run("run --json --quiet --frames 5 " + device);
  if (r.status != 0 && r.err.find("cannot open") != std::string::npos)
    GTEST_SKIP() << device << " does not deliver video here: " << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(Lines(r.out).at(0)).at("kind"), "start");
}

}  // namespace

// Video sources: every reader delivers the same luma for the same picture
// (raw YUY2, Y4M, and files FFmpeg made from them losslessly), the size, rate
// and length each reports, the YUY2 made from the luma, and one clear line
// for each source that cannot be opened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "host/HostTestSupport.h"
#include "media/VideoSource.h"

namespace {

using xqhosttest::Quote;
using xqmedia::ReadStatus;
using xqmedia::VideoSource;

// The luma of every frame of a source, rows packed (the stride removed).
std::vector<xqtest::Bytes> ReadLuma(VideoSource& source) {
  std::vector<xqtest::Bytes> frames;
  const int w = source.Info().width, h = source.Info().height;
  ReadStatus status;
  while ((status = source.Next()) == ReadStatus::kFrame) {
    EXPECT_GE(source.Stride(), static_cast<size_t>(w));
    EXPECT_GE(source.LumaBytes(), source.Stride() * h);
    xqtest::Bytes f;
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = source.Luma() + static_cast<size_t>(y) * source.Stride();
      f.insert(f.end(), row, row + w);
    }
    frames.push_back(std::move(f));
  }
  EXPECT_EQ(status, ReadStatus::kEnd) << source.Error();
  return frames;
}

class VideoSources : public testing::Test {
 protected:
  void SetUp() override {
    clip = xqhosttest::BoxClip(kWidth, kHeight, kFrames, 5);
    for (const xqhosttest::Frame& f : clip) {
      xqtest::Bytes luma;
      for (size_t i = 0; i < f.size(); i += 2) luma.push_back(f[i]);
      expected.push_back(std::move(luma));
    }
    xqtest::WriteBytes(dir / "clip.y4m", xqhosttest::Y4M(clip, kWidth, kHeight, "420jpeg"));
    xqtest::WriteBytes(dir / "clip.yuv", xqhosttest::Raw(clip));
  }
  // Makes NAME from the Y4M clip with ffmpeg's output arguments; false when
  // ffmpeg is missing or cannot (then the test skips).
  bool Make(const std::string& name, const std::string& args) {
    const std::string ffmpeg = XQTRACK_FFMPEG;
    if (ffmpeg.empty()) return false;
    const std::string command = "'" + ffmpeg + "' -nostdin -loglevel error -y -i " + Quote(dir / "clip.y4m") + " " +
                                args + " " + Quote(dir / name) + " 2>" + Quote(dir / "ffmpeg.txt");
    return std::system(command.c_str()) == 0;
  }

  static constexpr int kWidth = 160, kHeight = 120, kFrames = 30;
  xqtest::TempDir dir;
  std::vector<xqhosttest::Frame> clip;
  std::vector<xqtest::Bytes> expected;
};

TEST_F(VideoSources, EveryReaderGivesTheSameLuma) {
  struct Case {
    const char* file;
    const char* ffmpegArgs;  // null: written by the test itself
    const char* reader;      // the description's start
  } cases[] = {
      {"clip.y4m", nullptr, "y4m"},
      {"clip.yuv", nullptr, "raw yuy2"},
      {"clip.mkv", "-c:v ffv1", "ffmpeg matroska"},
      {"clip.mp4", "-c:v libx264 -qp 0 -preset ultrafast", "ffmpeg mov,mp4"},
      {"clip.nv12.mkv", "-c:v ffv1 -pix_fmt nv12", "ffmpeg matroska"},  // luma plane beside interleaved chroma
      {"clip.grey.avi", "-c:v rawvideo -vf scale=in_range=pc:out_range=pc,format=gray", "ffmpeg avi"},
      {"clip.yuyv.avi", "-c:v rawvideo -pix_fmt yuyv422", "ffmpeg avi"},  // packed, as cameras give it
  };
  if (!VideoSource::HaveFFmpeg()) GTEST_SKIP() << "built without FFmpeg";
  for (const Case& c : cases) {
    if (c.ffmpegArgs != nullptr && !Make(c.file, c.ffmpegArgs)) {
      ADD_FAILURE() << c.file << ": ffmpeg cannot make it: " << xqtest::ReadText(dir / "ffmpeg.txt");
      continue;
    }
    xqmedia::VideoSourceOptions options;
    if (std::string(c.file) == "clip.yuv") options.rawWidth = kWidth, options.rawHeight = kHeight;
    std::string error;
    std::unique_ptr<VideoSource> source = VideoSource::Open(dir / c.file, options, error);
    ASSERT_TRUE(source) << c.file << ": " << error;
    const xqmedia::VideoInfo& info = source->Info();
    EXPECT_EQ(info.description.rfind(c.reader, 0), 0u) << c.file << ": " << info.description;
    EXPECT_EQ(info.width, kWidth) << c.file;
    EXPECT_EQ(info.height, kHeight) << c.file;
    EXPECT_FALSE(info.live) << c.file;
    if (std::string(c.file) != "clip.yuv") {  // raw data carries no rate
      EXPECT_EQ(info.rateNum * 1.0 / info.rateDen, 25.0) << c.file;
      EXPECT_EQ(info.frameCount, kFrames) << c.file;
    }
    const std::vector<xqtest::Bytes> frames = ReadLuma(*source);
    ASSERT_EQ(frames.size(), expected.size()) << c.file;
    for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i], expected[i]) << c.file << " frame " << i;
  }
}

// The YUY2 copy carries the luma and neutral chroma, whether the reader had
// a luma plane (Y4M, FFmpeg) or packed frames (raw), and is made per frame.
TEST_F(VideoSources, Yuy2HasTheLumaAndNeutralChroma) {
  for (const char* file : {"clip.y4m", "clip.yuv"}) {
    xqmedia::VideoSourceOptions options;
    options.rawWidth = kWidth, options.rawHeight = kHeight;
    std::string error;
    std::unique_ptr<VideoSource> source = VideoSource::Open(dir / file, options, error);
    ASSERT_TRUE(source) << error;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(source->Next(), ReadStatus::kFrame) << file;
      const uint8_t* yuy2 = source->Yuy2();
      ASSERT_NE(yuy2, nullptr);
      ASSERT_EQ(source->Yuy2Bytes(), static_cast<size_t>(kWidth) * kHeight * 2);
      for (size_t p = 0; p < static_cast<size_t>(kWidth) * kHeight; ++p) {
        ASSERT_EQ(yuy2[2 * p], expected[i][p]) << file << " frame " << i << " pixel " << p;
        const int chroma = std::string(file) == "clip.y4m" ? 128 : clip[i][2 * p + 1];  // raw: as it came
        ASSERT_EQ(yuy2[2 * p + 1], chroma) << file;
      }
      EXPECT_EQ(source->Yuy2(), yuy2) << "made once per frame";
      if (std::string(file) == "clip.y4m") {
        EXPECT_NEAR(source->Seconds(), i / 25.0, 1e-9);
      } else {
        EXPECT_LT(source->Seconds(), 0) << "raw data carries no rate";
      }
    }
  }
}

// Sizes and layouts that are converted: an odd width loses its last column;
// RGB and 10-bit pictures become grey of the same size.
TEST_F(VideoSources, ConvertedLayouts) {
  if (!VideoSource::HaveFFmpeg()) GTEST_SKIP() << "built without FFmpeg";
  struct Case {
    const char* file;
    const char* ffmpegArgs;
    int width;
    bool exact;  // the luma is the source's luma, byte for byte
  } cases[] = {
      {"odd.mkv", "-c:v ffv1 -vf crop=159:120:0:0", kWidth - 2, true},
      {"rgb.mkv", "-c:v ffv1 -pix_fmt bgr0", kWidth, false},
      {"deep.mkv", "-c:v ffv1 -pix_fmt yuv420p10le", kWidth, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Make(c.file, c.ffmpegArgs)) << c.file << ": " << xqtest::ReadText(dir / "ffmpeg.txt");
    std::string error;
    std::unique_ptr<VideoSource> source = VideoSource::Open(dir / c.file, {}, error);
    ASSERT_TRUE(source) << c.file << ": " << error;
    EXPECT_EQ(source->Info().width, c.width) << c.file;
    const std::vector<xqtest::Bytes> frames = ReadLuma(*source);
    ASSERT_EQ(frames.size(), expected.size()) << c.file;
    for (size_t i = 0; i < frames.size(); ++i) {
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < c.width; ++x) {
          const int got = frames[i][static_cast<size_t>(y) * c.width + x];
          const int want = expected[i][static_cast<size_t>(y) * kWidth + x];
          ASSERT_NEAR(got, want, c.exact ? 0 : 24) << c.file << " frame " << i << " at " << x << "," << y;
        }
    }
  }
}

TEST_F(VideoSources, RefusedWithOneClearLine) {
  xqtest::WriteText(dir / "notes.txt", "not a video at all\n");
  xqtest::WriteText(dir / "clip.y4m.txt", "");
  struct Case {
    std::string url;
    std::string inputFormat;
    const char* message;
    bool needsFFmpeg;
  } cases[] = {
      {dir / "missing.mp4", "", "missing.mp4: no such file", false},
      {dir.path().string(), "", "is a directory", false},
      {dir / "notes.txt", "", "not a video that FFmpeg reads", true},
      {dir / "clip.y4m.txt", "", "needs --size WxH", true},
      {dir / "notes.txt", "no-such-format", "FFmpeg has no input format 'no-such-format'", true},
      {"/dev/video-none", "", "/dev/video-none: cannot open", true},
      {"tcp://127.0.0.1:1", "mpegts", "tcp://127.0.0.1:1: cannot open: Connection refused", true},
  };
  for (const Case& c : cases) {
    if (c.needsFFmpeg && !VideoSource::HaveFFmpeg()) continue;
    xqmedia::VideoSourceOptions options;
    options.inputFormat = c.inputFormat;
    options.timeoutMs = 5000;
    std::string error;
    EXPECT_FALSE(VideoSource::Open(c.url, options, error)) << c.url;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.url << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

#if !defined(_WIN32)
// A free UDP port on the loopback interface (bound and released at once).
int FreeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// A network stream (MPEG-TS over UDP on the loopback interface, sent by
// ffmpeg at its frame rate) is live: no length, its own rate and size, and
// frames as they arrive.
TEST_F(VideoSources, NetworkStreamIsLive) {
  if (!VideoSource::HaveFFmpeg()) GTEST_SKIP() << "built without FFmpeg";
  const std::string ffmpeg = XQTRACK_FFMPEG;
  if (ffmpeg.empty()) GTEST_SKIP() << "ffmpeg is not installed";
  const int port = FreeUdpPort();
  ASSERT_GT(port, 0);
  const std::string url = "udp://127.0.0.1:" + std::to_string(port);
  const pid_t sender = fork();
  ASSERT_GE(sender, 0);
  if (sender == 0) {
    // Twenty seconds of the clip looped, at its rate; ended by the test.
    execl(ffmpeg.c_str(), "ffmpeg", "-nostdin", "-loglevel", "quiet", "-re", "-stream_loop", "20", "-i",
          (dir / "clip.y4m").c_str(), "-c:v", "mpeg4", "-g", "5", "-f", "mpegts", (url + "?pkt_size=1316").c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  xqmedia::VideoSourceOptions options;
  options.timeoutMs = 15000;
  std::string error;
  std::unique_ptr<VideoSource> source = VideoSource::Open(url, options, error);
  EXPECT_TRUE(source) << error;
  if (source) {
    EXPECT_TRUE(source->Info().live);
    EXPECT_EQ(source->Info().frameCount, -1);
    EXPECT_EQ(source->Info().width, kWidth);
    EXPECT_EQ(source->Info().height, kHeight);
    EXPECT_EQ(source->Info().rateNum * 1.0 / source->Info().rateDen, 25.0);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(source->Next(), ReadStatus::kFrame) << source->Error();
  }
  kill(sender, SIGTERM);
  int status = 0;
  waitpid(sender, &status, 0);
}

// A listener on the loopback interface that takes the connection and never
// answers, as a camera that hangs: an open waiting on it breaks off when a
// stop is asked for ("interrupted", long before its wait would run out),
// and without a stop it gives up when the wait runs out.
TEST_F(VideoSources, AStopBreaksOffAnOpenThatWaits) {
  if (!VideoSource::HaveFFmpeg()) GTEST_SKIP() << "built without FFmpeg";
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 16), 0);  // connections complete in the backlog; none is accepted
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string hostPort = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  const struct {
    std::string url, inputFormat;
  } sources[] = {{"rtsp://" + hostPort + "/stream", ""}, {"tcp://" + hostPort, "mpegts"}};
  for (const auto& src : sources) {
    for (const bool stop : {true, false}) {
      SCOPED_TRACE(src.url + (stop ? ", stopped" : ", waited out"));
      xqmedia::VideoSourceOptions options;
      options.inputFormat = src.inputFormat;
      options.timeoutMs = stop ? 20000 : 300;
      int polls = 0;  // the open's own thread asks
      options.stopRequested = [&] { return stop && ++polls > 3; };
      std::string error;
      EXPECT_FALSE(VideoSource::Open(src.url, options, error));
      EXPECT_EQ(error, src.url + ": " + (stop ? "interrupted" : "no answer within 0.3 s"));
    }
  }
  close(fd);
}
#endif

}  // namespace

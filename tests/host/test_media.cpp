// Video input and output of the host program: the Y4M header, the readers of
// raw YUY2 and Y4M data (luma kept, chroma neutral), their errors, and the
// Y4M writer read back.
#include <gtest/gtest.h>

#include <string>

#include "host/HostTestSupport.h"
#include "media/FrameReader.h"

namespace {

using xqhosttest::Frame;
using xqmedia::FrameReader;
using xqmedia::ReadStatus;

// Each header line goes through ParseY4MHeader and its fields are compared one by one. A rate that
// is absent or 0:0 comes out as 0 and 0, and tags may stand in either order, as H before W shows.
// The chroma count covers both planes of a frame: 17x13 in 4:2:0 halves to 9x7 after rounding up,
// so 2 * 63 = 126 bytes.
TEST(Y4MHeader, Accepted) {
  struct Case {
    const char* line;
    int w, h, num, den;
    size_t chroma;
  } cases[] = {
      {"YUV4MPEG2 W320 H240 F25:1 Ip A1:1 C420jpeg", 320, 240, 25, 1, 2 * 160 * 120},
      {"YUV4MPEG2 W320 H240 F30000:1001", 320, 240, 30000, 1001, 2 * 160 * 120},  // no C: 4:2:0
      {"YUV4MPEG2 H12 W16 C422 XYSCSS=422", 16, 12, 0, 0, 2 * 8 * 12},
      {"YUV4MPEG2 W17 H13 C420mpeg2", 17, 13, 0, 0, 2 * 9 * 7},                     // odd sizes round up
      {"YUV4MPEG2 W16 H12 C444 F0:0", 16, 12, 0, 0, 2 * 16 * 12},                   // 0:0 is "unknown"
      {"YUV4MPEG2 W16 H12 Cmono", 16, 12, 0, 0, 0},
      {"YUV4MPEG2 W16 H12 C420paldv  F50:1", 16, 12, 50, 1, 2 * 8 * 6},             // double space
  };
  for (const Case& c : cases) {
    // A fresh header for each case, so a rate or size parsed from one line cannot pass for the
    // result of the next.
    xqmedia::Y4MHeader h;
    std::string error;
    ASSERT_TRUE(xqmedia::ParseY4MHeader(c.line, h, error)) << c.line << ": " << error;
    EXPECT_EQ(h.width, c.w) << c.line;
    EXPECT_EQ(h.height, c.h) << c.line;
    EXPECT_EQ(h.rateNum, c.num) << c.line;
    EXPECT_EQ(h.rateDen, c.den) << c.line;
    EXPECT_EQ(h.chromaBytes, c.chroma) << c.line;
  }
}

// A tag that is present but malformed is refused even where leaving it out is accepted: no F gives
// an unknown rate, while F25 without its colon is an error. Colour names are not matched by prefix
// alone, since C420p10 fails although C420mpeg2 passes.
TEST(Y4MHeader, Refused) {
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"YUV4MPEG W320 H240", "not a Y4M stream"},
      {"", "not a Y4M stream"},
      {"YUV4MPEG2 W320 H240 C411", "unsupported Y4M colour space 'C411'"},
      {"YUV4MPEG2 W320 H240 C420p10", "unsupported Y4M colour space 'C420p10'"},
      {"YUV4MPEG2 W320 H240 C444alpha", "unsupported Y4M colour space"},
      {"YUV4MPEG2 W320", "without width or height"},
      {"YUV4MPEG2 W0 H240", "bad Y4M width"},
      {"YUV4MPEG2 W-16 H240", "bad Y4M width"},
      {"YUV4MPEG2 W16x H240", "bad Y4M width"},
      {"YUV4MPEG2 W320 H99999999999", "bad Y4M height"},
      {"YUV4MPEG2 W16384 H16384", "out of range"},
      {"YUV4MPEG2 W20000 H10", "out of range"},
      {"YUV4MPEG2 W320 H240 F25", "bad Y4M frame rate"},
      {"YUV4MPEG2 W320 H240 F-1:1", "bad Y4M frame rate"},
  };
  for (const Case& c : cases) {
    xqmedia::Y4MHeader h;
    std::string error;
    EXPECT_FALSE(xqmedia::ParseY4MHeader(c.line, h, error)) << c.line;
    // The message is looked for as a part of the error, so the parser may add detail around it.
    EXPECT_NE(error.find(c.message), std::string::npos) << c.line << " -> " << error;
  }
}

// Both sides must be positive whole numbers with nothing before, between or after them but one x,
// in either case.
TEST(FrameSize, Parse) {
  int w = 0, h = 0;
  EXPECT_TRUE(xqmedia::ParseSize("640x480", w, h));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_TRUE(xqmedia::ParseSize("16X12", w, h));
  for (const char* bad : {"640", "640x", "x480", "0x480", "640x-1", "640x480x2", " 640x480", "axb", ""})
    EXPECT_FALSE(xqmedia::ParseSize(bad, w, h)) << bad;
}

// Fixture with a temporary folder and a clip of three 32x24 YUY2 frames. Each frame takes 32 * 24
// * 2 = 1536 bytes, luma at the even offsets and chroma at the odd ones; the tests' sizes and cut
// points depend on these numbers.
class Reader : public testing::Test {
 protected:
  std::string Write(const std::string& name, const xqtest::Bytes& bytes) {
    const std::string path = dir / name;
    xqtest::WriteBytes(path, bytes);
    return path;
  }
  // All frames of a reader, and how it ended.
  ReadStatus ReadAll(FrameReader& r, std::vector<Frame>& frames) {
    // One buffer serves every call of Next; push_back copies it, so later frames do not overwrite
    // those already collected.
    Frame f(r.FrameBytes());
    ReadStatus s;
    while ((s = r.Next(f.data())) == ReadStatus::kFrame) frames.push_back(f);
    return s;
  }
  xqtest::TempDir dir;
  std::vector<Frame> clip = xqhosttest::BoxClip(32, 24, 3, 2);
};

TEST_F(Reader, RawAndEveryY4MLayoutGiveTheSameLuma) {
  const std::string raw = Write("clip.yuv", xqhosttest::Raw(clip));
  for (const char* colour : {"420jpeg", "422", "444", "mono", ""}) {
    const std::string y4m = Write("clip.y4m", xqhosttest::Y4M(clip, 32, 24, colour));
    std::string error;
    // Size 0x0 leaves the dimensions to the stream's own header.
    auto r = FrameReader::Open(y4m, xqmedia::Format::kAuto, 0, 0, error);
    ASSERT_TRUE(r) << colour << ": " << error;
    EXPECT_TRUE(r->IsY4M());
    EXPECT_EQ(r->Width(), 32);
    EXPECT_EQ(r->Height(), 24);
    EXPECT_EQ(r->RateNum(), 25);
    EXPECT_EQ(r->FrameCount(), 3);
    std::vector<Frame> got;
    ASSERT_EQ(ReadAll(*r, got), ReadStatus::kEnd) << r->Error();
    ASSERT_EQ(got.size(), clip.size());
    for (size_t k = 0; k < clip.size(); ++k)
      for (size_t i = 0; i < clip[k].size(); i += 2) {
        // Only even offsets are compared with the clip. The odd ones must be 128 whatever chroma
        // the layout stored, mono included.
        ASSERT_EQ(got[k][i], clip[k][i]) << colour << " frame " << k << " byte " << i;
        ASSERT_EQ(got[k][i + 1], 128) << "chroma is neutral";
      }
  }
  std::string error;
  // Raw data has no header, so the size comes from the caller; 4608 bytes at 1536 each make the 3
  // frames expected.
  auto r = FrameReader::Open(raw, xqmedia::Format::kAuto, 32, 24, error);
  ASSERT_TRUE(r) << error;
  EXPECT_FALSE(r->IsY4M());
  EXPECT_EQ(r->FrameCount(), 3);
  std::vector<Frame> got;
  ASSERT_EQ(ReadAll(*r, got), ReadStatus::kEnd);
  EXPECT_EQ(got, clip);  // raw frames come through byte for byte
}

// Open refuses these inputs before any frame is read. The 64x48 case needs 6144 bytes where the
// file has 4608. An odd width fails here although ParseY4MHeader accepts one, because YUY2 stores
// pixels in pairs.
TEST_F(Reader, OpenErrors) {
  const std::string raw = Write("clip.yuv", xqhosttest::Raw(clip));
  struct Case {
    std::string path;
    xqmedia::Format format;
    int w, h;
    const char* message;
  } cases[] = {
      {dir / "missing.yuv", xqmedia::Format::kAuto, 32, 24, "no such file"},
      {dir.path().string(), xqmedia::Format::kAuto, 32, 24, "is a directory"},
      {raw, xqmedia::Format::kAuto, 0, 0, "needs --size"},
      {raw, xqmedia::Format::kY4M, 0, 0, "not a Y4M stream"},
      {raw, xqmedia::Format::kRaw, 33, 24, "odd width"},
      {raw, xqmedia::Format::kRaw, 64, 48, "less than one 64x48 YUY2 frame"},
      {raw, xqmedia::Format::kRaw, 20000, 2, "out of range"},
      {Write("odd.y4m", xqhosttest::Y4M(clip, 31, 24, "420jpeg")), xqmedia::Format::kAuto, 0, 0, "odd width 31"},
      {Write("c411.y4m", xqhosttest::Y4M(clip, 32, 24, "411")), xqmedia::Format::kAuto, 0, 0, "colour space 'C411'"},
      {Write("nolf.y4m", {'Y', 'U', 'V', '4', 'M', 'P', 'E', 'G', '2', ' ', 'W', '1'}), xqmedia::Format::kAuto, 0, 0,
       "header ends without a newline"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(FrameReader::Open(c.path, c.format, c.w, c.h, error)) << c.path;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.path << " -> " << error;
  }
}

// Open succeeds on each damaged file; the fault appears only when Next reaches it, after the
// intact frames are delivered. For cut.yuv, 4608 - 100 = 4508 bytes hold two frames (3072) and
// 1436 bytes of the third.
TEST_F(Reader, DamagedDataEndsWithAReasonAfterTheWholeFrames) {
  const xqtest::Bytes raw = xqhosttest::Raw(clip);
  const xqtest::Bytes y4m = xqhosttest::Y4M(clip, 32, 24, "420jpeg");
  // Marker and 4:2:0 planes: 6 + 1152 = 1158 bytes. Cutting that much less 3 from the end leaves
  // just the first three bytes of the last marker.
  const size_t y4mFrame = 6 + 32 * 24 * 3 / 2;
  struct Case {
    const char* name;
    xqtest::Bytes bytes;
    size_t whole;
    const char* message;
  } cases[] = {
      {"cut.yuv", xqtest::Bytes(raw.begin(), raw.end() - 100), 2, "frame 2 is truncated: 1436 of 1536 bytes"},
      {"cut.y4m", xqtest::Bytes(y4m.begin(), y4m.end() - 100), 2, "frame 2 is truncated"},
      {"cut-marker.y4m", xqtest::Bytes(y4m.begin(), y4m.end() - y4mFrame + 3), 2, "truncated frame header"},
      // A header that announces a smaller picture: the next marker is not where it should be.
      {"wrong-size.y4m", xqhosttest::Y4M(clip, 32, 24, "420jpeg"), 1, "no FRAME marker"},
  };
  // The last case reads the stream as 32x20 frames.
  std::string text(cases[3].bytes.begin(), cases[3].bytes.end());
  // The replacement has the same length, so the frame data does not shift. A 32x20 frame takes 960
  // bytes of the 1152 present, so the reader looks for the second marker 192 bytes too early,
  // inside the first frame's chroma.
  text.replace(text.find("H24"), 3, "H20");
  cases[3].bytes.assign(text.begin(), text.end());
  for (Case& c : cases) {
    const bool isRaw = std::string(c.name).ends_with(".yuv");
    std::string error;
    auto r = FrameReader::Open(Write(c.name, c.bytes), xqmedia::Format::kAuto, isRaw ? 32 : 0, isRaw ? 24 : 0, error);
    ASSERT_TRUE(r) << c.name << ": " << error;
    std::vector<Frame> got;
    EXPECT_EQ(ReadAll(*r, got), ReadStatus::kError) << c.name;
    // The partial frame is not handed out as a frame.
    EXPECT_EQ(got.size(), c.whole) << c.name;
    EXPECT_NE(r->Error().find(c.message), std::string::npos) << c.name << " -> " << r->Error();
    Frame f(r->FrameBytes());
    // Another call must repeat the error, not report a normal end or pick up again at a later
    // marker.
    EXPECT_EQ(r->Next(f.data()), ReadStatus::kError) << "an error is final";
  }
}

// The rate must return as the exact fraction 30000:1001, not rounded to a decimal.
TEST_F(Reader, WriterOutputReadsBack) {
  xqmedia::Y4MWriter w;
  std::string error;
  const std::string path = dir / "out.y4m";
  ASSERT_TRUE(w.Open(path, 32, 24, 30000, 1001, error)) << error;
  for (const Frame& f : clip) ASSERT_TRUE(w.Write(f.data(), error)) << error;
  // Close can fail too, so its result is checked before the file is opened for reading.
  ASSERT_TRUE(w.Close(error)) << error;
  auto r = FrameReader::Open(path, xqmedia::Format::kAuto, 0, 0, error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->RateNum(), 30000);
  EXPECT_EQ(r->RateDen(), 1001);
  std::vector<Frame> got;
  ASSERT_EQ(ReadAll(*r, got), ReadStatus::kEnd) << r->Error();
  ASSERT_EQ(got.size(), clip.size());
  // Luma only, as the Y4M reader puts 128 in place of the chroma.
  for (size_t i = 0; i < clip[0].size(); i += 2) ASSERT_EQ(got[1][i], clip[1][i]);

  // The closed writer is used again: a missing parent folder is not created, and an odd width is
  // refused as it is on reading.
  EXPECT_FALSE(w.Open(dir / "no-such-folder/out.y4m", 32, 24, 25, 1, error));
  EXPECT_FALSE(w.Open(dir / "odd.y4m", 31, 24, 25, 1, error));
}

}  // namespace

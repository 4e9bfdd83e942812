// Video input for the host program: raw packed YUY2 and YUV4MPEG2 (Y4M), from
// a file or from standard input, delivered frame by frame as packed YUY2.
//
// Y4M: 8-bit 4:2:0 (any chroma siting), 4:2:2, 4:4:4 or mono, size and rate
// from the header. Only the luma is read into the YUY2 frame; the chroma bytes
// are set to the neutral 128 (the tracker uses luma only).
#ifndef XQTRACK_TOOLS_MEDIA_FRAMEREADER_H
#define XQTRACK_TOOLS_MEDIA_FRAMEREADER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace xqmedia {

// kFFmpeg: not read here (see VideoSource).
enum class Format { kAuto, kRaw, kY4M, kFFmpeg };

struct Y4MHeader {
  int width = 0, height = 0;
  int rateNum = 0, rateDen = 0;  // 0/0: not given
  std::string colour = "420jpeg";
  size_t chromaBytes = 0;        // per frame, after the luma plane
};

// The largest frames read: 16384 pixels a side and 2^25 pixels (8K UHD).
inline constexpr int kMaxSide = 16384;
inline constexpr long long kMaxPixels = 1LL << 25;
// Whether width x height lies inside those limits; else a message.
bool CheckFrameSize(int width, int height, std::string& error);

// Parses a stream header line (without its newline). False, with a message
// for the user, when it is not a Y4M header, uses an unsupported layout or
// announces a frame beyond the limits above.
bool ParseY4MHeader(std::string_view line, Y4MHeader& out, std::string& error);

// Whether path names something to read: false, with "PATH: no such file"
// or "PATH: is a directory", when it does not.
bool CheckInputPath(const std::string& path, std::string& error);

// "640x480" (or "640X480") into width and height, both positive.
bool ParseSize(std::string_view text, int& width, int& height);

enum class ReadStatus { kFrame, kEnd, kError };

class FrameReader {
 public:
  // path "-" is standard input. kAuto: Y4M when the data begins with the
  // Y4M signature, else raw YUY2 of rawWidth x rawHeight. Null with a message
  // on failure (missing file, bad header, no size for raw input, ...).
  static std::unique_ptr<FrameReader> Open(const std::string& path, Format format, int rawWidth,
                                           int rawHeight, std::string& error);
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  int Width() const { return m_width; }
  int Height() const { return m_height; }
  size_t FrameBytes() const { return static_cast<size_t>(m_width) * m_height * 2; }
  bool IsY4M() const { return m_y4m; }
  // Frame rate from a Y4M header; 0/0 for raw input or when the header has none.
  int RateNum() const { return m_rateNum; }
  int RateDen() const { return m_rateDen; }
  // Frames in the input when its length is known (a regular file), else -1.
  long long FrameCount() const { return m_frameCount; }

  // kFrame: yuy2 (FrameBytes() bytes) holds the next frame. kEnd: the input
  // ended after a whole frame. kError: Error() says what is wrong with the
  // data (a truncated frame, a missing frame marker, a read error).
  ReadStatus Next(uint8_t* yuy2);
  // Y4M only: the next frame's luma plane (Width() bytes a row, no padding),
  // inside the reader until the next call. Raw input: kError.
  ReadStatus NextLuma(const uint8_t*& luma);
  const std::string& Error() const { return m_error; }
  long long FramesRead() const { return m_framesRead; }

 private:
  FrameReader() = default;
  // The steps of Open: the file (or standard input) and its length when it
  // has one; whether the data starts with the Y4M signature; the Y4M
  // header, or the size of raw frames checked against the length.
  bool OpenInput(const std::string& path, long long& fileBytes, std::string& error);
  bool PeekSignature();
  bool ReadY4MHeader(long long fileBytes, std::string& error);
  bool SetRawSize(int width, int height, long long fileBytes, std::string& error);
  ReadStatus NextRaw(uint8_t* yuy2);
  ReadStatus NextY4M(const uint8_t*& luma);
  std::string FrameName() const;  // "NAME: frame N" of the frame being read
  size_t Read(uint8_t* dst, size_t n);
  bool ReadLine(std::string& line, size_t limit, bool& sawEof);
  ReadStatus Fail(std::string message);

  std::FILE* m_file = nullptr;
  bool m_ownsFile = false;
  std::string m_name;
  std::vector<uint8_t> m_pending;  // bytes read ahead to detect the format
  size_t m_pendingPos = 0;
  bool m_y4m = false;
  int m_width = 0, m_height = 0;
  int m_rateNum = 0, m_rateDen = 0;
  size_t m_chromaBytes = 0;
  std::string m_colour;
  long long m_frameCount = -1;
  long long m_framesRead = 0;
  std::vector<uint8_t> m_plane;    // luma and chroma planes of one Y4M frame
  std::string m_error;
};

// Writes packed YUY2 frames as a Y4M 4:2:0 file that any player opens.
class Y4MWriter {
 public:
  Y4MWriter() = default;
  ~Y4MWriter();
  Y4MWriter(const Y4MWriter&) = delete;
  Y4MWriter& operator=(const Y4MWriter&) = delete;

  bool Open(const std::string& path, int width, int height, int rateNum, int rateDen, std::string& error);
  bool Write(const uint8_t* yuy2, std::string& error);
  // Flushes and closes; false when anything could not be written.
  bool Close(std::string& error);
  bool IsOpen() const { return m_file != nullptr; }

 private:
  std::FILE* m_file = nullptr;
  std::string m_path;
  int m_width = 0, m_height = 0;
  std::vector<uint8_t> m_planes;
};

}  // namespace xqmedia

#endif  // XQTRACK_TOOLS_MEDIA_FRAMEREADER_H

/*
 * Picks a reader for a source and keeps the current frame as a luma plane, with packed YUY2 beside
 * it, made on request when the reader did not supply it. VideoSource::Open asks ChooseReader, then
 * builds either a FileSource over FrameReader or the FFmpeg source. FileSource::Next passes a
 * picture to SetFrame or SetPackedFrame, which set the pointers behind Luma() and Yuy2(), or an
 * error to Fail, which clears them. Those pointers refer to reused buffers, so they last only
 * until the next call of Next().
 */
#include "media/VideoSource.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "media/FFmpegSource.h"

namespace xqmedia {

void LumaFromYuy2(const uint8_t* yuy2, int width, int height, uint8_t* luma) {
  const size_t pixels = static_cast<size_t>(width) * height;
  // YUY2 stores Y0 U Y1 V, so the luma of pixel i is byte 2 * i: pixels 0, 1 and 2 come from bytes
  // 0, 2 and 4.
  for (size_t i = 0; i < pixels; ++i) luma[i] = yuy2[2 * i];
}

void Yuy2FromLuma(const uint8_t* luma, size_t stride, int width, int height, uint8_t* yuy2) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = luma + static_cast<size_t>(y) * stride;
    uint8_t* out = yuy2 + static_cast<size_t>(y) * width * 2;
    for (int x = 0; x < width; ++x) {
      out[2 * x] = row[x];
      out[2 * x + 1] = 128;
    }
  }
}

// Stores the pointer without copying, so the plane must outlive the frame. Clearing m_packed makes
// Yuy2() convert the new picture instead of returning the previous one.
ReadStatus VideoSource::SetFrame(const uint8_t* luma, size_t stride, double seconds) {
  m_luma = luma;
  m_stride = stride;
  m_seconds = seconds;
  m_packed = nullptr;
  ++m_framesRead;
  return ReadStatus::kFrame;
}

ReadStatus VideoSource::SetPackedFrame(const uint8_t* yuy2, double seconds) {
  m_plane.resize(static_cast<size_t>(m_info.width) * m_info.height);
  LumaFromYuy2(yuy2, m_info.width, m_info.height, m_plane.data());
  SetFrame(m_plane.data(), static_cast<size_t>(m_info.width), seconds);
  // Must follow SetFrame, which clears m_packed. Yuy2() then returns the caller's buffer directly,
  // so that buffer has to stay unchanged while the frame is current.
  m_packed = yuy2;
  return ReadStatus::kFrame;
}

// With both pointers null, Luma() and Yuy2() return null after a failure instead of a stale
// picture.
ReadStatus VideoSource::Fail(std::string message) {
  m_error = std::move(message);
  m_luma = nullptr;
  m_packed = nullptr;
  return ReadStatus::kError;
}

const uint8_t* VideoSource::Yuy2() {
  if (m_luma == nullptr) return nullptr;
  // The result is cached in m_packed, so further calls for the same frame cost nothing.
  if (m_packed == nullptr) {
    m_yuy2.resize(Yuy2Bytes());
    Yuy2FromLuma(m_luma, m_stride, m_info.width, m_info.height, m_yuy2.data());
    m_packed = m_yuy2.data();
  }
  return m_packed;
}

namespace {

// Raw YUY2 and Y4M through the host's own reader.
class FileSource final : public VideoSource {
 public:
  static std::unique_ptr<VideoSource> Open(const std::string& url, const VideoSourceOptions& options,
                                           std::string& error) {
    std::unique_ptr<FrameReader> reader =
        FrameReader::Open(url, options.format, options.rawWidth, options.rawHeight, error);
    if (!reader) return nullptr;
    return std::unique_ptr<VideoSource>(new FileSource(url, std::move(reader)));
  }

  ReadStatus Next() override {
    // An error is final: the reader is not called again once a message is stored.
    if (!Error().empty()) return ReadStatus::kError;
    // Taken before SetFrame raises the count, so the first frame is at 0. At 30000/1001, the frame
    // after 30 others is at 30 * 1001 / 30000 = 1.001 s. Without a rate the time is -1.
    const double seconds = m_info.rateNum > 0 ? static_cast<double>(FramesRead()) * m_info.rateDen / m_info.rateNum : -1;
    ReadStatus status;
    if (m_reader->IsY4M()) {
      const uint8_t* luma = nullptr;
      status = m_reader->NextLuma(luma);
      if (status == ReadStatus::kFrame) return SetFrame(luma, static_cast<size_t>(m_info.width), seconds);
    } else {
      status = m_reader->Next(m_frame.data());
      if (status == ReadStatus::kFrame) return SetPackedFrame(m_frame.data(), seconds);
    }
    return status == ReadStatus::kError ? Fail(m_reader->Error()) : status;
  }

 private:
  FileSource(const std::string& url, std::unique_ptr<FrameReader> reader) : m_reader(std::move(reader)) {
    m_info.name = url == "-" ? "standard input" : url;
    m_info.description = m_reader->IsY4M() ? "y4m" : "raw yuy2";
    m_info.width = m_reader->Width();
    m_info.height = m_reader->Height();
    m_info.rateNum = m_reader->RateNum();
    m_info.rateDen = m_reader->RateDen();
    m_info.frameCount = m_reader->FrameCount();
    // Only raw input needs this buffer; Y4M luma stays inside the reader.
    if (!m_reader->IsY4M()) m_frame.resize(m_reader->FrameBytes());
  }

  std::unique_ptr<FrameReader> m_reader;
  std::vector<uint8_t> m_frame;  // one raw YUY2 frame
};

bool HasScheme(std::string_view url) {
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  return std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  });
}

bool NamedRaw(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".yuv" || ext == ".yuy2" || ext == ".raw";
}

bool StartsWithY4MSignature(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char head[10] = {};
  const size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  // The signature's trailing space is part of the match. A file shorter than ten bytes gives a
  // shorter view and compares unequal.
  return std::string_view(head, got) == "YUV4MPEG2 ";
}

}  // namespace

bool IsCaptureDevicePath(const std::string& path) {
  return path.rfind("/dev/video", 0) == 0 || path.rfind("/dev/v4l/", 0) == 0;
}

namespace {

// Which reader takes a source the options leave to kAuto: raw frames and
// Y4M by our reader (also from pipes and other special files such as
// /dev/stdin), streams, capture devices and other files through FFmpeg.
Format ChooseReader(const std::string& url, const VideoSourceOptions& options) {
  if (options.format != Format::kAuto) return options.format;
  // Tested before the scheme and device checks, so a raw width or a raw file name keeps the source
  // away from FFmpeg.
  if (url == "-" || options.rawWidth > 0 || NamedRaw(url)) return Format::kAuto;  // Y4M or raw by the data
  if (!options.inputFormat.empty() || HasScheme(url) || IsCaptureDevicePath(url)) return Format::kFFmpeg;
  std::error_code ec;
  // The order matters: a pipe is not a regular file, so it is never opened here to look for the
  // signature, which would consume its first bytes. A missing path also goes to FrameReader, whose
  // Open reports it.
  if (!std::filesystem::is_regular_file(url, ec) || StartsWithY4MSignature(url)) return Format::kAuto;
  return Format::kFFmpeg;
}

}  // namespace

bool VideoSource::HaveFFmpeg() { return FFmpegAvailable(); }

std::unique_ptr<VideoSource> VideoSource::Open(const std::string& url, const VideoSourceOptions& options,
                                               std::string& error) {
  if (ChooseReader(url, options) != Format::kFFmpeg) return FileSource::Open(url, options, error);
  if (!FFmpegAvailable()) {
    error = url + ": this build reads raw YUY2 (with --size WxH) and Y4M only, not through FFmpeg";
    return nullptr;
  }
  // Reached only when the caller forces kFFmpeg, since ChooseReader otherwise leaves "-" to
  // FrameReader.
  if (url == "-") {  // any container FFmpeg reads, from standard input
    std::unique_ptr<VideoSource> source = OpenFFmpegSource("pipe:0", options, error);
    if (source) source->m_info.name = "standard input";
    return source;
  }
  // Only plain paths are looked up on disk; a URL is not a file name, and a device is left to the
  // FFmpeg source to open.
  if (!HasScheme(url) && !IsCaptureDevicePath(url) && !CheckInputPath(url, error)) return nullptr;
  return OpenFFmpegSource(url, options, error);
}

}  // namespace xqmedia

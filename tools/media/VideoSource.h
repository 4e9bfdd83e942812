// A source of video frames for a host: a file, a network stream (rtsp://,
// tcp://, udp://, ...), a capture device (/dev/video0) or standard input.
//
// Raw packed YUY2 and Y4M are read by the host's own reader (also from
// standard input); everything else through the FFmpeg libraries when the
// build has them. Every frame is delivered as its luma plane with its stride
// (no copy when the decoder's picture already holds one); a packed YUY2 copy
// with neutral chroma is made once per frame for the callers that need it.
//
// Usage:
//   std::string error;
//   auto source = xqmedia::VideoSource::Open(url, {}, error);
//   if (!source) { report(error); return; }
//   while (source->Next() == xqmedia::ReadStatus::kFrame)
//     use(source->Luma(), source->Stride(), source->LumaBytes());
//   if (source->Error() is not empty) report(source->Error());
#ifndef XQTRACK_TOOLS_MEDIA_VIDEOSOURCE_H
#define XQTRACK_TOOLS_MEDIA_VIDEOSOURCE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/FrameReader.h"

namespace xqmedia {

struct VideoSourceOptions {
  // kAuto: Y4M by its signature; raw YUY2 when a raw size is given, for
  // standard input, and for files named *.yuv, *.yuy2 or *.raw; anything
  // else through FFmpeg. kRaw / kY4M / kFFmpeg force one reader (kFFmpeg
  // with "-": any container on standard input).
  Format format = Format::kAuto;
  int rawWidth = 0, rawHeight = 0;  // the size of raw YUY2 frames
  // An FFmpeg input format by name ("v4l2", "mpegts", ...); empty: probed
  // (capture device paths get the capture device format).
  std::string inputFormat;
  // Longest wait for a network stream or device to open or to deliver a
  // frame before the source reports an error.
  int timeoutMs = 10000;
  // When given and true, the open and every read of a network stream or
  // device break off soon (as Interrupt() does): a stop asked for while a
  // source is being opened. Called from the reading thread, often.
  std::function<bool()> stopRequested;
};

struct VideoInfo {
  std::string name;           // the source as the user named it, for messages
  std::string description;    // reader and codec, e.g. "ffmpeg mov,mp4,m4a,3gp,3g2,mj2 h264"
  int width = 0, height = 0;  // of every delivered frame (even width)
  int rateNum = 0, rateDen = 0;  // frames per second as num/den; 0/0 when the source gives none
  bool live = false;          // a device or network stream: frames come at their own pace
  long long frameCount = -1;  // frames in a file when known or estimated, else -1
};

class VideoSource {
 public:
  // Null, with one line for the user in error, when the source cannot be
  // opened (no such file, no such device, not a video, no decoder, ...).
  static std::unique_ptr<VideoSource> Open(const std::string& url, const VideoSourceOptions& options,
                                           std::string& error);
  // Whether this build reads through FFmpeg (else raw YUY2 and Y4M only).
  static bool HaveFFmpeg();

  virtual ~VideoSource() = default;
  VideoSource(const VideoSource&) = delete;
  VideoSource& operator=(const VideoSource&) = delete;

  const VideoInfo& Info() const { return m_info; }

  // kFrame: the next frame is current. kEnd: the source ended. kError:
  // Error() says why (a truncated file, a stream that stopped, ...).
  virtual ReadStatus Next() = 0;
  const std::string& Error() const { return m_error; }
  long long FramesRead() const { return m_framesRead; }

  // The current frame's luma: Info().height rows of Info().width bytes,
  // Stride() bytes apart; LumaBytes() bytes readable from Luma() (at least
  // Stride() x height). Valid until the next call of Next().
  const uint8_t* Luma() const { return m_luma; }
  size_t Stride() const { return m_stride; }
  size_t LumaBytes() const { return m_stride * static_cast<size_t>(m_info.height); }
  // The current frame as packed YUY2 (width x height x 2 bytes, chroma 128),
  // made on the first call for each frame.
  const uint8_t* Yuy2();
  size_t Yuy2Bytes() const { return static_cast<size_t>(m_info.width) * m_info.height * 2; }
  // The current frame's time in seconds from the first frame as the stream
  // stamps it; negative when the stream carries no time stamps.
  double Seconds() const { return m_seconds; }

  // Makes a Next() blocked on a stream or device return kError soon; safe
  // from another thread or a signal handler's flag check.
  virtual void Interrupt() {}

 protected:
  VideoSource() = default;
  // For the readers: the current frame's plane, and the failure of Next().
  // SetFrame: a new frame as a luma plane. SetPackedFrame: a new frame as
  // packed YUY2 (its luma plane is made at once, the YUY2 is kept as it is).
  ReadStatus SetFrame(const uint8_t* luma, size_t stride, double seconds);
  ReadStatus SetPackedFrame(const uint8_t* yuy2, double seconds);
  ReadStatus Fail(std::string message);
  VideoInfo m_info;

 private:
  const uint8_t* m_luma = nullptr;
  size_t m_stride = 0;
  double m_seconds = -1;
  long long m_framesRead = 0;
  std::string m_error;
  const uint8_t* m_packed = nullptr;  // the current frame as YUY2, once there is one
  std::vector<uint8_t> m_yuy2;        // YUY2 made from the luma
  std::vector<uint8_t> m_plane;       // luma taken from YUY2
};

// Whether path names a capture device (/dev/video*, /dev/v4l/...).
bool IsCaptureDevicePath(const std::string& path);

// The luma of packed YUY2 into a plane of width x height (stride = width).
void LumaFromYuy2(const uint8_t* yuy2, int width, int height, uint8_t* luma);
// A luma plane (stride apart) into packed YUY2 with neutral chroma.
void Yuy2FromLuma(const uint8_t* luma, size_t stride, int width, int height, uint8_t* yuy2);

}  // namespace xqmedia

#endif  // XQTRACK_TOOLS_MEDIA_VIDEOSOURCE_H

// VideoSource through the FFmpeg libraries: demux, decode, and hand on the
// decoder's luma plane where it has one (planar YUV, NV12, grey), packed YUY2
// as it is (capture devices), anything else converted to grey once.
#include "media/FFmpegSource.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
#if XQTRACK_HAVE_AVDEVICE
#include <libavdevice/avdevice.h>
#endif
}

namespace xqmedia {

namespace {

// FFmpeg's own messages are not printed; the last error among them is kept
// to explain a failure in one line.
std::mutex g_logMutex;
// Shared by the whole process, because FFmpeg has one log callback for all its contexts; decoder
// threads may log too, hence the mutex.
std::string g_lastLog;

void KeepLastError(void*, int level, const char* format, va_list args) {
  // FFmpeg's levels grow as messages get less severe, so this drops warnings and chatter and keeps
  // errors and worse.
  if (level > AV_LOG_ERROR) return;
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const std::lock_guard<std::mutex> lock(g_logMutex);
  g_lastLog = std::move(text);
}

std::string TakeLastLog() {
  const std::lock_guard<std::mutex> lock(g_logMutex);
  std::string text = std::move(g_lastLog);
  // A moved-from string has no defined content; clearing it makes sure that a message is reported
  // once and not again with a later failure.
  g_lastLog.clear();
  return text;
}

void InitOnce() {
  // The log settings belong to the process and not to a source, so the first source sets them for
  // all, even when several threads open sources at once.
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(KeepLastError);
#if XQTRACK_HAVE_AVDEVICE
    avdevice_register_all();
#endif
    avformat_network_init();
  });
}

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The error of a call, with FFmpeg's own last message when it says more.
std::string Explain(int code) {
  std::string text = ErrorText(code);
  const std::string log = TakeLastLog();
  // The message is left out when it merely repeats the error text, so one line doesn't say the
  // same thing twice.
  if (!log.empty() && log.find(text) == std::string::npos) text += " (" + log + ")";
  return text;
}

// Where the decoder's picture can be handed on as it is: 8-bit luma, one
// byte per pixel, in the first plane.
bool LumaInFirstPlane(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (d == nullptr) return false;
  // Component 0 is not brightness in RGB and palette formats, bitstream formats pack pixels below
  // a byte, and hardware frames have no plane that the CPU can read directly.
  if ((d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)) != 0)
    return false;
  const AVComponentDescriptor& y = d->comp[0];
  // For example yuv420p and nv12 pass with step 1 and depth 8, while yuyv422 fails because its
  // luma bytes are 2 apart, and yuv420p10 because its depth is 10.
  return y.plane == 0 && y.step == 1 && y.depth == 8 && y.shift == 0 && y.offset == 0 &&
         ((d->flags & AV_PIX_FMT_FLAG_PLANAR) != 0 || d->nb_components == 1);
}

bool LiveScheme(std::string_view url) {
  // "rtmp" has no colon so that its variants such as rtmps: and rtmpt: match too. The comparison
  // is a case-sensitive prefix test.
  constexpr std::string_view kLive[] = {"rtsp:", "rtsps:", "rtp:", "udp:", "tcp:", "srt:", "rtmp", "unix:"};
  return std::any_of(std::begin(kLive), std::end(kLive), [&](std::string_view s) { return url.rfind(s, 0) == 0; });
}

bool IsDevice(const AVInputFormat* format) {
  // Demuxers without private options have no class here, so null means an ordinary file or network
  // format.
  const AVClass* c = format->priv_class;
  return c != nullptr && (c->category == AV_CLASS_CATEGORY_DEVICE_VIDEO_INPUT ||
                          c->category == AV_CLASS_CATEGORY_DEVICE_INPUT);
}

// Open sets up input, stream, decoder and description; Next then pulls one frame per call and
// Deliver picks the cheapest way to hand it on. The FFmpeg pointers start as null and their free
// functions accept null, so the destructor also copes with an Open that stopped halfway.
class FFmpegSource final : public VideoSource {
 public:
  // A timeout of zero or less becomes 1 ms.
  explicit FFmpegSource(const VideoSourceOptions& options)
      : m_timeout(std::chrono::milliseconds(std::max(options.timeoutMs, 1))), m_stopRequested(options.stopRequested) {}

  ~FFmpegSource() override {
    sws_freeContext(m_scaler);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_decoder);
    // Closing a network input may still poll Interrupted; the members it reads are alive until
    // this body has ended.
    avformat_close_input(&m_format);
  }

  bool Open(const std::string& url, const VideoSourceOptions& options, std::string& error) {
    m_info.name = url;
    // The order matters, as each step uses what the one before it stored; the first failure stops
    // the chain and its message stays in error.
    return OpenInput(url, options, error) && FindVideoStream(error) && OpenDecoder(error) && Describe(url, error);
  }

  ReadStatus Next() override {
    // An error is final: while Error() holds text, the decoder is not touched again.
    if (!Error().empty()) return ReadStatus::kError;
    Arm();
    for (;;) {
      // The decoder is asked for a frame before it gets more data, because one packet can yield
      // several frames or none. EAGAIN means that it needs another packet.
      int r = avcodec_receive_frame(m_decoder, m_frame);
      if (r == 0) return Deliver();
      if (r == AVERROR_EOF) return ReadStatus::kEnd;
      if (r != AVERROR(EAGAIN)) return Fail(m_info.name + ": cannot decode: " + Explain(r));
      r = av_read_frame(m_format, m_packet);
      if (r == AVERROR_EOF) {
        // After the null packet, receive hands out the held frames one per call and then returns
        // AVERROR_EOF, which ends the source with kEnd.
        avcodec_send_packet(m_decoder, nullptr);  // drain the frames the decoder holds
        continue;
      }
      if (r < 0) return Fail(m_info.name + ": " + ReadFailure(r));
      // For a packet of another stream r keeps the success of the read, so the packet is just
      // dropped below.
      if (m_packet->stream_index == m_stream) r = avcodec_send_packet(m_decoder, m_packet);
      // Each successful read hands over a reference to the packet's data, so it is released here
      // whether or not the decoder took it.
      av_packet_unref(m_packet);
      // A damaged packet costs its frame, as players treat it; the stream goes on.
      if (r < 0 && r != AVERROR_INVALIDDATA && r != AVERROR(EAGAIN))
        return Fail(m_info.name + ": cannot decode: " + Explain(r));
    }
  }

  // Sets a flag only, so another thread can call it while Next blocks; the blocked call notices
  // when FFmpeg next polls Interrupted. Nothing clears the flag, so the source stays interrupted.
  void Interrupt() override { m_interrupted.store(true); }

 private:
  // The wait for the stream or device starts again at every open and frame.
  void Arm() {
    m_waitedOut.store(false);
    // One deadline covers a whole Next, however many packets it reads, and in OpenInput both the
    // opening and the reading of the stream's parameters.
    m_deadline.store((std::chrono::steady_clock::now() + m_timeout).time_since_epoch().count());
  }

  // FFmpeg polls this during blocking input and output, and a result of 1 makes it give up. It is
  // static because the C callback takes a plain function; the source comes in through the opaque
  // pointer.
  static int Interrupted(void* self) {
    auto* s = static_cast<FFmpegSource*>(self);
    // The caller's stop request is latched, so it counts as an interruption even if the function
    // later returns false.
    if (s->m_stopRequested && s->m_stopRequested()) s->m_interrupted.store(true);
    if (s->m_interrupted.load()) return 1;
    if (std::chrono::steady_clock::now().time_since_epoch().count() <= s->m_deadline.load()) return 0;
    s->m_waitedOut.store(true);
    return 1;
  }

  // Why a call that this source's callback broke off failed: whatever code
  // the demuxer made of it (the RTSP one says "invalid data"), it was the
  // stop or the wait. Empty when the callback did not break it off.
  std::string BrokenOff() const {
    // An interruption is named before a timeout when both flags are set.
    if (m_interrupted.load()) return "interrupted";
    if (m_waitedOut.load()) return "no answer within " + TimeoutText();
    return {};
  }

  std::string TimeoutText() const {
    const double s = std::chrono::duration<double>(m_timeout).count();
    char text[32];
    // %g drops needless zeros: 1500 ms reads "1.5 s" and 10000 ms reads "10 s".
    std::snprintf(text, sizeof text, "%g s", s);
    return text;
  }

  std::string ReadFailure(int code) {
    if (m_interrupted.load()) return "interrupted";
    // FFmpeg returns AVERROR_EXIT when a callback broke the call off; with no interruption
    // recorded, that leaves the deadline.
    if (code == AVERROR_EXIT || m_waitedOut.load()) return "no data for " + TimeoutText();
    return "read error: " + Explain(code);
  }

  bool OpenInput(const std::string& url, const VideoSourceOptions& options, std::string& error) {
    const AVInputFormat* format = nullptr;
    // An explicit input format wins; only without one does a capture device's path select
    // video4linux2, and otherwise FFmpeg probes the data itself.
    std::string formatName = options.inputFormat;
    if (formatName.empty() && IsCaptureDevicePath(url)) formatName = "video4linux2";
    if (!formatName.empty()) {
      format = av_find_input_format(formatName.c_str());
      if (format == nullptr) {
        error = url + ": FFmpeg has no input format '" + formatName + "'" +
                (formatName == "video4linux2" ? " (capture devices need libavdevice)" : "");
        return false;
      }
    }
    // The context is allocated here rather than by avformat_open_input, because the callback must
    // be in place before the opening can block.
    m_format = avformat_alloc_context();
    if (m_format == nullptr) {
      error = url + ": out of memory";
      return false;
    }
    m_format->interrupt_callback = AVIOInterruptCB{&FFmpegSource::Interrupted, this};
    Arm();
    // Discards a message left by earlier work, so that Explain doesn't quote it for this source.
    TakeLastLog();
    int r = avformat_open_input(&m_format, url.c_str(), format, nullptr);  // frees the context on failure
    if (r < 0) {
      error = url + ": " + OpenFailure(url, r);
      return false;
    }
    // This reads ahead and may decode some frames, so it can block like the opening and is
    // explained by the same flags.
    if ((r = avformat_find_stream_info(m_format, nullptr)) < 0) {
      const std::string why = BrokenOff();
      error = url + ": " + (why.empty() ? "cannot read the stream's parameters: " + Explain(r) : why);
      return false;
    }
    return true;
  }

  std::string OpenFailure(const std::string& url, int code) {
    if (const std::string why = BrokenOff(); !why.empty()) return why;
    if (code == AVERROR_EXIT) return "no answer within " + TimeoutText();
    // Without "://" the name is taken for a local file. Raw video has no header to recognise, so a
    // missing size is a likely cause and the message mentions it.
    if (code == AVERROR_INVALIDDATA && url.find("://") == std::string::npos)
      return "not a video that FFmpeg reads (" + ErrorText(code) + "); raw YUY2 input needs --size WxH";
    return "cannot open: " + Explain(code);
  }

  bool FindVideoStream(std::string& error) {
    const AVCodec* codec = nullptr;
    m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (m_stream == AVERROR_STREAM_NOT_FOUND) {
      error = m_info.name + ": no video stream";
      return false;
    }
    // A video stream exists but no decoder fits it. The loop below only looks for the first such
    // stream, to name its codec in the message.
    if (m_stream < 0 || codec == nullptr) {
      const AVStream* any = nullptr;
      for (unsigned i = 0; i < m_format->nb_streams && any == nullptr; ++i)
        if (m_format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) any = m_format->streams[i];
      error = m_info.name + ": no decoder for its video" +
              (any != nullptr ? std::string(" (") + avcodec_get_name(any->codecpar->codec_id) + ")" : std::string());
      return false;
    }
    m_codec = codec;
    return true;
  }

  bool OpenDecoder(std::string& error) {
    const AVStream* st = m_format->streams[m_stream];
    m_decoder = avcodec_alloc_context3(m_codec);
    // This frame and packet are reused for the whole life of the source; the references in them
    // change, not the structs.
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (m_decoder == nullptr || m_frame == nullptr || m_packet == nullptr) {
      error = m_info.name + ": out of memory";
      return false;
    }
    // The parameters must be copied before the decoder is opened, since many codecs need the
    // container's extra data to start.
    int r = avcodec_parameters_to_context(m_decoder, st->codecpar);
    if (r >= 0) {
      m_decoder->thread_count = 0;  // as many as the machine has
      // Tells the decoder the unit of the packets' timestamps.
      m_decoder->pkt_timebase = st->time_base;
      r = avcodec_open2(m_decoder, m_codec, nullptr);
    }
    if (r < 0) {
      error = m_info.name + ": cannot open the " + m_codec->name + " decoder: " + Explain(r);
      return false;
    }
    return true;
  }

  bool Describe(const std::string& url, std::string& error) {
    const AVStream* st = m_format->streams[m_stream];
    m_info.width = st->codecpar->width & ~1;  // packed YUY2 pairs the columns: an odd last one is dropped
    m_info.height = st->codecpar->height;
    if (m_info.width <= 0 || m_info.height <= 0) {
      error = url + ": the video stream has no frame size";
      return false;
    }
    if (!CheckFrameSize(m_info.width, m_info.height, error)) {
      error = url + ": " + error;
      return false;
    }
    const AVRational rate = av_guess_frame_rate(m_format, const_cast<AVStream*>(st), nullptr);
    // An unknown rate leaves the fields of m_info as they were, and FrameCount checks for that.
    if (rate.num > 0 && rate.den > 0) {
      m_info.rateNum = rate.num;
      m_info.rateDen = rate.den;
    }
    m_info.live = IsDevice(m_format->iformat) || LiveScheme(url) || std::string_view(m_format->iformat->name) == "rtsp";
    // Runs after the rate is set, because the estimate from a duration needs it. A live source has
    // no end to count to and gets -1.
    m_info.frameCount = m_info.live ? -1 : FrameCount(*st);
    m_info.description = std::string("ffmpeg ") + m_format->iformat->name + " " + m_codec->name;
    return true;
  }

  long long FrameCount(const AVStream& st) const {
    // The container's own count is preferred, then the stream's duration, then the whole file's.
    if (st.nb_frames > 0) return st.nb_frames;
    if (m_info.rateNum <= 0) return -1;
    double seconds = -1;
    if (st.duration != AV_NOPTS_VALUE && st.duration > 0) seconds = static_cast<double>(st.duration) * av_q2d(st.time_base);
    else if (m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0)
      seconds = static_cast<double>(m_format->duration) / AV_TIME_BASE;
    // Adding 0.5 rounds to the nearest frame: 10.01 s at 30000/1001 gives 300. Without a duration
    // the count is -1, unknown.
    return seconds > 0 ? static_cast<long long>(seconds * m_info.rateNum / m_info.rateDen + 0.5) : -1;
  }

  double FrameSeconds() {
    const int64_t ts = m_frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) return -1;
    // The first timestamp seen becomes zero. With a time base of 1/90000, a first frame at 180000
    // and a later one at 183000, the later one is at 3000/90000 = 0.033 s.
    if (m_firstTs == AV_NOPTS_VALUE) m_firstTs = ts;
    return static_cast<double>(ts - m_firstTs) * av_q2d(m_format->streams[m_stream]->time_base);
  }

  // In the direct cases the pointer handed on belongs to m_frame, whose picture the next
  // avcodec_receive_frame releases.
  ReadStatus Deliver() {
    const double seconds = FrameSeconds();
    const AVFrame& f = *m_frame;
    const auto format = static_cast<AVPixelFormat>(f.format);
    // The width is rounded as in Describe, so a 641-pixel picture still matches 640. A negative
    // line size means rows stored bottom-up, which only the scaler path handles.
    const bool sameSize = (f.width & ~1) == m_info.width && f.height == m_info.height && f.linesize[0] > 0;
    if (sameSize && LumaInFirstPlane(format))
      return SetFrame(f.data[0], static_cast<size_t>(f.linesize[0]), seconds);
    // SetPackedFrame gets no stride, so the rows must be without padding: 640 pixels need a line
    // size of exactly 1280.
    if (sameSize && format == AV_PIX_FMT_YUYV422 && f.width == m_info.width && f.linesize[0] == 2 * f.width)
      return SetPackedFrame(f.data[0], seconds);
    // Other layouts (RGB, deeper than 8 bits, a changed size): grey at the first frame's size.
    m_scaler = sws_getCachedContext(m_scaler, f.width, f.height, format, m_info.width, m_info.height,
                                    AV_PIX_FMT_GRAY8, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (m_scaler == nullptr)
      return Fail(m_info.name + ": cannot convert " + (av_get_pix_fmt_name(format) ? av_get_pix_fmt_name(format) : "?") +
                  " frames to grey");
    // The size is fixed at opening, so this allocates for the first converted frame only.
    m_grey.resize(static_cast<size_t>(m_info.width) * m_info.height);
    uint8_t* planes[4] = {m_grey.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {m_info.width, 0, 0, 0};
    sws_scale(m_scaler, f.data, f.linesize, 0, f.height, planes, strides);
    return SetFrame(m_grey.data(), static_cast<size_t>(m_info.width), seconds);
  }

  std::chrono::steady_clock::duration m_timeout;
  // Steady-clock ticks rather than a time point, so that the value fits an atomic.
  std::atomic<std::chrono::steady_clock::rep> m_deadline{0};
  std::atomic<bool> m_interrupted{false};
  std::atomic<bool> m_waitedOut{false};  // the callback broke a wait off at its deadline
  std::function<bool()> m_stopRequested;
  AVFormatContext* m_format = nullptr;
  const AVCodec* m_codec = nullptr;
  AVCodecContext* m_decoder = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  SwsContext* m_scaler = nullptr;
  int m_stream = -1;
  // AV_NOPTS_VALUE until a frame with a timestamp has been delivered.
  int64_t m_firstTs = AV_NOPTS_VALUE;
  std::vector<uint8_t> m_grey;
};

}  // namespace

bool FFmpegAvailable() { return true; }

std::unique_ptr<VideoSource> OpenFFmpegSource(const std::string& url, const VideoSourceOptions& options,
                                              std::string& error) {
  // Must precede the opening: it registers the capture formats that OpenInput looks up and
  // installs the log callback that Explain relies on.
  InitOnce();
  auto source = std::make_unique<FFmpegSource>(options);
  // Dropping the source here runs its destructor, which frees whatever the failed Open had set up.
  if (!source->Open(url, options, error)) return nullptr;
  return source;
}

}  // namespace xqmedia

/*
 * Runs the tracking library for one channel on a clock set by the caller, and formats the
 * resulting positions as text or JSON. Open comes first, then any change through Record, then
 * Start; after that the caller sets the time, passes a frame and drains NextPosition until it
 * returns false. The library reads the time through two static callbacks that receive the
 * session's address, so the session must outlive their installation.
 */
#include "sim/Session.h"

#include <xqtrack/XQController.h>

#include <cstdio>
#include <system_error>

namespace xqsim {

namespace {
// The tick counter starts away from 0 so that nothing depends on a zero tick.
constexpr uint32_t kTickBase = 100000;
}

namespace {
// A string as a JSON string (the kinds and reasons are plain text).
std::string JsonString(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c != 0; ++c) {
    if (*c == '"' || *c == '\\') out += '\\';
    // Control characters are dropped, not escaped; the cast keeps bytes above 0x7F from counting
    // as negative where char is signed.
    if (static_cast<unsigned char>(*c) >= 0x20) out += *c;
  }
  return out + "\"";
}
}  // namespace

std::string PositionLine(const PositionFields& f, bool json) {
  char buf[160];
  // The JSON form leaves its brace open here, so that kind and why can be appended before the
  // closing one.
  std::snprintf(buf, sizeof buf,
                json ? "{\"frame\":%lld,\"time\":%.3f,\"channel\":%d,\"pan\":%d,\"tilt\":%d"
                     : "frame %lld  time %.3f  channel %d  pan %d  tilt %d",
                static_cast<long long>(f.frame), f.seconds, f.channel, f.pan, f.tilt);
  std::string line = buf;
  if (!json) return line;
  if (f.kind != nullptr) line += ",\"kind\":" + JsonString(f.kind);
  if (f.why != nullptr) line += ",\"why\":" + JsonString(f.why);
  return line + "}";
}

std::string PositionLine(int64_t frame, double seconds, int channel, int pan, int tilt, bool json) {
  PositionFields f;
  f.frame = frame;
  f.seconds = seconds;
  f.channel = channel;
  f.pan = pan;
  f.tilt = tilt;
  return PositionLine(f, json);
}

int64_t FrameTimeMs(int64_t index, int rateNum, int rateDen) {
  if (rateNum <= 0 || rateDen <= 0) return index * 40;
  // Computed from the index each time, with the division last, so rounding does not add up: at 30
  // frames per second, frame 1 is at 33 ms and frame 3 at exactly 100.
  return index * 1000 * rateDen / rateNum;
}

Session::Session() : m_manager(std::make_unique<CXQManager>()) {}

Session::~Session() {
  m_manager.reset();  // nodes first: nothing posts to the window after this
  if (m_window != nullptr) XQDestroyWindow(m_window);
  // Both sources hold this session's address and must be taken out before it goes away.
  XQSetTickSource(nullptr, nullptr);
  XQSetLocalTimeSource(nullptr, nullptr);
}

uint32_t Session::Ticks(void* self) {
  return kTickBase + static_cast<uint32_t>(static_cast<Session*>(self)->m_ms.load());
}

void Session::LocalTime(void* self, XQLocalTime* out) {
  const Session* s = static_cast<Session*>(self);
  *out = s->m_wallStart;
  // Seconds since midnight of the start day: 07:59:40 plus 20000 ms gives 28800, which splits back
  // into 08:00:00.
  int64_t sec = out->second + 60 * (out->minute + 60 * static_cast<int64_t>(out->hour)) + s->m_ms.load() / 1000;
  out->day += static_cast<int>(sec / 86400);  // days are only counted on; no calendar is needed here
  sec %= 86400;
  out->hour = static_cast<int>(sec / 3600);
  out->minute = static_cast<int>(sec / 60 % 60);
  out->second = static_cast<int>(sec % 60);
}

bool Session::Open(const std::string& configPath, int channel, std::string& error) {
  if (channel < 0 || channel > 31) {
    error = "channel " + std::to_string(channel) + " is not 0-31";
    return false;
  }
  m_channel = channel;
  m_window = XQCreateMessageWindow();
  if (m_window == nullptr) {
    error = "cannot create a message window";
    return false;
  }
  // Installed before any configuration is loaded; if loading then fails, the destructor still
  // removes the sources and the window.
  XQSetTickSource(&Ticks, this);
  XQSetLocalTimeSource(&LocalTime, this);
  if (!configPath.empty()) {
    if (!m_manager->Create(configPath, m_window)) {
      error = configPath + ": not a configuration file the library can load";
      return false;
    }
    return true;
  }
  if (!m_manager->LoadDefaultConfig(m_window)) {
    error = "cannot set up the default configuration";
    return false;
  }
  return true;
}

tagXQ_CONFIG* Session::Record() {
  CXQConfig* store = m_manager->GetConfig();
  return store == nullptr ? nullptr : store->GetConfig(static_cast<uint32_t>(m_channel));
}

bool Session::Start(int width, int height, int settleBase, std::string& error) {
  int pan = 0, tilt = 0;
  // The size is checked before the narrowing casts, since a width of 65537 would otherwise become
  // 1.
  if (width < 1 || height < 1 || width > 65535 || height > 65535 ||
      !m_manager->CreateNode(static_cast<uint16_t>(width), static_cast<uint16_t>(height), m_channel, settleBase) ||
      !m_manager->GetPosition(m_channel, &pan, &tilt)) {
    error = "the library cannot track " + std::to_string(width) + "x" + std::to_string(height) +
            " frames (at least 16x12 pixels)";
    return false;
  }
  m_manager->StopTracking(0);
  return true;
}

int Session::Track(const uint8_t* frame, size_t size) { return m_manager->Tracking(m_channel, frame, size); }

int Session::TrackLuma(const uint8_t* luma, size_t stride, size_t size) {
  return m_manager->TrackingLuma(m_channel, luma, stride, size);
}

bool Session::NextPosition(Position& out) {
  XQMessage msg{};
  // Messages of other kinds are taken off the queue and dropped on the way to the next position.
  while (XQPeekMessage(m_window, &msg) == 1) {
    if (msg.message != XQM_POSITION) continue;
    // Pan is the low word and tilt the high one: 0x00C80064 is pan 100, tilt 200.
    const auto l = static_cast<uint32_t>(msg.lParam);
    out.channel = static_cast<int>(msg.wParam);
    out.pan = static_cast<uint16_t>(l & 0xFFFF);
    out.tilt = static_cast<uint16_t>(l >> 16);
    return true;
  }
  return false;
}

}  // namespace xqsim

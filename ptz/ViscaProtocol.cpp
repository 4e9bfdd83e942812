/*
 * Builds VISCA messages, adds and removes the header used over IP, and cuts a byte stream back
 * into messages. The functions keep no state; MessageSplitter alone does, holding an unfinished
 * message between calls. Incoming bytes pass through MessageSplitter or Unframe, then ParseReply,
 * and for a position ParsePositionData. The parsers answer malformed input with nullopt and leave
 * it to the caller to drop it or to fail.
 */
#include "ViscaProtocol.h"

#include <algorithm>

namespace xqptz::visca {
namespace {

// Camera 1 is addressed as 0x81 and answers with 0x90, camera 7 as 0x87 and with 0xF0.
std::uint8_t Header(int address) { return static_cast<std::uint8_t>(0x80 | (address & 0x07)); }
std::uint8_t ReplyHeader(int address) { return static_cast<std::uint8_t>(((address & 0x07) + 8) << 4); }

}  // namespace

// -2 is 0xFFFE and gives 0F 0F 0F 0E. Four bits a byte keep the high bit clear, so no position
// byte can pass for a header or a terminator.
std::array<std::uint8_t, 4> ToNibbles(std::int16_t value) {
  const auto u = static_cast<std::uint16_t>(value);
  return {static_cast<std::uint8_t>((u >> 12) & 0x0F), static_cast<std::uint8_t>((u >> 8) & 0x0F),
          static_cast<std::uint8_t>((u >> 4) & 0x0F), static_cast<std::uint8_t>(u & 0x0F)};
}

std::optional<std::int16_t> FromNibbles(ByteView four) {
  if (four.size() != 4) return std::nullopt;
  std::uint16_t u = 0;
  for (std::uint8_t b : four) {
    // Refused rather than masked, so that a byte with high bits set can't turn into a false
    // position.
    if (b > 0x0F) return std::nullopt;
    u = static_cast<std::uint16_t>((u << 4) | b);
  }
  return static_cast<std::int16_t>(u);
}

std::array<std::uint8_t, 15> AbsolutePanTilt(int address, int panSpeed, int tiltSpeed, std::int16_t pan,
                                             std::int16_t tilt) {
  const auto p = ToNibbles(pan);
  const auto t = ToNibbles(tilt);
  return {Header(address),
          0x01,
          0x06,
          0x02,
          static_cast<std::uint8_t>(std::clamp(panSpeed, 1, kMaxPanSpeed)),
          static_cast<std::uint8_t>(std::clamp(tiltSpeed, 1, kMaxTiltSpeed)),
          p[0], p[1], p[2], p[3],
          t[0], t[1], t[2], t[3],
          kTerminator};
}

std::array<std::uint8_t, 5> PanTiltPositionInquiry(int address) {
  return {Header(address), 0x09, 0x06, 0x12, kTerminator};
}

std::array<std::uint8_t, 3> Cancel(int address, int socket) {
  return {Header(address), static_cast<std::uint8_t>(0x20 | (socket & 0x0F)), kTerminator};
}

std::array<std::uint8_t, 4> AddressSetBroadcast() { return {0x88, 0x30, 0x01, kTerminator}; }

std::array<std::uint8_t, 5> InterfaceClearBroadcast() { return {0x88, 0x01, 0x00, 0x01, kTerminator}; }

// The broadcast goes out with 0x01 and each camera on the chain adds one, so one to seven cameras
// give 0x02 to 0x08.
std::optional<int> ParseAddressSetReply(ByteView m) {
  if (m.size() != 4 || m[0] != 0x88 || m[1] != 0x30 || m[2] < 0x02 || m[2] > 0x08 || m[3] != kTerminator)
    return std::nullopt;
  return m[2];
}

std::optional<Reply> ParseReply(ByteView m, int address) {
  if (m.size() < 3 || m.size() > kMaxMessage || m.front() != ReplyHeader(address) || m.back() != kTerminator)
    return std::nullopt;
  // The terminator may stand only at the end; another one before it means that messages have run
  // together.
  if (std::find(m.begin(), m.end() - 1, kTerminator) != m.end() - 1) return std::nullopt;
  Reply r;
  r.socket = m[1] & 0x0F;
  switch (m[1] & 0xF0) {
    case 0x40:
      if (m.size() != 3) return std::nullopt;
      r.kind = ReplyKind::kAck;
      return r;
    case 0x50:
      r.kind = ReplyKind::kCompletion;
      // The size check above leaves at least three bytes, so this range is valid; a bare
      // completion gives empty data.
      r.data.assign(m.begin() + 2, m.end() - 1);
      return r;
    case 0x60:
      if (m.size() != 4) return std::nullopt;
      r.kind = ReplyKind::kError;
      r.error = m[2];
      return r;
    default:
      return std::nullopt;
  }
}

std::optional<PanTilt> ParsePositionData(ByteView data) {
  if (data.size() != 8) return std::nullopt;
  const auto pan = FromNibbles(data.subspan(0, 4));
  const auto tilt = FromNibbles(data.subspan(4, 4));
  if (!pan || !tilt) return std::nullopt;
  return PanTilt{*pan, *tilt};
}

const char* ErrorText(std::uint8_t code) {
  switch (code) {
    case kErrorLength: return "message length error";
    case kErrorSyntax: return "syntax error (a command the camera does not know)";
    case kErrorBufferFull: return "command buffer full";
    case kErrorCancelled: return "command cancelled";
    case kErrorNoSocket: return "no such socket";
    case kErrorNotExecutable: return "command not executable now";
    default: return "unknown error";
  }
}

Bytes Frame(std::uint16_t type, std::uint32_t sequence, ByteView payload) {
  Bytes out;
  out.reserve(kHeaderSize + payload.size());
  const auto length = static_cast<std::uint16_t>(payload.size());
  out.push_back(static_cast<std::uint8_t>(type >> 8));
  out.push_back(static_cast<std::uint8_t>(type));
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length));
  // Highest byte first: sequence 258 goes out as 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(sequence >> shift));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<Packet> Unframe(ByteView d) {
  if (d.size() < kHeaderSize) return std::nullopt;
  // The stated length has to match the datagram exactly; a cut-off or padded one is refused whole.
  const size_t length = (size_t{d[2]} << 8) | d[3];
  if (length == 0 || length > kMaxMessage || length != d.size() - kHeaderSize) return std::nullopt;
  Packet p;
  p.type = static_cast<std::uint16_t>((d[0] << 8) | d[1]);
  // Widened before shifting, as a byte of 0x80 or more shifted by 24 would not fit an int.
  p.sequence = (std::uint32_t{d[4]} << 24) | (std::uint32_t{d[5]} << 16) | (std::uint32_t{d[6]} << 8) | d[7];
  p.payload.assign(d.begin() + kHeaderSize, d.end());
  return p;
}

// Bytes may be fed in portions of any size: 90 41 in one call and FF in the next give one message,
// in the second call.
void MessageSplitter::Feed(ByteView data, std::vector<Bytes>& out) {
  for (std::uint8_t b : data) {
    if (m_skipping) {  // the rest of a runaway message, up to its terminator
      m_skipping = b != kTerminator;
      continue;
    }
    if (m_partial.empty() && (!(b & 0x80) || b == kTerminator)) continue;  // not a header byte: out of step
    m_partial.push_back(b);
    // Tested before the length, so a message of exactly kMaxMessage bytes, terminator included,
    // still gets through.
    if (b == kTerminator) {
      out.push_back(std::move(m_partial));
      m_partial.clear();
    } else if (m_partial.size() >= kMaxMessage) {
      m_partial.clear();
      m_skipping = true;
    }
  }
}

}  // namespace xqptz::visca

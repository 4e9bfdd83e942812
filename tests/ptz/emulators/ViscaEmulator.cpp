/*
 * Plays a VISCA camera on a UDP socket or a pseudo-terminal. OnReadable records each message and
 * passes it to Handle, by way of HandleFramed when the link has the eight-byte header; answers go
 * out through ReplyVisca and Reply. A move whose completion is delayed holds one of two sockets
 * until OnDue sends it at its time, or SendLateCompletions sends it ahead of the next message. The
 * loop's callbacks take m_mutex and the helpers below them rely on it, so a helper must not lock
 * it again.
 */
#include "ViscaEmulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pty.h>
#include <termios.h>

#include <cmath>
#include <stdexcept>

namespace xqtest {
namespace {

constexpr std::uint16_t kCommand = 0x0100, kInquiry = 0x0110, kReplyType = 0x0111, kControl = 0x0200,
                        kControlReply = 0x0201;

// Joins four bytes of four bits each, high first, into a signed number: 0F 0C 01 08 is 0xFC18,
// which is -1000. A byte above 0x0F gives nothing. The caller must have checked that four bytes
// follow at.
std::optional<std::int16_t> Nibbles(const ByteString& m, size_t at) {
  std::uint16_t v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    if (m[i] > 0x0F) return std::nullopt;
    v = static_cast<std::uint16_t>(v << 4 | m[i]);
  }
  return static_cast<std::int16_t>(v);
}

// fmod keeps the sign of its input, so -30 stays -30 and needs the added turn to become 330.
double Wrap360(double d) {
  d = std::fmod(d, 360.0);
  return d < 0 ? d + 360 : d;
}

}  // namespace

ViscaEmulator::ViscaEmulator(Link link, Model model, int address, int port)
    : m_link(link), m_model(model), m_address(address) {
  // The motors run in camera units: 30 degrees per second at 0.075 degrees per unit is 400 units
  // per second.
  m_slew.Configure({model.panDegreesPerSecond / model.panDegreesPerUnit,
                    model.tiltDegreesPerSecond / model.tiltDegreesPerUnit, model.moveLatencyMs});
  if (link == Link::kSerial) {
    termios raw{};
    ::cfmakeraw(&raw);
    char name[128] = {};
    if (::openpty(&m_fd, &m_ptySlave, name, &raw, nullptr) != 0) throw std::runtime_error("openpty");
    m_device = name;
  } else {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t len = sizeof a;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("udp socket");
    // With port 0 the kernel picks the port, so the real one is read back from the bound socket.
    m_port = ntohs(a.sin_port);
  }
  // Started last, as the callbacks use the descriptor and may run from here on.
  m_loop.Start(
      m_fd, [this] { OnReadable(); }, [this] { return NextDue(); }, [this] { OnDue(); });
}

ViscaEmulator::~ViscaEmulator() {
  // Stopped before the descriptors close, as the callbacks use them.
  m_loop.Stop();
  ::close(m_fd);
  if (m_ptySlave >= 0) ::close(m_ptySlave);
}

std::string ViscaEmulator::Uri(const std::string& params) const {
  // The address can change on the loop's thread when an address set comes in, hence the lock.
  std::lock_guard lock(m_mutex);
  std::string uri;
  if (m_link == Link::kSerial) {
    uri = "visca:" + m_device + "?address=" + std::to_string(m_address);
  } else {
    uri = "visca-udp://127.0.0.1:" + std::to_string(m_port) + "?address=" + std::to_string(m_address);
    if (m_link == Link::kUdpRaw) uri += "&variant=raw";
  }
  return params.empty() ? uri : uri + "&" + params;
}

void ViscaEmulator::DropReplies(int count) {
  std::lock_guard lock(m_mutex);
  m_drop = count;
}
void ViscaEmulator::SetSilent(bool silent) {
  std::lock_guard lock(m_mutex);
  m_silent = silent;
}
void ViscaEmulator::SetCompletionDelay(std::chrono::milliseconds d) {
  std::lock_guard lock(m_mutex);
  m_completionDelay = d;
}
void ViscaEmulator::SetCompletionsLate(bool late) {
  std::lock_guard lock(m_mutex);
  m_late = late;
}
void ViscaEmulator::SetMoveError(std::uint8_t code) {
  std::lock_guard lock(m_mutex);
  m_moveError = code;
}
void ViscaEmulator::SetChainPlace(int camerasBefore, bool ignoresBroadcasts) {
  std::lock_guard lock(m_mutex);
  m_camerasBefore = camerasBefore;
  m_ignoresBroadcasts = ignoresBroadcasts;
}
void ViscaEmulator::Restart() {
  std::lock_guard lock(m_mutex);
  // After this only number 0 is taken, or a RESET first; a newly built emulator has no expected
  // number and takes any. Address, switches and the record of messages are kept.
  m_expected = 0;
  m_pose = {};
  m_slew.Set(0, 0);
  m_sockets = {};
}
ViscaEmulator::Pose ViscaEmulator::Position() const {
  std::lock_guard lock(m_mutex);
  return m_pose;
}
void ViscaEmulator::SetPosition(std::int16_t pan, std::int16_t tilt) {
  std::lock_guard lock(m_mutex);
  m_pose.pan = pan;
  m_pose.tilt = tilt;
  // This also drops moves still waiting for their latency, so none of them can pull the head away
  // afterwards.
  m_slew.Set(pan, tilt);
}
void ViscaEmulator::SetOnMove(std::function<void(double, double)> onMove) {
  std::lock_guard lock(m_mutex);
  m_onMove = std::move(onMove);
}
// Angles grow to the left, so units that grow to the right change sign: 400 units at 0.075 are -30
// degrees, wrapped to 330.
double ViscaEmulator::PanDegrees(double units) const {
  return Wrap360(units * m_model.panDegreesPerUnit * (m_model.reversed ? 1 : -1));
}
double ViscaEmulator::TiltDegrees(double units) const {
  return units * m_model.tiltDegreesPerUnit * (m_model.reversed ? 1 : -1);
}
double ViscaEmulator::TruePanLocked() const {
  double pan, tilt;
  // At also takes up moves that have come due, so even this const query changes m_slew and needs
  // the lock.
  m_slew.At(EmulatorLoop::Clock::now(), pan, tilt);
  return PanDegrees(pan);
}
double ViscaEmulator::TrueTiltLocked() const {
  double pan, tilt;
  m_slew.At(EmulatorLoop::Clock::now(), pan, tilt);
  return TiltDegrees(tilt);
}
double ViscaEmulator::TruePan() const {
  std::lock_guard lock(m_mutex);
  return TruePanLocked();
}
double ViscaEmulator::TrueTilt() const {
  std::lock_guard lock(m_mutex);
  return TrueTiltLocked();
}
std::vector<ByteString> ViscaEmulator::Received() const {
  std::lock_guard lock(m_mutex);
  return m_received;
}
int ViscaEmulator::Resets() const {
  std::lock_guard lock(m_mutex);
  return m_resets;
}

void ViscaEmulator::OnReadable() {
  std::uint8_t buffer[1500];
  std::lock_guard lock(m_mutex);
  if (m_link == Link::kSerial) {
    const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      // Between messages, bytes without the high bit are skipped until one that can be an address
      // byte, such as 0x81. A message may be spread over several reads. A stray 0xFF counts as a
      // one-byte message, which Handle ignores.
      if (m_serialPartial.empty() && !(buffer[i] & 0x80)) continue;
      m_serialPartial.push_back(buffer[i]);
      if (buffer[i] == 0xFF) {
        m_received.push_back(m_serialPartial);
        if (!m_silent) {
          SendLateCompletions();
          Handle(m_serialPartial, 0);
        }
        m_serialPartial.clear();
      }
    }
    return;
  }
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &len);
  if (n <= 0) return;
  const ByteString datagram(buffer, buffer + n);
  m_received.push_back(datagram);
  if (m_silent) return;
  // Replies go to the sender of the last datagram handled, and so do completions sent later from
  // OnDue.
  m_peer = peer;
  m_peerLength = len;
  SendLateCompletions();
  if (m_link == Link::kUdpHeader) {
    HandleFramed(datagram);
  } else if (datagram.back() == 0xFF) {
    Handle(datagram, 0);
  }
}

void ViscaEmulator::HandleFramed(const ByteString& d) {
  // The length field must match what follows the header, and an empty payload is ignored: a
  // 15-byte move comes as 23 bytes with length 0x000F.
  if (d.size() < 9 || static_cast<size_t>(d[2] << 8 | d[3]) != d.size() - 8) return;
  const auto type = static_cast<std::uint16_t>(d[0] << 8 | d[1]);
  const std::uint32_t sequence = std::uint32_t{d[4]} << 24 | std::uint32_t{d[5]} << 16 | std::uint32_t{d[6]} << 8 | d[7];
  const ByteString payload(d.begin() + 8, d.end());
  // Control messages are handled before the sequence check, so a RESET gets through whatever its
  // number when the two ends are out of step.
  if (type == kControl) {
    if (payload == ByteString{0x01}) {
      ++m_resets;
      m_expected = 0;
      Reply(kControlReply, sequence, {0x01});
    } else {
      Reply(kControl, sequence, {0x0F, 0x02});
    }
    return;
  }
  // The header type and the payload must agree: 81 09 06 12 FF sent as a command is refused.
  const bool inquiry = payload.size() > 1 && payload[1] == 0x09;
  if ((type != kCommand && type != kInquiry) || inquiry != (type == kInquiry)) {
    Reply(kControl, sequence, {0x0F, 0x02});
    return;
  }
  // A number other than the one due, a resent one included: refused, as
  // the message was taken already or the two ends are out of step.
  if (m_expected && sequence != *m_expected) {
    Reply(kControl, sequence, {0x0F, 0x01});
    return;
  }
  // The number is used up before the message is handled, even if its reply is then dropped. A
  // client that resends under the same number is therefore refused with 0F 01, though the first
  // copy took effect.
  m_expected = sequence + 1;
  Handle(payload, sequence);
}

void ViscaEmulator::Handle(const ByteString& m, std::uint32_t sequence) {
  if (m_link == Link::kSerial && !m.empty() && m.front() == 0x88) {
    if (m_ignoresBroadcasts) return;
    if (m.size() == 4 && m[1] == 0x30 && m[2] >= 1 && m[2] <= 7) {
      // With two cameras before it, a set starting at 1 gives this one address 3, and it passes on
      // 4 for the next.
      m_address = m[2] + m_camerasBefore;
      Reply(0, 0, {0x88, 0x30, static_cast<std::uint8_t>(m_address + 1), 0xFF});
    } else if (m == ByteString{0x88, 0x01, 0x00, 0x01, 0xFF}) {
      // Moves still holding a socket lose their completions; the motors are not touched.
      m_sockets = {};
      Reply(0, 0, m);
    }
    return;
  }
  if (m.size() < 3 || m.front() != (0x80 | m_address) || m.back() != 0xFF) return;
  // An absolute move has the pan and tilt speeds at 4 and 5, pan in bytes 6 to 9, tilt in 10 to 13
  // and the end byte at 14.
  if (m.size() == 15 && m[1] == 0x01 && m[2] == 0x06 && m[3] == 0x02) {
    const auto pan = Nibbles(m, 6), tilt = Nibbles(m, 10);
    if (m[4] < 1 || m[4] > 0x18 || m[5] < 1 || m[5] > 0x17 || !pan || !tilt) {
      ReplyVisca(sequence, {0x60, 0x02});
      return;
    }
    // The refusals come before m_pose and m_slew are touched, so a refused move leaves the
    // position as it was.
    if (m_moveError) {
      ReplyVisca(sequence, {0x60, m_moveError});
      return;
    }
    int socket = 0;
    while (socket < 2 && m_sockets[socket].busy) ++socket;
    if (socket == 2) {
      ReplyVisca(sequence, {0x60, 0x03});
      return;
    }
    m_pose = {*pan, *tilt, m[4], m[5]};
    m_slew.Command(*pan, *tilt, EmulatorLoop::Clock::now());
    // Runs with m_mutex held and before the ACK, so the callback must not call methods that lock,
    // such as TruePan; it would deadlock. It is given the commanded target, which the motors may
    // not have reached.
    if (m_onMove) m_onMove(PanDegrees(m_pose.pan), TiltDegrees(m_pose.tilt));
    const auto number = static_cast<std::uint8_t>(socket + 1);
    ReplyVisca(sequence, {static_cast<std::uint8_t>(0x40 | number)});
    // A due time of max marks a completion held for the next message. Without a delay the
    // completion follows the ACK directly, 41 then 51 for the first socket, and the socket is
    // never marked busy.
    if (m_late) {
      m_sockets[socket] = {true, EmulatorLoop::Clock::time_point::max(), sequence};
    } else if (m_completionDelay.count() == 0) {
      ReplyVisca(sequence, {static_cast<std::uint8_t>(0x50 | number)});
    } else {
      m_sockets[socket] = {true, EmulatorLoop::Clock::now() + m_completionDelay, sequence};
    }
    return;
  }
  // A cancel names its socket in the low four bits: 21 frees the first and is answered 61 04, or
  // 61 05 if no move held it. No completion follows for a cancelled move.
  if (m.size() == 3 && (m[1] & 0xF0) == 0x20) {
    const int number = m[1] & 0x0F;
    const bool running = number >= 1 && number <= 2 && m_sockets[number - 1].busy;
    if (running) m_sockets[number - 1].busy = false;
    ReplyVisca(sequence, {static_cast<std::uint8_t>(0x60 | number), static_cast<std::uint8_t>(running ? 0x04 : 0x05)});
    return;
  }
  if (m == ByteString{static_cast<std::uint8_t>(0x80 | m_address), 0x09, 0x06, 0x12, 0xFF}) {
    double atPan, atTilt;
    m_slew.At(EmulatorLoop::Clock::now(), atPan, atTilt);
    // Rounded to whole units, then sent as two's complement in four-bit pieces, the reverse of
    // Nibbles: -1000 goes out as 0F 0C 01 08.
    const auto p = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(atPan)));
    const auto t = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(atTilt)));
    ReplyVisca(sequence, {0x50, static_cast<std::uint8_t>(p >> 12), static_cast<std::uint8_t>(p >> 8 & 15),
                          static_cast<std::uint8_t>(p >> 4 & 15), static_cast<std::uint8_t>(p & 15),
                          static_cast<std::uint8_t>(t >> 12), static_cast<std::uint8_t>(t >> 8 & 15),
                          static_cast<std::uint8_t>(t >> 4 & 15), static_cast<std::uint8_t>(t & 15)});
    return;
  }
  ReplyVisca(sequence, {0x60, 0x02});  // a command it does not know
}

EmulatorLoop::Clock::time_point ViscaEmulator::NextDue() {
  std::lock_guard lock(m_mutex);
  auto due = EmulatorLoop::Clock::time_point::max();
  // Held-back completions are due at max, so they do not set a time; with nothing timed the result
  // is max.
  for (const Socket& s : m_sockets)
    if (s.busy && s.due < due) due = s.due;
  return due;
}

void ViscaEmulator::SendLateCompletions() {
  for (size_t i = 0; i < m_sockets.size(); ++i) {
    Socket& s = m_sockets[i];
    // Takes only completions held back without a time; those with a real due time are left to
    // OnDue.
    if (!s.busy || s.due != EmulatorLoop::Clock::time_point::max()) continue;
    s.busy = false;
    ReplyVisca(s.sequence, {static_cast<std::uint8_t>(0x50 | (i + 1))});
  }
}

void ViscaEmulator::OnDue() {
  std::lock_guard lock(m_mutex);
  const auto now = EmulatorLoop::Clock::now();
  for (size_t i = 0; i < m_sockets.size(); ++i) {
    Socket& s = m_sockets[i];
    // Held-back completions are due at max, so they are passed over here.
    if (!s.busy || s.due > now) continue;
    s.busy = false;
    ReplyVisca(s.sequence, {static_cast<std::uint8_t>(0x50 | (i + 1))});
  }
}

void ViscaEmulator::ReplyVisca(std::uint32_t sequence, std::initializer_list<std::uint8_t> body) {
  // The reply's first byte carries the sender's address in its high half: address 1 gives 0x90.
  ByteString m{static_cast<std::uint8_t>((m_address + 8) << 4)};
  m.insert(m.end(), body);
  m.push_back(0xFF);
  Reply(kReplyType, sequence, m);
}

void ViscaEmulator::Reply(std::uint16_t type, std::uint32_t sequence, const ByteString& payload) {
  // Each outgoing message counts, not each request: a drop of 1 before an undelayed move loses the
  // ACK, and the completion still arrives.
  if (m_drop > 0) {
    --m_drop;
    return;
  }
  ByteString out;
  // Only this link sends the type and sequence number; the others ignore both. One length byte is
  // enough, as the longest payload, the position reply, is 11 bytes.
  if (m_link == Link::kUdpHeader) {
    out = {static_cast<std::uint8_t>(type >> 8),      static_cast<std::uint8_t>(type),
           0,                                         static_cast<std::uint8_t>(payload.size()),
           static_cast<std::uint8_t>(sequence >> 24), static_cast<std::uint8_t>(sequence >> 16),
           static_cast<std::uint8_t>(sequence >> 8),  static_cast<std::uint8_t>(sequence)};
  }
  out.insert(out.end(), payload.begin(), payload.end());
  if (m_link == Link::kSerial) {
    (void)!::write(m_fd, out.data(), out.size());
  } else if (m_peerLength > 0) {
    (void)::sendto(m_fd, out.data(), out.size(), 0, reinterpret_cast<const sockaddr*>(&m_peer), m_peerLength);
  }
}

}  // namespace xqtest

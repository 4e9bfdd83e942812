/*
 * Steers a VISCA camera one request at a time, over UDP or a serial line. MoveAbsolute and
 * QueryPosition build a message and pass it to Transact, which sends it through a ViscaLink, lets
 * Await sort the incoming packets, and then repeats, resets or cancels as the outcome demands. The
 * links hide framing and splitting, so Await sees single messages either way. Connect has to come
 * first: it opens the link and clears the shared state, m_sequence and m_pending. Packets are read
 * only while a request waits, so news of earlier moves is taken in during later requests.
 */
#include "ViscaCamera.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <set>

#include "SerialPort.h"
#include "ViscaProtocol.h"

namespace xqptz {
namespace {

using namespace visca;

constexpr int kAttempts = 3;  // sends per request: the first and two retries
constexpr int kDefaultTimeoutMs = 500;

// Where VISCA messages go and come from. A sequenced link carries the
// 8-byte header (type and sequence number); the others carry the bare
// messages, and the type and sequence of what they give are meaningless.
class ViscaLink {
 public:
  virtual ~ViscaLink() = default;
  virtual Status Open() = 0;
  virtual void Close() = 0;
  virtual bool Sequenced() const = 0;
  // A serial line, where cameras hang in a chain and are numbered by the
  // controller before they take commands.
  virtual bool Chained() const { return false; }
  virtual Status Send(const Packet& packet) = 0;
  // The next packet until deadline; got false when none came in time.
  virtual Status Receive(Packet& out, Deadline deadline, bool& got) = 0;
  virtual std::string Describe() const = 0;
};

// A raw datagram can carry several messages, so what arrives goes through m_queue and Receive
// hands it out one packet at a time.
class UdpLink final : public ViscaLink {
 public:
  UdpLink(std::string host, int port, bool sequenced) : m_host(std::move(host)), m_port(port), m_sequenced(sequenced) {}
  ~UdpLink() override { Close(); }

  Status Open() override {
    Close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(m_port);
    const int rc = ::getaddrinfo(m_host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) return Status::Fail(Fault::kNetwork, "cannot resolve " + m_host + ": " + ::gai_strerror(rc));
    std::string why = "no address";
    // Addresses are tried in order until one connects. Connecting a UDP socket sends nothing, so
    // success shows a usable route and not that a camera is there; the inquiry in
    // ViscaCamera::Connect finds that out.
    for (addrinfo* a = found; a && m_fd < 0; a = a->ai_next) {
      const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
      if (fd < 0) {
        why = std::strerror(errno);
        continue;
      }
      // Connected, so that only the camera's datagrams come in.
      if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        continue;
      }
      m_fd = fd;
    }
    ::freeaddrinfo(found);
    if (m_fd < 0) return Status::Fail(Fault::kNetwork, "cannot reach " + Describe() + ": " + why);
    return Status::Ok();
  }

  void Close() override {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_queue.clear();
  }

  bool Sequenced() const override { return m_sequenced; }

  Status Send(const Packet& packet) override {
    if (m_fd < 0) return Status::Fail(Fault::kNetwork, Describe() + " is not connected");
    const Bytes bytes = m_sequenced ? Frame(packet.type, packet.sequence, packet.payload) : packet.payload;
    // A refusal (the port was unreachable) may be left over from an earlier
    // datagram: it is taken by the first try, and the datagram sent again.
    for (int i = 0; i < 2; ++i) {
      const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), 0);
      if (n == static_cast<ssize_t>(bytes.size())) return Status::Ok();
      if (n < 0 && (errno == EINTR || errno == ECONNREFUSED)) continue;
      // A full send buffer counts as a lost datagram: the retries cover it.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Status::Ok();
      break;
    }
    return Status::Fail(Fault::kNetwork, "cannot send to " + Describe() + ": " + std::strerror(errno));
  }

  Status Receive(Packet& out, Deadline deadline, bool& got) override {
    got = false;
    if (m_fd < 0) return Status::Fail(Fault::kNetwork, Describe() + " is not connected");
    for (;;) {
      if (!m_queue.empty()) {
        out = std::move(m_queue.front());
        m_queue.pop_front();
        got = true;
        return Status::Ok();
      }
      std::uint8_t buffer[1500];
      const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        Take(ByteView(buffer, static_cast<size_t>(n)));
        continue;
      }
      // ECONNREFUSED: nothing listens there (yet); wait on as for silence.
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNREFUSED)
        return Status::Fail(Fault::kNetwork, "cannot receive from " + Describe() + ": " + std::strerror(errno));
      // Reached when nothing could be read. A poll that times out isn't told apart below: the next
      // turn finds no data and 0 ms left, and returns with got false.
      const int ms = MillisecondsUntil(deadline);
      if (ms == 0) return Status::Ok();
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, ms) < 0 && errno != EINTR)
        return Status::Fail(Fault::kNetwork, std::string("poll: ") + std::strerror(errno));
    }
  }

  std::string Describe() const override {
    // A colon in the host means an IPv6 literal, bracketed so that its colons can't be confused
    // with the one before the port.
    const bool v6 = m_host.find(':') != std::string::npos;
    return "visca-udp://" + (v6 ? "[" + m_host + "]" : m_host) + ":" + std::to_string(m_port) +
           (m_sequenced ? "" : " (raw)");
  }

 private:
  // A datagram whose header doesn't fit is dropped without an error; to the waiting request it is
  // as if it had been lost.
  void Take(ByteView datagram) {
    if (m_sequenced) {
      if (auto packet = Unframe(datagram)) m_queue.push_back(std::move(*packet));
      return;
    }
    MessageSplitter splitter;  // a datagram holds whole messages
    std::vector<Bytes> messages;
    splitter.Feed(datagram, messages);
    for (Bytes& m : messages) m_queue.push_back(Packet{kTypeReply, 0, std::move(m)});
  }

  std::string m_host;
  int m_port;
  bool m_sequenced;
  int m_fd = -1;
  std::deque<Packet> m_queue;
};

// A read can end in the middle of a message, so m_splitter keeps the start until the rest arrives,
// if need be over several calls of Receive.
class SerialLink final : public ViscaLink {
 public:
  SerialLink(std::string device, int baud) : m_device(std::move(device)), m_baud(baud) {}

  Status Open() override {
    // Bytes kept from an earlier connection would otherwise be joined to the first new message.
    m_splitter.Clear();
    m_queue.clear();
    return m_port.Open(m_device, m_baud);
  }
  void Close() override { m_port.Close(); }
  bool Sequenced() const override { return false; }
  bool Chained() const override { return true; }

  Status Send(const Packet& packet) override {
    // A 15-byte move takes 125 ms on the wire at 1200 baud (10 bits a byte), so a second leaves
    // ample room.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    return m_port.Write(packet.payload, deadline);
  }

  Status Receive(Packet& out, Deadline deadline, bool& got) override {
    got = false;
    for (;;) {
      if (!m_queue.empty()) {
        out = Packet{kTypeReply, 0, std::move(m_queue.front())};
        m_queue.erase(m_queue.begin());
        got = true;
        return Status::Ok();
      }
      std::uint8_t buffer[64];
      size_t n = 0;
      const Status s = m_port.Read(buffer, deadline, n);
      if (!s.ok() || n == 0) return s;
      m_splitter.Feed(ByteView(buffer, n), m_queue);
    }
  }

  std::string Describe() const override { return "visca:" + m_device; }

 private:
  std::string m_device;
  int m_baud;
  SerialPort m_port;
  MessageSplitter m_splitter;
  std::vector<Bytes> m_queue;
};

struct ViscaSettings {
  int address = 1;
  int panSpeed = kDefaultPanSpeed;
  int tiltSpeed = kDefaultTiltSpeed;
  std::chrono::milliseconds timeout{kDefaultTimeoutMs};
};

class ViscaCamera final : public Camera {
 public:
  ViscaCamera(std::unique_ptr<ViscaLink> link, const ViscaSettings& settings)
      : m_link(std::move(link)), m_s(settings) {
    m_caps.reportsPosition = true;
    m_caps.moveMethod = "absolute";
    // What the protocol can carry; a model's own range comes from the settings.
    m_caps.panRange = AxisRange{-32768, 32767};
    m_caps.tiltRange = AxisRange{-32768, 32767};
  }

  Status Connect() override {
    m_link->Close();
    // On a link without sequence numbers, an old socket left in here would make Await take a new
    // move's reply for an old one's.
    m_pending.clear();
    m_sequence = 0;
    if (Status s = m_link->Open(); !s.ok()) return s;
    // A camera of fixed address may ignore both: the inquiry tells.
    if (m_link->Chained()) {
      // Silence counts as success here, so a camera that answers neither broadcast costs two
      // timeouts, 1000 ms by default, before the inquiry.
      if (Status s = Broadcast(AddressSetBroadcast(), [](ByteView m) { return ParseAddressSetReply(m).has_value(); });
          !s.ok())
        return s;
      const auto clear = InterfaceClearBroadcast();
      if (Status s = Broadcast(clear, [&](ByteView m) { return std::equal(m.begin(), m.end(), clear.begin(), clear.end()); });
          !s.ok())
        return s;
    }
    // Both ends start from sequence number 0. A camera that ignores RESET
    // may still answer; the position inquiry tells.
    if (m_link->Sequenced()) {
      if (Status s = Reset(1); !s.ok() && s.fault != Fault::kNetwork) return s;
    }
    CameraPosition where;
    return QueryPosition(where);
  }

  Status MoveAbsolute(const CameraPosition& target) override {
    // ToInt16 can clamp an oversized number but not NaN, whose rounding has no defined result.
    if (!std::isfinite(target.pan) || !std::isfinite(target.tilt))
      return Status::Fail(Fault::kUsage, "a move to a position that is not a number");
    const auto command = AbsolutePanTilt(m_s.address, m_s.panSpeed, m_s.tiltSpeed, ToInt16(target.pan),
                                         ToInt16(target.tilt));
    // Returns at the acknowledgement, while the camera may still be moving; the completion is
    // picked up during a later request, which then takes the socket out of m_pending.
    return Transact(kTypeCommand, command, Expect::kAccepted, nullptr, "the move");
  }

  Status QueryPosition(CameraPosition& out) override {
    Bytes data;
    const Status s =
        Transact(kTypeInquiry, PanTiltPositionInquiry(m_s.address), Expect::kAnswer, &data, "the position inquiry");
    if (!s.ok()) return s;
    // Nibbles 0 1 2 3 0 0 0 4 give pan 291 (0x0123) and tilt 4. out is written only after they
    // parse, so a failure leaves it as it was.
    const auto position = ParsePositionData(data);
    if (!position) return Status::Fail(Fault::kProtocol, Describe() + ": a position answer that is not 8 nibbles");
    out = {static_cast<double>(position->pan), static_cast<double>(position->tilt)};
    return Status::Ok();
  }

  const CameraCapabilities& Capabilities() const override { return m_caps; }
  std::string Describe() const override { return m_link->Describe(); }

 private:
  // What ends the wait: for kAccepted an acknowledgement or a completion that carries a socket,
  // for kAnswer a completion without one, and for kCancelled the error saying that the command was
  // cancelled or that there is no such socket.
  enum class Expect { kAccepted, kAnswer, kCancelled };
  // kDone and kFailed end the request. After kTimedOut, kOutOfStep and, where cancelling is
  // allowed, kBusy, Transact tries again while tries are left.
  enum class Outcome { kDone, kFailed, kTimedOut, kOutOfStep, kBusy };

  static std::int16_t ToInt16(double v) {
    // Clamped before rounding, so the cast can't overflow: 40000 becomes 32767. Halves round away
    // from zero, 12.5 to 13 and -12.5 to -13.
    return static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
  }

  // m_sequence is stepped once a request has been answered or given up after its last timeout, so
  // a late reply can't match the next one. mayCancel is false for the cancels themselves, which
  // stops Transact and CancelRunning from calling each other without end.
  Status Transact(std::uint16_t type, ByteView payload, Expect expect, Bytes* answer, const char* what,
                  bool mayCancel = true) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      // m_sequence is read anew on each turn, because a reset or a round of cancels changes it
      // between sends.
      if (Status s = m_link->Send(Packet{type, m_sequence, Bytes(payload.begin(), payload.end())}); !s.ok()) return s;
      Status failure;
      switch (Await(expect, answer, failure)) {
        case Outcome::kDone:
          ++m_sequence;
          return Status::Ok();
        case Outcome::kFailed:
          ++m_sequence;
          return Status::Fail(failure.fault, Describe() + ": " + what + ": " + failure.message);
        // Keeping the number lets a late reply to an earlier send still answer this request.
        case Outcome::kTimedOut:
          break;  // sent again with the same sequence number
        case Outcome::kOutOfStep:
          // The camera restarted or lost count: start again from 0.
          if (Status s = Reset(kAttempts); !s.ok()) return s;
          break;
        case Outcome::kBusy:
          ++m_sequence;
          if (!mayCancel)
            return Status::Fail(Fault::kProtocol, Describe() + ": " + what + ": " + ErrorText(kErrorBufferFull));
          CancelRunning();
          break;
      }
    }
    ++m_sequence;
    return Status::Fail(Fault::kNetwork, Describe() + ": no reply to " + what + " after " + std::to_string(kAttempts) +
                                             " tries of " + std::to_string(m_s.timeout.count()) + " ms");
  }

  // Waits for the reply to the request just sent (sequence number
  // m_sequence), noting on the way what the camera says of earlier ones.
  Outcome Await(Expect expect, Bytes* answer, Status& failure) {
    const bool sequenced = m_link->Sequenced();
    // One deadline covers the whole wait, so unrelated packets don't lengthen it.
    const Deadline deadline = std::chrono::steady_clock::now() + m_s.timeout;
    for (;;) {
      Packet p;
      bool got = false;
      if (Status s = m_link->Receive(p, deadline, got); !s.ok()) {
        failure = s;
        return Outcome::kFailed;
      }
      if (!got) return Outcome::kTimedOut;
      if (sequenced) {
        if ((p.type == kTypeControl || p.type == kTypeControlReply) && p.payload.size() == 2 &&
            p.payload[0] == kControlError) {
          if (p.payload[1] == kControlErrorSequence) return Outcome::kOutOfStep;
          failure = Status::Fail(Fault::kProtocol, "the camera does not take this message type");
          return Outcome::kFailed;
        }
        if (p.type != kTypeReply) continue;
      }
      const auto reply = ParseReply(p.payload, m_s.address);
      if (!reply) continue;
      if (sequenced && p.sequence != m_sequence) {
        Note(*reply);  // an earlier request's ending
        continue;
      }
      // Without sequence numbers an earlier move's completion or error can
      // only be told by its socket.
      const bool earlier = !sequenced && reply->socket != 0 && m_pending.count(reply->socket) != 0;
      switch (reply->kind) {
        case ReplyKind::kAck:
          m_pending.insert(reply->socket);
          if (expect == Expect::kAccepted) return Outcome::kDone;
          continue;
        case ReplyKind::kCompletion:
          // Socket 0 marks the answer to an inquiry, which occupies no socket.
          if (reply->socket == 0) {
            if (expect != Expect::kAnswer) continue;  // a late answer to an inquiry
            if (answer) *answer = reply->data;
            return Outcome::kDone;
          }
          m_pending.erase(reply->socket);
          if (earlier || expect != Expect::kAccepted) continue;
          return Outcome::kDone;  // done at once, or acknowledged in a reply that was lost
        case ReplyKind::kError:
          // Has to come before the test of earlier: the cancelled move is in m_pending too, so its
          // error would be skipped as old news and the cancel would run into its timeout.
          if (expect == Expect::kCancelled &&
              (reply->error == kErrorCancelled || reply->error == kErrorNoSocket)) {
            m_pending.erase(reply->socket);
            return Outcome::kDone;
          }
          if (earlier) {
            m_pending.erase(reply->socket);
            continue;
          }
          if (reply->error == kErrorBufferFull) return Outcome::kBusy;
          failure = Status::Fail(reply->error == kErrorSyntax ? Fault::kUnsupported : Fault::kProtocol,
                                 std::string("the camera answered: ") + ErrorText(reply->error));
          return Outcome::kFailed;
      }
    }
  }

  // Keeps m_pending in step from replies that don't belong to the current request. A completion or
  // error with socket 0 frees nothing and is ignored.
  void Note(const Reply& reply) {
    if (reply.kind == ReplyKind::kAck)
      m_pending.insert(reply.socket);
    else if (reply.socket != 0)
      m_pending.erase(reply.socket);
  }

  // Both sockets busy: the moves still running give way to the newest.
  void CancelRunning() {
    // A copy, since the Transact calls below change m_pending while the loop runs.
    std::set<int> sockets = m_pending;
    // Both are tried even if not noted, as an acknowledgement may have been lost; for a free
    // socket the no-socket error counts as done. If the camera answers neither cancel, the two
    // take 2 x 3 x 500 ms, 3 seconds by default.
    sockets.insert({1, 2});
    for (int socket : sockets)
      (void)Transact(kTypeCommand, Cancel(m_s.address, socket), Expect::kCancelled, nullptr, "a cancel", false);
  }

  // Sends a broadcast and waits once for the reply that matches; only a
  // broken link is a failure.
  template <typename Matches>
  Status Broadcast(ByteView message, Matches matches) {
    if (Status s = m_link->Send(Packet{kTypeCommand, 0, Bytes(message.begin(), message.end())}); !s.ok()) return s;
    const Deadline deadline = std::chrono::steady_clock::now() + m_s.timeout;
    for (;;) {
      Packet p;
      bool got = false;
      if (Status s = m_link->Receive(p, deadline, got); !s.ok()) return s;
      if (!got || matches(ByteView(p.payload))) return Status::Ok();
    }
  }

  // Sets m_sequence to 0 only once the camera has confirmed the RESET; on failure the count stays
  // as it was. Replies to earlier requests that arrive meanwhile go to Note, so that the sockets
  // they free aren't kept as pending.
  Status Reset(int attempts) {
    const std::uint8_t reset[] = {kControlReset};
    for (int attempt = 0; attempt < attempts; ++attempt) {
      if (Status s = m_link->Send(Packet{kTypeControl, 0, Bytes(std::begin(reset), std::end(reset))}); !s.ok())
        return s;
      const Deadline deadline = std::chrono::steady_clock::now() + m_s.timeout;
      for (;;) {
        Packet p;
        bool got = false;
        if (Status s = m_link->Receive(p, deadline, got); !s.ok()) return s;
        if (!got) break;
        if (p.type == kTypeControlReply && p.payload.size() == 1 && p.payload[0] == kControlReset) {
          m_sequence = 0;
          return Status::Ok();
        }
        if (p.type == kTypeReply)
          if (const auto reply = ParseReply(p.payload, m_s.address)) Note(*reply);
      }
    }
    return Status::Fail(Fault::kNetwork, Describe() + ": no reply to RESET");
  }

  std::unique_ptr<ViscaLink> m_link;
  ViscaSettings m_s;
  CameraCapabilities m_caps;
  std::uint32_t m_sequence = 0;
  std::set<int> m_pending;  // sockets of acknowledged commands not yet ended
};

}  // namespace

// Opens nothing: host and device are first used in Connect. The checks stop at the first bad
// value, and error names that one.
std::unique_ptr<Camera> MakeViscaCamera(const CameraUri& uri, std::string& error) {
  ViscaSettings s;
  int timeoutMs = 0;
  if (!IntParam(uri.params, "address", 1, 7, 1, s.address, error) ||
      !IntParam(uri.params, "timeout_ms", 1, 60000, kDefaultTimeoutMs, timeoutMs, error) ||
      !IntParam(uri.params, "pan_speed", 1, kMaxPanSpeed, kDefaultPanSpeed, s.panSpeed, error) ||
      !IntParam(uri.params, "tilt_speed", 1, kMaxTiltSpeed, kDefaultTiltSpeed, s.tiltSpeed, error))
    return nullptr;
  s.timeout = std::chrono::milliseconds(timeoutMs);
  std::unique_ptr<ViscaLink> link;
  if (uri.kind == CameraKind::kViscaUdp) {
    const std::string variant = Param(uri.params, "variant", "header");
    if (variant != "header" && variant != "raw") {
      error = "variant must be header or raw, not '" + variant + "'";
      return nullptr;
    }
    link = std::make_unique<UdpLink>(uri.host, uri.port, variant == "header");
  } else if (uri.kind == CameraKind::kViscaSerial) {
    int baud = 0;
    // This checks the range only: 10000 passes here and is refused by SerialPort::Open, which
    // knows the exact rates, when Connect runs.
    if (!IntParam(uri.params, "baud", 1200, 115200, 9600, baud, error)) return nullptr;
    link = std::make_unique<SerialLink>(uri.device, baud);
  } else {
    error = "not a VISCA camera URI";
    return nullptr;
  }
  return std::make_unique<ViscaCamera>(std::move(link), s);
}

}  // namespace xqptz

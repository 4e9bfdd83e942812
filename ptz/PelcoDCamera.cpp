/*
 * Drives one Pelco-D camera over a serial port behind the Camera interface. The factory checks the
 * URI parameters and builds the object; the port is opened by Connect, which also probes once
 * whether the camera answers position queries. Moves are written without waiting for a reply,
 * while queries go through Ask, which matches incoming frames to the question. A port error closes
 * the port, and Connect has to be called again before further use.
 */
#include "PelcoDCamera.h"

#include <cmath>

#include "PelcoDProtocol.h"
#include "SerialPort.h"

namespace xqptz {
namespace {

using namespace pelcod;

constexpr int kDefaultTimeoutMs = 500;
constexpr int kQueryAttempts = 2;

class PelcoDCamera final : public Camera {
 public:
  PelcoDCamera(std::string device, int baud, int address, std::chrono::milliseconds timeout)
      : m_device(std::move(device)), m_baud(baud), m_address(address), m_timeout(timeout) {
    // One unit is a hundredth of a degree, the same unit the frames carry.
    m_caps.moveMethod = "absolute";
    m_caps.panDegreesPerUnit = 0.01;
    m_caps.tiltDegreesPerUnit = 0.01;
    m_caps.panRange = AxisRange{0, kFullTurn};
  }

  Status Connect() override {
    // Reset first, so a failed reconnect can't leave the flag true from an earlier connection.
    m_caps.reportsPosition = false;
    m_reader.Clear();
    if (Status s = m_port.Open(m_device, m_baud); !s.ok()) return s;
    std::uint16_t pan = 0;
    const Status probe = Ask(kQueryPan, kPanAnswer, 1, pan);
    // Silence and a broken line can both come back as kNetwork. Failed closes the port and a plain
    // timeout doesn't, so IsOpen tells them apart: a silent camera still connects, without
    // reported positions.
    if (!probe.ok() && probe.fault != Fault::kNetwork) return probe;
    if (!m_port.IsOpen()) return probe;  // the line itself failed
    m_caps.reportsPosition = probe.ok();
    return Status::Ok();
  }

  Status MoveAbsolute(const CameraPosition& target) override {
    // lround has no defined result for NaN or infinity, so these are turned away before rounding.
    if (!std::isfinite(target.pan) || !std::isfinite(target.tilt))
      return Status::Fail(Fault::kUsage, "a move to a position that is not a number");
    // Both frames share this one deadline. Ok means the bytes were written, not that the camera
    // has moved.
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    const Frame pan = MakeFrame(m_address, 0x00, kSetPan, WrapHundredths(std::lround(target.pan)));
    const Frame tilt = MakeFrame(m_address, 0x00, kSetTilt, WrapHundredths(std::lround(target.tilt)));
    for (const Frame* f : {&pan, &tilt})
      if (Status s = m_port.Write(*f, deadline); !s.ok()) return Failed(s);
    return Status::Ok();
  }

  Status QueryPosition(CameraPosition& out) override {
    if (!m_caps.reportsPosition)
      return Status::Fail(Fault::kUnsupported, Describe() + " did not answer the position query when connected");
    std::uint16_t pan = 0, tilt = 0;
    // Each axis gets its own tries, so with the default timeout a camera gone silent holds the
    // caller for about 2 * 500 ms before the pan query fails. out is set only when both answers
    // are in.
    if (Status s = Ask(kQueryPan, kPanAnswer, kQueryAttempts, pan); !s.ok()) return s;
    if (Status s = Ask(kQueryTilt, kTiltAnswer, kQueryAttempts, tilt); !s.ok()) return s;
    out.pan = pan;
    // Undoes the wrapping of MoveAbsolute: a tilt of -4500 is sent as 31500 and reads back as
    // 31500 - 36000 = -4500. Exactly 18000 stays positive.
    out.tilt = tilt > kFullTurn / 2 ? tilt - kFullTurn : tilt;
    return Status::Ok();
  }

  const CameraCapabilities& Capabilities() const override { return m_caps; }
  std::string Describe() const override { return "pelco-d:" + m_device + " address " + std::to_string(m_address); }

 private:
  Status Failed(const Status& s) {
    m_port.Close();  // Connect opens it again
    return Status::Fail(s.fault, Describe() + ": " + s.message);
  }

  // Sends the query and waits for its answer; what came in before it is
  // dropped (answers too late for an earlier query).
  Status Ask(std::uint8_t query, std::uint8_t answer, int attempts, std::uint16_t& value) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
      // Clearing has to come before the write; afterwards it could throw away the answer itself.
      m_port.DiscardInput();
      m_reader.Clear();
      const Deadline deadline = std::chrono::steady_clock::now() + m_timeout;
      if (Status s = m_port.Write(MakeFrame(m_address, 0x00, query, 0), deadline); !s.ok()) return Failed(s);
      for (;;) {
        std::uint8_t buffer[64];
        size_t n = 0;
        if (Status s = m_port.Read(buffer, deadline, n); !s.ok()) return Failed(s);
        // A read without bytes ends this try; the next one sends the query again with a fresh
        // deadline.
        if (n == 0) break;
        std::vector<Frame> frames;
        m_reader.Feed(std::span<const std::uint8_t>(buffer, n), frames);
        for (const Frame& f : frames) {
          const auto a = ParseAnswer(f, m_address);
          // Frames from other addresses or with another command byte are passed over, and reading
          // goes on until the deadline.
          if (a && a->command2 == answer) {
            value = a->data;
            return Status::Ok();
          }
        }
      }
    }
    return Status::Fail(Fault::kNetwork, Describe() + ": no answer to the position query after " +
                                             std::to_string(attempts) + " tries of " +
                                             std::to_string(m_timeout.count()) + " ms");
  }

  std::string m_device;
  int m_baud;
  int m_address;
  std::chrono::milliseconds m_timeout;
  CameraCapabilities m_caps;
  SerialPort m_port;
  FrameReader m_reader;
};

}  // namespace

std::unique_ptr<Camera> MakePelcoDCamera(const CameraUri& uri, std::string& error) {
  if (uri.kind != CameraKind::kPelcoD) {
    error = "not a Pelco-D camera URI";
    return nullptr;
  }
  int address = 0, baud = 0, timeoutMs = 0;
  // The numbers are lowest, highest and default value. The first parameter refused ends the chain,
  // so error describes that one.
  if (!IntParam(uri.params, "address", 1, 255, 1, address, error) ||
      !IntParam(uri.params, "baud", 1200, 115200, 9600, baud, error) ||
      !IntParam(uri.params, "timeout_ms", 1, 60000, kDefaultTimeoutMs, timeoutMs, error))
    return nullptr;
  return std::make_unique<PelcoDCamera>(uri.device, baud, address, std::chrono::milliseconds(timeoutMs));
}

}  // namespace xqptz

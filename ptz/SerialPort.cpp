/*
 * Drives a serial line through a non-blocking descriptor, with poll() doing the waiting. Open has
 * to succeed before Write and Read can work; both try the transfer first and wait only when the
 * line isn't ready, so bytes already there are delivered even after the deadline has passed.
 * MillisecondsUntil turns the deadline into each poll timeout. IntParam stands apart and checks
 * integer URI parameters.
 */
#include "SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace xqptz {
namespace {

// Rates outside this table are refused, since termios takes its own codes and not plain numbers.
constexpr std::array<std::pair<int, speed_t>, 8> kSpeeds{{{1200, B1200},
                                                          {2400, B2400},
                                                          {4800, B4800},
                                                          {9600, B9600},
                                                          {19200, B19200},
                                                          {38400, B38400},
                                                          {57600, B57600},
                                                          {115200, B115200}}};

// Reads errno, so it has to run before another call, such as close(), can change it.
Status SystemFailure(const std::string& what, const std::string& device) {
  return Status::Fail(Fault::kNetwork, what + " " + device + ": " + std::strerror(errno));
}

}  // namespace

// out gets the fallback first and keeps it on failure. The end pointer check refuses trailing
// text: "12x" stops at the x and fails, while an empty value counts as absent.
bool IntParam(const KeyValues& params, const std::string& key, int lo, int hi, int fallback, int& out,
              std::string& error) {
  const std::string text = Param(params, key);
  out = fallback;
  if (text.empty()) return true;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size() || v < lo || v > hi) {
    error = key + " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not '" +
            text + "'";
    return false;
  }
  out = static_cast<int>(v);
  return true;
}

// With 0.2 ms left this gives 1, not 0, so callers neither give up early nor poll without waiting.
int MillisecondsUntil(Deadline deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

Status SerialPort::Open(const std::string& device, int baud) {
  Close();
  speed_t speed = 0;
  bool known = false;
  for (const auto& [rate, code] : kSpeeds)
    if (rate == baud) {
      speed = code;
      known = true;
    }
  if (!known) return Status::Fail(Fault::kUsage, "unsupported baud rate " + std::to_string(baud));
  // O_NOCTTY keeps the line from becoming the process's controlling terminal; O_NONBLOCK also
  // keeps open() from waiting for a carrier.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SystemFailure("cannot open", device);
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    const Status s = SystemFailure("not a serial line:", device);
    ::close(fd);
    return s;
  }
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With both at zero read() returns at once, with 0 when nothing has come; Read then goes on to
  // poll().
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    const Status s = SystemFailure("cannot set up", device);
    ::close(fd);
    return s;
  }
  ::tcflush(fd, TCIOFLUSH);
  // Set only after the setup has worked, so a failed Open leaves the port closed.
  m_fd = fd;
  m_device = device;
  return Status::Ok();
}

void SerialPort::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

Status SerialPort::Write(std::span<const std::uint8_t> data, Deadline deadline) {
  if (m_fd < 0) return Status::Fail(Fault::kNetwork, "the serial line is not open");
  while (!data.empty()) {
    const ssize_t n = ::write(m_fd, data.data(), data.size());
    if (n > 0) {
      // A short write is normal on a non-blocking line: the rest is offered on the next turn.
      data = data.subspan(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return SystemFailure("cannot write to", m_device);
    pollfd p{m_fd, POLLOUT, 0};
    const int ms = MillisecondsUntil(deadline);
    if (ms == 0 || ::poll(&p, 1, ms) == 0)
      return Status::Fail(Fault::kNetwork, "the serial line " + m_device + " takes no more output");
  }
  return Status::Ok();
}

Status SerialPort::Read(std::span<std::uint8_t> buffer, Deadline deadline, size_t& got) {
  got = 0;
  if (m_fd < 0) return Status::Fail(Fault::kNetwork, "the serial line is not open");
  for (;;) {
    const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
    if (n > 0) {
      got = static_cast<size_t>(n);
      return Status::Ok();
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return SystemFailure("cannot read from", m_device);
    pollfd p{m_fd, POLLIN, 0};
    const int ms = MillisecondsUntil(deadline);
    if (ms == 0) return Status::Ok();
    const int r = ::poll(&p, 1, ms);
    if (r < 0 && errno != EINTR) return SystemFailure("cannot wait on", m_device);
    if (r == 0) return Status::Ok();
    if (p.revents & (POLLERR | POLLNVAL))
      return Status::Fail(Fault::kNetwork, "the serial line " + m_device + " is gone");
    // A hang-up with input still waiting isn't an error yet: the next turn reads those bytes
    // first.
    if ((p.revents & POLLHUP) && !(p.revents & POLLIN))
      return Status::Fail(Fault::kNetwork, "the serial line " + m_device + " hung up");
  }
}

void SerialPort::DiscardInput() {
  if (m_fd < 0) return;
  ::tcflush(m_fd, TCIFLUSH);
  std::array<std::uint8_t, 256> sink;
  // At most 64 reads of 256 bytes, 16384 in all, so a line that keeps sending can't hold the
  // caller here.
  for (int i = 0; i < 64 && ::read(m_fd, sink.data(), sink.size()) > 0; ++i) {
  }
}

}  // namespace xqptz

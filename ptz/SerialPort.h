// A serial line in raw mode (8 data bits, no parity, one stop bit, no flow
// control) whose every read and write ends by a deadline.
#ifndef XQTRACK_PTZ_SERIALPORT_H
#define XQTRACK_PTZ_SERIALPORT_H

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "Camera.h"
#include "CameraUri.h"

namespace xqptz {

using Deadline = std::chrono::steady_clock::time_point;

// Milliseconds left until deadline, for poll(): 0 once it has passed,
// rounded up so that a wait never ends before it.
int MillisecondsUntil(Deadline deadline);

// The integer URI parameter key in lo..hi, or fallback when it is absent;
// false with a reason for any other value.
bool IntParam(const KeyValues& params, const std::string& key, int lo, int hi, int fallback, int& out,
              std::string& error);

class SerialPort {
 public:
  SerialPort() = default;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort() { Close(); }

  // baud: one of 1200 .. 115200.
  Status Open(const std::string& device, int baud);
  void Close();
  bool IsOpen() const { return m_fd >= 0; }

  Status Write(std::span<const std::uint8_t> data, Deadline deadline);
  // Waits until deadline for bytes; got is how many came (0: none in time).
  Status Read(std::span<std::uint8_t> buffer, Deadline deadline, size_t& got);
  // Drops what has come in and was not read (stale replies).
  void DiscardInput();
  const std::string& Device() const { return m_device; }

 private:
  int m_fd = -1;
  std::string m_device;
};

}  // namespace xqptz

#endif

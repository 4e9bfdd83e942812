// A Pelco-D camera on a pty pair: takes the absolute pan and tilt sets and,
// unless told not to, answers the pan and tilt queries. Frames with a bad
// checksum or for another address are ignored, as a camera on a shared
// line does. Its frame parsing is its own, not the back-end's.
#ifndef XQTRACK_TESTS_PTZ_PELCODEMULATOR_H
#define XQTRACK_TESTS_PTZ_PELCODEMULATOR_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "EmulatorLoop.h"

namespace xqtest {

class PelcoDEmulator {
 public:
  using Frame = std::array<std::uint8_t, 7>;

  explicit PelcoDEmulator(int address = 1);
  ~PelcoDEmulator();

  std::string Uri(const std::string& params = "") const;
  void SetAnswersQueries(bool answers);
  void SetSilent(bool silent);  // gone: takes nothing, answers nothing
  // Bytes sent before each answer (line noise, another device's reply).
  void SetNoiseBeforeAnswers(std::vector<std::uint8_t> noise);

  std::uint16_t Pan() const;
  std::uint16_t Tilt() const;
  void SetPosition(std::uint16_t pan, std::uint16_t tilt);
  std::vector<Frame> Received() const;  // the well-formed frames for its address
  // Pelco-D has no acknowledgement: waits (bounded) until count frames
  // have come, and gives what came.
  std::vector<Frame> AwaitFrames(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  void OnReadable();
  void Answer(std::uint8_t command2, std::uint16_t value);

  const int m_address;
  int m_master = -1;
  int m_slave = -1;
  std::string m_device;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_arrived;
  bool m_answers = true;
  bool m_silent = false;
  std::vector<std::uint8_t> m_noise;
  std::uint16_t m_pan = 0;
  std::uint16_t m_tilt = 0;
  std::vector<std::uint8_t> m_partial;
  std::vector<Frame> m_received;

  EmulatorLoop m_loop;
};

}  // namespace xqtest

#endif

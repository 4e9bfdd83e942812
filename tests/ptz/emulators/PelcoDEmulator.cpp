/*
 * Plays the camera end of a Pelco-D line on a pseudo-terminal. The loop watches the master side;
 * OnReadable cuts the byte stream into seven-byte frames, records the valid ones, applies position
 * sets and has Answer write the replies to queries. Test threads and the loop's callback share the
 * state under m_mutex, and AwaitFrames sleeps on m_arrived until enough frames are recorded.
 */
#include "PelcoDEmulator.h"

#include <pty.h>
#include <termios.h>

#include <stdexcept>

namespace xqtest {

PelcoDEmulator::PelcoDEmulator(int address) : m_address(address) {
  // Raw mode keeps the terminal layer from echoing or rewriting bytes, which binary frames would
  // not survive.
  termios raw{};
  ::cfmakeraw(&raw);
  char name[128] = {};
  if (::openpty(&m_master, &m_slave, name, &raw, nullptr) != 0) throw std::runtime_error("openpty");
  m_device = name;
  m_loop.Start(
      m_master, [this] { OnReadable(); }, [] { return EmulatorLoop::Clock::time_point::max(); }, [] {});
}

PelcoDEmulator::~PelcoDEmulator() {
  // The loop goes first, as its callback still reads and writes m_master.
  m_loop.Stop();
  ::close(m_master);
  ::close(m_slave);
}

std::string PelcoDEmulator::Uri(const std::string& params) const {
  const std::string uri = "pelco-d:" + m_device + "?address=" + std::to_string(m_address);
  return params.empty() ? uri : uri + "&" + params;
}

void PelcoDEmulator::SetAnswersQueries(bool answers) {
  std::lock_guard lock(m_mutex);
  m_answers = answers;
}
void PelcoDEmulator::SetSilent(bool silent) {
  std::lock_guard lock(m_mutex);
  m_silent = silent;
}
void PelcoDEmulator::SetNoiseBeforeAnswers(std::vector<std::uint8_t> noise) {
  std::lock_guard lock(m_mutex);
  m_noise = std::move(noise);
}
std::uint16_t PelcoDEmulator::Pan() const {
  std::lock_guard lock(m_mutex);
  return m_pan;
}
std::uint16_t PelcoDEmulator::Tilt() const {
  std::lock_guard lock(m_mutex);
  return m_tilt;
}
void PelcoDEmulator::SetPosition(std::uint16_t pan, std::uint16_t tilt) {
  std::lock_guard lock(m_mutex);
  m_pan = pan;
  m_tilt = tilt;
}
std::vector<PelcoDEmulator::Frame> PelcoDEmulator::Received() const {
  std::lock_guard lock(m_mutex);
  return m_received;
}

std::vector<PelcoDEmulator::Frame> PelcoDEmulator::AwaitFrames(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(m_mutex);
  // The count covers all frames since construction, so frames that came before the call satisfy it
  // at once.
  m_arrived.wait_for(lock, limit, [&] { return m_received.size() >= count; });
  return m_received;
}

void PelcoDEmulator::OnReadable() {
  std::uint8_t buffer[256];
  // Read before the silent check, so bytes sent to a silent camera are lost rather than handled
  // later.
  const ssize_t n = ::read(m_master, buffer, sizeof buffer);
  std::lock_guard lock(m_mutex);
  if (n <= 0 || m_silent) return;
  for (ssize_t i = 0; i < n; ++i) {
    // Outside a frame, bytes are skipped until the 0xFF start byte. A frame split over two reads
    // goes on from m_partial.
    if (m_partial.empty() && buffer[i] != 0xFF) continue;
    m_partial.push_back(buffer[i]);
    if (m_partial.size() < 7) continue;
    Frame f;
    for (size_t k = 0; k < 7; ++k) f[k] = m_partial[k];
    m_partial.clear();
    // The checksum is the sum of bytes 1 to 5 modulo 256: 01 00 4B 46 50 gives E2, and the data 46
    // 50 is then 18000.
    if (static_cast<std::uint8_t>(f[1] + f[2] + f[3] + f[4] + f[5]) != f[6] || f[1] != m_address) continue;
    m_received.push_back(f);
    m_arrived.notify_all();
    const auto value = static_cast<std::uint16_t>(f[4] << 8 | f[5]);
    switch (f[3]) {
      case 0x4B: m_pan = value; break;
      case 0x4D: m_tilt = value; break;
      case 0x51: if (m_answers) Answer(0x59, m_pan); break;
      case 0x53: if (m_answers) Answer(0x5B, m_tilt); break;
      default: break;
    }
  }
}

void PelcoDEmulator::Answer(std::uint8_t command2, std::uint16_t value) {
  // Noise and frame leave in one write, with m_mutex held by OnReadable.
  std::vector<std::uint8_t> out = m_noise;
  const Frame f{0xFF,
                static_cast<std::uint8_t>(m_address),
                0x00,
                command2,
                static_cast<std::uint8_t>(value >> 8),
                static_cast<std::uint8_t>(value),
                static_cast<std::uint8_t>(m_address + command2 + (value >> 8) + (value & 0xFF))};
  out.insert(out.end(), f.begin(), f.end());
  (void)!::write(m_master, out.data(), out.size());
}

}  // namespace xqtest

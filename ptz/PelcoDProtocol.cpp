/*
 * Builds, checks and finds seven-byte Pelco-D frames. MakeFrame and both reading functions share
 * one checksum routine, and FrameReader keeps an unfinished frame between calls, so input may
 * arrive in pieces of any size.
 */
#include "PelcoDProtocol.h"

#include <algorithm>

namespace xqptz::pelcod {
namespace {

// Sync byte and checksum byte stay out of the sum. Address 1, command 0x4B and data 9000 (0x2328)
// give 1 + 75 + 35 + 40 = 151, or 0x97.
std::uint8_t Checksum(const Frame& f) {
  unsigned sum = 0;
  for (size_t i = 1; i < 6; ++i) sum += f[i];
  return static_cast<std::uint8_t>(sum & 0xFF);
}

}  // namespace

Frame MakeFrame(int address, std::uint8_t command1, std::uint8_t command2, std::uint16_t data) {
  Frame f{kSync,    static_cast<std::uint8_t>(address), command1, command2, static_cast<std::uint8_t>(data >> 8),
          static_cast<std::uint8_t>(data & 0xFF), 0};
  f[6] = Checksum(f);
  return f;
}

std::uint16_t WrapHundredths(long hundredths) {
  long v = hundredths % kFullTurn;
  // The remainder keeps the sign of its input: -4500 becomes 31500.
  if (v < 0) v += kFullTurn;
  return static_cast<std::uint16_t>(v);
}

void FrameReader::Feed(std::span<const std::uint8_t> data, std::vector<Frame>& out) {
  for (std::uint8_t b : data) {
    if (m_partial.empty() && b != kSync) continue;
    m_partial.push_back(b);
    while (m_partial.size() == 7) {
      Frame f;
      std::copy(m_partial.begin(), m_partial.end(), f.begin());
      if (Checksum(f) == f[6]) {
        out.push_back(f);
        m_partial.clear();
        break;
      }
      // Out of step: start again at the next sync byte inside.
      auto next = std::find(m_partial.begin() + 1, m_partial.end(), kSync);
      // Without another sync byte next is the end, so everything is dropped.
      m_partial.erase(m_partial.begin(), next);
    }
  }
}

std::optional<Answer> ParseAnswer(const Frame& f, int address) {
  if (f[0] != kSync || f[1] != static_cast<std::uint8_t>(address) || Checksum(f) != f[6]) return std::nullopt;
  return Answer{f[3], static_cast<std::uint16_t>((f[4] << 8) | f[5])};
}

}  // namespace xqptz::pelcod

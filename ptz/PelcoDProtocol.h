// Pelco-D frames: seven bytes, 0xFF, the camera's address (1..255), two
// command bytes, two data bytes (most significant first) and a checksum,
// the sum of bytes 1 to 5 modulo 256. Absolute positions are hundredths of
// a degree, 0..35999.
#ifndef XQTRACK_PTZ_PELCODPROTOCOL_H
#define XQTRACK_PTZ_PELCODPROTOCOL_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace xqptz::pelcod {

using Frame = std::array<std::uint8_t, 7>;

inline constexpr std::uint8_t kSync = 0xFF;
inline constexpr std::uint8_t kSetPan = 0x4B;
inline constexpr std::uint8_t kSetTilt = 0x4D;
inline constexpr std::uint8_t kQueryPan = 0x51;
inline constexpr std::uint8_t kQueryTilt = 0x53;
inline constexpr std::uint8_t kPanAnswer = 0x59;
inline constexpr std::uint8_t kTiltAnswer = 0x5B;
inline constexpr int kFullTurn = 36000;  // hundredths of a degree

Frame MakeFrame(int address, std::uint8_t command1, std::uint8_t command2, std::uint16_t data);
// A position in hundredths, any whole turn (negative too), as the 0..35999
// the camera takes.
std::uint16_t WrapHundredths(long hundredths);

struct Answer {
  std::uint8_t command2 = 0;
  std::uint16_t data = 0;
};

// Finds frames in a byte stream: a frame starts at 0xFF and holds its
// checksum; bytes out of step (a garbled frame, another device's reply
// of other length) are skipped one at a time.
class FrameReader {
 public:
  void Feed(std::span<const std::uint8_t> data, std::vector<Frame>& out);
  void Clear() { m_partial.clear(); }

 private:
  std::vector<std::uint8_t> m_partial;
};

// The answer of the camera at address, or nullopt for a frame of another
// camera's or with a bad checksum.
std::optional<Answer> ParseAnswer(const Frame& frame, int address);

}  // namespace xqptz::pelcod

#endif

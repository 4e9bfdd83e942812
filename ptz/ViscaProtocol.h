// VISCA messages as bytes: the commands this program sends, the replies a
// camera gives, and the 8-byte header of VISCA over IP. No input or output
// here, so that every byte can be checked on its own.
//
// A message is a header byte, its body and the terminator 0xFF. The
// controller's header is 0x80 + camera address (1..7); a camera's reply
// starts with (address + 8) << 4. Numbers travel as nibbles, one per byte
// (0x0N), most significant first, so that no byte but the last is 0xFF.
// Positions are signed 16-bit numbers in the camera's own units.
#ifndef XQTRACK_PTZ_VISCAPROTOCOL_H
#define XQTRACK_PTZ_VISCAPROTOCOL_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace xqptz::visca {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kTerminator = 0xFF;
inline constexpr int kMaxPanSpeed = 0x18;
inline constexpr int kMaxTiltSpeed = 0x17;
inline constexpr int kDefaultPanSpeed = 0x18;
inline constexpr int kDefaultTiltSpeed = 0x14;  // the highest tilt speed every model takes
inline constexpr size_t kMaxMessage = 16;       // bytes, terminator included

// 8x 01 06 02 VV WW 0Y 0Y 0Y 0Y 0Z 0Z 0Z 0Z FF: move to pan Y, tilt Z at
// pan speed VV (1..0x18) and tilt speed WW (1..0x17).
std::array<std::uint8_t, 15> AbsolutePanTilt(int address, int panSpeed, int tiltSpeed, std::int16_t pan,
                                             std::int16_t tilt);
// 8x 09 06 12 FF: where pan and tilt are now.
std::array<std::uint8_t, 5> PanTiltPositionInquiry(int address);
// 8x 2y FF: cancel the command running in socket y.
std::array<std::uint8_t, 3> Cancel(int address, int socket);

// On a serial line, before any other command: 88 30 01 FF numbers the
// cameras of the chain from 1 in their order on it (each passes the next
// number on; the reply 88 30 0w FF holds the number after the last), and
// 88 01 00 01 FF empties every camera's command buffers (its reply is the
// same bytes).
std::array<std::uint8_t, 4> AddressSetBroadcast();
std::array<std::uint8_t, 5> InterfaceClearBroadcast();
// The number after the last camera's, from the reply to AddressSetBroadcast.
std::optional<int> ParseAddressSetReply(ByteView message);

// The four nibble bytes of a signed 16-bit value, and back (nullopt when a
// byte is not a nibble).
std::array<std::uint8_t, 4> ToNibbles(std::int16_t value);
std::optional<std::int16_t> FromNibbles(ByteView four);

enum class ReplyKind { kAck, kCompletion, kError };

struct Reply {
  ReplyKind kind = ReplyKind::kAck;
  int socket = 0;           // 0 for inquiries and for errors before a socket was given
  std::uint8_t error = 0;   // kError: the error code
  Bytes data;               // kCompletion: the bytes between 5y and FF (an inquiry's answer)
};

// A camera's reply to the controller at address. nullopt for anything else
// (another camera's reply, a broadcast, a broken message).
std::optional<Reply> ParseReply(ByteView message, int address);

// Pan and tilt from the answer of PanTiltPositionInquiry.
struct PanTilt {
  std::int16_t pan = 0;
  std::int16_t tilt = 0;
};
std::optional<PanTilt> ParsePositionData(ByteView data);

// Error codes of the reply x0 6y EE FF.
enum ErrorCode : std::uint8_t {
  kErrorLength = 0x01,
  kErrorSyntax = 0x02,
  kErrorBufferFull = 0x03,
  kErrorCancelled = 0x04,
  kErrorNoSocket = 0x05,
  kErrorNotExecutable = 0x41,
};
const char* ErrorText(std::uint8_t code);

// VISCA over IP: payload type (2 bytes), payload length (2 bytes), sequence
// number (4 bytes), all big-endian, then the payload (1..16 bytes).
enum PayloadType : std::uint16_t {
  kTypeCommand = 0x0100,
  kTypeInquiry = 0x0110,
  kTypeReply = 0x0111,
  kTypeDeviceSetting = 0x0120,
  kTypeControl = 0x0200,
  kTypeControlReply = 0x0201,
};
inline constexpr size_t kHeaderSize = 8;
// Control payloads: RESET (sets the sequence number back to 0; its reply
// is the control reply 01) and ERROR 0F yy (yy 01: the sequence number was
// not the one expected; 02: a message type the camera does not take).
inline constexpr std::uint8_t kControlReset = 0x01;
inline constexpr std::uint8_t kControlError = 0x0F;
inline constexpr std::uint8_t kControlErrorSequence = 0x01;
inline constexpr std::uint8_t kControlErrorMessage = 0x02;

struct Packet {
  std::uint16_t type = 0;
  std::uint32_t sequence = 0;
  Bytes payload;
};

Bytes Frame(std::uint16_t type, std::uint32_t sequence, ByteView payload);
// nullopt when the datagram is shorter than its header, when its length
// field disagrees with its size or when the payload is empty or too long.
std::optional<Packet> Unframe(ByteView datagram);

// Splits a byte stream (a serial line, a raw datagram) into messages at
// each terminator. Bytes before a header byte (bit 7 set) are dropped, and
// so is a message grown past kMaxMessage without a terminator.
class MessageSplitter {
 public:
  // Appends data; complete messages go to out.
  void Feed(ByteView data, std::vector<Bytes>& out);
  void Clear() {
    m_partial.clear();
    m_skipping = false;
  }

 private:
  Bytes m_partial;
  bool m_skipping = false;
};

}  // namespace xqptz::visca

#endif

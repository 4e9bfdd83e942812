// A VISCA camera for tests: over UDP on 127.0.0.1 (with the 8-byte header
// or bare messages) or on a pty pair (a serial line). It takes absolute
// pan-tilt moves into one of two sockets, answers the position inquiry,
// cancels, and RESET; with switches for the faults of real cameras. Its
// message parsing is its own, not the back-end's.
#ifndef XQTRACK_TESTS_PTZ_VISCAEMULATOR_H
#define XQTRACK_TESTS_PTZ_VISCAEMULATOR_H

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "EmulatorLoop.h"
#include "Slew.h"

namespace xqtest {

using ByteString = std::vector<std::uint8_t>;

struct ViscaModel {
  double panDegreesPerUnit = 0.075;
  double tiltDegreesPerUnit = 0.075;
  bool reversed = false;  // pan grows to the left and tilt downward (most grow right and up)
  // The motors: a move starts this late and runs at these speeds (0: it is
  // there at once).
  int moveLatencyMs = 0;
  double panDegreesPerSecond = 0, tiltDegreesPerSecond = 0;
};

class ViscaEmulator {
 public:
  enum class Link { kUdpHeader, kUdpRaw, kSerial };
  using Model = ViscaModel;
  struct Pose {
    std::int16_t pan = 0;
    std::int16_t tilt = 0;
    int panSpeed = 0;
    int tiltSpeed = 0;
  };

  // port: the UDP port on 127.0.0.1 (0: any free one).
  explicit ViscaEmulator(Link link, Model model = {}, int address = 1, int port = 0);
  ~ViscaEmulator();

  // The camera URI a client gives, with extra parameters ("timeout_ms=50").
  std::string Uri(const std::string& params = "") const;

  // Switches.
  void DropReplies(int count);                          // the next count replies are lost
  void SetSilent(bool silent);                          // gone: does nothing, answers nothing
  void SetCompletionDelay(std::chrono::milliseconds d);  // a move ends that long after its ACK
  // A move's completion is held back until the next message comes in, and
  // sent just before the reply to it.
  void SetCompletionsLate(bool late);
  void SetMoveError(std::uint8_t code);                 // moves refused with this error; 0: taken
  // Serial: the cameras before it on the chain (it takes the address after
  // theirs from the address set), or none when it keeps its own address
  // and ignores the broadcasts.
  void SetChainPlace(int camerasBefore, bool ignoresBroadcasts = false);
  void Restart();  // back from a power cycle: sequence number 0, at home, sockets free

  // Called on the emulator's thread after each move it takes, with where
  // it then looks (TruePan, TrueTilt).
  void SetOnMove(std::function<void(double pan, double tilt)> onMove);

  Pose Position() const;  // the last move taken (the motors may still be on their way)
  void SetPosition(std::int16_t pan, std::int16_t tilt);
  // Where it looks now in the library's angles: pan 0..360 growing to the
  // left, tilt growing downward.
  double TruePan() const;
  double TrueTilt() const;
  int Port() const { return m_port; }
  std::vector<ByteString> Received() const;  // each datagram or serial message as it came (silent too)
  int Resets() const;

 private:
  struct Socket {
    bool busy = false;
    EmulatorLoop::Clock::time_point due{};
    std::uint32_t sequence = 0;
  };

  void OnReadable();
  void OnDue();
  void SendLateCompletions();
  EmulatorLoop::Clock::time_point NextDue();
  void Handle(const ByteString& message, std::uint32_t sequence);
  void HandleFramed(const ByteString& datagram);
  void Reply(std::uint16_t type, std::uint32_t sequence, const ByteString& payload);
  double TruePanLocked() const;
  double TrueTiltLocked() const;
  double PanDegrees(double units) const;
  double TiltDegrees(double units) const;
  void ReplyVisca(std::uint32_t sequence, std::initializer_list<std::uint8_t> body);

  const Link m_link;
  const Model m_model;
  int m_address;
  int m_camerasBefore = 0;
  bool m_ignoresBroadcasts = false;
  int m_fd = -1;
  int m_ptySlave = -1;
  int m_port = 0;
  std::string m_device;
  sockaddr_storage m_peer{};
  socklen_t m_peerLength = 0;

  mutable std::mutex m_mutex;
  Pose m_pose;
  mutable Slew m_slew;  // where the motors are
  std::function<void(double, double)> m_onMove;
  std::array<Socket, 2> m_sockets;
  std::optional<std::uint32_t> m_expected;  // the sequence number due next; none: any
  int m_drop = 0;
  bool m_silent = false;
  std::chrono::milliseconds m_completionDelay{0};
  std::uint8_t m_moveError = 0;
  bool m_late = false;
  std::vector<ByteString> m_received;
  ByteString m_serialPartial;
  int m_resets = 0;

  EmulatorLoop m_loop;  // last: stopped before the members above go
};

}  // namespace xqtest

#endif

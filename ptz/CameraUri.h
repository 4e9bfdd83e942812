// The camera URI of `xqtrack track --camera`:
//   onvif://[user@]host[:port][/path][?key=value&...]
//   visca-udp://host[:port][?...]        VISCA over IP (port 52381 by default)
//   visca:/dev/ttyUSB0[?baud=9600&address=1&...]
//   pelco-d:/dev/ttyUSB0[?address=1&baud=9600&...]
//   exec:COMMAND ARG...                   each position a line on the command's stdin
//   none                                  no camera: moves are only printed
// onvif parameters: profile=TOKEN, https=1, insecure=1 (no certificate
// checks), ca=FILE, timeout_ms=N, continuous_rate=R (position units per
// second at full speed, for cameras that move only continuously).
// A password never stands in the URI (it comes from the environment or a
// file of its owner's); a URI that holds one is refused.
#ifndef XQTRACK_PTZ_CAMERAURI_H
#define XQTRACK_PTZ_CAMERAURI_H

#include <string>
#include <utility>
#include <vector>

namespace xqptz {

enum class CameraKind { kNone, kOnvif, kViscaUdp, kViscaSerial, kPelcoD, kExec };

using KeyValues = std::vector<std::pair<std::string, std::string>>;

struct CameraUri {
  CameraKind kind = CameraKind::kNone;
  std::string user;                // onvif: the user name, if any
  std::string host;                // onvif, visca-udp (an IPv6 address without brackets)
  int port = 0;
  std::string path;                // onvif: the device service path
  std::string device;              // visca, pelco-d: the serial device
  std::vector<std::string> argv;   // exec: the command and its arguments
  KeyValues params;                // ?key=value pairs, decoded, in order
};

// Parses text into out. On failure gives false and a reason in error (the
// reason quotes no part of the URI's user information).
bool ParseCameraUri(const std::string& text, CameraUri& out, std::string& error);

// Splits a command line into its words without a shell: blanks separate
// words, '...' and "..." quote, a backslash takes the next character.
bool SplitCommand(const std::string& text, std::vector<std::string>& argv, std::string& error);

// The value of key among params, or fallback.
std::string Param(const KeyValues& params, const std::string& key, const std::string& fallback = {});

}  // namespace xqptz

#endif

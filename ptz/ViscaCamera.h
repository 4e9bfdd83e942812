// VISCA cameras: over IP (visca-udp://host:port, with the 8-byte header and
// its sequence numbers, or ?variant=raw for cameras that take the bare
// messages) and on a serial line (visca:/dev/ttyUSB0?baud=9600&address=1).
//
// A move is an absolute pan-tilt drive and is done once the camera has
// acknowledged it (its completion comes when the camera stops; the move's
// settle time is the library's, not the camera's). Every request waits
// timeout_ms (500 by default) for its reply and is sent at most three times;
// a camera whose sequence number went out of step (it restarted) is reset
// and the request sent again. When both of the camera's command sockets are
// busy, the running moves are cancelled for the newest. Positions are the
// camera's signed 16-bit numbers; the degrees one of them stands for differ
// per model and come from the settings (pan_degrees_per_unit, ...). On a
// serial line Connect first numbers the chain (the address set broadcast)
// and empties the cameras' buffers: address is the camera's place on the
// chain, counted from the computer.
// URI parameters besides the mapping's: address (1..7, 1 by default),
// timeout_ms, pan_speed (1..24), tilt_speed (1..23), and baud (serial) or
// variant=header|raw (IP).
#ifndef XQTRACK_PTZ_VISCACAMERA_H
#define XQTRACK_PTZ_VISCACAMERA_H

#include <memory>
#include <string>

#include "Camera.h"
#include "CameraUri.h"

namespace xqptz {

// uri is of kind kViscaUdp or kViscaSerial; null with a reason for a bad
// parameter value.
std::unique_ptr<Camera> MakeViscaCamera(const CameraUri& uri, std::string& error);

}  // namespace xqptz

#endif

// One pan/tilt camera, whatever protocol it speaks: move to an absolute
// position, report where it is, and say what it can do. Positions are in the
// camera's own units (its pan and tilt numbers); AngleMapping turns the
// library's degrees into them.
#ifndef XQTRACK_PTZ_CAMERA_H
#define XQTRACK_PTZ_CAMERA_H

#include <memory>
#include <optional>
#include <string>

namespace xqptz {

struct CameraPosition {
  double pan = 0;
  double tilt = 0;
};

struct AxisRange {
  double min = 0;
  double max = 0;
};

// Why a request failed. kAuth: the camera refused the credentials (the
// program exits 3); kUnsupported: the camera cannot do what was asked;
// kNetwork: no answer or a broken connection (worth a reconnect); kProtocol:
// an answer that makes no sense.
enum class Fault { kNone, kAuth, kNetwork, kProtocol, kUnsupported, kUsage };

struct Status {
  Fault fault = Fault::kNone;
  std::string message;  // never holds a secret

  bool ok() const { return fault == Fault::kNone; }
  static Status Ok() { return {}; }
  static Status Fail(Fault f, std::string m) { return {f, std::move(m)}; }
};

// What the camera told (or what its protocol fixes): ranges in camera units
// and the degrees one unit stands for, where known. The settings file and
// the URI parameters override these.
struct CameraCapabilities {
  bool reportsPosition = false;          // QueryPosition can succeed
  std::optional<AxisRange> panRange;     // camera units
  std::optional<AxisRange> tiltRange;
  std::optional<double> panDegreesPerUnit;
  std::optional<double> tiltDegreesPerUnit;
  std::string moveMethod;                // how a move is made, for the log ("absolute", ...)
};

class Camera {
 public:
  virtual ~Camera() = default;
  // Reaches the camera and learns its capabilities. May be called again
  // after a failure (reconnect).
  virtual Status Connect() = 0;
  virtual Status MoveAbsolute(const CameraPosition& target) = 0;
  virtual Status QueryPosition(CameraPosition& out) = 0;
  virtual const CameraCapabilities& Capabilities() const = 0;
  // The camera for messages: scheme and address, never a password.
  virtual std::string Describe() const = 0;
};

}  // namespace xqptz

#endif

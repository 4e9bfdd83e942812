/*
 * Picks the backend by the URI's kind and gives the caller ownership of it. Only the ONVIF maker
 * receives the password, and only the VISCA and Pelco-D makers can report a reason through error.
 */
#include "Backends.h"

#include "PelcoDCamera.h"
#include "ViscaCamera.h"

namespace xqptz {

std::unique_ptr<Camera> MakeCamera(const CameraUri& uri, const Secret& password, std::string& error) {
  switch (uri.kind) {
    case CameraKind::kNone:
      return MakeNoneCamera();
    case CameraKind::kExec:
      return MakeExecCamera(uri.argv);
    case CameraKind::kOnvif:
      return MakeOnvifCamera(uri, password);
    case CameraKind::kViscaUdp:
    case CameraKind::kViscaSerial:
      return MakeViscaCamera(uri, error);
    case CameraKind::kPelcoD:
      return MakePelcoDCamera(uri, error);
    default:
      break;
  }
  error = "this camera kind is not built in yet";
  return nullptr;
}

}  // namespace xqptz

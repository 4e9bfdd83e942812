#include "Backends.h"

namespace xqptz {

std::unique_ptr<Camera> MakeCamera(const CameraUri& uri, const Secret& password, std::string& error) {
  switch (uri.kind) {
    case CameraKind::kNone:
      return MakeNoneCamera();
    case CameraKind::kExec:
      return MakeExecCamera(uri.argv);
    case CameraKind::kOnvif:
      return MakeOnvifCamera(uri, password);
    default:
      break;
  }
  error = "this camera kind is not built in yet";
  return nullptr;
}

}  // namespace xqptz

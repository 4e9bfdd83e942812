// Opening a camera from its URI.
#ifndef XQTRACK_PTZ_BACKENDS_H
#define XQTRACK_PTZ_BACKENDS_H

#include <memory>
#include <string>

#include "Camera.h"
#include "CameraUri.h"
#include "Secret.h"

namespace xqptz {

// The camera of uri, not yet connected; null with a reason for a kind this
// build cannot drive.
std::unique_ptr<Camera> MakeCamera(const CameraUri& uri, const Secret& password, std::string& error);

// Each kind on its own (the tests use them directly).
std::unique_ptr<Camera> MakeNoneCamera();
std::unique_ptr<Camera> MakeExecCamera(const std::vector<std::string>& argv);
std::unique_ptr<Camera> MakeOnvifCamera(const CameraUri& uri, const Secret& password);

}  // namespace xqptz

#endif

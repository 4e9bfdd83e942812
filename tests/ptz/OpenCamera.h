// Tests of the camera back-ends: a camera made from its URI, with the reason
// in the failure message when the URI or the back-end refuses it.
#ifndef XQTRACK_TESTS_PTZ_OPENCAMERA_H
#define XQTRACK_TESTS_PTZ_OPENCAMERA_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ptz/Backends.h"
#include "ptz/CameraUri.h"

namespace xqptztest {

inline std::unique_ptr<xqptz::Camera> Open(const std::string& text) {
  xqptz::CameraUri uri;
  std::string error;
  EXPECT_TRUE(xqptz::ParseCameraUri(text, uri, error)) << text << ": " << error;
  auto camera = xqptz::MakeCamera(uri, xqptz::Secret(), error);
  EXPECT_TRUE(camera) << text << ": " << error;
  return camera;
}

}  // namespace xqptztest

#endif  // XQTRACK_TESTS_PTZ_OPENCAMERA_H

// Pelco-D cameras on a serial line (pelco-d:/dev/ttyUSB0?address=1&baud=9600).
//
// A move is an absolute pan set (0x4B) and an absolute tilt set (0x4D), in
// hundredths of a degree; the protocol acknowledges neither. Many cameras
// answer the pan and tilt queries (0x51, 0x53) with 0x59 and 0x5B: Connect
// asks once, and a camera that stays silent is driven without reported
// positions. Positions are the camera's numbers: pan 0..35999, tilt signed
// (what the camera reports above 180 degrees is taken as negative). URI
// parameters besides the mapping's: address (1..255, 1 by default), baud
// (9600 by default), timeout_ms (for each query; 500 by default).
#ifndef XQTRACK_PTZ_PELCODCAMERA_H
#define XQTRACK_PTZ_PELCODCAMERA_H

#include <memory>
#include <string>

#include "Camera.h"
#include "CameraUri.h"

namespace xqptz {

std::unique_ptr<Camera> MakePelcoDCamera(const CameraUri& uri, std::string& error);

}  // namespace xqptz

#endif

// Builds without the FFmpeg libraries: raw YUY2 and Y4M only.
#include "media/FFmpegSource.h"

namespace xqmedia {

bool FFmpegAvailable() { return false; }

std::unique_ptr<VideoSource> OpenFFmpegSource(const std::string& url, const VideoSourceOptions&, std::string& error) {
  error = url + ": this build reads raw YUY2 and Y4M only";
  return nullptr;
}

}  // namespace xqmedia

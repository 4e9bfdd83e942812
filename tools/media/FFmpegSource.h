// The reader of VideoSource for everything but raw YUY2 and Y4M: the FFmpeg
// libraries, when the build has them (else FFmpegAvailable() is false and
// OpenFFmpegSource refuses every source).
#ifndef XQTRACK_TOOLS_MEDIA_FFMPEGSOURCE_H
#define XQTRACK_TOOLS_MEDIA_FFMPEGSOURCE_H

#include <memory>
#include <string>

#include "media/VideoSource.h"

namespace xqmedia {

bool FFmpegAvailable();
std::unique_ptr<VideoSource> OpenFFmpegSource(const std::string& url, const VideoSourceOptions& options,
                                              std::string& error);

}  // namespace xqmedia

#endif  // XQTRACK_TOOLS_MEDIA_FFMPEGSOURCE_H

/*
 * Tests whether a stream is a terminal and switches streams to untranslated bytes, since text mode
 * would alter raw video.
 */
#include <fcntl.h>
#include <io.h>

#include "hostsys/HostPlatform.h"

namespace xqhostplatform {

bool IsTerminal(std::FILE* stream) { return stream != nullptr && _isatty(_fileno(stream)) != 0; }

void SetBinaryMode(std::FILE* stream) {
  if (stream != nullptr) _setmode(_fileno(stream), _O_BINARY);
}

}  // namespace xqhostplatform

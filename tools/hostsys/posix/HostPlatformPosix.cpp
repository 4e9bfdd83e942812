#include <unistd.h>

#include "hostsys/HostPlatform.h"

namespace xqhostplatform {

bool IsTerminal(std::FILE* stream) { return stream != nullptr && isatty(fileno(stream)) == 1; }

void SetBinaryMode(std::FILE* /*stream*/) {}  // POSIX streams make no difference

}  // namespace xqhostplatform

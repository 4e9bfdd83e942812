// The few services of the operating system that the host program needs beyond
// the standard library: whether a stream is a terminal (for the progress bar),
// and binary mode for standard input and output (raw video through a pipe).
#ifndef XQTRACK_TOOLS_HOSTSYS_HOSTPLATFORM_H
#define XQTRACK_TOOLS_HOSTSYS_HOSTPLATFORM_H

#include <cstdio>

namespace xqhostplatform {

bool IsTerminal(std::FILE* stream);
void SetBinaryMode(std::FILE* stream);

}  // namespace xqhostplatform

#endif  // XQTRACK_TOOLS_HOSTSYS_HOSTPLATFORM_H

// The fixed file of CKTrace::KTrace: the build setting XQTRACK_KTRACE_PATH,
// or "C:\KTrace.txt" on Windows and "KTrace.txt" (in the working folder)
// elsewhere. Tests point it at a file of their own.
#ifndef XQTRACK_TRACE_XQTRACEPATH_H
#define XQTRACK_TRACE_XQTRACEPATH_H

#include <string>

namespace xq {

const char* DefaultKTracePath();
std::string KTracePath();
// Tests only: a path instead of the fixed one; null returns to the fixed one.
// Not synchronised with running KTrace calls.
void SetKTracePathForTest(const char* path);

}  // namespace xq

#endif  // XQTRACK_TRACE_XQTRACEPATH_H

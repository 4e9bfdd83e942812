/*
 * Reduces detailed load and save results to a few XQError values and keeps the last one per
 * thread. It must be read on the thread that made the call, before another Create or Save there
 * replaces it.
 */
#include "config/XQConfigReason.h"

#include <cerrno>

namespace xq {
namespace {

thread_local XQError t_lastConfigError = XQ_OK;

}  // namespace

XQError ConfigLoadReason(const ConfigLoadResult& result) {
  switch (result.error) {
    case ConfigLoadError::kNone:
      return XQ_OK;
    case ConfigLoadError::kOpen:
      if (result.sysError == ENOENT) return XQ_ERROR_FILE_MISSING;
      return result.sysError == ENOMEM ? XQ_ERROR_OUT_OF_MEMORY : XQ_ERROR_FILE_ACCESS;
    case ConfigLoadError::kRead:
      return XQ_ERROR_FILE_ACCESS;
    case ConfigLoadError::kShortHeader:
    case ConfigLoadError::kShortRecords:
      return XQ_ERROR_FILE_CUT_SHORT;
    case ConfigLoadError::kBadMagic:
    case ConfigLoadError::kBadVersion:
    case ConfigLoadError::kBadCount:
      return XQ_ERROR_NOT_CONFIG_FILE;
  }
  return XQ_ERROR_FILE_ACCESS;
}

// ENOENT is not singled out as it is for loading: here it becomes XQ_ERROR_FILE_ACCESS.
XQError ConfigSaveReason(int error) {
  if (error == 0) return XQ_OK;
  return error == ENOMEM ? XQ_ERROR_OUT_OF_MEMORY : XQ_ERROR_FILE_ACCESS;
}

void SetLastConfigError(XQError error) { t_lastConfigError = error; }
XQError LastConfigError() { return t_lastConfigError; }

}  // namespace xq

// Why the configuration store's last Create or Save on this thread failed,
// as a reason a host can read (CXQManager::GetLastError). The store's own
// interface keeps its 0/1 results; the manager asks here right after a call.
#ifndef XQTRACK_CONFIG_XQCONFIGREASON_H
#define XQTRACK_CONFIG_XQCONFIGREASON_H

#include "config/XQConfigFile.h"
#include "xqtrack/XQError.h"

namespace xq {

// The reason for a load that did not succeed (XQ_OK for one that did).
XQError ConfigLoadReason(const ConfigLoadResult& result);
// The reason for an error number of a save (0: XQ_OK).
XQError ConfigSaveReason(int error);

// Set by CXQConfig::Create and Save on the calling thread.
void SetLastConfigError(XQError error);
XQError LastConfigError();

}  // namespace xq

#endif  // XQTRACK_CONFIG_XQCONFIGREASON_H

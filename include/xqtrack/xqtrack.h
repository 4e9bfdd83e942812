// xqtrack: every exported declaration.
#ifndef XQTRACK_XQTRACK_H
#define XQTRACK_XQTRACK_H

#include "KTrace.h"
#include "XQConfig.h"
#include "XQController.h"
#include "XQError.h"
#include "XQManager.h"
#include "XQOptions.h"
#include "XQPlatform.h"
#include "XQRecords.h"

#endif  // XQTRACK_XQTRACK_H

// xqtrack: why a manager call failed or did nothing.
#ifndef XQTRACK_XQERROR_H
#define XQTRACK_XQERROR_H

#include "XQPlatform.h"

// The reason CXQManager::GetLastError gives for a channel's last call: XQ_OK
// after a call that did what it was asked, otherwise what stopped it. The
// values are fixed; new reasons are only ever added at the end.
enum XQError {
  XQ_OK = 0,
  XQ_ERROR_BAD_CHANNEL,        // the channel is not 0-31
  XQ_ERROR_NO_NODE,            // no node on the channel (never created, or destroyed)
  XQ_ERROR_BAD_SIZE,           // the detector cannot take the picture size: the node is empty
  XQ_ERROR_FRAME_TOO_SHORT,    // fewer bytes than the node's picture needs
  XQ_ERROR_OUTSIDE_WINDOW,     // the local time lies outside the channel's daily window
  XQ_ERROR_SETTLING,           // the settle time after a move is running
  XQ_ERROR_STOPPED,            // tracking is stopped (StopTracking)
  XQ_ERROR_PAUSED,             // the channel is paused (PauseTracking)
  XQ_ERROR_FILE_MISSING,       // the configuration file does not exist
  XQ_ERROR_NOT_CONFIG_FILE,    // the file is not a configuration file (magic, version or count)
  XQ_ERROR_FILE_CUT_SHORT,     // the file ends before its header or its records do
  XQ_ERROR_OUT_OF_MEMORY,      // memory could not be had
  XQ_ERROR_FILE_ACCESS,        // the file cannot be opened, read or written (other than missing)
  XQ_ERROR_NO_CONFIG,          // no configuration is loaded (Create or LoadDefaultConfig first)
  XQ_ERROR_NULL_ARGUMENT,      // a frame, plane or out-pointer is null
  XQ_ERROR_BAD_ARGUMENT,       // a picture of width or height 0, or a stride below the width
  XQ_ERROR_SAME_SIZE,          // ChangeImageSize with the node's current size: nothing to do
};

// A short English text for a reason ("settle time after a move"); never null,
// also for values that are not reasons ("unknown error").
XQ_API const char* XQErrorText(XQError error);

#endif  // XQTRACK_XQERROR_H

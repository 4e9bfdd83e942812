// xqtrack: the channel configuration record and its two views.
//
// One record per camera channel, 76 bytes: 19 little-endian 32-bit fields,
// the same in memory and in the configuration file. The record is three
// blocks: a head (fields 0-2), the position block (fields 3-14, the view
// tagXQC_POSITION) and the settings block (fields 15-18, tagXQC_SETTINGS).
// A view may point into a record or to a block that the host filled itself.
#ifndef XQTRACK_XQRECORDS_H
#define XQTRACK_XQRECORDS_H

#include <cstddef>
#include <cstdint>

// Fields 3-14 of a record.
struct tagXQC_POSITION {
  uint32_t homePan;          // field 3: degrees 0-359; home, and centre of the pan range
  int32_t homeTilt;          // field 4: degrees
  int32_t leftPanRange;      // field 5: degrees from home toward increasing pan (decreasing when flipped)
  int32_t rightPanRange;     // field 6: degrees from home toward decreasing pan (increasing when flipped)
  int32_t hostField7;        // field 7: the host's; never read by the library
  uint32_t lowestTilt;       // field 8: smallest aimed tilt while tiltLimitOn is set
  uint32_t returnHomeDelay;  // field 9: seconds without motion before going home; 0 = never
  int32_t hostField10;       // field 10: the host's; never read by the library
  int32_t panLimitOn;        // field 11: non-zero: the pan range is enforced
  int32_t tiltLimitOn;       // field 12: non-zero: the lowest tilt is enforced
  uint8_t startHour;         // field 13, byte 0: daily window start hour
  uint8_t startMinute;       // field 13, byte 1: start minute
  uint8_t endHour;           // field 13, byte 2: end hour (24 allowed)
  uint8_t endMinute;         // field 13, byte 3: end minute
  int32_t alwaysActive;      // field 14: non-zero: tracks at any time, the window is not consulted
};

// Fields 15-18 of a record.
struct tagXQC_SETTINGS {
  uint32_t hFov;             // field 15: degrees covered by the full image width
  uint32_t vFov;             // field 16: degrees covered by the full image height
  uint32_t threshold;        // field 17: block-sum change (0-4080) above which a 4x4 block has changed
  int32_t flip;              // field 18: non-zero: camera mounted upside down
};

struct tagXQ_CONFIG {
  uint32_t recordSize;       // field 0: 76; carried, never validated
  int32_t hostField1;        // field 1: the host's
  int32_t hostField2;        // field 2: the host's
  tagXQC_POSITION position;  // fields 3-14
  tagXQC_SETTINGS settings;  // fields 15-18
};

static_assert(sizeof(tagXQC_POSITION) == 48, "tagXQC_POSITION must be 48 bytes");
static_assert(sizeof(tagXQC_SETTINGS) == 16, "tagXQC_SETTINGS must be 16 bytes");
static_assert(sizeof(tagXQ_CONFIG) == 76, "tagXQ_CONFIG must be 76 bytes");
static_assert(offsetof(tagXQ_CONFIG, position) == 12, "position block at field 3");
static_assert(offsetof(tagXQ_CONFIG, settings) == 60, "settings block at field 15");
static_assert(offsetof(tagXQC_POSITION, returnHomeDelay) == 24, "field 9 at record offset 36");
static_assert(offsetof(tagXQC_POSITION, startHour) == 40, "field 13 at record offset 52");
static_assert(offsetof(tagXQC_POSITION, alwaysActive) == 44, "field 14 at record offset 56");
static_assert(offsetof(tagXQC_SETTINGS, flip) == 12, "field 18 at record offset 72");

// The default record: home 0/0, pan ranges 60/60, lowest tilt 45, home after
// 10 s, no limits, window 00:00-24:00, always active, field of view 40 x 30,
// threshold 1000, not flipped. Used for new stores and for the records that an
// old 16-record file does not have; a host may copy it to build a record.
inline constexpr tagXQ_CONFIG kXQDefaultConfig = {
    76, 0, 1,
    {0, 0, 60, 60, 45, 45, 10, 0, 0, 0, 0, 0, 24, 0, 1},
    {40, 30, 1000, 0},
};

#endif  // XQTRACK_XQRECORDS_H

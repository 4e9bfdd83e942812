// The channel record described once: every field's name, word, kind, unit,
// meaning and the values that make sense for it. The file encoding walks this
// table; the xqtrack tool takes its field names, help and checks from it. The
// declared structs of xqtrack/XQRecords.h are the public view of the same
// record, and the static_asserts below tie each of their members to its entry.
//
// The library itself checks nothing by meaning: a record loads and is used
// whatever its fields hold. The ranges are for tools that edit records.
#ifndef XQTRACK_CONFIG_XQRECORDFIELDS_H
#define XQTRACK_CONFIG_XQRECORDFIELDS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

#include "xqtrack/XQRecords.h"

namespace xq {

enum class FieldKind {
  kUnsigned,  // an unsigned 32-bit number
  kSigned,    // a signed 32-bit number
  kFlag,      // a truth value: 0 false, any other value true (stored signed)
  kWindow,    // four bytes from the lowest up: start hour, start minute, end hour, end minute
  kHost,      // the host's word, signed; the library never reads it, so any value is valid
};

struct RecordField {
  std::string_view name;  // as the tool shows and takes it
  uint32_t word;          // field number: the field is the 32-bit word at byte 4 x word
  FieldKind kind;
  const char* unit;       // of the value ("" when it has none)
  const char* meaning;    // one line
  // kUnsigned, kSigned: the values that mean something; what names them
  // ("an angle": "home_pan: 400 is not an angle 0-359"), with the reason for
  // the refusal of a value below lo or above hi where the range alone does not
  // say it. Other kinds: the range of the stored type.
  int64_t lo;
  int64_t hi;
  const char* what;
  const char* belowWhy;
  const char* aboveWhy;
};

// The detector compares sums of the 16 luma bytes of a 4x4 block: between two
// frames a sum changes by at most 16 x 255. A block counts as changed when its
// change is above the threshold, so from this value on nothing ever is.
inline constexpr int64_t kMaxBlockChange = 16 * 255;
// The return-home delay becomes milliseconds in an unsigned 32-bit product.
inline constexpr int64_t kMaxReturnHomeSeconds = std::numeric_limits<uint32_t>::max() / 1000;
// Daily window: hours 0-24 (24 only as 24:00, the end of the day), minutes 0-59.
inline constexpr uint32_t kWindowLastHour = 24;
inline constexpr uint32_t kWindowLastMinute = 59;

inline constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
inline constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
inline constexpr int64_t kUint32Max = std::numeric_limits<uint32_t>::max();

inline constexpr const char* kHostMeaning = "host field, not read by the library";

inline constexpr std::array<RecordField, 19> kRecordFields = {{
    {"record_size", 0, FieldKind::kUnsigned, "bytes", "record size in bytes (76)", 76, 76, "the record size",
     nullptr, nullptr},
    {"host1", 1, FieldKind::kHost, "", kHostMeaning, kInt32Min, kInt32Max, "a whole number", nullptr, nullptr},
    {"host2", 2, FieldKind::kHost, "", kHostMeaning, kInt32Min, kInt32Max, "a whole number", nullptr, nullptr},
    {"home_pan", 3, FieldKind::kUnsigned, "degrees", "degrees 0-359: home, and the centre of the pan range", 0, 359,
     "an angle", nullptr, nullptr},
    {"home_tilt", 4, FieldKind::kSigned, "degrees", "degrees below the horizon (90 = straight down)", -90, 90,
     "a tilt", nullptr, nullptr},
    {"left_range", 5, FieldKind::kSigned, "degrees", "degrees the pan may lie from home toward increasing angles", 0,
     360, "a pan range", nullptr, nullptr},
    {"right_range", 6, FieldKind::kSigned, "degrees", "degrees the pan may lie from home toward decreasing angles",
     0, 360, "a pan range", nullptr, nullptr},
    {"host7", 7, FieldKind::kHost, "", kHostMeaning, kInt32Min, kInt32Max, "a whole number", nullptr, nullptr},
    {"lowest_tilt", 8, FieldKind::kUnsigned, "degrees", "degrees: the smallest aimed tilt while tilt_limit is on", 0,
     90, "a tilt", nullptr, nullptr},
    {"return_home", 9, FieldKind::kUnsigned, "seconds", "seconds without motion before going home; 0 = never", 0,
     kMaxReturnHomeSeconds, "a delay in seconds", nullptr, "the timer counts milliseconds in 32 bits"},
    {"host10", 10, FieldKind::kHost, "", kHostMeaning, kInt32Min, kInt32Max, "a whole number", nullptr, nullptr},
    {"pan_limit", 11, FieldKind::kFlag, "", "enforce the pan range", kInt32Min, kInt32Max, "on, off", nullptr,
     nullptr},
    {"tilt_limit", 12, FieldKind::kFlag, "", "enforce the lowest tilt", kInt32Min, kInt32Max, "on, off", nullptr,
     nullptr},
    {"window", 13, FieldKind::kWindow, "", "daily tracking window, start-end", 0, kUint32Max, "a daily window",
     nullptr, nullptr},
    {"always_active", 14, FieldKind::kFlag, "", "track at any time; the window is not consulted", kInt32Min,
     kInt32Max, "on, off", nullptr, nullptr},
    {"hfov", 15, FieldKind::kUnsigned, "degrees", "degrees covered by the image width", 1, 180,
     "a field of view in degrees", nullptr, nullptr},
    {"vfov", 16, FieldKind::kUnsigned, "degrees", "degrees covered by the image height", 1, 180,
     "a field of view in degrees", nullptr, nullptr},
    {"threshold", 17, FieldKind::kUnsigned, "block-sum units", "block-sum change that counts as motion (sums 0-4080)",
     1, kMaxBlockChange - 1, "a block-sum change",
     "at 0 every block that differs at all, noise included, counts as motion",
     "a 4x4 block's luma sum changes by at most 4080 (16 x 255), so no block could ever count as changed"},
    {"flip", 18, FieldKind::kFlag, "", "camera mounted upside down", kInt32Min, kInt32Max, "on, off", nullptr,
     nullptr},
}};

inline constexpr size_t kRecordWords = kRecordFields.size();

// The entry of a name, or -1.
constexpr int FieldIndex(std::string_view name) {
  for (size_t i = 0; i < kRecordFields.size(); ++i) {
    if (kRecordFields[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

constexpr bool StoredSigned(FieldKind kind) { return kind != FieldKind::kUnsigned && kind != FieldKind::kWindow; }

// The table lists the fields in order, once each, and fills the 76 bytes.
constexpr bool TableInFieldOrder() {
  for (size_t i = 0; i < kRecordFields.size(); ++i) {
    if (kRecordFields[i].word != i || kRecordFields[i].lo > kRecordFields[i].hi) return false;
  }
  return true;
}
static_assert(TableInFieldOrder(), "record fields out of order");
static_assert(kRecordWords * 4 == sizeof(tagXQ_CONFIG), "the table covers the record");

// Whether a member of type M at record offset `offset` is what the table says
// the field `name` is (`byte`: which byte of the window word).
template <typename M>
constexpr bool DescribesMember(std::string_view name, size_t offset, size_t byte = 0) {
  const int i = FieldIndex(name);
  if (i < 0) return false;
  const RecordField& f = kRecordFields[static_cast<size_t>(i)];
  if (f.kind == FieldKind::kWindow) return sizeof(M) == 1 && offset == 4 * f.word + byte && byte < 4;
  return sizeof(M) == 4 && offset == 4 * f.word && std::is_signed_v<M> == StoredSigned(f.kind);
}

inline constexpr size_t kPositionAt = offsetof(tagXQ_CONFIG, position);
inline constexpr size_t kSettingsAt = offsetof(tagXQ_CONFIG, settings);

#define XQ_RECORD_MEMBER(block, at, member, name, byte)                                        \
  static_assert(::xq::DescribesMember<decltype(block::member)>(name, (at) + offsetof(block, member), byte), \
                #block "::" #member " is not the field " name " of the table")
XQ_RECORD_MEMBER(tagXQ_CONFIG, 0, recordSize, "record_size", 0);
XQ_RECORD_MEMBER(tagXQ_CONFIG, 0, hostField1, "host1", 0);
XQ_RECORD_MEMBER(tagXQ_CONFIG, 0, hostField2, "host2", 0);
XQ_RECORD_MEMBER(tagXQC_POSITION, kPositionAt, homePan, "home_pan", 0);
XQ_RECORD_MEMBER(tagXQC_POSITION, kPositionAt, homeTilt, "home_tilt", 0);
XQ_RECORD_MEMBER(tagXQC_POSITION, kPositionAt, leftPanRange, "left_range", 0);
XQ_RECORD_MEMBER(tagXQC_POSITION, kPositionAt, rightPanRange, "right_range", 0);
XQ_RECORD_MEMBER(tagXQC_POSITION, kPositionAt, hostField7, "host7", 0);
XQ_RECORD_MEMBER(tagXQC_POSITION, kPositionAt, lowestTilt, "lowest_tilt", 0);
XQ_RECORD_MEMBER(tagXQC_POSITION, kPositionAt, returnHomeDelay, "return_home", 0);
XQ_RECORD_MEMBER(tagXQC_POSITION, kPositionAt, hostField10, "host10", 0);
XQ_RECORD_MEMBER(tagXQC_POSITION, kPositionAt, panLimitOn, "pan_limit", 0);
XQ_RECORD_MEMBER(tagXQC_POSITION, kPositionAt, tiltLimitOn, "tilt_limit", 0);
XQ_RECORD_MEMBER(tagXQC_POSITION, kPositionAt, startHour, "window", 0);
XQ_RECORD_MEMBER(tagXQC_POSITION, kPositionAt, startMinute, "window", 1);
XQ_RECORD_MEMBER(tagXQC_POSITION, kPositionAt, endHour, "window", 2);
XQ_RECORD_MEMBER(tagXQC_POSITION, kPositionAt, endMinute, "window", 3);
XQ_RECORD_MEMBER(tagXQC_POSITION, kPositionAt, alwaysActive, "always_active", 0);
XQ_RECORD_MEMBER(tagXQC_SETTINGS, kSettingsAt, hFov, "hfov", 0);
XQ_RECORD_MEMBER(tagXQC_SETTINGS, kSettingsAt, vFov, "vfov", 0);
XQ_RECORD_MEMBER(tagXQC_SETTINGS, kSettingsAt, threshold, "threshold", 0);
XQ_RECORD_MEMBER(tagXQC_SETTINGS, kSettingsAt, flip, "flip", 0);
#undef XQ_RECORD_MEMBER

// The value of a field as its 32-bit word: the member at byte 4 x word, read
// in the host's byte order; the window's four bytes from the lowest up.
inline uint32_t GetField(const tagXQ_CONFIG& record, const RecordField& f) {
  const auto* at = reinterpret_cast<const unsigned char*>(&record) + 4 * f.word;
  if (f.kind == FieldKind::kWindow) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
  }
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

inline void SetField(tagXQ_CONFIG& record, const RecordField& f, uint32_t value) {
  auto* at = reinterpret_cast<unsigned char*>(&record) + 4 * f.word;
  if (f.kind == FieldKind::kWindow) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
    return;
  }
  std::memcpy(at, &value, sizeof value);
}

}  // namespace xq

#endif  // XQTRACK_CONFIG_XQRECORDFIELDS_H

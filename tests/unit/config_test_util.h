// Helpers of the configuration tests: records with a distinct value in every
// field, and configuration files built byte by byte.
#ifndef XQTRACK_TESTS_UNIT_CONFIG_TEST_UTIL_H
#define XQTRACK_TESTS_UNIT_CONFIG_TEST_UTIL_H

#include <xqtrack/XQRecords.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/XQTempDir.h"

namespace xqtest {

// Field f of record r holds r * 1000 + f * 10 + 7 (field 13: four bytes).
inline uint32_t DistinctWord(int r, int f) {
  if (f == 13) return static_cast<uint32_t>(r) | 0x1Eu << 8 | 0x11u << 16 | 0x2Du << 24;  // r:30-17:45
  return static_cast<uint32_t>(r * 1000 + f * 10 + 7);
}

inline tagXQ_CONFIG DistinctRecord(int r) {
  auto w = [r](int f) { return DistinctWord(r, f); };
  tagXQ_CONFIG c{};
  c.recordSize = w(0);
  c.hostField1 = static_cast<int32_t>(w(1));
  c.hostField2 = static_cast<int32_t>(w(2));
  c.position.homePan = w(3);
  c.position.homeTilt = static_cast<int32_t>(w(4));
  c.position.leftPanRange = static_cast<int32_t>(w(5));
  c.position.rightPanRange = static_cast<int32_t>(w(6));
  c.position.hostField7 = static_cast<int32_t>(w(7));
  c.position.lowestTilt = w(8);
  c.position.returnHomeDelay = w(9);
  c.position.hostField10 = static_cast<int32_t>(w(10));
  c.position.panLimitOn = static_cast<int32_t>(w(11));
  c.position.tiltLimitOn = static_cast<int32_t>(w(12));
  c.position.startHour = static_cast<uint8_t>(r);
  c.position.startMinute = 0x1E;
  c.position.endHour = 0x11;
  c.position.endMinute = 0x2D;
  c.position.alwaysActive = static_cast<int32_t>(w(14));
  c.settings.hFov = w(15);
  c.settings.vFov = w(16);
  c.settings.threshold = w(17);
  c.settings.flip = static_cast<int32_t>(w(18));
  return c;
}

inline bool SameRecord(const tagXQ_CONFIG& a, const tagXQ_CONFIG& b) {
  const auto* pa = reinterpret_cast<const unsigned char*>(&a);
  const auto* pb = reinterpret_cast<const unsigned char*>(&b);
  for (size_t i = 0; i < sizeof a; ++i) {
    if (pa[i] != pb[i]) return false;
  }
  return true;
}

inline void PutWord(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

inline void PutDistinctRecord(Bytes& b, int r) {
  for (int f = 0; f < 19; ++f) PutWord(b, DistinctWord(r, f));
}

// The 76 bytes of the default record, field 0 first.
inline Bytes DefaultRecordBytes() {
  return {0x4C, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3C, 0, 0, 0, 0x3C, 0, 0, 0,
          0x2D, 0, 0, 0, 0x2D, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x18, 0,
          1, 0, 0, 0, 0x28, 0, 0, 0, 0x1E, 0, 0, 0, 0xE8, 3, 0, 0, 0, 0, 0, 0};
}

// A header and `records` distinct records (record i of the file is
// DistinctRecord(i)), then `extra` bytes of 0xEE.
inline Bytes ConfigBytes(uint32_t version, uint32_t count, int records, size_t extra = 0,
                         uint32_t magic = 0x38259311u) {
  Bytes b;
  PutWord(b, magic);
  PutWord(b, version);
  PutWord(b, count);
  PutWord(b, 0xDEADBEEF);  // reserved: never examined
  for (int r = 0; r < records; ++r) PutDistinctRecord(b, r);
  b.insert(b.end(), extra, 0xEE);
  return b;
}

inline Bytes CurrentFile(int count = 32) { return ConfigBytes(0x1001, static_cast<uint32_t>(count), count); }
inline Bytes OldFile(uint32_t countWord = 16) { return ConfigBytes(0x1000, countWord, 16); }

}  // namespace xqtest

#endif  // XQTRACK_TESTS_UNIT_CONFIG_TEST_UTIL_H

// The configuration file and the 16-record image: byte layouts, loading with
// the reason of a failure, and saving. Numbers are little-endian bytes on
// every host; records are encoded field by field, never copied as memory.
#ifndef XQTRACK_CONFIG_XQCONFIGFILE_H
#define XQTRACK_CONFIG_XQCONFIGFILE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/XQRecordFields.h"
#include "xqtrack/XQRecords.h"

namespace xq {

inline constexpr uint32_t kConfigMagic = 0x38259311u;
inline constexpr uint32_t kConfigVersion32 = 0x1001u;  // current layout: count records
inline constexpr uint32_t kConfigVersion16 = 0x1000u;  // old layout: always 16 records
inline constexpr int kConfigChannels = 32;
inline constexpr int kOldChannels = 16;
inline constexpr size_t kRecordBytes = 4 * kRecordWords;  // 76
inline constexpr size_t kHeaderBytes = 16;
inline constexpr size_t kConfigFileBytes = kHeaderBytes + kConfigChannels * kRecordBytes;  // 2448
inline constexpr size_t kImage16Bytes = kHeaderBytes + kOldChannels * kRecordBytes;        // 1232

static_assert(kConfigFileBytes == 2448 && kImage16Bytes == 1232, "file sizes");

inline uint32_t GetLE32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline void PutLE32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// A record as its 19 words (field 13 as the word whose bytes are start hour,
// start minute, end hour, end minute from the lowest byte up), and as its 76
// file bytes; both follow kRecordFields.
void RecordToWords(const tagXQ_CONFIG& record, uint32_t words[kRecordWords]);
void WordsToRecord(const uint32_t words[kRecordWords], tagXQ_CONFIG* record);
void EncodeRecord(const tagXQ_CONFIG& record, unsigned char out[kRecordBytes]);
void DecodeRecord(const unsigned char in[kRecordBytes], tagXQ_CONFIG* record);

// Why a file did not load.
enum class ConfigLoadError {
  kNone,
  kOpen,          // the file cannot be opened (system error in sysError)
  kRead,          // the file system reported an error while reading
  kShortHeader,   // fewer than 16 bytes
  kBadMagic,      // first word is not the magic
  kBadVersion,    // neither 0x1000 nor 0x1001
  kBadCount,      // current layout with a count above 32
  kShortRecords,  // fewer record bytes than the layout needs
};

struct ConfigLoadResult {
  ConfigLoadError error = ConfigLoadError::kNone;
  int sysError = 0;         // kOpen, kRead: the error number
  uint32_t header[4] = {};  // the header words as far as they were read
  size_t got = 0;           // kShortHeader: header bytes; kShortRecords: record bytes read
  size_t want = 0;          // the bytes the layout needs
  bool image16 = false;     // the file is a 16-record image (Image16::kAccept only)
  bool ok() const { return error == ConfigLoadError::kNone; }
};

// Whether LoadConfigFile also takes a 16-record image (the header words 0,
// 0x1000, 0, 0 and 16 records) as tools may. The store never does: its files
// start with the magic.
enum class Image16 { kRefuse, kAccept };

// Loads a file of either layout into the 32 records of table. Records the
// file does not have (beyond its count, or 16-31 of an old file or an image)
// become the default record. On failure the content of table is unspecified.
ConfigLoadResult LoadConfigFile(const std::string& path, tagXQ_CONFIG* table, Image16 image = Image16::kRefuse);

// One line without the file name: "cannot open (No such file or directory)",
// "shorter than its header (3 of 16 bytes)", "count 33 above 32", ...
std::string DescribeConfigLoadError(const ConfigLoadResult& result);

// Writes the 32 records in the current layout (2448 bytes), replacing the
// file in one step. 0 or an error number.
int SaveConfigFile(const std::string& path, const tagXQ_CONFIG* table);

// The 1232-byte image of records 0-15: words 0, 0x1000, 0, 0 and the records.
void BuildImage16(const tagXQ_CONFIG* table, unsigned char out[kImage16Bytes]);

}  // namespace xq

#endif  // XQTRACK_CONFIG_XQCONFIGFILE_H

/*
 * Translates between records in memory and their little-endian file layouts, walking kRecordFields
 * in both directions so that encoding and decoding agree. Loading checks header length, magic,
 * version and count before it reads any record, and the first failure ends it with the figures
 * that DescribeConfigLoadError prints. Saving builds the whole file in memory and uses the current
 * layout whatever was loaded, so an old file saved again becomes a current one.
 */
#include "config/XQConfigFile.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "platform/XQFile.h"

namespace xq {

void RecordToWords(const tagXQ_CONFIG& record, uint32_t words[kRecordWords]) {
  for (const RecordField& f : kRecordFields) words[f.word] = GetField(record, f);
}

void WordsToRecord(const uint32_t words[kRecordWords], tagXQ_CONFIG* record) {
  for (const RecordField& f : kRecordFields) SetField(*record, f, words[f.word]);
}

// The word index fixes the place, not the order of kRecordFields: word 13 goes to bytes 52-55.
void EncodeRecord(const tagXQ_CONFIG& record, unsigned char out[kRecordBytes]) {
  for (const RecordField& f : kRecordFields) PutLE32(out + 4 * f.word, GetField(record, f));
}

void DecodeRecord(const unsigned char in[kRecordBytes], tagXQ_CONFIG* record) {
  for (const RecordField& f : kRecordFields) SetField(*record, f, GetLE32(in + 4 * f.word));
}

ConfigLoadResult LoadConfigFile(const std::string& path, tagXQ_CONFIG* table, Image16 image) {
  ConfigLoadResult result;
  File file = File::Open(path, File::Mode::kRead);
  if (!file.IsOpen()) {
    result.error = ConfigLoadError::kOpen;
    result.sysError = file.Error();
    return result;
  }
  // Holds the header first and then the records, which overwrite it; the header words must
  // therefore be in result.header before the second read. The size, 32 * 76 = 2432 bytes, fits the
  // largest body.
  std::array<unsigned char, kConfigChannels * kRecordBytes> bytes{};
  const int64_t headerRead = file.Read(bytes.data(), kHeaderBytes);
  if (headerRead < 0) {
    result.error = ConfigLoadError::kRead;
    result.sysError = file.Error();
    return result;
  }
  const auto got = static_cast<size_t>(headerRead);
  // Decodes only words that arrived whole: with 10 bytes read, words 0 and 1 are set and the
  // others stay 0.
  for (size_t i = 0; i < 4 && 4 * i + 4 <= got; ++i) result.header[i] = GetLE32(bytes.data() + 4 * i);
  if (got < kHeaderBytes) {
    result.error = ConfigLoadError::kShortHeader;
    result.got = got;
    result.want = kHeaderBytes;
    return result;
  }
  // An image has 0 in place of the magic, so all four words must match before it may pass the
  // magic check. Its version then selects 16 records below.
  result.image16 = image == Image16::kAccept && result.header[0] == 0 && result.header[1] == kConfigVersion16 &&
                   result.header[2] == 0 && result.header[3] == 0;
  if (result.header[0] != kConfigMagic && !result.image16) {
    result.error = ConfigLoadError::kBadMagic;
    return result;
  }
  const uint32_t version = result.header[1];
  size_t records;
  if (version == kConfigVersion32) {
    // This bounds the read into bytes: 33 records would need 2508 bytes, more than the 2432 there.
    // A count of 0 passes and gives a table of defaults.
    if (result.header[2] > static_cast<uint32_t>(kConfigChannels)) {
      result.error = ConfigLoadError::kBadCount;
      return result;
    }
    records = result.header[2];
  } else if (version == kConfigVersion16) {
    records = kOldChannels;  // the count word of the old layout means nothing
  } else {
    result.error = ConfigLoadError::kBadVersion;
    return result;
  }
  // Exactly this much is asked for, 1520 bytes for a count of 20, so anything after the records
  // goes unnoticed.
  result.want = records * kRecordBytes;
  const int64_t bodyRead = file.Read(bytes.data(), result.want);
  if (bodyRead < 0) {
    result.error = ConfigLoadError::kRead;
    result.sysError = file.Error();
    return result;
  }
  result.got = static_cast<size_t>(bodyRead);
  if (result.got < result.want) {
    result.error = ConfigLoadError::kShortRecords;
    return result;
  }
  // The first write to table, reached only when every check has passed.
  for (size_t i = 0; i < records; ++i) DecodeRecord(bytes.data() + i * kRecordBytes, &table[i]);
  // Every node reads all 32 records: those the file lacks hold the defaults.
  for (size_t i = records; i < static_cast<size_t>(kConfigChannels); ++i) table[i] = kXQDefaultConfig;
  return result;
}

std::string DescribeConfigLoadError(const ConfigLoadResult& r) {
  // The returned std::string copies this local buffer. System error texts have no fixed length and
  // are joined as strings instead.
  char text[160];
  switch (r.error) {
    case ConfigLoadError::kNone:
      return "loaded";
    case ConfigLoadError::kOpen:
      return std::string("cannot open (") + std::strerror(r.sysError) + ")";
    case ConfigLoadError::kRead:
      return std::string("read error (") + std::strerror(r.sysError) + ")";
    case ConfigLoadError::kShortHeader:
      std::snprintf(text, sizeof text, "shorter than its header (%zu of %zu bytes)", r.got, r.want);
      return text;
    case ConfigLoadError::kBadMagic:
      std::snprintf(text, sizeof text, "not a configuration file (magic 0x%08x, expected 0x%08x)",
                    static_cast<unsigned>(r.header[0]), static_cast<unsigned>(kConfigMagic));
      return text;
    case ConfigLoadError::kBadVersion:
      std::snprintf(text, sizeof text, "unknown version 0x%04x", static_cast<unsigned>(r.header[1]));
      return text;
    case ConfigLoadError::kBadCount:
      std::snprintf(text, sizeof text, "count %u above %d", static_cast<unsigned>(r.header[2]), kConfigChannels);
      return text;
    case ConfigLoadError::kShortRecords:
      std::snprintf(text, sizeof text, "cut short after %zu of %zu record bytes", r.got, r.want);
      return text;
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  return "unknown error";
}

int SaveConfigFile(const std::string& path, const tagXQ_CONFIG* table) {
  std::array<unsigned char, kConfigFileBytes> bytes{};
  PutLE32(bytes.data() + 0, kConfigMagic);
  PutLE32(bytes.data() + 4, kConfigVersion32);
  // The count is always 32, so defaults that a load filled in become stored records.
  PutLE32(bytes.data() + 8, kConfigChannels);
  PutLE32(bytes.data() + 12, 0);
  for (int i = 0; i < kConfigChannels; ++i) EncodeRecord(table[i], bytes.data() + kHeaderBytes + i * kRecordBytes);
  return ReplaceFile(path, bytes.data(), bytes.size());
}

// LoadConfigFile takes the result only with Image16::kAccept; by default the zero first word ends
// in kBadMagic. out must have room for 1232 bytes.
void BuildImage16(const tagXQ_CONFIG* table, unsigned char out[kImage16Bytes]) {
  PutLE32(out + 0, 0);
  PutLE32(out + 4, kConfigVersion16);
  PutLE32(out + 8, 0);
  PutLE32(out + 12, 0);
  for (int i = 0; i < kOldChannels; ++i) EncodeRecord(table[i], out + kHeaderBytes + i * kRecordBytes);
}

}  // namespace xq

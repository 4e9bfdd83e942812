#include "config/XQConfigFile.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "platform/XQFile.h"

namespace xq {

void RecordToWords(const tagXQ_CONFIG& r, uint32_t w[19]) {
  const tagXQC_POSITION& p = r.position;
  const tagXQC_SETTINGS& s = r.settings;
  w[0] = r.recordSize;
  w[1] = static_cast<uint32_t>(r.hostField1);
  w[2] = static_cast<uint32_t>(r.hostField2);
  w[3] = p.homePan;
  w[4] = static_cast<uint32_t>(p.homeTilt);
  w[5] = static_cast<uint32_t>(p.leftPanRange);
  w[6] = static_cast<uint32_t>(p.rightPanRange);
  w[7] = static_cast<uint32_t>(p.hostField7);
  w[8] = p.lowestTilt;
  w[9] = p.returnHomeDelay;
  w[10] = static_cast<uint32_t>(p.hostField10);
  w[11] = static_cast<uint32_t>(p.panLimitOn);
  w[12] = static_cast<uint32_t>(p.tiltLimitOn);
  w[13] = static_cast<uint32_t>(p.startHour) | static_cast<uint32_t>(p.startMinute) << 8 |
          static_cast<uint32_t>(p.endHour) << 16 | static_cast<uint32_t>(p.endMinute) << 24;
  w[14] = static_cast<uint32_t>(p.alwaysActive);
  w[15] = s.hFov;
  w[16] = s.vFov;
  w[17] = s.threshold;
  w[18] = static_cast<uint32_t>(s.flip);
}

void WordsToRecord(const uint32_t w[19], tagXQ_CONFIG* r) {
  tagXQC_POSITION& p = r->position;
  tagXQC_SETTINGS& s = r->settings;
  r->recordSize = w[0];
  r->hostField1 = static_cast<int32_t>(w[1]);
  r->hostField2 = static_cast<int32_t>(w[2]);
  p.homePan = w[3];
  p.homeTilt = static_cast<int32_t>(w[4]);
  p.leftPanRange = static_cast<int32_t>(w[5]);
  p.rightPanRange = static_cast<int32_t>(w[6]);
  p.hostField7 = static_cast<int32_t>(w[7]);
  p.lowestTilt = w[8];
  p.returnHomeDelay = w[9];
  p.hostField10 = static_cast<int32_t>(w[10]);
  p.panLimitOn = static_cast<int32_t>(w[11]);
  p.tiltLimitOn = static_cast<int32_t>(w[12]);
  p.startHour = static_cast<uint8_t>(w[13]);
  p.startMinute = static_cast<uint8_t>(w[13] >> 8);
  p.endHour = static_cast<uint8_t>(w[13] >> 16);
  p.endMinute = static_cast<uint8_t>(w[13] >> 24);
  p.alwaysActive = static_cast<int32_t>(w[14]);
  s.hFov = w[15];
  s.vFov = w[16];
  s.threshold = w[17];
  s.flip = static_cast<int32_t>(w[18]);
}

void EncodeRecord(const tagXQ_CONFIG& record, unsigned char out[kRecordBytes]) {
  uint32_t w[19];
  RecordToWords(record, w);
  for (int i = 0; i < 19; ++i) PutLE32(out + 4 * i, w[i]);
}

void DecodeRecord(const unsigned char in[kRecordBytes], tagXQ_CONFIG* record) {
  uint32_t w[19];
  for (int i = 0; i < 19; ++i) w[i] = GetLE32(in + 4 * i);
  WordsToRecord(w, record);
}

ConfigLoadResult LoadConfigFile(const std::string& path, tagXQ_CONFIG* table) {
  ConfigLoadResult result;
  File file = File::Open(path, File::Mode::kRead);
  if (!file.IsOpen()) {
    result.error = ConfigLoadError::kOpen;
    result.sysError = file.Error();
    return result;
  }
  std::array<unsigned char, kConfigChannels * kRecordBytes> bytes{};
  const int64_t headerRead = file.Read(bytes.data(), kHeaderBytes);
  if (headerRead < 0) {
    result.error = ConfigLoadError::kRead;
    result.sysError = file.Error();
    return result;
  }
  const auto got = static_cast<size_t>(headerRead);
  for (size_t i = 0; i < 4 && 4 * i + 4 <= got; ++i) result.header[i] = GetLE32(bytes.data() + 4 * i);
  if (got < kHeaderBytes) {
    result.error = ConfigLoadError::kShortHeader;
    result.got = got;
    result.want = kHeaderBytes;
    return result;
  }
  if (result.header[0] != kConfigMagic) {
    result.error = ConfigLoadError::kBadMagic;
    return result;
  }
  const uint32_t version = result.header[1];
  size_t records;
  if (version == kConfigVersion32) {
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
  for (size_t i = 0; i < records; ++i) DecodeRecord(bytes.data() + i * kRecordBytes, &table[i]);
  // Every node reads all 32 records: those the file lacks hold the defaults.
  for (size_t i = records; i < static_cast<size_t>(kConfigChannels); ++i) table[i] = kXQDefaultConfig;
  return result;
}

std::string DescribeConfigLoadError(const ConfigLoadResult& r) {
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
  return "unknown error";
}

int SaveConfigFile(const std::string& path, const tagXQ_CONFIG* table) {
  std::array<unsigned char, kConfigFileBytes> bytes{};
  PutLE32(bytes.data() + 0, kConfigMagic);
  PutLE32(bytes.data() + 4, kConfigVersion32);
  PutLE32(bytes.data() + 8, kConfigChannels);
  PutLE32(bytes.data() + 12, 0);
  for (int i = 0; i < kConfigChannels; ++i) EncodeRecord(table[i], bytes.data() + kHeaderBytes + i * kRecordBytes);
  return ReplaceFile(path, bytes.data(), bytes.size());
}

void BuildImage16(const tagXQ_CONFIG* table, unsigned char out[kImage16Bytes]) {
  PutLE32(out + 0, 0);
  PutLE32(out + 4, kConfigVersion16);
  PutLE32(out + 8, 0);
  PutLE32(out + 12, 0);
  for (int i = 0; i < kOldChannels; ++i) EncodeRecord(table[i], out + kHeaderBytes + i * kRecordBytes);
}

}  // namespace xq

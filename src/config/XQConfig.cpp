/*
 * Keeps one heap table of 32 records, or none, and moves it between memory and configuration
 * files. A null m_table means no configuration: lookups then give null, while SetDefault, Copy and
 * assignment allocate a table when needed. m_header holds the words of a loaded header; saving
 * writes its own header and ignores them. Create and Save also leave their outcome as the calling
 * thread's last error.
 */
#include "xqtrack/XQConfig.h"

#include <algorithm>
#include <new>

#include "config/XQConfigFile.h"
#include "config/XQConfigReason.h"

namespace {

constexpr int kChannels = xq::kConfigChannels;

tagXQ_CONFIG* NewTable() { return new (std::nothrow) tagXQ_CONFIG[kChannels]; }

}  // namespace

CXQConfig::CXQConfig() : m_table(nullptr), m_header{0, 0, 0, 0} {}

// Goes through Copy, which takes the records only, so m_header stays zero here, unlike in the copy
// constructor below.
CXQConfig::CXQConfig(const CXQConfig* other) : CXQConfig() {
  if (other != nullptr) Copy(other);
}

CXQConfig::CXQConfig(const CXQConfig& other) : CXQConfig() { *this = other; }

// An existing table is reused, as every table has the same size. If allocation fails, the object
// stays without a table.
CXQConfig& CXQConfig::operator=(const CXQConfig& other) {
  if (this == &other) return *this;
  std::copy(other.m_header, other.m_header + 4, m_header);
  if (other.m_table == nullptr) {
    Destroy();
  } else if (m_table != nullptr || (m_table = NewTable()) != nullptr) {
    std::copy(other.m_table, other.m_table + kChannels, m_table);
  }
  return *this;
}

CXQConfig::~CXQConfig() { Destroy(); }

int CXQConfig::Create(XQString path) {
  Destroy();
  // Set in advance for the two early returns below; once the load has run, its own reason replaces
  // this one.
  xq::SetLastConfigError(XQ_ERROR_OUT_OF_MEMORY);
  tagXQ_CONFIG* table = NewTable();
  if (table == nullptr) return 0;
  xq::ConfigLoadResult result;
  try {
    result = xq::LoadConfigFile(path, table);
  } catch (const std::bad_alloc&) {  // the file layer's path strings
    delete[] table;
    return 0;
  }
  xq::SetLastConfigError(xq::ConfigLoadReason(result));
  // These errors can mean that no whole header was read, so m_header keeps its former words. A
  // file refused for its content, such as a count of 33, still leaves its words here.
  if (result.error != xq::ConfigLoadError::kOpen && result.error != xq::ConfigLoadError::kShortHeader &&
      result.error != xq::ConfigLoadError::kRead) {
    std::copy(result.header, result.header + 4, m_header);
  }
  if (!result.ok()) {
    delete[] table;
    return 0;
  }
  // Ownership passes only after a full load. The former table went at the start, so a failed
  // Create leaves the object empty.
  m_table = table;
  return 1;
}

int CXQConfig::Save(XQString path) {
  xq::SetLastConfigError(XQ_ERROR_NO_CONFIG);
  if (m_table == nullptr) return 0;
  try {
    const int error = xq::SaveConfigFile(path, m_table);
    xq::SetLastConfigError(xq::ConfigSaveReason(error));
    return error == 0 ? 1 : 0;
  } catch (const std::bad_alloc&) {  // nothing replaced: the new file is removed on the way out
    xq::SetLastConfigError(XQ_ERROR_OUT_OF_MEMORY);
    return 0;
  }
}

void CXQConfig::Destroy() {
  delete[] m_table;
  m_table = nullptr;
}

int CXQConfig::SetDefault() {
  if (m_table == nullptr && (m_table = NewTable()) == nullptr) return 0;
  std::fill(m_table, m_table + kChannels, kXQDefaultConfig);
  return 1;
}

// The pointer leads into the table itself and dies with it in Destroy or Create. The index is
// unsigned, so -1 arrives as 4294967295 and is refused.
tagXQ_CONFIG* CXQConfig::GetConfig(uint32_t index) {
  return m_table != nullptr && index < static_cast<uint32_t>(kChannels) ? m_table + index : nullptr;
}

const tagXQ_CONFIG* CXQConfig::GetConfig(uint32_t index) const {
  return m_table != nullptr && index < static_cast<uint32_t>(kChannels) ? m_table + index : nullptr;
}

// An empty source changes nothing and gives 0, whereas assigning from one empties the target.
int CXQConfig::Copy(const CXQConfig* other) {
  if (other == nullptr || other->m_table == nullptr) return 0;
  if (other == this) return 1;
  if (m_table == nullptr && (m_table = NewTable()) == nullptr) return 0;
  std::copy(other->m_table, other->m_table + kChannels, m_table);
  return 1;
}

// 1 means different; 0 means equal, or that either side has no table.
int CXQConfig::Compare(const CXQConfig* other) const {
  if (other == nullptr || m_table == nullptr || other->m_table == nullptr) return 0;
  // Word by word over the whole table: every field counts, host fields too.
  for (int i = 0; i < kChannels; ++i) {
    uint32_t a[xq::kRecordWords];
    uint32_t b[xq::kRecordWords];
    xq::RecordToWords(m_table[i], a);
    xq::RecordToWords(other->m_table[i], b);
    if (!std::equal(a, a + xq::kRecordWords, b)) return 1;
  }
  return 0;
}

int CXQConfig::CopyCamera(int source, int destination) {
  if (m_table == nullptr || source < 0 || source >= kChannels || destination < 0 || destination >= kChannels ||
      source == destination) {
    return 0;
  }
  m_table[destination] = m_table[source];
  return 1;
}

int CXQConfig::IsCreated() const { return m_table != nullptr ? 1 : 0; }

// The caller owns the buffer and releases it with FreeBuffer. size is 1232 even on failure, so
// test the result instead.
int CXQConfig::ReadAs16Channel(unsigned char*& buffer, int& size) const {
  size = static_cast<int>(xq::kImage16Bytes);
  buffer = nullptr;
  if (m_table == nullptr) return 0;
  buffer = new (std::nothrow) unsigned char[xq::kImage16Bytes];
  if (buffer == nullptr) return 0;
  xq::BuildImage16(m_table, buffer);
  return 1;
}

void CXQConfig::FreeBuffer(unsigned char* buffer) { delete[] buffer; }

int CXQConfig::Update(const XQString& source, const XQString& destination) {
  CXQConfig s;
  CXQConfig d;
  try {  // the by-value path arguments of Create and Save are copies
    if (!s.Create(source) || !d.Create(destination)) return 0;
    // An old-layout source brings records 0-15; a current one its count records.
    const uint32_t records = s.m_header[1] == xq::kConfigVersion16 ? static_cast<uint32_t>(xq::kOldChannels)
                                                                    : std::min<uint32_t>(s.m_header[2], kChannels);
    // Records past the source's count are only defaults filled in by the load, so they must not be
    // copied: a count of 20 replaces 0-19 and keeps the destination's 20-31.
    std::copy(s.m_table, s.m_table + records, d.m_table);
    return d.Save(destination);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

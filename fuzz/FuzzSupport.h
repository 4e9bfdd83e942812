// Helpers shared by the fuzz targets: a front-to-back reader of the input
// bytes (so that seed files can be written by hand) and a check that stops
// the run with a message, which libFuzzer then records as a finding.
#ifndef XQTRACK_FUZZ_FUZZSUPPORT_H
#define XQTRACK_FUZZ_FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <xqtrack/XQRecords.h>

#define XQ_FUZZ_CHECK(cond)                                                         \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace xqfuzz {

// Little-endian values taken from the front of the input; past its end every
// value reads as 0, so any input decodes to some sequence of calls.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool Empty() const { return m_pos >= m_size; }
  size_t Left() const { return m_pos < m_size ? m_size - m_pos : 0; }
  uint8_t U8() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() {
    const uint32_t lo = U16();
    return lo | (static_cast<uint32_t>(U16()) << 16);
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  // Up to n bytes from the front (fewer at the end of the input).
  const uint8_t* Bytes(size_t n, size_t& got) {
    got = n < Left() ? n : Left();
    const uint8_t* p = m_data + m_pos;
    m_pos += got;
    return p;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

// Both views of a record from 16 arbitrary words (any value in every field).
inline void ReadViews(Reader& in, tagXQC_POSITION& position, tagXQC_SETTINGS& settings) {
  uint32_t words[16];
  for (uint32_t& w : words) w = in.U32();
  std::memcpy(&position, words, sizeof position);
  std::memcpy(&settings, words + 12, sizeof settings);
}

}  // namespace xqfuzz

#endif  // XQTRACK_FUZZ_FUZZSUPPORT_H

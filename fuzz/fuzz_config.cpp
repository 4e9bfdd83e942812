// The configuration store under arbitrary files: any bytes loaded through
// CXQConfig::Create, then Save, ReadAs16Channel, Compare and CopyCamera on
// whatever loaded, and a pair of files merged through Update. Checked: a load
// fails with the store empty or succeeds exactly when the layout is whole
// (a model of the format decides), a loaded table holds the file's records,
// Save writes the current layout and reloads to the same table, the 16-record
// image holds records 0-15, and a merge rewrites the destination with the
// source's records or leaves it byte for byte as it was.
//
// Input: two bytes giving the length of the first file, the first file, the
// second file (the rest), then nothing: the operation arguments come from
// the last bytes of the first file.
#include <unistd.h>

#include <xqtrack/XQConfig.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Files live in memory where the system offers it: every save syncs.
const std::filesystem::path& Folder() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::filesystem::path d = base / ("xqtrack-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    std::atexit([] { std::filesystem::remove_all(Folder()); });
    return d;
  }();
  return dir;
}

std::string PathOf(const char* name) { return (Folder() / name).string(); }

void Write(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  XQ_FUZZ_CHECK(f != nullptr);
  if (size > 0) XQ_FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
  XQ_FUZZ_CHECK(std::fclose(f) == 0);
}

Bytes Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t Word(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// What the format says of a file: whether it loads, and its table.
struct Model {
  bool loads = false;
  bool old = false;
  uint32_t records = 0;  // taken from the file
  tagXQ_CONFIG table[32];
};

Model Expect(const Bytes& f) {
  Model m;
  if (f.size() < 16 || Word(f.data()) != 0x38259311u) return m;
  const uint32_t version = Word(f.data() + 4), count = Word(f.data() + 8);
  if (version == 0x1001u && count <= 32 && f.size() >= 16 + count * 76u) {
    m.records = count;
  } else if (version == 0x1000u && f.size() >= 1232) {
    m.records = 16;
    m.old = true;
  } else {
    return m;
  }
  m.loads = true;
  for (uint32_t i = 0; i < 32; ++i) m.table[i] = kXQDefaultConfig;
  std::memcpy(m.table, f.data() + 16, m.records * 76u);  // little-endian host: the file's bytes
  return m;
}

bool SameTable(const CXQConfig& c, const tagXQ_CONFIG* table, uint32_t first, uint32_t end) {
  for (uint32_t i = first; i < end; ++i)
    if (std::memcmp(c.GetConfig(i), &table[i], sizeof(tagXQ_CONFIG)) != 0) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t lenA = (data[0] | data[1] << 8) % (size - 1);
  const uint8_t* a = data + 2;
  const uint8_t* b = a + lenA;
  const size_t lenB = size - 2 - lenA;
  const std::string fileA = PathOf("a.cfg"), fileB = PathOf("b.cfg"), saved = PathOf("saved.cfg");
  Write(fileA, a, lenA);
  Write(fileB, b, lenB);
  const Bytes bytesA(a, a + lenA), bytesB(b, b + lenB);
  const Model ma = Expect(bytesA), mb = Expect(bytesB);

  // Load: a store that held a table is empty after a failed load.
  CXQConfig c;
  XQ_FUZZ_CHECK(c.SetDefault() == 1);
  const int loaded = c.Create(fileA);
  XQ_FUZZ_CHECK(loaded == (ma.loads ? 1 : 0));
  XQ_FUZZ_CHECK(c.IsCreated() == loaded);
  if (!loaded) {
    XQ_FUZZ_CHECK(c.GetConfig(0) == nullptr);
    unsigned char* buffer = reinterpret_cast<unsigned char*>(&c);
    int bytes = 0;
    XQ_FUZZ_CHECK(c.ReadAs16Channel(buffer, bytes) == 0 && buffer == nullptr && bytes == 1232);
    XQ_FUZZ_CHECK(c.Save(saved) == 0 && !std::filesystem::exists(saved));
    XQ_FUZZ_CHECK(c.CopyCamera(0, 1) == 0);
  } else {
    XQ_FUZZ_CHECK(SameTable(c, ma.table, 0, 32));

    // Save writes the current layout, which reloads to the same table.
    XQ_FUZZ_CHECK(c.Save(saved) == 1);
    const Bytes s = Read(saved);
    static const uint8_t kHead[16] = {0x11, 0x93, 0x25, 0x38, 0x01, 0x10, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0};
    XQ_FUZZ_CHECK(s.size() == 2448 && std::memcmp(s.data(), kHead, 16) == 0);
    CXQConfig again;
    XQ_FUZZ_CHECK(again.Create(saved) == 1 && again.Compare(&c) == 0 && c.Compare(&again) == 0);

    // The 16-record image.
    unsigned char* buffer = nullptr;
    int bytes = 0;
    XQ_FUZZ_CHECK(c.ReadAs16Channel(buffer, bytes) == 1 && buffer != nullptr && bytes == 1232);
    static const uint8_t kImageHead[16] = {0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    XQ_FUZZ_CHECK(std::memcmp(buffer, kImageHead, 16) == 0 && std::memcmp(buffer + 16, c.GetConfig(0), 1216) == 0);
    CXQConfig::FreeBuffer(buffer);

    // Compare: equal to a copy, unequal once any word of the copy differs.
    CXQConfig copy(&c);
    const CXQConfig empty;
    XQ_FUZZ_CHECK(copy.Compare(&c) == 0 && c.Compare(&empty) == 0 && empty.Compare(&c) == 0);
    CXQConfig assigned(empty);
    assigned = c;  // a table of its own, equal
    XQ_FUZZ_CHECK(assigned.IsCreated() == 1 && assigned.GetConfig(0) != c.GetConfig(0) && assigned.Compare(&c) == 0);
    assigned = empty;
    XQ_FUZZ_CHECK(assigned.IsCreated() == 0);
    const uint32_t at = lenA >= 2 ? a[lenA - 1] % 608 : 0;
    reinterpret_cast<uint32_t*>(copy.GetConfig(0))[at] ^= 1u << (lenA % 32);
    XQ_FUZZ_CHECK(copy.Compare(&c) == 1);

    // CopyCamera with indexes from the input, valid or not.
    const int src = lenA >= 3 ? static_cast<int8_t>(a[lenA - 2]) : 0;
    const int dst = lenA >= 4 ? static_cast<int8_t>(a[lenA - 3]) : 1;
    const bool valid = src >= 0 && src < 32 && dst >= 0 && dst < 32 && src != dst;
    CXQConfig before(&c);
    XQ_FUZZ_CHECK(c.CopyCamera(src, dst) == (valid ? 1 : 0));
    if (valid) {
      XQ_FUZZ_CHECK(std::memcmp(c.GetConfig(dst), c.GetConfig(src), 76) == 0);
      std::memcpy(before.GetConfig(dst), before.GetConfig(src), 76);
    }
    XQ_FUZZ_CHECK(before.Compare(&c) == 0);
  }

  // Merge A into B: B must load (and A too); B is then rewritten with A's
  // records over its own, else left as it was.
  const int merged = c.Update(fileA, fileB);
  const Bytes nowB = Read(fileB);
  XQ_FUZZ_CHECK(merged == ((ma.loads && mb.loads) ? 1 : 0));
  if (!merged) {
    XQ_FUZZ_CHECK(nowB == bytesB);
  } else {
    tagXQ_CONFIG expect[32];
    std::memcpy(expect, mb.table, sizeof expect);
    std::memcpy(expect, ma.table, ma.records * 76u);
    CXQConfig result;
    XQ_FUZZ_CHECK(nowB.size() == 2448 && result.Create(fileB) == 1 && SameTable(result, expect, 0, 32));
  }
  std::filesystem::remove(saved);
  return 0;
}

// The library's files on Windows: VTrace takes its file without sharing, a
// configuration save replaces the file in one step, and KTrace writes
// "C:\KTrace.txt" with CR LF line ends.
#include <windows.h>

#include <gtest/gtest.h>
#include <xqtrack/KTrace.h>
#include <xqtrack/XQConfig.h>

#include <atomic>
#include <cstdarg>
#include <string>
#include <thread>

#include "support/Fakes.h"
#include "support/XQTempDir.h"

namespace {

void V(const char* path, const char* format, ...) {
  va_list args;
  va_start(args, format);
  CKTrace::VTrace(path, nullptr, format, args);
  va_end(args);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The file's identity on its volume: a replaced file is another file.
uint64_t FileIndex(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return ok ? (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow : 0;
}

size_t EntryCount(const xqtest::TempDir& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++n;
  return n;
}

// Another program holding the file open, with any sharing: VTrace cannot
// open it without sharing and writes nothing.
TEST(VTraceFile, HeldOpenByAnotherHandleIsNotWritten) {
  xqtest::FakeLocalTime clock{{2024, 5, 6, 9, 5, 3}};
  xqtest::TempDir dir;
  const std::string path = dir / "cam1.log";
  const struct {
    const char* name;
    DWORD access, share;
  } holders[] = {{"reader sharing all", GENERIC_READ, kShareAll},
                 {"writer sharing all", GENERIC_WRITE, kShareAll},
                 {"exclusive writer", GENERIC_WRITE, 0}};
  for (const auto& k : holders) {
    SCOPED_TRACE(k.name);
    HANDLE other = CreateFileA(path.c_str(), k.access, k.share, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    V(path.c_str(), "blocked");
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(other, &size));
    EXPECT_EQ(size.QuadPart, 0);
    CloseHandle(other);
  }
  V(path.c_str(), "free");
  EXPECT_EQ(xqtest::ReadText(path), "2024-05-06 09:05:03\tfree\r\n");
  EXPECT_EQ(EntryCount(dir), 1u);
}

class ConfigFile : public testing::Test {
 protected:
  void SetUp() override {
    older.SetDefault();
    newer.SetDefault();
    newer.GetConfig(4)->position.homePan = 123;
    ASSERT_EQ(older.Save(path), 1);
    oldBytes = xqtest::ReadBytes(path);
    ASSERT_EQ(newer.Save(dir / "new.cfg"), 1);
    newBytes = xqtest::ReadBytes(dir / "new.cfg");
    DeleteFileA((dir / "new.cfg").c_str());
    ASSERT_NE(oldBytes, newBytes);
  }
  xqtest::TempDir dir;
  std::string path = dir / "xq.cfg";
  CXQConfig older, newer;
  xqtest::Bytes oldBytes, newBytes;
};

// The new content arrives as a new file moved over the old one, not written
// into it; nothing is left beside it.
TEST_F(ConfigFile, SaveMovesANewFileOverTheOld) {
  const uint64_t before = FileIndex(path);
  ASSERT_NE(before, 0u);
  ASSERT_EQ(newer.Save(path), 1);
  EXPECT_EQ(xqtest::ReadBytes(path), newBytes);
  EXPECT_NE(FileIndex(path), before);
  EXPECT_EQ(EntryCount(dir), 1u);
}

// While another program has the file open without allowing its deletion, the
// system refuses the move: the save gives 0 and the old file is as it was.
TEST_F(ConfigFile, SaveRefusedByAnOpenFileKeepsTheOld) {
  HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(newer.Save(path), 0);
  CloseHandle(reader);
  EXPECT_EQ(xqtest::ReadBytes(path), oldBytes);
  EXPECT_EQ(EntryCount(dir), 1u);
  EXPECT_EQ(newer.Save(path), 1);
  EXPECT_EQ(xqtest::ReadBytes(path), newBytes);
}

// Readers that open the file over and over while it is saved again and again
// see the whole old file or the whole new one, never a mixture or a part.
TEST_F(ConfigFile, ReadersNeverSeeAPartialFile) {
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, bad{0};
  std::thread reader([&] {
    while (!done.load()) {
      const xqtest::Bytes now = xqtest::ReadBytes(path);
      if (now.empty()) continue;  // the file could not be opened at that moment
      if (now != oldBytes && now != newBytes) bad.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  int saved = 0;
  for (int i = 0; i < 200; ++i) saved += (i % 2 ? older : newer).Save(path);
  done.store(true);
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_GT(saved, 0);
  EXPECT_EQ(EntryCount(dir), 1u);
}

// The fixed trace file; C:\ of a Wine prefix is its drive_c folder. A
// system that does not let this user write there skips the test.
TEST(KTraceFile, WritesCrLfLinesToTheFixedFile) {
  const char* const path = "C:\\KTrace.txt";
  HANDLE probe = CreateFileA(path, FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (probe == INVALID_HANDLE_VALUE) GTEST_SKIP() << "C:\\ cannot be written here";
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  LARGE_INTEGER start{};
  GetFileSizeEx(probe, &start);
  CloseHandle(probe);

  xqtest::FakeLocalTime clock{{2024, 5, 6, 13, 45, 10}};
  CKTrace::KTrace("count=%d\n", 5);
  CKTrace::KTrace("a\nb");
  const std::string all = xqtest::ReadText(path);
  ASSERT_GE(all.size(), static_cast<size_t>(start.QuadPart));
  EXPECT_EQ(all.substr(static_cast<size_t>(start.QuadPart)),
            "2024-05-06 13:45:10  count=5\r\n2024-05-06 13:45:10  a\r\nb");
  if (!existed) DeleteFileA(path);
}

}  // namespace

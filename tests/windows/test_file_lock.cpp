// The exclusive lock of the file layer on Windows is the file opened without
// sharing: it shuts every other opener out, and is refused while any other
// handle has the file open.
#include <windows.h>
#undef ReplaceFile

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/XQFile.h"
#include "support/XQTempDir.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

TEST(FileLock, ShutsOutEveryOtherOpener) {
  xqtest::TempDir dir;
  const std::string path = dir / "cam.log";
  xq::File held = xq::File::Open(path, xq::File::Mode::kAppend);
  ASSERT_TRUE(held.TryLockExclusive());
  HANDLE other = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  xq::File second = xq::File::Open(path, xq::File::Mode::kRead);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(second.Error(), EACCES);

  // The locked file is written, sized, copied and cut through its handle.
  EXPECT_TRUE(held.Write("abc", 3));
  EXPECT_EQ(held.Size(), 3);
  EXPECT_EQ(held.CopyTo(path + "_1"), 0);
  EXPECT_TRUE(held.Truncate(0));
  EXPECT_TRUE(held.Write("d", 1));
  EXPECT_TRUE(held.Close());
  EXPECT_EQ(xqtest::ReadText(path), "d");
  EXPECT_EQ(xqtest::ReadText(path + "_1"), "abc");
}

TEST(FileLock, IsRefusedWhileAnotherHandleIsOpen) {
  xqtest::TempDir dir;
  const std::string path = dir / "cam.log";
  HANDLE other = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  xq::File f = xq::File::Open(path, xq::File::Mode::kAppend);
  ASSERT_TRUE(f.IsOpen());
  EXPECT_FALSE(f.TryLockExclusive());
  EXPECT_EQ(f.Error(), EWOULDBLOCK);
  EXPECT_FALSE(f.IsOpen());  // given up with the lock
  CloseHandle(other);
  xq::File g = xq::File::Open(path, xq::File::Mode::kAppend);
  EXPECT_TRUE(g.TryLockExclusive());
}

// Folders and missing places give the error numbers of the other platforms.
TEST(FileErrors, AreErrorNumbers) {
  xqtest::TempDir dir;
  EXPECT_EQ(xq::File::Open(dir.path().string(), xq::File::Mode::kRead).Error(), EISDIR);
  EXPECT_EQ(xq::File::Open(dir / "missing", xq::File::Mode::kRead).Error(), ENOENT);
  EXPECT_EQ(xq::File::Open(dir / "no/such/file", xq::File::Mode::kAppend).Error(), ENOENT);
  EXPECT_EQ(xq::ReplaceFile(dir.path().string(), "x", 1), EISDIR);
  EXPECT_EQ(xq::ReplaceFile(dir / "no/file", "x", 1), ENOENT);
}

}  // namespace

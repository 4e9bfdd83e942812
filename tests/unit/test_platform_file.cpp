// The file layer under the configuration store and the trace log, and its
// fault hook.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/XQFile.h"
#include "support/XQTempDir.h"

namespace {

namespace fs = std::filesystem;
using xqtest::Bytes;

struct FaultGuard {
  ~FaultGuard() { xq::FileFault::Disarm(); }
};

TEST(FileFault, FailsTheNthMatchingOperationOnce) {
  FaultGuard guard;
  xqtest::TempDir dir;
  xqtest::WriteBytes(dir / "f", Bytes(6, 1));

  xq::FileFault::Arm(0, 0);  // count only
  {
    xq::File f = xq::File::Open(dir / "f", xq::File::Mode::kRead);
    char b[4];
    EXPECT_EQ(f.Read(b, 4), 4);
    EXPECT_TRUE(f.Close());
  }
  EXPECT_EQ(xq::FileFault::Count(), 3u);  // open, read, close
  EXPECT_FALSE(xq::FileFault::Fired());

  xq::FileFault::Arm(2, EIO, xq::kFileRead);  // the second read only
  xq::File f = xq::File::Open(dir / "f", xq::File::Mode::kRead);
  ASSERT_TRUE(f.IsOpen());
  char b[4];
  EXPECT_EQ(f.Read(b, 4), 4);
  EXPECT_EQ(f.Read(b, 4), -1);
  EXPECT_EQ(f.Error(), EIO);
  EXPECT_EQ(xq::FileFault::LastFired(), xq::kFileRead);
  EXPECT_EQ(f.Read(b, 4), 2);  // once only; the failed read consumed nothing
  EXPECT_EQ(xq::FileFault::Count(), 3u);

  xq::FileFault::Arm(1, EACCES, xq::kFileOpen);
  xq::File g = xq::File::Open(dir / "f", xq::File::Mode::kRead);
  EXPECT_FALSE(g.IsOpen());
  EXPECT_EQ(g.Error(), EACCES);
  xq::FileFault::Disarm();
  EXPECT_TRUE(xq::File::Open(dir / "f", xq::File::Mode::kRead).IsOpen());
}

TEST(File, AppendCreatesAndNeverCuts) {
  xqtest::TempDir dir;
  const std::string path = dir / "log";
  for (const char* text : {"ab", "cde"}) {
    xq::File f = xq::File::Open(path, xq::File::Mode::kAppend);
    ASSERT_TRUE(f.IsOpen());
    EXPECT_TRUE(f.Write(text, std::string(text).size()));
    EXPECT_TRUE(f.Close());
  }
  EXPECT_EQ(xqtest::ReadText(path), "abcde");
  xq::File f = xq::File::Open(path, xq::File::Mode::kAppend);
  EXPECT_EQ(f.Size(), 5);
  EXPECT_TRUE(f.Truncate(0));
  EXPECT_EQ(f.Size(), 0);
  EXPECT_FALSE(xq::File::Open(dir / "missing/log", xq::File::Mode::kAppend).IsOpen());
  EXPECT_FALSE(xq::File::Open(dir / "missing", xq::File::Mode::kRead).IsOpen());
}

// Two open files of the same path exclude each other, also in one process.
TEST(File, ExclusiveLockIsHeldUntilClose) {
  xqtest::TempDir dir;
  xq::File a = xq::File::Open(dir / "log", xq::File::Mode::kAppend);
  xq::File b = xq::File::Open(dir / "log", xq::File::Mode::kAppend);
  ASSERT_TRUE(a.IsOpen() && b.IsOpen());
#if defined(_WIN32)
  // There the lock is the file opened without sharing: refused while the
  // other is open (which closes a), and then no one else opens the file.
  EXPECT_FALSE(a.TryLockExclusive());
  EXPECT_TRUE(b.TryLockExclusive());
  EXPECT_FALSE(xq::File::Open(dir / "log", xq::File::Mode::kAppend).IsOpen());
  EXPECT_TRUE(b.Close());
  EXPECT_TRUE(xq::File::Open(dir / "log", xq::File::Mode::kAppend).TryLockExclusive());
#else
  EXPECT_TRUE(a.TryLockExclusive());
  EXPECT_FALSE(b.TryLockExclusive());
  EXPECT_TRUE(a.Close());
  EXPECT_TRUE(b.TryLockExclusive());
#endif
}

TEST(File, CopyToReplacesTheCopyAndRefusesAFolder) {
  xqtest::TempDir dir;
  const Bytes content(200000, 0x42);  // several chunks
  xqtest::WriteBytes(dir / "log", content);
  xqtest::WriteBytes(dir / "log_1", Bytes(5, 1));
  xq::File f = xq::File::Open(dir / "log", xq::File::Mode::kAppend);
  EXPECT_EQ(f.CopyTo(dir / "log_1"), 0);
  EXPECT_EQ(xqtest::ReadBytes(dir / "log_1"), content);

  fs::create_directory(dir / "folder");
  EXPECT_EQ(f.CopyTo(dir / "folder"), EISDIR);
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
  EXPECT_EQ(xq::ReplaceFile(dir / "folder", "x", 1), EISDIR);
  EXPECT_EQ(xq::ReplaceFile(dir / "missing/x", "x", 1), ENOENT);
}

}  // namespace

// Every file operation of a whole Save, Update and VTrace rotation fails in
// turn, with each of ENOSPC, EIO and EACCES. A call that reports failure has
// left the file byte for byte as it was and the store unchanged, with one
// exception: when only the folder sync after the rename failed, the new file
// is already in place, whole, and the call still reports failure because its
// durability is not known. A call that reports success (the failed operation
// could not harm the result, such as closing a file that was read to its end)
// has written the new file. A log line is written whole or not at all, and no
// old log line is lost.
#include <gtest/gtest.h>

#include <xqtrack/KTrace.h>
#include <xqtrack/XQConfig.h>

#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/XQFile.h"
#include "support/Fakes.h"
#include "support/XQTempDir.h"

namespace {

using xq::FileFault;
using xqtest::Bytes;
using xqtest::WriteBytes;

// A whole file in one read (the log files here are half a megabyte).
Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  Bytes bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

constexpr int kErrors[] = {ENOSPC, EIO, EACCES};

// How many file operations `task` makes when nothing fails.
uint64_t CountOperations(const std::function<void()>& prepare, const std::function<void()>& task) {
  prepare();
  FileFault::Arm(0, 0);
  task();
  const uint64_t n = FileFault::Count();
  FileFault::Disarm();
  return n;
}

// For every operation n and every error: prepare, fail the n-th operation
// with the error while `task` runs, then `check` (which learns the kind of
// the operation that failed).
void ForEveryFault(const std::function<void()>& prepare, const std::function<void()>& task,
                   const std::function<void(xq::FileOp failed)>& check) {
  const uint64_t total = CountOperations(prepare, task);
  ASSERT_GT(total, 0u);
  for (uint64_t n = 1; n <= total; ++n) {
    for (const int error : kErrors) {
      SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(total) + " fails with " +
                   std::to_string(error));
      prepare();
      FileFault::Arm(n, error);
      task();
      const bool fired = FileFault::Fired();
      const xq::FileOp op = FileFault::LastFired();
      FileFault::Disarm();
      ASSERT_TRUE(fired);
      check(op);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

size_t FilesIn(const std::filesystem::path& dir) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

class ConfigFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_old.SetDefault(), 1);
    ASSERT_EQ(m_new.SetDefault(), 1);
    for (uint32_t i = 0; i < 32; ++i) m_new.GetConfig(i)->position.homePan = 100 + i;
    ASSERT_EQ(m_old.Save(m_file), 1);
    ASSERT_EQ(m_new.Save(m_dir / "new.cfg"), 1);
    m_oldBytes = ReadBytes(m_file);
    m_newBytes = ReadBytes(m_dir / "new.cfg");
    ASSERT_NE(m_oldBytes, m_newBytes);
  }
  xqtest::TempDir m_dir;
  const std::string m_file = m_dir / "cameras.cfg";
  CXQConfig m_old, m_new;
  Bytes m_oldBytes, m_newBytes;
};

TEST_F(ConfigFaults, FailedSaveLeavesTheOldFileAndTheStore) {
  CXQConfig store(&m_new);
  int result = -1;
  ForEveryFault([&] { WriteBytes(m_file, m_oldBytes); }, [&] { result = store.Save(m_file); },
                [&](xq::FileOp op) {
                  const bool replaced = result == 1 || op == xq::kFileSync;
                  EXPECT_EQ(ReadBytes(m_file), replaced ? m_newBytes : m_oldBytes) << "result " << result;
                  EXPECT_EQ(store.Compare(&m_new), 0);
                  EXPECT_EQ(FilesIn(m_dir.path()), 2u) << "a temporary file was left behind";
                });
  // And without a fault the save goes through.
  EXPECT_EQ(store.Save(m_file), 1);
  EXPECT_EQ(ReadBytes(m_file), m_newBytes);
}

TEST_F(ConfigFaults, FailedUpdateLeavesTheDestinationAndTheStore) {
  // The store the merge is called on takes no part in it.
  CXQConfig bystander(&m_old);
  bystander.GetConfig(5)->hostField1 = 77;
  const CXQConfig before(&bystander);
  const std::string source = m_dir / "new.cfg";
  int result = -1;
  ForEveryFault([&] { WriteBytes(m_file, m_oldBytes); }, [&] { result = bystander.Update(source, m_file); },
                [&](xq::FileOp op) {
                  const bool replaced = result == 1 || op == xq::kFileSync;
                  EXPECT_EQ(ReadBytes(m_file), replaced ? m_newBytes : m_oldBytes) << "result " << result;
                  EXPECT_EQ(ReadBytes(source), m_newBytes);
                  EXPECT_EQ(bystander.Compare(&before), 0);
                  EXPECT_EQ(FilesIn(m_dir.path()), 2u);
                });
  EXPECT_EQ(bystander.Update(source, m_file), 1);
  EXPECT_EQ(ReadBytes(m_file), m_newBytes);
}

TEST_F(ConfigFaults, FailedLoadEmptiesTheStore) {
  CXQConfig store(&m_new);
  int result = -1;
  ForEveryFault([&] { ASSERT_EQ(store.Copy(&m_new), 1); }, [&] { result = store.Create(m_file); },
                [&](xq::FileOp) {
                  EXPECT_EQ(store.IsCreated(), result);
                  if (result == 1) {
                    EXPECT_EQ(store.Compare(&m_old), 0);
                  }
                });
  EXPECT_EQ(store.Create(m_file), 1);
}

// ---------------------------------------------------------------------------
void Trace(const std::string& path, const char* format, ...) {
  va_list args;
  va_start(args, format);
  CKTrace::VTrace(path.c_str(), nullptr, format, args);
  va_end(args);
}

bool StartsWith(const Bytes& whole, const Bytes& head) {
  return whole.size() >= head.size() && std::equal(head.begin(), head.end(), whole.begin());
}

TEST(TraceFaults, RotationNeverLosesALineOrHalfWritesOne) {
  xqtest::FakeLocalTime clock({2024, 5, 6, 9, 5, 3});
  xqtest::TempDir dir;
  const std::string log = dir / "cam1.log";
  const std::string copy = log + "_1";
  // A file one byte past the limit, and an older copy.
  Bytes full(524289, 'a');
  for (size_t i = 99; i < full.size(); i += 100) full[i] = '\n';
  const Bytes olderCopy(1000, 'o');
  const std::string text = "started";
  const Bytes line = {'2', '0', '2', '4', '-', '0', '5', '-', '0', '6', ' ', '0', '9', ':', '0', '5', ':', '0', '3',
                      '\t', 's', 't', 'a', 'r', 't', 'e', 'd', '\r', '\n'};
  ForEveryFault(
      [&] {
        WriteBytes(log, full);
        WriteBytes(copy, olderCopy);
      },
      [&] { Trace(log, "%s", text.c_str()); },
      [&](xq::FileOp) {
        const Bytes now = ReadBytes(log);
        const Bytes nowCopy = ReadBytes(copy);
        // The copy is either the older copy or the whole old file, never a part.
        const bool rotated = nowCopy == full;
        EXPECT_TRUE(rotated || nowCopy == olderCopy);
        // The old lines are in the file or in the copy.
        EXPECT_TRUE(rotated || StartsWith(now, full));
        // The file is one of: as it was; the old lines and the new line; after
        // the rotation empty, or holding just the new line.
        Bytes withLine = full;
        withLine.insert(withLine.end(), line.begin(), line.end());
        const bool ok = now == full || now == withLine || (rotated && (now.empty() || now == line));
        EXPECT_TRUE(ok) << "file of " << now.size() << " bytes";
        EXPECT_EQ(FilesIn(dir.path()), 2u);
      });
  // Without a fault: rotated, and the line is the first of the new file.
  WriteBytes(log, full);
  Trace(log, "%s", text.c_str());
  EXPECT_EQ(ReadBytes(copy), full);
  EXPECT_EQ(ReadBytes(log), line);
}

TEST(TraceFaults, AppendWritesTheWholeLineOrNothing) {
  xqtest::FakeLocalTime clock({2024, 5, 6, 9, 5, 3});
  xqtest::TempDir dir;
  const std::string log = dir / "cam1.log";
  const Bytes before = {'o', 'l', 'd', '\r', '\n'};
  ForEveryFault([&] { WriteBytes(log, before); }, [&] { Trace(log, "%s", "started"); },
                [&](xq::FileOp) {
                  const Bytes now = ReadBytes(log);
                  EXPECT_TRUE(now == before || now.size() == before.size() + 29u) << now.size();
                  EXPECT_TRUE(StartsWith(now, before));
                });
}

}  // namespace

// The trace log: exact line formats on an injected local time, CR LF line
// ends, the line limit, rotation into "_1" and the exclusive VTrace file.
#include <gtest/gtest.h>
#include <xqtrack/KTrace.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/XQFile.h"
#include "support/Fakes.h"
#include "support/XQTempDir.h"
#include "trace/XQTracePath.h"

namespace {

namespace fs = std::filesystem;

// Turns a plain argument list into the va_list that VTrace takes. Format is argument 3 and its
// values begin at 4.
void V(const char* path, const char* second, const char* format, ...) XQ_PRINTF(3, 4);
void V(const char* path, const char* second, const char* format, ...) {
  va_list args;
  va_start(args, format);
  CKTrace::VTrace(path, second, format, args);
  va_end(args);
}

class KTraceTest : public testing::Test {
 protected:
  // TearDown takes the override off while `path` still exists, so the trace never refers to a
  // destroyed string.
  void SetUp() override { xq::SetKTracePathForTest(path.c_str()); }
  void TearDown() override { xq::SetKTracePathForTest(nullptr); }
  xqtest::TempDir dir;
  std::string path = dir / "KTrace.txt";
  xqtest::FakeLocalTime clock{{2024, 5, 6, 13, 45, 10}};
};

TEST_F(KTraceTest, PrefixTextAndCrLf) {
  CKTrace::KTrace("count=%d\n", 5);
  EXPECT_EQ(xqtest::ReadText(path), "2024-05-06 13:45:10  count=5\r\n");
  EXPECT_EQ(clock.reads, 1);  // the date and the time come from one read
}

// A clock that turns midnight between two reads: the stamp is the date and
// the time of one instant, never the old date with the new time.
TEST_F(KTraceTest, LineAtMidnightTakesDateAndTimeFromOneInstant) {
  // Only the first read gives the old year. Taking the date from one read and the time from the
  // next would print 2024-12-31 00:00:00, a full day off.
  struct Midnight {
    int reads = 0;
    static void Read(void* self, XQLocalTime* out) {
      auto* m = static_cast<Midnight*>(self);
      *out = m->reads++ == 0 ? XQLocalTime{2024, 12, 31, 23, 59, 59} : XQLocalTime{2025, 1, 1, 0, 0, 0};
    }
  } midnight;
  XQSetLocalTimeSource(&Midnight::Read, &midnight);
  CKTrace::KTrace("x");
  // `midnight` is a local object, so the source must be taken back before the test ends.
  XQSetLocalTimeSource(nullptr, nullptr);
  EXPECT_EQ(xqtest::ReadText(path), "2024-12-31 23:59:59  x");
}

TEST_F(KTraceTest, NoLineEndIsAdded) {
  CKTrace::KTrace("a");
  clock.SetClock(13, 45, 11);
  CKTrace::KTrace("b");
  EXPECT_EQ(xqtest::ReadText(path), "2024-05-06 13:45:10  a2024-05-06 13:45:11  b");
}

// The conversion works on the finished text, so a line feed that comes in through %s is changed as
// well.
TEST_F(KTraceTest, EveryLineFeedIsStoredAsCrLf) {
  CKTrace::KTrace("x\ny\n\n%s", "z\n");
  EXPECT_EQ(xqtest::ReadText(path), "2024-05-06 13:45:10  x\r\ny\r\n\r\nz\r\n");
}

// KTrace has no line limit, unlike VTrace with its 255 characters.
TEST_F(KTraceTest, LongTextIsWrittenWhole) {
  const std::string text(5000, 'q');
  CKTrace::KTrace("%s", text.c_str());
  EXPECT_EQ(xqtest::ReadText(path), "2024-05-06 13:45:10  " + text);
}

TEST_F(KTraceTest, UnopenableFileWritesNothing) {
  xq::SetKTracePathForTest((dir / "missing/KTrace.txt").c_str());
  CKTrace::KTrace("lost\n");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Without a build setting the file is KTrace.txt in the working folder.
TEST_F(KTraceTest, FixedPathIsTheBuildSetting) {
#if defined(XQTRACK_KTRACE_PATH)
  EXPECT_STREQ(xq::DefaultKTracePath(), XQTRACK_KTRACE_PATH);
#elif defined(_WIN32)
  EXPECT_STREQ(xq::DefaultKTracePath(), "C:\\KTrace.txt");
#else
  EXPECT_STREQ(xq::DefaultKTracePath(), "KTrace.txt");
  xq::SetKTracePathForTest(nullptr);
  const fs::path before = fs::current_path();
  // The default path is relative, so the working folder decides where the file lands. It is put
  // back before the check, which also lets the temporary folder be removed.
  fs::current_path(dir.path());
  CKTrace::KTrace("here\n");
  fs::current_path(before);
  EXPECT_EQ(xqtest::ReadText(dir / "KTrace.txt"), "2024-05-06 13:45:10  here\r\n");
#endif
}

// VTrace gets its path with each call, so no override is needed here. The prefix is 20 characters
// long, tab included; the length checks below count on that.
class VTraceTest : public testing::Test {
 protected:
  xqtest::TempDir dir;
  std::string path = dir / "cam1.log";
  xqtest::FakeLocalTime clock{{2024, 5, 6, 9, 5, 3}};
  const std::string prefix = "2024-05-06 09:05:03\t";
};

TEST_F(VTraceTest, LineWithPrefixAndCrLfCreatesTheFile) {
  V(path.c_str(), "ignored", "%s", "started");
  EXPECT_EQ(xqtest::ReadText(path), prefix + "started\r\n");
  // 20 for the prefix, 7 for "started" and 2 for CR LF.
  EXPECT_EQ(fs::file_size(path), 29u);
  EXPECT_EQ(clock.reads, 1);
}

// A final line feed stays a bare LF, where KTrace would store CR LF. CR LF is added only when the
// text does not end with a line feed.
TEST_F(VTraceTest, TextEndingWithLineFeedIsKeptAsItIs) {
  V(path.c_str(), nullptr, "a=%d\n", 1);
  clock.SetClock(23, 59, 59);
  V(path.c_str(), "", "b");
  EXPECT_EQ(xqtest::ReadText(path), prefix + "a=1\n" + "2024-05-06 23:59:59\tb\r\n");
}

// A line holds at most 255 characters; longer text is cut and the line
// still ends with CR LF.
TEST_F(VTraceTest, LineLimit) {
  // The 255 include prefix and line end: 20 + 233 + 2. A text of 234 letters plus its own LF also
  // fits, 20 + 235 = 255, and is kept whole. One letter more and the text is cut to 233, its LF is
  // lost and CR LF takes its place.
  struct Case {
    std::string text;
    std::string line;  // what follows the prefix
  };
  const std::string a233(233, 'a');
  const Case cases[] = {
      {a233, a233 + "\r\n"},
      {std::string(234, 'a'), a233 + "\r\n"},
      {std::string(235, 'b'), std::string(233, 'b') + "\r\n"},
      {std::string(234, 'c') + "\n", std::string(234, 'c') + "\n"},
      {std::string(235, 'c') + "\n", std::string(233, 'c') + "\r\n"},
      {std::string(1000, 'd') + "\n", std::string(233, 'd') + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    // Each case needs a new file, as VTrace appends.
    fs::remove(path);
    V(path.c_str(), nullptr, "%s", c.text.c_str());
    const std::string got = xqtest::ReadText(path);
    EXPECT_EQ(got, prefix + c.line);
    EXPECT_LE(got.size(), 255u);
  }
}

// The size is checked before the line is written, so a file of exactly 524288 bytes still grows
// past the limit. One byte more and the content moves to "_1", replacing the older copy, and the
// log restarts with the new line.
TEST_F(VTraceTest, RotatesOnlyPastTheLimit) {
  const std::string full(524288, 'x');
  xqtest::WriteText(path, full);
  V(path.c_str(), nullptr, "one");
  EXPECT_EQ(xqtest::ReadText(path), full + prefix + "one\r\n");
  EXPECT_FALSE(fs::exists(path + "_1"));

  xqtest::WriteText(path, full + "y");
  xqtest::WriteText(path + "_1", "older copy");
  V(path.c_str(), nullptr, "two");
  EXPECT_EQ(xqtest::ReadText(path), prefix + "two\r\n");
  EXPECT_EQ(xqtest::ReadText(path + "_1"), full + "y");
}

// The log may be emptied only after a complete copy. If the copy fails, the file keeps growing
// past the limit rather than losing lines.
TEST_F(VTraceTest, FailedCopyKeepsTheFileAndWritesTheLine) {
  const std::string big(524289, 'x');
  xqtest::WriteText(path, big);
  fs::create_directory(path + "_1");  // the copy cannot replace a folder
  V(path.c_str(), nullptr, "kept");
  EXPECT_EQ(xqtest::ReadText(path), big + prefix + "kept\r\n");
  EXPECT_TRUE(fs::is_directory(path + "_1"));

  // An error in the middle of the copy: the same, and no stray file.
  fs::remove(path + "_1");
  xqtest::WriteText(path, big);
  // Rotation comes before the line, so the first write belongs to the copy. The fault fires once,
  // and the line itself can still be written.
  xq::FileFault::Arm(1, ENOSPC, xq::kFileWrite);
  V(path.c_str(), nullptr, "kept");
  xq::FileFault::Disarm();
  EXPECT_EQ(xqtest::ReadText(path), big + prefix + "kept\r\n");
  EXPECT_FALSE(fs::exists(path + "_1"));
  // Counts the folder's entries: only the log is left, no half-written copy under another name.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The line is dropped, not kept for later: after the release only "free" is in the file. Its size
// is 0 because opening for append had already created it.
TEST_F(VTraceTest, FileHeldByAnotherWriterIsNotWritten) {
  xq::File other = xq::File::Open(path, xq::File::Mode::kAppend);
  ASSERT_TRUE(other.TryLockExclusive());
  V(path.c_str(), nullptr, "blocked");
  EXPECT_EQ(fs::file_size(path), 0u);
  other.Close();
  V(path.c_str(), nullptr, "free");
  EXPECT_EQ(xqtest::ReadText(path), prefix + "free\r\n");
}

// On POSIX a plain open of a FIFO for writing waits until a reader comes, so a blocking open would
// hang this test instead of failing it.
TEST_F(VTraceTest, FifoWithoutReaderDoesNotBlock) {
  const std::string fifo = dir / "fifo";
  if (std::system(("mkfifo '" + fifo + "' 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "no mkfifo here";
  V(fifo.c_str(), nullptr, "x");
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// A missing folder is not created, and a null path is ignored without a crash.
TEST_F(VTraceTest, UnopenableFileWritesNothing) {
  V((dir / "missing/cam.log").c_str(), nullptr, "x");
  V(dir.path().string().c_str(), nullptr, "x");  // a folder
  V(nullptr, nullptr, "x");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace

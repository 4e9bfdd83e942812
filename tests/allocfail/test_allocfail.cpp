// Allocation failure: every allocation of an operation, one at a time, fails
// (operator new throws std::bad_alloc, the nothrow forms give null). The
// operation must then give 0 and leave its object in the documented state;
// no exception may leave the library.
#include <gtest/gtest.h>

#include <xqtrack/KTrace.h>
#include <xqtrack/XQConfig.h>
#include <xqtrack/XQController.h>
#include <xqtrack/XQManager.h>

#include <cstdarg>

#include <cstring>
#include <functional>
#include <string>

#include "support/CountingNew.h"
#include "support/Fakes.h"
#include "support/XQTempDir.h"
#include "trace/XQTracePath.h"
#include "tracking/XQDetector.h"

namespace {

// Runs `body` with the 1st, 2nd, ... allocation failing until a run reaches
// its end without the failure being met; `check(failed)` then looks at the
// state that run left. Returns the number of allocations the operation makes.
uint64_t ForEachAllocation(const std::function<void()>& setup, const std::function<void()>& body,
                           const std::function<void(bool failed)>& check) {
  for (uint64_t n = 1;; ++n) {
    setup();
    bool escaped = false;
    xqtest::FailNthAllocation(n);
    try {
      body();
    } catch (...) {
      escaped = true;
    }
    const bool failed = xqtest::StopFailing();
    if (escaped) {
      ADD_FAILURE() << "an exception escaped when allocation " << n << " failed";
      return n;
    }
    check(failed);
    if (!failed || ::testing::Test::HasFailure()) return n - 1;
    if (n > 100000) {
      ADD_FAILURE() << "no end of allocations";
      return n;
    }
  }
}

void ExpectEmpty(const CXQDetector& d) {
  EXPECT_EQ(d.IsCreated(), 0);
  EXPECT_EQ(d.GetWidth(), 0);
  EXPECT_EQ(d.GetHeight(), 0);
  EXPECT_EQ(d.GetPrevious(), nullptr);
  EXPECT_EQ(d.GetCurrent(), nullptr);
  EXPECT_EQ(d.GetDifference(), nullptr);
  EXPECT_EQ(d.GetRegionList(), nullptr);
}

TEST(AllocationFailure, DetectorCreateGivesZeroAndAnEmptyDetector) {
  for (const bool recreate : {false, true}) {
    SCOPED_TRACE(recreate ? "re-creating a created detector" : "a new detector");
    CXQDetector d;
    int result = -1;
    const uint64_t allocations = ForEachAllocation(
        [&] {
          d.Destroy();
          if (recreate) {
            ASSERT_EQ(d.Create(176, 144, 1000), 1);
          }
        },
        [&] { result = d.Create(320, 240, 1000); },
        [&](bool failed) {
          if (failed) {
            EXPECT_EQ(result, 0);
            ExpectEmpty(d);
          } else {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(d.IsCreated(), 1);
            EXPECT_EQ(d.GetWidth(), 320);
          }
        });
    EXPECT_GT(allocations, 0u);
  }
}

class ConfigAllocation : public ::testing::Test {
 protected:
  void SetUp() override {
    CXQConfig c;
    ASSERT_EQ(c.SetDefault(), 1);
    c.GetConfig(3)->position.homePan = 123;
    ASSERT_EQ(c.Save(m_file), 1);
    m_bytes = xqtest::ReadBytes(m_file);
    ASSERT_EQ(m_bytes.size(), 2448u);
  }
  xqtest::TempDir m_dir;
  const std::string m_file = m_dir / "cameras.cfg";
  xqtest::Bytes m_bytes;
};

TEST_F(ConfigAllocation, CreateGivesZeroAndAnEmptyStore) {
  CXQConfig c;
  int result = -1;
  XQString arg;
  ForEachAllocation(
      [&] {
        ASSERT_EQ(c.SetDefault(), 1);  // loaded before: a failed load empties it
        arg = m_file;                   // the by-value argument is moved in, not copied
      },
      [&] { result = c.Create(std::move(arg)); },
      [&](bool failed) {
        if (failed) {
          EXPECT_EQ(result, 0);
          EXPECT_EQ(c.IsCreated(), 0);
          EXPECT_EQ(c.GetConfig(0), nullptr);
        } else {
          EXPECT_EQ(result, 1);
          ASSERT_NE(c.GetConfig(3), nullptr);
          EXPECT_EQ(c.GetConfig(3)->position.homePan, 123u);
        }
      });
}

TEST_F(ConfigAllocation, SetDefaultAndCopyOnAnEmptyStoreGiveZeroAndLeaveItEmpty) {
  CXQConfig source;
  ASSERT_EQ(source.Create(m_file), 1);
  for (const bool viaCopy : {false, true}) {
    SCOPED_TRACE(viaCopy ? "Copy" : "SetDefault");
    CXQConfig c;
    int result = -1;
    ForEachAllocation([&] { c.Destroy(); }, [&] { result = viaCopy ? c.Copy(&source) : c.SetDefault(); },
                      [&](bool failed) {
                        if (failed) {
                          EXPECT_EQ(result, 0);
                          EXPECT_EQ(c.IsCreated(), 0);
                        } else {
                          EXPECT_EQ(result, 1);
                          EXPECT_EQ(c.IsCreated(), 1);
                          if (viaCopy) {
                            EXPECT_EQ(c.Compare(&source), 0);
                          }
                        }
                      });
  }
}

TEST_F(ConfigAllocation, CopyingConstructorsAndAssignmentNeverThrow) {
  CXQConfig source;
  ASSERT_EQ(source.Create(m_file), 1);
  // Each gives either an empty store or a full copy.
  auto expectEmptyOrCopy = [&](const CXQConfig& c) {
    if (c.IsCreated()) {
      EXPECT_EQ(c.Compare(&source), 0);
    }
  };
  ForEachAllocation([] {}, [&] { CXQConfig c(&source); expectEmptyOrCopy(c); }, [](bool) {});
  ForEachAllocation([] {}, [&] { CXQConfig c(source); expectEmptyOrCopy(c); }, [](bool) {});
  CXQConfig target;
  ForEachAllocation([&] { target.Destroy(); }, [&] { target = source; }, [&](bool) { expectEmptyOrCopy(target); });
}

TEST_F(ConfigAllocation, ReadAs16ChannelGivesZeroANullBufferAndTheSize) {
  CXQConfig c;
  ASSERT_EQ(c.Create(m_file), 1);
  unsigned char* buffer = nullptr;
  int size = 0;
  int result = -1;
  ForEachAllocation(
      [&] {
        buffer = reinterpret_cast<unsigned char*>(&size);  // anything but null
        size = 0;
      },
      [&] { result = c.ReadAs16Channel(buffer, size); },
      [&](bool failed) {
        EXPECT_EQ(size, 1232);
        if (failed) {
          EXPECT_EQ(result, 0);
          EXPECT_EQ(buffer, nullptr);
        } else {
          EXPECT_EQ(result, 1);
          ASSERT_NE(buffer, nullptr);
          EXPECT_EQ(std::memcmp(buffer + 16, m_bytes.data() + 16, 1216), 0);
          CXQConfig::FreeBuffer(buffer);
        }
        EXPECT_EQ(c.IsCreated(), 1);
      });
}

TEST_F(ConfigAllocation, SaveAndUpdateGiveZeroAndLeaveTheFileAsItWas) {
  CXQConfig c;
  ASSERT_EQ(c.SetDefault(), 1);  // differs from the file in record 3
  const std::string other = m_dir / "other.cfg";
  ASSERT_EQ(c.Save(other), 1);
  for (const bool update : {false, true}) {
    SCOPED_TRACE(update ? "Update" : "Save");
    int result = -1;
    XQString arg;
    ForEachAllocation(
        [&] {
          xqtest::WriteBytes(m_file, m_bytes);
          arg = m_file;
        },
        [&] { result = update ? c.Update(other, m_file) : c.Save(std::move(arg)); },
        [&](bool failed) {
          const xqtest::Bytes now = xqtest::ReadBytes(m_file);
          if (failed && result == 0) {
            EXPECT_EQ(now, m_bytes);
          } else {
            // A failure the operation could live with (after the file was
            // replaced) must have given the new file and 1.
            EXPECT_EQ(result, 1);
            EXPECT_NE(now, m_bytes);
            EXPECT_EQ(now, xqtest::ReadBytes(other));
          }
          EXPECT_EQ(c.IsCreated(), 1);
          // No temporary file is left beside it.
          EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()), {}), 2);
        });
  }
}

TEST_F(ConfigAllocation, ManagerCallsNeverThrow) {
  // The manager has no documented result for exhausted memory beyond its 0/1
  // results; what must hold is that nothing is thrown and that it stays usable.
  CXQManager m;
  XQString arg;
  {
    SCOPED_TRACE("Create");
    ForEachAllocation([&] { arg = m_file; }, [&] { m.Create(std::move(arg), nullptr); }, [](bool) {});
  }
  {
    SCOPED_TRACE("LoadDefaultConfig");
    ForEachAllocation([] {}, [&] { m.LoadDefaultConfig(); }, [](bool) {});
  }
  ASSERT_EQ(m.LoadDefaultConfig(), 1);
  {
    SCOPED_TRACE("CreateNode");
    ForEachAllocation([&] { m.DestroyNode(2); }, [&] { m.CreateNode(320, 240, 2, 400); },
                      [&](bool) {
                        int pan = 0, tilt = 0;
                        if (m.GetPosition(2, &pan, &tilt)) {
                          EXPECT_EQ(m.IsNodeCreated(2), 1);
                        }
                      });
  }
  ASSERT_EQ(m.CreateNode(320, 240, 2, 400), 1);
  {
    SCOPED_TRACE("ChangeImageSize");
    ForEachAllocation([&] { m.ChangeImageSize(2, 320, 240); }, [&] { m.ChangeImageSize(2, 640, 480); },
                      [](bool) {});
  }
  std::vector<unsigned char> frame(320 * 240 * 2, 0);
  {
    SCOPED_TRACE("Tracking");
    ForEachAllocation([] {}, [&] { m.StopTracking(0); m.Tracking(2, frame.data(), frame.size()); }, [](bool) {});
  }
  m.Destroy();
  EXPECT_EQ(m.LoadDefaultConfig(), 1);
}

// The message windows: a post never throws, also the very first one of the
// process (its window registry is made on first use).
TEST(AllocationFailure, WindowsAndPostsNeverThrow) {
  ForEachAllocation([] {}, [] { XQPostMessage(nullptr, XQM_POSITION, 0, 0); }, [](bool) {});
  XQ_HWND w = nullptr;
  ForEachAllocation([&] { XQDestroyWindow(w); }, [&] { w = XQCreateMessageWindow(); },
                    [&](bool failed) {
                      if (!failed) {
                        EXPECT_NE(w, nullptr);
                      }
                    });
  ASSERT_NE(w, nullptr);
  ForEachAllocation([] {}, [&] { XQPostMessage(w, XQM_POSITION, 1, 2); }, [](bool) {});
  XQDestroyWindow(w);
}

void Trace(const std::string& path, const char* format, ...) {
  va_list args;
  va_start(args, format);
  CKTrace::VTrace(path.c_str(), nullptr, format, args);
  va_end(args);
}

// The trace calls have no result: under exhausted memory a line is written
// whole or not at all.
TEST(AllocationFailure, TraceWritesTheWholeLineOrNothing) {
  xqtest::FakeLocalTime clock({2024, 5, 6, 13, 45, 10});
  xqtest::TempDir dir;
  const std::string vlog = dir / "v.log", klog = dir / "k.log";
  xq::SetKTracePathForTest(klog.c_str());
  ForEachAllocation([&] { std::filesystem::remove(vlog); }, [&] { Trace(vlog, "count=%d", 5); },
                    [&](bool) {
                      const std::string text = xqtest::ReadText(vlog);
                      EXPECT_TRUE(text.empty() || text == "2024-05-06 13:45:10\tcount=5\r\n") << text;
                    });
  ForEachAllocation([&] { std::filesystem::remove(klog); }, [&] { CKTrace::KTrace("count=%d\n", 5); },
                    [&](bool) {
                      const std::string text = xqtest::ReadText(klog);
                      EXPECT_TRUE(text.empty() || text == "2024-05-06 13:45:10  count=5\r\n") << text;
                    });
  xq::SetKTracePathForTest(nullptr);
}

}  // namespace

// Saving never loses the previous file: failures at any step leave it byte
// for byte, and the replacement never turns something else into a file.
#include <gtest/gtest.h>
#include <xqtrack/XQConfig.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/XQFile.h"
#include "unit/config_test_util.h"

namespace {

namespace fs = std::filesystem;
using xqtest::Bytes;

// Lists the names in a folder. Iteration order is unspecified, so a set makes the result
// comparable, and a temporary file left by a save shows up as an extra name.
std::set<std::string> Entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Every test starts with distinct records in c.cfg and a store of defaults with one changed field.
// The two differ, so the file's bytes tell whether a save replaced it.
class ConfigSave : public testing::Test {
 protected:
  void SetUp() override {
    store.SetDefault();
    store.GetConfig(2)->position.homePan = 77;
    xqtest::WriteBytes(path, old);
  }
  // Runs after a failed ASSERT or a skip as well, so no armed fault reaches the next test.
  void TearDown() override { xq::FileFault::Disarm(); }

  // Must stay above path, whose initializer uses it: members are initialised in the order of their
  // declaration.
  xqtest::TempDir dir;
  std::string path = dir / "c.cfg";
  const Bytes old = xqtest::CurrentFile();
  CXQConfig store;
};

TEST_F(ConfigSave, EmptyStoreWritesNothing) {
  CXQConfig empty;
  // Never filled, so there is nothing to save, whether the target exists or not.
  EXPECT_EQ(empty.Save(path), 0);
  EXPECT_EQ(empty.Save(dir / "new.cfg"), 0);
  EXPECT_EQ(xqtest::ReadBytes(path), old);
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"c.cfg"});
}

TEST_F(ConfigSave, UnwritablePlacesGiveZero) {
  // In turn: a folder that does not exist, a path that treats the regular file c.cfg as a folder,
  // and an empty path.
  for (const std::string& target : {dir / "missing/c.cfg", path + "/c.cfg", std::string()}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(store.Save(target), 0);
  }
  EXPECT_EQ(xqtest::ReadBytes(path), old);
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"c.cfg"});
  // A failed save must leave the store usable, unlike a failed load, which empties it.
  EXPECT_EQ(store.IsCreated(), 1);
  EXPECT_EQ(store.GetConfig(2)->position.homePan, 77u);
}

TEST_F(ConfigSave, ReadOnlyFolderLeavesTheFileAsItWas) {
  // Files in the folder can still be listed and opened, but none can be created, renamed or
  // removed.
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  {
    // A privileged user such as root may write here regardless of the mode, and the save would
    // then rightly succeed.
    std::ofstream probe(dir / "probe");
    if (probe) {
      // GTEST_SKIP returns at once, so the permissions are restored first; otherwise the folder's
      // content could not be deleted.
      fs::permissions(dir.path(), fs::perms::owner_all);
      GTEST_SKIP() << "folder permissions do not bind this user";
    }
  }
  EXPECT_EQ(store.Save(path), 0);
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_EQ(xqtest::ReadBytes(path), old);
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"c.cfg"});
}

// A full disk while writing, and a folder that refuses new files (whoever
// runs the test).
TEST_F(ConfigSave, WriteErrorIsReportedAndChangesNothing) {
  for (const auto& [op, error] : {std::pair{xq::kFileWrite, ENOSPC}, std::pair{xq::kFileOpen, EACCES}}) {
    SCOPED_TRACE(op);
    xq::FileFault::Arm(1, error, op);
    EXPECT_EQ(store.Save(path), 0);
    EXPECT_TRUE(xq::FileFault::Fired());
    EXPECT_EQ(xqtest::ReadBytes(path), old);
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"c.cfg"});  // no temporary file left
  }
}

// Each step of a save fails in turn: the result is 0 and the file is the old
// one, or (when only the final sync of the folder failed) the complete new one.
TEST_F(ConfigSave, AFailureAtAnyStepLeavesTheOldOrTheWholeNewFile) {
  // A copy of the store writes the reference bytes before any counting starts. The file is then
  // removed so that Entries finds c.cfg alone.
  CXQConfig expectedStore(store);
  ASSERT_EQ(expectedStore.Save(dir / "expected.cfg"), 1);
  const Bytes fresh = xqtest::ReadBytes(dir / "expected.cfg");
  fs::remove(dir / "expected.cfg");

  // Armed this way nothing fails, but the file calls are counted, which gives the number of steps
  // to break below.
  xq::FileFault::Arm(0, 0);
  ASSERT_EQ(store.Save(path), 1);
  const uint64_t steps = xq::FileFault::Count();
  // Too low a count would let the loop below pass while testing little or nothing.
  ASSERT_GE(steps, 5u);  // create, write, flush, close, rename, sync
  for (uint64_t n = 1; n <= steps; ++n) {
    SCOPED_TRACE(testing::Message() << "failing step " << n);
    // Restored in each round, since a round that fails in the folder sync leaves the new file in
    // place.
    xqtest::WriteBytes(path, old);
    xq::FileFault::Arm(n, EIO);
    EXPECT_EQ(store.Save(path), 0);
    ASSERT_TRUE(xq::FileFault::Fired());
    const Bytes now = xqtest::ReadBytes(path);
    // The folder is synced after the rename, so the new content is already there although Save
    // reports 0.
    if (xq::FileFault::LastFired() == xq::kFileSync) {
      EXPECT_EQ(now, fresh);
    } else {
      EXPECT_EQ(now, old);
    }
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"c.cfg"});
  }
  xq::FileFault::Disarm();
  EXPECT_EQ(store.Save(path), 1);
  EXPECT_EQ(xqtest::ReadBytes(path), fresh);
}

TEST_F(ConfigSave, RefusesATargetThatIsNotARegularFile) {
  fs::create_directory(dir / "folder");
  EXPECT_EQ(store.Save(dir / "folder"), 0);
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  // The refusal must also come without a temporary file left inside the folder.
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
  // A link to a folder is refused just the same.
  std::error_code noLinks;
  fs::create_directory_symlink(dir / "folder", dir / "link", noLinks);
  if (noLinks) GTEST_SKIP() << "no symbolic links here: " << noLinks.message();
  EXPECT_EQ(store.Save(dir / "link"), 0);
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

// A FIFO neither blocks a load or a save nor becomes a regular file.
TEST_F(ConfigSave, FifoIsRefusedWithoutWaiting) {
  const std::string fifo = dir / "fifo";
  // Opening a FIFO normally waits for the other end, so a save or load that did so would hang this
  // test instead of failing it.
  if (std::system(("mkfifo '" + fifo + "' 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "no mkfifo here";
  EXPECT_EQ(store.Save(fifo), 0);
  EXPECT_TRUE(fs::is_fifo(fifo));
  CXQConfig loaded;
  loaded.SetDefault();
  EXPECT_EQ(loaded.Create(fifo), 0);
  EXPECT_EQ(loaded.IsCreated(), 0);
}

TEST_F(ConfigSave, FollowsSymbolicLinks) {
  fs::create_directory(dir / "real");
  xqtest::WriteBytes(dir / "real/c.cfg", old);
  std::error_code noLinks;
  fs::create_symlink("real/c.cfg", dir / "relative.cfg", noLinks);  // relative to the link's folder
  if (noLinks) GTEST_SKIP() << "no symbolic links here: " << noLinks.message();
  fs::create_symlink(dir / "relative.cfg", dir / "chain.cfg");
  // The target does not exist yet; saving through this link has to create real/new.cfg.
  fs::create_symlink(dir / "real/new.cfg", dir / "dangling.cfg");

  for (const char* link : {"relative.cfg", "chain.cfg", "dangling.cfg"}) {
    SCOPED_TRACE(link);
    ASSERT_EQ(store.Save(dir / link), 1);
    // A rename onto the link's own path would put a regular file in its place and leave the real
    // file old.
    EXPECT_TRUE(fs::is_symlink(dir / link));
    CXQConfig loaded;
    ASSERT_EQ(loaded.Create(dir / link), 1);
    EXPECT_EQ(loaded.Compare(&store), 0);
  }
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "real/c.cfg")));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "real/new.cfg")));
  // Shows that no temporary file stays behind in the folder of the link's target either.
  EXPECT_EQ(Entries(dir / "real"), (std::set<std::string>{"c.cfg", "new.cfg"}));
}

TEST_F(ConfigSave, KeepsThePermissionBitsOfTheReplacedFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "no permission bits on Windows";
#endif
  // The replacement is a new file whose mode would otherwise come from its creation. With two
  // different modes, 0600 and 0640, one fixed mode cannot pass both rounds.
  const fs::perms modes[] = {fs::perms::owner_read | fs::perms::owner_write,
                             fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read};
  for (const fs::perms mode : modes) {
    fs::permissions(path, mode);
    ASSERT_EQ(store.Save(path), 1);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, mode);
  }
}

}  // namespace

// The configuration store in memory: records, ownership, copies, comparison,
// the 16-record image and the merge of one file into another.
#include <gtest/gtest.h>
#include <xqtrack/XQConfig.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/XQFile.h"
#include "unit/config_test_util.h"

namespace {

using xqtest::Bytes;
using xqtest::ConfigBytes;
using xqtest::DistinctRecord;
using xqtest::SameRecord;

// A loaded store whose record i is DistinctRecord(first + i).
void FillDistinct(CXQConfig& store, int first = 0) {
  // SetDefault comes first because it gives an empty store its table; GetConfig returns null
  // without one, and the loop writes straight through that pointer.
  store.SetDefault();
  for (uint32_t i = 0; i < 32; ++i) *store.GetConfig(i) = DistinctRecord(first + static_cast<int>(i));
}

TEST(ConfigStore, GetConfigBoundsAndOffsets) {
  CXQConfig store;
  EXPECT_EQ(store.GetConfig(0), nullptr);  // empty
  store.SetDefault();
  const auto* base = reinterpret_cast<const unsigned char*>(store.GetConfig(0));
  ASSERT_NE(base, nullptr);
  // Records lie back to back at 76 bytes each, so record 31 starts at 31 * 76 = 2356.
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(store.GetConfig(31)) - base, 2356);
  EXPECT_EQ(store.GetConfig(32), nullptr);
  // As an unsigned index, -1 becomes 4294967295, so it must be refused like any other index past
  // 31.
  EXPECT_EQ(store.GetConfig(static_cast<uint32_t>(-1)), nullptr);
  const CXQConfig& constStore = store;
  EXPECT_EQ(constStore.GetConfig(5), store.GetConfig(5));
  EXPECT_EQ(constStore.GetConfig(32), nullptr);
}

TEST(ConfigStore, SetDefaultWritesInPlaceAndMatchesASavedFile) {
  xqtest::TempDir dir;
  CXQConfig store;
  FillDistinct(store);
  // The pointer is taken before the reset: SetDefault on a loaded store has to rewrite the same
  // table, so pointers handed out earlier still reach live records.
  tagXQ_CONFIG* before = store.GetConfig(3);
  EXPECT_EQ(store.SetDefault(), 1);
  EXPECT_EQ(store.GetConfig(3), before);
  for (uint32_t i = 0; i < 32; ++i) EXPECT_TRUE(SameRecord(*store.GetConfig(i), kXQDefaultConfig));
  ASSERT_EQ(store.Save(dir / "d.cfg"), 1);
  CXQConfig loaded;
  // The result has to be asserted here, since Compare also returns 0 against an empty store and
  // would hide a failed load.
  ASSERT_EQ(loaded.Create(dir / "d.cfg"), 1);
  EXPECT_EQ(store.Compare(&loaded), 0);
}

TEST(ConfigStore, CopyCameraCases) {
  struct Case {
    int source, destination, result;
  };
  // The cases copy between both ends of the table, then try a record onto itself, which returns 0
  // although the index is valid, then an index just outside 0 to 31 on either side.
  const std::vector<Case> cases = {{0, 31, 1}, {31, 0, 1}, {5, 5, 0}, {-1, 3, 0}, {3, 32, 0}, {32, 3, 0}, {3, -1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << " -> " << c.destination);
    CXQConfig store;
    FillDistinct(store);
    EXPECT_EQ(store.CopyCamera(c.source, c.destination), c.result);
    for (int i = 0; i < 32; ++i) {
      // After a successful copy just the destination differs: for 0 -> 31, record 31 must equal
      // DistinctRecord(0). After a refusal each record keeps its own number.
      const int from = c.result == 1 && i == c.destination ? c.source : i;
      EXPECT_TRUE(SameRecord(*store.GetConfig(static_cast<uint32_t>(i)), DistinctRecord(from))) << i;
    }
  }
  CXQConfig empty;
  EXPECT_EQ(empty.CopyCamera(0, 1), 0);
  EXPECT_EQ(empty.IsCreated(), 0);
}

TEST(ConfigStore, CopyFillsInPlaceAndRefusesAnEmptySource) {
  CXQConfig source;
  FillDistinct(source);
  CXQConfig target;
  CXQConfig empty;
  EXPECT_EQ(target.Copy(&empty), 0);
  // A refused copy must not leave a freshly allocated table behind.
  EXPECT_EQ(target.IsCreated(), 0);
  EXPECT_EQ(target.Copy(nullptr), 0);
  EXPECT_EQ(target.Copy(&source), 1);  // allocates
  EXPECT_EQ(target.Compare(&source), 0);

  target.SetDefault();
  tagXQ_CONFIG* before = target.GetConfig(0);
  EXPECT_EQ(target.Copy(&source), 1);
  EXPECT_EQ(target.GetConfig(0), before);  // same table
  EXPECT_EQ(target.Compare(&source), 0);
  // Unlike assignment from an empty store, which empties the target, Copy refuses the empty source
  // and keeps the target's records.
  EXPECT_EQ(target.Copy(&empty), 0);
  EXPECT_EQ(target.Compare(&source), 0);  // unchanged
  EXPECT_EQ(target.Copy(&target), 1);
  EXPECT_EQ(target.Compare(&source), 0);
}

TEST(ConfigStore, CompareCountsEveryWord) {
  CXQConfig a;
  CXQConfig b;
  CXQConfig empty;
  FillDistinct(a);
  FillDistinct(b);
  EXPECT_EQ(a.Compare(&a), 0);
  EXPECT_EQ(a.Compare(&b), 0);
  // An empty or null partner also gives 0, so a result of 0 means equality just when both stores
  // are known to be loaded.
  EXPECT_EQ(a.Compare(&empty), 0);
  EXPECT_EQ(empty.Compare(&a), 0);
  EXPECT_EQ(a.Compare(nullptr), 0);
  // Compare returns how many words differ, not by how much. FillDistinct(b) runs again before each
  // further edit, so every expected count stays 1.
  b.GetConfig(0)->hostField1 += 1;
  EXPECT_EQ(a.Compare(&b), 1);
  FillDistinct(b);
  b.GetConfig(31)->settings.flip += 1;  // the last word of the table
  EXPECT_EQ(a.Compare(&b), 1);
  FillDistinct(b);
  b.GetConfig(9)->recordSize = 77;
  EXPECT_EQ(a.Compare(&b), 1);
  FillDistinct(b);
  b.GetConfig(9)->position.endMinute = 1;  // one byte of the daily window
  EXPECT_EQ(a.Compare(&b), 1);
}

// No two stores ever share a table.
TEST(ConfigStore, CopiesOwnTheirTables) {
  CXQConfig a;
  FillDistinct(a);

  CXQConfig byValue(a);
  CXQConfig byPointer(&a);
  CXQConfig assigned;
  assigned = a;
  for (CXQConfig* s : {&byValue, &byPointer, &assigned}) {
    ASSERT_EQ(s->IsCreated(), 1);
    // Different addresses with equal contents show a deep copy; a shared table would pass the
    // Compare below and then be released by more than one owner.
    EXPECT_NE(s->GetConfig(0), a.GetConfig(0));
    EXPECT_EQ(s->Compare(&a), 0);
  }
  // The source is changed after the copies were made. They must still hold 4037, the homePan that
  // DistinctRecord gave record 4.
  a.GetConfig(4)->position.homePan = 123;
  for (CXQConfig* s : {&byValue, &byPointer, &assigned}) EXPECT_EQ(s->GetConfig(4)->position.homePan, 4037u);

  CXQConfig empty;
  // The cast selects the pointer constructor, which accepts null and yields an empty store.
  CXQConfig fromNull(static_cast<const CXQConfig*>(nullptr));
  CXQConfig fromEmpty(&empty);
  CXQConfig copyOfEmpty(empty);
  EXPECT_EQ(fromNull.IsCreated(), 0);
  EXPECT_EQ(fromEmpty.IsCreated(), 0);
  EXPECT_EQ(copyOfEmpty.IsCreated(), 0);

  assigned = empty;  // releases its table
  EXPECT_EQ(assigned.IsCreated(), 0);
  // The alias puts the same object on both sides of the assignment. Releasing the old table before
  // copying would destroy the source, so the record is checked afterwards.
  CXQConfig& self = byValue;
  byValue = self;
  EXPECT_EQ(byValue.IsCreated(), 1);
  EXPECT_EQ(byValue.GetConfig(4)->position.homePan, 4037u);
}

TEST(ConfigStore, DestroyMayBeRepeated) {
  CXQConfig store;
  store.SetDefault();
  store.Destroy();
  // The second call meets a store without a table and must do nothing.
  store.Destroy();
  EXPECT_EQ(store.IsCreated(), 0);
  EXPECT_EQ(store.GetConfig(0), nullptr);
}

TEST(ConfigStore, ReadAs16ChannelImage) {
  CXQConfig store;
  // The starting value is a non-null pointer that is no buffer, so the null seen after the failed
  // call must have been written by ReadAs16Channel.
  unsigned char* buffer = reinterpret_cast<unsigned char*>(&store);  // must be overwritten
  int size = 0;
  EXPECT_EQ(store.ReadAs16Channel(buffer, size), 0);
  EXPECT_EQ(buffer, nullptr);
  // The size is reported even when the call fails: 16 bytes ahead of the records plus 16 * 76 =
  // 1216 bytes of records make 1232.
  EXPECT_EQ(size, 1232);

  FillDistinct(store);
  size = 0;
  ASSERT_EQ(store.ReadAs16Channel(buffer, size), 1);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 1232);
  // The bytes are copied out first, because the caller owns the buffer and must give it back
  // through FreeBuffer, after which it can't be read.
  const Bytes image(buffer, buffer + size);
  CXQConfig::FreeBuffer(buffer);
  Bytes expected = {0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int r = 0; r < 16; ++r) xqtest::PutDistinctRecord(expected, r);
  EXPECT_EQ(image, expected);

  // The image is not a configuration file: its first word is 0.
  xqtest::TempDir dir;
  xqtest::WriteBytes(dir / "image.bin", image);
  CXQConfig loaded;
  EXPECT_EQ(loaded.Create(dir / "image.bin"), 0);
}

// ---------------------------------------------------------------------------
// Update: merging a source file into an existing destination file.

class ConfigUpdate : public testing::Test {
 protected:
  void SaveDistinct(const std::string& path, int first) {
    CXQConfig s;
    FillDistinct(s, first);
    // A failed ASSERT leaves just this helper, not the calling test, which then carries on with
    // whatever file is there.
    ASSERT_EQ(s.Save(path), 1);
  }
  // Loads path and checks record i against want(i).
  template <typename Want>
  void ExpectRecords(const std::string& path, Want want) {
    CXQConfig s;
    ASSERT_EQ(s.Create(path), 1);
    for (int i = 0; i < 32; ++i) EXPECT_TRUE(SameRecord(*s.GetConfig(static_cast<uint32_t>(i)), want(i))) << i;
  }
  // dir must stay declared before src and dst: members are initialised in declaration order, and
  // both paths are built from it.
  xqtest::TempDir dir;
  std::string src = dir / "src.cfg";
  std::string dst = dir / "dst.cfg";
};

TEST_F(ConfigUpdate, OldSourceReplacesChannels0To15) {
  xqtest::WriteBytes(src, xqtest::OldFile());
  SaveDistinct(dst, 100);
  CXQConfig store;
  EXPECT_EQ(store.Update(src, dst), 1);
  EXPECT_EQ(store.IsCreated(), 0);  // the store itself is not involved
  // Records 0 to 15 come from the source, while record 16 keeps the destination's
  // DistinctRecord(116).
  ExpectRecords(dst, [](int i) { return DistinctRecord(i < 16 ? i : 100 + i); });
  // 16 header bytes and 32 * 76 = 2432 bytes of records make 2448.
  EXPECT_EQ(std::filesystem::file_size(dst), 2448u);
}

TEST_F(ConfigUpdate, CurrentSourceReplacesItsCountRecords) {
  // With count 5, record 4 comes from the source and record 5 stays DistinctRecord(105). A count
  // of 0 still succeeds and changes no record.
  for (int count : {32, 5, 0}) {
    SCOPED_TRACE(count);
    xqtest::WriteBytes(src, ConfigBytes(0x1001, static_cast<uint32_t>(count), count));
    SaveDistinct(dst, 100);
    CXQConfig store;
    FillDistinct(store, 500);
    EXPECT_EQ(store.Update(src, dst), 1);
    ExpectRecords(dst, [count](int i) { return DistinctRecord(i < count ? i : 100 + i); });
    EXPECT_TRUE(SameRecord(*store.GetConfig(0), DistinctRecord(500)));  // untouched
  }
}

TEST_F(ConfigUpdate, OldIntoOldGivesDefaultsAbove15) {
  xqtest::WriteBytes(src, xqtest::OldFile());
  xqtest::WriteBytes(dst, ConfigBytes(0x1000, 16, 16));
  CXQConfig store;
  EXPECT_EQ(store.Update(src, dst), 1);
  // Neither file has data for records 16 to 31, so loading the old destination must have filled
  // them with defaults.
  ExpectRecords(dst, [](int i) { return i < 16 ? DistinctRecord(i) : kXQDefaultConfig; });
}

TEST_F(ConfigUpdate, SameFileUpgradesAnOldFile) {
  xqtest::WriteBytes(src, xqtest::OldFile());
  CXQConfig store;
  // With one path in both roles, the source has to be read completely before the destination is
  // written over it.
  EXPECT_EQ(store.Update(src, src), 1);
  const Bytes bytes = xqtest::ReadBytes(src);
  ASSERT_EQ(bytes.size(), 2448u);
  // Read as little-endian words, these bytes are 0x1001 and the record count, 0x20 = 32.
  EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 12), (Bytes{0x01, 0x10, 0, 0, 0x20, 0, 0, 0}));
  ExpectRecords(src, [](int i) { return i < 16 ? DistinctRecord(i) : kXQDefaultConfig; });
}

TEST_F(ConfigUpdate, FailuresLeaveTheDestinationAsItWas) {
  struct Case {
    const char* name;
    bool writeSource;
    Bytes sourceBytes;
    bool writeDest;
    Bytes destBytes;
  };
  const Bytes good = xqtest::CurrentFile();
  // 100 bytes cover the 16-byte header, one 76-byte record and 8 bytes of the next, so the file
  // ends inside a record.
  const Bytes shortFile = Bytes(good.begin(), good.begin() + 100);
  const std::vector<Case> cases = {
      {"missing destination", true, good, false, {}},
      {"missing source", false, {}, true, xqtest::OldFile()},
      {"bad source", true, shortFile, true, xqtest::OldFile()},
      {"bad destination", true, good, true, shortFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory lives for the whole test, so files of the previous case must go or a "missing"
    // file would exist.
    std::filesystem::remove(src);
    std::filesystem::remove(dst);
    if (c.writeSource) xqtest::WriteBytes(src, c.sourceBytes);
    if (c.writeDest) xqtest::WriteBytes(dst, c.destBytes);
    CXQConfig store;
    EXPECT_EQ(store.Update(src, dst), 0);
    if (c.writeDest) {
      EXPECT_EQ(xqtest::ReadBytes(dst), c.destBytes);
    } else {
      EXPECT_FALSE(std::filesystem::exists(dst));  // never created
    }
  }
}

TEST_F(ConfigUpdate, FailedSaveOfTheDestinationIsReported) {
  xqtest::WriteBytes(src, xqtest::CurrentFile());
  const Bytes old = xqtest::OldFile();
  xqtest::WriteBytes(dst, old);
  CXQConfig store;
  xq::FileFault::Arm(1, ENOSPC, xq::kFileWrite);
  EXPECT_EQ(store.Update(src, dst), 0);
  // The fault is lifted before the file is read back, so the check itself doesn't run under it.
  xq::FileFault::Disarm();
  // A failed save must leave the old file intact byte for byte, not truncated or half written.
  EXPECT_EQ(xqtest::ReadBytes(dst), old);
}

}  // namespace

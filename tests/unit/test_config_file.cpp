// The configuration file: exact bytes written, both layouts read, every way a
// load can fail, and the reasons reported for them.
#include <gtest/gtest.h>
#include <xqtrack/XQConfig.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "config/XQConfigFile.h"
#include "platform/XQFile.h"
#include "unit/config_test_util.h"

namespace {

using xqtest::Bytes;
using xqtest::ConfigBytes;
using xqtest::DefaultRecordBytes;
using xqtest::DistinctRecord;
using xqtest::SameRecord;

// Takes back an armed fault on every way out of a test, so that it cannot strike the file calls of
// a later test.
struct FaultGuard {
  ~FaultGuard() { xq::FileFault::Disarm(); }
};

// Builds the 16 header bytes as a save writes them: four little-endian words with 0 in the
// reserved one. ConfigBytes puts 0xDEADBEEF there instead, so it serves for files to load but not
// for comparing saved ones.
Bytes Header(uint32_t version, uint32_t count) {
  Bytes b;
  xqtest::PutWord(b, 0x38259311u);
  xqtest::PutWord(b, version);
  xqtest::PutWord(b, count);
  xqtest::PutWord(b, 0);
  return b;
}

// The whole file is compared byte for byte: 16 header bytes and 32 records of 76 bytes give 16 +
// 2432 = 2448.
TEST(ConfigFile, DefaultStoreSavesHeaderAndTheDocumentedDefaultRecord) {
  xqtest::TempDir dir;
  CXQConfig store;
  ASSERT_EQ(store.SetDefault(), 1);
  ASSERT_EQ(store.Save(dir / "c.cfg"), 1);
  Bytes expected = Header(0x1001, 32);
  // Checks the expectation itself against literal bytes, so that a wrong byte order in PutWord
  // shows here and not as a puzzling mismatch with the file.
  ASSERT_EQ((Bytes{0x11, 0x93, 0x25, 0x38, 0x01, 0x10, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0}), expected);
  for (int i = 0; i < 32; ++i) {
    const Bytes d = DefaultRecordBytes();
    expected.insert(expected.end(), d.begin(), d.end());
  }
  EXPECT_EQ(xqtest::ReadBytes(dir / "c.cfg"), expected);
  EXPECT_EQ(expected.size(), 2448u);
}

// Every field of every record in its place, little-endian, whatever the host.
TEST(ConfigFile, SavedRecordsAreLittleEndianFieldByField) {
  xqtest::TempDir dir;
  CXQConfig store;
  store.SetDefault();
  // GetConfig gives a pointer into the store, so the assignment replaces the whole record that
  // Save writes afterwards.
  for (uint32_t i = 0; i < 32; ++i) *store.GetConfig(i) = DistinctRecord(static_cast<int>(i));
  ASSERT_EQ(store.Save(dir / "c.cfg"), 1);
  Bytes expected = Header(0x1001, 32);
  // These bytes come from DistinctWord and not from the record structure, so two swapped fields
  // would show. Record 3, field 5, for example, holds 3057 (0x0BF1) and must appear as F1 0B 00
  // 00.
  for (int r = 0; r < 32; ++r) xqtest::PutDistinctRecord(expected, r);
  EXPECT_EQ(xqtest::ReadBytes(dir / "c.cfg"), expected);

  CXQConfig loaded;
  ASSERT_EQ(loaded.Create(dir / "c.cfg"), 1);
  for (uint32_t i = 0; i < 32; ++i) EXPECT_TRUE(SameRecord(*loaded.GetConfig(i), DistinctRecord(static_cast<int>(i))));
  // Compare gives 0 for equal stores, so loading what was saved must lose nothing.
  EXPECT_EQ(loaded.Compare(&store), 0);
}

// The old content is longer than a configuration file, so a save that wrote over it without
// cutting it would leave 10000 bytes.
TEST(ConfigFile, SaveOverALongerFileLeavesExactly2448Bytes) {
  xqtest::TempDir dir;
  xqtest::WriteBytes(dir / "c.cfg", Bytes(10000, 0x55));
  CXQConfig store;
  store.SetDefault();
  ASSERT_EQ(store.Save(dir / "c.cfg"), 1);
  EXPECT_EQ(std::filesystem::file_size(dir / "c.cfg"), 2448u);
}

// One unreadable file with the error and the exact text that the loader must report for it.
struct BadFile {
  const char* name;
  Bytes bytes;
  xq::ConfigLoadError error;
  const char* reason;
};

TEST(ConfigFile, EveryFailedLoadEmptiesTheStoreAndNamesTheReason) {
  // All 16 header bytes are intact here, so the load can only fail in the records: 32 * 76 = 2432,
  // less one.
  Bytes cut = ConfigBytes(0x1001, 32, 32);
  cut.pop_back();  // 2431 record bytes
  Bytes oldCut = ConfigBytes(0x1000, 16, 16);
  oldCut.pop_back();  // 1231 bytes
  Bytes header15 = ConfigBytes(0x1001, 32, 0);
  header15.pop_back();
  using E = xq::ConfigLoadError;
  // The cases fix which check speaks. The file with count 33 really has 33 records, so only the
  // limit can refuse it, and count 0xFFFFFFFF must be refused as a count and not as missing
  // records. Short records are measured against the header's count in the current layout: 5 * 76 =
  // 380 bytes wanted, 4 * 76 = 304 found. The old layout always wants 16 * 76 = 1216.
  const std::vector<BadFile> cases = {
      {"empty", {}, E::kShortHeader, "shorter than its header (0 of 16 bytes)"},
      {"15 bytes", header15, E::kShortHeader, "shorter than its header (15 of 16 bytes)"},
      {"wrong magic", ConfigBytes(0x1001, 32, 32, 0, 0x38259312u), E::kBadMagic,
       "not a configuration file (magic 0x38259312, expected 0x38259311)"},
      {"16-record image", ConfigBytes(0x1000, 0, 16, 0, 0), E::kBadMagic,
       "not a configuration file (magic 0x00000000, expected 0x38259311)"},
      {"version 0x1002", ConfigBytes(0x1002, 32, 32), E::kBadVersion, "unknown version 0x1002"},
      {"version 0", ConfigBytes(0, 32, 32), E::kBadVersion, "unknown version 0x0000"},
      {"count 33", ConfigBytes(0x1001, 33, 33), E::kBadCount, "count 33 above 32"},
      {"count 0xFFFFFFFF", ConfigBytes(0x1001, 0xFFFFFFFFu, 32), E::kBadCount, "count 4294967295 above 32"},
      {"2431 record bytes", cut, E::kShortRecords, "cut short after 2431 of 2432 record bytes"},
      {"count 5, four records", ConfigBytes(0x1001, 5, 4), E::kShortRecords, "cut short after 304 of 380 record bytes"},
      {"old layout of 1231 bytes", oldCut, E::kShortRecords, "cut short after 1215 of 1216 record bytes"},
  };
  xqtest::TempDir dir;
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "bad.cfg";
    xqtest::WriteBytes(path, c.bytes);
    CXQConfig store;
    // The store is filled first; on a fresh store the checks below could not tell a load that
    // empties it from one that leaves it alone.
    ASSERT_EQ(store.SetDefault(), 1);
    EXPECT_EQ(store.Create(path), 0);
    EXPECT_EQ(store.IsCreated(), 0);
    EXPECT_EQ(store.GetConfig(0), nullptr);

    tagXQ_CONFIG table[32];
    // Create only answers 0, so the reason is taken from the loader beneath it, run on the same
    // file.
    const xq::ConfigLoadResult r = xq::LoadConfigFile(path, table);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(xq::DescribeConfigLoadError(r), c.reason);
  }
}

TEST(ConfigFile, FilesThatCannotBeReadFailToLoad) {
  xqtest::TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    std::string path;
    xq::ConfigLoadError error;
    std::string reason;
  };
  // On POSIX systems a folder can be opened for reading and only the read fails, so there the
  // error is kRead and not kOpen.
  const std::vector<Case> cases = {
      {dir / "missing.cfg", xq::ConfigLoadError::kOpen, "cannot open (No such file or directory)"},
#if defined(_WIN32)
      {dir / "folder", xq::ConfigLoadError::kOpen, "cannot open (Is a directory)"},  // no handle to read
#else
      {dir / "folder", xq::ConfigLoadError::kRead, "read error (Is a directory)"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CXQConfig store;
    store.SetDefault();
    EXPECT_EQ(store.Create(c.path), 0);
    EXPECT_EQ(store.IsCreated(), 0);
    tagXQ_CONFIG table[32];
    const xq::ConfigLoadResult r = xq::LoadConfigFile(c.path, table);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(xq::DescribeConfigLoadError(r), c.reason);
  }
}

// A device error while reading is a failed load, wherever it strikes.
TEST(ConfigFile, ReadErrorsFailTheLoad) {
  FaultGuard guard;
  xqtest::TempDir dir;
  xqtest::WriteBytes(dir / "c.cfg", ConfigBytes(0x1001, 32, 32));
  for (const xq::FileOp op : {xq::kFileOpen, xq::kFileRead}) {
    // A load has to make at least two reads, or the second fault would never fire and the Fired
    // check below would fail.
    for (uint64_t nth : {1u, 2u}) {
      if (op == xq::kFileOpen && nth == 2) continue;  // a load opens once
      SCOPED_TRACE(testing::Message() << "op " << op << " #" << nth);
      CXQConfig store;
      store.SetDefault();
      xq::FileFault::Arm(nth, EIO, op);
      EXPECT_EQ(store.Create(dir / "c.cfg"), 0);
      // Without this check, a load that failed for some other reason before reaching the armed
      // call would pass as well.
      EXPECT_TRUE(xq::FileFault::Fired());
      EXPECT_EQ(store.IsCreated(), 0);
    }
  }
  // With the fault gone the same file must load, which shows that the failures came from the
  // faults and not from its bytes.
  xq::FileFault::Disarm();
  CXQConfig store;
  EXPECT_EQ(store.Create(dir / "c.cfg"), 1);
}

TEST(ConfigFile, BytesAfterTheRecordsAreIgnored) {
  xqtest::TempDir dir;
  // The third file is 16 + 1216 + 1216 = 2448 bytes long, exactly the size of a full current file,
  // so the layout has to be chosen by the version word and not by the file size.
  for (const Bytes& bytes : {ConfigBytes(0x1001, 32, 32, 100), ConfigBytes(0x1001, 3, 3, 500),
                             ConfigBytes(0x1000, 16, 16, 1216)}) {
    xqtest::WriteBytes(dir / "c.cfg", bytes);
    CXQConfig store;
    ASSERT_EQ(store.Create(dir / "c.cfg"), 1);
    EXPECT_TRUE(SameRecord(*store.GetConfig(0), DistinctRecord(0)));
  }
}

TEST(ConfigFile, OldLayoutIsUpgradedWithDefaultsWhateverItsCountWord) {
  xqtest::TempDir dir;
  // The old layout holds 16 records whatever this word says. 99 would be refused as a count in the
  // current layout, and 0 would there mean no records at all.
  for (uint32_t countWord : {16u, 0u, 99u}) {
    SCOPED_TRACE(countWord);
    xqtest::WriteBytes(dir / "old.cfg", ConfigBytes(0x1000, countWord, 16));
    ASSERT_EQ(std::filesystem::file_size(dir / "old.cfg"), 1232u);
    CXQConfig store;
    ASSERT_EQ(store.Create(dir / "old.cfg"), 1);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_TRUE(SameRecord(*store.GetConfig(i), DistinctRecord(static_cast<int>(i))));
    for (uint32_t i = 16; i < 32; ++i) EXPECT_TRUE(SameRecord(*store.GetConfig(i), kXQDefaultConfig));

    // Saving an upgraded store writes the current layout: version 0x1001, count 32, and the
    // filled-in defaults as ordinary records.
    ASSERT_EQ(store.Save(dir / "new.cfg"), 1);
    Bytes expected = Header(0x1001, 32);
    for (int r = 0; r < 16; ++r) xqtest::PutDistinctRecord(expected, r);
    for (int r = 16; r < 32; ++r) {
      const Bytes d = DefaultRecordBytes();
      expected.insert(expected.end(), d.begin(), d.end());
    }
    EXPECT_EQ(xqtest::ReadBytes(dir / "new.cfg"), expected);
  }
}

// Every node reads all 32 records, so those a short file lacks get the defaults.
TEST(ConfigFile, CurrentLayoutWithFewerRecordsFillsTheRestWithDefaults) {
  xqtest::TempDir dir;
  // The edges are a file that is a bare header and one that lacks only the last record.
  for (int count : {0, 5, 31}) {
    SCOPED_TRACE(count);
    xqtest::WriteBytes(dir / "c.cfg", ConfigBytes(0x1001, static_cast<uint32_t>(count), count));
    CXQConfig store;
    // Stale content in a reused table must not survive either.
    store.SetDefault();
    ASSERT_EQ(store.Create(dir / "c.cfg"), 1);
    for (int i = 0; i < 32; ++i) {
      // Both branches yield a temporary record, which the const reference keeps alive until the
      // end of the loop body.
      const tagXQ_CONFIG& want = i < count ? DistinctRecord(i) : kXQDefaultConfig;
      EXPECT_TRUE(SameRecord(*store.GetConfig(static_cast<uint32_t>(i)), want)) << "record " << i;
    }
  }
}

// Tools may read the 16-record image as well; the store never does, and only
// an exact image header counts as one.
TEST(ConfigFile, TheImageLoadsOnlyWhenAskedFor) {
  xqtest::TempDir dir;
  std::vector<tagXQ_CONFIG> table(32);
  // Records 16 to 31 get distinct values too, though the image holds only 16 records. Finding
  // defaults in those places after the load shows that they came from the loader and not from the
  // image.
  for (int i = 0; i < 32; ++i) table[static_cast<size_t>(i)] = DistinctRecord(i);
  unsigned char image[xq::kImage16Bytes];
  xq::BuildImage16(table.data(), image);
  xqtest::WriteBytes(dir / "image.bin", Bytes(image, image + sizeof image));

  std::vector<tagXQ_CONFIG> loaded(32);
  xq::ConfigLoadResult r = xq::LoadConfigFile(dir / "image.bin", loaded.data(), xq::Image16::kAccept);
  ASSERT_TRUE(r.ok()) << xq::DescribeConfigLoadError(r);
  EXPECT_TRUE(r.image16);
  for (int i = 0; i < 32; ++i) {
    EXPECT_TRUE(SameRecord(loaded[static_cast<size_t>(i)], i < 16 ? DistinctRecord(i) : kXQDefaultConfig)) << i;
  }
  // Without kAccept the same bytes are refused at their first word, and Create below takes that
  // stricter path.
  EXPECT_EQ(xq::LoadConfigFile(dir / "image.bin", loaded.data()).error, xq::ConfigLoadError::kBadMagic);
  CXQConfig store;
  EXPECT_EQ(store.Create(dir / "image.bin"), 0);

  struct Case {
    const char* what;
    Bytes bytes;
    xq::ConfigLoadError error;
  };
  // Copies the valid image and changes a single byte, so each refusal has one possible cause.
  // Offsets 4, 8 and 12 are the low bytes of the version, count and reserved words.
  const auto withByte = [&](size_t at, unsigned char v) {
    Bytes b(image, image + sizeof image);
    b[at] = v;
    return b;
  };
  // A header that differs in any of these words is no image, so its magic is judged as that of an
  // ordinary file and is wrong. The shortened file keeps a valid image header and therefore gets
  // as far as the records.
  const Case cases[] = {
      {"current version", withByte(4, 0x01), xq::ConfigLoadError::kBadMagic},
      {"count word 16", withByte(8, 16), xq::ConfigLoadError::kBadMagic},
      {"reserved word set", withByte(12, 1), xq::ConfigLoadError::kBadMagic},
      {"one byte short", Bytes(image, image + sizeof image - 1), xq::ConfigLoadError::kShortRecords},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xqtest::WriteBytes(dir / "odd.bin", c.bytes);
    r = xq::LoadConfigFile(dir / "odd.bin", loaded.data(), xq::Image16::kAccept);
    EXPECT_EQ(r.error, c.error);
    EXPECT_FALSE(r.image16 && r.ok());
  }
}

TEST(ConfigFile, RecordWordsRoundTripEveryBit) {
  const tagXQ_CONFIG r = DistinctRecord(7);
  unsigned char bytes[76];
  xq::EncodeRecord(r, bytes);
  Bytes expected;
  xqtest::PutDistinctRecord(expected, 7);
  // The encoded bytes are checked before they are decoded again, since a mistake made alike in
  // both directions would cancel out in the round trip.
  EXPECT_EQ(Bytes(bytes, bytes + 76), expected);
  tagXQ_CONFIG back{};
  xq::DecodeRecord(bytes, &back);
  EXPECT_TRUE(SameRecord(back, r));
  // Field 13 is four single bytes in file order.
  EXPECT_EQ(Bytes(bytes + 52, bytes + 56), (Bytes{7, 0x1E, 0x11, 0x2D}));
}

}  // namespace

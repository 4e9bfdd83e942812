// The motion detector's behaviour: grid, block sums, threshold, changed
// limit, reset, bands and their order, and its two helper classes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "test_detector_frames.h"
#include "tracking/XQDetector.h"

using xqtest::Frame;
using xqtest::Region;
using xqtest::RegionsOf;

namespace {

// Runs one analysed frame as the tracking node does; returns Compare's result.
int Analyse(CXQDetector& d, const Frame& f) {
  // The order matters: Downsample fills the current image, Compare measures it against the
  // previous one, and Swap makes it the next reference even when Compare returned 0. Group may
  // follow Swap because it works from the difference image, which Swap leaves alone.
  EXPECT_EQ(d.Downsample(f.data()), 1);
  const int local = d.Compare();
  EXPECT_EQ(d.Swap(), 1);
  if (local) {
    EXPECT_EQ(d.Group(), 1);
  }
  return local;
}

// A created detector that has taken `base` as its reference.
void Arm(CXQDetector& d, const Frame& base, uint32_t threshold = 1000) {
  ASSERT_EQ(d.Create(static_cast<uint16_t>(base.w), static_cast<uint16_t>(base.h), threshold), 1);
  // The first Compare has no reference and returns 0; the Swap inside Analyse then stores base as
  // the previous image.
  ASSERT_EQ(Analyse(d, base), 0);
}

int ChangedCells(const CXQDetector& d) {
  int n = 0;
  // The test is for non-zero, not positive: a difference above 32767 sits in the signed cell as a
  // negative number, such as 65535 as -1.
  for (int16_t v : xqtest::CellsOf(d.GetDifference())) n += v != 0;
  return n;
}

// ---------------------------------------------------------------------------
TEST(BlockImage, CreateNeedsBothSizesAndStartsAtZero) {
  CXQBlockImage img;
  EXPECT_EQ(img.Create(0, 5), 0);
  EXPECT_EQ(img.Create(5, 0), 0);
  EXPECT_EQ(img.Cells(), nullptr);
  ASSERT_EQ(img.Create(7, 3), 1);
  EXPECT_EQ(img.Width(), 7);
  EXPECT_EQ(img.Height(), 3);
  EXPECT_EQ(xqtest::CellsOf(&img), std::vector<int16_t>(21, 0));
  img.Destroy();
  // Destroy must be harmless on an image that is already empty.
  img.Destroy();
  EXPECT_EQ(img.Cells(), nullptr);
  EXPECT_EQ(img.Width(), 0);
}

TEST(BlockImage, BuildDifferenceMarksCellsAboveTheThreshold) {
  CXQBlockImage a, b, d;
  ASSERT_TRUE(a.Create(5, 1) && b.Create(5, 1) && d.Create(5, 1));
  // The pairs differ by 1000, 1000, 1001, 4080 and 65535. With a threshold of 1000 the first two
  // are not above it, so three cells count as changed.
  const int16_t av[5] = {0, 1000, 3000, 4080, -32768};
  const int16_t bv[5] = {1000, 0, 1999, 0, 32767};
  for (int i = 0; i < 5; ++i) {
    a.Cells()[i] = av[i];
    b.Cells()[i] = bv[i];
    d.Cells()[i] = 77;  // every cell is rewritten
  }
  uint32_t changed = 99;
  ASSERT_EQ(a.BuildDifference(b, d, 1000, changed), 1);
  EXPECT_EQ(changed, 3u);
  // The widest difference, 65535, is kept in its 16 bits.
  EXPECT_EQ(xqtest::CellsOf(&d), (std::vector<int16_t>{0, 0, 1001, 4080, -1}));
  // No difference can exceed the largest unsigned threshold. Taken as a signed number it would be
  // -1, and every cell would pass. The cells marked by the first call must also return to 0.
  ASSERT_EQ(a.BuildDifference(b, d, 4294967295u, changed), 1);
  EXPECT_EQ(changed, 0u);
  EXPECT_EQ(xqtest::CellsOf(&d), std::vector<int16_t>(5, 0));
}

TEST(BlockImage, BuildDifferenceRefusesImagesOfAnotherSize) {
  CXQBlockImage a, b, d, empty;
  // Both a and b hold 12 cells, so comparing cell counts alone would accept them; width and height
  // must each match.
  ASSERT_TRUE(a.Create(4, 3) && b.Create(3, 4) && d.Create(4, 3));
  uint32_t changed = 5;
  EXPECT_EQ(a.BuildDifference(b, d, 0, changed), 0);
  // The count is cleared on refusal too, so a caller never sees the old 5.
  EXPECT_EQ(changed, 0u);
  EXPECT_EQ(a.BuildDifference(a, empty, 0, changed), 0);
}

TEST(RegionList, FixedCapacityAddResetAndGetAt) {
  CXQRegionList list;
  EXPECT_EQ(list.Create(0), 0);
  EXPECT_EQ(list.GetAt(0), nullptr);
  ASSERT_EQ(list.Create(12), 1);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(list.Add({static_cast<uint8_t>(i), 0, 1}), 1);
  // A full list refuses the entry and overwrites nothing: slot 11 still holds column 11 below.
  EXPECT_EQ(list.Add({99, 9, 9}), 0);
  EXPECT_EQ(list.GetCount(), 12u);
  EXPECT_EQ(list.GetAt(11)->col, 11);
  EXPECT_EQ(list.GetAt(12), nullptr);
  // Reset drops the count to 0 but keeps the storage, so the list can be refilled without another
  // Create.
  list.Reset();
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(list.GetCapacity(), 12u);
  EXPECT_NE(list.GetAt(11), nullptr);  // the bound is the capacity
  list.Destroy();
  EXPECT_EQ(list.GetCapacity(), 0u);
}

TEST(RegionList, SortPutsTheLargestFirstAndKeepsTiesInOrder) {
  CXQRegionList list;
  ASSERT_EQ(list.Create(12), 1);
  // Each entry's column is its insertion index, which makes the order of ties visible: the two
  // 65535 entries come out as 1, 6 and the three 5 entries as 0, 2, 5. A signed 16-bit comparison
  // would put 65535 last.
  const uint16_t counts[] = {5, 65535, 5, 0, 7, 5, 65535, 1};
  for (uint8_t i = 0; i < 8; ++i) list.Add({i, 0, counts[i]});
  list.Sort();
  std::vector<int> cols;
  for (uint32_t i = 0; i < list.GetCount(); ++i) cols.push_back(list.GetAt(i)->col);
  EXPECT_EQ(cols, (std::vector<int>{1, 6, 4, 0, 2, 5, 7, 3}));
}

// ---------------------------------------------------------------------------
TEST(Detector, CreateChecksTheFrameSize) {
  struct Case {
    int w, h, ok, bw, bh;
  };
  // The smallest accepted frame is 16 x 12. Cells are 4 x 4 pixels and partial blocks are dropped:
  // 330 x 242 gives 82 x 60 cells, and a width of 65535 gives 16383.
  const Case cases[] = {{15, 240, 0, 0, 0},       {320, 11, 0, 0, 0},     {16, 12, 1, 4, 3},
                        {17, 13, 1, 4, 3},        {320, 240, 1, 80, 60},  {330, 242, 1, 82, 60},
                        {1920, 1080, 1, 480, 270}, {65535, 12, 1, 16383, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    CXQDetector d;
    EXPECT_EQ(d.Create(static_cast<uint16_t>(c.w), static_cast<uint16_t>(c.h), 1000), c.ok);
    EXPECT_EQ(d.IsCreated(), c.ok);
    EXPECT_EQ(d.GetWidth(), c.ok ? c.w : 0);
    EXPECT_EQ(d.GetHeight(), c.ok ? c.h : 0);
    if (!c.ok) continue;
    EXPECT_EQ(d.GetThreshold(), 1000u);
    for (const CXQBlockImage* img : {d.GetPrevious(), d.GetCurrent(), d.GetDifference()}) {
      EXPECT_EQ(img->Width(), c.bw);
      EXPECT_EQ(img->Height(), c.bh);
    }
    EXPECT_EQ(d.GetRegionList()->GetCapacity(), 12u);
  }
}

TEST(Detector, FailedCreateOrDestroyEmptiesACreatedDetector) {
  CXQDetector d;
  ASSERT_EQ(d.Create(320, 240, 1000), 1);
  // A width of 8 is below the minimum. The failed call also discards the earlier 320 x 240 setup,
  // so a caller can't go on with the old images.
  EXPECT_EQ(d.Create(8, 240, 1000), 0);
  EXPECT_EQ(d.IsCreated(), 0);
  EXPECT_EQ(d.GetWidth(), 0);
  EXPECT_EQ(d.GetRegionList(), nullptr);
  ASSERT_EQ(d.Create(320, 240, 1000), 1);
  d.Destroy();
  d.Destroy();
  EXPECT_EQ(d.IsCreated(), 0);
  EXPECT_EQ(d.GetHeight(), 0);
}

TEST(Detector, BlockSumsReadOnlyLuma) {
  CXQDetector d;
  ASSERT_EQ(d.Create(320, 240, 1000), 1);
  xqtest::Rng rng(1);
  Frame white(320, 240, 255);
  Frame black(320, 240, 0);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      // White and black frames get random chroma, so a sum that picked up a chroma byte would miss
      // the exact values expected below.
      white.Chroma(x, y) = rng.Byte();
      black.Chroma(x, y) = rng.Byte();
    }
  }
  ASSERT_EQ(d.Downsample(white.data()), 1);
  // A full white block sums to 16 * 255 = 4080, the largest value a cell can take from a frame.
  EXPECT_EQ(xqtest::CellsOf(d.GetCurrent()), std::vector<int16_t>(80 * 60, 4080));
  ASSERT_EQ(d.Downsample(black.data()), 1);
  EXPECT_EQ(xqtest::CellsOf(d.GetCurrent()), std::vector<int16_t>(80 * 60, 0));
  // A ramp: each block's sum follows from its 16 pixels.
  Frame ramp(320, 240);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) ramp.Luma(x, y) = static_cast<uint8_t>(x + 3 * y);
  ASSERT_EQ(d.Downsample(ramp.data()), 1);
  const int16_t* cells = d.GetCurrent()->Cells();
  for (int by = 0; by < 60; by += 7) {
    for (int bx = 0; bx < 80; bx += 3) {
      int sum = 0;
      // i % 4 is the column and i / 4 the row within the block. The cast wraps each pixel at 256
      // before it is added, as the stored ramp does. Block (0, 0) gives 24 from the columns and 72
      // from the rows, 96 in all.
      for (int i = 0; i < 16; ++i) sum += static_cast<uint8_t>(4 * bx + i % 4 + 3 * (4 * by + i / 4));
      ASSERT_EQ(cells[by * 80 + bx], sum) << bx << "," << by;
    }
  }
}

TEST(Detector, ChangesInTheIgnoredEdgePixelsChangeNothing) {
  CXQDetector d;
  // 82 x 60 cells cover 328 x 240 pixels, which leaves columns 328 and 329 and rows 240 and 241
  // outside every block. With threshold 0, a single unit leaking in from there would show.
  Frame base(330, 242, 100);
  Arm(d, base, 0);
  Frame edge = base;
  edge.FillLuma(328, 0, 2, 242, 255);
  edge.FillLuma(0, 240, 330, 2, 255);
  EXPECT_EQ(Analyse(d, edge), 1);
  EXPECT_EQ(ChangedCells(d), 0);
  EXPECT_TRUE(RegionsOf(d).empty());
  EXPECT_EQ(xqtest::CellsOf(d.GetPrevious()), std::vector<int16_t>(82 * 60, 1600));
}

TEST(Detector, FirstCompareAfterCreateOrResetComputesNothing) {
  CXQDetector d;
  Frame base(320, 240, 10);
  Frame moved = base;
  moved.FillLuma(0, 0, 80, 80, 200);  // 400 cells in band (0, 0)
  Arm(d, base);
  ASSERT_EQ(Analyse(d, moved), 1);
  // These results are kept because a Compare without a reference must leave both the difference
  // image and the region list as they were.
  const auto diff = xqtest::CellsOf(d.GetDifference());
  const auto regions = RegionsOf(d);
  ASSERT_EQ(regions, (std::vector<Region>{{0, 0, 400}}));

  // A reset before the frame and one between its Downsample and its Compare.
  for (int resetAfterDownsample = 0; resetAfterDownsample < 2; ++resetAfterDownsample) {
    if (!resetAfterDownsample) d.Reset();
    ASSERT_EQ(d.Downsample(base.data()), 1);
    if (resetAfterDownsample) d.Reset();
    EXPECT_EQ(d.Compare(), 0);
    EXPECT_EQ(xqtest::CellsOf(d.GetDifference()), diff);
    EXPECT_EQ(RegionsOf(d), regions);
    // The swap is still needed after a Compare that computed nothing; it makes this frame the
    // reference for the next one.
    d.Swap();
  }
  // Armed again: the next frame is measured against the last one.
  EXPECT_EQ(Analyse(d, base), 1);
  EXPECT_EQ(ChangedCells(d), 0);
  EXPECT_TRUE(RegionsOf(d).empty());
}

TEST(Detector, ThresholdIsExclusiveAndCompared) {
  struct Case {
    uint32_t threshold;
    int newSum;  // block (5, 5) goes from 0 to this
    int changed;
  };
  // A cell changes when its difference is strictly above the threshold, so 1000 against 1000 is
  // unchanged and 1001 is changed. The two huge thresholds must be compared as unsigned numbers,
  // or 4294967295 would act as -1.
  const Case cases[] = {{1000, 1000, 0}, {1000, 1001, 1}, {0, 1, 1},           {0, 0, 0},
                        {4079, 4080, 1}, {4080, 4080, 0}, {4294967295u, 4080, 0}, {2147483647u, 4080, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threshold << " " << c.newSum);
    CXQDetector d;
    Frame base(320, 240, 0);
    Arm(d, base, c.threshold);
    Frame next = base;
    next.SetBlockSum(5, 5, c.newSum);
    EXPECT_EQ(Analyse(d, next), 1);
    EXPECT_EQ(ChangedCells(d), c.changed);
    if (c.changed) {
      // The cell holds the size of the difference, not just a mark.
      EXPECT_EQ(d.GetDifference()->Cells()[5 * 80 + 5], c.newSum);
    }
  }
}

TEST(Detector, AQuarterOfTheCellsIsStillLocal) {
  // The grid has 80 * 60 = 4800 cells and a quarter is 1200. At 1201 Compare returns 0, yet the
  // difference image is still complete, as the count below shows.
  for (int changed : {1200, 1201}) {
    CXQDetector d;
    Frame base(320, 240, 0);
    Arm(d, base, 0);
    Frame next = base;
    // Blocks are changed row by row from the top left; a sum of 16 raises each pixel by one,
    // enough for threshold 0.
    for (int i = 0; i < changed; ++i) next.SetBlockSum(i % 80, i / 80, 16);
    EXPECT_EQ(Analyse(d, next), changed == 1200 ? 1 : 0);
    EXPECT_EQ(ChangedCells(d), changed);
  }
}

TEST(Detector, GroupsChangedCellsIntoBands) {
  struct Case {
    int w, h;
    std::vector<int> blocks;  // bx, by pairs of changed blocks; {-1, n}: the first n blocks of band rows
    std::vector<Region> want;
  };
  // 320 x 240: bands of 20 x 20 cells.
  std::vector<int> band10;
  // Columns 20 to 39 and rows 0 to 19 fill one band completely, 20 * 20 = 400 cells.
  for (int by = 0; by < 20; ++by)
    for (int bx = 20; bx < 40; ++bx) band10.insert(band10.end(), {bx, by});
  // All twelve bands, band (c, r) with 1 + c + 4r changed cells on its top row.
  std::vector<int> twelve;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      for (int i = 0; i <= c + 4 * r; ++i) twelve.insert(twelve.end(), {20 * c + i, 20 * r});
  std::vector<Region> twelveWant;
  // Band k is column k % 4, row k / 4 with k + 1 cells. The list runs from the largest count down,
  // so k = 11, band (3, 2) with 12 cells, comes first.
  for (int k = 11; k >= 0; --k) twelveWant.push_back({k % 4, k / 4, k + 1});
  // 330 x 242 (82 x 60 cells): the narrow fifth column band holds columns 80, 81.
  const std::vector<int> edgeColumns = {80, 0, 81, 0, 81, 59, 80, 30};
  // 40 x 32 (10 x 8 cells): 5 x 4 bands of 2 x 2 cells, all changed.
  std::vector<int> all20;
  for (int by = 0; by < 8; ++by)
    for (int bx = 0; bx < 10; ++bx) all20.insert(all20.end(), {bx, by});
  // Twenty bands qualify but the list holds 12. They are visited row by row, so bands up to (1, 2)
  // are kept and the rest are dropped; equal counts then keep that order.
  std::vector<Region> first12;
  for (int k = 0; k < 12; ++k) first12.push_back({k % 5, k / 5, 4});
  const Case cases[] = {
      {320, 240, band10, {{1, 0, 400}}},
      {320, 240, twelve, twelveWant},
      {330, 242, edgeColumns, {{4, 0, 2}, {4, 1, 1}, {4, 2, 1}}},
      {40, 32, all20, first12},
      {16, 12, {3, 2, 0, 0, 1, 0}, {{0, 0, 1}, {1, 0, 1}, {3, 2, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " with " << c.blocks.size() / 2 << " blocks");
    CXQDetector d;
    Frame base(c.w, c.h, 0);
    ASSERT_EQ(d.Create(static_cast<uint16_t>(c.w), static_cast<uint16_t>(c.h), 0), 1);
    ASSERT_EQ(Analyse(d, base), 0);
    Frame next = base;
    for (size_t i = 0; i < c.blocks.size(); i += 2) next.SetBlockSum(c.blocks[i], c.blocks[i + 1], 160);
    // The steps are called one by one because Analyse skips Group when Compare returns 0, as it
    // does once more than a quarter of the cells changed.
    ASSERT_EQ(d.Downsample(next.data()), 1);
    d.Compare();  // 40 x 32 changes everything: grouped all the same
    ASSERT_EQ(d.Group(), 1);
    EXPECT_EQ(RegionsOf(d), c.want);
  }
}

TEST(Detector, IdenticalFramesLeaveTheListEmpty) {
  CXQDetector d;
  xqtest::Rng rng(7);
  Frame f(176, 144);
  f.Randomize(rng);
  Arm(d, f, 0);
  EXPECT_EQ(Analyse(d, f), 1);
  EXPECT_TRUE(RegionsOf(d).empty());
}

TEST(Detector, SwapExchangesTheTwoImages) {
  CXQDetector d;
  ASSERT_EQ(d.Create(64, 48, 1000), 1);
  const CXQBlockImage* prev = d.GetPrevious();
  const CXQBlockImage* cur = d.GetCurrent();
  // The images trade roles by pointer, without copying cells, so a pointer obtained before a Swap
  // refers to the other role afterwards.
  d.Swap();
  EXPECT_EQ(d.GetPrevious(), cur);
  EXPECT_EQ(d.GetCurrent(), prev);
  d.Swap();
  EXPECT_EQ(d.GetPrevious(), prev);
  EXPECT_EQ(d.GetCurrent(), cur);
}

// 4096 x 3072 gives bands of 256 x 256 = 65536 cells: a full band saturates
// at 65535 instead of wrapping to 0.
TEST(Detector, BandCountsSaturate) {
  CXQDetector d;
  Frame base(4096, 3072, 0);
  Arm(d, base, 0);
  Frame next = base;
  // 1024 x 1024 pixels are 256 x 256 cells, each with a sum of 16. Together with the 256 cells of
  // the next band this is 65792 changed cells, well under a quarter of the 1024 x 768 grid, so
  // Compare still returns 1.
  next.FillLuma(0, 0, 1024, 1024, 1);        // band (0, 0), all of it
  next.FillLuma(1024, 0, 1024, 4, 1);        // band (1, 0), one row
  EXPECT_EQ(Analyse(d, next), 1);
  EXPECT_EQ(RegionsOf(d), (std::vector<Region>{{0, 0, 65535}, {1, 0, 256}}));
}

TEST(Detector, CallsOnAnEmptyDetectorFail) {
  CXQDetector d;
  Frame f(16, 12);
  // Without images each step must return 0 instead of touching memory.
  EXPECT_EQ(d.Downsample(f.data()), 0);
  EXPECT_EQ(d.Compare(), 0);
  EXPECT_EQ(d.Swap(), 0);
  EXPECT_EQ(d.Group(), 0);
  ASSERT_EQ(d.Create(16, 12, 0), 1);
  EXPECT_EQ(d.Downsample(nullptr), 0);
}

// A luma plane is refused without a byte read (a read past the one byte given
// is caught by AddressSanitizer) and the current image is left as it was.
TEST(Detector, LumaPlaneRefusals) {
  struct Case {
    const char* what;
    bool create;
    bool null;
    size_t stride;
  };
  // The last stride is just large enough that 240 times it no longer fits in size_t. A check made
  // on the wrapped product would see a small number and accept it.
  const Case cases[] = {
      {"empty detector", false, false, 320},
      {"null plane", true, true, 320},
      {"stride below the width", true, false, 319},
      {"stride 0", true, false, 0},
      {"240 rows of this stride pass the address space", true, false, SIZE_MAX / 240 + 1},
  };
  const unsigned char one = 9;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CXQDetector d;
    if (c.create) {
      ASSERT_EQ(d.Create(320, 240, 1000), 1);
    }
    EXPECT_EQ(d.DownsampleLuma(c.null ? nullptr : &one, c.stride), 0);
    if (c.create) {
      // A new current image is all zero, so a sum written before the refusal would show up here.
      EXPECT_EQ(xqtest::CellsOf(d.GetCurrent()), std::vector<int16_t>(80 * 60, 0));
    }
  }
}

}  // namespace

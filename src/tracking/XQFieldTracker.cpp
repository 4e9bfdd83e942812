#include "tracking/XQFieldTracker.h"

#include <cstring>
#include <limits>
#include <utility>

#include "tracking/XQFieldAlloc.h"
#include "tracking/dsp/XQFieldKernels.h"
#include "xqtrack/XQPlatform.h"

namespace {

// Differences of block sums count as this at most for the median; noise that
// large leaves the picture useless anyway.
constexpr uint32_t kMedianCap = 1023;
// The noise is sampled on every 7th block (odd, so that the samples do not
// line up in columns of the grid).
constexpr size_t kNoiseStep = 7;

struct Range {
  uint32_t XQTrackingOptions::*field;
  uint32_t max;
};
constexpr Range kRanges[] = {
    {&XQTrackingOptions::noiseFactor, 1000},     {&XQTrackingOptions::minThreshold, 4080},
    {&XQTrackingOptions::backgroundMs, 60000},   {&XQTrackingOptions::minBlocksPermille, 250},
    {&XQTrackingOptions::minNeighbours, 8},
    {&XQTrackingOptions::evidenceFrames, 100},   {&XQTrackingOptions::aimCentroid, 1},
    {&XQTrackingOptions::deadZonePermille, 500}, {&XQTrackingOptions::leadFrames, 100},
    {&XQTrackingOptions::stillFrames, 100},
    {&XQTrackingOptions::settleFloorMs, 60000}, {&XQTrackingOptions::settleOnArrival, 1},
    {&XQTrackingOptions::maxLeadPermille, 1000}, {&XQTrackingOptions::yieldMs, 60000},
    {&XQTrackingOptions::flickerLimit, 255},
};

// The bands of the detector's grouping: column bands of bw / 4 cells, row
// bands of bh / 3 cells, narrow edge bands where those do not divide.
struct BandLayout {
  size_t cb;
  size_t rb;
  size_t cols;
  size_t rows;
};
BandLayout Bands(size_t bw, size_t bh) {
  BandLayout b{bw >> 2, bh / 3, 0, 0};
  if (b.cb == 0 || b.rb == 0) return BandLayout{1, 1, 0, 0};
  b.cols = (bw + b.cb - 1) / b.cb;
  b.rows = (bh + b.rb - 1) / b.rb;
  return b;
}

int Abs(int v) { return v < 0 ? -v : v; }

// The picture coordinate of the centroid of n blocks whose block coordinates
// sum to `sum`: the middle of the mean block, rounded to the nearest.
int Centre(uint64_t sum, uint64_t n) { return static_cast<int>((sum * 4 + 2 * n) / n); }

// A lead within permille / 1000 of `size` either way; 0: no limit.
int64_t Limit(int64_t lead, uint32_t permille, int size) {
  if (permille == 0) return lead;
  const int64_t most = (static_cast<int64_t>(permille) * size) / 1000;
  return lead > most ? most : lead < -most ? -most : lead;
}

// Word w of a row of bits (bit x of word w is block 64 w + x) moved one block
// east or west, the neighbouring words' edge bits carried over; beyond the
// row, zeros.
uint64_t FromWest(const uint64_t* row, size_t w) { return (row[w] << 1) | (w > 0 ? row[w - 1] >> 63 : 0); }
uint64_t FromEast(const uint64_t* row, size_t w, size_t words) {
  return (row[w] >> 1) | (w + 1 < words ? row[w + 1] << 63 : 0);
}

// The sum and carry of three one-bit planes.
void Add3(uint64_t a, uint64_t b, uint64_t c, uint64_t& sum, uint64_t& carry) {
  const uint64_t ab = a ^ b;
  sum = ab ^ c;
  carry = (a & b) | (ab & c);
}

// Word w of the blocks of a row with at least `need` (1 to 8) of their eight
// neighbours changed: the neighbours counted in bit planes, 64 blocks at once
// (`above` and `below` are rows of zeros beyond the picture's edges).
uint64_t Supported(const uint64_t* above, const uint64_t* line, const uint64_t* below, size_t w, size_t words,
                   uint32_t need) {
  uint64_t s0, c0, s1, c1, ones, c2, t, c3;
  Add3(FromWest(above, w), above[w], FromEast(above, w, words), s0, c0);
  Add3(FromWest(below, w), below[w], FromEast(below, w, words), s1, c1);
  const uint64_t west = FromWest(line, w), east = FromEast(line, w, words);
  Add3(s0, s1, west ^ east, ones, c2);
  Add3(c0, c1, west & east, t, c3);  // weight 2, its carry weight 4
  const uint64_t twos = t ^ c2;
  const uint64_t c4 = t & c2;
  // count >= need, from the highest plane down.
  const uint64_t planes[4] = {ones, twos, c3 ^ c4, c3 & c4};
  uint64_t ge = 0, eq = ~uint64_t{0};
  for (int b = 3; b >= 0; --b) {
    const uint64_t p = planes[b];
    if ((need >> b) & 1u) {
      eq &= p;
    } else {
      ge |= eq & p;
      eq &= ~p;
    }
  }
  return ge | eq;
}

// Bits lo to hi - 1 of a word (lo < hi <= 64).
uint64_t BitRange(size_t lo, size_t hi) {
  const uint64_t upTo = hi >= 64 ? ~uint64_t{0} : (uint64_t{1} << hi) - 1;
  return upTo & ~((uint64_t{1} << lo) - 1);
}

// The number of set bits of a word and the sum of their positions, a run of
// consecutive bits at a time: a solid patch takes one step per word.
void RunSums(uint64_t bits, uint32_t& count, uint64_t& sum) {
  while (bits != 0) {
    const uint64_t low = bits & (0 - bits);
    const uint64_t rest = bits + low;     // the lowest run cleared, a carry just above it
    const uint64_t carry = rest & ~bits;  // none when the run ends at the top
    const size_t from = xq::LowestBit(low);
    const size_t length = (carry != 0 ? xq::LowestBit(carry) : 64) - from;
    count += static_cast<uint32_t>(length);
    sum += static_cast<uint64_t>(from) * length + (static_cast<uint64_t>(length) * (length - 1)) / 2;
    bits &= rest;
  }
}

}  // namespace

XQChannelSetup::XQChannelSetup() : options(XQExactTrackingOptions()), maskCols(0), maskRows(0) {}

XQTrackingOptions XQExactTrackingOptions() {
  XQTrackingOptions o{};
  o.size = sizeof(XQTrackingOptions);
  return o;
}

XQTrackingOptions XQFieldTrackingOptions() {
  XQTrackingOptions o = XQExactTrackingOptions();
  o.noiseFactor = 50;
  o.minThreshold = 300;
  o.backgroundMs = 1500;
  o.minBlocksPermille = 2;
  o.minNeighbours = 2;
  o.evidenceFrames = 3;
  o.aimCentroid = 1;
  o.deadZonePermille = 130;
  o.leadFrames = 25;
  o.stillFrames = 1;
  o.settleFloorMs = 120;
  o.settleOnArrival = 1;
  o.maxLeadPermille = 140;
  o.yieldMs = 1000;
  o.flickerLimit = 2;
  return o;
}

namespace xq {

int ValidTrackingOptions(const XQTrackingOptions& options) {
  if (options.size != sizeof(XQTrackingOptions)) return 0;
  for (const Range& r : kRanges) {
    if (options.*r.field > r.max) return 0;
  }
  return 1;
}

int IsExactTrackingOptions(const XQTrackingOptions& options) {
  for (const Range& r : kRanges) {
    if (options.*r.field != 0) return 0;
  }
  return 1;
}

}  // namespace xq

CXQFieldTracker::CXQFieldTracker()
    : m_setup(nullptr),
      m_options(XQExactTrackingOptions()),
      m_width(0),
      m_height(0),
      m_bw(0),
      m_bh(0),
      m_active(0),
      m_reset(1),
      m_noiseSamples(0),
      m_noiseVisible(0),
      m_median(0),
      m_visible(0),
      m_noise16(0),
      m_noiseKnown(0),
      m_lastTick(0),
      m_evidence(0),
      m_evidenceRow(0),
      m_evidenceCol(0),
      m_firstX(0),
      m_firstY(0),
      m_settlePrimed(0),
      m_stillCount(0),
      m_settleTravel(0),
      m_settlePrevAt(0),
      m_settleStillAt(0),
      m_settleMoved(0),
      m_settleArrived(0),
      m_settleUnconfirmed(0),
      m_settleTurned(0),
      m_sumX{},
      m_all{},
      m_sumY{},
      m_moving{},
      m_movingX{},
      m_movingY{},
      m_bandRun{},
      m_moveX(0),
      m_moveY(0),
      m_movePending(0),
      m_aimedX(0),
      m_aimedY(0),
      m_aimedValid(0),
      m_lookValid(0),
      m_holding(0),
      m_holdSince(0),
      m_heldAt(0),
      m_sequence(0),
      m_reason(XQ_DIAG_NOTHING_YET),
      m_threshold(0),
      m_changed(0),
      m_bands{},
      m_mapFromDetector(0),
      m_mapValid(0),
      m_regionCol(-1),
      m_regionRow(-1),
      m_regionCount(0),
      m_aimX(-1),
      m_aimY(-1) {}

CXQFieldTracker::~CXQFieldTracker() = default;

void CXQFieldTracker::Destroy() {
  m_cur.reset();
  m_prev.reset();
  m_background.reset();
  m_mask.reset();
  m_noise.reset();
  m_hidden.reset();
  m_diff.reset();
  m_dist.reset();
  m_colScratch.reset();
  m_diffWritten.reset();
  m_rowPeak.reset();
  m_visibleBits.reset();
  m_changedBits.reset();
  m_loneBits.reset();
  m_sinceBits.reset();
}

int CXQFieldTracker::Create(uint16_t width, uint16_t height) {
  const XQTrackingOptions options = m_setup != nullptr ? m_setup->options : XQExactTrackingOptions();
  const bool masked = m_setup != nullptr && m_setup->mask != nullptr;
  const bool active = masked || !xq::IsExactTrackingOptions(options);
  const size_t bw = width >> 2;
  const size_t bh = height >> 2;
  const size_t n = bw * bh;
  if (active && n != 0) {
    // Everything is allocated before anything changes: a failure leaves the
    // tracker as it was.
    auto cur = xq::ZeroedArray<int16_t>(n);
    auto prev = xq::ZeroedArray<int16_t>(n);
    auto background = xq::ZeroedArray<int16_t>(n);
    auto mask = xq::ZeroedArray<unsigned char>(n);
    auto noise = xq::ZeroedArray<uint16_t>(n / kNoiseStep + 1);
    auto hidden = xq::ZeroedArray<uint16_t>(n / kNoiseStep + 1);
    // Only without the background, whose distances the map is made of then:
    // the frame-to-frame distances as the detector's pass makes them, its
    // column counts (unused), and its flags of groups of 16 distances known
    // to be zero (the distances start as zeros).
    const bool frameDiff = options.backgroundMs == 0;
    std::unique_ptr<uint16_t[]> diff, colScratch;
    std::unique_ptr<uint8_t[]> diffWritten;
    if (frameDiff) {
      diff = xq::ZeroedArray<uint16_t>(n);
      colScratch = xq::ZeroedArray<uint16_t>(bw);
      diffWritten = xq::ZeroedArray<uint8_t>(bh * (bw / 16) + 1);
      if (!diff || !colScratch || !diffWritten) return 0;
    }
    auto dist = xq::ZeroedArray<uint16_t>(n);
    auto rowPeak = xq::ZeroedArray<uint32_t>(bh);
    // The map as bits, 64 blocks a word, rows of whole words: the visible
    // blocks, the changed ones (and a row of zeros beyond the picture's
    // edges), of these the lone ones, and those changed since the last frame.
    const size_t bits = ((bw + 63) / 64) * bh;
    auto visibleBits = xq::ZeroedArray<uint64_t>(bits);
    auto changedBits = xq::ZeroedArray<uint64_t>(bits + (bw + 63) / 64);
    auto loneBits = xq::ZeroedArray<uint64_t>(bits);
    auto sinceBits = xq::ZeroedArray<uint64_t>(bits);
    if (!cur || !prev || !background || !mask || !noise || !hidden || !dist || !rowPeak || !visibleBits ||
        !changedBits || !loneBits || !sinceBits)
      return 0;
    // Against the previous frame every change is short, a target's too: the
    // flicker cells need the background.
    if (options.flickerLimit == 0 || options.backgroundMs == 0) {
      m_flicker.Destroy();
    } else if (!m_flicker.Create(bw, bh, options.flickerLimit)) {
      return 0;
    }
    m_cur = std::move(cur);
    m_prev = std::move(prev);
    m_background = std::move(background);
    m_mask = std::move(mask);
    m_noise = std::move(noise);
    m_hidden = std::move(hidden);
    m_diff = std::move(diff);
    m_dist = std::move(dist);
    m_colScratch = std::move(colScratch);
    m_diffWritten = std::move(diffWritten);
    m_rowPeak = std::move(rowPeak);
    m_visibleBits = std::move(visibleBits);
    m_changedBits = std::move(changedBits);
    m_loneBits = std::move(loneBits);
    m_sinceBits = std::move(sinceBits);
  } else {
    Destroy();
    m_flicker.Destroy();
  }
  m_options = options;
  m_width = width;
  m_height = height;
  m_bw = bw;
  m_bh = bh;
  m_words = (bw + 63) / 64;
  m_active = active && n != 0 ? 1 : 0;
  m_noise16 = 0;
  m_noiseKnown = 0;
  ScaleMask();
  HideSamples();
  Reset();
  m_sequence = 0;
  m_reason = XQ_DIAG_NOTHING_YET;
  m_threshold = 0;
  m_changed = 0;
  m_mapValid = 0;
  m_mapFromDetector = 0;
  m_regionCol = m_regionRow = -1;
  m_regionCount = 0;
  m_aimX = m_aimY = -1;
  m_movePending = 0;
  m_lookValid = 0;
  m_holding = 0;
  return 1;
}

int CXQFieldTracker::Apply() { return Create(m_width, m_height); }

// Each block takes the host's cell under its centre.
void CXQFieldTracker::ScaleMask() {
  const size_t n = m_bw * m_bh;
  m_visible = static_cast<uint32_t>(n);
  if (!m_mask) return;
  std::memset(m_mask.get(), 0, n);
  if (m_setup == nullptr || !m_setup->mask) return;
  const uint64_t cols = static_cast<uint64_t>(m_setup->maskCols);
  const uint64_t rows = static_cast<uint64_t>(m_setup->maskRows);
  uint32_t masked = 0;
  for (size_t by = 0; by < m_bh; ++by) {
    const uint64_t hy = ((2 * by + 1) * rows) / (2 * m_bh);
    for (size_t bx = 0; bx < m_bw; ++bx) {
      const uint64_t hx = ((2 * bx + 1) * cols) / (2 * m_bw);
      if (m_setup->mask[hy * cols + hx] != 0) {
        m_mask[by * m_bw + bx] = 1;
        ++masked;
      }
    }
  }
  m_visible -= masked;
}

// What depends on the mask alone, the same in every frame: the noise samples
// under it (0xFFFF there), and the bits of the blocks not under it.
void CXQFieldTracker::HideSamples() {
  m_noiseVisible = 0;
  if (!m_hidden) return;
  const size_t n = m_bw * m_bh;
  for (size_t by = 0; by < m_bh; ++by) {
    uint64_t* const row = m_visibleBits.get() + by * m_words;
    for (size_t w = 0; w < m_words; ++w) row[w] = 0;
    for (size_t bx = 0; bx < m_bw; ++bx) {
      row[bx / 64] |= static_cast<uint64_t>(m_mask[by * m_bw + bx] == 0 ? 1u : 0u) << (bx % 64);
    }
  }
  for (size_t i = 0, j = 0; i < n; i += kNoiseStep, ++j) {
    m_hidden[j] = m_mask[i] ? 0xFFFF : 0;
    m_noiseVisible += m_mask[i] ? 0u : 1u;
  }
}

void CXQFieldTracker::Reset() {
  m_reset = 1;
  m_evidence = 0;
  m_aimedValid = 0;
  RestartSettle();
}

void CXQFieldTracker::RestartSettle() {
  m_settlePrimed = 0;
  m_stillCount = 0;
  m_settleMoved = 0;
  m_settleArrived = 0;
  m_settleUnconfirmed = 0;
  m_settleTurned = 0;
}

void CXQFieldTracker::BeginSettle(uint32_t travelMs) {
  m_settleTravel = travelMs;
  RestartSettle();
  // A move of the own decision: its point, for where the camera looks after
  // it (a move the host commanded has none).
  m_aimedValid = m_movePending;
  m_aimedX = m_moveX;
  m_aimedY = m_moveY;
  m_movePending = 0;
}

int CXQFieldTracker::TakeReset() {
  const int was = m_reset;
  m_reset = 0;
  return was;
}

void CXQFieldTracker::Downsample(const xq::Picture& frame) {
  const xq::DetectorKernels& kernels = xq::DispatchedDetectorKernels();
  const size_t stride = frame.luma ? frame.stride : static_cast<size_t>(m_width) * 2;
  int16_t* cur = m_cur.get();
  // In one pass, the next row of blocks prefetched while one is summed, as
  // the detector sums them.
  const auto rows = frame.luma ? kernels.downsampleLumaRows : kernels.downsampleRows;
  if (rows != nullptr) {
    rows(frame.data, stride, cur, m_bw, m_bh, nullptr);
    return;
  }
  const auto sums = frame.luma ? kernels.downsampleLumaRow : kernels.downsampleRow;
  for (size_t by = 0; by < m_bh; ++by) sums(frame.data + by * 4 * stride, stride, cur + by * m_bw, m_bw);
}

// The block sums of the frame into m_cur; without the background, whose
// distances the map is made of, also their distances from the last frame
// (m_diff), in the same pass as the detector makes them. Then the noise
// samples. With the background the frame-to-frame distances are taken from
// the sums where they are needed: the samples, and the changed blocks.
void CXQFieldTracker::SumRows(const xq::Picture& frame) {
  m_noiseSamples = 0;
  if (m_options.backgroundMs != 0) {
    Downsample(frame);
    if (m_options.noiseFactor != 0) SampleNoise();
    return;
  }
  const xq::DetectorKernels& sums = xq::DispatchedDetectorKernels();
  const size_t stride = frame.luma ? frame.stride : static_cast<size_t>(m_width) * 2;
  const auto fused = frame.luma ? sums.fusedLumaRows : sums.fusedRows;
  int16_t* cur = m_cur.get();
  const int16_t* prev = m_prev.get();
  // Block sums differ by at most 4080: the detector's difference above 0 is
  // the distance itself.
  int16_t* diff = reinterpret_cast<int16_t*>(m_diff.get());
  if (fused != nullptr) {
    fused(frame.data, stride, prev, cur, diff, m_colScratch.get(), m_bw, 0, m_bh, nullptr, m_diffWritten.get());
  } else {
    const auto rowSums = frame.luma ? sums.downsampleLumaRow : sums.downsampleRow;
    for (size_t by = 0; by < m_bh; ++by) {
      const size_t row = by * m_bw;
      rowSums(frame.data + by * 4 * stride, stride, cur + row, m_bw);
      sums.difference(prev + row, cur + row, diff + row, m_bw, 0);
    }
  }
  if (m_options.noiseFactor != 0) SampleNoise();
}

// The noise samples among the frame-to-frame distances of the block sums:
// every kNoiseStep-th block is sample enough for a median. They are kept
// side by side, capped at the top of the range the median is sought in;
// masked ones as 0xFFFF, above it.
void CXQFieldTracker::SampleNoise() {
  m_noiseSamples = static_cast<uint32_t>(
      xq::DispatchedFieldKernels().samples(m_cur.get(), m_prev.get(), m_bw * m_bh, kNoiseStep,
                                           static_cast<uint16_t>(kMedianCap), m_hidden.get(), m_noise.get()));
}

// The noise of frame-to-frame block differences from their median over the
// visible samples (a moving target covers far fewer than half of them), as
// a standard deviation: median |d| x 1.4826 for a normal distribution.
uint32_t CXQFieldTracker::EffectiveThreshold(uint32_t recordThreshold) {
  if (m_options.noiseFactor == 0) return recordThreshold;
  if (m_noiseVisible != 0) {
    // The least value that half of the visible samples do not exceed (the
    // masked ones lie above every value sought). Looked for first next to
    // the last frame's, where it mostly stays, then by halving the range
    // left: each step one count over the samples.
    const xq::FieldKernels& kernels = xq::DispatchedFieldKernels();
    const uint16_t* kept = m_noise.get();
    const uint32_t n = m_noiseSamples;
    const uint32_t half = (m_noiseVisible + 1) / 2;
    const auto enough = [&](uint32_t v) {
      return kernels.countAtMost(kept, n, static_cast<uint16_t>(v)) >= half;
    };
    uint32_t low = 0, high = kMedianCap;  // the median lies in [low, high]
    const uint32_t guess = m_median;
    if (enough(guess)) {
      high = guess;
      if (guess > 0) {
        if (enough(guess - 1)) {
          high = guess - 1;
        } else {
          low = guess;
        }
      }
    } else {
      low = guess + 1;
    }
    while (low < high) {
      const uint32_t mid = (low + high) / 2;
      if (enough(mid)) {
        high = mid;
      } else {
        low = mid + 1;
      }
    }
    const uint32_t median = low;
    m_median = median;
    const uint32_t sample16 = (median * 2372u) / 100u;  // x 16 x 1.4826
    if (!m_noiseKnown) {
      m_noise16 = sample16;
      m_noiseKnown = 1;
    } else {
      // Smoothed over a few frames: a single frame of a light change or a
      // big mover does not swing the threshold.
      const int64_t step = (static_cast<int64_t>(sample16) - m_noise16) / 4;
      m_noise16 = static_cast<uint32_t>(static_cast<int64_t>(m_noise16) + step);
    }
  }
  const uint64_t fromNoise = (static_cast<uint64_t>(m_noise16) * m_options.noiseFactor) / 160u;
  const uint32_t floor = m_options.minThreshold < recordThreshold ? m_options.minThreshold : recordThreshold;
  const uint64_t t = fromNoise > floor ? fromNoise : floor;
  return t > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(t);
}

// The background follows the picture by dt / backgroundMs of the way per
// frame (at least 1/1024, so that it follows even without a clock), in
// 1/32768 of the way.
int32_t CXQFieldTracker::BackgroundRate(uint32_t now) {
  const uint32_t dt = now - m_lastTick;
  m_lastTick = now;
  uint64_t a = (static_cast<uint64_t>(dt) << 15) / m_options.backgroundMs;
  if (a > 32767) a = 32767;
  if (a < 32) a = 32;
  return static_cast<int32_t>(a);
}

// The background starts again from the current frame.
void CXQFieldTracker::Rebase(const int16_t* cur) {
  int16_t* bg = m_background.get();
  const size_t n = m_bw * m_bh;
  for (size_t i = 0; i < n; ++i) bg[i] = static_cast<int16_t>(cur[i] << 3);
}

void CXQFieldTracker::Analyse(const xq::Picture& frame, uint32_t recordThreshold, Decision& out) {
  out = Decision{};
  ++m_sequence;
  m_mapFromDetector = 0;
  m_regionCol = m_regionRow = -1;
  m_regionCount = 0;
  m_aimX = m_aimY = -1;
  m_changed = 0;
  m_bands = xq::XQBandCounts{};
  m_movePending = 0;
  const bool flicker = m_options.flickerLimit != 0 && m_options.backgroundMs != 0;
  const uint32_t now = m_options.backgroundMs != 0 || m_options.yieldMs != 0 ? XQGetTickCount() : 0;

  if (m_reset) {
    m_reset = 0;
    m_evidence = 0;
    std::memset(m_bandRun, 0, sizeof m_bandRun);
    // After a move of the own decision: when the settle time's frames never
    // showed the picture change, the camera did not turn (it is at the end of
    // its range, or does not move at all) and still looks where that move
    // aimed.
    m_lookValid = m_aimedValid && m_settlePrimed && !m_settleTurned ? 1 : 0;
    m_aimedValid = 0;
    // A new view (or the first): what flickered in the old one says nothing,
    // unless the settle time found that the camera did not turn. Either way
    // the background starts afresh, and with it every run of changes.
    if (flicker) {
      if (m_settlePrimed && !m_settleTurned) {
        m_flicker.Restart();
      } else {
        m_flicker.Reset(now);
      }
    }
    Downsample(frame);
    if (m_options.backgroundMs != 0) {
      Rebase(m_cur.get());
      m_lastTick = now;
    }
    std::swap(m_cur, m_prev);
    m_mapValid = 0;
    m_reason = XQ_DIAG_REFERENCE;
    if (m_threshold == 0) m_threshold = m_options.noiseFactor != 0 ? m_options.minThreshold : recordThreshold;
    return;
  }

  const bool background = m_options.backgroundMs != 0;
  const int32_t rate = background ? BackgroundRate(now) : 0;
  SumRows(frame);
  const uint32_t threshold = EffectiveThreshold(recordThreshold);
  m_threshold = threshold;
  // The distances from the background, which then takes its step.
  if (background) {
    xq::DispatchedFieldKernels().background(m_cur.get(), m_background.get(), m_dist.get(), m_bw, m_bh, rate,
                                            m_rowPeak.get());
  }
  if (flicker) m_flicker.BeginFrame(now);

  // Changed blocks against the reference, their bands and per band the sums
  // of their coordinates (for the centroid).
  const BandLayout layout = Bands(m_bw, m_bh);
  std::memset(m_sumX, 0, sizeof m_sumX);
  std::memset(m_all, 0, sizeof m_all);
  std::memset(m_sumY, 0, sizeof m_sumY);
  std::memset(m_moving, 0, sizeof m_moving);
  std::memset(m_movingX, 0, sizeof m_movingX);
  std::memset(m_movingY, 0, sizeof m_movingY);
  // Without the background, the frame-to-frame distances as the one pass
  // over the frame left them; with it, its distances, and the block sums of
  // this frame and the last for the changes since then.
  const uint16_t* dist = background ? m_dist.get() : m_diff.get();
  const int16_t* const cur = m_cur.get();
  const int16_t* const prev = m_prev.get();
  const xq::FieldKernels& kernels = xq::DispatchedFieldKernels();
  uint32_t changed = 0;
  const uint32_t support = m_options.minNeighbours;
  // The map as bits, 64 blocks a word, a row in whole words (see Create).
  const size_t words = m_words;
  uint64_t* const changedBits = m_changedBits.get();
  const uint64_t* const noBits = changedBits + m_bh * words;
  const auto bitsOf = [changedBits, words](size_t by) { return changedBits + by * words; };
  const auto sinceOf = [this, words](size_t by) { return m_sinceBits.get() + by * words; };
  const size_t cb = layout.cb;
  // One row's changed blocks into the bands, a word at a time, split where a
  // band ends, the band's figures in registers; the y sums as count x row.
  // With `support`, a block without enough changed neighbours (all eight at
  // once for a word of the row) is marked lone and not counted; so is, with
  // `flicker`, one of the flicker.
  const auto gather = [&](size_t by) {
    const size_t row = by / layout.rb;
    uint64_t* const lone = m_loneBits.get() + by * words;
    const uint64_t* const bits = bitsOf(by);
    const uint64_t* const above = by > 0 ? bitsOf(by - 1) : noBits;
    const uint64_t* const below = by + 1 < m_bh ? bitsOf(by + 1) : noBits;
    // Of the changed blocks, those that changed since the last frame too:
    // where the target is now, without the ghost it left in the background.
    // Without the background, none.
    const uint64_t* const moved = background ? sinceOf(by) : noBits;
    for (size_t w = 0; w < words; ++w) {
      const uint64_t here = bits[w];
      lone[w] = 0;
      if (here == 0) continue;
      const size_t x0 = w * 64;
      uint64_t kept = here;
      // A changed block whose run of changes began where the picture
      // flickers in place does not count; nor does one without enough
      // changed neighbours.
      if (flicker) kept &= ~m_flicker.Hidden(by)[w];
      if (support != 0) kept &= Supported(above, bits, below, w, words, support);
      lone[w] = here & ~kept;
      const uint64_t movedHere = moved[w];
      const size_t end = x0 + 64 < m_bw ? x0 + 64 : m_bw;
      for (size_t col = x0 / cb, start = col * cb; start < end; ++col, start += cb) {
        const size_t lo = start > x0 ? start - x0 : 0;
        const size_t hi = start + cb < end ? start + cb - x0 : end - x0;
        uint64_t all = here & BitRange(lo, hi);
        if (all == 0) continue;
        // Its blocks as runs of set bits, less the lone ones (all of a patch
        // that flickers).
        uint32_t nAll = 0, moving = 0;
        uint64_t sumX = 0, movingX = 0;
        RunSums(all, nAll, sumX);
        const uint64_t loneHere = all & ~kept;
        const uint32_t count = loneHere != 0 ? nAll - xq::Popcount(loneHere) : nAll;
        const uint64_t movedBand = all & movedHere;
        if (movedBand == all) {
          moving = nAll;
          movingX = sumX;
        } else if (movedBand != 0) {
          RunSums(movedBand, moving, movingX);
        }
        sumX += x0 * nAll;
        movingX += x0 * moving;
        changed += count;
        m_bands.n[row][col] += count;
        m_all[row][col] += nAll;
        m_sumX[row][col] += sumX;
        m_sumY[row][col] += static_cast<uint64_t>(nAll) * by;
        m_moving[row][col] += moving;
        m_movingX[row][col] += movingX;
        m_movingY[row][col] += static_cast<uint64_t>(moving) * by;
      }
    }
  };
  // Row by row, the changed bits by the dispatched kernel (a row whose
  // distances from the background all lie within the threshold has none),
  // then band by band along the row, the sums in registers: a band's figures
  // reach the tables once per row (the y sums as count x row). Rows without a
  // changed block end there. With `support` a row is gathered once the row
  // below it is in the map.
  uint32_t raw = 0;       // changed blocks before the neighbour rule
  uint32_t pending = 0;   // changed blocks of the row before, not yet gathered
  for (size_t by = 0; by < m_bh; ++by) {
    const size_t at = by * m_bw;
    uint32_t inRow = 0;
    uint64_t* const bits = bitsOf(by);
    if (background && m_rowPeak[by] <= threshold) {
      for (size_t w = 0; w < words; ++w) bits[w] = 0;
    } else {
      inRow = kernels.changed(dist + at, m_visibleBits.get() + by * words, bits, background ? cur + at : nullptr,
                              prev + at, sinceOf(by), m_bw, threshold);
    }
    raw += inRow;
    // Where runs of changes begin and end: the flicker cells learn.
    if (flicker && (inRow != 0 || m_flicker.HadChanges(by))) m_flicker.Note(by, bits);
    if (support == 0) {
      if (inRow != 0) gather(by);
      continue;
    }
    if (pending != 0) gather(by - 1);
    pending = inRow;
  }
  if (pending != 0) gather(m_bh - 1);
  m_changed = changed;
  m_mapValid = 1;
  std::swap(m_cur, m_prev);  // this frame is the next frame-to-frame reference

  if (raw > m_visible / 4) {
    // A change over a quarter of the picture (light, exposure): nothing to
    // aim at, and the background starts afresh from this frame.
    if (background) Rebase(m_prev.get());
    if (flicker) m_flicker.Reset(now);
    m_evidence = 0;
    std::memset(m_bandRun, 0, sizeof m_bandRun);
    m_reason = XQ_DIAG_GLOBAL_CHANGE;
    return;
  }
  out.local = 1;
  ChooseRegion(out, now);
}

// The strongest region as the detector's list has it: the first twelve bands
// with changed blocks in scan order, counts saturated at 0xFFFF, the first of
// equal counts.
void CXQFieldTracker::ChooseRegion(Decision& out, uint32_t now) {
  const BandLayout layout = Bands(m_bw, m_bh);
  uint64_t needed = (static_cast<uint64_t>(m_visible) * m_options.minBlocksPermille) / 1000u;
  if (needed < 1) needed = 1;
  for (size_t row = 0; row < layout.rows; ++row) {
    for (size_t col = 0; col < layout.cols; ++col) {
      m_bandRun[row][col] = m_bands.n[row][col] >= needed ? m_bandRun[row][col] + 1 : 0;
    }
  }
  uint32_t listed = 0;
  uint32_t best = 0;
  size_t bestRow = 0;
  size_t bestCol = 0;
  for (size_t row = 0; row < layout.rows; ++row) {
    for (size_t col = 0; col < layout.cols; ++col) {
      const uint32_t n = m_bands.n[row][col];
      if (n == 0 || listed == 12) continue;
      ++listed;
      const uint32_t count = n < 0xFFFFu ? n : 0xFFFFu;
      if (count > best) {
        best = count;
        bestRow = row;
        bestCol = col;
      }
    }
  }
  if (best == 0) {
    m_evidence = 0;
    m_reason = XQ_DIAG_NO_MOTION;
    return;
  }
  m_regionCol = static_cast<int32_t>(bestCol);
  m_regionRow = static_cast<int32_t>(bestRow);
  m_regionCount = best;

  if (best < needed) {
    m_evidence = 0;
    m_reason = XQ_DIAG_TOO_FEW_BLOCKS;
    return;
  }
  // The evidence is of one thing that persists: when the strongest region
  // jumped (to a band neither the last one nor its neighbour, as the scattered
  // changes of foliage do), it starts afresh with this frame.
  const int row = static_cast<int>(bestRow);
  const int col = static_cast<int>(bestCol);
  if (m_evidence != 0 && (Abs(row - m_evidenceRow) > 1 || Abs(col - m_evidenceCol) > 1)) m_evidence = 0;
  m_evidenceRow = row;
  m_evidenceCol = col;
  ++m_evidence;
  // The centroid of the changed blocks of the chosen band and its neighbours
  // (a target that straddles two bands), and how far it went since the first
  // frame of this evidence: the target's speed in pixels per frame.
  uint64_t sx = 0, sy = 0, sn = 0, mx = 0, my = 0, mn = 0;
  for (size_t r = bestRow > 0 ? bestRow - 1 : 0; r <= bestRow + 1 && r < layout.rows; ++r) {
    for (size_t c = bestCol > 0 ? bestCol - 1 : 0; c <= bestCol + 1 && c < layout.cols; ++c) {
      sx += m_sumX[r][c];
      sy += m_sumY[r][c];
      sn += m_all[r][c];
      mx += m_movingX[r][c];
      my += m_movingY[r][c];
      mn += m_moving[r][c];
    }
  }
  if (mn >= needed) {
    sx = mx;
    sy = my;
    sn = mn;
  }
  const int cx = Centre(sx, sn);
  const int cy = Centre(sy, sn);
  if (m_evidence == 1) {
    m_firstX = cx;
    m_firstY = cy;
  }
  if (m_evidence < m_options.evidenceFrames) {
    m_reason = XQ_DIAG_NOT_PERSISTENT;
    return;
  }
  out.motion = 1;
  const int w = m_width;
  const int h = m_height;
  if (m_options.aimCentroid) {
    out.central = InDeadZone(cx, cy) ? 1 : 0;
    if (Yield(cx, cy, out.central != 0, needed, now, out)) return;
    // Aimed ahead by the speed times leadFrames, within the picture.
    // At most maxLeadPermille of the picture ahead: a fast target is not
    // aimed so far on that it lands behind the middle.
    const int64_t frames = m_evidence > 1 ? m_evidence - 1 : 1;
    const int64_t ax = cx + Limit((static_cast<int64_t>(cx - m_firstX) * m_options.leadFrames) / frames,
                                  m_options.maxLeadPermille, w);
    const int64_t ay = cy + Limit((static_cast<int64_t>(cy - m_firstY) * m_options.leadFrames) / frames,
                                  m_options.maxLeadPermille, h);
    out.x = static_cast<int>(ax < 0 ? 0 : ax >= w ? w - 1 : ax);
    out.y = static_cast<int>(ay < 0 ? 0 : ay >= h ? h - 1 : ay);
  } else {
    out.central = bestRow == 1 && (bestCol == 1 || bestCol == 2);
    out.x = (static_cast<int>(bestCol) * w) / 4 + w / 8;
    out.y = (static_cast<int>(bestRow) * h) / 3 + (h / 3) / 2;
  }
  m_reason = out.central ? XQ_DIAG_CENTRE : XQ_DIAG_MOVED;
  m_movePending = out.central ? 0 : 1;
  m_moveX = out.x;
  m_moveY = out.y;
}

bool CXQFieldTracker::InDeadZone(int x, int y) const {
  const int64_t zone = m_options.deadZonePermille;
  return static_cast<int64_t>(Abs(x - m_width / 2)) * 1000 <= zone * m_width &&
         static_cast<int64_t>(Abs(y - m_height / 2)) * 1000 <= zone * m_height;
}

bool CXQFieldTracker::Yield(int cx, int cy, bool central, uint64_t needed, uint32_t now, Decision& out) {
  if (m_options.yieldMs == 0) return false;
  const int w = m_width;
  const int h = m_height;
  const BandLayout layout = Bands(m_bw, m_bh);
  // Only a camera that did not follow its last move: it looks at the target
  // in the middle, and at the one in the band that move aimed into or beside
  // it, as well as it can.
  bool looked = false;
  if (m_lookValid) {
    const int col = static_cast<int>(static_cast<size_t>(m_aimedX >> 2) / layout.cb);
    const int row = static_cast<int>(static_cast<size_t>(m_aimedY >> 2) / layout.rb);
    looked = central || (Abs(col - m_regionCol) <= 1 && Abs(row - m_regionRow) <= 1);
  }
  if (!looked) {
    m_holding = 0;
    return false;
  }
  // Held since the first of these decisions, unless a longer while than
  // yieldMs went by without one (the target gone, the camera paused).
  if (!m_holding || now - m_heldAt > m_options.yieldMs) {
    m_holding = 1;
    m_holdSince = now;
  }
  m_heldAt = now;
  if (now - m_holdSince < m_options.yieldMs) return false;
  // The strongest band elsewhere (its centroid beyond a region's width or
  // height from the target held, and not in the middle) with the evidence a
  // move needs, by the centroid of its own changed blocks (those that moved
  // since the last frame when they are enough).
  const uint32_t frames = m_options.evidenceFrames > 1 ? m_options.evidenceFrames : 1;
  uint32_t best = 0;
  int bx = 0, by = 0;
  size_t bestRow = 0, bestCol = 0;
  for (size_t row = 0; row < layout.rows; ++row) {
    for (size_t col = 0; col < layout.cols; ++col) {
      const uint32_t n = m_bands.n[row][col];
      if (n <= best || n < needed || m_bandRun[row][col] < frames) continue;
      const bool moving = m_moving[row][col] >= needed;
      const uint64_t sn = moving ? m_moving[row][col] : m_all[row][col];
      const uint64_t sx = moving ? m_movingX[row][col] : m_sumX[row][col];
      const uint64_t sy = moving ? m_movingY[row][col] : m_sumY[row][col];
      const int x = Centre(sx, sn);
      const int y = Centre(sy, sn);
      if ((Abs(x - cx) * 4 <= w && Abs(y - cy) * 3 <= h) || InDeadZone(x, y)) continue;
      best = n;
      bx = x;
      by = y;
      bestRow = row;
      bestCol = col;
    }
  }
  if (best == 0) {
    // Nothing else to turn to: the camera stays with what it looks at rather
    // than moving again where it did not follow, and the other regions
    // gather their evidence meanwhile.
    out.central = 1;
    m_reason = XQ_DIAG_CENTRE;
    return true;
  }
  m_holding = 0;
  out.central = 0;
  out.x = bx;
  out.y = by;
  m_regionRow = static_cast<int32_t>(bestRow);
  m_regionCol = static_cast<int32_t>(bestCol);
  m_regionCount = best;
  m_reason = XQ_DIAG_MOVED;
  m_movePending = 1;
  m_moveX = bx;
  m_moveY = by;
  return true;
}

CXQFieldTracker::SettleVerdict CXQFieldTracker::SettleFrame(const xq::Picture& frame, uint32_t elapsed,
                                                          uint32_t recordThreshold) {
  if (!m_active || m_options.stillFrames == 0) return kSettling;
  Downsample(frame);
  // Before the first analysed frame (the node was just created) no threshold
  // was measured yet: the one the options start from.
  uint32_t threshold = m_threshold;
  if (threshold == 0) {
    threshold = m_options.noiseFactor == 0 || m_options.minThreshold > recordThreshold ? recordThreshold
                                                                                        : m_options.minThreshold;
  }
  const int16_t* cur = m_cur.get();
  const int16_t* prev = m_prev.get();
  const unsigned char* mask = m_mask.get();
  const size_t n = m_bw * m_bh;
  const auto changedBlocks = [&]() {
    uint32_t changed = 0;
    for (size_t i = 0; i < n; ++i) {
      changed += static_cast<uint32_t>(Abs(cur[i] - prev[i])) > threshold && !mask[i] ? 1u : 0u;
    }
    return changed;
  };
  // A turning camera changes much of the picture; walkers in it do not.
  const auto turned = [this](uint32_t changed) { return changed * 8u > m_visible; };
  if (!m_settlePrimed) {
    m_settlePrimed = 1;
    m_stillCount = 0;
    m_settlePrevAt = elapsed;
    // After a move of the own decision the reference still holds the frame
    // of the move: a camera that turned before this frame shows against it.
    m_settleTurned = m_aimedValid && turned(changedBlocks()) ? 1 : 0;
    std::swap(m_cur, m_prev);
    return kSettling;
  }
  const uint32_t changed = changedBlocks();
  if (turned(changed)) m_settleTurned = 1;
  // Still: the few blocks a moving target changes, not the whole picture's
  // change of a turning camera.
  const bool still = changed * 32u <= m_visible;
  if (m_settleUnconfirmed) {
    m_settleUnconfirmed = 0;
    // Still against the frame taken on arrival: that frame stays the
    // reference and this one is compared with it (nothing swapped).
    if (still) return kSettled;
    // The camera was still turning: the frame taken on arrival is no
    // reference; the frame that ends the settle time will be.
    m_reset = 1;
    m_evidence = 0;
  }
  if (!still && !m_settleMoved) {
    // The camera started after the previous frame.
    m_settleMoved = 1;
    m_settleStillAt = m_settlePrevAt;
  }
  m_settlePrevAt = elapsed;
  std::swap(m_cur, m_prev);
  m_stillCount = still ? m_stillCount + 1 : 0;
  if (elapsed < m_options.settleFloorMs) return kSettling;
  if (m_stillCount >= m_options.stillFrames) return kSettled;
  // Seen turning, and by now it had time to arrive at the open-loop time's
  // speed even had it started right after the last still frame.
  if (m_options.settleOnArrival && m_settleMoved && !m_settleArrived &&
      elapsed - m_settleStillAt >= m_settleTravel) {
    m_settleArrived = 1;
    m_settleUnconfirmed = 1;
    return kArrived;
  }
  return kSettling;
}

void CXQFieldTracker::NoteOutcome(uint32_t reason, const tagXQC_REGION* region, int x, int y,
                                  uint32_t threshold) {
  ++m_sequence;
  m_reason = reason;
  m_threshold = threshold;
  m_mapFromDetector = reason != XQ_DIAG_REFERENCE ? 1 : 0;
  m_mapValid = m_mapFromDetector;
  m_regionCol = region != nullptr ? region->col : -1;
  m_regionRow = region != nullptr ? region->row : -1;
  m_regionCount = region != nullptr ? region->count : 0;
  m_aimX = x;
  m_aimY = y;
  m_evidence = region != nullptr ? 1 : 0;
}

void CXQFieldTracker::NoteReason(uint32_t reason, int x, int y) {
  m_reason = reason;
  m_aimX = x;
  m_aimY = y;
}

int CXQFieldTracker::CopyDiagnostics(const CXQDetector* detector, XQDiagnostics* out) const {
  if (out == nullptr || out->size != sizeof(XQDiagnostics)) return 0;
  const size_t n = m_bw * m_bh;
  out->cols = static_cast<uint32_t>(m_bw);
  out->rows = static_cast<uint32_t>(m_bh);
  if (out->map != nullptr && out->mapCapacity < n) return 0;

  // The map's source: the own path's map, or the detector's difference
  // image (non-zero = changed), or nothing after a reference frame.
  const uint64_t* own = m_active && !m_mapFromDetector ? m_changedBits.get() : nullptr;
  const CXQBlockImage* diff =
      m_mapFromDetector && detector != nullptr && detector->IsCreated() ? detector->GetDifference() : nullptr;
  if (diff != nullptr && diff->CellCount() != n) diff = nullptr;
  const unsigned char* mask = m_active ? m_mask.get() : nullptr;
  const BandLayout layout = Bands(m_bw, m_bh);
  xq::XQBandCounts bands{};
  uint32_t changed = 0;
  for (size_t by = 0; by < m_bh; ++by) {
    for (size_t bx = 0; bx < m_bw; ++bx) {
      const size_t i = by * m_bw + bx;
      unsigned char bits = 0;
      if (m_mapValid && own != nullptr) {
        // A lone block is reported unchanged; a masked one never changed.
        const size_t w = by * m_words + bx / 64;
        const uint64_t changedHere = (own[w] & ~m_loneBits[w]) >> (bx % 64);
        bits = static_cast<unsigned char>((changedHere & 1u ? XQ_DIAG_CHANGED : 0) | (m_mask[i] ? XQ_DIAG_MASKED : 0));
      } else if (m_mapValid && diff != nullptr) {
        bits = diff->Cells()[i] != 0 ? XQ_DIAG_CHANGED : 0;
      } else if (mask != nullptr && mask[i]) {
        bits = XQ_DIAG_MASKED;
      }
      if (bits & XQ_DIAG_CHANGED) {
        ++changed;
        ++bands.n[by / layout.rb][bx / layout.cb];
      }
      if (out->map != nullptr) out->map[i] = bits;
    }
  }
  out->width = m_width;
  out->height = m_height;
  out->sequence = m_sequence;
  out->reason = m_reason;
  out->threshold = m_threshold;
  out->noise = m_active && m_options.noiseFactor != 0 ? (m_noise16 + 8) / 16 : 0;
  out->changed = changed;
  out->visible = m_visible;
  out->bandCols = static_cast<uint32_t>(layout.cols);
  out->bandRows = static_cast<uint32_t>(layout.rows);
  for (size_t r = 0; r < xq::kMaxRowBands; ++r) {
    for (size_t c = 0; c < xq::kMaxColBands; ++c) out->bands[r][c] = bands.n[r][c];
  }
  out->regionCol = m_regionCol;
  out->regionRow = m_regionRow;
  out->regionCount = m_regionCount;
  out->aimX = m_aimX;
  out->aimY = m_aimY;
  out->evidence = m_evidence;
  return 1;
}

// The tracking options of one channel at work: noise-set threshold, a
// background of block sums, evidence before a move, the exclusion mask,
// centroid aim, early settle end, and the diagnostics of the last analysed
// frame (for the plain detector's path too).
#ifndef XQTRACK_TRACKING_XQFIELDTRACKER_H
#define XQTRACK_TRACKING_XQFIELDTRACKER_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tracking/XQDetector.h"
#include "tracking/XQFlicker.h"
#include "xqtrack/XQOptions.h"

#include "tracking/XQPicture.h"

// What the manager keeps per channel, beyond the record: the options and the
// host's mask as given (any grid). It outlives the channel's node.
struct XQChannelSetup {
  XQChannelSetup();
  XQTrackingOptions options;
  std::unique_ptr<unsigned char[]> mask;  // cols x rows, non-zero = ignore; null: none
  int maskCols;
  int maskRows;
};

namespace xq {

// 1 when every field of `options` lies in its range and `size` is this
// build's size of the struct.
int ValidTrackingOptions(const XQTrackingOptions& options);
// 1 when every lever of `options` is off.
int IsExactTrackingOptions(const XQTrackingOptions& options);

}  // namespace xq

class CXQFieldTracker {
 public:
  // The outcome of one analysed frame for the node to act on.
  struct Decision {
    int local;    // 0: reference frame or change over a quarter (no usable motion)
    int motion;   // a region with enough evidence
    int central;  // the motion is in the middle: stay
    int x;        // the point to aim at when motion and not central
    int y;
  };

  CXQFieldTracker();
  CXQFieldTracker(const CXQFieldTracker&) = delete;
  CXQFieldTracker& operator=(const CXQFieldTracker&) = delete;
  ~CXQFieldTracker();

  // The channel's setup (null: none); read on Create and on Apply.
  void Attach(const XQChannelSetup* setup) { m_setup = setup; }
  // For a picture of width x height (the detector's size): builds the grids
  // when the setup asks for the own path, scales the mask onto the block
  // grid, and resets. 0 when the grids could not be allocated (the channel
  // then runs the plain detector).
  int Create(uint16_t width, uint16_t height);
  // The setup changed: as Create with the current size.
  int Apply();
  // Whether the frame step takes this path (options not exact, or a mask).
  int IsActive() const { return m_active; }
  // Whether decisions aim at centroids (not at region centres).
  int AimsAtCentroid() const { return m_active && m_options.aimCentroid != 0; }
  // The next analysed frame only becomes the reference; the evidence is gone.
  void Reset();

  // One analysed frame of the own path.
  void Analyse(const xq::Picture& frame, uint32_t recordThreshold, Decision& out);
  // What a frame during a settle time tells the node.
  enum SettleVerdict {
    kSettling = 0,  // the settle time goes on
    kSettled = 1,   // the picture is still: the settle time is over
    kArrived = 2,   // the camera should have arrived: this frame is the
                    // reference, and the next one is still against it or the
                    // settle time goes on
  };
  // A settle time starts for a move that takes the camera `travelMs` at the
  // open-loop time's speed.
  void BeginSettle(uint32_t travelMs);
  // A frame during a settle time, `elapsed` ms after its start.
  SettleVerdict SettleFrame(const xq::Picture& frame, uint32_t elapsed, uint32_t recordThreshold);

  // The plain detector's path reports here what its frame gave.
  int TakeReset();  // 1 once after each Reset: that frame is a reference
  void NoteOutcome(uint32_t reason, const tagXQC_REGION* region, int x, int y, uint32_t threshold);
  // Own path: the node's verdict on the decision (moved, centre, went home).
  void NoteReason(uint32_t reason, int x, int y);

  // Copies the last analysed frame's figures; `detector` serves the plain
  // path's map. 0 when `out` is not the right size or its map too small
  // (cols and rows are filled then).
  int CopyDiagnostics(const CXQDetector* detector, XQDiagnostics* out) const;

 private:
  void Destroy();
  void RestartSettle();
  void ScaleMask();
  void HideSamples();
  void Downsample(const xq::Picture& frame);
  void SumRows(const xq::Picture& frame);
  void SampleNoise();
  uint32_t EffectiveThreshold(uint32_t recordThreshold);
  // The background's rate for this frame, in 1/32768 of the way.
  int32_t BackgroundRate(uint32_t now);
  void Rebase(const int16_t* sums);
  void ChooseRegion(Decision& out, uint32_t now);
  // When the camera did not follow its last move and the strongest region's
  // target (centroid cx, cy) is one it looks at already, held for yieldMs:
  // `out` aims at the strongest region elsewhere with the evidence, or stays.
  // False: the usual decision.
  bool Yield(int cx, int cy, bool central, uint64_t needed, uint32_t now, Decision& out);
  // Whether a picture point lies in the dead zone around the middle.
  bool InDeadZone(int x, int y) const;

  const XQChannelSetup* m_setup;
  XQTrackingOptions m_options;
  uint16_t m_width;
  uint16_t m_height;
  size_t m_bw;
  size_t m_bh;
  int m_active;
  int m_reset;

  // Own path's grids (allocated only when active).
  std::unique_ptr<int16_t[]> m_cur;
  std::unique_ptr<int16_t[]> m_prev;
  std::unique_ptr<int16_t[]> m_background;  // block sums x 8
  std::unique_ptr<uint16_t[]> m_diff;       // |cur - prev| of the frame at hand (only without the background)
  std::unique_ptr<uint16_t[]> m_dist;       // its distance from the background
  std::unique_ptr<uint16_t[]> m_colScratch;  // the detector's column counts, unused
  std::unique_ptr<uint8_t[]> m_diffWritten;  // the detector's flags of m_diff's groups of 16
  std::unique_ptr<uint32_t[]> m_rowPeak;     // per row of blocks: the largest distance from the background
  // The map of the last analysed frame as bits, m_words to a row of blocks.
  size_t m_words = 0;
  std::unique_ptr<uint64_t[]> m_visibleBits;  // not under the mask
  std::unique_ptr<uint64_t[]> m_changedBits;  // changed (then a row of zeros)
  std::unique_ptr<uint64_t[]> m_loneBits;     // of those, not counted: too few changed neighbours, or flicker
  std::unique_ptr<uint64_t[]> m_sinceBits;    // changed since the last frame too (rows with changed blocks)
  std::unique_ptr<unsigned char[]> m_mask;  // 1 = ignore, on the block grid
  std::unique_ptr<uint16_t[]> m_noise;   // this frame's noise samples
  std::unique_ptr<uint16_t[]> m_hidden;  // 0xFFFF for a sample under the mask, else 0
  uint32_t m_noiseSamples;               // their number
  uint32_t m_noiseVisible;               // of them not under the mask
  uint32_t m_median;                     // the last frame's median of the samples
  uint32_t m_visible;
  xq::FlickerCells m_flicker;  // with flickerLimit: where the picture flickers in place
  uint32_t m_noise16;  // smoothed noise estimate x 16
  int m_noiseKnown;
  uint32_t m_lastTick;
  uint32_t m_evidence;
  int m_evidenceRow;  // the band of the last frame of the evidence
  int m_evidenceCol;
  int m_firstX;  // centroid at the first frame of the current evidence
  int m_firstY;
  int m_settlePrimed;
  uint32_t m_stillCount;
  uint32_t m_settleTravel;    // ms the move takes at the open-loop time's speed
  uint32_t m_settlePrevAt;    // elapsed at the settle's previous frame
  uint32_t m_settleStillAt;   // elapsed at the last frame before the picture changed
  int m_settleMoved;          // the picture changed since the settle began
  int m_settleArrived;        // kArrived was given (once per settle time)
  int m_settleUnconfirmed;    // ... and the next frame has not confirmed it yet
  int m_settleTurned;         // a frame of it changed as a turning camera changes the picture
  uint64_t m_sumX[xq::kMaxRowBands][xq::kMaxColBands];
  // Changed blocks per band, lone ones too: the centroid's weight (the bands
  // count only the blocks with changed neighbours).
  uint32_t m_all[xq::kMaxRowBands][xq::kMaxColBands];
  uint64_t m_sumY[xq::kMaxRowBands][xq::kMaxColBands];
  uint32_t m_moving[xq::kMaxRowBands][xq::kMaxColBands];  // changed against the last frame too
  uint64_t m_movingX[xq::kMaxRowBands][xq::kMaxColBands];
  uint64_t m_movingY[xq::kMaxRowBands][xq::kMaxColBands];
  // Per band: consecutive compared frames it held the blocks a move needs.
  uint32_t m_bandRun[xq::kMaxRowBands][xq::kMaxColBands];
  // The point of this frame's move, taken by the settle time it starts.
  int m_moveX;
  int m_moveY;
  int m_movePending;
  // The last move's point while a settle time runs (m_aimedValid), and after
  // it, when the picture did not show the camera turning, where the camera
  // still looks (m_lookValid).
  int m_aimedX;
  int m_aimedY;
  int m_aimedValid;
  int m_lookValid;
  // The target of the strongest region is one the camera already looks at,
  // since m_holdSince.
  int m_holding;
  uint32_t m_holdSince;
  uint32_t m_heldAt;  // the last decision that found it held

  // Diagnostics of the last analysed frame.
  uint32_t m_sequence;
  uint32_t m_reason;
  uint32_t m_threshold;
  uint32_t m_changed;
  xq::XQBandCounts m_bands;
  int m_mapFromDetector;  // plain path: the detector's difference image is the map
  int m_mapValid;
  int32_t m_regionCol;
  int32_t m_regionRow;
  uint32_t m_regionCount;
  int32_t m_aimX;
  int32_t m_aimY;
};

#endif  // XQTRACK_TRACKING_XQFIELDTRACKER_H

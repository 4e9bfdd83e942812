// xqtrack: per-channel tracking options, the exclusion mask and what a
// channel's last analysed frame showed.
#ifndef XQTRACK_XQOPTIONS_H
#define XQTRACK_XQOPTIONS_H

#include <cstdint>

#include "XQPlatform.h"

// How a channel looks for motion. Every field at 0 (with `size` set) is the
// plain detector: the record's fixed threshold (field 17), a comparison with
// the previous analysed frame, any changed block moves the camera, aims at
// region centres, the open-loop settle time. Each field switches on one
// lever; the ranges are those SetTrackingOptions accepts.
struct XQTrackingOptions {
  uint32_t size;  // sizeof(XQTrackingOptions)

  // Effective threshold from the measured noise of block differences:
  // noiseFactor / 10 times the noise's standard deviation (a robust estimate
  // over the picture, so that a moving target does not raise it). Never above
  // field 17 unless the noise itself demands more; never below
  // min(minThreshold, field 17). 0: field 17 as it is. 0-1000.
  uint32_t noiseFactor;
  // Floor of the effective threshold, in block-sum units (a 4 x 4 block sums
  // 16 luma bytes). Used only with noiseFactor. 0-4080.
  uint32_t minThreshold;
  // Compare with a background of block sums that follows the picture with
  // this time constant (milliseconds of the tick counter) instead of with the
  // previous frame, so that slow movers add up. 0: the previous frame.
  // 0-60000.
  uint32_t backgroundMs;
  // A move needs the strongest region to hold at least this many changed
  // blocks per mille of the visible (unmasked) blocks, at least one.
  // 0-250.
  uint32_t minBlocksPermille;
  // ... over this many consecutive compared frames, the strongest region of
  // each the same as the last one's or its neighbour (changes that jump
  // about the picture start the count afresh). 0 and 1: one frame. 0-100.
  uint32_t evidenceFrames;
  // A changed block counts (for the region and the evidence; the aim's
  // centroid weighs every changed block) only when at least this many of its
  // eight neighbours changed too: the solid patch a body makes, not the
  // scattered blocks of swaying foliage or noise. 0: every changed block
  // counts. 0-8.
  uint32_t minNeighbours;
  // 1: aim at the centroid of the chosen region's changed blocks, and stay
  // when it lies within deadZonePermille of the picture's middle (per mille
  // of width and height, each way). 0: aim at the region's centre and stay
  // for the two middle regions of the middle row.
  uint32_t aimCentroid;      // 0-1
  uint32_t deadZonePermille;  // 0-500; only with aimCentroid
  // With aimCentroid: aim where the target will be this many frames on, at
  // the speed its centroid showed over the evidence frames (the time the
  // camera takes to get there, and some). 0-100.
  uint32_t leadFrames;
  // End the settle time after a move once this many consecutive frames were
  // still (fewer changed blocks than a move needs), but not before
  // settleFloorMs; the open-loop settle time stays the upper bound. 0: the
  // full open-loop time. 0-100.
  uint32_t stillFrames;
  uint32_t settleFloorMs;  // 0-60000
  // With stillFrames: 1 also ends it on the first frame by which a camera
  // seen turning had time to arrive (at the open-loop time's speed, counted
  // from the last frame before the picture changed); the next frame must be
  // still against that one, or the settle time goes on. 0-1.
  uint32_t settleOnArrival;
  // With leadFrames: the lead at most this per mille of the width (of the
  // height for up and down), so that a fast target is not aimed so far ahead
  // that it lands behind the middle. 0: no limit. 0-1000.
  uint32_t maxLeadPermille;
  // With aimCentroid, for a camera that did not follow its last move (the
  // picture showed no turn after it: the end of its pan range, a camera that
  // does not move): a target it looks at already (its centroid in the dead
  // zone, or in the band that move aimed into or a neighbour) holds it this
  // long (milliseconds of the tick counter). Then the strongest region
  // elsewhere (its centroid beyond a region's width or height from the
  // target's, outside the dead zone) that held the blocks a move needs over
  // the evidence frames moves the camera to its centroid; with none, the
  // camera stays (XQ_DIAG_CENTRE) rather than moving again where it did not
  // follow. A camera that follows its moves decides as without. 0: off.
  // 0-60000.
  uint32_t yieldMs;
  // A changed block counts (for the region and the evidence) only when its
  // run of changes began while the small cell of the picture it lies in
  // (about a fortieth of the width on each side) had flickered fewer than
  // this many times per four of its blocks lately: runs of changes of its
  // blocks that ended within 150 ms, as leaves in the wind make while the
  // camera stands still; a target that passes changes a block in one long
  // run. The counts halve every 2 s; they start afresh when the camera turns
  // or the light changes, and stay over a settle time whose frames showed
  // no turn. Only with backgroundMs (against the previous frame every
  // change is short). 0: every changed block counts. 0-255.
  uint32_t flickerLimit;
};

// Bits of the changed-block map of XQDiagnostics, one byte per block.
constexpr unsigned char XQ_DIAG_CHANGED = 1;  // counted as changed
constexpr unsigned char XQ_DIAG_MASKED = 2;   // under the mask: never counted

// Why the last analysed frame did or did not move the camera.
enum XQDiagnosticReason : uint32_t {
  XQ_DIAG_NOTHING_YET = 0,   // no frame analysed since the node was created
  XQ_DIAG_MOVED = 1,         // aimed at aimX, aimY
  XQ_DIAG_REFERENCE = 2,     // the frame only became the reference
  XQ_DIAG_NO_MOTION = 3,     // no changed block
  XQ_DIAG_GLOBAL_CHANGE = 4,  // more than a quarter of the visible blocks changed
  XQ_DIAG_CENTRE = 5,        // the motion is in the middle of the picture, or
                             // where a camera that did not follow looks (yieldMs)
  XQ_DIAG_TOO_FEW_BLOCKS = 6,  // the strongest region held fewer than a move needs
  XQ_DIAG_NOT_PERSISTENT = 7,  // not yet enough consecutive frames with motion
  XQ_DIAG_WENT_HOME = 8,     // no motion and the return-home delay was over
};

// Filled by CXQManager::GetDiagnostics. The host sets `size`, and `map` and
// `mapCapacity` when it wants the changed-block map.
struct XQDiagnostics {
  uint32_t size;         // in: sizeof(XQDiagnostics)
  uint32_t mapCapacity;  // in: bytes at map
  unsigned char* map;    // in: null or a buffer of cols x rows bytes (row by row)
  uint32_t cols;         // out: blocks per row (width / 4)
  uint32_t rows;         // out: rows of blocks (height / 4)
  uint32_t width;        // out: the picture in pixels
  uint32_t height;
  uint32_t sequence;     // out: frames analysed since the node was created
  uint32_t reason;       // out: an XQDiagnosticReason
  uint32_t threshold;    // out: the effective threshold
  uint32_t noise;        // out: the noise estimate (standard deviation); 0 when not measured
  uint32_t changed;      // out: blocks counted as changed
  uint32_t visible;      // out: blocks not under the mask
  uint32_t bandCols;     // out: column and row bands in use (4 x 3, or 5 / 4 with narrow edge bands)
  uint32_t bandRows;
  uint32_t bands[5][7];  // out: changed blocks per band, [row][col]
  int32_t regionCol;     // out: the chosen (strongest) region; -1 when none
  int32_t regionRow;
  uint32_t regionCount;
  int32_t aimX;          // out: the picture point aimed at; -1 when no move
  int32_t aimY;
  uint32_t evidence;     // out: consecutive compared frames with enough changed blocks
};

// Today's behaviour, what every channel has until changed: all levers off.
XQ_API XQTrackingOptions XQExactTrackingOptions();
// The recommended set for real cameras.
XQ_API XQTrackingOptions XQFieldTrackingOptions();

#endif  // XQTRACK_XQOPTIONS_H

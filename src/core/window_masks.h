// The bank of window tables of one block geometry.
//
// Consecutive blocks of N samples overlap by `overlap` samples. Every stage that
// works on a whole block reads the same family of curves over the block's sample
// positions 0 .. N - 1: the window the block was taken through (F, never below
// 0.001), a flatter window (C, never below 0.04), the cross-fade shape of the
// overlapping ends (W) and several reciprocals and softened reciprocals that undo
// or re-apply F. WindowMasks keeps them as tables indexed by the position; a
// paired table holds every value twice, for interleaved left and right samples.
//
// Real-time contract: the constructor allocates every table once (64-byte
// aligned). update() runs on the engine thread between blocks; it allocates
// nothing, borrows two scratch buffers for the duration of a rebuild, and rebuilds
// only when the geometry or the SSB switch changed. Stages only read the tables.
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"

namespace orvalis {

struct BlockContext;

class WindowMasks {
 public:
  static constexpr int kPairedPositions = 16544;    // room of a paired table, in positions
  static constexpr int kSinglePositions = 16704;    // room of a single table
  static constexpr int kUnityHalfPositions = 8512;  // room of unity_half
  static constexpr int kEdgeFadeCapacity = 64;      // the longest edge fade (SSB on)
  static constexpr int kMaxBlockLength = 16384;     // samples; the MPX context's largest block

  WindowMasks();
  WindowMasks(const WindowMasks&) = delete;
  WindowMasks& operator=(const WindowMasks&) = delete;

  // Sets context.hop := block_length - overlap, then rebuilds the tables for the
  // context's geometry unless block length, both overlaps, the block order and the
  // SSB switch all equal those of the last rebuild. Claims and releases the
  // scratch buffers "WindowMasks::window_shape" and
  // "WindowMasks::window_shape_smooth" of the context's pool. A geometry that does
  // not fit the tables (block length above 16,384 or below 2, overlap outside
  // 0 .. N/2) is reported to the assertion log and leaves the tables as they were.
  void update(BlockContext& context, bool ssb);

  // Paired tables: positions p at floats 2p and 2p + 1.
  float* soft_inverse_pairs;   // 1 / (e + (1 - e) F)
  float* upper_inverse_pairs;  // 1 in the lower half, 1 / max(F, 0.1) in the upper half
  float* soft_window_pairs;    // e + (1 - e) F
  float* block_window_pairs;   // F

  // Single tables.
  float* block_window;         // F: the window every block is taken through
  float* crossfade;            // W / F: turns a block window into the cross-fade shape
  float* crossfade_2;          // the same values, for the output side
  float* soft_inverse;         // 1 / (e + (1 - e) F)
  float* soft_inverse_b;       // 1 / (b + (1 - b) F)
  float* soft_inverse_split;   // e in the lower half, the far smaller f in the upper half
  float* block_over_flat;      // F / C
  float* flat_over_block;      // C / F
  float* soft_window;          // e + (1 - e) F
  float* inverse;              // 1 / max(F, 1e-10)
  float* block_window_edged;   // F with the block ends blended towards the centre values
  float* inverse_edged;        // inverse, blended the same way
  float* flat_window;          // C
  float* block_window_floor;   // 1 / inverse
  float* flat_soft_inverse;    // 1 / (e + (1 - e) C)
  float* flat_inverse;         // 1 / max(C, 1e-10)
  float* deviation_weight;     // soft_inverse, 0 on the first and last 32 positions
  float* unity_half;           // 1 on positions 0 .. N/2 - 1 (the upper half is not written)
  float* edge_fade;            // edge_fade_length values: 1 up to edge_fade_start, then a fall to 0

  // The geometry of the last rebuild; -1 until the first one.
  std::int32_t block_length = -1;
  std::int32_t overlap = -1;
  std::int32_t overlap_end = -1;
  std::int32_t block_order = -1;
  std::int32_t ssb = -1;
  // m and o of edge_fade; -1 until the first rebuild.
  std::int32_t edge_fade_length = -1;
  std::int32_t edge_fade_start = -1;

 private:
  void rebuild(const BlockContext& context, bool ssb_on);
  void rebuild_edge_fade(int order, bool ssb_on);

  AlignedArray<float> storage_;
};

// Fills `length` floats with the cross-fade shape W: a rise over 2 * (overlap / 2)
// samples with value[k] + value[rise - 1 - k] = 1, 1 in the middle and the
// mirrored fall at the end. An overlap of 0 or 1 gives all ones. The overlap is
// taken as at most length / 2.
void build_window_shape(float* destination, int length, int overlap);

// Fills `length` floats with the smooth shape S: a raised-cosine rise over the
// first `overlap` samples, 1 in the middle, the mirrored fall over the last
// `overlap`. An overlap of 0 gives all ones. The overlap is taken as at most
// length / 2.
void build_smooth_window_shape(float* destination, int length, int overlap);

// (0.5 - 0.5 cos(pi (2 index + 1) / period)) ^ exponent: the cosine in double
// precision, the power in single precision.
float window_value(int index, int period, float exponent);

}  // namespace orvalis

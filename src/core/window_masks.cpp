/*
 * Computes the window tables of one block geometry and recomputes them when it changes. The
 * constructor carves one aligned allocation into the tables. update() sets the hop, compares the
 * context with the geometry of the last rebuild and refuses what would not fit; rebuild() then
 * fills two borrowed scratch buffers with the shapes W and S. One pass over the positions derives
 * the curves from S through F and C, with W used only for the cross-fade tables. The edge fade
 * must be ready before the edged tables are blended, and the new geometry is recorded last.
 */
#include "core/window_masks.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "core/assertion_log.h"
#include "core/block_context.h"
#include "core/buffer_carver.h"
#include "core/scratch_pool.h"

namespace orvalis {

namespace {

constexpr std::size_t kPairedFloats = 2 * static_cast<std::size_t>(WindowMasks::kPairedPositions);
constexpr std::size_t kSingleFloats = WindowMasks::kSinglePositions;
constexpr int kPairedTables = 4;
constexpr int kSingleTables = 17;
constexpr std::size_t kStorageFloats = kPairedTables * kPairedFloats + kSingleTables * kSingleFloats +
                                       WindowMasks::kUnityHalfPositions + WindowMasks::kEdgeFadeCapacity;

// Every table starts on a cache line when each size is a multiple of 16 floats.
static_assert(kPairedFloats % 16 == 0 && kSingleFloats % 16 == 0, "tables must stay 64-byte aligned");
static_assert(WindowMasks::kUnityHalfPositions % 16 == 0, "tables must stay 64-byte aligned");

// Exponent of the cross-fade shape's half-cosine: steeper than a plain raised
// cosine, so more of the overlap is near 0 or 1.
constexpr float kCrossfadeExponent = 1.71f;

// Positions at each block end where the deviation weight is 0.
constexpr int kDeviationGuard = 32;

// Floors of the softened reciprocals per block order: small blocks have short
// overlaps whose window values fall further, so they need the higher floors.
struct SoftFloors {
  double a;
  double b;
};

// rebuild() scales `a` down before use and takes `b` as it stands: order 9 gives e = 4.0 * 0.025 =
// 0.1 and f = 0.0001, order 12 gives e = 0.025 and f = 0.000025.
SoftFloors soft_floors(int order) {
  if (order <= 9) return {4.0, 0.35};
  if (order == 10) return {2.0, 0.15};
  if (order == 11) return {1.5, 0.05};
  return {1.0, 0.033};
}

float soft_reciprocal(double floor, float window) {
  return static_cast<float>(1.0 / (floor + (1.0 - floor) * static_cast<double>(window)));
}

// Blends the first and last `count` positions of `table` towards the values of the
// block's centre: weight 1 takes the centre value, weight 0 keeps the own value.
void blend_edges(float* table, const float* fade, int count, int length) {
  // The start reads from `half` upwards and the end from half - 1 downwards, so the two ends
  // mirror each other. `count` must not exceed half, or the centre index would leave the table.
  const int half = length / 2;
  for (int k = 0; k < count; ++k) {
    const float x = fade[k];
    table[k] = (1.0f - x) * table[k] + x * table[half + k];
    table[length - 1 - k] = (1.0f - x) * table[length - 1 - k] + x * table[half - 1 - k];
  }
}

}  // namespace

float window_value(int index, int period, float exponent) {
  const double angle = std::numbers::pi * (2.0 * index + 1.0) / static_cast<double>(period);
  const auto base = static_cast<float>(0.5 - 0.5 * std::cos(angle));
  return std::pow(base, exponent);
}

void build_window_shape(float* destination, int length, int overlap) {
  if (length <= 0) return;
  const int n = std::clamp(overlap, 0, length / 2) / 2;  // half of the rise
  const int rise = 2 * n;
  if (n > 0) {
    // Scaled so that the two values meeting in the middle of the rise add up to 1; the complement
    // below then joins on smoothly. For an overlap of 2 (n = 1) the raw values 0.037 and 0.763
    // become 0.047 and 0.953.
    const float gain = 1.0f / (window_value(n - 1, 4 * n, kCrossfadeExponent) +
                               window_value(n, 4 * n, kCrossfadeExponent));
    for (int j = 0; j < n; ++j) {
      const float value = window_value(j, 4 * n, kCrossfadeExponent) * gain;
      destination[j] = value;
      destination[length - 1 - j] = value;
    }
    // The second half of the rise completes the first to 1; the fall mirrors it.
    for (int j = 0; j < n; ++j) {
      destination[rise - 1 - j] = 1.0f - destination[length - 1 - j];
      destination[length - rise + j] = 1.0f - destination[j];
    }
  }
  for (int i = rise; i < length - rise; ++i) destination[i] = 1.0f;
}

void build_smooth_window_shape(float* destination, int length, int overlap) {
  if (length <= 0) return;
  const int o = std::clamp(overlap, 0, length / 2);
  for (int i = 0; i < o; ++i) {
    // With 2 * o as the period, positions i and o - 1 - i add up to 1 without scaling: an overlap
    // of 2 gives 0.146 and 0.854. An overlap of 0 skips the loop, and with it the division by 0.
    const double angle = std::numbers::pi * (2.0 * i + 1.0) / (2.0 * o);
    const auto value = static_cast<float>(0.5 - 0.5 * std::cos(angle));
    destination[i] = value;
    destination[length - 1 - i] = value;
  }
  for (int i = o; i < length - o; ++i) destination[i] = 1.0f;
}

// The table pointers are views into storage_, which owns the memory. The sizes taken must add up
// to kStorageFloats, so another table also needs kPairedTables or kSingleTables raised.
WindowMasks::WindowMasks() : storage_(make_aligned_array<float>(kStorageFloats)) {
  BufferCarver carve(storage_.get(), kStorageFloats);
  soft_inverse_pairs = carve.take(kPairedFloats);
  upper_inverse_pairs = carve.take(kPairedFloats);
  soft_window_pairs = carve.take(kPairedFloats);
  block_window_pairs = carve.take(kPairedFloats);
  block_window = carve.take(kSingleFloats);
  crossfade = carve.take(kSingleFloats);
  crossfade_2 = carve.take(kSingleFloats);
  soft_inverse = carve.take(kSingleFloats);
  soft_inverse_b = carve.take(kSingleFloats);
  soft_inverse_split = carve.take(kSingleFloats);
  block_over_flat = carve.take(kSingleFloats);
  flat_over_block = carve.take(kSingleFloats);
  soft_window = carve.take(kSingleFloats);
  inverse = carve.take(kSingleFloats);
  block_window_edged = carve.take(kSingleFloats);
  inverse_edged = carve.take(kSingleFloats);
  flat_window = carve.take(kSingleFloats);
  block_window_floor = carve.take(kSingleFloats);
  flat_soft_inverse = carve.take(kSingleFloats);
  flat_inverse = carve.take(kSingleFloats);
  deviation_weight = carve.take(kSingleFloats);
  unity_half = carve.take(kUnityHalfPositions);
  edge_fade = carve.take(kEdgeFadeCapacity);
  report_assertion(carve.filled(), "WindowMasks: tables fill their storage");
}

void WindowMasks::update(BlockContext& context, bool ssb_on) {
  // Set before the comparison, so the hop is written even when the tables stay as they are or the
  // geometry is refused.
  context.hop = context.block_length - context.overlap;
  const std::int32_t ssb_flag = ssb_on ? 1 : 0;
  if (context.block_length == block_length && context.overlap == overlap &&
      context.overlap_end == overlap_end && context.block_order == block_order && ssb_flag == ssb) {
    return;
  }
  const int n = context.block_length;
  const bool fits = n >= 2 && n <= kMaxBlockLength && context.overlap >= 0 && context.overlap <= n / 2;
  report_assertion(fits, "WindowMasks::update: 2 <= block_length <= 16384 && 0 <= overlap <= block_length / 2");
  if (!fits || context.scratch_pool == nullptr) return;

  rebuild(context, ssb_on);
}

void WindowMasks::rebuild(const BlockContext& context, bool ssb_on) {
  ScratchPool& pool = *context.scratch_pool;
  float* shape = pool.claim_ss("WindowMasks::window_shape");
  float* smooth = pool.claim_ss("WindowMasks::window_shape_smooth");
  if (shape == nullptr || smooth == nullptr) {
    // The pool has reported it; keep the old tables and try again next time.
    if (shape) pool.release_ss(shape);
    if (smooth) pool.release_ss(smooth);
    return;
  }

  const int n = context.block_length;
  const int half = n / 2;
  const SoftFloors floors = soft_floors(context.block_order);
  const double e = 0.025 * floors.a;
  const double f = 0.000025 * floors.a;
  const auto e_single = static_cast<float>(e);

  build_window_shape(shape, n, context.overlap);
  build_smooth_window_shape(smooth, n, context.overlap);

  // Both shapes are symmetric, so the upper half reads them at its own position.
  for (int p = 0; p < n; ++p) {
    const bool upper = p >= half;
    const float s = smooth[p];
    // S comes close to 0 at the block ends; the offsets keep F and C above it, so the quotients
    // stay bounded: F / C goes down to about 0.025 and C / F up to about 40.
    const float window = 0.999f * s + 0.001f;  // F
    const float flat = 0.96f * s + 0.04f;      // C
    const float crossfade_shape = shape[p];    // W

    const float soft_inv = soft_reciprocal(e, window);
    const float soft_win = e_single + (1.0f - e_single) * window;
    const float upper_inv = upper ? static_cast<float>(1.0 / std::max(static_cast<double>(window), 0.1)) : 1.0f;
    const float inv = 1.0f / std::max(window, 1e-10f);

    soft_inverse_pairs[2 * p] = soft_inverse_pairs[2 * p + 1] = soft_inv;
    upper_inverse_pairs[2 * p] = upper_inverse_pairs[2 * p + 1] = upper_inv;
    soft_window_pairs[2 * p] = soft_window_pairs[2 * p + 1] = soft_win;
    block_window_pairs[2 * p] = block_window_pairs[2 * p + 1] = window;

    block_window[p] = window;
    crossfade[p] = crossfade_2[p] = crossfade_shape / window;
    soft_inverse[p] = soft_inv;
    soft_inverse_b[p] = soft_reciprocal(floors.b, window);
    // Near the block's end, where F is about 0.001, order 9 gives 1 / 0.1009 = 9.9 with e but 1 /
    // 0.0011 = 909 with f, so the upper half undoes the window almost fully.
    soft_inverse_split[p] = upper ? soft_reciprocal(f, window) : soft_inv;
    block_over_flat[p] = window / flat;
    flat_over_block[p] = flat / window;
    soft_window[p] = soft_win;
    inverse[p] = inv;
    block_window_edged[p] = window;
    inverse_edged[p] = inv;
    flat_window[p] = flat;
    block_window_floor[p] = 1.0f / inv;
    flat_soft_inverse[p] = soft_reciprocal(e, flat);
    flat_inverse[p] = 1.0f / std::max(flat, 1e-10f);
  }

  pool.release_ss(smooth);
  pool.release_ss(shape);

  // Must come before the blend: edge_fade_length is -1 until the first call and may belong to
  // another block order or SSB setting afterwards.
  rebuild_edge_fade(context.block_order, ssb_on);
  const int blend_count = std::min(edge_fade_length, half);
  blend_edges(block_window_edged, edge_fade, blend_count, n);
  blend_edges(inverse_edged, edge_fade, blend_count, n);

  for (int p = 0; p < n; ++p) {
    const bool guarded = p < kDeviationGuard || p >= n - kDeviationGuard;
    deviation_weight[p] = guarded ? 0.0f : soft_inverse[p];
  }
  std::fill(unity_half, unity_half + half, 1.0f);

  // Recorded once the tables are written, because update() skips the rebuild when these match.
  // Positions from n upwards may still hold values of an earlier, longer block.
  block_length = context.block_length;
  overlap = context.overlap;
  overlap_end = context.overlap_end;
  block_order = context.block_order;
  ssb = ssb_on ? 1 : 0;
}

void WindowMasks::rebuild_edge_fade(int order, bool ssb_on) {
  int length = order <= 9 ? 16 : (order == 10 ? 24 : 32);
  int start = length / 4;
  // SSB doubles the length and keeps weight 1 over half of it instead of a quarter: 16 with start
  // 4 becomes 32 with start 16. The longest, 64, fills kEdgeFadeCapacity.
  if (ssb_on) {
    length *= 2;
    start = length / 2;
  }
  if (length == edge_fade_length && start == edge_fade_start) return;
  for (int k = 0; k < length; ++k) {
    // Positions before `start` give a negative t, clamped to 0 and so to weight 1. With length 16
    // and start 4, k = 4 still gives 1, and k = 15 gives t = 11/12 and a weight of about 0.017.
    const double t = std::clamp(static_cast<double>(k - start) / static_cast<double>(length - start), 0.0, 1.0);
    edge_fade[k] = static_cast<float>(0.5 + 0.5 * std::cos(std::numbers::pi * t));
  }
  edge_fade_length = length;
  edge_fade_start = start;
}

}  // namespace orvalis

// AgcCore: level behaviour on known signals (settling, look-ahead limiting,
// silence, channel separation, soft target, chunk limit, hundredths), buffer
// aliasing, segmented blocks, caller errors, and a slow literal model of the
// core run over long sequences of overlapping blocks.
#include "dsp/agc_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <numbers>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/scratch_pool.h"
#include "support/test_support.h"
#include "core/window_masks.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Drives AgcCore block by block with synthetic stereo streams and checks its output samples, gains
// and meters. A Geometry supplies the block context and window tables, make_stream builds
// interleaved pairs, and block_at picks the input of a block, so consecutive blocks share what
// lies beyond the hop. In the sequence tests the same blocks also go through ModelAgc, which takes
// its settings from the core under test but keeps its own gain state; the remaining tests derive
// the expected gains by hand. Core and model carry state from block to block, so blocks must be
// fed in stream order.
constexpr float kLevelScale = 1.4142135f * 2.3333333f;  // level = kLevelScale x RMS
// At this rate the 44100 / rate factors in the model come to 1, so the speeds used in the
// expectations are the configured ones.
constexpr double kRate = 44100.0;
// 4 periods per 256-sample chunk: every chunk of a steady tone has the same power.
constexpr double kChunkTone = kRate * 4.0 / 256.0;

// A block geometry as the engine builds it, with its window tables.
struct Geometry {
  // The overlap is a multiple of 8 pairs because the cast drops the fraction before the
  // multiplication: order 10 gives 8 * 64 = 512 pairs at quality 1, 256 at quality 0.5 and none at
  // quality 0. The context is filled in before update() receives it to prepare the tables.
  Geometry(int order, float quality) : context(&masks, &pool) {
    context.block_order = order;
    context.block_length = 1 << order;
    context.quality = quality;
    context.overlap = context.overlap_end = 8 * static_cast<int>(context.block_length / 16.0f * quality);
    context.rate = static_cast<float>(kRate);
    masks.update(context, false);
  }
  int length() const { return context.block_length; }
  int hop() const { return context.hop; }

  // Members are constructed in the order they are declared, so pool and masks have to stay above
  // context, whose constructor is given their addresses.
  ScratchPool pool;
  WindowMasks masks;
  BlockContext context;
};

// The core never touches its work area; it only has to be a valid one.
float* shared_work_area() {
  // Allocated on the first call and kept until the program ends, so the pointer outlives each core
  // built on it. The cores of one test share this one area.
  static AlignedArray<float> work = make_aligned_array<float>(kWorkAreaFloats);
  return work.get();
}

AlignedObject<AgcCore> make_core() { return make_aligned_object<AgcCore>(shared_work_area(), nullptr); }

// A stereo stream of `total` pairs; sample() gives (left, right) at a position.
using StreamFunction = std::function<void(long position, float& left, float& right)>;

// sample() is called once per position in rising order. A generator that carries state, such as
// the noise in varied_programme, depends on that order to give the same stream on every run.
std::vector<float> make_stream(long total, const StreamFunction& sample) {
  std::vector<float> stream(2 * static_cast<std::size_t>(total));
  for (long i = 0; i < total; ++i) sample(i, stream[2 * i], stream[2 * i + 1]);
  return stream;
}

// One period is 64 samples, since the phase advances by 2 pi * 4 / 256 per sample. Each 256-sample
// chunk therefore holds four whole periods and a power of 128 * amplitude squared, and the 0.3 rad
// shift on the right changes its samples but not its chunk power. The amplitudes are captured by
// value, so the returned function may outlive the call.
std::function<void(long, float&, float&)> steady_tone(float left_amplitude, float right_amplitude) {
  return [=](long i, float& left, float& right) {
    const double phase = 2.0 * std::numbers::pi * kChunkTone * static_cast<double>(i) / kRate;
    left = static_cast<float>(left_amplitude * std::sin(phase));
    right = static_cast<float>(right_amplitude * std::sin(phase + 0.3));
  };
}

// Block b of a stream cut into blocks of `length` pairs that advance by `hop`.
const float* block_at(const std::vector<float>& stream, int b, int hop) {
  // Both factors are widened before they are multiplied, so long streams don't overflow int.
  // Nothing checks the end: the stream must hold at least b * hop + length pairs.
  return stream.data() + 2 * static_cast<std::size_t>(b) * static_cast<std::size_t>(hop);
}

// Sums the squares of one channel over pairs first to end - 1, in double, so that the expectation
// adds next to no rounding of its own to the comparison.
double block_power(const float* pairs, int first, int end, int channel) {
  double sum = 0.0;
  for (int i = first; i < end; ++i) sum += static_cast<double>(pairs[2 * i + channel]) * pairs[2 * i + channel];
  return sum;
}

// ---------------------------------------------------------------------------
// Slow literal model: per channel, per sample, no specialisation, no cached
// tables, and a private copy of the source so that in-place runs cannot leak
// into it. Its detector sums in the core's documented order (four running sums
// per channel by sample mod 4), so that the two agree exactly.
// ---------------------------------------------------------------------------
struct ModelBlock {
  // The three tables are borrowed from the WindowMasks of a Geometry and are valid only while that
  // Geometry lives.
  int overlap;
  int hop;
  float rate;
  const float* window;
  const float* fade;
  const float* weight;
};

// Binds the model's short names to the tables: fade is the crossfade used inside the overlap,
// weight is soft_inverse_b used after it, and window is the block window that enters only the
// power correction of segmented blocks.
ModelBlock model_block(const Geometry& g) {
  return {g.context.overlap, g.context.hop, g.context.rate, g.masks.block_window, g.masks.crossfade,
          g.masks.soft_inverse_b};
}

// process() turns the detector into one power per chunk and channel, then calls gain() once for
// the whole block or once per segment. gain() moves the slow and jump gains, using release() when
// they rise, and applies the result to the samples. The members carry over to the next block, so
// one ModelAgc must follow one core from its first block.
class ModelAgc {
 public:
  ModelAgc() { reset(); }

  // The state part of AgcCore::reset; level history and ring survive it.
  void reset() {
    // A rise starts with full ramps and a boost of 2, and jump_mix at 1 makes the output follow
    // the slow gain alone until a jump has been seen.
    for (int ch = 0; ch < 2; ++ch) {
      slow[ch] = jump[ch] = output[ch] = 1.0f;
      up_ramp[ch] = jump_up_ramp[ch] = jump_mix[ch] = rise_limited[ch] = min_ratio[ch] = 1.0f;
      attack_boost[ch] = jump_attack_boost[ch] = 2.0f;
      jump_watch[ch] = 0;
      jump_memory[ch] = 0.0f;
      min_chunk[ch] = 0.0f;
      // The flag makes the next chunk replace the stored minimum. Without it the 0 written just
      // above would win every later std::min and the meter would stay at 0.
      restart_chunk[ch] = true;
    }
    gate = 1.0f;
    restart_ratio = restart_peak = true;
    // The overlap of the next block then fades in from silence rather than from audio that came
    // before the reset.
    std::fill(history.begin(), history.end(), 0.0f);
    for (auto& row : slow_row) row[0] = row[1] = 0.0f;
  }

  // The detector decides the gains and the source receives them; the two may differ. All buffers
  // hold `count` interleaved pairs. With a null destination the gains still advance but no sample
  // is written. The settings come from `s`, whose gains are not read, so an error in the core's
  // gains cannot slip into the expected values.
  void process(const AgcCore& s, const ModelBlock& b, const float* detector, const float* source_in,
               float* destination, int count) {
    // The detector needs no such copy: it is read to the end in the power loop, before the first
    // gain() call writes to the destination.
    std::vector<float> source(source_in, source_in + 2 * count);
    // scale and unit are reciprocal. In hundredths mode an internal gain of 0.01 stands for an
    // applied gain of 1, so targets are multiplied by unit on the way in and gains by scale on the
    // way out.
    const float scale = s.gain_in_hundredths ? 100.0f : 1.0f;
    const float unit = s.gain_in_hundredths ? 0.01f : 1.0f;
    const int C = std::min(count, 256);
    // Strictly greater: a 2048-pair block with segment_length 2048 is processed whole, without the
    // segment factor or the power correction.
    const bool segmented = count > s.segment_length;
    float factor = 1.0f;
    if (segmented) {
      const int L = s.segment_length;
      // The target is raised by a factor that depends on block and segment length; other block
      // lengths keep 1. For example 4096 pairs in segments of 512 with a target of 12000 in
      // hundredths give 12000 * 0.01 * 1.295 = 155.4.
      if (count == 4096) factor = L == 512 ? 1.295f : L == 1024 ? 1.135f : 1.13f;
      if (count == 2048) factor = L == 512 ? 1.29f : 1.19f;
      if (count == 1024) factor = 1.29f;
    }
    for (int ch = 0; ch < 2; ++ch) target_scaled[ch] = static_cast<float>(s.target_level[ch]) * unit * factor;
    // Scales the speeds to the share of new audio in a block: k is 1 at half overlap, 1.5 at a
    // quarter and 2 without overlap, at 44100 Hz. Both speeds start afresh here for every block,
    // which matters because gain() changes up_speed_block.
    const float k = (2.0f - 2.0f * static_cast<float>(b.overlap) / static_cast<float>(count)) * 44100.0f / b.rate;
    up_speed_block = s.up_speed * k;
    down_speed_block = s.down_speed * k;

    float power[16][2];
    for (auto& p : power) p[0] = p[1] = 1.0f;
    const int ov = b.overlap;
    // The last chunk may be shorter than C: a count of 300 makes one chunk of 256 pairs and one of
    // 44.
    for (int j = 0; j * C < count; ++j) {
      float lanes[2][4] = {};
      float mpx[4] = {};
      for (int smp = j * C; smp < std::min(j * C + C, count); ++smp) {
        float y[2];
        for (int ch = 0; ch < 2; ++ch) {
          // Inside the overlap the detector is crossfaded with the tail of the previous block;
          // after it the pair is stored for the next block and weighted. With 1024 pairs and an
          // overlap of 512, pairs 0 to 511 read history 512 to 1023, and only then do pairs 512 to
          // 1023 overwrite it. Running the loop in another order would mix new audio into the old
          // tail.
          if (smp < ov) {
            y[ch] = detector[2 * smp + ch] * b.fade[smp] +
                    history[2 * (count - ov + smp) + ch] * b.fade[count - ov + smp];
          } else {
            history[2 * smp + ch] = detector[2 * smp + ch];
            y[ch] = detector[2 * smp + ch] * b.weight[smp];
          }
        }
        const int lane = (smp - j * C) % 4;
        for (int ch = 0; ch < 2; ++ch) lanes[ch][lane] += y[ch] * y[ch];
        // The side signal counts with half its power, since 0.7071 squared is 0.5. Equal samples
        // of 1 on both channels give 1 + 0 = 1; a 1 on the left alone gives 0.25 + 0.125 = 0.375.
        const float mid = std::abs(y[0] + y[1]) * 0.5f;
        const float side = std::abs(y[0] - y[1]) * 0.5f * 0.70710677f;
        mpx[lane] += mid * mid + side * side;
      }
      // The grouping of the four lanes matters in single precision: adding them in another order
      // can round differently and break the agreement with the core.
      float p0 = (lanes[0][0] + lanes[0][1]) + (lanes[0][2] + lanes[0][3]);
      float p1 = (lanes[1][0] + lanes[1][1]) + (lanes[1][2] + lanes[1][3]);
      // The left power is overwritten first, so its old value is kept for the right. With powers
      // 100 and 40 and a mix of 0.3 the left becomes 100 and the right 40 + 30 = 70, or max(40,
      // 30) = 40 when matrix_use_max is set. Matrix mode takes precedence over both mpx modes.
      if (s.matrix_mode) {
        const float old0 = p0;
        p0 = std::max(p0, p1);
        p1 = s.matrix_use_max != 0.0f ? std::max(p1, old0 * s.matrix_mix) : p1 + old0 * s.matrix_mix;
      } else if (s.mpx_detect || s.mpx_detect_half) {
        p0 = p1 = (mpx[0] + mpx[1]) + (mpx[2] + mpx[3]);
      }
      power[j][0] = p0;
      power[j][1] = p1;
    }

    if (!segmented) {
      gain(s, b, 0, source.data(), destination, count, power, scale, unit);
      return;
    }
    // Divides each chunk's power by the mean square of window times weight over its pairs. Pairs
    // up to count - ov count as 1, so a chunk that lies wholly before the last overlap has sum 256
    // and norm 1.
    for (int j = 0; j < count / C; ++j) {
      float sum = 0.0f;
      for (int smp = j * C; smp < j * C + C; ++smp) {
        const float v = smp > count - ov ? b.window[smp] * b.weight[smp] : 1.0f;
        sum += v * v;
      }
      const float norm = 1.0f / (1.0f / static_cast<float>(C) * sum);
      power[j][0] *= norm;
      power[j][1] *= norm;
    }
    const int L = s.segment_length;
    // Segments advance by half their length, so neighbours overlap by half. A 4096-pair block
    // gives 15 segments of 512, 7 of 1024 or 3 of 2048, which fits the 16 rows. Every start is a
    // multiple of 256, so segments begin on chunk boundaries.
    const int H = L / 2;
    bool saved = false;
    ModelAgc snapshot;
    for (int start = 0; start <= count - L; start += H) {
      float seg[16][2];
      for (int ch = 0; ch < 2; ++ch) {
        // Softens a rise in the segment's last chunk, then rescales all its chunks to keep the
        // total. With powers 100 and 1000, a is 1101, the last chunk drops to max(707, 100) = 707,
        // bsum is 808, and both are multiplied by 1101 / 808 to about 136 and 963. A last chunk no
        // louder than its predecessor leaves the factor at 1. The added 1 avoids dividing by zero
        // in silence. The segment needs at least two chunks, as chunk e - 1 is read.
        float a = 1.0f;
        for (int c = 0; c < L / 256; ++c) {
          seg[c][ch] = power[start / 256 + c][ch];
          a += seg[c][ch];
        }
        const int e = L / 256 - 1;
        seg[e][ch] = std::min(seg[e][ch], std::max(0.707f * seg[e][ch], seg[e - 1][ch]));
        float bsum = 1.0f;
        for (int c = 0; c < L / 256; ++c) bsum += seg[c][ch];
        for (int c = 0; c < L / 256; ++c) seg[c][ch] *= a / bsum;
      }
      // Keeps the state from just before the first segment that starts above count - ov - 128,
      // because the next block will see that audio again. With 4096 pairs, an overlap of 2048 and
      // segments of 512 the limit is 1920, so the copy is made before the segment at 2048, number
      // 8. Without overlap the limit of 3968 lies above the last start, 3584, and no copy is made.
      if (!saved && start > count - ov - 128) {
        snapshot = *this;
        saved = true;
      }
      gain(s, b, start / H, source.data() + 2 * start, destination ? destination + 2 * start : nullptr, L, seg,
           scale, unit);
    }
    // Only the running gains, ramps, boosts, jump watch and memory, rise limit and level history
    // go back. jump_mix, the ring, the gate, the meters and the published rows keep what the later
    // segments gave them. A new state field needs a decision here.
    if (saved) {
      for (int ch = 0; ch < 2; ++ch) {
        slow[ch] = snapshot.slow[ch];
        jump[ch] = snapshot.jump[ch];
        output[ch] = snapshot.output[ch];
        up_ramp[ch] = snapshot.up_ramp[ch];
        jump_up_ramp[ch] = snapshot.jump_up_ramp[ch];
        attack_boost[ch] = snapshot.attack_boost[ch];
        jump_attack_boost[ch] = snapshot.jump_attack_boost[ch];
        jump_watch[ch] = snapshot.jump_watch[ch];
        jump_memory[ch] = snapshot.jump_memory[ch];
        rise_limited[ch] = snapshot.rise_limited[ch];
        for (int i = 0; i < 4; ++i) level_history[i][ch] = snapshot.level_history[i][ch];
      }
    }
  }

  // Only raises the flags: the meter values stay readable until the next gain() call replaces
  // them. max_applied needs no flag, as each gain() call that has a destination clears it.
  void reset_meters() { restart_ratio = restart_peak = restart_chunk[0] = restart_chunk[1] = true; }

  // The fields without an initialiser get their values from reset(), which the constructor calls.
  // Rows are indexed by segment, and an unsegmented block uses row 0; targets_row has a further
  // index for the chunk.
  float slow[2], jump[2], output[2], max_applied[2] = {}, min_chunk[2], overshoot[2] = {}, min_ratio[2], gate;
  float block_gain_row[16][2] = {}, slow_row[16][2] = {}, targets_row[16][16][2] = {};

 private:
  // Raises a gain over M / 2 steps along two paths and returns the higher: `a` closes a fraction
  // of its distance to aim, in applied units, while `bb` grows by a factor in internal units. With
  // up_push 0, bb stays at start, so the gain does not drop unless t or unit lies below it. From
  // 0.5 with aim 1, up 0.00015 and a full ramp, 512 steps leave 0.926 of the distance and give
  // about 0.537.
  float release(const AgcCore& s, int M, float start, float t, float up, float& ramp, float boost, float aim,
                float scale, float unit) const {
    // Capped because reset() leaves the gains at 1, which in hundredths mode would be an applied
    // gain of 100.
    float a = std::min(1.0f, start * scale);
    float bb = start;
    for (int i = 0; i < M / 2; ++i) {
      // An attack sets ramp to 0, so a rise picks up speed gradually. With boost 2 and up 0.00015
      // it gains 0.0003 per step and is at full speed after some 3300 steps, between six and seven
      // blocks of 1024 pairs.
      ramp = std::min(1.0f, ramp + boost * up);
      const float step = up * ramp;
      a = a * (1.0f - step) + aim * step;
      bb = bb * (1.0f + step * s.up_push);
    }
    return std::min(std::min(std::max(a * unit, bb), t), unit);
  }

  // Handles one block or segment of M pairs; n is its row number. P enters as chunk powers and is
  // rewritten in place, first to their square roots and later to per-sample weights for the output
  // ramp, so the caller's array is used up.
  void gain(const AgcCore& s, const ModelBlock& b, int n, const float* source, float* destination, int M,
            float (*P)[2], float scale, float unit) {
    const int C = std::min(M, 256);
    const int K = std::max(1, M / 256);
    const float Cf = static_cast<float>(C);
    const float Mf = static_cast<float>(M);
    // The previous output gain and the four earlier levels are copied before they are updated
    // below: the ramp starts from the former and the jump logic compares with the latter.
    const float F0[2] = {output[0], output[1]};
    float H[4][2];
    for (int i = 0; i < 4; ++i) H[i][0] = level_history[i][0], H[i][1] = level_history[i][1];
    float (*T)[2] = targets_row[n];

    float spow[2], srms[2], level[2], avg[2], g[2], h[2], t[2], e[2] = {1.0f, 1.0f}, share[16][2];
    for (int ch = 0; ch < 2; ++ch) {
      // The sums start at 1, so silence leaves a small positive level and no division by zero. The
      // order of the three loops matters, since the middle one replaces the powers by their roots.
      spow[ch] = 1.0f;
      for (int k = 0; k < K; ++k) spow[ch] += P[k][ch];
      for (int k = 0; k < K; ++k) P[k][ch] = std::sqrt(P[k][ch]);
      srms[ch] = 1.0f;
      for (int k = 0; k < K; ++k) srms[ch] += P[k][ch];
    }
    const float kc = kLevelScale / std::sqrt(Cf);
    for (int ch = 0; ch < 2; ++ch) {
      for (int k = 0; k < K; ++k) {
        // Gain that brings this chunk's level to peak_ratio times the target: target 8000, ratio 2
        // and a chunk level of 32000 give 0.5, which the overshoot meter records as 2. A silent
        // chunk gives an infinite target and an overshoot of 0.
        T[k][ch] = s.peak_ratio[ch] * target_scaled[ch] / (P[k][ch] * kc);
        const float o = 1.0f / (T[k][ch] + 1e-7f);
        overshoot[ch] = (restart_peak && k == 0) ? o : std::max(overshoot[ch], o);
        // A null row sets no limit. The linked targets are applied after the overshoot meter has
        // been fed, so they do not show in it.
        if (s.link_enabled && s.link_targets[n]) {
          T[k][ch] = std::min(T[k][ch], s.link_targets[n][2 * k + ch] * s.link_factor);
        }
      }
    }
    restart_peak = false;
    for (int ch = 0; ch < 2; ++ch) {
      float pk = 1.0f;
      for (int k = 0; k < K; ++k) pk = std::max(pk, P[k][ch]);
      float acc = 0.0f;
      for (int k = 0; k < K; ++k) {
        // Each chunk's share is the amount by which it exceeds all earlier chunks. Roots of 10,
        // 40, 20 and 50 give increments 10, 30, 0 and 10, so shares of 0.2, 0.6, 0 and 0.2 spread
        // over the samples of their chunks. A ramp weighted this way moves only where the level
        // reaches a new maximum.
        const float d = std::max(0.0f, P[k][ch] - acc);
        acc += d;
        share[k][ch] = d / pk / Cf;
      }
      // The default weights are proportional to each chunk's root and add up to slightly less than
      // 1 over the block, because srms starts at 1. In silence they are all 0.
      for (int k = 0; k < K; ++k) P[k][ch] = P[k][ch] / srms[ch] / Cf;
      level[ch] = std::sqrt(spow[ch] / Mf) * kLevelScale;
    }
    if (M < 4096) {
      // The ring covers up to 4096 pairs but at most 8 entries: 2 for M = 2048, 4 for 1024, 8 for
      // 512 and for 256. m must be a power of two for the mask below to wrap the position. The
      // level is also raised by m to the power 1/16, about 1.09 for m = 4.
      const int m = std::min(8, 4096 / M);
      for (int ch = 0; ch < 2; ++ch) {
        level[ch] = level[ch] * std::pow(static_cast<float>(m), 1.0f / 16.0f);
        ring[ring_position][ch] = level[ch];
      }
      ring_position = (ring_position + 1) & (m - 1);
      for (int ch = 0; ch < 2; ++ch) {
        float sum = 0.0f;
        for (int i = 0; i < m; ++i) sum += ring[i][ch] * ring[i][ch];
        // Only the block limiter gain below uses this average; the slow and jump targets work on
        // the level of the current block alone.
        avg[ch] = std::sqrt(sum / static_cast<float>(m));
      }
    } else {
      avg[0] = level[0];
      avg[1] = level[1];
    }
    for (int ch = 0; ch < 2; ++ch) {
      g[ch] = std::min(1.0f, target_scaled[ch] * s.peak_ratio[ch] / avg[ch]);
      if (s.link_enabled) g[ch] = std::min(g[ch], s.link_block_gain[n][ch] * s.link_factor);
      if (s.boost_enabled) {
        // Restores part of the limiting according to how far g lies below the reference. With
        // range 1.5 and amount 1.4, a = 1.25 gives c = 0.5 and a factor of 1.2. c is not capped at
        // 1, so a = 2 gives 1.8. A range of 1 or less uses c = 1 and avoids dividing by zero.
        const float a = std::max(1.0f, s.peak_ratio[ch] * s.boost_reference[n][ch] / g[ch]);
        const float c = s.boost_range > 1.0f ? (a - 1.0f) / (s.boost_range - 1.0f) : 1.0f;
        g[ch] = g[ch] * (c * (s.boost_amount - 1.0f) + 1.0f);
      }
      block_gain_row[n][ch] = g[ch];
    }
    // Up to 512 pairs without chunk_limit the chunk targets are left out, and the fast gain rests
    // on the block limiter gain alone.
    const float v = (M <= 512 && !s.chunk_limit) ? 0.0f : 1.0f;
    for (int ch = 0; ch < 2; ++ch) {
      const float t0v = v == 0.0f ? 0.0f : T[0][ch];  // a silent chunk's infinite target weighs 0
      h[ch] = s.chunk_limit ? std::min(T[0][ch], g[ch]) : std::max(t0v, g[ch]);
    }
    const float sep = s.channel_separation;
    const float bl = std::sqrt((level[0] * level[0] + level[1] * level[1]) / 2.0f) * (1.0f - sep);
    for (int ch = 0; ch < 2; ++ch) {
      // The second argument keeps a quiet partner from pulling the judged level too low: with
      // peak_ratio 2 it is at least 2/3 of the channel's own level.
      const float x = std::max(level[ch] * sep + bl, level[ch] * 2.0f / (s.peak_ratio[ch] + 1.0f));
      t[ch] = target_scaled[ch] / x;
      if (s.soft_target) {
        // The soft curve bends towards 1: a raw gain of 0.2 becomes 0.19, 1 becomes 0.75, and 1 is
        // reached only from a raw gain of 2 upwards.
        const float u = std::min(t[ch] / 2.0f, 1.0f);
        t[ch] = u * (2.0f - u);
      } else {
        t[ch] = std::min(t[ch], 1.0f);
      }
    }
    float up = up_speed_block;
    if (s.gate_level != 0.0f) {
      // The louder channel sets one gate for both. It slows the release only; attacks use
      // down_speed_block and are not affected.
      gate = std::min(1.0f, std::max(level[0], level[1]) / s.gate_level);
      up = up * gate;
    } else {
      gate = 1.0f;
    }
    up = up * s.speed_scale;
    // Stored back, so in a segmented block the gate and speed_scale multiply the speed again for
    // each further segment, until process() starts from up_speed at the next block.
    up_speed_block = up;
    const float sigma = std::min(2.0f, std::max(0.5f, 5.001e-06f / s.up_speed));
    for (int ch = 0; ch < 2; ++ch) {
      // Compares the loudest of the current and two latest levels with the loudest of the current
      // and the two before those. A value above 1 means the level has recently risen and fallen
      // back. The current level is above 0, so the division is defined.
      const float r = std::max({level[ch], H[0][ch], H[1][ch]}) / std::max({level[ch], H[2][ch], H[3][ch]});
      for (int i = 3; i > 0; --i) level_history[i][ch] = level_history[i - 1][ch];
      level_history[0][ch] = level[ch];
      if (jump_watch[ch] > 0) {
        --jump_watch[ch];
        // With sigma 0.5 the boost is 2 up to a ratio of 1.5, 6 at a ratio of 2, and capped at 8
        // from 2.25 on. The watch is set to 1 by an attack further down, so this check happens
        // once, in the next gain() call.
        const float w = std::min(2.0f + 16.0f * sigma * std::max(0.0f, r - 1.5f), 16.0f * sigma);
        attack_boost[ch] = std::max(attack_boost[ch], w);
        jump_attack_boost[ch] = std::max(jump_attack_boost[ch], w);
      }
    }
    const float dn = down_speed_block;
    // Gain drops up to the ratio Q keep the proportional weights. For dn 0.015 and M 1024, Q is
    // 1.4608 - 0.15 = 1.3108.
    const float Q = std::max(1.0f, std::min(1.0f + 0.03f * Mf * dn, 1.5f) - 10.0f * dn);
    if (s.boost_enabled) {
      for (int ch = 0; ch < 2; ++ch) {
        // The same boost curve as for the block limiter gain, here on the slow target. The factor
        // is kept in e because the fast gain has to be raised by it too, after its look-ahead.
        const float a = std::max(1.0f, s.boost_reference[n][ch] / t[ch]);
        const float c = s.boost_range > 1.0f ? (a - 1.0f) / (s.boost_range - 1.0f) : 1.0f;
        e[ch] = c * (s.boost_amount - 1.0f) + 1.0f;
        t[ch] = t[ch] * e[ch];
      }
    }
    auto blend = [&](int ch, float before, float after) {
      // Moves the ramp weights from proportional to new-maximum shares as the drop passes Q,
      // completely once the ratio is 1/15 above it. Both the slow and the jump attack may call
      // this for one channel; each works on the weights the other left.
      const float mu = std::min(1.0f, 15.0f * std::max(0.0f, before / after - Q));
      for (int k = 0; k < K; ++k) P[k][ch] = P[k][ch] * (1.0f - mu) + share[k][ch] * mu;
    };
    for (int ch = 0; ch < 2; ++ch) {
      const float S = slow[ch];
      if (t[ch] < S) {
        // Share of the distance covered in this block. With dn 0.015 and M 1024 the constant part
        // is 0.75, so S / t = 1.2 gives 0.9, and from 1.3 on the cap leaves 2.5 percent of the
        // distance. The cap keeps one block from reaching the target completely.
        const float x = std::min(0.975f, S / t[ch] * 50.0f * dn * (Mf / 1024.0f));
        attack_boost[ch] = 2.0f;
        up_ramp[ch] = 0.0f;
        jump_watch[ch] = 1;
        slow[ch] = (1.0f - x) * S + x * t[ch];
        blend(ch, S, slow[ch]);
      } else {
        // Improved release heads for the target itself, but for no more than twice the current
        // gain at a time; otherwise the rise aims at an applied gain of 1 and is stopped by t.
        const float aim = s.improved_release ? scale * std::min(2.0f * S, t[ch]) : 1.0f;
        slow[ch] = release(s, M, S, t[ch], up, up_ramp[ch], attack_boost[ch], aim, scale, unit);
      }
    }
    if (s.jump_enabled) {
      // The memory of a jump fades with time, not with block count: by 5 percent per 2048 pairs of
      // hop at 44100 Hz.
      const float decay = std::pow(0.95f, static_cast<float>(b.hop) / 2048.0f * 44100.0f / b.rate);
      for (int ch = 0; ch < 2; ++ch) {
        const float q = jump_memory[ch] * decay;
        const float J = jump[ch];
        if (t[ch] < J) {
          const float r = J / t[ch];
          // Rates the drop between an ordinary attack and a jump. With threshold 1.1 and width 0.3
          // a ratio of 1.25 gives 0.5. At 1 the jump gain lands on the target within this block;
          // at 0 it follows the same formula as the slow gain.
          const float z = std::min(1.0f, std::max(0.0f, (r - s.jump_threshold) / s.jump_width));
          if (z > 0.0f) {
            jump_memory[ch] = 1.0f;
            const float lo = std::min({H[0][ch], H[1][ch], H[2][ch], H[3][ch]});
            // If the four earlier levels were about as high as this one, c is 1 and the output
            // leans on the slow gain. After a sudden rise to four times the quietest of them,
            // threshold 1.1 gives 0.25 * 2.2 - 0.5 = 0.05, so the jump gain takes over. With no
            // jump in memory q is 0 and jump_mix takes c at once.
            const float c =
                std::min(1.0f, std::max(0.0f, (lo + 1.0f) / (level[ch] + 1.0f) * 2.0f * s.jump_threshold - 0.5f));
            jump_mix[ch] = jump_mix[ch] * q + c * (1.0f - q);
          } else {
            jump_memory[ch] = q;
          }
          const float x = std::min(0.975f, r * 50.0f * dn * (Mf / 1024.0f));
          jump_attack_boost[ch] = 2.0f;
          jump_watch[ch] = 1;
          jump_up_ramp[ch] = 0.0f;
          jump[ch] = z * t[ch] + (1.0f - z) * ((1.0f - x) * J + x * t[ch]);
          blend(ch, J, jump[ch]);
        } else {
          jump_memory[ch] = q;
          const float aim = s.improved_release ? scale * std::min(2.0f * slow[ch], t[ch]) : 1.0f;
          jump[ch] = release(s, M, J, t[ch], up, jump_up_ramp[ch], jump_attack_boost[ch], aim, scale, unit);
        }
      }
    }
    for (int ch = 0; ch < 2; ++ch) {
      // The floor is applied before the ceiling, so the ceiling wins where they conflict. Both
      // change the stored gains and therefore the start of the next block.
      if (s.floor_enabled) {
        slow[ch] = std::max(slow[ch], s.floor_slow_gain[n][ch]);
        jump[ch] = std::max(jump[ch], s.floor_jump_gain[n][ch]);
      }
      if (s.ceiling_enabled) {
        slow[ch] = std::min(slow[ch], s.ceiling_slow_gain[n][ch]);
        jump[ch] = std::min(jump[ch], s.ceiling_jump_gain[n][ch]);
      }
      float o = slow[ch];
      if (s.jump_enabled) {
        // jump_mix blends the slow gain with the higher of the jump gain and the lesser of slow
        // gain and target.
        o = (1.0f - jump_mix[ch]) * std::max(std::min(t[ch], slow[ch]), jump[ch]) + jump_mix[ch] * slow[ch];
      }
      if (s.rise_limit) {
        // rise_limited may grow by 0.035 percent per 2048 pairs of hop, and the output may stand 5
        // percent above it. From 0.5 towards 1 with a hop of 2048 it becomes 0.500175 and the
        // output about 0.5252. The floor of 0.0025 keeps a limit near zero from taking forever to
        // recover.
        const float p = std::pow(1.00035f, static_cast<float>(b.hop) / 2048.0f);
        const float a = std::min(rise_limited[ch] * p, o);
        output[ch] = std::min(1.05f * a, o);
        rise_limited[ch] = std::max(a, 0.0025f);
      } else {
        output[ch] = o;
      }
      // Published per segment, so the row keeps this value even if process() later puts the
      // running state back.
      slow_row[n][ch] = slow[ch];
    }
    // The fast gain is never needed above the higher of the old output gain and the new slow gain.
    // Linked channels share one ceiling, so their fast gains can be compared.
    float E[2] = {std::max(slow[0], F0[0]), std::max(slow[1], F0[1])};
    if (s.stereo_link) E[0] = E[1] = std::max(E[0], E[1]);
    float step[16][2];
    const float kup = 1.0f + 0.0005f * Cf;
    for (int ch = 0; ch < 2; ++ch) {
      // Plans the fast gain chunk by chunk as straight lines. Each chunk ends no higher than the
      // targets of itself and the next one, so the gain is already down when a loud chunk begins.
      // Without chunk_limit the block limiter gain g acts as a floor under those targets.
      h[ch] = std::min(h[ch], E[ch]);
      float run = h[ch];
      for (int k = 0; k < K; ++k) {
        const int nx = std::min(k + 1, K - 1);
        float a = v == 0.0f ? 0.0f : std::min(T[nx][ch], T[k][ch]);
        a = s.chunk_limit ? std::min(std::min(a, g[ch]), E[ch]) : std::min(std::max(a, g[ch]), E[ch]);
        float lo = 1.0f;
        for (int j = k + 2; j < K; ++j) lo = std::min(lo, T[j][ch]);
        // A rise is held to a factor of 1.128 per full chunk, unless even the lowest target from
        // two chunks ahead onwards lies higher, in which case the gain may go straight there.
        float bb = std::min(std::max(run * kup, lo), a);
        if (M == 1024) bb = (std::min(E[ch], g[ch]) + bb) / 2.0f;
        step[k][ch] = (std::min(bb, E[ch]) - std::min(run, E[ch])) / Cf;
        // Follows the value that the sample loop will reach at the end of the chunk. The meter
        // below takes these end points, before the boost factor e is applied.
        run = run + step[k][ch] * Cf;
        min_chunk[ch] = restart_chunk[ch] ? run : std::min(min_chunk[ch], run);
        restart_chunk[ch] = false;
      }
      h[ch] = h[ch] * e[ch];
      for (int k = 0; k < K; ++k) step[k][ch] = step[k][ch] * e[ch];
    }
    // Gains, level history and chunk meter are up to date at this point. Without a destination
    // max_applied and min_ratio keep their values, and a pending ratio restart stays pending.
    if (destination == nullptr) return;
    float start[2], slope[2];
    for (int ch = 0; ch < 2; ++ch) {
      // A rising gain applies in full from the first sample. A falling one starts at the old gain
      // and comes down along the weights in P, whose sum over the block is about 1.
      const float D = output[ch] - F0[ch];
      start[ch] = D >= 0.0f ? output[ch] : F0[ch];
      slope[ch] = D >= 0.0f ? 0.0f : D;
      // With more than two chunks the fall is brought forward by one chunk: the first chunk's part
      // is taken at once and the other weights move up one place.
      if (K > 2) {
        start[ch] = start[ch] + Cf * slope[ch] * P[0][ch];
        for (int k = 0; k < K - 1; ++k) P[k][ch] = P[k + 1][ch];
        P[K - 1][ch] = 0.0f;
      }
    }
    const float cap = s.mpx_detect_half ? 0.5f : 1.0f;
    float out[2] = {start[0], start[1]}, fast[2] = {h[0], h[1]};
    max_applied[0] = max_applied[1] = 0.0f;
    for (int i = 0; i < M; ++i) {
      const int k = i / 256;
      for (int ch = 0; ch < 2; ++ch) {
        out[ch] = out[ch] + P[k][ch] * slope[ch];
        fast[ch] = fast[ch] + step[k][ch];
      }
      float c[2] = {fast[0], fast[1]};
      if (s.stereo_link) {
        // Each fast gain may stand at most 1.125 times as high, relative to its ramp, as the
        // other's. With ramps 1 and 0.25 and a right fast gain of 0.125, the left is held to 1.125
        // * 0.125 * 4 = 0.5625. Both lines read the unlinked values in `fast`, so neither channel
        // sees the other's result.
        const float r = out[0] / out[1];
        c[0] = std::min(fast[0], 1.125f * fast[1] * r);
        c[1] = std::min(fast[1], 1.125f * fast[0] / r);
      }
      for (int ch = 0; ch < 2; ++ch) {
        const float G = std::min(cap, std::min(out[ch], c[ch]) * scale);
        // The first half of a later segment fades in over the second half of the one before, which
        // is already in the destination. The two weights add up to 1, so equal gains pass through
        // unchanged. This needs segments in rising order.
        if (n > 0 && i < M / 2) {
          const float w = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * i / (M / 2)));
          destination[2 * i + ch] = destination[2 * i + ch] * (1.0f - w) + source[2 * i + ch] * G * w;
        } else {
          destination[2 * i + ch] = source[2 * i + ch] * G;
        }
        max_applied[ch] = std::max(max_applied[ch], G);
      }
    }
    for (int ch = 0; ch < 2; ++ch) {
      // Compares the block limiter gain with the ramp at the last sample; below 1 means the
      // limiter asked for less than the ramp gives.
      const float rho = g[ch] / out[ch];
      min_ratio[ch] = restart_ratio ? rho : std::min(min_ratio[ch], rho);
    }
    restart_ratio = false;
  }

  // Interleaved pairs, enough for a block of 4096. Only pairs from the overlap onwards are stored,
  // and only the last overlap is read back.
  std::vector<float> history = std::vector<float>(2 * 4128);
  float ring[8][2] = {};
  int ring_position = 0;
  float level_history[4][2] = {};
  float up_ramp[2], jump_up_ramp[2], attack_boost[2], jump_attack_boost[2], jump_mix[2], jump_memory[2],
      rise_limited[2];
  int jump_watch[2];
  bool restart_chunk[2], restart_ratio, restart_peak;
  // Recomputed by every process() call, so they need no reset and are not part of what the
  // snapshot puts back.
  float target_scaled[2] = {}, up_speed_block = 0.0f, down_speed_block = 0.0f;
};

// Relative closeness for samples and gains; the core and the model compute the
// same single-precision operations, so anything beyond rounding noise is a fault.
void expect_close(const float* actual, const float* expected, int count, double relative, const std::string& what) {
  double scale = 1.0;
  for (int i = 0; i < count; ++i) scale = std::max(scale, std::abs(static_cast<double>(expected[i])));
  int reported = 0;
  for (int i = 0; i < count && reported < 5; ++i) {
    if (std::abs(static_cast<double>(actual[i]) - expected[i]) > relative * scale) {
      ADD_FAILURE() << what << " differs at " << i << ": " << actual[i] << " vs " << expected[i];
      ++reported;
    }
  }
}

// A programme with tone bursts, level jumps, a silent stretch and noise, different
// on the two channels.
std::vector<float> varied_programme(long total, std::uint32_t seed) {
  // Sections of 3000 samples take envelopes between 0.05 and 0.95, for instance 0.41 for section
  // 1, and every seventh is silent. The right channel drops to a fifth in one section out of five.
  // The noise generator is advanced in silence too, so its sequence depends on position alone. Two
  // seeds give programmes that differ only in their noise.
  test::TestNoise noise(seed);
  return make_stream(total, [&](long i, float& left, float& right) {
    const double t = static_cast<double>(i) / kRate;
    const long section = i / 3000;
    const float envelope = section % 7 == 3 ? 0.0f : static_cast<float>(0.05 + 0.9 * ((section * 37) % 11) / 10.0);
    const float tone = static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * t) + 0.4 * std::sin(2.0 * std::numbers::pi * 97.0 * t));
    left = envelope * (20000.0f * tone + 3000.0f * noise.next());
    right = (section % 5 == 1 ? 0.2f : 1.0f) * envelope * (15000.0f * tone + 6000.0f * noise.next());
  });
}

// ---------------------------------------------------------------------------
// The core against the model over long block sequences.
// ---------------------------------------------------------------------------
struct ModelCase {
  // Becomes part of the test name, so it must be unique and use only letters, digits and
  // underscores.
  const char* name;
  int order;
  float quality;
  // Called before every block, so the settings are in force again after a reset in the middle of
  // the run.
  std::function<void(AgcCore&)> configure;
  int reset_at_block;  // -1: never
  bool detector_is_source;
};

class AgcCoreModelTest : public ::testing::TestWithParam<ModelCase> {};

// Compares samples, gains and meters after every block rather than at the end, so a failure names
// the first block where core and model part.
TEST_P(AgcCoreModelTest, MatchesLiteralModelOverOverlappingBlocks) {
  const ModelCase& c = GetParam();
  Geometry geometry(c.order, c.quality);
  const int n = geometry.length();
  // At least 12 blocks, otherwise about 120000 pairs: a hop of 128 runs 937 blocks, a hop of 2048
  // runs 58. The stream has one extra block length so that the last block is complete.
  const int blocks = std::max(12, 120000 / geometry.hop());
  const long total = static_cast<long>(blocks) * geometry.hop() + n;
  const std::vector<float> programme = varied_programme(total, 7);
  const std::vector<float> side_chain = varied_programme(total, 8);

  AlignedObject<AgcCore> core = make_core();
  ModelAgc model;
  // Linked rows for the cases that use them: targets that bite on some chunks.
  static float linked_rows[16][16][2];
  for (int r = 0; r < 16; ++r) {
    // Limits from 0.15 to 0.55 in steps of 0.05, which shift by one chunk from row to row. The
    // array is static, so the pointers handed to the core stay valid.
    for (int k = 0; k < 16; ++k) linked_rows[r][k][0] = linked_rows[r][k][1] = 0.15f + 0.05f * ((r + k) % 9);
  }
  for (int r = 0; r < 16; ++r) core->link_targets[r] = &linked_rows[r][0][0];

  std::vector<float> actual(2 * static_cast<std::size_t>(n));
  std::vector<float> expected(2 * static_cast<std::size_t>(n));
  for (int b = 0; b < blocks; ++b) {
    SCOPED_TRACE("block " + std::to_string(b));
    if (b == c.reset_at_block) {
      // Both sides are reset before the same block. The row pointers are set again so that linking
      // works whatever the reset did to them.
      core->reset();
      model.reset();
      for (int r = 0; r < 16; ++r) core->link_targets[r] = &linked_rows[r][0][0];
    }
    c.configure(*core);
    const float* source = block_at(programme, b, geometry.hop());
    const float* detector = c.detector_is_source ? source : block_at(side_chain, b, geometry.hop());
    core->run(geometry.context, nullptr, detector, source, actual.data(), n);
    model.process(*core, model_block(geometry), detector, source, expected.data(), n);

    expect_close(actual.data(), expected.data(), 2 * n, 1e-5, "output");
    expect_close(core->slow_gain, model.slow, 2, 1e-5, "slow_gain");
    expect_close(core->jump_gain, model.jump, 2, 1e-5, "jump_gain");
    expect_close(core->output_gain, model.output, 2, 1e-5, "output_gain");
    expect_close(core->max_applied_gain, model.max_applied, 2, 1e-5, "max_applied_gain");
    expect_close(core->min_chunk_gain, model.min_chunk, 2, 1e-5, "min_chunk_gain");
    expect_close(core->peak_overshoot, model.overshoot, 2, 1e-5, "peak_overshoot");
    expect_close(core->min_gain_ratio, model.min_ratio, 2, 1e-5, "min_gain_ratio");
    expect_close(&core->gate_factor, &model.gate, 1, 1e-5, "gate_factor");
    // Compares all 16 rows of 2 channels as 32 consecutive floats, including rows this block
    // length does not use.
    expect_close(&core->segment_block_gain[0][0], &model.block_gain_row[0][0], 32, 1e-5, "segment_block_gain");
    expect_close(&core->segment_slow_gain[0][0], &model.slow_row[0][0], 32, 1e-5, "segment_slow_gain");
    // Stops at the first differing block, as the state carried over would make the later ones
    // differ as well.
    if (HasFailure()) return;
    // The meter reader restarts the meters now and then.
    if (b % 5 == 4) {
      // Restarting on both sides after every fifth block tests the running minimum and maximum as
      // well as the replacement of the old value.
      core->restart_ratio_meter = core->restart_peak_meter = 1;
      core->restart_chunk_meter[0] = core->restart_chunk_meter[1] = 1;
      model.reset_meters();
    }
  }
}

const ModelCase kModelCases[] = {
    {"order10_half_overlap_defaults", 10, 1.0f, [](AgcCore& c) { c.target_level[0] = c.target_level[1] = 12000; },
     -1, false},
    {"order8_matrix_add_gate_push", 8, 1.0f,
     [](AgcCore& c) {
       // Different targets per channel show a mix-up of left and right. With blocks of 256 pairs
       // there is a single chunk, and without chunk_limit its target is not used.
       c.target_level[0] = 9000;
       c.target_level[1] = 7000;
       c.matrix_mode = true;
       c.matrix_use_max = 0.0f;
       c.matrix_mix = 0.3f;
       c.gate_level = 3000.0f;
       c.up_push = 0.001f;
       c.speed_scale = 1.3f;
     },
     -1, false},
    {"order9_no_overlap_boost_floor_ceiling_link", 9, 0.0f,
     [](AgcCore& c) {
       // At 512 pairs it is chunk_limit that brings the chunk targets into play. No overlap means
       // a hop of a whole block and doubled speeds.
       c.target_level[0] = c.target_level[1] = 10000;
       c.chunk_limit = true;
       c.boost_enabled = true;
       c.boost_range = 1.5f;
       c.boost_amount = 1.4f;
       c.floor_enabled = true;
       c.ceiling_enabled = true;
       c.link_enabled = true;
       c.link_factor = 1.2f;
       for (int r = 0; r < 16; ++r) {
         for (int ch = 0; ch < 2; ++ch) {
           c.boost_reference[r][ch] = 0.3f + 0.1f * ch;
           c.floor_slow_gain[r][ch] = c.floor_jump_gain[r][ch] = 0.05f;
           c.ceiling_slow_gain[r][ch] = c.ceiling_jump_gain[r][ch] = 0.9f;
           c.link_block_gain[r][ch] = 0.5f;
         }
       }
     },
     -1, false},
    {"order12_segments512_hundredths_jump_link_rise", 12, 1.0f,
     [](AgcCore& c) {
       // Fifteen segments per block, with the running state put back to where it stood before
       // segment 8.
       c.target_level[0] = c.target_level[1] = 12000;
       c.segment_length = 512;
       c.gain_in_hundredths = true;
       c.soft_target = false;
       c.jump_enabled = true;
       c.improved_release = true;
       c.stereo_link = true;
       c.rise_limit = true;
       c.up_speed = 0.0004f;
     },
     -1, false},
    {"order11_segments1024_mpx_half_chunk_limit", 11, 1.0f,
     [](AgcCore& c) {
       // A 2048-pair block in segments of 1024 gives three segments starting at 0, 512 and 1024.
       c.target_level[0] = c.target_level[1] = 11000;
       c.segment_length = 1024;
       c.mpx_detect_half = true;
       c.chunk_limit = true;
       c.jump_enabled = true;
     },
     -1, false},
    {"order12_unsegmented_jump_matrix_max", 12, 0.5f,
     [](AgcCore& c) {
       c.target_level[0] = c.target_level[1] = 10000;
       c.jump_enabled = true;
       c.matrix_mode = true;
       c.soft_target = false;
       c.up_speed = 0.0005f;
       c.down_speed = 0.03f;
     },
     -1, false},
    {"order11_segment_length_equal_count_reset", 11, 1.0f,
     [](AgcCore& c) {
       // The segment length equals the block length, so the block must take the unsegmented path.
       c.target_level[0] = c.target_level[1] = 10000;
       c.segment_length = 2048;
       c.stereo_link = true;
       c.mpx_detect = true;
       c.jump_enabled = true;
     },
     20, true},
    {"order12_segments2048_quality_half_reset", 12, 0.5f,
     [](AgcCore& c) {
       c.target_level[0] = c.target_level[1] = 14000;
       c.segment_length = 2048;
       c.jump_enabled = true;
       c.improved_release = true;
     },
     15, true},
    {"order10_chunk_targets_bite_push_jump_memory", 10, 1.0f,
     [](AgcCore& c) {
       // The slow down_speed covers only a tenth of S / t per block, so attacks last several
       // blocks, and the low threshold with a width of 0.3 produces partial jumps as well as full
       // ones.
       c.target_level[0] = c.target_level[1] = 9000;
       c.peak_ratio[0] = c.peak_ratio[1] = 1.2f;
       c.chunk_limit = true;
       c.down_speed = 0.002f;
       c.jump_enabled = true;
       c.jump_threshold = 1.1f;
       c.jump_width = 0.3f;
       c.improved_release = true;
       c.up_push = 5.0f;
     },
     -1, false},
    {"order10_segments512_in_place_source", 10, 1.0f,
     [](AgcCore& c) {
       // A 1024-pair block in segments of 512 gives three segments starting at 0, 256 and 512,
       // with detector and source read from the same buffer.
       c.target_level[0] = c.target_level[1] = 9000;
       c.segment_length = 512;
       c.gain_in_hundredths = true;
       c.jump_enabled = true;
       c.improved_release = true;
     },
     -1, true},
};

INSTANTIATE_TEST_SUITE_P(Sequences, AgcCoreModelTest, ::testing::ValuesIn(kModelCases),
                         [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Level behaviour on steady tones. Blocks without overlap: the detector weight is
// 1, so a block's level is kLevelScale x RMS x 4^(1/16) at 1024 pairs.
// ---------------------------------------------------------------------------

// Runs `blocks` blocks of a stream through the core; returns the last output block.
std::vector<float> run_blocks(AgcCore& core, Geometry& geometry, const std::vector<float>& stream, int first_block,
                              int blocks) {
  // The core keeps its state between calls, so a stream can be run in parts as long as first_block
  // carries on from the last one. Earlier outputs are overwritten.
  const int n = geometry.length();
  std::vector<float> out(2 * static_cast<std::size_t>(n));
  for (int b = first_block; b < first_block + blocks; ++b) {
    const float* in = block_at(stream, b, geometry.hop());
    core.run(geometry.context, nullptr, in, in, out.data(), n);
  }
  return out;
}

// Level the core measures for a block of `n` pairs (unweighted detector).
double measured_level(const float* pairs, int n, int channel) {
  // Repeats the model's level in double, including the 1 added to the power and the 1/16 power of
  // the ring length: at 1024 pairs the factor is 4 to the 1/16, about 1.09.
  const double ring_factor = n < 4096 ? std::pow(std::min(8, 4096 / n), 1.0 / 16.0) : 1.0;
  return kLevelScale * std::sqrt((1.0 + block_power(pairs, 0, n, channel)) / n) * ring_factor;
}

struct SettleCase {
  double raw_gain;      // target / level of the tone
  bool soft;
  double prior_factor;  // >0: a louder tone first, so the gain has to rise again
};

class AgcCoreSettleTest : public ::testing::TestWithParam<SettleCase> {};

// The optional louder tone makes the gain arrive from below, through the release; otherwise it
// comes down from 1 through the attack.
TEST_P(AgcCoreSettleTest, SteadyToneSettlesAtTheTargetGain) {
  const SettleCase c = GetParam();
  Geometry geometry(10, 0.0f);
  ASSERT_EQ(geometry.context.overlap, 0);
  const int n = geometry.length();
  const float target = 8000.0f;
  const double ring_factor = std::pow(4.0, 1.0 / 16.0);
  // Solves level = kLevelScale * amplitude / sqrt(2) * ring_factor for the amplitude. A raw gain
  // of 0.8 with target 8000 needs a level of 10000, so an amplitude of about 3930.
  const auto amplitude = static_cast<float>(target / (c.raw_gain * kLevelScale * ring_factor / std::sqrt(2.0)));

  AlignedObject<AgcCore> core = make_core();
  core->target_level[0] = core->target_level[1] = static_cast<std::int32_t>(target);
  core->soft_target = c.soft;
  int first = 0;
  if (c.prior_factor > 0.0) {
    // Only the left channel gets the louder tone; the right one settles from above as usual. Four
    // times the amplitude turns a raw gain of 0.8 into 0.2.
    const auto loud = make_stream(40L * n, steady_tone(amplitude * static_cast<float>(c.prior_factor), amplitude));
    run_blocks(*core, geometry, loud, 0, 40);
    ASSERT_LT(core->slow_gain[0], 0.5 * c.raw_gain) << "the louder tone must pull the gain down first";
    first = 40;
  }
  const auto tone = make_stream(static_cast<long>(first + 80) * n, steady_tone(amplitude, amplitude));
  const std::vector<float> out = run_blocks(*core, geometry, tone, first, 80);

  const float* in = block_at(tone, first + 79, n);
  const double level = measured_level(in, n, 0);
  // Taken from the samples the core really saw, not from raw_gain, so rounding of the amplitude
  // does not count against the core.
  const double raw = target / level;
  const double u = std::min(raw / 2.0, 1.0);
  const double expected = c.soft ? u * (2.0 - u) : std::min(raw, 1.0);
  // Attack converges by 0.025 per block and release lands exactly on the target
  // gain, so after 80 blocks only single-precision rounding is left.
  EXPECT_NEAR(core->slow_gain[0], expected, 1e-4 * expected);
  EXPECT_NEAR(core->slow_gain[1], expected, 1e-4 * expected);
  const double out_level = measured_level(out.data(), n, 0);
  EXPECT_NEAR(out_level, expected * level, 2e-4 * expected * level);
  // Only a hard target that asks for less than full gain brings the output level to the target
  // itself; the soft curve and the cap at 1 end below it.
  if (!c.soft && raw < 1.0) { EXPECT_NEAR(out_level, target, 2e-4 * target); }
}

INSTANTIATE_TEST_SUITE_P(Levels, AgcCoreSettleTest,
                         ::testing::Values(SettleCase{0.2, false, 0.0}, SettleCase{0.8, false, 0.0},
                                           SettleCase{1.5, false, 0.0}, SettleCase{0.2, true, 0.0},
                                           SettleCase{0.8, true, 0.0}, SettleCase{1.5, true, 0.0},
                                           SettleCase{3.0, true, 0.0}, SettleCase{0.8, false, 4.0},
                                           SettleCase{0.8, true, 4.0}));

// A tone that jumps by 24 dB at a chunk boundary inside a block: the look-ahead
// has the fast gain down at the chunk target by the end of the chunk before the
// jump. With chunk_limit the target caps the gain, so no loud chunk's level
// exceeds peak_ratio x target; without it the block-limiter gain floors the fast
// gain, and half a loud block lets it sit up to sqrt(2) higher.
class AgcCoreJumpTest : public ::testing::TestWithParam<bool> {};

TEST_P(AgcCoreJumpTest, LevelJumpIsCaughtWithinOneChunk) {
  const bool chunk_limit = GetParam();
  // 4096 pairs give 16 chunks and a ring factor of 1, so the levels follow directly from the
  // amplitudes.
  Geometry geometry(12, 0.0f);
  const int n = geometry.length();
  const float target = 10000.0f;
  // The quiet tone has a level of about 4667, below the target of 10000, so its gain stays at 1.
  // The loud one has about 74667.
  const float quiet = 2000.0f;
  const float loud = 32000.0f;
  const int jump_chunk = 8;
  const int jump_sample = jump_chunk * 256;

  // Two identical cores on the same detector: one gains the tone, the other a
  // constant, which shows the applied gain at every sample.
  AlignedObject<AgcCore> tone_core = make_core();
  AlignedObject<AgcCore> probe_core = make_core();
  for (AgcCore* core : {tone_core.get(), probe_core.get()}) {
    core->target_level[0] = core->target_level[1] = static_cast<std::int32_t>(target);
    core->soft_target = false;
    core->chunk_limit = chunk_limit;
    // A slow attack keeps the output ramp above the chunk targets, so that the
    // fast gain alone has to catch the jump.
    core->down_speed = 0.0001f;
  }
  const long jump_at = 12L * n + jump_sample;
  const auto stream = make_stream(13L * n, [&](long i, float& left, float& right) {
    steady_tone(1.0f, 1.0f)(i, left, right);
    const float amplitude = i < jump_at ? quiet : loud;
    left *= amplitude;
    right *= amplitude;
  });
  // One constant block serves as the probe's source for every block; dividing the output by 1000
  // gives the gain.
  const std::vector<float> constant(2 * static_cast<std::size_t>(n), 1000.0f);
  std::vector<float> out(2 * static_cast<std::size_t>(n));
  std::vector<float> probe(2 * static_cast<std::size_t>(n));
  for (int b = 0; b <= 12; ++b) {
    const float* in = block_at(stream, b, n);
    tone_core->run(geometry.context, nullptr, in, in, out.data(), n);
    probe_core->run(geometry.context, nullptr, in, constant.data(), probe.data(), n);
    if (b == 11) { ASSERT_FLOAT_EQ(tone_core->slow_gain[0], 1.0f) << "the quiet tone stays below the target"; }
  }
  auto gain_at = [&](int i) { return static_cast<double>(probe[2 * i]) / 1000.0; };

  // The gain that brings a loud chunk's level (kLevelScale x RMS) to
  // peak_ratio x target, and the peak of a sine at that level.
  const double chunk_target = 2.0 * target / (kLevelScale * loud / std::sqrt(2.0));
  const double tight_peak = 2.0 * target * std::sqrt(2.0) / kLevelScale;
  // Without chunk_limit the block-limiter gain (peak_ratio x target over the
  // block level) floors the fast gain; half a loud block is 3 dB below a loud chunk.
  const double allowed_gain = chunk_limit ? chunk_target : std::sqrt(2.0) * chunk_target;

  double loud_peak = 0.0;
  double loud_gain = 0.0;
  for (int i = jump_sample; i < n; ++i) {
    loud_peak = std::max(loud_peak, std::abs(static_cast<double>(out[2 * i])));
    loud_gain = std::max(loud_gain, gain_at(i));
  }
  EXPECT_LE(loud_gain, allowed_gain * 1.001);
  EXPECT_LE(loud_peak, (chunk_limit ? tight_peak : std::sqrt(2.0) * tight_peak) * 1.001);
  if (!chunk_limit) { EXPECT_GT(loud_peak, 1.2 * tight_peak) << "the block-limiter gain floors the chunk target"; }

  // Look-ahead: the chunk before the jump already ends at the loud chunk's
  // gain; two chunks before, the gain has not come down to it.
  EXPECT_LE(gain_at(jump_sample - 1), allowed_gain * 1.001);
  // In this chunk neither its own target nor the next one asks for less gain yet. With chunk_limit
  // the block limiter gain still holds it near 0.38, about 1.41 times the loud chunk's gain, hence
  // the factor of 1.3.
  for (int i = (jump_chunk - 2) * 256; i < (jump_chunk - 1) * 256; ++i) {
    ASSERT_GT(gain_at(i), 1.3 * chunk_target) << i;
    if (!chunk_limit) {
      ASSERT_GT(gain_at(i), 0.8) << "without chunk_limit a quiet chunk keeps the slow gain, " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ChunkLimit, AgcCoreJumpTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("hold_lower") : std::string("block_floor");
                         });

// Silence after a loud passage: the gain rises no faster than the release speed
// allows, never beyond the gain unit, and the applied gain never above 1.
class AgcCoreSilenceTest : public ::testing::TestWithParam<bool> {};

TEST_P(AgcCoreSilenceTest, SilenceKeepsGainsWithinTheirLimits) {
  const bool hundredths = GetParam();
  Geometry geometry(11, 1.0f);
  const int n = geometry.length();
  AlignedObject<AgcCore> core = make_core();
  core->target_level[0] = core->target_level[1] = 6000;
  core->gain_in_hundredths = hundredths;
  core->jump_enabled = true;
  const float unit = hundredths ? 0.01f : 1.0f;
  const int loud_blocks = 20;
  const int silent_blocks = 150;
  // The last warm-up block is loud in its first half and silent in its second, so the next block
  // and the tail the detector carries into it are both wholly silent.
  const long silence_from = static_cast<long>(loud_blocks + 1) * geometry.hop();
  const auto stream = make_stream(static_cast<long>(loud_blocks + silent_blocks + 1) * geometry.hop() + n,
                                  [&](long i, float& left, float& right) {
                                    steady_tone(30000.0f, 25000.0f)(i, left, right);
                                    if (i >= silence_from) left = right = 0.0f;
                                  });
  run_blocks(*core, geometry, stream, 0, loud_blocks + 1);
  ASSERT_LT(core->slow_gain[0], 0.3f * unit);

  // Per release step the gain closes at most a fraction `up` of its distance to
  // the unit; a block has n/2 steps.
  const double up = 0.00015 * (2.0 - 2.0 * geometry.context.overlap / n);
  // With half overlap up is 0.00015, so 1024 steps leave at least 0.858 of the distance to the
  // unit. The ramp can only slow this down, which makes it a lower limit for what remains.
  const double per_block = std::pow(1.0 - up, n / 2);
  std::vector<float> out(2 * static_cast<std::size_t>(n));
  for (int b = loud_blocks + 1; b < loud_blocks + 1 + silent_blocks; ++b) {
    SCOPED_TRACE("block " + std::to_string(b));
    const float before = core->slow_gain[0];
    const float* in = block_at(stream, b, geometry.hop());
    core->run(geometry.context, nullptr, in, in, out.data(), n);
    for (int ch = 0; ch < 2; ++ch) {
      ASSERT_TRUE(std::isfinite(core->slow_gain[ch]) && std::isfinite(core->output_gain[ch]));
      ASSERT_LE(core->slow_gain[ch], unit);
      ASSERT_LE(core->jump_gain[ch], unit);
      ASSERT_LE(core->output_gain[ch], unit);
      ASSERT_LE(core->max_applied_gain[ch], 1.0f);
    }
    // Slack: one rounding of the release sum per step.
    ASSERT_GE(unit - core->slow_gain[0], (unit - before) * per_block - (n / 2) * 6e-8 * unit);
    ASSERT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
  }
  EXPECT_NEAR(core->slow_gain[0], unit, 1e-3 * unit) << "a long silence brings the gain back to its limit";
}

INSTANTIATE_TEST_SUITE_P(Units, AgcCoreSilenceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("hundredths") : std::string("unit");
                         });

TEST(AgcCoreGate, GateHoldsTheGainThroughSilence) {
  Geometry geometry(11, 1.0f);
  const int n = geometry.length();
  AlignedObject<AgcCore> core = make_core();
  core->target_level[0] = core->target_level[1] = 6000;
  core->gate_level = 1000.0f;
  const long silence_from = 21L * geometry.hop();
  const auto stream = make_stream(200L * geometry.hop() + n, [&](long i, float& left, float& right) {
    steady_tone(30000.0f, 30000.0f)(i, left, right);
    if (i >= silence_from) left = right = 0.0f;
  });
  // The last of these blocks is still half loud, well above the gate level, which is why the gate
  // is expected at exactly 1.
  run_blocks(*core, geometry, stream, 0, 21);
  const float held = core->slow_gain[0];
  EXPECT_FLOAT_EQ(core->gate_factor, 1.0f);
  run_blocks(*core, geometry, stream, 21, 150);
  // Silence still has a level of about 0.08 because of the 1 added to the power, so the gate
  // closes to nearly but not quite 0.
  EXPECT_LT(core->gate_factor, 1e-3f);
  // Without the gate the gain would be back near 1 (see the silence test); with
  // it the steps are so small that only rounding moves the gain.
  EXPECT_LT(core->slow_gain[0], 1.05f * held);
  EXPECT_GE(core->slow_gain[0], held);
}

// Peaks removed in mono: each channel's chunk gain may stand at most 1.125
// times as high, relative to its own level ramp, as the other channel's. Left
// and right levelled on their own, one quiet (ramp 1), one loud (ramp far
// below 1); then, with the ramps held (fall speed near 0), a short burst on the
// loud channel pulls its chunk gain down (chunk limit on, so below the block
// limiter's gain), and the quiet channel dips with it to
// 1.125 times the loud channel's depth, each relative to its own ramp. Both
// ways round, so that a link that mixed up the channels shows.
TEST(AgcCoreStereoLink, PeakOnOneChannelPullsTheOtherAlongRelativeToItsRamp) {
  for (int burst_channel = 0; burst_channel < 2; ++burst_channel) {
    SCOPED_TRACE(burst_channel == 0 ? "burst on the left" : "burst on the right");
    Geometry geometry(12, 0.0f);
    const int n = geometry.length();
    AlignedObject<AgcCore> core = make_core();
    core->target_level[0] = core->target_level[1] = 8000;
    core->soft_target = false;
    core->channel_separation = 1.0f;
    core->stereo_link = true;
    core->chunk_limit = true;  // chunk gains may fall below the block limiter's
    const int blocks = 51;
    const long burst_from = 50L * n + 2048;  // chunk 8 of the 16 of the last block
    const int quiet = 1 - burst_channel;
    // Constant inputs instead of tones: no sample is 0, so output divided by input gives the gain
    // at every position.
    const auto stream = make_stream(static_cast<long>(blocks) * n, [&](long i, float& left, float& right) {
      float level[2];
      level[quiet] = 1000.0f;
      level[burst_channel] = (i >= burst_from && i < burst_from + 256) ? 60000.0f : 12000.0f;
      left = level[0];
      right = level[1];
    });
    run_blocks(*core, geometry, stream, 0, 49);
    const float* in = block_at(stream, 49, n);
    std::vector<float> last = run_blocks(*core, geometry, stream, 49, 1);
    double steady[2];
    // The last sample of the block before the burst gives each channel's settled gain, the
    // reference for the dips: near 1 for the quiet channel and about 0.2 for the other.
    for (int ch = 0; ch < 2; ++ch) steady[ch] = last[2 * (n - 1) + ch] / in[2 * (n - 1) + ch];
    ASSERT_NEAR(steady[quiet], 1.0, 1e-3);
    ASSERT_LT(steady[burst_channel], 0.3);
    core->down_speed = 1e-9f;  // the ramps stay where they are
    in = block_at(stream, 50, n);
    last = run_blocks(*core, geometry, stream, 50, 1);
    double deepest[2] = {1.0, 1.0};  // smallest gain relative to the steady one, per channel
    for (int i = 0; i < n; ++i) {
      for (int ch = 0; ch < 2; ++ch) deepest[ch] = std::min(deepest[ch], last[2 * i + ch] / in[2 * i + ch] / steady[ch]);
    }
    // The burst chunk asks for about 0.08 against a ramp of 0.2, a relative depth of 0.4, so the
    // quiet channel should dip to about 0.45.
    EXPECT_LT(deepest[burst_channel], 0.7);
    EXPECT_NEAR(deepest[quiet] / deepest[burst_channel], 1.125, 0.01);
  }
}

// Channel separation: 1 levels each channel on its own, 0 both on the stereo RMS
// of their levels, values between mix the two; a channel is never judged below
// 2 / (peak_ratio + 1) of its own level.
class AgcCoreSeparationTest : public ::testing::TestWithParam<float> {};

TEST_P(AgcCoreSeparationTest, ChannelSeparationMixesOwnAndStereoLevel) {
  const float separation = GetParam();
  Geometry geometry(10, 0.0f);
  const int n = geometry.length();
  AlignedObject<AgcCore> core = make_core();
  core->target_level[0] = core->target_level[1] = 8000;
  core->soft_target = false;
  core->channel_separation = separation;
  const auto stream = make_stream(60L * n, steady_tone(20000.0f, 2000.0f));
  run_blocks(*core, geometry, stream, 0, 60);

  const float* in = block_at(stream, 59, n);
  const double level[2] = {measured_level(in, n, 0), measured_level(in, n, 1)};
  const double stereo = std::sqrt((level[0] * level[0] + level[1] * level[1]) / 2.0);
  for (int ch = 0; ch < 2; ++ch) {
    // The levels are about 50890 and 5089, their stereo RMS about 36160. At separation 0.5 the
    // left is judged at about 43530, a gain of 0.184; at 0 both get about 0.221. The 2/3 limit
    // assumes the default peak_ratio of 2.
    const double x = std::max(level[ch] * separation + stereo * (1.0 - separation), level[ch] * 2.0 / 3.0);
    const double expected = std::min(1.0, 8000.0 / x);
    EXPECT_NEAR(core->slow_gain[ch], expected, 2e-4 * expected) << "channel " << ch;
  }
  if (separation == 0.0f) { EXPECT_FLOAT_EQ(core->slow_gain[0], core->slow_gain[1]); }
  if (separation == 1.0f) { EXPECT_EQ(core->slow_gain[1], 1.0f) << "the quiet channel keeps its own gain"; }
}

INSTANTIATE_TEST_SUITE_P(Values, AgcCoreSeparationTest, ::testing::Values(1.0f, 0.5f, 0.0f));

// With the channels apart, a loud left channel must not reach the right one
// anywhere: not through the block level, the chunk look-ahead, nor the overlap
// the detector carries from block to block. The right channel's gains and
// output are the same to the bit as with a left channel at the right's level.
TEST(AgcCoreSeparation, LoudLeftLeavesTheSeparateRightChannelUntouched) {
  for (float quality : {1.0f, 0.5f}) {
    SCOPED_TRACE("quality " + std::to_string(quality));
    Geometry geometry(10, quality);
    // Without overlap the carried detector tail, one of the paths under test, would not be
    // exercised.
    ASSERT_GT(geometry.context.overlap, 0);
    const int n = geometry.length();
    const int blocks = 40;
    // The right channel rises and falls around the target so that its gain moves.
    auto right = [](long i) {
      const double phase = 2.0 * std::numbers::pi * kChunkTone * static_cast<double>(i) / kRate;
      // Amplitudes from 1000 to 11000 put the level on both sides of the target of 5000 in every
      // 30000 samples.
      const double envelope = 6000.0 + 5000.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / 30000.0);
      return static_cast<float>(envelope * std::sin(phase + 0.3));
    };
    const auto loud_left = make_stream(static_cast<long>(blocks + 1) * n, [&](long i, float& l, float& r) {
      l = static_cast<float>(30000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / kRate));
      r = right(i);
    });
    const auto matched_left = make_stream(static_cast<long>(blocks + 1) * n, [&](long i, float& l, float& r) {
      l = r = right(i);
    });

    // The member initialiser gives each of the two runs a core of its own, so no state passes
    // between them.
    struct Run {
      AlignedObject<AgcCore> core = make_core();
      std::vector<float> out;
      std::vector<float> right_gain;
    } runs[2];
    const std::vector<float>* streams[2] = {&loud_left, &matched_left};
    for (int k = 0; k < 2; ++k) {
      AgcCore& core = *runs[k].core;
      core.target_level[0] = core.target_level[1] = 5000;
      core.channel_separation = 1.0f;
      std::vector<float> out(2 * static_cast<std::size_t>(n));
      for (int b = 0; b < blocks; ++b) {
        core.run(geometry.context, nullptr, block_at(*streams[k], b, geometry.hop()),
                 block_at(*streams[k], b, geometry.hop()), out.data(), n);
        for (int i = 0; i < n; ++i) runs[k].out.push_back(out[2 * i + 1]);
        runs[k].right_gain.push_back(core.slow_gain[1]);
      }
    }
    EXPECT_LT(runs[0].core->slow_gain[0], 0.5f * runs[1].core->slow_gain[0]) << "the loud left is brought down";
    EXPECT_NE(*std::min_element(runs[1].right_gain.begin(), runs[1].right_gain.end()),
              *std::max_element(runs[1].right_gain.begin(), runs[1].right_gain.end()))
        << "the right gain must move for the comparison to mean something";
    // Compared for equality, not closeness: even a tiny leak from the left would change some bit.
    EXPECT_EQ(runs[0].right_gain, runs[1].right_gain);
    EXPECT_EQ(runs[0].out, runs[1].out);
  }
}

// With gain_in_hundredths every internal gain sits at 1/100 and the applied gain
// is scaled back: the audio is the same as at unit scale.
TEST(AgcCoreHundredths, SameAudioWithGainsAtOneHundredth) {
  Geometry geometry(11, 1.0f);
  const int n = geometry.length();
  const int blocks = 80;
  const auto stream = varied_programme(static_cast<long>(blocks) * geometry.hop() + n, 3);
  AlignedObject<AgcCore> unit_core = make_core();
  AlignedObject<AgcCore> small_core = make_core();
  for (AgcCore* c : {unit_core.get(), small_core.get()}) {
    c->target_level[0] = c->target_level[1] = 7000;
    c->soft_target = false;  // the soft shape acts on the internal value, so it differs by design
  }
  // Another name for gain_in_hundredths; the reset test shows that both refer to the same setting.
  small_core->small_scale_on = true;
  // At reset the internal gains are 1, a true 100; owners seed them at the unit.
  for (int ch = 0; ch < 2; ++ch) {
    small_core->slow_gain[ch] = small_core->jump_gain[ch] = small_core->output_gain[ch] = 0.01f;
  }
  std::vector<float> a(2 * static_cast<std::size_t>(n)), b(2 * static_cast<std::size_t>(n));
  for (int k = 0; k < blocks; ++k) {
    SCOPED_TRACE("block " + std::to_string(k));
    const float* in = block_at(stream, k, geometry.hop());
    unit_core->run(geometry.context, nullptr, in, in, a.data(), n);
    small_core->run(geometry.context, nullptr, in, in, b.data(), n);
    expect_close(b.data(), a.data(), 2 * n, 2e-4, "audio");
    for (int ch = 0; ch < 2; ++ch) {
      // The internal gain is a hundredth of the other core's, while the applied maximum on the
      // next line must be the same.
      EXPECT_NEAR(small_core->slow_gain[ch], 0.01f * unit_core->slow_gain[ch], 2e-4 * 0.01f * unit_core->slow_gain[ch]);
      EXPECT_NEAR(small_core->max_applied_gain[ch], unit_core->max_applied_gain[ch], 2e-4);
    }
    if (HasFailure()) return;
  }
}

TEST(AgcCoreHundredths, InternalGainOfOneHundredthAppliesUnity) {
  Geometry geometry(10, 1.0f);
  const int n = geometry.length();
  AlignedObject<AgcCore> core = make_core();
  core->gain_in_hundredths = true;
  const auto stream = make_stream(n, steady_tone(1000.0f, 800.0f));
  std::vector<float> out(2 * static_cast<std::size_t>(n));
  // The start gain an owner seeds: the unit, a true gain of 1.
  for (int ch = 0; ch < 2; ++ch) core->slow_gain[ch] = core->jump_gain[ch] = core->output_gain[ch] = 0.01f;
  core->run(geometry.context, nullptr, stream.data(), stream.data(), out.data(), n);
  EXPECT_FLOAT_EQ(core->slow_gain[0], 0.01f);
  EXPECT_FLOAT_EQ(core->max_applied_gain[0], 1.0f);
  for (int i = 0; i < 2 * n; ++i) ASSERT_FLOAT_EQ(out[i], stream[i]) << i;
}

TEST(AgcCoreMpxHalf, AppliedGainNeverExceedsOneHalf) {
  Geometry geometry(10, 1.0f);
  const int n = geometry.length();
  AlignedObject<AgcCore> core = make_core();
  core->mpx_detect_half = true;
  const auto stream = make_stream(n, steady_tone(500.0f, 300.0f));
  std::vector<float> out(2 * static_cast<std::size_t>(n));
  core->run(geometry.context, nullptr, stream.data(), stream.data(), out.data(), n);
  // At these low levels the gain would be 1, so the result is the cap itself, and halving a float
  // is exact.
  EXPECT_EQ(core->max_applied_gain[0], 0.5f);
  EXPECT_EQ(core->max_applied_gain[1], 0.5f);
  for (int i = 0; i < 2 * n; ++i) ASSERT_EQ(out[i], 0.5f * stream[i]) << i;
}

// ---------------------------------------------------------------------------
// Buffers: detector, source and destination in every sharing, and no destination.
// ---------------------------------------------------------------------------
struct AliasCase {
  const char* name;
  int order;
  // A length above the block length, such as 16384, makes the core process the block whole.
  std::int32_t segment_length;
};

class AgcCoreAliasTest : public ::testing::TestWithParam<AliasCase> {};

TEST_P(AgcCoreAliasTest, SharedBuffersGiveTheSameAudioAndGains) {
  const AliasCase c = GetParam();
  Geometry geometry(c.order, 1.0f);
  const int n = geometry.length();
  const int blocks = 30;
  const auto stream = varied_programme(static_cast<long>(blocks) * geometry.hop() + n, 11);
  const std::size_t floats = 2 * static_cast<std::size_t>(n);

  // 0: all separate; 1: all one buffer; 2: source = destination; 3: detector =
  // destination; 4: no destination.
  constexpr int kWays = 5;
  // Every sharing has its own core running through the same blocks, so a difference in state shows
  // even if the samples of one block agree.
  AlignedObject<AgcCore> cores[kWays] = {make_core(), make_core(), make_core(), make_core(), make_core()};
  for (auto& core : cores) {
    core->target_level[0] = core->target_level[1] = 9000;
    core->segment_length = c.segment_length;
    core->jump_enabled = true;
    core->gain_in_hundredths = true;
  }
  for (int b = 0; b < blocks; ++b) {
    SCOPED_TRACE("block " + std::to_string(b));
    const float* in = block_at(stream, b, geometry.hop());
    // Fresh copies for each block, as the shared buffers have been overwritten by the previous
    // one. The fill of -1 shows samples that were not written.
    std::vector<float> detector(in, in + floats), source(in, in + floats), separate(floats, -1.0f);
    cores[0]->run(geometry.context, nullptr, detector.data(), source.data(), separate.data(), n);
    ASSERT_TRUE(std::equal(source.begin(), source.end(), in)) << "the source is read only";

    std::vector<float> one(in, in + floats);
    cores[1]->run(geometry.context, nullptr, one.data(), one.data(), one.data(), n);
    std::vector<float> shared_out(in, in + floats);
    cores[2]->run(geometry.context, nullptr, detector.data(), shared_out.data(), shared_out.data(), n);
    std::vector<float> detector_out(in, in + floats);
    cores[3]->run(geometry.context, nullptr, detector_out.data(), source.data(), detector_out.data(), n);
    std::vector<float> untouched(in, in + floats);
    cores[4]->run(geometry.context, nullptr, untouched.data(), untouched.data(), nullptr, n);

    EXPECT_EQ(one, separate);
    EXPECT_EQ(shared_out, separate);
    EXPECT_EQ(detector_out, separate);
    EXPECT_TRUE(std::equal(untouched.begin(), untouched.end(), in)) << "no destination: nothing written";
    for (int way = 1; way < kWays; ++way) {
      for (int ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(cores[way]->slow_gain[ch], cores[0]->slow_gain[ch]) << way;
        EXPECT_EQ(cores[way]->output_gain[ch], cores[0]->output_gain[ch]) << way;
        EXPECT_EQ(cores[way]->min_chunk_gain[ch], cores[0]->min_chunk_gain[ch]) << way;
        EXPECT_EQ(cores[way]->peak_overshoot[ch], cores[0]->peak_overshoot[ch]) << way;
      }
    }
    EXPECT_EQ(cores[4]->max_applied_gain[0], 0.0f) << "no destination: the applied-gain meter keeps its value";
    // Both meters belong to the applied samples, so they keep their starting values of 0 and 1
    // while the other gains advance.
    EXPECT_EQ(cores[4]->min_gain_ratio[0], 1.0f);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, AgcCoreAliasTest,
                         ::testing::Values(AliasCase{"order10_whole_block", 10, 16384},
                                           AliasCase{"order12_segments512", 12, 512},
                                           AliasCase{"order11_segments1024", 11, 1024},
                                           AliasCase{"order12_segments2048", 12, 2048}),
                         [](const ::testing::TestParamInfo<AliasCase>& info) { return std::string(info.param.name); });

// Segments in the part of the block that the next block repeats leave the running
// state as it was before them; their rows still publish.
TEST(AgcCoreSegments, RepeatedPartDoesNotAdvanceTheRunningState) {
  struct Row {
    float quality;
    int last_kept_segment;  // the segment before the first that starts above count - overlap - 128
  };
  // At an overlap of 2048 the limit is 1920 and segment 8, at 2048, is the first above it. At 1024
  // the limit is 2944 and segment 12, at 3072, is the first. Without overlap all 15 segments
  // count, the last being 14.
  for (const Row row : {Row{1.0f, 7}, Row{0.5f, 11}, Row{0.0f, 14}}) {
    SCOPED_TRACE("quality " + std::to_string(row.quality));
    Geometry geometry(12, row.quality);
    const int n = geometry.length();
    AlignedObject<AgcCore> core = make_core();
    core->target_level[0] = core->target_level[1] = 8000;
    core->segment_length = 512;
    core->jump_enabled = true;
    // A level that rises through the block, so every segment moves the gains.
    const auto stream = make_stream(n, [&](long i, float& left, float& right) {
      steady_tone(1.0f, 1.0f)(i, left, right);
      const float amplitude = 1000.0f + 30000.0f * static_cast<float>(i) / static_cast<float>(n);
      left *= amplitude;
      right *= amplitude;
    });
    std::vector<float> out(2 * static_cast<std::size_t>(n));
    core->run(geometry.context, nullptr, stream.data(), stream.data(), out.data(), n);
    for (int ch = 0; ch < 2; ++ch) {
      // The running gain must equal the row of the last segment that counts, which shows both that
      // later segments were undone and that none before them was.
      EXPECT_EQ(core->slow_gain[ch], core->segment_slow_gain[row.last_kept_segment][ch]);
      EXPECT_EQ(core->output_gain[ch], core->segment_output_gain[row.last_kept_segment][ch]);
      EXPECT_EQ(core->jump_gain[ch], core->segment_jump_gain[row.last_kept_segment][ch]);
    }
    if (row.last_kept_segment < 14) {
      EXPECT_LT(core->segment_slow_gain[14][0], core->segment_slow_gain[row.last_kept_segment][0])
          << "later segments were computed and published";
    }
  }
}

// ---------------------------------------------------------------------------
// Caller errors, odd lengths and reset.
// ---------------------------------------------------------------------------
TEST(AgcCoreBounds, CallerErrorsAreBoundedAndReported) {
  test::ScopedTempFolder folder;
  Geometry geometry(12, 1.0f);
  AlignedObject<AgcCore> core = make_core();
  std::vector<float> in = make_stream(5000, steady_tone(10000.0f, 10000.0f));
  // The fill value marks what the core has not written; the tone is unlikely to leave a 7 where
  // something was.
  std::vector<float> out(in.size(), 7.0f);

  // Before any run the core has no window tables.
  core->process(in.data(), in.data(), out.data(), 1024);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 7.0f; }));
  EXPECT_EQ(test::read_assertion_log(),
            test::assertion_line("AgcCore::process: detector and window tables present"));

  core->run(geometry.context, nullptr, in.data(), in.data(), out.data(), 0);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 7.0f; }));

  core->run(geometry.context, nullptr, in.data(), in.data(), out.data(), 5000);
  // Searched for rather than compared whole, since the log may still hold the message of the first
  // call.
  EXPECT_NE(test::read_assertion_log().find(test::assertion_line("AgcCore::process: count <= 4096")),
            std::string::npos);
  EXPECT_NE(out[2 * 4095], 7.0f);
  EXPECT_EQ(out[2 * 4096], 7.0f) << "pairs past 4096 are not written";

  // A destination without a source: gains only.
  std::vector<float> kept(out);
  core->run(geometry.context, nullptr, in.data(), nullptr, out.data(), 4096);
  EXPECT_EQ(out, kept);
}

TEST(AgcCoreBounds, LengthBetweenWholeChunksHoldsItsLastGain) {
  Geometry geometry(9, 0.0f);
  AlignedObject<AgcCore> core = make_core();
  core->target_level[0] = core->target_level[1] = 3000;
  // One whole chunk and 44 more pairs. The extra pairs have no plan of their own and must carry on
  // with the gain reached at pair 255.
  const int count = 300;
  std::vector<float> in = make_stream(count, steady_tone(20000.0f, 20000.0f));
  std::vector<float> out(in.size());
  for (int b = 0; b < 5; ++b) core->run(geometry.context, nullptr, in.data(), in.data(), out.data(), count);
  std::vector<double> tail_gains;
  for (int i = 256; i < count; ++i) {
    ASSERT_TRUE(std::isfinite(out[2 * i]));
    // Samples near a zero crossing are skipped, because the quotient would magnify their rounding.
    if (std::abs(in[2 * i]) > 1000.0f) tail_gains.push_back(out[2 * i] / static_cast<double>(in[2 * i]));
  }
  ASSERT_FALSE(tail_gains.empty());
  for (double g : tail_gains) EXPECT_NEAR(g, tail_gains.front(), 1e-5);
  EXPECT_LE(tail_gains.front(), 1.0);
}

TEST(AgcCoreReset, ResetRestoresDefaultsAndKeepsAliasesBound) {
  AlignedObject<AgcCore> fresh = make_core();
  AlignedObject<AgcCore> used = make_core();
  Geometry geometry(10, 1.0f);
  const auto stream = varied_programme(4096, 5);
  std::vector<float> out(2048);

  // The names other stages use write the same settings.
  used->peak_removal[0] = 1.5f;
  used->peak_threshold = 100.0f;
  used->channel_link = 0.25f;
  used->soft_gain_on = false;
  used->hold_lower_on = true;
  used->small_scale_on = true;
  EXPECT_EQ(used->peak_ratio[0], 1.5f);
  EXPECT_EQ(used->gate_level, 100.0f);
  EXPECT_EQ(used->channel_separation, 0.25f);
  EXPECT_FALSE(used->soft_target);
  EXPECT_TRUE(used->chunk_limit);
  EXPECT_TRUE(used->gain_in_hundredths);

  used->target_level[1] = 5;
  used->up_speed = used->down_speed = 0.5f;
  used->segment_length = 512;
  used->jump_enabled = used->boost_enabled = used->floor_enabled = used->ceiling_enabled = true;
  used->floor_slow_gain[3][1] = 0.5f;
  // Processing a block first moves the gains and meters away from their defaults, so the checks
  // after reset() cover state as well as settings.
  used->run(geometry.context, nullptr, stream.data(), stream.data(), out.data(), 1024);
  used->reset();

  EXPECT_EQ(used->target_level[1], fresh->target_level[1]);
  EXPECT_EQ(used->peak_ratio[0], fresh->peak_ratio[0]);
  EXPECT_EQ(used->up_speed, fresh->up_speed);
  EXPECT_EQ(used->down_speed, fresh->down_speed);
  EXPECT_EQ(used->gate_level, fresh->gate_level);
  EXPECT_EQ(used->channel_separation, fresh->channel_separation);
  EXPECT_EQ(used->soft_target, fresh->soft_target);
  EXPECT_EQ(used->chunk_limit, fresh->chunk_limit);
  EXPECT_EQ(used->gain_in_hundredths, fresh->gain_in_hundredths);
  EXPECT_EQ(used->segment_length, fresh->segment_length);
  EXPECT_EQ(used->jump_enabled, fresh->jump_enabled);
  EXPECT_EQ(used->floor_slow_gain[3][1], 0.0f);
  EXPECT_EQ(used->slow_gain[0], 1.0f);
  EXPECT_EQ(used->output_gain[1], 1.0f);
  // The flag is armed again, so the next block replaces the old overshoot instead of taking the
  // maximum with it.
  EXPECT_EQ(used->restart_peak_meter, 1);
  EXPECT_EQ(fresh->target_level[0], 32767);
  EXPECT_EQ(fresh->up_speed, 0.00015f);
  EXPECT_EQ(fresh->down_speed, 0.015f);
  EXPECT_EQ(fresh->peak_removal[1], 2.0f);
  EXPECT_EQ(fresh->peak_threshold, 0.0f);
  EXPECT_EQ(fresh->channel_link, 1.0f);
  EXPECT_TRUE(fresh->soft_gain_on);
  EXPECT_FALSE(fresh->hold_lower_on);
  EXPECT_FALSE(fresh->small_scale_on);
}

}  // namespace
}  // namespace orvalis

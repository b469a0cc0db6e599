// AgcCore::compute_channel_gain: chunk targets, block limiter, slow and jump
// gains, the per-chunk fast gain and the per-sample application.
//
// All arithmetic is single precision, in the order the formulas are written, so
// that every build gives the same gains. Gains carry the core's gain unit
// (1/100 with gain_in_hundredths); the applied gain is multiplied back by
// gain_scale.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/agc_core.h"

namespace orvalis {

namespace {
// A chunk's or block's level is this factor times its RMS.
constexpr float kLevelScale = 1.4142135f * 2.3333333f;

struct SpanGains {
  float out[2];         // output-gain ramp
  float fast[2];        // fast (chunk) gain
  float out_step[2];    // per-sample increments over the span
  float fast_step[2];
  float peak[2];        // largest applied gain so far
};

// Applies the gains to samples [first, end) of one chunk. kLinked: the fast gains
// of the two channels may differ by at most 1.125 relative to the ramp ratio.
// kFaded: the result is cross-faded into what the previous segment wrote.
template <bool kLinked, bool kFaded>
void apply_span(const float* source, float* destination, const float* fade, int first, int end, float cap,
                float scale, SpanGains& gains) {
  float out0 = gains.out[0], out1 = gains.out[1];
  float fast0 = gains.fast[0], fast1 = gains.fast[1];
  float peak0 = gains.peak[0], peak1 = gains.peak[1];
  const float out_step0 = gains.out_step[0], out_step1 = gains.out_step[1];
  const float fast_step0 = gains.fast_step[0], fast_step1 = gains.fast_step[1];
  for (int i = first; i < end; ++i) {
    out0 = out0 + out_step0;
    out1 = out1 + out_step1;
    fast0 = fast0 + fast_step0;
    fast1 = fast1 + fast_step1;
    float chunk0 = fast0;
    float chunk1 = fast1;
    if constexpr (kLinked) {
      const float ratio = out0 / out1;
      chunk0 = std::min(fast0, 1.125f * fast1 * ratio);
      chunk1 = std::min(fast1, 1.125f * fast0 / ratio);
    }
    const float gain0 = std::min(cap, std::min(out0, chunk0) * scale);
    const float gain1 = std::min(cap, std::min(out1, chunk1) * scale);
    const float in0 = source[2 * i];
    const float in1 = source[2 * i + 1];
    if constexpr (kFaded) {
      const float w = fade[i];
      destination[2 * i] = destination[2 * i] * (1.0f - w) + in0 * gain0 * w;
      destination[2 * i + 1] = destination[2 * i + 1] * (1.0f - w) + in1 * gain1 * w;
    } else {
      destination[2 * i] = in0 * gain0;
      destination[2 * i + 1] = in1 * gain1;
    }
    peak0 = std::max(peak0, gain0);
    peak1 = std::max(peak1, gain1);
  }
  gains.out[0] = out0;
  gains.out[1] = out1;
  gains.fast[0] = fast0;
  gains.fast[1] = fast1;
  gains.peak[0] = peak0;
  gains.peak[1] = peak1;
}

template <bool kLinked>
void apply_range(const float* source, float* destination, const float* fade, int first, int end, int fade_end,
                 float cap, float scale, SpanGains& gains) {
  const int split = std::clamp(fade_end, first, end);
  apply_span<kLinked, true>(source, destination, fade, first, split, cap, scale, gains);
  apply_span<kLinked, false>(source, destination, fade, split, end, cap, scale, gains);
}

}  // namespace

void AgcCore::update_crossfade_table(int length) {
  if (crossfade_table_length_ == length) return;
  const int half = length / 2;
  for (int i = 0; i < half; ++i) {
    crossfade_table_[i] = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * i / half));
  }
  crossfade_table_length_ = length;
}

void AgcCore::compute_channel_gain(int segment, const float* source, float* destination, int length,
                                   float (*powers)[2]) {
  const int n = segment;
  const int m_len = length;
  const int chunk_length = std::min(m_len, kChunkLength);
  const int chunks = std::max(1, m_len / kChunkLength);
  const auto c_len = static_cast<float>(chunk_length);
  const auto m_float = static_cast<float>(m_len);
  const float rate_hz = sample_rate > 0.0f ? sample_rate : 44100.0f;
  float (*targets)[2] = segment_chunk_targets[n];
  // A negative ratio turns the ceilings negative and, at -1, divides by zero.
  const float peak_ceiling[2] = {std::max(0.0f, peak_ratio[0]), std::max(0.0f, peak_ratio[1])};

  float start_output[2];  // F0
  std::copy(output_gain, output_gain + 2, start_output);
  float history[kLevelHistoryLength][2];  // H1 .. H4 as the call found them
  std::copy(&level_history_[0][0], &level_history_[0][0] + kLevelHistoryLength * 2, &history[0][0]);

  // 1. Chunk roots and the block's total power.
  float total_power[2];
  float root_sum[2];
  for (int ch = 0; ch < 2; ++ch) {
    float sum = 1.0f;
    for (int k = 0; k < chunks; ++k) sum += powers[k][ch];
    total_power[ch] = sum;
    for (int k = 0; k < chunks; ++k) powers[k][ch] = std::sqrt(powers[k][ch]);
    float roots = 1.0f;
    for (int k = 0; k < chunks; ++k) roots += powers[k][ch];
    root_sum[ch] = roots;
  }

  // 2. Chunk targets: the gain that brings each chunk's level to the peak ceiling.
  // Silent chunks get an infinite target, which never limits.
  const float chunk_level_scale = kLevelScale / std::sqrt(c_len);
  const bool restart_peak = restart_peak_meter != 0;
  for (int ch = 0; ch < 2; ++ch) {
    for (int k = 0; k < chunks; ++k) {
      targets[k][ch] = peak_ceiling[ch] * scaled_target[ch] / (powers[k][ch] * chunk_level_scale);
      const float overshoot = 1.0f / (targets[k][ch] + 1e-7f);
      peak_overshoot[ch] = (restart_peak && k == 0) ? overshoot : std::max(peak_overshoot[ch], overshoot);
    }
    if (link_enabled && link_targets[n] != nullptr) {
      const float* linked = link_targets[n];
      for (int k = 0; k < chunks; ++k) targets[k][ch] = std::min(targets[k][ch], linked[2 * k + ch] * link_factor);
    }
  }
  restart_peak_meter = 0;

  // 3. Each chunk's share of the block per sample, and its share of the block's
  // rising peak level.
  for (int ch = 0; ch < 2; ++ch) {
    float largest = 1.0f;
    for (int k = 0; k < chunks; ++k) largest = std::max(largest, powers[k][ch]);
    float rising = 0.0f;
    for (int k = 0; k < chunks; ++k) {
      const float rise = std::max(0.0f, powers[k][ch] - rising);
      rising += rise;
      peak_rise_share_[k][ch] = rise / largest / c_len;
    }
    for (int k = 0; k < chunks; ++k) powers[k][ch] = powers[k][ch] / root_sum[ch] / c_len;
  }

  // 4. Block level; short blocks average the last few block levels so that the
  // block limiter sees about 4096 samples.
  float level[2];
  float average[2];
  for (int ch = 0; ch < 2; ++ch) level[ch] = std::sqrt(total_power[ch] / m_float) * kLevelScale;
  if (m_len < kMaxCount) {
    const int ring_used = std::min(kLevelRingLength, kMaxCount / m_len);
    const float ring_factor = std::pow(static_cast<float>(ring_used), 1.0f / 16.0f);
    for (int ch = 0; ch < 2; ++ch) {
      level[ch] = level[ch] * ring_factor;
      level_ring_[level_ring_position_][ch] = level[ch];
    }
    level_ring_position_ = (level_ring_position_ + 1) & (ring_used - 1);
    for (int ch = 0; ch < 2; ++ch) {
      float sum = 0.0f;
      for (int i = 0; i < ring_used; ++i) sum += level_ring_[i][ch] * level_ring_[i][ch];
      average[ch] = std::sqrt(sum / static_cast<float>(ring_used));
    }
  } else {
    average[0] = level[0];
    average[1] = level[1];
  }

  // 5. Block-limiter gain.
  float block_gain[2];
  for (int ch = 0; ch < 2; ++ch) {
    float g = std::min(1.0f, scaled_target[ch] * peak_ceiling[ch] / average[ch]);
    if (link_enabled) g = std::min(g, link_block_gain[n][ch] * link_factor);
    if (boost_enabled) {
      const float a = std::max(1.0f, peak_ceiling[ch] * boost_reference[n][ch] / g);
      const float c = boost_range > 1.0f ? (a - 1.0f) / (boost_range - 1.0f) : 1.0f;
      g = g * (c * (boost_amount - 1.0f) + 1.0f);
    }
    block_gain[ch] = g;
    segment_block_gain[n][ch] = g;
  }

  // 6. Start of the fast gain. Short blocks without chunk_limit ignore the chunk
  // targets; a zero weight makes a silent chunk's infinite target count as 0.
  const bool chunks_weighted = !(m_len <= 512 && !chunk_limit);
  auto weighted_target = [&](int k, int ch) { return chunks_weighted ? targets[k][ch] : 0.0f; };
  float fast_start[2];
  for (int ch = 0; ch < 2; ++ch) {
    fast_start[ch] = chunk_limit ? std::min(targets[0][ch], block_gain[ch])
                                 : std::max(weighted_target(0, ch), block_gain[ch]);
  }

  // 7. AGC target gain.
  const float separation = channel_separation;
  const float stereo_level =
      std::sqrt((level[0] * level[0] + level[1] * level[1]) / 2.0f) * (1.0f - separation);
  float target[2];
  for (int ch = 0; ch < 2; ++ch) {
    const float x = std::max(level[ch] * separation + stereo_level, level[ch] * 2.0f / (peak_ceiling[ch] + 1.0f));
    float t = scaled_target[ch] / x;
    if (soft_target) {
      const float u = std::min(t / 2.0f, 1.0f);
      t = u * (2.0f - u);
    } else {
      t = std::min(t, 1.0f);
    }
    target[ch] = t;
  }

  // 8. Rise speed, slowed by the gate while the programme is quiet.
  float up = block_up_speed;
  if (gate_level != 0.0f) {
    gate_factor = std::min(1.0f, std::max(level[0], level[1]) / gate_level);
    up = up * gate_factor;
  } else {
    gate_factor = 1.0f;
  }
  up = up * speed_scale;
  block_up_speed = up;

  // 9. Level history; in the block after an attack, a level that rose again
  // speeds up the next release.
  float jump_ratio[2];
  for (int ch = 0; ch < 2; ++ch) {
    jump_ratio[ch] = std::max({level[ch], history[0][ch], history[1][ch]}) /
                     std::max({level[ch], history[2][ch], history[3][ch]});
    level_history_[3][ch] = level_history_[2][ch];
    level_history_[2][ch] = level_history_[1][ch];
    level_history_[1][ch] = level_history_[0][ch];
    level_history_[0][ch] = level[ch];
  }
  const float sigma = std::min(2.0f, std::max(0.5f, 5.001e-06f / up_speed));
  for (int ch = 0; ch < 2; ++ch) {
    if (jump_watch_[ch] > 0) {
      --jump_watch_[ch];
      const float w = std::min(2.0f + 16.0f * sigma * std::max(0.0f, jump_ratio[ch] - 1.5f), 16.0f * sigma);
      attack_boost_[ch] = std::max(attack_boost_[ch], w);
      jump_attack_boost_[ch] = std::max(jump_attack_boost_[ch], w);
    }
  }

  // 10. Gain-drop ratio above which an attack hands the output ramp to the peaks.
  const float down = block_down_speed;
  const float blend_threshold = std::max(1.0f, std::min(1.0f + 0.03f * m_float * down, 1.5f) - 10.0f * down);

  // 11. Target boost from a reference gain.
  float boost[2] = {1.0f, 1.0f};
  if (boost_enabled) {
    for (int ch = 0; ch < 2; ++ch) {
      const float a = std::max(1.0f, boost_reference[n][ch] / target[ch]);
      const float c = boost_range > 1.0f ? (a - 1.0f) / (boost_range - 1.0f) : 1.0f;
      boost[ch] = c * (boost_amount - 1.0f) + 1.0f;
      target[ch] = target[ch] * boost[ch];
    }
  }

  const int release_steps = m_len / 2;
  // Release of both channels at once (independent chains, so they overlap in the
  // pipeline); only channels in `active` take the result.
  auto release = [&](const bool active[2], const float start[2], const float aim[2], float ramp[2],
                      const float ramp_boost[2], float result[2]) {
    float a[2], b[2], r[2];
    for (int ch = 0; ch < 2; ++ch) {
      a[ch] = std::min(1.0f, start[ch] * gain_scale);
      b[ch] = start[ch];
      r[ch] = ramp[ch];
    }
    const float boost_up[2] = {ramp_boost[0] * up, ramp_boost[1] * up};
    for (int i = 0; i < release_steps; ++i) {
      for (int ch = 0; ch < 2; ++ch) {
        r[ch] = std::min(1.0f, r[ch] + boost_up[ch]);
        const float step = up * r[ch];
        a[ch] = a[ch] * (1.0f - step) + aim[ch] * step;
        b[ch] = b[ch] * (1.0f + step * up_push);
      }
    }
    for (int ch = 0; ch < 2; ++ch) {
      if (!active[ch]) continue;
      ramp[ch] = r[ch];
      result[ch] = std::min(std::min(std::max(a[ch] * gain_unit, b[ch]), target[ch]), gain_unit);
    }
  };
  // Attack blend: a large gain drop lets the output ramp follow the rising peak.
  auto blend_powers = [&](int ch, float before, float after) {
    const float mu = std::min(1.0f, 15.0f * std::max(0.0f, before / after - blend_threshold));
    for (int k = 0; k < chunks; ++k) powers[k][ch] = powers[k][ch] * (1.0f - mu) + peak_rise_share_[k][ch] * mu;
  };
  const float length_share = m_float / 1024.0f;

  // 12. Slow gain.
  {
    bool releasing[2];
    float aim[2];
    float released[2] = {};
    for (int ch = 0; ch < 2; ++ch) {
      const float s = slow_gain[ch];
      const float t = target[ch];
      releasing[ch] = !(t < s);
      aim[ch] = improved_release ? gain_scale * std::min(2.0f * s, t) : 1.0f;
      if (!releasing[ch]) {
        const float x = std::min(0.975f, s / t * 50.0f * down * length_share);
        attack_boost_[ch] = 2.0f;
        up_ramp_[ch] = 0.0f;
        jump_watch_[ch] = 1;
        const float next = (1.0f - x) * s + x * t;
        blend_powers(ch, s, next);
        slow_gain[ch] = next;
      }
    }
    if (releasing[0] || releasing[1]) {
      release(releasing, slow_gain, aim, up_ramp_, attack_boost_, released);
      for (int ch = 0; ch < 2; ++ch) {
        if (releasing[ch]) slow_gain[ch] = released[ch];
      }
    }
  }

  // 13. Jump gain: follows a large sudden drop of the target most of the way at once.
  if (jump_enabled) {
    const float decay = std::pow(0.95f, static_cast<float>(hop) / 2048.0f * 44100.0f / rate_hz);
    bool releasing[2];
    float aim[2];
    float released[2] = {};
    for (int ch = 0; ch < 2; ++ch) {
      const float q = jump_memory_[ch] * decay;
      const float j = jump_gain[ch];
      const float t = target[ch];
      releasing[ch] = !(t < j);
      aim[ch] = improved_release ? gain_scale * std::min(2.0f * slow_gain[ch], t) : 1.0f;
      if (releasing[ch]) {
        jump_memory_[ch] = q;
        continue;
      }
      const float r = j / t;
      const float z = std::min(1.0f, std::max(0.0f, (r - jump_threshold) / jump_width));
      if (z > 0.0f) {
        jump_memory_[ch] = 1.0f;
        const float lo = std::min({history[0][ch], history[1][ch], history[2][ch], history[3][ch]});
        const float c =
            std::min(1.0f, std::max(0.0f, (lo + 1.0f) / (level[ch] + 1.0f) * 2.0f * jump_threshold - 0.5f));
        jump_mix_[ch] = jump_mix_[ch] * q + c * (1.0f - q);
      } else {
        jump_memory_[ch] = q;
      }
      const float x = std::min(0.975f, r * 50.0f * down * length_share);
      jump_attack_boost_[ch] = 2.0f;
      jump_watch_[ch] = 1;
      jump_up_ramp_[ch] = 0.0f;
      const float next = z * t + (1.0f - z) * ((1.0f - x) * j + x * t);
      blend_powers(ch, j, next);
      jump_gain[ch] = next;
    }
    if (releasing[0] || releasing[1]) {
      release(releasing, jump_gain, aim, jump_up_ramp_, jump_attack_boost_, released);
      for (int ch = 0; ch < 2; ++ch) {
        if (releasing[ch]) jump_gain[ch] = released[ch];
      }
    }
  }

  // 14. Bounds from a leading core.
  for (int ch = 0; ch < 2; ++ch) {
    if (floor_enabled) {
      slow_gain[ch] = std::max(slow_gain[ch], floor_slow_gain[n][ch]);
      jump_gain[ch] = std::max(jump_gain[ch], floor_jump_gain[n][ch]);
    }
    if (ceiling_enabled) {
      slow_gain[ch] = std::min(slow_gain[ch], ceiling_slow_gain[n][ch]);
      jump_gain[ch] = std::min(jump_gain[ch], ceiling_jump_gain[n][ch]);
    }
  }

  // 15. Output gain.
  const float rise_step = rise_limit ? std::pow(1.00035f, static_cast<float>(hop) / 2048.0f) : 1.0f;
  for (int ch = 0; ch < 2; ++ch) {
    float o = slow_gain[ch];
    if (jump_enabled) {
      o = (1.0f - jump_mix_[ch]) * std::max(std::min(target[ch], slow_gain[ch]), jump_gain[ch]) +
          jump_mix_[ch] * slow_gain[ch];
    }
    if (rise_limit) {
      const float a = std::min(rise_limited_gain_[ch] * rise_step, o);
      output_gain[ch] = std::min(1.05f * a, o);
      rise_limited_gain_[ch] = std::max(a, 0.0025f);
    } else {
      output_gain[ch] = o;
    }
  }

  // 16. Rows for linked cores.
  for (int ch = 0; ch < 2; ++ch) {
    segment_slow_gain[n][ch] = slow_gain[ch];
    segment_jump_gain[n][ch] = jump_gain[ch];
    segment_output_gain[n][ch] = output_gain[ch];
    segment_slow_peak[n][ch] = std::max(slow_gain[ch], start_output[ch]);
    segment_jump_peak[n][ch] = std::max(jump_gain[ch], start_output[ch]);
    segment_output_peak[n][ch] = std::max(output_gain[ch], start_output[ch]);
  }

  // 17. Fast gain per chunk: rises by at most chunk_rise per chunk (unless the
  // quietest later chunk allows more), never above the ceiling, and reaches a
  // falling chunk target one chunk early.
  float ceiling[2];
  for (int ch = 0; ch < 2; ++ch) ceiling[ch] = std::max(slow_gain[ch], start_output[ch]);
  if (stereo_link) ceiling[0] = ceiling[1] = std::max(ceiling[0], ceiling[1]);
  const float chunk_rise = 1.0f + 0.0005f * c_len;
  for (int ch = 0; ch < 2; ++ch) {
    const float e = ceiling[ch];
    const float g = block_gain[ch];
    fast_start[ch] = std::min(fast_start[ch], e);
    // later_low[k]: min(1, targets k .. chunks - 1).
    float later_low[kMaxChunks + 2];
    later_low[chunks] = later_low[chunks + 1] = 1.0f;
    for (int k = chunks - 1; k >= 0; --k) later_low[k] = std::min(later_low[k + 1], targets[k][ch]);
    float run = fast_start[ch];
    for (int k = 0; k < chunks; ++k) {
      const int next = std::min(k + 1, chunks - 1);
      float a = chunks_weighted ? std::min(targets[next][ch], targets[k][ch]) : 0.0f;
      a = chunk_limit ? std::min(std::min(a, g), e) : std::min(std::max(a, g), e);
      float b = std::min(std::max(run * chunk_rise, later_low[k + 2]), a);
      if (m_len == 1024) b = (std::min(e, g) + b) / 2.0f;
      const float step = (std::min(b, e) - std::min(run, e)) / c_len;
      chunk_step_[k][ch] = step;
      run = run + step * c_len;
      if (restart_chunk_meter[ch] != 0) {
        min_chunk_gain[ch] = run;
        restart_chunk_meter[ch] = 0;
      } else {
        min_chunk_gain[ch] = std::min(min_chunk_gain[ch], run);
      }
    }
    fast_start[ch] = fast_start[ch] * boost[ch];
    for (int k = 0; k < chunks; ++k) chunk_step_[k][ch] = chunk_step_[k][ch] * boost[ch];
  }

  // 18. Without a destination only the gains are wanted.
  if (destination == nullptr) return;

  // 19. Output-gain ramp: a rising gain applies at once; a falling one is spread
  // over the block by the chunks' shares, one chunk ahead of them.
  float ramp_start[2];
  float slope[2];
  for (int ch = 0; ch < 2; ++ch) {
    const float d = output_gain[ch] - start_output[ch];
    if (d >= 0.0f) {
      ramp_start[ch] = output_gain[ch];
      slope[ch] = 0.0f;
    } else {
      ramp_start[ch] = start_output[ch];
      slope[ch] = d;
    }
    if (chunks > 2) {
      ramp_start[ch] = ramp_start[ch] + c_len * slope[ch] * powers[0][ch];
      for (int k = 0; k < chunks - 1; ++k) powers[k][ch] = powers[k + 1][ch];
      powers[chunks - 1][ch] = 0.0f;
    }
  }

  // 20. Per-sample application.
  const float cap = mpx_detect_half ? 0.5f : 1.0f;
  update_crossfade_table(m_len);
  SpanGains gains;
  for (int ch = 0; ch < 2; ++ch) {
    gains.out[ch] = ramp_start[ch];
    gains.fast[ch] = fast_start[ch];
    gains.peak[ch] = 0.0f;
  }
  const int fade_end = n > 0 ? m_len / 2 : 0;
  for (int k = 0; k <= chunks; ++k) {
    // Pairs past the last whole chunk (a length that is not a multiple of the
    // chunk) hold the gains they reached.
    const int first = k * chunk_length;
    const int end = k < chunks ? first + chunk_length : m_len;
    if (first >= end) continue;
    for (int ch = 0; ch < 2; ++ch) {
      gains.out_step[ch] = k < chunks ? powers[k][ch] * slope[ch] : 0.0f;
      gains.fast_step[ch] = k < chunks ? chunk_step_[k][ch] : 0.0f;
    }
    if (stereo_link) {
      apply_range<true>(source, destination, crossfade_table_, first, end, fade_end, cap, gain_scale, gains);
    } else {
      apply_range<false>(source, destination, crossfade_table_, first, end, fade_end, cap, gain_scale, gains);
    }
  }
  max_applied_gain[0] = gains.peak[0];
  max_applied_gain[1] = gains.peak[1];

  // 21. Ratio meter: how far the block limiter stood below the output ramp.
  for (int ch = 0; ch < 2; ++ch) {
    const float ratio = block_gain[ch] / gains.out[ch];
    min_gain_ratio[ch] = restart_ratio_meter != 0 ? ratio : std::min(min_gain_ratio[ch], ratio);
  }
  restart_ratio_meter = 0;
}

}  // namespace orvalis

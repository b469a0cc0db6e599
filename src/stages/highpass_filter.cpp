#include "stages/highpass_filter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <numbers>

#include "core/block_context.h"
#include "core/window_masks.h"

namespace orvalis {

namespace {
constexpr double kTableRateHz = 44100.0;
constexpr double kRippleDb = 0.1;

constexpr int kOrderCount = 4;  // 2, 4, 6, 8 poles
constexpr int kKeyCount = 45;
constexpr int kRowValues = HighpassFilter::kMaxOrder + 1;

// Keys step by 5 Hz up to 95, by 10 up to 190, by 20 up to 380 and by 40 up to 600.
constexpr int key_step(int key) { return key < 100 ? 5 : key < 200 ? 10 : key < 400 ? 20 : 40; }

// Row index of a key, or -1 when the key has no row.
constexpr int key_index(int key) {
  if (key >= 5 && key <= 95 && key % 5 == 0) return key / 5 - 1;
  if (key >= 100 && key <= 190 && key % 10 == 0) return 19 + (key - 100) / 10;
  if (key >= 200 && key <= 380 && key % 20 == 0) return 29 + (key - 200) / 20;
  if (key >= 400 && key <= 600 && key % 40 == 0) return 39 + (key - 400) / 40;
  return -1;
}

using Row = std::array<double, kRowValues>;

// One row: a Chebyshev type I high-pass of `poles` poles with 0.1 dB ripple, its
// pass-band edge at 1.01 * key + step / 5 Hz, made digital for 44,100 Hz by the
// bilinear transform with the edge prewarped, split into sections with the
// numerator (1 - z^-1)^2 in order of decreasing pole Q, and scaled so that the
// gain at half the sample rate is exactly 1.
Row design_row(int poles, int key) {
  const double edge_hz = 1.01 * key + key_step(key) / 5.0;
  const double bilinear = 2.0 * kTableRateHz;
  const double edge_rad = bilinear * std::tan(std::numbers::pi * edge_hz / kTableRateHz);
  const double epsilon = std::sqrt(std::pow(10.0, kRippleDb / 10.0) - 1.0);
  const double mu = std::asinh(1.0 / epsilon) / poles;

  struct Section {
    double q, a1, a2;
  };
  std::array<Section, HighpassFilter::kMaxOrder / 2> sections{};
  const int count = poles / 2;
  for (int m = 0; m < count; ++m) {
    // Low-pass prototype pole pair (edge at 1 rad/s), mapped to the high-pass
    // s^2 / (s^2 + b s + c) by s -> edge / s.
    const double theta = std::numbers::pi * (2.0 * m + 1.0) / (2.0 * poles);
    const double re = -std::sinh(mu) * std::sin(theta);
    const double im = std::cosh(mu) * std::cos(theta);
    const double magnitude2 = re * re + im * im;
    const double b = -2.0 * re * edge_rad / magnitude2;
    const double c = edge_rad * edge_rad / magnitude2;
    const double k2 = bilinear * bilinear;
    const double d0 = k2 + bilinear * b + c;
    sections[m].q = std::sqrt(c) / b;
    sections[m].a1 = (2.0 * c - 2.0 * k2) / d0;
    sections[m].a2 = (k2 - bilinear * b + c) / d0;
  }
  // Insertion sort by decreasing Q (at most four sections).
  for (int i = 1; i < count; ++i) {
    for (int m = i; m > 0 && sections[m].q > sections[m - 1].q; --m) std::swap(sections[m], sections[m - 1]);
  }

  Row row{};
  double gain = 1.0;
  for (int m = 0; m < count; ++m) {
    gain *= (1.0 - sections[m].a1 + sections[m].a2) / 4.0;
    row[2 * m + 1] = sections[m].a2;
    row[2 * m + 2] = sections[m].a1;
  }
  row[0] = gain;
  return row;
}

using Table = std::array<std::array<Row, kKeyCount>, kOrderCount>;

const Table& coefficient_table() {
  static const Table table = [] {
    Table built{};
    for (int o = 0; o < kOrderCount; ++o) {
      for (int key = 5; key <= 600; key += key_step(key)) built[o][key_index(key)] = design_row(2 * (o + 1), key);
    }
    return built;
  }();
  return table;
}

bool is_design_order(std::int32_t poles) { return poles == 2 || poles == 4 || poles == 6 || poles == 8; }

// The cut-off's key for the lowest row; used when a design must exist but the
// cut-off maps below the table.
constexpr std::int32_t kLowestKey = 5;

}  // namespace

HighpassFilter::HighpassFilter(const HighpassOrderSettings* order_setting)
    : order_setting_(order_setting),
      tail_(make_aligned_array<float>(static_cast<std::size_t>(kMaxPlanarChannels) * kPlanarStride)) {
  coefficient_table();  // built here, never on the block thread
  HighpassFilter::reset();
}

void HighpassFilter::reset() {
  BlockStage::reset();
  poles = 1;
  key = 0;
  std::memset(running, 0, sizeof(running));
  std::memset(saved, 0, sizeof(saved));
  std::memset(tail_.get(), 0, sizeof(float) * kMaxPlanarChannels * kPlanarStride);
}

std::int32_t HighpassFilter::table_key(float scaled_cutoff_hz) {
  const float f = scaled_cutoff_hz;
  if (!(f >= 2.5f)) return 0;  // below the first key, negative or not a number
  if (f >= 580.0f) return 600;
  std::int32_t k;
  if (f < 100.0f) {
    k = 5 * static_cast<std::int32_t>(0.2f * f + 0.5f);
  } else if (f < 200.0f) {
    k = 10 * static_cast<std::int32_t>(0.1f * f + 0.5f);
  } else if (f < 400.0f) {
    k = 20 * static_cast<std::int32_t>(0.05f * f + 0.5f);
  } else {
    k = 40 * static_cast<std::int32_t>(0.025f * f + 0.5f);
  }
  return std::min<std::int32_t>(k, 600);
}

const double* HighpassFilter::table_row(std::int32_t row_poles, std::int32_t row_key) {
  if (!is_design_order(row_poles)) return nullptr;
  const int index = key_index(row_key);
  if (index < 0) return nullptr;
  return coefficient_table()[row_poles / 2 - 1][index].data();
}

void HighpassFilter::design(float cutoff, std::int32_t requested_poles) {
  // A pole count outside the table would run sections past the running values.
  if (!is_design_order(requested_poles)) return;
  const float scaled = cutoff * kDesignRateHz / rate;
  std::int32_t new_key = table_key(scaled);
  if (new_key == 0) {
    if (requested_poles == poles) return;  // the design in force stays
    new_key = key != 0 ? key : kLowestKey;
  }
  const double* row = table_row(requested_poles, new_key);
  if (row == nullptr) return;
  std::memcpy(coefficients, row, sizeof(double) * static_cast<std::size_t>(requested_poles + 1));
  poles = requested_poles;
  key = new_key;
}

float HighpassFilter::run_sections(float sample, double* state) const {
  // Every section has the numerator 1 - 2 z^-1 + z^-2; only c0 scales the input.
  double x = static_cast<double>(sample) * coefficients[0];
  float y = sample;
  for (int k = 0; k < poles / 2; ++k) {
    double* s = state + 2 * k;
    const double w = x - coefficients[2 * k + 1] * s[0] - coefficients[2 * k + 2] * s[1];
    y = static_cast<float>(w - 2.0 * s[1] + s[0]);
    s[0] = s[1];
    s[1] = w;
    x = static_cast<double>(y);
  }
  return y;
}

void HighpassFilter::save_state(int channel) { std::memcpy(saved[channel], running[channel], sizeof(running[channel])); }

void HighpassFilter::restore_state(int channel) {
  std::memcpy(running[channel], saved[channel], sizeof(running[channel]));
}

void HighpassFilter::process(const BlockContext& context, float* block, int channels, std::uint8_t* channel_order) {
  rate = context.rate;
  design(cutoff_hz, order_setting_->BpPlOrd);

  const int count = std::min(channels, kMaxPlanarChannels);
  const int n = context.block_length;
  const int overlap = context.overlap;
  const WindowMasks& masks = *context.window_masks;
  const float* crossfade = masks.crossfade;
  const float* inverse = masks.inverse;
  const float* window = masks.block_window_floor;
  const float head_slope = overlap > 0 ? 1.5f / static_cast<float>(overlap) : 0.0f;
  const bool descending = *channel_order != 0;

  for (int i = 0; i < count; ++i) {
    const int c = descending ? count - 1 - i : i;
    float* x = block + static_cast<std::ptrdiff_t>(c) * kPlanarStride;
    float* tail = tail_.get() + static_cast<std::ptrdiff_t>(c) * kPlanarStride;
    double* state = running[c];

    // Head: the continuation rebuilt from the previous tail hands over to the
    // plain x / F over the middle third of the overlap.
    for (int j = 0; j < overlap; ++j) {
      const float t = std::clamp(static_cast<float>(j) * head_slope - 0.5f, 0.0f, 1.0f);
      const float continuation = crossfade[j] * x[j] + tail[n - overlap + j];
      const float fresh = x[j] * inverse[j];
      const float y = run_sections((1.0f - t) * continuation + t * fresh, state);
      x[j] = y * window[j] + kDenormalGuard;
    }
    for (int j = overlap; j < n - overlap; ++j) {
      x[j] = run_sections(x[j] * inverse[j], state) * window[j] + kDenormalGuard;
    }
    // The next block starts at n - overlap: filter the overlap once from here and
    // again, from the same state, as that block's head.
    save_state(c);
    for (int j = n - overlap; j < n; ++j) {
      tail[j] = crossfade[j] * x[j];
      x[j] = run_sections(x[j] * inverse[j], state) * window[j] + kDenormalGuard;
    }
    restore_state(c);
  }
  *channel_order = *channel_order != 0 ? 0 : 1;
}

void HighpassFilter::process(const BlockContext& context, StageIo& io) {
  process(context, io.block, io.channels, io.channel_order);
}

}  // namespace orvalis

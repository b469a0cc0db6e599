/*
 * Keeps a curve of points spread over frequency in a block like the engine's, with a second block
 * holding the start points for reset. Edits compare before they store and raise curve_.revision
 * only for a real difference, so an unchanged value leaves the revision alone. Text and normalized
 * access check the point index first; set_point relies on its callers for that.
 */
#include "params/curve_parameter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "params/number_text.h"
#include "params/text_format.h"

namespace orvalis {

namespace {

constexpr int kPointDigits = 7;

}  // namespace

CurveParameter::CurveParameter(ScratchTexts& scratch, int number, bool engine_flag, const CurveBlock& engine_block,
                               const EntryNames& names, const Texts& texts)
    : Parameter(scratch, number, names, texts),
      // A block claiming more points than it holds would index past its table.
      point_count_(std::clamp(engine_block.capacity, 0, CurveBlock::kMaxPoints)),
      kind_(engine_block.kind),
      engine_flag_(engine_flag),
      engine_byte_(engine_block.flag) {
  // The count is already clamped, so the copy stays within the block's table. The engine block's
  // scale is not taken over.
  std::copy_n(engine_block.points, point_count_, initial_.points);
  initial_.capacity = point_count_;
  initial_.mode = engine_block.mode;
  initial_.revision = 0;
  curve_ = initial_;
  set_type(TypeCode::curve, true);
}

// Spaces the points evenly in the logarithm from 10 Hz towards 24000 Hz; 0.43429446 turns natural
// into decimal logarithms. Of 2 points, j = 0 gives 10 and j = 1 gives the square root of 10 *
// 24000, rounded to 490. point_count divides, so it must not be 0.
int CurveParameter::point_frequency(int j, int point_count) {
  const float ln10 = std::log(10.0f);
  const float ln24000 = std::log(24000.0f);
  const float fraction = static_cast<float>(j) / static_cast<float>(point_count);
  const float exponent = (ln10 + fraction * (ln24000 - ln10)) * 0.43429446f;
  return static_cast<int>(std::pow(10.0f, exponent) + 0.5f);
}

const char* CurveParameter::settings_name(int j) {
  // Written in place (cut to the buffer like copy_text): the reader asks for
  // every point's name on each load.
  const std::string_view name = entry_name();
  std::snprintf(point_name_.data(), point_name_.size(), "%.*s %d Hz", static_cast<int>(name.size()), name.data(),
                point_frequency(j, point_count_));
  // The next call overwrites this text, so a caller that needs two names must copy the first.
  return point_name_.data();
}

const char* CurveParameter::value_to_text(int j) {
  if (!is_point(j)) return nullptr;
  write_trimmed(value_scratch(), kTextSize, curve_.points[j], kPointDigits);
  return value_scratch();
}

void CurveParameter::set_point(int j, float value) {
  if (store_if_changed(curve_.points[j], value)) ++curve_.revision;
}

void CurveParameter::set_from_text(int j, std::string_view text) {
  if (!is_point(j) || text.empty()) return;
  if (const auto parsed = parse_finite_float(text)) set_point(j, *parsed);
}

float CurveParameter::normalized_value(int j) const { return is_point(j) ? curve_.points[j] / 32.0f : -1.0f; }

void CurveParameter::set_normalized_value(int j, float x) {
  if (is_point(j)) set_point(j, 32.0f * x);
}

// Expects at least point_count_ values. Three differing points raise the revision by three but
// mark the entry as changed once.
void CurveParameter::set_points(const float* points) {
  bool changed = false;
  for (int j = 0; j < point_count_; ++j) {
    if (curve_.points[j] != points[j]) {
      curve_.points[j] = points[j];
      ++curve_.revision;
      changed = true;
    }
  }
  if (changed) mark_value_changed();
}

void CurveParameter::reset() {
  // Only the points go back; mode and scale keep their current values.
  if (resettable) set_points(initial_.points);
}

void CurveParameter::set_scale(float scale) {
  if (store_if_changed(curve_.scale, scale)) ++curve_.revision;
}

// Does for a bare block what set_scale does for an entry, and tells the caller whether the scale
// differed.
bool set_curve_block_scale(CurveBlock& block, float scale) {
  if (block.scale == scale) return false;
  ++block.revision;
  block.scale = scale;
  return true;
}

}  // namespace orvalis

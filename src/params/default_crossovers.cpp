// Default crossover frequencies and RMS block sizes of the two multiband
// sections. The bands in use follow a table per band count; bands beyond the
// count continue linearly from the last table frequency towards 24 kHz. Each
// block size is one period of the band's lower neighbour (f / r) plus 2 ms,
// at most 40 ms.
#include <algorithm>
#include <array>
#include <cmath>

#include "params/entry_cast.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/parameter_registry.h"

namespace orvalis {

namespace {

constexpr int kSectionBands = 9;

struct CrossoverSection {
  int band_count_number;
  int first_crossover_number;
  int first_block_size_number;
};

// 0: Vuviviror Evazivodiv 3, 1: Vudadud Ovevorad.
constexpr std::array<CrossoverSection, 2> kSections{{{829, 833, 2661}, {2178, 2204, 2621}}};

constexpr std::array<std::array<float, 10>, 10> kStartFrequencies{{
    {40},
    {40, 15000},
    {40, 860, 15000},
    {40, 330, 2240, 15000},
    {40, 210, 860, 3600, 15000},
    {40, 160, 490, 1530, 4800, 15000},
    {40, 130, 330, 860, 2240, 5800, 15000},
    {40, 110, 250, 570, 1300, 2940, 6640, 15000},
    {40, 100, 210, 420, 850, 1750, 3600, 7350, 15000},
    {40, 90, 190, 375, 750, 1500, 3000, 6000, 11000, 15000},
}};
constexpr std::array<float, 9> kNineBandsSection1{26, 59, 131, 296, 677, 1575, 3471, 7388, 14765};

}  // namespace

void ParameterRegistry::set_default_crossovers(bool apply, int section, bool keep) {
  if (section < 0 || section >= static_cast<int>(kSections.size())) return;
  const CrossoverSection& numbers = kSections[static_cast<std::size_t>(section)];
  const auto* band_count = entry_cast<const IntParameter>(find_parameter(numbers.band_count_number));
  if (band_count == nullptr) return;
  const int n = band_count->value();
  // Band counts without a table would divide by a zero start frequency; the
  // defaults then stay as they are.
  if (n < 1 || n > 10) return;

  const float* freq = kStartFrequencies[static_cast<std::size_t>(n - 1)].data();
  if (n == 9 && section == 1) freq = kNineBandsSection1.data();
  constexpr float kStart = 50.0f;
  constexpr float kTop = 15000.0f;
  constexpr float kCapMs = 40.0f;
  const float r = std::pow(kTop / kStart, 1.0f / static_cast<float>(std::max(n - 1, 1)));
  const float step = n < 10 ? (24000.0f - kTop) / static_cast<float>(10 - n) : 0.0f;

  float f = kStart;
  for (int i = 0; i < kSectionBands; ++i) {
    if (i < n) f = freq[i];
    auto* crossover = entry_cast<FloatParameter>(find_parameter(numbers.first_crossover_number + i));
    auto* block_size = entry_cast<FloatParameter>(find_parameter(numbers.first_block_size_number + i));
    if (crossover != nullptr) {
      crossover->set_default(f);
      if (apply && !keep) crossover->reset();
    }
    if (block_size != nullptr) {
      block_size->set_default(std::min(1000.0f / (f * (1.0f / r)) + 2.0f, kCapMs));
      if (apply) block_size->reset();
    }
    f = i < n - 1 ? f * r : f + step;
  }
}

void ParameterRegistry::set_all_default_crossovers(bool apply) {
  set_default_crossovers(apply, 0, false);
  set_default_crossovers(apply, 1, false);
}

}  // namespace orvalis

#include "core/fft_wisdom.h"

#include "core/fft_wisdom_data.h"

#include <fftw3.h>

namespace orvalis {

namespace {

constexpr std::string_view kProcessorPrefix = "processor:";

}  // namespace

std::string fft_processor_features() {
  std::string features;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  // FFTW's x86 codelet families, by the names its version string gives the ones
  // it was built with, and what it tests before it uses each. Only those built
  // in count: they alone choose the code and so the bits.
  const std::string_view built_with = fftwf_version;
  const struct {
    const char* name;
    bool present;
  } units[] = {
      {"sse2", __builtin_cpu_supports("sse2") != 0},
      {"avx", __builtin_cpu_supports("avx") != 0},
      {"avx2", __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0},
      {"avx512", __builtin_cpu_supports("avx512f") != 0},
      {"avx-128-fma", __builtin_cpu_supports("fma4") != 0},
  };
  for (const auto& unit : units) {
    const std::string tag = std::string("-") + unit.name;
    std::size_t at = built_with.find(tag);
    // "-avx" must not match the start of "-avx2" or "-avx512".
    while (at != std::string_view::npos && at + tag.size() < built_with.size() &&
           built_with[at + tag.size()] != '-') {
      at = built_with.find(tag, at + 1);
    }
    if (!unit.present || at == std::string_view::npos) continue;
    if (!features.empty()) features += ' ';
    features += unit.name;
  }
#else
  features = "other";
#endif
  return features;
}

std::string fft_wisdom_file_text(std::string_view processor_features, std::string_view wisdom) {
  std::string text;
  text += kProcessorPrefix;
  text += ' ';
  text += processor_features;
  text += '\n';
  text += wisdom;
  return text;
}

BuiltInFftWisdom parse_fft_wisdom_file(std::string_view file_text) {
  if (file_text.substr(0, kProcessorPrefix.size()) != kProcessorPrefix) return {};
  const std::size_t line_end = file_text.find('\n');
  if (line_end == std::string_view::npos) return {};
  std::string_view features = file_text.substr(kProcessorPrefix.size(), line_end - kProcessorPrefix.size());
  while (!features.empty() && features.front() == ' ') features.remove_prefix(1);
  return {features, file_text.substr(line_end + 1)};
}

BuiltInFftWisdom built_in_fft_wisdom() { return parse_fft_wisdom_file(kFftWisdomFile); }

}  // namespace orvalis

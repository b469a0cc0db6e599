#include "core/fft_wisdom.h"

#include "core/fft_wisdom_data.h"

#include <fftw3.h>

namespace orvalis {

namespace {

constexpr std::string_view kProcessorPrefix = "processor:";

}  // namespace

std::string fft_vector_units(std::string_view fftw_version, const FftCpuUnits& cpu) {
  // FFTW's x86 codelet families, by the names its version string gives the ones
  // it was built with. Only those built in count: they alone choose the code and
  // so the bits.
  const struct {
    const char* name;
    bool present;
  } units[] = {
      {"sse2", cpu.sse2},     {"avx", cpu.avx}, {"avx2", cpu.avx2}, {"avx512", cpu.avx512},
      {"avx_128_fma", cpu.avx_128_fma},
  };
  std::string features;
  for (const auto& unit : units) {
    if (!unit.present) continue;
    const std::string tag = std::string("-") + unit.name;
    std::size_t at = fftw_version.find(tag);
    // A whole name only: "-avx" is not the start of "-avx2", nor "-avx2" of "-avx2_128".
    while (at != std::string_view::npos && at + tag.size() < fftw_version.size() &&
           fftw_version[at + tag.size()] != '-') {
      at = fftw_version.find(tag, at + 1);
    }
    if (at == std::string_view::npos) continue;
    if (!features.empty()) features += ' ';
    features += unit.name;
  }
  return features;
}

std::string fft_processor_features() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  // As FFTW tests each before it uses it.
  FftCpuUnits cpu;
  cpu.sse2 = __builtin_cpu_supports("sse2") != 0;
  cpu.avx = __builtin_cpu_supports("avx") != 0;
  cpu.avx2 = __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
  cpu.avx512 = __builtin_cpu_supports("avx512f") != 0;
  cpu.avx_128_fma = __builtin_cpu_supports("fma4") != 0;
  return fft_vector_units(fftwf_version, cpu);
#else
  return "other";
#endif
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

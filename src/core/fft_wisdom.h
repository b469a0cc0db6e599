// Plans timed once and built into the program ("wisdom", in FFTW's words).
//
// FFTW_ESTIMATE picks each transform's algorithm from an operation count, and
// for many orders its choice runs well behind the fastest one (inverses of
// 1,024 to 8,192 points 1.3 to 1.6 times slower on the processors measured).
// Timing the algorithms at start-up (FFTW_MEASURE) would cost seconds and give
// every run its own algorithms, and so its own last bits. Instead the table's
// plans are timed once, on an idle machine, by the tool make_fft_wisdom; its
// record of the chosen algorithms is built in and loaded before the first plan.
// Every run on a processor with the same vector units then makes the same
// plans and computes the same bits. A processor with other vector units (or
// another FFTW version) does not load it and plans as FFTW_ESTIMATE chooses.
//
// Main thread, under the plan table's lock: FFTW's planner is not thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace orvalis {

// The vector units FFTW chooses its codelets by, as this processor has them and
// this FFTW was built for them, in a fixed order: "sse2 avx", say. Processors
// alike in these run the same plans with the same code, and so give the same bits.
std::string fft_processor_features();

// The vector units a processor has, as FFTW tests them.
struct FftCpuUnits {
  bool sse2 = false;
  bool avx = false;
  bool avx2 = false;  // with FMA
  bool avx512 = false;
  bool avx_128_fma = false;
};
// Those of `cpu` that the FFTW named by `fftw_version` ("fftw-3.3.10-sse2-avx")
// was built for: what fft_processor_features() gives for this processor and
// this FFTW.
std::string fft_vector_units(std::string_view fftw_version, const FftCpuUnits& cpu);

struct BuiltInFftWisdom {
  std::string_view processor_features;  // of the processor it was timed on
  std::string_view text;                // FFTW's exported wisdom; empty: none built in
};
BuiltInFftWisdom built_in_fft_wisdom();

// The contents of the data file the program builds in: the processor line, then
// FFTW's text. make_fft_wisdom writes it; built_in_fft_wisdom() reads it back.
std::string fft_wisdom_file_text(std::string_view processor_features, std::string_view wisdom);
BuiltInFftWisdom parse_fft_wisdom_file(std::string_view file_text);

}  // namespace orvalis

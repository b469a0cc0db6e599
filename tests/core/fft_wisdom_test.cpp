#include "core/fft_wisdom.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "core/fft_plan_table.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

TEST(FftWisdomFileTest, ReadsBackWhatItWrites) {
  const std::string wisdom = "(fftw-3.3.10 fftwf_wisdom #x1 #x2 #x3 #x4\n  (fftwf_codelet_r2cf_2 0 #x1 #x1 #x0 #x1 #x2 #x3)\n)\n";
  const std::string file = fft_wisdom_file_text("sse2 avx avx2", wisdom);
  const BuiltInFftWisdom read = parse_fft_wisdom_file(file);
  EXPECT_EQ(read.processor_features, "sse2 avx avx2");
  EXPECT_EQ(read.text, wisdom);
}

TEST(FftWisdomFileTest, AFileWithoutItsProcessorLineHoldsNoWisdom) {
  for (const char* file : {"", "(fftw-3.3.10 fftwf_wisdom #x1 #x2 #x3 #x4\n)\n", "processor: sse2 avx",
                           "processors: sse2\n(fftw-3.3.10 fftwf_wisdom)\n"}) {
    SCOPED_TRACE(file);
    const BuiltInFftWisdom read = parse_fft_wisdom_file(file);
    EXPECT_TRUE(read.text.empty());
    EXPECT_TRUE(read.processor_features.empty());
  }
}

// Only whole names count: a build for "avx2_128" has no "avx2" codelets, and
// one for "avx2" none of "avx" unless it names that too.
TEST(FftWisdomTest, NamesTheUnitsBothTheProcessorAndTheLibraryHave) {
  FftCpuUnits every;
  every.sse2 = every.avx = every.avx2 = every.avx512 = every.avx_128_fma = true;
  FftCpuUnits sse2_only;
  sse2_only.sse2 = true;
  const struct {
    const char* version;
    FftCpuUnits cpu;
    const char* units;
  } cases[] = {
      {"fftw-3.3.10-sse2-avx", every, "sse2 avx"},
      {"fftw-3.3.10-sse2-avx-avx2-avx2_128-avx512", every, "sse2 avx avx2 avx512"},
      {"fftw-3.3.10-sse2-avx2_128", every, "sse2"},
      {"fftw-3.3.10-sse2-avx2", every, "sse2 avx2"},
      {"fftw-3.3.10-sse2-avx_128_fma", every, "sse2 avx_128_fma"},
      {"fftw-3.3.10-sse2-avx", sse2_only, "sse2"},
      {"fftw-3.3.10", every, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(fft_vector_units(c.version, c.cpu), c.units);
  }
  // Every x86-64 has SSE2, so a library built for it names it first.
  if (std::string_view(fftwf_version).find("-sse2") != std::string_view::npos) {
    EXPECT_EQ(fft_processor_features().rfind("sse2", 0), 0u) << fft_processor_features();
  }
}

class BuiltInFftWisdomTest : public test::WithFftPlans {};

// On the kind of processor the built-in wisdom was timed on, FFTW takes it, and
// every plan the table makes comes from it: FFTW learns nothing new while the
// table plans all sixteen orders. A table whose plans changed (other flags, other
// orders) without the wisdom timed anew would plan some of them by estimate,
// slower and without failing anything else.
TEST_F(BuiltInFftWisdomTest, EveryPlanOfTheTableComesFromItOnItsProcessor) {
#ifdef ORVALIS_FFT_SCALAR
  GTEST_SKIP() << "the scalar build plans by estimate";
#else
  const BuiltInFftWisdom built_in = built_in_fft_wisdom();
  ASSERT_FALSE(built_in.text.empty()) << "no wisdom built in";
  if (built_in.processor_features != fft_processor_features()) {
    EXPECT_FALSE(FftPlanTable::plans_from_built_in_wisdom());
    GTEST_SKIP() << "timed on \"" << built_in.processor_features << "\", this processor has \""
                 << fft_processor_features() << "\"";
  }
  // FFTW refuses wisdom of another version of itself ("fftw-3.3.10" in both).
  const std::string version(fftwf_version);
  const std::string release = version.substr(0, version.find('-', 5));
  if (built_in.text.rfind("(" + release + " ", 0) != 0) {
    EXPECT_FALSE(FftPlanTable::plans_from_built_in_wisdom());
    GTEST_SKIP() << "timed with another FFTW than " << release;
  }
  ASSERT_TRUE(FftPlanTable::plans_from_built_in_wisdom());
  FftPlanTable::create();
  const std::set<std::string> built_in_lines = lines_of(std::string(built_in.text));
  std::vector<std::string> learnt;
  for (const std::string& line : lines_of(FftPlanTable::wisdom())) {
    if (built_in_lines.count(line) == 0) learnt.push_back(line);
  }
  EXPECT_TRUE(learnt.empty()) << learnt.size() << " plans not in the built-in wisdom, the first: " << learnt.front()
                              << "\nRun the build target regenerate_fft_wisdom on an idle machine.";
#endif
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis

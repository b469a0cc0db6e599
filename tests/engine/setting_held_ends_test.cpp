// Settings a file may carry far beyond their slider's end, which the engine
// holds at that end where it reads them: each value beyond gives the very
// output of the end, sample for sample, with the entry's stages on and the
// partners that let its code run. Values are set through the registry's text
// path, by entry number, as a settings file sets them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>
#include <vector>

#include "records/engine_settings.h"
#include "engine/setting_held_ends.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr float kRateHz = 44100.0f;
constexpr double kSeconds = 0.3;

using test::HeldEnd;

// A stereo programme with a bass, a chord per channel and some noise, at the
// level where compressors work, and three times as loud in its second half: a
// loud burst that the compressors' fast attack takes.
std::vector<float> programme() {
  const int frames = static_cast<int>(kRateHz * kSeconds);
  std::vector<float> x(2 * static_cast<std::size_t>(frames));
  test::TestNoise noise(5);
  for (int i = 0; i < frames; ++i) {
    const double w = 2.0 * std::numbers::pi * i / static_cast<double>(kRateHz);
    const double burst = i < frames / 2 ? 1.0 : 3.0;
    const double bass = 5000.0 * std::sin(w * 70.0);
    x[2 * static_cast<std::size_t>(i)] =
        static_cast<float>(burst * (bass + 3000.0 * std::sin(w * 440.0) + 1500.0 * std::sin(w * 3100.0)) +
                           600.0 * noise.next());
    x[2 * static_cast<std::size_t>(i) + 1] =
        static_cast<float>(burst * (bass + 2600.0 * std::sin(w * 659.0) + 1500.0 * std::sin(w * 4700.0)) +
                           600.0 * noise.next());
  }
  return x;
}

void default_stages(EngineSettings&) {}
void vuviviror_alone(EngineSettings& s) { s.Mb3Enab = 1; }
void singleband2_alone(EngineSettings& s) { s.Si2Enab = 1; }
void stereo_image_alone(EngineSettings& s) { s.StImagEn = 1; }
void vudadud_alone(EngineSettings& s) { s.Mb3Enab2176 = 1; }

const HeldEnd kHeldEnds[] = {
    // A ratio far below 1:1, with feedback and a density that lifts the
    // make-up gain, overflowed that gain: NaN. Above 1000:1 the slope and the
    // make-up gain went on moving.
    {"Vuviviror Evazivodiv 3: Ratio band 1 below its slider", vuviviror_alone, {{883, "1"}, {1890, "4"}}, 903,
     {"-999999999", "-1e30", "0.5"}, "1"},
    {"Vuviviror Evazivodiv 3: Ratio band 1 above its slider", vuviviror_alone, {{883, "1"}, {1890, "4"}}, 903,
     {"1000000", "1e9"}, "1000"},
    // A loud-burst level difference far below 1 turned the band over and
    // lifted it by some 180 dB; near 0 it silenced the band. The burst's
    // least drop at 0 lets the fast attack act on every burst.
    {"Vuviviror Evazivodiv 3: Fast Attack Ratio band 1", vuviviror_alone, {{1810, "1"}, {1856, "1"}}, 1820,
     {"0.0011", "-999999999", "-3.40282347e+38"}, "1.1", nullptr,
     "the programme's burst meets the fast attack alike from 1.1 to beyond 4"},
    {"Singleband Compressor 2: Fast Attack Ratio", singleband2_alone, {{1806, "1"}, {1855, "1"}}, 1807,
     {"0.00125", "-999999999"}, "1.25", nullptr, "the programme's burst meets the fast attack alike from 1.25 to 2.6"},
    // The programme's first gain, beyond whose top the clippers behind it
    // hold the level near the end's, so that only the bytes tell.
    {"Common: Pre amplifier", default_stages, {}, 6, {"400", "1e9", "3.40282347e+38"}, "40"},
    // A width far beyond 8 silenced the music.
    {"Stereo: Image width amplifier", stereo_image_alone, {}, 22, {"8000", "1e9"}, "8"},
    // The band compressors' settings, held where the band processor reads
    // them (every band of Vuviviror Evazivodiv 3, Singleband Compressor 2 and
    // the Post Agc Compressor share that code). A threshold far above +12 dB
    // never compressed: the band ran up to 24 dB above the end's level; a
    // drive puts the programme where the top threshold still acts.
    {"Vuviviror Evazivodiv 3: Threshold level band 1", vuviviror_alone, {{830, "100"}}, 893,
     {"1310720", "1e9", "3.40282347e+38"}, "131072"},
    {"Singleband Compressor 2: Threshold level", singleband2_alone, {{551, "10"}}, 552, {"1310720", "1e9"},
     "131072"},
    // Built-in presets store thresholds down to 1, below the slider's 520, so
    // the settings hold lets them through; the band code holds a threshold
    // (and a threshold's product) at 520 itself.
    {"Vuviviror Evazivodiv 3: Threshold level band 1 below the band code's floor", vuviviror_alone, {{830, "10"}},
     893, {"1", "100", "519", "-1e9"}, "520", "530"},
    // A loud-burst minimum drop far below 1 kept the burst weight at its top.
    {"Vuviviror Evazivodiv 3: Loud burst minimum drop band 1", vuviviror_alone, {{1810, "1"}, {1820, "1.1"}, {893, "520"}, {830, "10"}}, 1856,
     {"0.01", "-999999999"}, "1"},
    {"Singleband Compressor 2: Loud burst minimum drop", singleband2_alone, {{1806, "1"}, {1807, "1.25"}, {552, "520"}, {551, "10"}}, 1855,
     {"0.01", "-999999999"}, "1"},
    // A negative fast release speed-up made the fast release instant.
    {"Vuviviror Evazivodiv 3: Fast Release speedup band 1 below its slider", vuviviror_alone,
     {{1810, "1"}, {1820, "1.1"}, {1856, "1"}, {883, "0"}, {893, "520"}, {830, "10"}}, 1840, {"0.5", "-999999999"}, "1"},
    {"Vuviviror Evazivodiv 3: Fast Release speedup band 1 above its slider", vuviviror_alone,
     {{1810, "1"}, {1820, "1.1"}, {1856, "1"}, {883, "0"}, {893, "520"}, {830, "10"}}, 1840, {"5000", "1e9"}, "500"},
    {"Singleband Compressor 2: Fast Release speedup", singleband2_alone, {{1806, "1"}, {1807, "1.25"}, {1855, "1"}, {821, "0"}, {552, "520"}, {551, "10"}}, 1853,
     {"0.5", "-999999999"}, "1"},
    // Look-ahead beyond 4 ms reached up to the whole block, in either
    // multiband instance.
    {"Vuviviror Evazivodiv 3: Look-ahead time band 1", vuviviror_alone, {{830, "10"}}, 1867, {"40", "1e9"}, "4"},
    {"Vudadud Ovevorad 2: Look-ahead time band 1", vudadud_alone, {}, 2254, {"40", "1e9"}, "4"},
    // The limiter's peak smoothing turned over from a decay of 1 up.
    {"Vuviviror Evazivodiv 3: Limiter attack distortion band 1 above its slider", vuviviror_alone, {{963, "8192"}, {830, "10"}},
     2507, {"2", "1e9"}, "0.2"},
    {"Vuviviror Evazivodiv 3: Limiter attack distortion band 1 below its slider", vuviviror_alone, {{963, "8192"}, {830, "10"}},
     2507, {"0", "-1e9"}, "0.01"},
    // A negative multiplier made a time negative (with a negative time too:
    // 1e18 ms, a gain that never moved again).
    {"Vuviviror Evazivodiv 3: Attack multiplier", vuviviror_alone, {{913, "1000"}, {830, "10"}}, 1804,
     {"0", "-1e9"}, "0.1"},
    {"Vuviviror Evazivodiv 3: Release multiplier", vuviviror_alone, {{923, "100000"}, {830, "10"}}, 1805,
     {"0", "-1e9"}, "0.1"},
    {"Vuviviror Evazivodiv 3: Release Hold multiplier", vuviviror_alone, {{933, "100"}, {830, "10"}}, 1882,
     {"100", "1e9"}, "10"},
    // An attack far beyond 1000 ms never caught a rise.
    {"Vuviviror Evazivodiv 3: Attack band 2", vuviviror_alone, {{830, "10"}}, 914, {"10000", "1e9"}, "1000"},
    // Shapes flatter than any slider position let more peaks through.
    {"Vuviviror Evazivodiv 3: Attack Gamma band 2", vuviviror_alone, {{830, "10"}}, 2461, {"50", "1e9"}, "5"},
    {"Vuviviror Evazivodiv 3: Release Gamma band 2", vuviviror_alone, {{830, "10"}}, 2471, {"100", "1e9"}, "10"},
    // A gamma below the flattest shape offered (0.5) made the shape's power
    // infinite above the threshold: an attack step of 0 that held the band at
    // silence for good.
    {"Vuviviror Evazivodiv 3: Attack Gamma band 2 below its slider", vuviviror_alone, {{830, "10"}}, 2461,
     {"0.000001", "0", "-1", "-3.40282347e+38"}, "0.5"},
    {"Vuviviror Evazivodiv 3: Release Gamma band 2 below its slider", vuviviror_alone, {{830, "10"}}, 2471,
     {"0.000001", "0", "-1", "-3.40282347e+38"}, "0.5"},
    // Crossover slopes far beyond 64 dB per octave narrowed the bands' curves:
    // a band 16 dB down, or words at full scale.
    {"Vuviviror Evazivodiv 3: Steepness left band 4", vuviviror_alone, {}, 986, {"640", "1e9"}, "64"},
    {"Vudadud Ovevorad 2: Steepness left band 4", vudadud_alone, {}, 2217, {"640", "1e9"}, "64"},
};

class SettingHeldEnds : public test::WithFftPlans {};

TEST_F(SettingHeldEnds, ValuesBeyondTheSliderGiveTheOutputOfItsEnd) {
  test::expect_held_ends(kHeldEnds, programme(), kRateHz);
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis

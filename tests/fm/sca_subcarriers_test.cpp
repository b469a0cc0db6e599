// Which input each SCA subcarrier carries: 67 kHz the left channel, 92 kHz the
// right, each as FM with 7 kHz deviation at full scale. A tone on one channel
// shows as FM sidebands (Bessel lines around its carrier) on that channel's
// subcarrier only; the other stays a bare carrier.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "fm/sca_subcarriers.h"
#include "records/fft_filter_settings.h"
#include "support/test_support.h"
#include "fm/sca_test_support.h"
#include "support/tone_fit.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

class ScaSubcarriersTest : public test::WithFftPlans {};

TEST_F(ScaSubcarriersTest, EachSubcarrierCarriesItsOwnChannel) {
  test::ScaFilters filters;
  const float composite_rate = 192000.0f;
  const double audio_rate = composite_rate / 4.0;
  const int audio_n = 4096, hop = 3072, start = (audio_n - hop) / 2;
  const double tone_hz = 1000.0, tone = 8000.0;
  const double carrier = 0.01 * 10.0 * 32768.0;  // both at the default volume of 10 %
  // Deviation 7000 Hz at full scale: index beta of the tone.
  const double beta = tone * 7000.0 / 32768.0 / tone_hz;
  const double with_tone[2] = {std::cyl_bessel_j(0.0, beta) * carrier, std::cyl_bessel_j(1.0, beta) * carrier};

  struct Case {
    const char* name;
    int channel;  // the one that carries the tone
  };
  for (const Case c : {Case{"left-only tone", 0}, Case{"right-only tone", 1}}) {
    SCOPED_TRACE(c.name);
    ScaSubcarriers sca(&filters.lowpass, &filters.band_1, &filters.band_2);
    sca.sca1_on = true;
    sca.sca2_on = true;
    std::vector<float> audio(2 * 4128, 0.0f), compensation(audio_n, 1.0f);
    std::vector<float> out, block(4 * hop);
    for (int b = 0; b < 12; ++b) {
      // The block's new samples continue the tone.
      for (int i = 0; i < hop; ++i) {
        const double t = (static_cast<double>(b) * hop + i) / audio_rate;
        audio[static_cast<std::size_t>(c.channel) * 4128 + start + i] =
            static_cast<float>(tone * std::sin(2.0 * std::numbers::pi * tone_hz * t));
      }
      sca.generate(block.data(), audio.data(), 4128, compensation.data(), audio_n, hop, composite_rate);
      out.insert(out.end(), block.begin(), block.end());
    }
    const std::size_t begin = out.size() - 4 * 4 * static_cast<std::size_t>(hop);
    auto line = [&](double hz) { return test::fit_tone(out, hz, composite_rate, begin, out.size()).amplitude; };

    const double modulated_hz = c.channel == 0 ? 67000.0 : 92000.0;
    const double bare_hz = c.channel == 0 ? 92000.0 : 67000.0;
    EXPECT_NEAR(line(modulated_hz), with_tone[0], 0.03 * carrier);
    for (double side : {-tone_hz, tone_hz}) EXPECT_NEAR(line(modulated_hz + side), with_tone[1], 0.03 * carrier);
    EXPECT_NEAR(line(bare_hz), carrier, 0.01 * carrier);
    for (double side : {-tone_hz, tone_hz}) EXPECT_LT(line(bare_hz + side), 0.01 * carrier);
  }
}

}  // namespace
}  // namespace orvalis

#include "output/output_power_meter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr std::int64_t kChunk = OutputPowerMeter::kChunkSamples;

void feed_chunks(OutputPowerMeter& meter, float value, int chunks) {
  const std::vector<float> x(static_cast<std::size_t>(kChunk), value);
  for (int i = 0; i < chunks; ++i) meter.add_block(x.data(), static_cast<int>(x.size()));
}

TEST(OutputPowerMeterTest, WindowIsSixtySecondsOfChunksWithACap) {
  struct Case {
    float rate;
    std::int32_t chunks;
  };
  const Case cases[] = {{44100.0f, 2584}, {48000.0f, 2813}, {191991.0f, 11249}, {191992.0f, 11250},
                        {192000.0f, 11250}, {384000.0f, 11250}, {-1.0f, 1}, {0.0f, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rate " << c.rate);
    OutputPowerMeter meter;
    meter.rate = c.rate;
    feed_chunks(meter, 1.0f, 1);
    EXPECT_EQ(meter.window_chunks, c.chunks);
  }
}

// Before the reconfiguration has written a rate (-1), the window must still have
// room: a ring of no chunks cannot be advanced.
TEST(OutputPowerMeterTest, MeasuresBeforeARateIsKnown) {
  OutputPowerMeter meter;
  EXPECT_FLOAT_EQ(meter.rate, -1.0f);
  feed_chunks(meter, 10.0f, 3);
  EXPECT_EQ(meter.filled, 1);
  EXPECT_DOUBLE_EQ(meter.mean_power(), 100.0);
}

// Full-scale chunks are summed exactly, and a full window of them fits the total.
TEST(OutputPowerMeterTest, FullScaleChunksAreExactAndDoNotOverflow) {
  for (float rate : {44100.0f, 192000.0f}) {
    SCOPED_TRACE(::testing::Message() << "rate " << rate);
    OutputPowerMeter meter;
    meter.rate = rate;
    feed_chunks(meter, 40000.0f, 1);  // limited to 32,767
    EXPECT_EQ(meter.chunk_power[0], kChunk * 32767 * 32767);
    feed_chunks(meter, -50000.0f, 1);  // limited to -32,768
    EXPECT_EQ(meter.chunk_power[1], kChunk * 32768 * 32768);

    const std::int32_t w = meter.window_chunks;
    feed_chunks(meter, -32768.0f, w + 5);
    EXPECT_EQ(meter.filled, w);
    EXPECT_EQ(meter.total, static_cast<std::int64_t>(w) * kChunk * 32768 * 32768);
    EXPECT_DOUBLE_EQ(meter.mean_power(), 32768.0 * 32768.0);
  }

  OutputPowerMeter meter;
  meter.rate = 44100.0f;
  std::vector<float> square(static_cast<std::size_t>(kChunk));
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i & 1) ? -32768.0f : 32767.0f;
  meter.add_block(square.data(), static_cast<int>(square.size()));
  EXPECT_EQ(meter.total, kChunk / 2 * 32767 * 32767 + kChunk / 2 * 32768 * 32768);
}

// The ring keeps only the last window of chunks: the total is their sum.
TEST(OutputPowerMeterTest, TotalFollowsTheMovingWindow) {
  OutputPowerMeter meter;
  meter.rate = 100.0f;  // (6,000 + 512) / 1,024: a window of 6 chunks
  std::int64_t expected_last_six = 0;
  for (int k = 1; k <= 10; ++k) {
    feed_chunks(meter, static_cast<float>(k), 1);
    if (k > 4) expected_last_six += kChunk * k * k;
    EXPECT_EQ(meter.filled, std::min(k, 6));
  }
  EXPECT_EQ(meter.window_chunks, 6);
  EXPECT_EQ(meter.total, expected_last_six);
  EXPECT_DOUBLE_EQ(meter.mean_power(), static_cast<double>(expected_last_six) / (6.0 * kChunk));

  // A partial chunk changes nothing until it is complete.
  const std::vector<float> part(1000, 1000.0f);
  meter.add_block(part.data(), 1000);
  EXPECT_EQ(meter.total, expected_last_six);
  EXPECT_EQ(meter.sample_count, 1000);
}

// A new window length starts a new history: the readings after it average only
// the chunks measured since.
TEST(OutputPowerMeterTest, RateChangeClearsTheHistory) {
  OutputPowerMeter meter;
  meter.rate = 44100.0f;
  feed_chunks(meter, 1000.0f, 10);
  EXPECT_EQ(meter.filled, 10);

  meter.rate = 48000.0f;
  feed_chunks(meter, 2000.0f, 1);
  EXPECT_EQ(meter.window_chunks, 2813);
  EXPECT_EQ(meter.filled, 1);
  EXPECT_EQ(meter.position, 1);
  EXPECT_EQ(meter.total, kChunk * 2000 * 2000);
  EXPECT_DOUBLE_EQ(meter.mean_power(), 4.0e6);

  // The same rate again keeps the history.
  feed_chunks(meter, 2000.0f, 1);
  EXPECT_EQ(meter.filled, 2);

  meter.reset();
  EXPECT_EQ(meter.total, 0);
  EXPECT_EQ(meter.filled, 0);
  EXPECT_EQ(meter.sample_count, 0);
  EXPECT_DOUBLE_EQ(meter.mean_power(), 0.0);
}

// A chunk holding a NaN sample (NaN passes the 16-bit hold, and its square the
// chunk's sum) counts as a silent chunk: the window's chunks, total and mean
// are those of a meter that measured silence there, and the chunks around it
// keep their share. Converted plainly, the NaN sum became the most negative
// 64-bit count, and the mean power fell below 0 for the next minute.
TEST(OutputPowerMeterTest, ChunkWithANaNCountsAsSilence) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> chunk;
  };
  std::vector<float> one_nan(static_cast<std::size_t>(kChunk), 20000.0f);
  one_nan[kChunk / 2] = kNaN;
  std::vector<float> nan_beside_infinity(static_cast<std::size_t>(kChunk), -std::numeric_limits<float>::infinity());
  nan_beside_infinity.back() = -kNaN;
  const Case cases[] = {
      {"every sample NaN", std::vector<float>(static_cast<std::size_t>(kChunk), kNaN)},
      {"one NaN among loud samples", one_nan},
      {"a NaN after infinities", nan_beside_infinity},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    OutputPowerMeter with_nan;
    OutputPowerMeter with_silence;
    const std::vector<float> silence(static_cast<std::size_t>(kChunk), 0.0f);
    for (OutputPowerMeter* meter : {&with_nan, &with_silence}) {
      meter->rate = 100.0f;  // a window of 6 chunks
      feed_chunks(*meter, 1000.0f, 2);
      meter->add_block(meter == &with_nan ? k.chunk.data() : silence.data(), static_cast<int>(kChunk));
      feed_chunks(*meter, 3000.0f, 2);
    }
    EXPECT_EQ(with_nan.total, with_silence.total);
    EXPECT_EQ(with_nan.total, kChunk * (2 * 1000 * 1000 + 2 * 3000 * 3000));
    for (int i = 0; i < with_silence.window_chunks; ++i) {
      EXPECT_EQ(with_nan.chunk_power[i], with_silence.chunk_power[i]) << "chunk " << i;
    }
    EXPECT_EQ(with_nan.mean_power(), with_silence.mean_power());
    EXPECT_EQ(with_nan.filled, with_silence.filled);
  }
}

}  // namespace
}  // namespace orvalis

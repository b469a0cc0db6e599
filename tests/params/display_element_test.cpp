// The displays' change tests: what a view is told to redraw, and what the
// meters show after reading their histories.
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "params/display_element.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

const EntryNames kNames{"", "", ""};
constexpr int kWebView = 2;

// Histories written as the output stage writes them: one entry per tick,
// 0.1 seconds apart.
class DisplayElementTest : public ::testing::Test {
 protected:
  void append(LevelHistory& h, float a, float b = -1.0f, float c = -1.0f) { h.append(a, b, c, 0.1f); }

  DisplaySetup meter_setup(bool maxima, std::int32_t code = 7) const {
    DisplaySetup setup;
    setup.source = DisplaySource::level_history;
    setup.flag_b = maxima ? 1 : 0;
    setup.kind = code;
    return setup;
  }

  ScratchTexts scratch;
  std::vector<LevelHistory> histories = std::vector<LevelHistory>(2);
};

TEST_F(DisplayElementTest, LevelMeterReportsOnlyValuesThatMoved) {
  LevelMeterElement meter(scratch, 10273, TypeCode::level_meter, meter_setup(true), kNames, {""});
  DisplayFeed feed;
  feed.history[0] = &histories[0];
  meter.bind(feed);
  for (float a : {0.2f, 0.5f, 0.5f}) append(histories[0], a);

  EXPECT_TRUE(meter.take_changed(kWebView, 0.0));
  EXPECT_FLOAT_EQ(meter.reading(kWebView)[1], 0.5f) << "the maximum since the read position";
  EXPECT_FALSE(meter.take_changed(kWebView, 0.0)) << "an unchanged history redraws nothing";

  append(histories[0], 0.502f);  // a step of 0.002
  EXPECT_FALSE(meter.take_changed(kWebView, 0.0));
  append(histories[0], 0.9f);
  EXPECT_TRUE(meter.take_changed(kWebView, 0.0));
  EXPECT_FLOAT_EQ(meter.reading(kWebView)[1], 0.9f);

  // Each view keeps its own readings: another view still has everything to draw.
  EXPECT_TRUE(meter.take_changed(0, 0.0));
  EXPECT_STREQ(meter.display_text(0), "Not implemented");
  EXPECT_EQ(meter.display_text(1), nullptr);
}

TEST_F(DisplayElementTest, LevelMeterReducesToMinimaAndTrailsByTheTimeAsked) {
  LevelMeterElement meter(scratch, 10038, TypeCode::level_meter, meter_setup(false), kNames, {""});
  DisplayFeed feed;
  feed.history[0] = &histories[0];
  meter.bind(feed);
  for (float a : {0.8f, 0.6f, 0.7f, 0.1f, 0.05f}) append(histories[0], a);

  // 0.25 s at 0.1 s per entry: the two newest entries are left for later.
  EXPECT_TRUE(meter.take_changed(kWebView, 0.25));
  EXPECT_FLOAT_EQ(meter.reading(kWebView)[1], 0.6f);
  EXPECT_EQ(histories[0].read_position, 2);
  EXPECT_FLOAT_EQ(meter.reading(kWebView)[2], -1.0f) << "an unused series stays absent";

  EXPECT_TRUE(meter.take_changed(kWebView, 0.0));
  EXPECT_FLOAT_EQ(meter.reading(kWebView)[1], 0.05f);
  EXPECT_EQ(histories[0].read_position, 4);

  // Without a history (no rate) the meter shows the last entry and the current value.
  histories[1].append(0.4f, 0.3f, 0.2f, -1.0f);
  histories[1].append(0.9f, 0.8f, 0.7f, -1.0f);
  histories[1].current_value = 0.25f;
  feed.history[0] = &histories[1];
  meter.bind(feed);
  EXPECT_TRUE(meter.take_changed(kWebView, 10.0));
  EXPECT_FLOAT_EQ(meter.reading(kWebView)[0], 0.25f);
  EXPECT_FLOAT_EQ(meter.reading(kWebView)[1], 0.9f);
  EXPECT_FLOAT_EQ(meter.reading(kWebView)[3], 0.7f);
  EXPECT_EQ(histories[1].read_position, 0) << "no reduction: the read position stays";
}

// A meter that did not look for longer than the ring holds was lapped by the
// writer: it skips the slots the writer comes to next, which hold the oldest
// entries and are about to be overwritten. Values that are no number never
// reach a view.
TEST_F(DisplayElementTest, LevelMeterLappedByTheWriterSkipsTheSlotsWrittenNext) {
  LevelMeterElement meter(scratch, 10273, TypeCode::level_meter, meter_setup(true), kNames, {""});
  DisplayFeed feed;
  feed.history[0] = &histories[0];
  meter.bind(feed);
  LevelHistory& h = histories[0];
  // Slot i holds 0.9 where the writer goes next (20 .. 83), else 0.2.
  for (int i = 0; i < LevelHistory::kLength + 20; ++i) {
    const int slot = i % LevelHistory::kLength;
    append(h, slot >= 20 && slot < 84 ? 0.9f : 0.2f);
  }
  h.read_position = 30;  // last read a lap ago
  h.current_value = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(meter.take_changed(kWebView, 0.0));
  EXPECT_FLOAT_EQ(meter.reading(kWebView)[1], 0.2f);
  EXPECT_EQ(h.read_position, 19);
  EXPECT_FLOAT_EQ(meter.reading(kWebView)[0], -1.0f) << "NaN shows as absent";

  h.current_value = std::numeric_limits<float>::infinity();
  meter.take_changed(kWebView, 0.0);
  EXPECT_FLOAT_EQ(meter.reading(kWebView)[0], 1.0f) << "full scale";
}

TEST_F(DisplayElementTest, SmallStepsNearFullScaleOrZeroStillRedraw) {
  struct Case {
    float before;
    float after;
    bool redraw;
  };
  // The tolerance hides steps below 0.005 unless they are a quarter of the
  // value or of its distance to full scale.
  const Case cases[] = {
      {0.5f, 0.504f, false}, {0.5f, 0.506f, true}, {0.5f, 0.494f, true}, {0.004f, 0.008f, true},
      {0.9995f, 0.998f, true}, {0.998f, 0.9995f, false}, {0.3f, 0.3f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " -> " << c.after);
    std::vector<LevelHistory> h(1);
    LevelMeterElement meter(scratch, 1, TypeCode::level_meter, meter_setup(true), kNames, {""});
    DisplayFeed feed;
    feed.history[0] = &h[0];
    meter.bind(feed);
    h[0].current_value = 0.0f;
    h[0].append(c.before, 0.0f, 0.0f, 0.1f);
    ASSERT_TRUE(meter.take_changed(kWebView, 0.0));
    // The next reading starts at the entry last read, so a lower value shows
    // only once that entry is passed: two new entries, the read one behind.
    h[0].entries[h[0].read_position] = {c.after, 0.0f, 0.0f};
    h[0].append(c.after, 0.0f, 0.0f, 0.1f);
    EXPECT_EQ(meter.take_changed(kWebView, 0.0), c.redraw);
  }
}

TEST_F(DisplayElementTest, DualMeterReadsBothSidesAndRaisesOverloadIndicators) {
  DisplaySetup setup = meter_setup(true, 4);
  setup.range = -30.0f;
  DualMeterElement meter(scratch, 10320, setup, kNames, {""});
  EXPECT_FLOAT_EQ(meter.display_factor(), 0.014476482529077017f);
  DisplayFeed feed;
  feed.history[0] = &histories[0];
  feed.history[1] = &histories[1];
  meter.bind(feed);
  append(histories[0], 0.5f, 0.5f);
  append(histories[1], 0.5f, 0.5f);

  // configure marks every view once; repeating the same mode marks none.
  meter.configure(2, 16);
  EXPECT_TRUE(meter.value_changed(0) && meter.value_changed(9));
  for (int v = 0; v < kViewCount; ++v) meter.take_changed(v, 0.0);
  meter.configure(2, 16);
  EXPECT_FALSE(meter.value_changed(kWebView));
  EXPECT_EQ(meter.overload_mode(), 2);
  EXPECT_FALSE(meter.take_changed(kWebView, 0.0)) << "both sides read, nothing moved, no overload";

  append(histories[0], 0.5f, 0.5f);
  append(histories[1], 0.5f, 1.0005f);  // 16 steps of 1/32768 past full scale on the right
  EXPECT_TRUE(meter.take_changed(kWebView, 0.0));
  EXPECT_FLOAT_EQ(meter.reading(kWebView, 1)[2], 1.0005f);
  EXPECT_EQ(meter.overload_indicator(0), 0);
  EXPECT_EQ(meter.overload_indicator(1), 16);
  // An indicator that stays up keeps its meter redrawing.
  EXPECT_TRUE(meter.take_changed(kWebView, 0.0));

  DualMeterElement input(scratch, 10301, setup, kNames, {""});
  input.bind(feed);
  input.configure(1, 16);
  append(histories[0], DualMeterElement::kFullScalePeak, 0.0f);
  append(histories[1], 0.9999f, 2.0f);
  input.take_changed(kWebView, 0.0);
  EXPECT_EQ(input.overload_indicator(0), 30) << "an input at full scale";
  EXPECT_EQ(input.overload_indicator(1), 0) << "input mode looks at the first series only";
}

TEST_F(DisplayElementTest, RfSpectrumReportsNewMeasurementsAndItsReset) {
  std::int32_t count = 0;
  std::uint8_t clear_request = 0;
  RfSpectrumElement spectrum(scratch, 10392, DisplaySetup{DisplaySource::rf_spectrum}, kNames, {""});
  DisplayFeed feed;
  feed.update_count = &count;
  feed.clear_request = &clear_request;
  spectrum.bind(feed);

  EXPECT_FALSE(spectrum.take_changed(kWebView, 0.0));
  count = 5;
  EXPECT_TRUE(spectrum.take_changed(kWebView, 0.0));
  EXPECT_FALSE(spectrum.take_changed(kWebView, 0.0));

  // The spectra are the meter's to clear: the display asks for it.
  spectrum.reset();
  EXPECT_EQ(clear_request, 1);
  EXPECT_TRUE(spectrum.take_changed(kWebView, 0.0)) << "the cleared spectrum is drawn again";
  EXPECT_FALSE(spectrum.take_changed(kWebView, 0.0));
}

TEST_F(DisplayElementTest, ChangeByteOfTheSourceReachesEveryView) {
  std::uint8_t updated = 0;
  DisplayElement hiss(scratch, 10322, TypeCode::fm_hiss_display, DisplaySetup{DisplaySource::fm_hiss_filter},
                      kNames, {""});
  DisplayFeed feed;
  feed.change_flags[0] = &updated;
  hiss.bind(feed);
  EXPECT_FALSE(hiss.take_changed(kWebView, 0.0));
  updated = 1;
  EXPECT_TRUE(hiss.take_changed(kWebView, 0.0));
  EXPECT_EQ(updated, 0) << "the byte is taken";
  EXPECT_FALSE(hiss.take_changed(kWebView, 0.0));
  EXPECT_TRUE(hiss.take_changed(5, 0.0)) << "the other views still have it to draw";
}

TEST_F(DisplayElementTest, OutputScopeTakesAllThreeBytesOfItsSource) {
  // Station name frame, radio text frame, clock text.
  std::array<std::uint8_t, 3> bytes{};
  DisplayElement scope(scratch, 10260, TypeCode::output_scope, DisplaySetup{DisplaySource::rds_encoder}, kNames,
                       {""});
  DisplayFeed feed;
  feed.change_flags = {&bytes[0], &bytes[1], &bytes[2]};
  scope.bind(feed);
  EXPECT_FALSE(scope.take_changed(kWebView, 0.0)) << "nothing raised";
  for (int raised = 0; raised < 3; ++raised) {
    SCOPED_TRACE(raised);
    bytes[static_cast<std::size_t>(raised)] = 1;
    EXPECT_TRUE(scope.take_changed(kWebView, 0.0));
    EXPECT_EQ(bytes[static_cast<std::size_t>(raised)], 0) << "the byte is taken";
    EXPECT_FALSE(scope.take_changed(kWebView, 0.0)) << "taken once, reported once";
  }
  // Bytes raised together are all taken by one look: a later look (of any
  // view) finds nothing new.
  bytes = {1, 1, 1};
  EXPECT_TRUE(scope.take_changed(kWebView, 0.0));
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 3>{}));
  EXPECT_FALSE(scope.take_changed(kWebView, 0.0));
  EXPECT_TRUE(scope.take_changed(5, 0.0)) << "the other views still have it to draw";
  EXPECT_FALSE(scope.take_changed(5, 0.0));
}

// A ring of 1,000 entries written at 3,000 entries a second.
struct TestRing {
  std::int32_t write_index = 0;
  float rate = 3000.0f;
  DisplayFeed feed() {
    DisplayFeed f;
    f.ring_write_index = &write_index;
    f.ring_length = 1000;
    f.ring_rate = &rate;
    return f;
  }
};

TEST_F(DisplayElementTest, WaveformRedrawsWhenItsRingMovedByMoreThanOneDivision) {
  TestRing ring;
  WaveformDisplayElement wave(scratch, 10251, false, DisplaySetup{DisplaySource::output_wave}, 0.01f, nullptr,
                              kNames, {""});
  wave.bind(ring.feed());
  EXPECT_TRUE(wave.take_changed(kWebView, 0.0)) << "the time scale was never reported";
  EXPECT_FALSE(wave.take_changed(kWebView, 0.0));
  // One division: 0.01 s x 3,000 = 30 entries.
  ring.write_index = 30;
  EXPECT_FALSE(wave.take_changed(kWebView, 0.0));
  ring.write_index = 31;
  EXPECT_TRUE(wave.take_changed(kWebView, 0.0));
  EXPECT_FALSE(wave.take_changed(kWebView, 0.0));
  // Across the ring's end the distance still counts forward.
  ring.write_index = 5;
  EXPECT_TRUE(wave.take_changed(kWebView, 0.0));
  EXPECT_TRUE(wave.take_changed(5, 0.0)) << "every view keeps its own redraw position";

  // A long division still redraws every thirtieth of a second (99 entries).
  wave.set_from_text(0, "1");
  EXPECT_TRUE(wave.take_changed(kWebView, 0.0)) << "a new time scale redraws";
  ring.write_index = 5 + 99;
  EXPECT_FALSE(wave.take_changed(kWebView, 0.0));
  ring.write_index = 5 + 100;
  EXPECT_TRUE(wave.take_changed(kWebView, 0.0));

  wave.reset();
  EXPECT_TRUE(wave.take_changed(kWebView, 0.0)) << "a reset redraws";
  EXPECT_FALSE(wave.take_changed(kWebView, 0.0));
  // At the shortest scale a reset changes no scale and still redraws.
  wave.set_from_text(0, "0.0001");
  EXPECT_TRUE(wave.take_changed(kWebView, 0.0));
  wave.reset();
  EXPECT_TRUE(wave.take_changed(kWebView, 0.0));
  wave.set_from_text(0, "0.5");
  EXPECT_TRUE(wave.take_changed(kWebView, 0.0));

  // A display with a master follows the master's ring and scale.
  WaveformDisplayElement follower(scratch, 10252, false, DisplaySetup{DisplaySource::output_wave}, 0.02f, &wave,
                                  kNames, {""});
  EXPECT_TRUE(follower.take_changed(kWebView, 0.0));
  EXPECT_FALSE(follower.take_changed(kWebView, 0.0));
  ring.write_index += 99;
  EXPECT_FALSE(follower.take_changed(kWebView, 0.0)) << "the master's half second: 99 entries";
  ring.write_index += 1;
  EXPECT_TRUE(follower.take_changed(kWebView, 0.0));
}

TEST_F(DisplayElementTest, TwoChannelWaveformRedrawsWhenEitherRingMoved) {
  // The second channel's ring may be written alone (or not at all): each ring
  // counts from its own position at the view's last redraw.
  TestRing left;
  std::int32_t right = 0;
  DisplayFeed feed = left.feed();
  feed.second_ring_write_index = &right;
  WaveformDisplayElement wave(scratch, 2612, false, DisplaySetup{DisplaySource::main_waveforms}, 0.01f, nullptr,
                              kNames, {""});
  wave.bind(feed);
  EXPECT_TRUE(wave.take_changed(kWebView, 0.0)) << "the time scale was never reported";
  EXPECT_FALSE(wave.take_changed(kWebView, 0.0));
  // One division is 30 entries.
  right = 30;
  EXPECT_FALSE(wave.take_changed(kWebView, 0.0));
  right = 31;
  EXPECT_TRUE(wave.take_changed(kWebView, 0.0)) << "the second ring alone moved";
  EXPECT_FALSE(wave.take_changed(kWebView, 0.0));
  left.write_index = 31;
  EXPECT_TRUE(wave.take_changed(kWebView, 0.0)) << "the first ring alone moved";
  EXPECT_FALSE(wave.take_changed(kWebView, 0.0));
  // Both positions follow a redraw: 20 more on each is still within a division.
  left.write_index = 61;
  right = 50;
  EXPECT_FALSE(wave.take_changed(kWebView, 0.0));
  right = 62;
  EXPECT_TRUE(wave.take_changed(kWebView, 0.0));
}

TEST_F(DisplayElementTest, WaveformWantsFastRedrawsOnlyForShortDivisionsOfABoundRing) {
  TestRing ring;
  struct Case {
    float interval;
    bool bound;
    bool fast;
  };
  const Case cases[] = {
      {0.01f, true, true},
      {0.06f, true, true},
      {0.07f, true, false},   // longer than 0.06
      {0.01f, false, false},  // nothing to draw
      {-300.0f, true, true},  // a fixed window of 300 entries: 0.1 s
      {-301.0f, true, false},
  };
  for (const Case& c : cases) {
    WaveformDisplayElement wave(scratch, 10251, false, DisplaySetup{DisplaySource::output_wave}, c.interval,
                                nullptr, kNames, {""});
    if (c.bound) wave.bind(ring.feed());
    EXPECT_EQ(wave.wants_fast_redraw(), c.fast) << c.interval << (c.bound ? " bound" : " unbound");
  }

  WaveformDisplayElement master(scratch, 10251, false, DisplaySetup{DisplaySource::output_wave}, 0.5f, nullptr,
                                kNames, {""});
  master.bind(ring.feed());
  WaveformDisplayElement follower(scratch, 10252, false, DisplaySetup{DisplaySource::output_wave}, 0.01f, &master,
                                  kNames, {""});
  EXPECT_FALSE(follower.wants_fast_redraw()) << "the master answers";
  // A linked display answers whether its ring is bound, whatever the scale.
  WaveformDisplayElement linked(scratch, 10253, true, DisplaySetup{DisplaySource::output_wave}, 0.5f, &master,
                                kNames, {""});
  EXPECT_FALSE(linked.wants_fast_redraw());
  linked.bind(ring.feed());
  EXPECT_TRUE(linked.wants_fast_redraw());
}

}  // namespace
}  // namespace orvalis

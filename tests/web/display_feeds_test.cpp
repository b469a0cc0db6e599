// The registry's displays read the engine objects they are meant to watch.
#include "web/display_feeds.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/aligned_memory.h"
#include "core/fp_mode.h"
#include "engine/engine.h"
#include "engine/processing_chain.h"
#include "fm/rds_encoder.h"
#include "output/monitor_ring.h"
#include "output/output_stage.h"
#include "output/spectral_window_meter.h"
#include "params/display_element.h"
#include "params/parameter_registry.h"
#include "records/engine_settings.h"
#include "dynamics/multiband_dynamics.h"
#include "output/bs412_limiter.h"
#include "stages/declipper_wrapper.h"
#include "stages/fm_hiss_filter.h"
#include "stages/phase_rotator.h"
#include "stages/stereo_image_stage.h"
#include "support/test_support.h"
#include "web/web_connection.h"
#include "web/web_interface.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

class DisplayFeedsTest : public test::WithFftPlans {};

// The web interface's view.
constexpr int kView = 2;

TEST_F(DisplayFeedsTest, DisplaysReadTheirEngineObjects) {
  auto engine = std::make_unique<Engine>();
  ParameterRegistry registry(engine->settings);
  EXPECT_FALSE(engine->history_feeds());
  bind_display_feeds(registry, *engine, engine->settings);
  EXPECT_TRUE(engine->history_feeds()) << "the histories of the chain's meters are filled from now on";
  EXPECT_FALSE(engine->monitor_ring_feeds()) << "the rings wait for a page that reads them";

  auto feed_of = [&](int number) {
    return dynamic_cast<DisplayElement&>(*registry.find_parameter(number)).feed();
  };
  struct Case {
    int number;
    int first;
    int second;
  };
  // Input and output meters, the declipper's peaks, a noise-gate band's pair,
  // the output combiner's history.
  for (const Case& c : {Case{10301, 122, 123}, Case{10320, 120, 121}, Case{10262, 59, 60},
                        Case{10333, 33, 34}, Case{10391, 124, -1}}) {
    SCOPED_TRACE(c.number);
    const DisplayFeed feed = feed_of(c.number);
    EXPECT_EQ(feed.history[0], engine->history(c.first));
    EXPECT_EQ(feed.history[1], c.second < 0 ? nullptr : engine->history(c.second));
  }

  // The output waveforms follow the ring of their output channel.
  for (const int number : {10327, 10252, 10251, 10321}) {
    SCOPED_TRACE(number);
    const DisplayFeed feed = feed_of(number);
    const MonitorRing& ring = engine->output_channel_ring(0);
    EXPECT_EQ(feed.ring_write_index, &ring.published_write_index);
    EXPECT_EQ(feed.ring_length, ring.capacity);
    EXPECT_EQ(feed.ring_rate, &ring.published_step_rate);
  }
  // The main waveforms, which the output waveforms follow, watch both output
  // channels' rings.
  const DisplayFeed main = feed_of(2612);
  EXPECT_EQ(main.ring_write_index, &engine->output_channel_ring(0).published_write_index);
  EXPECT_EQ(main.second_ring_write_index, &engine->output_channel_ring(1).published_write_index);
  EXPECT_EQ(main.ring_length, engine->output_channel_ring(0).capacity);
  EXPECT_EQ(main.ring_rate, &engine->output_channel_ring(0).published_step_rate);
  EXPECT_NE(&engine->output_channel_ring(0), &engine->output_channel_ring(1));

  // The RDS output takes the station name's and the radio text's frame bytes
  // and the clock text's.
  RdsGroupScheduler& rds = engine->rds_encoder().scheduler();
  const std::array<std::uint8_t*, 3> rds_bytes = {&rds.builder(kRdsGroup0A).frame_changed,
                                                  &rds.builder(kRdsGroup2A).frame_changed,
                                                  &rds.builder(kRdsGroup4A).clock_text_updated};
  EXPECT_EQ(feed_of(10260).change_flags, rds_bytes);

  // The hiss display takes the filter's change byte.
  auto& hiss = dynamic_cast<DisplayElement&>(*registry.find_parameter(10322));
  hiss.take_changed(2, 0.0);
  engine->chain().fm_hiss_filter().updated = 1;
  EXPECT_TRUE(hiss.take_changed(2, 0.0));
  EXPECT_EQ(engine->chain().fm_hiss_filter().updated, 0);
}

TEST_F(DisplayFeedsTest, DisplaysRedrawWhenTheirSourceChanged) {
  auto engine = std::make_unique<Engine>();
  ParameterRegistry registry(engine->settings);
  // The switches the serving thread keeps, apart from the engine's copy.
  auto switches = std::make_unique<EngineSettings>(engine->settings);
  bind_display_feeds(registry, *engine, *switches);
  ProcessingChain& chain = engine->chain();
  auto display = [&](int number) -> DisplayElement& {
    return dynamic_cast<DisplayElement&>(*registry.find_parameter(number));
  };
  // Every view of a display reports the change once, and the byte is taken.
  auto check = [&](int number, std::uint8_t& byte) {
    SCOPED_TRACE(number);
    DisplayElement& d = display(number);
    for (int view : {0, 4}) d.take_changed(view, 0.0);
    EXPECT_FALSE(d.take_changed(0, 0.0));
    byte = 1;
    EXPECT_TRUE(d.take_changed(0, 0.0));
    EXPECT_EQ(byte, 0);
    EXPECT_FALSE(d.take_changed(0, 0.0));
    EXPECT_TRUE(d.take_changed(4, 0.0)) << "the other views redraw too";
  };
  check(10253, chain.phase_rotator().tables_changed);
  check(10254, chain.stereo_image().history_changed);
  check(10477, chain.mb3().weights_changed);
  check(10566, chain.natural_dynamics().weights_changed);
  check(10255, chain.bs412_limiter().display_updated[1]);
  check(10256, chain.bs412_limiter().display_updated[0]);

  // The second power meter shares the first one's byte: it follows the first
  // instead of competing for the byte.
  DisplayElement& first = display(10256);
  DisplayElement& second = display(10257);
  second.take_changed(0, 0.0);
  chain.bs412_limiter().display_updated[0] = 1;
  EXPECT_TRUE(first.take_changed(0, 0.0));
  EXPECT_TRUE(second.take_changed(0, 0.0));
  first.take_changed(0, 0.0);
  EXPECT_FALSE(second.take_changed(0, 0.0));

  // The declipper's curve displays all show one capture: a new capture redraws
  // each of them and asks for the next.
  DisplayElement* curves[] = {&display(10405), &display(10392), &display(10398)};
  for (DisplayElement* curve : curves) curve->take_changed(3, 0.0);
  chain.declipper_wrapper().capture_taken = 1;
  for (DisplayElement* curve : curves) EXPECT_TRUE(curve->take_changed(3, 0.0)) << curve->number();
  EXPECT_EQ(chain.declipper_wrapper().capture_taken, 0);

  // A crossover graph also redraws when a band's monitor switch moves in the
  // serving thread's settings; the engine's copy is the block thread's.
  DisplayElement& graph = display(10477);
  graph.take_changed(1, 0.0);
  engine->settings.mb3.monitor[3] = 1;
  EXPECT_FALSE(graph.take_changed(1, 0.0));
  switches->mb3.monitor[2] = 1;
  EXPECT_TRUE(graph.take_changed(1, 0.0));
  EXPECT_FALSE(graph.take_changed(1, 0.0));
}

// An engine with the RDS encoder on, at the multiplex rate; the clock-time
// groups follow the wall clock, so they stay off unless a case wants them.
class EngineDisplaysTest : public test::WithFftPlans {
 protected:
  static constexpr float kRate = 192000.0f;

  void SetUp() override {
    engine = make_aligned_object<Engine>();
    EngineSettings& s = engine->settings;
    s.FmEnab = 1;
    s.FmEncRds = 1;
    std::strcpy(s.rds.FmRdsPS, "STATION");
    std::strcpy(s.rds.FmRdsRT, "A RADIO TEXT");
    s.rds.FmRdsClo = 0;
    engine->apply_settings();
    registry = std::make_unique<ParameterRegistry>(s);
    bind_display_feeds(*registry, *engine, s);
    // As while a page reads the displays.
    engine->set_monitor_ring_feeds(true);
  }

  void run(double seconds) {
    const auto n = static_cast<long>(2.0 * seconds * kRate);
    for (long c = 0; c < n; ++c) {
      float sample = 8000.0f * std::sin(6.2831853f * 1000.0f * static_cast<float>(c >> 1) / kRate);
      engine->process_sample(&sample, kRate, (c & 0x7FF) == 0, static_cast<int>(c & 1));
    }
  }

  Parameter& display(int number) { return *registry->find_parameter(number); }

  AlignedObject<Engine> engine;
  std::unique_ptr<ParameterRegistry> registry;
};

TEST_F(EngineDisplaysTest, RdsOutputReportsEachNewFrameOnce) {
  Parameter& scope = display(10260);
  EXPECT_FALSE(scope.take_changed(kView, 0.0)) << "no group sent yet";
  // The first station-name and radio-text groups go out within a second.
  run(1.0);
  EXPECT_TRUE(scope.take_changed(kView, 0.0));
  EXPECT_FALSE(scope.take_changed(kView, 0.0));
  // The same frames sent again and again: nothing new to show.
  run(1.0);
  EXPECT_FALSE(scope.take_changed(kView, 0.0));
  // A new station name shows once its first frame is on air, when the old
  // name's three seconds have run out.
  std::strcpy(engine->settings.rds.FmRdsPS, "NEWNAME");
  engine->apply_settings();
  double waited = 0.0;
  for (; waited < 5.0 && !scope.take_changed(kView, 0.0); waited += 0.25) run(0.25);
  EXPECT_GT(waited, 0.0);
  EXPECT_LT(waited, 5.0) << "the new name never showed";
  EXPECT_FALSE(scope.take_changed(kView, 0.0));
  run(1.0);
  EXPECT_FALSE(scope.take_changed(kView, 0.0));
}

TEST_F(EngineDisplaysTest, MainWaveformsRedrawAsTheOutputStageWritesTheirRings) {
  Parameter& main = display(2612);
  // The output waveforms follow it: they redraw at its pace.
  Parameter& follower = display(10327);
  main.take_changed(kView, 0.0);
  follower.take_changed(kView, 0.0);
  run(0.25);
  EXPECT_GT(engine->output_channel_ring(0).published_write_index, 0) << "the output stage wrote the ring";
  EXPECT_TRUE(main.take_changed(kView, 0.0));
  EXPECT_TRUE(follower.take_changed(kView, 0.0));
  // No block ran since: nothing to redraw.
  EXPECT_FALSE(main.take_changed(kView, 0.0));
  EXPECT_FALSE(follower.take_changed(kView, 0.0));
}

TEST_F(DisplayFeedsTest, TheRebuildsAndMeasurementsSetTheBytes) {
  auto engine = std::make_unique<Engine>();
  PhaseRotator& rotator = engine->chain().phase_rotator();
  rotator.tables_changed = 0;
  rotator.build_rotation_tables();
  EXPECT_EQ(rotator.tables_changed, 0) << "nothing changed: no rebuild";
  rotator.remembered_size = -1;
  rotator.build_rotation_tables();
  EXPECT_EQ(rotator.tables_changed, 1);
}

// The server thread polls every display while the block thread fills what they
// watch: meters over their histories (also with a pace of their own), the
// output waveforms, the RF spectrum (and its reset), the change bytes and the
// band monitor switches, which a command toggles meanwhile. Nothing may be
// shared unguarded (run under ThreadSanitizer by tools/tsan.sh), the replies
// stay well formed and every shown reading stays a number.
// With the pipeline on, the chain's groups work on consecutive blocks on their
// own threads meanwhile, with the multiband, AGC, noise gate and declipper
// meters feeding the histories. The monitor rings follow the replies.
TEST_F(DisplayFeedsTest, DisplaysArePolledWhileTheEngineProcesses) {
  // The multiplex rate: the RF spectrum is measured only at this rate.
  constexpr float kRate = 192000.0f;
  for (const bool pipelined : {false, true}) {
    SCOPED_TRACE(pipelined ? "pipelined" : "one block at a time");
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    EngineSettings& s = engine->settings;
    s.FmEnab = 1;
    s.FmEncSte = 1;
    s.FmEncRds = 1;  // the RDS builders raise the RDS output's bytes
    s.VwRf = 1;
    s.DcEnable = 1;
    s.B412On = 1;
    if (pipelined) {
      s.GlobMCor = 1;
      s.derived.multicore_allowed = 1;
      // Short blocks: every group gets many under the sanitizer too.
      s.GlobLate = 10;
      s.AgEnable = 1;
      s.MbEnable = 1;
      s.Mb3Enab2176 = 1;
      s.NoisEnab = 1;
      s.FmHiEnab = 1;
      s.BbEnable = 1;
      s.StImagEn = 1;
      s.LdEnab = 1;
      engine->set_pipelined(true);
    }
    ParameterRegistry registry(s);
    WebInterface server(registry, *engine);
    bind_display_feeds(registry, *engine, server.hand_over.settings());

    std::vector<DisplayElement*> displays;
    for (int i = 0; i < registry.size(); ++i) {
      if (auto* display = dynamic_cast<DisplayElement*>(&registry.entry(i))) {
        displays.push_back(display);
        server.shown.flag(display->number());
      }
    }
    ASSERT_GT(displays.size(), 50u);
    const std::int32_t spectrum_frames = engine->spectral_meter().frame_count;

    std::atomic<bool> stop_blocks{false};
    std::atomic<long> samples{0};
    std::atomic<bool> pipeline_active{false};
    std::thread block_thread([&] {
      enable_flush_to_zero();
      int c = 0;
      for (; !stop_blocks.load(std::memory_order_relaxed); ++c) {
        if ((c & 0x7FF) == 0) {
          server.hand_over.apply_between_blocks();
          // The replies below read the displays: the rings are fed from the
          // first gap after the first reply on.
          server.display_readers.steer_ring_feeds(*engine, DisplayReaders::Clock::now());
        }
        const float t = static_cast<float>(c >> 1) / kRate;
        // A tone that swells and fades, so that meters, clippers and the
        // spectrum keep moving.
        float sample = 30000.0f * (0.5f + 0.5f * std::sin(6.2831853f * 0.7f * t)) *
                       std::sin(6.2831853f * (c & 1 ? 440.0f : 3100.0f) * t);
        engine->process_sample(&sample, kRate, (c & 0x7FF) == 0, c & 1);
        if (engine->pipeline_active()) pipeline_active.store(true, std::memory_order_relaxed);
      }
      samples.store(c);
    });

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int replies = 0;
    int not_finite = 0;
    for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
      TextConnection out;
      std::string command = "1537=" + std::to_string(round & 1);
      server.commands.handle_command(out, command);
      // A hand-over of changed settings runs the blocks on their way first:
      // with the pipeline, one now and then leaves the groups time side by side.
      if (!pipelined || round % 64 == 0) server.hand_over.publish();
      EXPECT_EQ(out.text.find("nan"), std::string::npos);
      ++replies;
      // A view of its own pace reaches back into the histories.
      for (DisplayElement* display : displays) {
        display->take_changed(1, 0.05);
        if (auto* meter = dynamic_cast<LevelMeterElement*>(display)) {
          for (int side = 0; side < 2; ++side) {
            for (float v : meter->reading(1, side)) not_finite += std::isfinite(v) ? 0 : 1;
          }
        }
        if (auto* wave = dynamic_cast<WaveformDisplayElement*>(display)) wave->wants_fast_redraw();
        if (round % 16 == 0 && display->type_code() == TypeCode::rf_spectrum) display->reset();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop_blocks.store(true);
    block_thread.join();
    EXPECT_GT(replies, 10);
    EXPECT_EQ(not_finite, 0) << "every shown reading is a number";
    EXPECT_GT(samples.load(), 2 * 8192) << "the engine ran meanwhile";
    EXPECT_EQ(pipeline_active.load(), pipelined);
    EXPECT_TRUE(engine->monitor_ring_feeds());
    const LevelHistory& output_peaks = *engine->history(OutputStage::kFirstOutputPeakRow);
    bool peaks_fed = false;
    for (int k = 0; k < output_peaks.write_position; ++k) peaks_fed = peaks_fed || output_peaks.entries[k].a >= 0.0f;
    EXPECT_TRUE(peaks_fed) << "the output meters were fed from the rings";
    EXPECT_NE(engine->spectral_meter().frame_count, spectrum_frames) << "the spectrum was measured";
    if (pipelined) {
      EXPECT_GT(engine->history(0)->write_position, 0) << "the chain's meters were fed";
    }
  }
}

}  // namespace
}  // namespace orvalis

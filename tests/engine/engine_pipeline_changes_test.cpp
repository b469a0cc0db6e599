// Settings changed while blocks are on their way through the pipelined
// engine's groups, the way the web interface changes them: the server queues
// its copy of the settings, and the block thread takes it through the settings
// hand-over right before a periodic check. Each programme changes what one of
// the values a block carries to the groups after its first decides: its stage
// switches (the clipper drive, which follows the composite clipper one check
// after the change), whether the late low-pass waits for the last group, its
// reference copy, the band displays of each channel; and what the
// reconfiguration derives from the run before (the BS412 limiter's levels).
// The pipelined engine gives what the engine without the pipeline gives with
// the same changes at the same samples: the bytes, the band displays shown
// and, with the display feeds on, every history row.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/aligned_memory.h"
#include "core/random.h"
#include "engine/engine.h"
#include "output/output_stage.h"
#include "records/engine_settings.h"
#include "records/level_history.h"
#include "support/engine_signals.h"
#include "support/test_support.h"
#include "web/settings_hand_over.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr std::size_t kCheckInterval = 0x800;  // interleaved samples from one periodic check to the next

// A change the server makes to its copy of the settings, queued for the gap
// before the periodic check `check` (0: the first check at or after the middle
// of the programme).
struct Change {
  int check;
  void (*change)(EngineSettings&);
};

struct Programme {
  const char* name;
  float rate_hz;
  double seconds;
  void (*setup)(EngineSettings&);
  std::vector<Change> changes;
  bool display_feeds = false;
};

struct BandDisplay {
  float values[10][2];
  bool operator==(const BandDisplay& other) const { return std::memcmp(values, other.values, sizeof values) == 0; }
};

struct ChangedRun {
  AlignedObject<Engine> engine;
  std::vector<float> output;  // as the program writes it: the delay dropped, as long as the input
  std::int32_t delay = 0;
  bool pipeline_active = false;
  // Each band display the meters showed, in order, and after each call the
  // one they showed then.
  std::vector<BandDisplay> band_displays;
  std::vector<std::uint32_t> shown_after_call;
  // The calls before which the first and the last change were handed over.
  std::size_t first_change_call = 0;
  std::size_t last_change_call = 0;

  const BandDisplay& shown_after(std::size_t call) const { return band_displays[shown_after_call[call]]; }
};

// Adds the band display the meters show when it is not the last one noted.
void note_band_display(const Engine& engine, std::vector<BandDisplay>& noted) {
  BandDisplay shown;
  std::memcpy(shown.values, engine.meters.band_display, sizeof shown.values);
  if (noted.empty() || !(noted.back() == shown)) noted.push_back(shown);
}

// Silence follows the programme for the engine's delay or `tail_samples`,
// whichever is longer: with the same tail both engines run the same blocks.
ChangedRun run_programme(const Programme& p, bool pipelined, std::size_t tail_samples) {
  ChangedRun run;
  run.engine = make_aligned_object<Engine>();
  Engine& engine = *run.engine;
  EngineSettings& s = engine.settings;
  s.GlobMCor = 1;
  s.derived.multicore_allowed = 1;
  p.setup(s);
  engine.apply_settings();
  engine.set_display_feeds(p.display_feeds);
  engine.set_pipelined(pipelined);
  // The server's copy starts as the engine's settings before the first block.
  SettingsHandOver hand_over(engine);
  seed_random(1);

  const std::vector<float> input = test::loud_stereo_programme(p.rate_hz, p.seconds);
  const std::size_t first_check = (input.size() / 2) & ~(kCheckInterval - 1);
  const auto change_call = [&](const Change& change) {
    return first_check + static_cast<std::size_t>(change.check) * kCheckInterval;
  };
  run.first_change_call = change_call(p.changes.front());
  run.last_change_call = change_call(p.changes.back());
  run.output.reserve(input.size() * 2);
  const auto feed = [&](std::size_t c, float x) {
    const bool periodic_check = (c & (kCheckInterval - 1)) == 0;
    if (periodic_check) {
      for (const Change& change : p.changes) {
        if (c == change_call(change)) {
          change.change(hand_over.settings());
          hand_over.publish();
        }
      }
      // The sample loop's gap between blocks, right before the check.
      hand_over.apply_between_blocks();
    }
    engine.process_sample(&x, p.rate_hz, periodic_check, static_cast<int>(c & 1));
    run.output.push_back(x);
    note_band_display(engine, run.band_displays);
    run.shown_after_call.push_back(static_cast<std::uint32_t>(run.band_displays.size() - 1));
  };
  for (std::size_t c = 0; c < input.size(); ++c) {
    if (c == first_check) run.pipeline_active = engine.pipeline_active();
    feed(c, input[c]);
    if (c == 0) run.delay = engine.output_delay();
  }
  const std::size_t tail = std::max(tail_samples, static_cast<std::size_t>(run.delay));
  for (std::size_t i = 0; i < tail; ++i) feed(input.size() + i, 0.0f);
  run.output.erase(run.output.begin(), run.output.begin() + run.delay);
  run.output.resize(input.size());
  // The blocks still on their way finish, for the displays.
  engine.set_pipelined(false);
  note_band_display(engine, run.band_displays);
  return run;
}

// Whether `part` is `whole` with some entries left out, and both end alike.
bool is_ordered_part_ending_alike(const std::vector<BandDisplay>& part, const std::vector<BandDisplay>& whole) {
  std::size_t k = 0;
  for (const BandDisplay& value : part) {
    while (k < whole.size() && !(whole[k] == value)) ++k;
    if (k == whole.size()) return false;
  }
  return !part.empty() && !whole.empty() && part.back() == whole.back();
}

void fm_stereo(EngineSettings& s) {
  s.FmEnab = 1;
  s.FmEncSte = 1;
  s.LdEnab = 1;
  s.rds.FmRdsClo = 0;
}

class EnginePipelineChangesTest : public test::WithFftPlans {};

TEST_F(EnginePipelineChangesTest, ChangesMeetingBlocksInFlightGiveTheSerialResult) {
  const Programme programmes[] = {
      // The late low-pass waits for the last group once the bass protection
      // runs; a check later it is switched off, while the blocks that have
      // it waiting are still on their way.
      {"late low-pass made to wait, then switched off",
       44100.0f,
       0.7,
       [](EngineSettings& s) {
         s.GlobLate = 11;
         s.BpEnable = 1;
         s.SiEnab = 1;
         s.LdEnab = 1;
       },
       {{0, [](EngineSettings& s) { s.LdBsPrEn = 1; }}, {1, [](EngineSettings& s) { s.BpPost407 = 0; }}}},
      // Without the bass boost no block makes a reference copy, and the last
      // group has none to clip against.
      {"reference copy switched off",
       44100.0f,
       0.7,
       [](EngineSettings& s) {
         s.GlobLate = 11;
         s.BbEnable = 1;
         s.BpEnable = 1;
         s.LdEnab = 1;
       },
       {{0, [](EngineSettings& s) { s.BbEnable = 0; }}}},
      // The clipper drive counts `LdValCom` once the composite clipper has
      // run: the reconfiguration a check after the change raises it with no
      // change of the settings, while older blocks keep theirs. No pilot and
      // no RDS leave the audio the whole multiplex, so nothing else changes.
      {"clipper drive following the composite clipper",
       192000.0f,
       0.4,
       [](EngineSettings& s) {
         fm_stereo(s);
         s.GlobLate = 11;
         s.FmPilVol = 0.0f;
         s.LdValCom = 1.3f;
       },
       {{0, [](EngineSettings& s) { s.COMPOS = 1; }}}},
      // The BS412 limiter's levels follow the audio share of the run before:
      // they change a check after the start and a check after the pilot
      // level, with no change of the settings then.
      {"BS412 levels following the pilot level",
       44100.0f,
       0.7,
       [](EngineSettings& s) {
         fm_stereo(s);
         s.GlobLate = 11;
         s.B412On = 1;
         s.AgEnable = 1;
       },
       {{0, [](EngineSettings& s) { s.FmPilVol = 4.0f; }}}},
      // The same with the composite clipper: its levels drop the audio share
      // once it has run.
      {"BS412 levels following the composite clipper",
       192000.0f,
       0.4,
       [](EngineSettings& s) {
         fm_stereo(s);
         s.GlobLate = 9;
         s.FmEncRds = 1;
         s.B412On = 1;
         s.LdValCom = 1.3f;
       },
       {{0, [](EngineSettings& s) { s.COMPOS = 1; }}}},
      // The older multiband compressor's band displays, off and on again
      // within the pipeline's depth, with the display feeds on.
      {"band displays, multiband compressor off and on",
       44100.0f,
       0.7,
       [](EngineSettings& s) {
         s.GlobLate = 11;
         s.MbEnable = 1;
         s.AgEnable = 1;
         s.LdEnab = 1;
       },
       {{0, [](EngineSettings& s) { s.MbEnable = 0; }}, {2, [](EngineSettings& s) { s.MbEnable = 1; }}},
       true},
      // Switches of every group, one check after another.
      {"switches of every group at consecutive checks",
       44100.0f,
       0.7,
       [](EngineSettings& s) {
         s.GlobLate = 11;
         s.DcEnable = 1;
         s.AgEnable = 1;
         s.Mb3Enab = 1;
         s.LdEnab = 1;
         s.BpEnable = 1;
       },
       {{0, [](EngineSettings& s) { s.DcEnable = 0; }},
        {1, [](EngineSettings& s) { s.AgEnable = 0; }},
        {2, [](EngineSettings& s) { s.Mb3Enab = 0; }},
        {3, [](EngineSettings& s) { s.LdBsPrEn = 1; }}},
       true},
  };
  for (const Programme& p : programmes) {
    SCOPED_TRACE(p.name);
    const ChangedRun pipelined = run_programme(p, true, 0);
    const ChangedRun serial = run_programme(p, false, static_cast<std::size_t>(pipelined.delay));
    ASSERT_FALSE(serial.pipeline_active);
    ASSERT_TRUE(pipelined.pipeline_active);
    ASSERT_EQ(serial.output.size(), pipelined.output.size());
    std::size_t first_difference = serial.output.size();
    for (std::size_t i = 0; i < serial.output.size() && first_difference == serial.output.size(); ++i) {
      if (std::memcmp(&serial.output[i], &pipelined.output[i], sizeof(float)) != 0) first_difference = i;
    }
    EXPECT_EQ(first_difference, serial.output.size())
        << "first difference at sample " << first_difference << " of " << serial.output.size();

    // The band displays. Where the pipeline runs undisturbed (before the
    // first change, and from two pipeline delays after the last) each shows
    // the serial engine's, the pipeline's hops later. Across the changes the
    // pipeline settles, and of the blocks it runs at once only the last one's
    // shows: the serial engine's, in their order.
    const std::size_t shift = static_cast<std::size_t>(pipelined.delay - serial.delay);
    const std::size_t undisturbed_again = serial.last_change_call + 2 * shift;
    ASSERT_LT(2 * shift, serial.first_change_call);
    ASSERT_LT(undisturbed_again, serial.output.size());
    std::size_t differing_calls = 0;
    std::size_t first_differing_call = 0;
    for (std::size_t c = 2 * shift; c < serial.output.size(); ++c) {
      if (c == serial.first_change_call) c = undisturbed_again;
      if (!(pipelined.shown_after(c) == serial.shown_after(c - shift)) && differing_calls++ == 0) {
        first_differing_call = c;
      }
    }
    EXPECT_EQ(differing_calls, 0u) << "first at call " << first_differing_call;
    EXPECT_TRUE(is_ordered_part_ending_alike(pipelined.band_displays, serial.band_displays));

    if (p.display_feeds) {
      for (int row = 0; row < OutputStage::kHistoryCount; ++row) {
        SCOPED_TRACE(testing::Message() << "history row " << row);
        LevelHistory& a = *serial.engine->history(row);
        LevelHistory& b = *pipelined.engine->history(row);
        EXPECT_EQ(a.write_position, b.write_position);
        EXPECT_EQ(std::memcmp(a.entries, b.entries, sizeof a.entries), 0);
      }
    }
  }
}

}  // namespace
}  // namespace orvalis

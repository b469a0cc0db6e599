// The station data reach the RDS encoder through its setters, each called only
// for a value that changed since it was last handed over.
#include "engine/rds_station_update.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "fm/rds_encoder.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

std::string ps_text(const RdsEncoder& encoder) {
  auto buffer = std::make_unique<char[]>(kRdsTextSize);
  encoder.get_ps_text(buffer.get());
  return buffer.get();
}

std::string rt_text(const RdsEncoder& encoder) {
  auto buffer = std::make_unique<char[]>(kRdsTextSize);
  encoder.get_rt_text(buffer.get());
  return buffer.get();
}

TEST(RdsStationUpdateTest, SettingsEqualToTheEncodersStateCallNothing) {
  RdsEncoder encoder;
  RdsStationUpdate update(encoder);
  auto same = std::make_unique<RdsSettings>(update.applied());
  EXPECT_EQ(update.apply(*same), 0);
  EXPECT_EQ(update.apply(*same), 0);
  EXPECT_EQ(update.setter_calls(), 0);
}

// Each value changed alone: exactly one setter call, the encoder shows the
// value, and handing the same settings over again calls nothing.
TEST(RdsStationUpdateTest, EachChangedValueCallsItsSetterOnce) {
  struct Case {
    const char* name;
    std::function<void(RdsSettings&)> change;
    std::function<bool(const RdsEncoder&)> arrived;
  };
  const Case cases[] = {
      {"PI", [](RdsSettings& s) { s.FmRdsPi = 0x1234; }, [](const RdsEncoder& e) { return e.get_pi() == 0x1234; }},
      {"PS", [](RdsSettings& s) { std::strcpy(s.FmRdsPS, "ORVALIS1"); },
       [](const RdsEncoder& e) { return ps_text(e) == "ORVALIS1"; }},
      {"PTY", [](RdsSettings& s) { s.FmRdsPty = 10; }, [](const RdsEncoder& e) { return e.get_pty() == 10; }},
      {"RT", [](RdsSettings& s) { std::strcpy(s.FmRdsRT, "Now playing"); },
       [](const RdsEncoder& e) { return rt_text(e) == "Now playing"; }},
      {"dynamic PTY", [](RdsSettings& s) { s.FmRdsDPt ^= 1; }, nullptr},
      {"TP", [](RdsSettings& s) { s.FmRdsTp ^= 1; }, nullptr},
      {"TA", [](RdsSettings& s) { s.FmRdsTa ^= 1; }, nullptr},
      {"music", [](RdsSettings& s) { s.FmRdsMus ^= 1; }, nullptr},
      {"artificial head", [](RdsSettings& s) { s.FmRdsArt ^= 1; }, nullptr},
      {"compressed", [](RdsSettings& s) { s.FmRdsCom ^= 1; }, nullptr},
      {"Windows-1252", [](RdsSettings& s) { s.FmRdsLat ^= 1; }, nullptr},
      {"radio text", [](RdsSettings& s) { s.FmRdsRad ^= 1; }, nullptr},
      {"clock time", [](RdsSettings& s) { s.FmRdsClo ^= 1; }, nullptr},
      {"first AF", [](RdsSettings& s) { s.FmPreTm127[0] = 12; }, [](const RdsEncoder& e) { return e.get_af(0) == 12; }},
      {"last AF", [](RdsSettings& s) { s.FmPreTm127[24] = 200; },
       [](const RdsEncoder& e) { return e.get_af(24) == 200; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RdsEncoder encoder;
    RdsStationUpdate update(encoder);
    auto settings = std::make_unique<RdsSettings>(update.applied());
    c.change(*settings);
    EXPECT_EQ(update.apply(*settings), 1);
    if (c.arrived) {
      EXPECT_TRUE(c.arrived(encoder));
    }
    // The encoder now holds what the settings say: read back, nothing differs.
    RdsStationUpdate reread(encoder);
    EXPECT_EQ(reread.apply(*settings), 0);
    EXPECT_EQ(update.apply(*settings), 0);
    EXPECT_EQ(update.setter_calls(), 1);
  }
}

TEST(RdsStationUpdateTest, AnUnchangedTextIsNotHandedOverAgainEvenAfterOtherChanges) {
  RdsEncoder encoder;
  RdsStationUpdate update(encoder);
  auto settings = std::make_unique<RdsSettings>(update.applied());
  std::strcpy(settings->FmRdsPS, "FIRST   ");
  EXPECT_EQ(update.apply(*settings), 1);
  settings->FmRdsPi = 0xC0DE;
  settings->FmRdsTa = 1;
  EXPECT_EQ(update.apply(*settings), 2);
  EXPECT_EQ(ps_text(encoder), "FIRST   ");
  // A text that differs only past a common prefix still counts as changed.
  std::strcpy(settings->FmRdsPS, "FIRST  X");
  EXPECT_EQ(update.apply(*settings), 1);
  EXPECT_EQ(ps_text(encoder), "FIRST  X");
}

class EngineSettingsApplyTest : public test::WithFftPlans {};

TEST_F(EngineSettingsApplyTest, UnchangedSettingsCallNoEncoderSetterAndAChangedPsTextArrives) {
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  // Construction handed the start-up texts over already.
  const long long after_start = engine->rds_setter_calls();
  EXPECT_EQ(ps_text(engine->rds_encoder()), std::string(engine->settings.rds.FmRdsPS));
  engine->apply_settings();
  engine->apply_settings();
  EXPECT_EQ(engine->rds_setter_calls(), after_start);

  std::strcpy(engine->settings.rds.FmRdsPS, "STATION ");
  engine->apply_settings();
  EXPECT_EQ(engine->rds_setter_calls(), after_start + 1);
  EXPECT_EQ(ps_text(engine->rds_encoder()), "STATION ");
  engine->apply_settings();
  EXPECT_EQ(engine->rds_setter_calls(), after_start + 1);

  // The derived AGC level is taken only when asked for, from the settings then.
  engine->settings.agc.AgTarget = 100.0f;
  engine->settings.agc.AgStart = 0.5f;
  engine->settings.MainPreA = 1.0f;
  engine->apply_settings();
  EXPECT_EQ(engine->derived_agc_level(), 0.0f);
  engine->update_derived_level();
  EXPECT_FLOAT_EQ(engine->derived_agc_level(), 1.0f / 16384.0f);
}

}  // namespace
}  // namespace orvalis

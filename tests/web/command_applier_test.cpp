// Commands from the settings pages against the program's registry and
// engine: the errors of a command, the order its pieces meet each other in,
// the copy into the engine and the records of the change reply.
#include "web/command_applier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "params/bool_parameter.h"
#include "params/entry_cast.h"
#include "params/float_parameter.h"
#include "params/parameter_registry.h"
#include "params/text_parameter.h"
#include "web/http_request.h"
#include "web/web_connection.h"
#include "web/web_interface.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr int kPreAmplifier = 6;          // MainPreA, a float slider
constexpr int kPollSettings = 2804;       // GlobPolE, a switch
constexpr int kPollSettingsFile = 2805;   // GlobPolF, follows the switch above
constexpr int kFmEnable = 109;            // FmEnab, a switch
constexpr int kPreEmphasis = 110;         // FmPreOn, a switch that follows the one above
constexpr int kRdsPsText = 2799;          // FmRdsPS, a text
constexpr int kPostAmplifier = 7;         // MainPosA, a float slider whose end follows the switch below
constexpr int kPostAmplifierLimit = 540;  // MainPosL
constexpr int kNinthCrossover = 328;     // MbFrqB09, kept at or below the last band's
constexpr int kWebPort = 525;             // WebPort, a decimal field

// A reply split at every "|".
std::vector<std::string> fields_of(const std::string& reply) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = reply.find('|', start);
    fields.push_back(reply.substr(start, end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

// What the page script's unescape makes of a code field.
std::string unescaped(const std::string& code) {
  std::string out;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (code[i] == '%' && i + 2 < code.size()) {
      out += static_cast<char>(std::stoi(code.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += code[i];
    }
  }
  return out;
}

class WebCommands : public ::testing::Test {
 protected:
  WebCommands() : registry_(engine_->settings), web_(registry_, *engine_) {
    registry_.sync_from_engine(engine_->settings);
  }

  // The reply of one command.
  std::string command(std::string text) {
    TextConnection out;
    web_.commands.handle_command(out, text);
    return out.text;
  }
  // Shows `numbers` on a page and takes what the web view had not yet seen.
  void show(std::initializer_list<int> numbers) {
    for (int number : numbers) web_.shown.flag(number);
    TextConnection out;
    web_.commands.write_change_reply(out, -1);
  }
  EngineSettings& settings() { return web_.hand_over.settings(); }
  FloatParameter& pre_amplifier() { return *entry_cast<FloatParameter>(registry_.find_parameter(kPreAmplifier)); }

  AlignedObject<Engine> engine_ = make_aligned_object<Engine>();
  ParameterRegistry registry_;
  WebInterface web_;
};

TEST_F(WebCommands, ErrorsOfPiecesGoInFrontOfTheRecords) {
  EXPECT_EQ(command("abc"), "String should have form INT=VALUE\n");
  int unregistered = ShownEntries::kHighestNumber;
  while (registry_.find_parameter(unregistered) != nullptr) --unregistered;
  EXPECT_EQ(command(std::to_string(unregistered) + "=1"), "Requested element not found\n");
  EXPECT_EQ(command("-6=1"), "Requested element not found\n");
  // A trailing "&" leaves an empty piece, applied after the one before it.
  EXPECT_EQ(command("6=1&"), "String should have form INT=VALUE\n");
  EXPECT_FLOAT_EQ(pre_amplifier().value(), pre_amplifier().scale().slider_max);
  EXPECT_EQ(command("x&&6=0"), "String should have form INT=VALUE\nString should have form INT=VALUE\n");
  EXPECT_FLOAT_EQ(pre_amplifier().value(), pre_amplifier().scale().min);
}

TEST_F(WebCommands, EveryPieceReachesTheEngineInTheOrderOfTheCommand) {
  const float before = engine_->settings.MainPreA;
  command("6=1");
  EXPECT_NE(settings().MainPreA, before);
  EXPECT_FLOAT_EQ(settings().MainPreA, pre_amplifier().offset_value());
  EXPECT_EQ(engine_->settings.MainPreA, before) << "the engine takes the copy only between blocks";
  web_.hand_over.publish();  // as the serving loop does after a command
  ASSERT_TRUE(web_.hand_over.apply_between_blocks());
  EXPECT_FLOAT_EQ(engine_->settings.MainPreA, pre_amplifier().offset_value());
  command("6=1&6=0.25&6=0");
  EXPECT_FLOAT_EQ(settings().MainPreA, pre_amplifier().offset_value());
  EXPECT_FLOAT_EQ(pre_amplifier().value(), pre_amplifier().scale().min);
  // A refused value changes nothing, and the command goes on.
  command("6=1&6=nan");
  EXPECT_FLOAT_EQ(pre_amplifier().value(), pre_amplifier().scale().slider_max);
}

TEST_F(WebCommands, StatesFollowAfterEveryPiece) {
  ASSERT_FALSE(entry_cast<BoolParameter>(registry_.find_parameter(kPollSettings))->value());
  ASSERT_FALSE(registry_.find_parameter(kPollSettingsFile)->is_enabled());
  command(std::to_string(kPollSettings) + "=1");
  EXPECT_EQ(settings().GlobPolE, 1);
  EXPECT_TRUE(registry_.find_parameter(kPollSettingsFile)->is_enabled());
}

TEST_F(WebCommands, TheLayoutRefreshFollowsEveryPieceOnTheServersCopy) {
  // The refresh asks the engine to give the RDS group builders the station
  // flags again; the request waits in the settings the block thread takes.
  ASSERT_EQ(settings().derived.rds_builders_restore, 0);
  command("6=1");
  EXPECT_EQ(settings().derived.rds_builders_restore, 1);
}

// A piece is read against the layout the pieces before it left: the limit
// switch sets where the post amplifier's slider ends, so a position sent
// right after switching the limit on lands within the limited slider, and the
// switch stays on.
TEST_F(WebCommands, ALaterPieceMeetsTheSliderEndAnEarlierPieceSet) {
  auto& post = *entry_cast<FloatParameter>(registry_.find_parameter(kPostAmplifier));
  auto& limit = *entry_cast<BoolParameter>(registry_.find_parameter(kPostAmplifierLimit));
  command("540=0&7=0");
  ASSERT_FALSE(limit.value());
  const float open_end = post.scale().slider_max;
  command("540=1&7=1");
  EXPECT_TRUE(limit.value());
  EXPECT_LT(post.scale().slider_max, open_end);
  EXPECT_FLOAT_EQ(post.value(), post.scale().slider_max);
  EXPECT_FLOAT_EQ(settings().MainPosA, post.offset_value());
  EXPECT_EQ(settings().MainPosL, 1);
  // The other way round the gain comes first, at the open end, and the limit
  // gives way to it.
  command("540=0&7=0");
  command("7=1&540=1");
  EXPECT_FLOAT_EQ(post.value(), open_end);
  EXPECT_FALSE(limit.value());
}

// A changed crossover is kept at or below the next band's as that one stood
// when the piece came: moving two neighbours up in one command, the lower one
// stops at where the upper one was.
TEST_F(WebCommands, ACrossoverIsOrderedAgainstItsNeighbourAsTheEarlierPiecesLeftIt) {
  auto& lower = *entry_cast<FloatParameter>(registry_.find_parameter(kNinthCrossover));
  auto& upper = *entry_cast<FloatParameter>(registry_.find_parameter(kNinthCrossover + 1));
  command("328=0.6&329=0.7");
  const float upper_before = upper.value();
  ASSERT_LT(lower.value(), upper_before);
  command("328=0.8&329=0.95");
  EXPECT_FLOAT_EQ(lower.value(), upper_before);
  EXPECT_GT(upper.value(), upper_before);
}

TEST_F(WebCommands, ThePolledSettingsFileIsNotNamedFromTheWeb) {
  const std::string before = settings().GlobPolF;
  ::testing::internal::CaptureStderr();
  command(std::to_string(kPollSettings) + "=1&" + std::to_string(kPollSettingsFile) + "=%2Fetc%2Fevil.orv");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(settings().GlobPolF, before);
  EXPECT_EQ(entry_cast<TextParameter>(registry_.find_parameter(kPollSettingsFile))->text(), before);
  EXPECT_NE(err.find("id=2805"), std::string::npos) << err;
}

// A text the page escaped with a character beyond one byte ("€" arrives as
// %u20AC) is refused as a file macro is: said on the standard error stream,
// nothing stored, and the command's other pieces still apply.
TEST_F(WebCommands, AWideCharacterInATextIsRefusedWithTheRefusalLine) {
  show({kRdsPsText});
  command("2799=RADIO");
  ASSERT_STREQ(settings().rds.FmRdsPS, "RADIO");
  ::testing::internal::CaptureStderr();
  const std::string reply = command("2799=5%u20AC&6=1");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Refused from the web - id=2799\n");
  EXPECT_EQ(entry_cast<TextParameter>(registry_.find_parameter(kRdsPsText))->text(), "RADIO");
  EXPECT_STREQ(settings().rds.FmRdsPS, "RADIO");
  // The field comes back with the text kept, in place of the one typed.
  const std::vector<std::string> fields = fields_of(reply);
  ASSERT_EQ(fields.size(), 5u) << reply;
  EXPECT_EQ(fields[0], "2799");
  EXPECT_EQ(fields[2], "1");
  EXPECT_EQ(fields[4], "WidgetString(2799, 'RADIO')");
  EXPECT_FLOAT_EQ(pre_amplifier().value(), pre_amplifier().scale().slider_max);
  // One the 8-bit text holds is stored as its byte.
  command("2799=CAF%u00C9");
  EXPECT_STREQ(settings().rds.FmRdsPS, "CAF\xC9");
}

// Whatever refuses a value, the page that sent it shows it as if stored
// until the reply rebuilds the field from what the server kept; an accepted
// value equal to the stored one needs no record.
TEST_F(WebCommands, ARefusedValueComesBackInTheReplyAsTheValueKept) {
  show({kRdsPsText, kWebPort, kPollSettings, kPollSettingsFile});
  command("2799=RADIO&2804=1");
  ::testing::internal::CaptureStderr();
  const struct {
    std::string command;
    std::string record;
  } cases[] = {
      {"2799=5%u20AC", "2799|0|1|panel2|WidgetString(2799, 'RADIO')"},  // beyond one byte
      {"2799=%5CR", "2799|0|1|panel2|WidgetString(2799, 'RADIO')"},     // a file macro
      {"2799=RADIO", ""},
      {"525=port", "525|0|1|panel2|WidgetDec(525, '8080', 5)"},  // no digit
      {"525=8080", ""},
      {"2805=%2Fetc%2Fevil.orv", "2805|1|1|panel2|WidgetString(2805, '')"},
      // Refused twice in one command, one record; the next reply has none.
      {"2799=%u0100&525=&2799=%u0101", "525|0|1|panel2|WidgetDec(525, '8080', 5)|"
                                       "2799|0|1|panel2|WidgetString(2799, 'RADIO')"},
      {"6=0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(command(c.command), c.record);
  }
  ::testing::internal::GetCapturedStderr();
}

TEST_F(WebCommands, ACommandOfTooManyPiecesChangesNothing) {
  // The most pieces a command may have, the last one setting the slider.
  std::string text;
  for (int i = 1; i < kMaxCommandPieces; ++i) text += "6=0&";
  text += "6=1";
  command(text);
  EXPECT_FLOAT_EQ(pre_amplifier().value(), pre_amplifier().scale().slider_max);
  const std::string reply = command("6=0&" + text);
  EXPECT_EQ(reply, "Too many settings in one command\n");
  EXPECT_FLOAT_EQ(pre_amplifier().value(), pre_amplifier().scale().slider_max);
}

TEST_F(WebCommands, EnabledStateAloneMakesAShortRecord) {
  show({kPollSettingsFile});
  EXPECT_EQ(command(std::to_string(kPollSettings) + "=1"), "2805|1|0||");
  EXPECT_EQ(command(std::to_string(kPollSettings) + "=1"), "") << "nothing shown changed";
  EXPECT_EQ(command(std::to_string(kPollSettings) + "=0"), "2805|0|0||");
}

TEST_F(WebCommands, OnlyParametersShownOnAPageGetRecords) {
  show({kPollSettings});
  EXPECT_EQ(command("6=1"), "");
  const std::string reply = command("2804=1&6=0");
  EXPECT_EQ(reply.rfind("2804|1|", 0), 0u) << reply;
  EXPECT_EQ(reply.find("|6|"), std::string::npos) << reply;
}

TEST_F(WebCommands, TheSliderBeingDraggedGetsOnlyItsValueText) {
  show({kPreAmplifier, kPollSettings});
  std::vector<std::string> fields = fields_of(command("6=0.5"));
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_EQ(fields[0], "6");
  EXPECT_EQ(fields[1], "1");
  EXPECT_EQ(fields[2], "2");
  EXPECT_EQ(fields[3], "panel2");
  EXPECT_EQ(fields[4].rfind("function f() {return '", 0), 0u) << fields[4];

  // A slider that was not the last piece's is rebuilt whole.
  fields = fields_of(command("6=0.25&2804=1"));
  ASSERT_EQ(fields.size(), 10u);
  EXPECT_EQ(fields[0], "6");
  EXPECT_EQ(fields[2], "1");
  EXPECT_EQ(fields[4].rfind("WidgetSlider(6, ", 0), 0u) << fields[4];
  EXPECT_EQ(fields[5], "2804");
  EXPECT_EQ(fields[7], "1");
  EXPECT_EQ(fields[8], "on");
}

TEST_F(WebCommands, AValueAndEnabledChangeMakeAWholeRecordNowAndAShortOneNext) {
  ASSERT_FALSE(registry_.find_parameter(kPreEmphasis)->is_enabled());
  ASSERT_FALSE(entry_cast<BoolParameter>(registry_.find_parameter(kPreEmphasis))->value());
  ASSERT_FALSE(entry_cast<BoolParameter>(registry_.find_parameter(kFmEnable))->value());
  show({kPreEmphasis});
  const std::vector<std::string> fields = fields_of(command("110=1&109=1"));
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_EQ(fields[0], "110");
  EXPECT_EQ(fields[1], "1");
  EXPECT_EQ(fields[2], "1");
  EXPECT_EQ(fields[3], "on");
  EXPECT_EQ(command("109=1"), "110|1|0||");
  EXPECT_EQ(command("109=1"), "");
}

TEST_F(WebCommands, RecordsSplitIntoFiveFieldsWhateverTheTextHolds) {
  show({kPreAmplifier, kRdsPsText});
  // The PS text "A|B%C" arrives percent-encoded, as the page's escape sends it.
  const std::vector<std::string> fields = fields_of(command("2799=A%7CB%25C&6=1"));
  ASSERT_EQ(fields.size(), 10u);
  EXPECT_EQ(fields[0], "6");
  EXPECT_EQ(fields[5], "2799");
  EXPECT_EQ(fields[7], "1");
  EXPECT_EQ(fields[8], "panel2");
  EXPECT_NE(unescaped(fields[9]).find("A|B%C"), std::string::npos) << fields[9];
  EXPECT_EQ(entry_cast<TextParameter>(registry_.find_parameter(kRdsPsText))->text(), "A|B%C");
  EXPECT_STREQ(settings().rds.FmRdsPS, "A|B%C");
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis

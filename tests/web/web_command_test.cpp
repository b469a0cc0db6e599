// Commands from the settings pages: how value texts become values by the
// entry's class, what a browser cannot make the processor do, the errors of a
// command, the copy into the engine and the records of the change reply.
#include "web/web_command.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "params/bool_parameter.h"
#include "params/choice_parameter.h"
#include "params/entry_cast.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/parameter_registry.h"
#include "params/text_parameter.h"
#include "web/web_connection.h"
#include "web/web_server.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// ---------------------------------------------------------------------------
// Reading value texts

TEST(WebCommandDigits, SkipLeadingCharactersAndSaturate) {
  struct Case {
    const char* text;
    int base;
    std::optional<std::int32_t> expected;
  };
  const Case cases[] = {
      {"1f2A", 16, 0x1F2A},      {"0x1F", 16, 0},        {"-5", 10, 5},          {"+12", 10, 12},
      {" 12a3", 10, 12},         {"x1g2", 16, 1},        {"", 16, std::nullopt}, {"xyz", 10, std::nullopt},
      {"-", 10, std::nullopt},   {"FFFFFFFFFF", 16, INT_MAX}, {"99999999999", 10, INT_MAX},
      {"2147483647", 10, INT_MAX}, {"2147483646", 10, INT_MAX - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_digits(c.text, c.base), c.expected);
  }
}

TEST(WebCommandPositions, LimitedToTheSliderAndNeverNotANumber) {
  EXPECT_EQ(read_position("0.25"), 0.25f);
  EXPECT_EQ(read_position(""), 0.0f);  // an empty value is the slider's start
  EXPECT_EQ(read_position("1.5"), 1.0f);
  EXPECT_EQ(read_position("-3"), 0.0f);
  EXPECT_EQ(read_position("1e30"), 1.0f);
  for (const char* text : {"nan", "NAN", "inf", "-inf", "1e40", "-1e40"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_position(text), std::nullopt);
  }
}

TEST(WebCommandTexts, PercentEscapesDecodeByteForByte) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"%41%42+C", "AB+C"},
      {"ab%4", "ab?"},                   // a percent sign with one character left
      {"ab%", "ab%"},                    // a percent sign at the end
      {"%7c%7C%25", "||%"},
      {"ab%00cd", "ab"},
      {"%zz1", ""},                      // no hexadecimal digits: a NUL
      {"%g1x", "\x01x"},
  };
  std::string out = "left over";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(decode_web_text(c.text, out));
    EXPECT_EQ(out, c.expected);
  }
  EXPECT_TRUE(decode_web_text(std::string(kMaxDecodedText + 100, 'a'), out));
  EXPECT_EQ(out.size(), kMaxDecodedText);
  std::string escaped;
  for (std::size_t i = 0; i < kMaxDecodedText + 10; ++i) escaped += "%41";
  EXPECT_TRUE(decode_web_text(escaped, out));
  EXPECT_EQ(out, std::string(kMaxDecodedText, 'A'));
}

// The page's escape writes a character above 0xFF as "%u" and four digits:
// one the 8-bit text can hold is taken, any other (or a broken escape)
// refuses the whole text, which then holds nothing of it.
TEST(WebCommandTexts, WideEscapesAreTakenOnlyWhenTheTextCanHoldThem) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;  // nullopt: refused
  };
  const Case cases[] = {
      {"%u00E9", "\xE9"},
      {"caf%u00e9!", "caf\xE9!"},
      {"%u0041%u00FF%E9", "A\xFF\xE9"},
      {"%U00E9", "\xE9"},
      {"a%u0000b", "a"},  // a decoded NUL ends the text, as %00 does
      {"%u20AC", std::nullopt},  // the euro sign
      {"5 %u20AC", std::nullopt},
      {"%u0100", std::nullopt},  // the first code above one byte
      {"%uFFFF", std::nullopt},
      {"%u00E", std::nullopt},  // too few digits
      {"ab%u", std::nullopt},
      {"%u", std::nullopt},
      {"%u00G9", std::nullopt},
      {"%u-0E9", std::nullopt},
      {"%u 0E9", std::nullopt},
      {"%u00E9%u20", std::nullopt},  // a broken escape after a good one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out = "left over";
    EXPECT_EQ(decode_web_text(c.text, out), c.expected.has_value());
    EXPECT_EQ(out, c.expected.value_or(""));
  }
}

TEST(WebCommandTexts, FileMacrosAreFoundWhereTheEncoderWouldReadThem) {
  struct Case {
    const char* text;
    bool macro;
  };
  const Case cases[] = {
      {R"(NOW \R"/etc/hostname")", true},
      {R"(\r"x")", true},
      {R"(\F"x")", true},
      {R"(\fD"x")", true},
      {R"(\\R"x")", false},  // an escaped backslash, then a plain R
      {R"(\\\R"x")", true},
      {R"(\D \T \W \\ \/)", false},
      {"plain text/with/entries", false},
      {"ends with \\", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(carries_file_macro(c.text), c.macro);
  }
}

// ---------------------------------------------------------------------------
// Storing by the entry's class

class WebValues : public ::testing::Test {
 protected:
  template <class T, class... Args>
  T& make(Args&&... args) {
    auto entry = std::make_unique<T>(scratch_, 1, std::forward<Args>(args)..., EntryNames{}, Texts{"Value|%s"});
    T& made = *entry;
    entries_.push_back(std::move(entry));
    return made;
  }
  WebValueResult set(Parameter& entry, const std::string& value) { return set_from_web(entry, value, buffer_); }

  static constexpr ChoiceItem kRows[] = {{10, "a", "A"}, {20, "b", "B"}, {30, "c", "C"}};

 private:
  ScratchTexts scratch_;
  std::vector<std::unique_ptr<Parameter>> entries_;
  std::string buffer_;
};

TEST_F(WebValues, SwitchIsOnForAnyIntegerButZero) {
  auto& entry = make<BoolParameter>(true);
  const std::pair<const char*, bool> cases[] = {{"", false}, {"1", true}, {"0", false}, {"-7", true},
                                                 {"x", false}, {"99999999999", true}};
  for (const auto& [text, on] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(set(entry, text), WebValueResult::applied);
    EXPECT_EQ(entry.value(), on);
  }
}

TEST_F(WebValues, FloatSliderPositionsBecomeValuesWithinTheSlider) {
  // Exponent 1, minimum 0, slider maximum 10, one decimal, multiplier 1.
  auto& linear = make<FloatParameter>(FloatScale{0.0f, 10.0f, 10.0f, 1, 1.0f, 1.0f}, 5.0f);
  const std::pair<const char*, float> cases[] = {{"0.123", 1.2f}, {"1", 10.0f}, {"", 0.0f},
                                                  {"7", 10.0f},     {"-1", 0.0f}, {"0.5", 5.0f}};
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(set(linear, text), WebValueResult::applied);
    EXPECT_FLOAT_EQ(linear.value(), value);
  }
  for (const char* text : {"nan", "inf", "-inf", "1e300"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(set(linear, text), WebValueResult::refused);
    EXPECT_FLOAT_EQ(linear.value(), 5.0f);
  }

  // A steep curve still reaches both ends, and no position leaves them.
  auto& steep = make<DecibelParameter>(FloatScale{0.5f, 4.0f, 3.5f, 2, 20.0f, 1.0f}, 1.0f, 1.0f);
  EXPECT_EQ(set(steep, "0"), WebValueResult::applied);
  EXPECT_FLOAT_EQ(steep.value(), 0.5f);
  EXPECT_EQ(set(steep, "1"), WebValueResult::applied);
  EXPECT_FLOAT_EQ(steep.value(), 4.0f);
  EXPECT_EQ(set(steep, "-0.5"), WebValueResult::applied);
  EXPECT_FLOAT_EQ(steep.value(), 0.5f);

  // A display multiplier of 0 puts no grid on the slider: the value stays.
  auto& gridless = make<FloatParameter>(FloatScale{0.0f, 10.0f, 10.0f, 1, 1.0f, 0.0f}, 3.0f);
  set(gridless, "0.5");
  EXPECT_FLOAT_EQ(gridless.value(), 3.0f);
}

TEST_F(WebValues, IntegerSliderPositionsStayInTheRange) {
  auto& entry = make<IntParameter>(IntRange{0, 10, 10}, 3);
  const std::pair<const char*, int> cases[] = {{"0.46", 5}, {"0.44", 4}, {"1", 10}, {"12", 10},
                                                {"-2", 0},   {"", 0}};
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(set(entry, text), WebValueResult::applied);
    EXPECT_EQ(entry.value(), value);
  }
  EXPECT_EQ(set(entry, "nan"), WebValueResult::refused);
  EXPECT_EQ(entry.value(), 0);

  // Rounding half up and truncating toward zero must not step past a range
  // that ends below zero.
  auto& negative = make<IntParameter>(IntRange{-10, -1, 9}, -5);
  set(negative, "1");
  EXPECT_EQ(negative.value(), -1);
}

TEST_F(WebValues, DigitTextsAreReadInTheirBaseAndKeptInTheRange) {
  auto& hex = make<HexIntParameter>(IntRange{0, 65535, 65535}, 0x1234, 4);
  const std::pair<const char*, int> hex_cases[] = {{"1f2A", 0x1F2A}, {"0x1F", 0}, {"FFFFFFFF", 65535},
                                                    {"10000", 65535}};
  for (const auto& [text, value] : hex_cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(set(hex, text), WebValueResult::applied);
    EXPECT_EQ(hex.value(), value);
  }
  EXPECT_EQ(set(hex, "xyz"), WebValueResult::refused);
  EXPECT_EQ(hex.value(), 65535);

  auto& dec = make<DecimalIntParameter>(IntRange{100, 99999, 99899}, 500, 5);
  const std::pair<const char*, int> dec_cases[] = {{"-5", 100}, {"1234", 1234}, {"99999999999", 99999}};
  for (const auto& [text, value] : dec_cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(set(dec, text), WebValueResult::applied);
    EXPECT_EQ(dec.value(), value);
  }
  EXPECT_EQ(set(dec, ""), WebValueResult::refused);
  EXPECT_EQ(dec.value(), 99999);
}

TEST_F(WebValues, ChoiceIndexesSelectRowsOfTheShownList) {
  auto& entry = make<ChoiceParameter>(kRows, false, 30, 10);
  const std::pair<const char*, int> cases[] = {{"1", 1}, {"7", 2}, {"-4", 0}, {"2", 2}};
  for (const auto& [text, index] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(set(entry, text), WebValueResult::applied);
    EXPECT_EQ(entry.selected_index(), index);
  }
  EXPECT_EQ(entry.selected_key(), 30);
  entry.take_changed(2, 0.0);
  set(entry, "2");
  EXPECT_FALSE(entry.value_changed(2)) << "selecting the selected row is no change";

  // While a custom value is in force the page lists it after the rows.
  auto& custom = make<ChoiceParameter>(kRows, true, 30, 10);
  custom.set_from_text(0, "own value");
  ASSERT_TRUE(custom.is_custom());
  set(custom, "9");
  EXPECT_TRUE(custom.is_custom());
  set(custom, "1");
  EXPECT_EQ(custom.selected_key(), 20);
}

TEST_F(WebValues, TextsAreDecodedCutToCapacityAndNeverReadFiles) {
  auto& entry = make<TextParameter>(8, "start");
  EXPECT_EQ(set(entry, "%41%42+C"), WebValueResult::applied);
  EXPECT_EQ(entry.text(), "AB+C");
  set(entry, "0123456789abc");
  EXPECT_EQ(entry.text(), "01234567");
  for (const char* text : {"%5CR%22/etc/passwd%22", "%5Cf%22x%22", "a%5C%5C%5CR"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(set(entry, text), WebValueResult::refused);
    EXPECT_EQ(entry.text(), "01234567");
  }
  EXPECT_EQ(set(entry, "%5C%5CR"), WebValueResult::applied);
  EXPECT_EQ(entry.text(), "\\\\R");
}

TEST_F(WebValues, ATextWithACharacterBeyondOneByteIsRefusedWhole) {
  auto& entry = make<TextParameter>(8, "start");
  EXPECT_EQ(set(entry, "5%u20AC"), WebValueResult::refused);
  EXPECT_EQ(entry.text(), "start");
  EXPECT_EQ(set(entry, "caf%u00E9"), WebValueResult::applied);
  EXPECT_EQ(entry.text(), "caf\xE9");
}

TEST_F(WebValues, OtherClassesAreNotSetFromTheWeb) {
  auto& ratio = make<RatioParameter>(0.01f);
  EXPECT_EQ(set(ratio, "0.5"), WebValueResult::unknown_type);
  EXPECT_FLOAT_EQ(ratio.value(), 0.01f);
  static constexpr ChoiceItem kNoRows[] = {{0, "", ""}};
  auto& menu = make<MenuButtonParameter>(std::span<const ChoiceItem>(kNoRows, 0));
  EXPECT_EQ(set(menu, "0"), WebValueResult::unknown_type);
}

// ---------------------------------------------------------------------------
// Commands against the program's registry and engine

constexpr int kPreAmplifier = 6;          // MainPreA, a float slider
constexpr int kPollSettings = 2804;       // GlobPolE, a switch
constexpr int kPollSettingsFile = 2805;   // GlobPolF, follows the switch above
constexpr int kFmEnable = 109;            // FmEnab, a switch
constexpr int kPreEmphasis = 110;         // FmPreOn, a switch that follows the one above
constexpr int kRdsPsText = 2799;          // FmRdsPS, a text
constexpr int kPostAmplifier = 7;         // MainPosA, a float slider whose end follows the switch below
constexpr int kPostAmplifierLimit = 540;  // MainPosL
constexpr int kNinthCrossover = 328;     // MbFrqB09, kept at or below the last band's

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
  WebCommands() : registry_(engine_->settings), server_(registry_, *engine_) {
    registry_.sync_from_engine(engine_->settings);
  }

  // The reply of one command.
  std::string command(std::string text) {
    TextConnection out;
    server_.handle_command(out, text);
    return out.text;
  }
  // Shows `numbers` on a page and takes what the web view had not yet seen.
  void show(std::initializer_list<int> numbers) {
    for (int number : numbers) server_.shown_on_page[static_cast<std::size_t>(number)] = 1;
    TextConnection out;
    server_.write_change_reply(out, -1);
  }
  EngineSettings& settings() { return server_.hand_over.settings(); }
  FloatParameter& pre_amplifier() { return *entry_cast<FloatParameter>(registry_.find_parameter(kPreAmplifier)); }

  AlignedObject<Engine> engine_ = make_aligned_object<Engine>();
  ParameterRegistry registry_;
  WebServer server_;
};

TEST_F(WebCommands, ErrorsOfPiecesGoInFrontOfTheRecords) {
  EXPECT_EQ(command("abc"), "String should have form INT=VALUE\n");
  int unregistered = WebServer::kHighestNumber;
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
  server_.hand_over.publish();  // as the serving loop does after a command
  ASSERT_TRUE(server_.hand_over.apply_between_blocks());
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
  EXPECT_EQ(reply, "") << "nothing shown changed";
  EXPECT_FLOAT_EQ(pre_amplifier().value(), pre_amplifier().scale().slider_max);
  // One the 8-bit text holds is stored as its byte.
  command("2799=CAF%u00C9");
  EXPECT_STREQ(settings().rds.FmRdsPS, "CAF\xC9");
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

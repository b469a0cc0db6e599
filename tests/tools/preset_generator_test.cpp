// The preset generator: its three readers on small data files of their own
// (what each line becomes, and each mistake stopping it at its file and line),
// the tables it writes from them, and the program, which rewrites only the
// sources whose text changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "direct_body_data.h"
#include "generator_text.h"
#include "slot_data.h"
#include "value_set_data.h"

namespace {

namespace fs = std::filesystem;
using namespace preset_generator;

// The message the reader stops with, or "" when it reads the text.
template <class Read>
std::string error_of(Read read) {
  // Catches DataError alone; any other exception passes through and GoogleTest reports it as a
  // failure of the running test.
  try {
    read();
  } catch (const DataError& e) {
    return e.message;
  }
  return "";
}

// The reader gets the name apart from the stream, so no file has to exist. The name still matters:
// the set line must repeat it without its extension.
ValueSetData value_set(const std::string& text, const std::string& file = "preset_values_0_5.rows") {
  std::istringstream in(text);
  return read_value_set(file, in);
}

DirectBodyData direct_body(const std::string& text, const std::string& file = "preset_direct_0_34.direct") {
  std::istringstream in(text);
  return read_direct_body(file, in);
}

SlotTableData slot_table(const std::string& text) {
  std::istringstream in(text);
  return read_slots("preset_slots.slots", in);
}

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST(PresetGeneratorText, FloatsBecomeTheirShortestExactLiteral) {
  // Whole values gain .0 because 1f is no C++ literal, while 5e-06f is valid through its exponent.
  // 0.910000001 rounds to the same float as 0.91 and shrinks to it; 0.90999997 is the float one
  // step lower, so its digits must stay.
  const std::pair<const char*, const char*> cases[] = {
      {"1", "1.0f"},        {"0.95", "0.95f"},       {"-0.25", "-0.25f"},           {"0.000005", "5e-06f"},
      {"26.65", "26.65f"},  {"0.910000001", "0.91f"}, {"0.90999997", "0.90999997f"}, {"3e4", "30000.0f"},
  };
  for (const auto& [text, literal] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(float_literal(text, "here"), literal);
  }
  // 1e39 is past the largest float, about 3.4e38. strtof would take the hexadecimal form, inf, nan
  // and the leading space, so accepting whatever it accepts would not pass here.
  for (const char* bad : {"", "inf", "nan", "1e39", "0.5.1", "1,5", "0x1p3", " 1"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(error_of([&] { float_literal(bad, "f:3"); }),
              std::string("f:3: '") + bad + "' is no finite single-precision number");
  }
}

TEST(PresetGeneratorValueSets, EachRowKindBecomesItsBuilder) {
  // Floats and switches marked reset carry no value, so their kept_row has to name the kind along
  // with the number. The blank line and the comment leave no trace in the rows.
  const ValueSetData set = value_set(
      "# a comment\n"
      "set preset_values_0_5\n"
      "kind inline_run\n"
      "close improved_detection\n"
      "close default_crossovers\n"
      "\n"
      "float 7 0.95\n"
      "float 386 reset\n"
      "switch 351 1\n"
      "switch 356 reset\n"
      "text 111 \"75\"\n"
      "text 112 \"a \\\\ b\"\n"
      "curve 1004 0 -3\n"
      "curve 1004 1 2.5\n");
  EXPECT_EQ(set.name, "preset_values_0_5");
  EXPECT_TRUE(set.inline_run);
  EXPECT_TRUE(set.improved_detection);
  EXPECT_TRUE(set.default_crossovers);
  // Rows are held as finished C++ text. A backslash in a data text is an ordinary character, not
  // an escape: the two between a and b are each doubled, giving four in the source and two again
  // in the compiled string.
  EXPECT_EQ(set.rows,
            "    float_row(7, 0.95f),\n"
            "    kept_row(ValueRowKind::floating, 386),\n"
            "    bool_row(351, true),\n"
            "    kept_row(ValueRowKind::boolean, 356),\n"
            "    text_row(111, \"75\"),\n"
            "    text_row(112, \"a \\\\\\\\ b\"),\n"
            "    curve_row(1004, 0, -3.0f),\n"
            "    curve_row(1004, 1, 2.5f),\n");
  const std::string source = value_set_source(set);
  EXPECT_TRUE(contains(source, "const ValueSetTable preset_values_0_5{\"preset_values_0_5\", true, "
                               "kRows_preset_values_0_5, true, true};"))
      << source;
}

TEST(PresetGeneratorValueSets, EveryMistakeStopsTheReaderAtItsLine) {
  const std::string head = "set preset_values_0_5\nkind value_set\n";
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"unknown kind", "set preset_values_0_5\nkind other\nfloat 7 1\n", "preset_values_0_5.rows:2: unknown kind"},
      {"closing calls out of order", head + "close default_crossovers\nclose improved_detection\nfloat 7 1\n",
       "preset_values_0_5.rows:4: closing calls out of order"},
      {"a header after a row", head + "float 7 1\nclose default_crossovers\n",
       "preset_values_0_5.rows:4: close must come before the rows"},
      {"unknown closing call", head + "close everything\n", "preset_values_0_5.rows:3: unknown closing call 'everything'"},
      {"no number", head + "float seven 1\n", "preset_values_0_5.rows:3: 'seven' is no whole number"},
      {"a float too large", head + "float 7 1e39\n",
       "preset_values_0_5.rows:3: '1e39' is no finite single-precision number"},
      {"a switch of 2", head + "switch 10 2\n", "preset_values_0_5.rows:3: a switch is 0, 1 or reset"},
      {"a text without quotes", head + "text 111 75\n",
       "preset_values_0_5.rows:3: a text is one double-quoted text or reset"},
      {"a number twice", head + "float 7 1\nfloat 7 2\n", "preset_values_0_5.rows:4: 7 is written twice"},
      {"a curve point skipped", head + "curve 1004 0 1\ncurve 1004 2 1\n",
       "preset_values_0_5.rows:4: curve 1004 point 2 where point 1 must come"},
      {"a curve in two runs", head + "curve 1004 0 1\nfloat 7 1\ncurve 1004 1 1\n",
       "preset_values_0_5.rows:5: the points of curve 1004 are not one run"},
      {"a curve that is a value too", head + "float 1004 1\ncurve 1004 0 1\n",
       "preset_values_0_5.rows:4: 1004 is written as a value and a curve"},
      {"an unknown row kind", head + "number 7 1\n", "preset_values_0_5.rows:3: unknown row kind 'number'"},
      {"another set's name", "set preset_values_0_6\nkind value_set\nfloat 7 1\n",
       "preset_values_0_5.rows: its set line must name preset_values_0_5"},
      {"no kind", "set preset_values_0_5\nfloat 7 1\n", "preset_values_0_5.rows: no kind line"},
      {"no rows", head, "preset_values_0_5.rows: no rows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { value_set(c.text); }), c.message);
  }
  // The text is valid here, which leaves the file name as the one thing that can stop the reader.
  EXPECT_EQ(error_of([&] { value_set(head + "float 7 1\n", "values_0_5.rows"); }),
            "values_0_5.rows: the name must be preset_values_<category>_<entry>.rows");
}

// Read by itself and also used as the base of another body. Its noise_gate_thresholds names no
// band, which stands for all eight, and its rows cover a parameter number, an indexed array
// element and a nested field.
const char* const kBase =
    "# the base\n"
    "body preset_direct_0_35\n"
    "close sensitivities\n"
    "close noise_gate_thresholds\n"
    "6 10      # MainPreA\n"
    "multiband_compressor.MbUp_B[0] 0.00005  # no parameter\n"
    "derived.preemphasis_twin.emphasis_choice 1\n";

TEST(PresetGeneratorDirectBodies, RowsNameANumberOrAFieldAndKeepTheirOrder) {
  // Number 8 comes twice: a direct body keeps both rows in written order, where a value set
  // refuses a repeated number.
  const DirectBodyData body = direct_body(
      "body preset_direct_0_34\n"
      "close noise_gate_thresholds 6 7\n"
      "8 0.06\n"
      "7 0.95\n"
      "8 1.24   # written again: the later value stands\n");
  EXPECT_EQ(body.name, "preset_direct_0_34");
  EXPECT_FALSE(body.scale_sensitivities);
  // One bit per band: bands 6 and 7 give 0x40 + 0x80 = 0xC0.
  EXPECT_EQ(body.noise_gate_bands, 0xC0u);
  ASSERT_EQ(body.rows.size(), 3u);
  EXPECT_EQ(body.rows[0].number, "8");
  EXPECT_EQ(body.rows[0].value, "0.06f");
  EXPECT_EQ(body.rows[2].value, "1.24f");

  const DirectBodyData base = direct_body(kBase, "preset_direct_0_35.direct");
  EXPECT_TRUE(base.scale_sensitivities);
  EXPECT_EQ(base.noise_gate_bands, 0xFFu);
  ASSERT_EQ(base.rows.size(), 3u);
  EXPECT_EQ(base.rows[1].field, "multiband_compressor.MbUp_B[0]");
  EXPECT_EQ(base.rows[1].number, "");
}

TEST(PresetGeneratorDirectBodies, ABodyOnABaseHoldsTheBaseRowsFirstAndBothClosingCalls) {
  std::vector<DirectBodyData> bodies;
  // The body comes before its base in the list, so the base has to be found by name and not by
  // having been handled earlier.
  bodies.push_back(direct_body("body preset_direct_2_24\nbase preset_direct_0_35\nclose noise_gate_thresholds 3\n"
                               "7 1\n",
                               "preset_direct_2_24.direct"));
  bodies.push_back(direct_body(kBase, "preset_direct_0_35.direct"));
  const std::string source = direct_bodies_source(bodies);
  // The search starts at this body's own array, since the base's array holds some of the same
  // rows. Were the array not there, find would give npos and substr would throw, failing the test.
  const std::string rows_2_24 = source.substr(source.find("kRows_preset_direct_2_24[]"));
  EXPECT_TRUE(contains(rows_2_24,
                       "    number_row(6, 10.0f),\n"
                       "    field_row([](EngineSettings& s) { return &s.multiband_compressor.MbUp_B[0]; }, 5e-05f),\n"
                       "    field_row([](EngineSettings& s) { return &s.derived.preemphasis_twin.emphasis_choice; }, "
                       "1.0f),\n"
                       "    number_row(7, 1.0f),\n"
                       "};"))
      << source;
  // The base's closing calls with the body's own: all eight bands, band 3 among them.
  EXPECT_TRUE(contains(source, "preset_direct_2_24{\"preset_direct_2_24\", kRows_preset_direct_2_24, true, 255u};"))
      << source;
  EXPECT_TRUE(contains(source, "return {kDirectBodies, 2};"));

  // The parsed bodies are altered in place because these two mistakes concern the bodies together:
  // a single file cannot show whether its base exists, so the check falls to direct_bodies_source.
  bodies[0].base = "preset_direct_9_9";
  EXPECT_EQ(error_of([&] { direct_bodies_source(bodies); }),
            "preset_direct_2_24.direct: its base preset_direct_9_9 is no body");
  bodies[0].base = "preset_direct_0_35";
  // Closes a loop: 2_24 builds on 0_35, which builds on 2_24 again, and following the bases would
  // never end. The reader by itself can refuse only a body that names itself.
  bodies[1].base = "preset_direct_2_24";
  EXPECT_EQ(error_of([&] { direct_bodies_source(bodies); }),
            "preset_direct_2_24.direct: its bases lead back to preset_direct_2_24");
}

TEST(PresetGeneratorDirectBodies, EveryMistakeStopsTheReaderAtItsLine) {
  const std::string head = "body preset_direct_0_34\n";
  // Field names end up inside a generated lambda as &s.FIELD, so the reader takes member paths
  // with numeric indexes and refuses text with = and ; that would become code. Noise gate bands
  // run from 0 to 7, which makes 8 the first out of range.
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"a value missing", head + "7\n", "preset_direct_0_34.direct:2: a row is: NUMBER VALUE or FIELD VALUE"},
      {"a word too many", head + "7 1 2\n", "preset_direct_0_34.direct:2: a row is: NUMBER VALUE or FIELD VALUE"},
      {"a number that is none", head + "7x 1\n", "preset_direct_0_34.direct:2: '7x' is no whole number"},
      {"a field with a bad index", head + "multiband_compressor.MbUp_B[x] 1\n",
       "preset_direct_0_34.direct:2: 'multiband_compressor.MbUp_B[x]' is neither a parameter number nor a settings "
       "field"},
      {"a field that is code", head + "MainPreA=2;s.MainPosA 1\n",
       "preset_direct_0_34.direct:2: 'MainPreA=2;s.MainPosA' is neither a parameter number nor a settings field"},
      {"a field ending in a dot", head + "extra_loudness. 1\n",
       "preset_direct_0_34.direct:2: 'extra_loudness.' is neither a parameter number nor a settings field"},
      {"a value that is no float", head + "7 high\n",
       "preset_direct_0_34.direct:2: 'high' is no finite single-precision number"},
      {"a header after a row", head + "7 1\nclose sensitivities\n",
       "preset_direct_0_34.direct:3: close must come before the rows"},
      {"a band the gate lacks", head + "close noise_gate_thresholds 8\n",
       "preset_direct_0_34.direct:2: the noise gate has no band 8"},
      {"a closing call twice", head + "close sensitivities\nclose sensitivities\n",
       "preset_direct_0_34.direct:3: sensitivities closed twice"},
      {"an unknown closing call", head + "close everything now\n",
       "preset_direct_0_34.direct:2: unknown closing call 'everything now'"},
      {"a base of another form", head + "base 0_35\n", "preset_direct_0_34.direct:2: base names one body, preset_direct_..."},
      {"two bases", head + "base preset_direct_0_1\nbase preset_direct_0_2\n",
       "preset_direct_0_34.direct:3: a second base line"},
      {"its own base", head + "base preset_direct_0_34\n", "preset_direct_0_34.direct: the body is its own base"},
      {"another body's name", "body preset_direct_0_35\n7 1\n",
       "preset_direct_0_34.direct: its body line must name preset_direct_0_34"},
      {"no rows", head, "preset_direct_0_34.direct: no rows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { direct_body(c.text); }), c.message);
  }
}

// Value sets and inline runs give the table, a registry step and an engine step; direct gives a
// body, an engine step and an optional factor; inline_direct gives a body alone. Entries start
// again at 0 in each category, and a slot may use a table named for another one, as (1, 0) does.
const char* const kSlots =
    "category 0\n"
    "0 inline_direct preset_direct_0_0\n"
    "1 gap   # a blank\n"
    "2 value_set preset_values_0_5 post_amp_095 soft\n"
    "category 1\n"
    "0 inline_run preset_values_0_33 delay_clip none\n"
    "1 direct preset_direct_0_34 fm_us us_drive 1.07\n";

// The flag is true for an inline run. It is checked against the slot's kind, so a set cannot be
// used as the other kind.
const std::map<std::string, bool> kSets = {{"preset_values_0_5", false}, {"preset_values_0_33", true}};
const std::vector<std::string> kBodies = {"preset_direct_0_0", "preset_direct_0_34"};

TEST(PresetGeneratorSlots, EachSlotPointsAtItsTableWithItsSteps) {
  const std::string source = slots_source(slot_table(kSlots), kSets, kBodies);
  EXPECT_TRUE(contains(source,
                       "constexpr PresetSlot kCategory0Slots[] = {\n"
                       "    {PresetSlotKind::inline_direct, nullptr, &direct_bodies::preset_direct_0_0, "
                       "PresetRegistryStep::none, 0.0f, PresetEngineStep::none},  // (0, 0)\n"
                       "    {PresetSlotKind::gap, nullptr, nullptr, PresetRegistryStep::none, 0.0f, "
                       "PresetEngineStep::none},  // (0, 1)\n"
                       "    {PresetSlotKind::value_set, &value_sets::preset_values_0_5, nullptr, "
                       "PresetRegistryStep::post_amp_095, 0.0f, PresetEngineStep::soft},  // (0, 2)\n"
                       "};"))
      << source;
  EXPECT_TRUE(contains(source,
                       "    {PresetSlotKind::inline_run, &value_sets::preset_values_0_33, nullptr, "
                       "PresetRegistryStep::delay_clip, 0.0f, PresetEngineStep::none},  // (1, 0)\n"
                       "    {PresetSlotKind::direct, nullptr, &direct_bodies::preset_direct_0_34, "
                       "PresetRegistryStep::none, 1.07f, PresetEngineStep::fm_us},  // (1, 1)\n"))
      << source;
  EXPECT_TRUE(contains(source, "      return {kCategory1Slots, 2};"));
}

TEST(PresetGeneratorSlots, EveryMistakeStopsTheGeneratorAtItsLine) {
  // In the factor case, 1.07 follows fm_us without the word us_drive, which makes five words where
  // a direct slot has four or six.
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"a slot before a category", "0 gap\n", "preset_slots.slots:1: a slot before the first category line"},
      {"a category skipped", "category 0\n0 gap\ncategory 2\n",
       "preset_slots.slots:3: category 2 where category 1 must come"},
      {"an entry skipped", "category 0\n0 gap\n2 gap\n", "preset_slots.slots:3: entry 2 where entry 1 must come"},
      {"an unknown kind", "category 0\n0 blank\n", "preset_slots.slots:2: unknown slot kind 'blank'"},
      {"a step missing", "category 0\n0 value_set preset_values_0_5 none\n",
       "preset_slots.slots:2: a value_set slot is: ENTRY value_set SET BEFORE AFTER"},
      {"an unknown registry step", "category 0\n0 value_set preset_values_0_5 post_amp_090 none\n",
       "preset_slots.slots:2: unknown registry step 'post_amp_090'"},
      {"an unknown engine step", "category 0\n0 direct preset_direct_0_34 loud\n",
       "preset_slots.slots:2: unknown engine step 'loud'"},
      {"a factor without its word", "category 0\n0 direct preset_direct_0_34 fm_us 1.07\n",
       "preset_slots.slots:2: a direct slot is: ENTRY direct BODY AFTER [us_drive FACTOR]"},
      {"a gap with more", "category 0\n0 gap preset_values_0_5\n", "preset_slots.slots:2: a gap takes nothing more"},
      {"no category", "# nothing\n", "preset_slots.slots: no category"},
      // Checked against the tables the program has.
      {"a value set the program lacks", "category 0\n0 value_set preset_values_0_6 none none\n",
       "preset_slots.slots:2: no value set preset_values_0_6"},
      {"an inline run as a value set", "category 0\n0 value_set preset_values_0_33 none none\n",
       "preset_slots.slots:2: preset_values_0_33 is no value_set"},
      {"a value set as an inline run", "category 0\n0 inline_run preset_values_0_5 none none\n",
       "preset_slots.slots:2: preset_values_0_5 is no inline_run"},
      {"a body the program lacks", "category 0\n0 inline_direct preset_direct_0_1\n",
       "preset_slots.slots:2: no direct-write body preset_direct_0_1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reading and writing both happen inside the lambda, because mistakes about absent tables
    // cannot show before slots_source sees kSets and kBodies. Their messages still carry a line,
    // so the slot data must keep it.
    EXPECT_EQ(error_of([&] { slots_source(slot_table(c.text), kSets, kBodies); }), c.message);
  }
}

// The program over a folder of data files of its own.
class PresetGeneratorProgram : public ::testing::Test {
 protected:
  PresetGeneratorProgram() {
    // A folder left by an earlier process with the same id is cleared first. out_ is not created
    // here: the generator makes it, so times() and age_outputs() need a run() before them.
    fs::remove_all(root_);
    fs::create_directories(root_ / "value_sets");
    fs::create_directories(root_ / "direct_bodies");
    write(root_ / "value_sets" / "preset_values_0_5.rows", "set preset_values_0_5\nkind value_set\nfloat 7 1\n");
    write(root_ / "value_sets" / "preset_values_0_33.rows", "set preset_values_0_33\nkind inline_run\nfloat 7 1\n");
    write(root_ / "direct_bodies" / "preset_direct_0_0.direct", "body preset_direct_0_0\n7 1\n");
    write(root_ / "preset_slots.slots",
          "category 0\n0 inline_direct preset_direct_0_0\n1 value_set preset_values_0_5 none none\n"
          "2 inline_run preset_values_0_33 none none\n");
  }
  ~PresetGeneratorProgram() override { fs::remove_all(root_); }

  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the generator starts. An existing file is replaced.
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The result is the status std::system returns, not the exit code itself, so it is compared with
  // 0 and nothing finer. Error output goes beside out_, not into it, which keeps it out of the
  // listing of generated sources.
  int run() const {
    const std::string command = std::string(ORVALIS_PRESET_GENERATOR) + " " + root_.string() + " " + out_.string() +
                                " 2> " + (root_ / "errors").string();
    return std::system(command.c_str());
  }
  // A map sorts by file name, so two snapshots compare equal whatever order the directory is
  // walked in, and a file added or gone counts as a difference too.
  std::map<std::string, fs::file_time_type> times() const {
    std::map<std::string, fs::file_time_type> out;
    for (const auto& item : fs::directory_iterator(out_)) out[item.path().filename().string()] = item.last_write_time();
    return out;
  }
  // Every generated file dated an hour back, so that a rewrite shows.
  void age_outputs() const {
    for (const auto& item : fs::directory_iterator(out_)) {
      // Two runs in quick succession could fall within one tick of the file system's clock and
      // leave equal times; an hour's distance rules that out.
      fs::last_write_time(item.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
  }

  // The process id keeps test programs running at the same time apart. root_ has to stay declared
  // above out_, whose initialiser reads it.
  fs::path root_ = fs::temp_directory_path() / ("preset_generator_test_" + std::to_string(::getpid()));
  fs::path out_ = root_ / "out";
};

TEST_F(PresetGeneratorProgram, RewritesOnlyTheSourcesAnEditChanges) {
  ASSERT_EQ(run(), 0) << read(root_ / "errors");
  // In the map's order, where 0_33 precedes 0_5 because 3 sorts before 5. Value sets get a source
  // apiece, while the direct bodies share one.
  const std::vector<std::string> expected = {"direct_bodies.cpp", "preset_slots.cpp", "preset_values_0_33.cpp",
                                             "preset_values_0_5.cpp", "value_set_index.cpp"};
  std::vector<std::string> written;
  for (const auto& [name, time] : times()) written.push_back(name);
  EXPECT_EQ(written, expected);

  age_outputs();
  const auto aged = times();
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(times(), aged) << "an unchanged data folder rewrote a source";

  // Changes a value and no name, so the index, the slots and the other sources come out with the
  // same text.
  write(root_ / "value_sets" / "preset_values_0_5.rows", "set preset_values_0_5\nkind value_set\nfloat 7 0.5\n");
  ASSERT_EQ(run(), 0);
  const auto after_edit = times();
  for (const auto& [name, time] : after_edit) {
    SCOPED_TRACE(name);
    // Comparing two truth values checks both ways: the edited set's source must have a new time
    // and the others must keep theirs.
    EXPECT_EQ(time != aged.at(name), name == "preset_values_0_5.cpp");
  }
  EXPECT_TRUE(contains(read(out_ / "preset_values_0_5.cpp"), "float_row(7, 0.5f)"));
}

TEST_F(PresetGeneratorProgram, AMistakeAnywhereWritesNothingAndNamesItsLine) {
  ASSERT_EQ(run(), 0);
  age_outputs();
  const auto aged = times();
  // A valid edit goes in beside the broken one. It would change preset_values_0_5.cpp, so
  // unchanged times at the end show that nothing is written while any data file holds a mistake.
  write(root_ / "value_sets" / "preset_values_0_5.rows", "set preset_values_0_5\nkind value_set\nfloat 7 0.5\n");
  write(root_ / "direct_bodies" / "preset_direct_0_0.direct", "body preset_direct_0_0\n7 loud\n");
  EXPECT_EQ(run() != 0, true);
  EXPECT_EQ(read(root_ / "errors"),
            "preset_generator: preset_direct_0_0.direct:2: 'loud' is no finite single-precision number\n");
  EXPECT_EQ(times(), aged);
}

}  // namespace

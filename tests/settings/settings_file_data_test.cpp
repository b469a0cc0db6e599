// The line syntax of settings files: what a line stores, what it ignores, and
// the order the writer lists sections and names in.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "settings/settings_file_data.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

struct StoredValue {
  std::string section;
  std::string name;
  std::string value;
};

struct ParseCase {
  const char* what;
  std::string text;
  std::vector<StoredValue> expected;  // the complete data, in map order
};

// Walks the nested maps in their own order, sections first and names within them, so Stereo comes
// before stereo. A section without values leaves no trace in the result.
std::vector<StoredValue> flatten(const SettingsFileData& data) {
  std::vector<StoredValue> values;
  for (const auto& [section, names] : data.sections()) {
    for (const auto& [name, value] : names) values.push_back({section, name, value});
  }
  return values;
}

TEST(SettingsFileData, ParsesLinesByTheLenientRules) {
  // Two cases take some tracing. With CR alone, the whole text is a single line that opens with
  // [A], and what follows the ] is dropped, so nothing is stored. The line [Broken does not
  // continue section A; it moves x=1 to the section with the empty name.
  const std::vector<ParseCase> cases = {
      {"LF", "[Stereo]\nEnabled=1\n", {{"Stereo", "Enabled", "1"}}},
      {"CR LF", "[Stereo]\r\nEnabled=1\r\n", {{"Stereo", "Enabled", "1"}}},
      {"any mix of CR and LF at the end", "[Stereo]\r\r\n\nEnabled=1\n\r\r\n", {{"Stereo", "Enabled", "1"}}},
      {"CR inside a line is kept", "[A]\nx=1\r2\n", {{"A", "x", "1\r2"}}},
      {"no final line end", "[A]\nx=1", {{"A", "x", "1"}}},
      {"values before any section", "x=1\n[A]\ny=2\n", {{"", "x", "1"}, {"A", "y", "2"}}},
      {"text after ] ignored, also an =", "[Common]junk=5\nx=1\n", {{"Common", "x", "1"}}},
      {"section without ] is the empty one", "[A]\n[Broken\nx=1\n", {{"", "x", "1"}}},
      {"later line wins", "[A]\nx=1\nx=2\n", {{"A", "x", "2"}}},
      {"repeated section continues", "[A]\nx=1\n[B]\ny=2\n[A]\nz=3\n",
       {{"A", "x", "1"}, {"A", "z", "3"}, {"B", "y", "2"}}},
      {"value keeps further =", "[A]\nx=a=b\n", {{"A", "x", "a=b"}}},
      {"blanks are part of name and value", "[A]\n x = 1 \n", {{"A", " x ", " 1 "}}},
      {"empty name and empty value", "[A]\n=1\ny=\n", {{"A", "", "1"}, {"A", "y", ""}}},
      {"lines without = ignored", "[A]\njunk\n\n  \nx=1\n", {{"A", "x", "1"}}},
      {"section names are exact bytes", "[stereo]\nEnabled=0\n[Stereo]\nEnabled=1\n",
       {{"Stereo", "Enabled", "1"}, {"stereo", "Enabled", "0"}}},
      {"CR alone does not end a line", "[A]\rx=1\ry=2\r", {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsFileData data;
    parse_settings_text(c.text, data);
    const std::vector<StoredValue> got = flatten(data);
    // Stops on a size mismatch, since the loop below indexes expected by the length of got.
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].section, c.expected[i].section);
      EXPECT_EQ(got[i].name, c.expected[i].name);
      EXPECT_EQ(got[i].value, c.expected[i].value);
    }
  }
}

TEST(SettingsFileData, SplitsLinesLongerThanOnePiece) {
  // 70,000 bytes before the line feed: the first 65,535 are one line, the rest
  // a further line, which stores a value of its own when it holds "=".
  const std::string head = "a=" + std::string(kSettingsLineChunk - 2, 'x');
  // head is 2 + 65,533 bytes and fills the first piece exactly, so the cut falls just before b=.
  // That leaves 2 + 4,463 = 4,465 bytes for tail.
  const std::string tail = "b=" + std::string(70000 - kSettingsLineChunk - 2, 'y');
  SettingsFileData data;
  parse_settings_text("[S]\n" + head + tail + "\n", data);
  EXPECT_EQ(data.get("S", "a", "?"), head.substr(2));
  EXPECT_EQ(data.get("S", "b", "?"), tail.substr(2));
  EXPECT_EQ(tail.size(), 4465u);
}

// A file read from a stream gives the data its text gives, whatever the reads
// cut it into: a line much longer than one read, many short lines past it.
TEST(SettingsFileData, StreamReadsLikeTheText) {
  // The first piece ends after a= and 65,533 x's. The remaining 4,467 x's and b=1 form a line of
  // their own, which stores 1 under a name made of those x's and a final b.
  std::string text = "[S]\na=" + std::string(70000, 'x') + "b=1\n";
  for (int i = 0; i < 2000; ++i) text += "n" + std::to_string(i) + "=" + std::to_string(i * 7) + "\r\n";
  text += "last=no line feed";
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
  // C requires a reposition between writing to a stream and reading from it; this one also goes
  // back to the first byte.
  std::rewind(file);
  SettingsFileData from_stream;
  read_settings_stream(file, from_stream);
  std::fclose(file);
  SettingsFileData from_text;
  parse_settings_text(text, from_text);
  // The formatted text lists the stored values in a fixed order, so one string comparison covers
  // the long line and the 2,000 short ones.
  EXPECT_EQ(format_settings_text(from_stream), format_settings_text(from_text));
  EXPECT_EQ(from_stream.get("S", "n1999", "?"), "13993");
  EXPECT_EQ(from_stream.get("S", "last", "?"), "no line feed");
}

TEST(SettingsFileData, GetNeverAddsAndTellsEmptyFromAbsentOnlyByDefault) {
  SettingsFileData data;
  parse_settings_text("[A]\nempty=\nx=1\n", data);
  EXPECT_EQ(data.get("A", "x", "d"), "1");
  // A stored empty value wins over the default. A caller that passes an empty default could not
  // tell the two apart; find() can, as it returns null only for an absent name.
  EXPECT_EQ(data.get("A", "empty", "d"), "");
  EXPECT_EQ(data.get("A", "missing", "d"), "d");
  EXPECT_EQ(data.get("B", "x", "d"), "d");
  ASSERT_NE(data.find("A", "x"), nullptr);
  EXPECT_EQ(*data.find("A", "x"), "1");
  ASSERT_NE(data.find("A", "empty"), nullptr);
  EXPECT_EQ(*data.find("A", "empty"), "");
  EXPECT_EQ(data.find("A", "missing"), nullptr);
  EXPECT_EQ(data.find("B", "x"), nullptr);
  // The lookups of section B and of the missing name must not have created entries, as operator[]
  // on a map would.
  EXPECT_EQ(data.sections().size(), 1u);
  EXPECT_EQ(data.sections().at("A").size(), 2u);
}

TEST(SettingsFileData, FormatsInByteOrderWithNothingElse) {
  SettingsFileData data;
  data.set("Final Limiter", "b", "2");
  data.set("FM Transmitter", "z", "1");
  data.set("FM Transmitter", "Z", "0");
  data.set("FM Transmitter", "_", "3");
  data.set("FM Transmitter", " a", "4");
  // Byte order, not alphabetical order: space, Z, _ and z are 0x20, 0x5A, 0x5F and 0x7A. FM
  // precedes Final because M (0x4D) is below i (0x69).
  EXPECT_EQ(format_settings_text(data), "[FM Transmitter]\n a=4\nZ=0\n_=3\nz=1\n[Final Limiter]\nb=2\n");
  EXPECT_EQ(format_settings_text(SettingsFileData{}), "");
}

TEST(SettingsFileData, FormattedTextParsesBackToTheSameData) {
  SettingsFileData data;
  // The values are ones that line syntax could damage: a section with an empty name, an = inside a
  // value, blanks around a name, a value that is one blank, and an empty value.
  data.set("", "top", "t");
  data.set("A", "x", "a=b");
  data.set("A", " y ", " ");
  data.set("B", "z", "");
  SettingsFileData again;
  parse_settings_text(format_settings_text(data), again);
  EXPECT_EQ(format_settings_text(again), format_settings_text(data));
  EXPECT_EQ(again.get("A", "x", "?"), "a=b");
  EXPECT_EQ(again.get("", "top", "?"), "t");
  EXPECT_EQ(again.get("B", "z", "?"), "");
}

}  // namespace
}  // namespace orvalis

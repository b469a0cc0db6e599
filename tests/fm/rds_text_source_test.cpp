/*
 * Feeds program texts to the source that turns them into entries, and checks the prefix, text,
 * scroll and bars that come out. A text goes in with set_text, which also reads the files it
 * names; expand_next_entry then yields one entry per call until it returns false at the end of the
 * cycle, and rewind starts the next cycle. The clock is the global g_fixed_time, which the fixture
 * resets before each test, with the time zone held at UTC so that local time equals the time set.
 */
#include "fm/rds_text_source.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fm/rds_test_support.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using test::ScratchFolder;

struct Entry {
  std::string prefix;
  std::string text;
  int scroll = 0;
  int bars = 0;
};

// Collects entries from the source's present position to the end of its cycle, without rewinding
// first. The buffers have one character beyond the capacities for the terminator, and they are
// reused, so each entry is copied out before the next call.
std::vector<Entry> expand_all(RdsTextSource& source) {
  std::vector<Entry> out;
  std::vector<char> prefix(kRdsPrefixCapacity + 1);
  std::vector<char> text(kRdsTextCapacity + 1);
  Entry e;
  while (source.expand_next_entry(prefix.data(), text.data(), e.scroll, e.bars)) {
    e.prefix = prefix.data();
    e.text = text.data();
    out.push_back(e);
    // Ends the loop at 101 entries, so a cycle that never finishes shows up as a wrong count and
    // not as a hanging test.
    if (out.size() > 100) break;
  }
  return out;
}

std::string expand_one(const std::string& program) {
  RdsTextSource source(test::fixed_time);
  source.set_text(program.c_str());
  const auto entries = expand_all(source);
  return entries.empty() ? std::string("<none>") : entries.front().text;
}

// The stream is a temporary, closed at the end of the statement, so the contents can be read by
// the set_text that follows.
void write_file(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

class RdsTextSourceTest : public ::testing::Test {
 protected:
  // Tests may change this global; setting it here keeps one test's time out of the next.
  void SetUp() override { test::g_fixed_time = test::utc_time(2014, 3, 5, 21, 7, 3); }
  // Built with the fixture object for each test and destroyed with it, which puts the former TZ
  // back.
  test::ScopedTimeZone zone_{"UTC0"};
};

TEST_F(RdsTextSourceTest, EntriesPrefixesAndControlCharacters) {
  RdsTextSource source(test::fixed_time);
  source.set_text("10s:NEWS/<SPORT/>|x||/A\\/B\\:C\\<\\\\/last");
  const auto entries = expand_all(source);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].prefix, "10s");
  EXPECT_EQ(entries[0].text, "NEWS");
  EXPECT_EQ(entries[1].text, "SPORT");
  EXPECT_EQ(entries[1].scroll, 1);
  EXPECT_EQ(entries[2].scroll, -1);
  EXPECT_EQ(entries[2].bars, 3);
  EXPECT_EQ(entries[2].text, "x");
  EXPECT_EQ(entries[3].text, "A/B:C<\\");
  EXPECT_EQ(entries[4].text, "last");
  // The last entry ended with the text, not with a slash.
  EXPECT_FALSE(source.ended_with_slash());
  EXPECT_FALSE(source.single_entry());
}

// A colon that is to be shown must be written with a backslash; here the second one vanishes and
// "a" and "b" join.
TEST_F(RdsTextSourceTest, SecondColonIsDroppedAndOnlyTheFirstSplits) {
  RdsTextSource source(test::fixed_time);
  source.set_text("1s:a:b");
  const auto entries = expand_all(source);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].prefix, "1s");
  EXPECT_EQ(entries[0].text, "ab");
  EXPECT_TRUE(source.single_entry());
}

// A wholly empty text still yields an entry, of one blank, while an empty entry between two
// slashes stays empty and is not skipped.
TEST_F(RdsTextSourceTest, EmptyTextIsOneBlankAndEmptyEntriesExpand) {
  EXPECT_EQ(expand_one(""), " ");
  RdsTextSource source(test::fixed_time);
  source.set_text("A//B");
  const auto entries = expand_all(source);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].text, "");
}

// A digit sets the width and a leading 0 asks for zeros: for hour 21, width 3 gives " 21" and
// width 1 keeps the last digit, "1". Year 2014 at width 2 is likewise "14". An unknown or absent
// field letter gives "-", and a lone backslash at the end is dropped.
TEST_F(RdsTextSourceTest, DateAndTimeMacros) {
  // 2014-03-05 21:07:03 local (UTC).
  const struct {
    const char* program;
    const char* expected;
  } cases[] = {
      {"\\T02H\\T02M", "2107"},   {"\\T2h\\:\\T02m\\:\\T02s", "21:07:03"},
      {"\\THx", "21x"},           {"\\T3H", " 21"},
      {"\\T1H", "1"},             {"\\TU\\TA\\Ta", "9Pp"},
      {"\\DY", "2014"},           {"\\D2Y", "14"},
      {"\\D02D.\\D02M.", "05.03."}, {"\\DD/", "5"},
      {"\\TQ", "-"},              {"\\Da", "-"},
      {"\\T", "-"},               {"abc\\", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(expand_one(c.program), c.expected);
  }
}

// Both hours are 0 modulo 12, which must be shown as 12; only the A or P tells them apart.
TEST_F(RdsTextSourceTest, TwelveHourClockShowsTwelveAtMidnightAndNoon) {
  test::g_fixed_time = test::utc_time(2014, 3, 5, 0, 30, 0);
  EXPECT_EQ(expand_one("\\TU\\TA"), "12A");
  test::g_fixed_time = test::utc_time(2014, 3, 5, 12, 30, 0);
  EXPECT_EQ(expand_one("\\TU\\TA"), "12P");
}

// \r puts a file in as plain text: its colon starts no prefix, and its tab and line break are
// dropped. \f inserts it as program text, so its slashes split entries and its own macros run.
// Capital letters turn the contents to upper case. A file that is missing, unnamed or lacks its
// closing quote adds nothing.
TEST_F(RdsTextSourceTest, FileMacros) {
  ScratchFolder folder;
  const std::string plain = folder.file("plain.txt");
  write_file(plain, "Now: song\ttitle\n");
  const std::string inserted = folder.file("insert.txt");
  write_file(inserted, "one/two");
  const std::string nested = folder.file("nested.txt");
  write_file(nested, "[\\r\"" + plain + "\"]");
  const std::string missing = folder.file("missing.txt");
  const struct {
    std::string program;
    std::string expected_first;
    std::size_t entries;
  } cases[] = {
      {"<\\r\"" + plain + "\">", "Now: songtitle", 1},
      {"\\R\"" + plain + "\"", "NOW: SONGTITLE", 1},
      {"\\RD\"" + plain + "\"", "NOW: SONGTITLE", 1},
      {"a\\R\"" + missing + "\"b", "ab", 1},
      {"a\\Rb", "ab", 1},
      {"a\\R\"" + plain, "a", 1},
      {"x\\f\"" + inserted + "\"y/z", "xone", 3},
      {"\\F\"" + inserted + "\"", "ONE", 2},
      {"\\f\"" + nested + "\"", "[Now: songtitle]", 1},
      {"\\w", "ERROR: CURRENT TRACK INFO IS ONLY AVAILABLE IN THE WINAMP PLUGIN VERSION OF QZ ORVALIS", 1},
      {"\\W\"ignored\"!", "ERROR: CURRENT TRACK INFO IS ONLY AVAILABLE IN THE WINAMP PLUGIN VERSION OF QZ ORVALIS!",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    RdsTextSource source(test::fixed_time);
    source.set_text(c.program.c_str());
    const auto entries = expand_all(source);
    ASSERT_EQ(entries.size(), c.entries);
    EXPECT_EQ(entries[0].text, c.expected_first);
    // Holds even for the programs that gave one entry: a text with these macros is not counted as
    // single.
    EXPECT_FALSE(source.single_entry());
  }
}

// The seam on both sides of an insertion: "x" joins the file's first entry and "y" its last, since
// only a slash separates.
TEST_F(RdsTextSourceTest, InsertedFileSplitsIntoEntriesWithTheRestOfTheText) {
  ScratchFolder folder;
  const std::string inserted = folder.file("insert.txt");
  write_file(inserted, "one/two");
  RdsTextSource source(test::fixed_time);
  source.set_text(("x\\f\"" + inserted + "\"y/z").c_str());
  const auto entries = expand_all(source);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].text, "twoy");
  EXPECT_EQ(entries[2].text, "z");
}

// The second write comes after set_text and must not show, because expansion works from what was
// read then.
TEST_F(RdsTextSourceTest, FilesAreReadWhenTheTextIsSetNotWhenExpanded) {
  ScratchFolder folder;
  const std::string path = folder.file("late.txt");
  RdsTextSource source(test::fixed_time);
  write_file(path, "first");
  source.set_text(("\\r\"" + path + "\"").c_str());
  write_file(path, "second");
  EXPECT_EQ(expand_all(source)[0].text, "first");
}

// Insertions are counted per entry across files, not per file. The self-inserting file gives one X
// for each insertion allowed, then the rest of the text. The ring's expected string is written out
// for 16 insertions, 8 of each file, so it has to change along with kRdsInsertionsPerEntry.
TEST_F(RdsTextSourceTest, SelfInsertingFilesEnd) {
  ScratchFolder folder;
  const std::string self = folder.file("self.txt");
  write_file(self, "X\\f\"" + self + "\"");
  const std::string ring_a = folder.file("a.txt");
  const std::string ring_b = folder.file("b.txt");
  write_file(ring_a, "A\\f\"" + ring_b + "\"");
  write_file(ring_b, "B\\f\"" + ring_a + "\"");
  const struct {
    std::string program;
    std::string expected;
  } cases[] = {
      {"\\f\"" + self + "\"!", std::string(kRdsInsertionsPerEntry, 'X') + "!"},
      {"\\f\"" + ring_a + "\"", "ABABABABABABABAB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    RdsTextSource source(test::fixed_time);
    source.set_text(c.program.c_str());
    const auto entries = expand_all(source);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, c.expected);
  }
}

// The file holds 20000 characters and then inserts itself; the entry is cut at the capacity and
// the cycle still ends.
TEST_F(RdsTextSourceTest, TextsAndInsertionsStayWithinTheBuffer) {
  ScratchFolder folder;
  const std::string big = folder.file("big.txt");
  write_file(big, std::string(20000, 'b') + "\\f\"" + big + "\"");
  RdsTextSource source(test::fixed_time);
  source.set_text(("\\f\"" + big + "\"").c_str());
  const auto entries = expand_all(source);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text, std::string(kRdsTextCapacity, 'b'));

  const std::string long_text(10000, 'c');
  source.set_text(long_text.c_str());
  EXPECT_EQ(std::string(source.raw_text()).size(), static_cast<std::size_t>(kRdsTextCapacity));
  const std::string long_prefix = std::string(300, '1') + ":x";
  source.set_text(long_prefix.c_str());
  // The source has already run through a cycle, so the new text takes effect with the rewind.
  source.rewind();
  const auto prefixed = expand_all(source);
  EXPECT_EQ(prefixed[0].prefix.size(), static_cast<std::size_t>(kRdsPrefixCapacity));
}

// Opening a FIFO for reading normally waits for a writer, and /dev/zero has no end, so reading
// either like a plain file would not return. Both macros must add nothing, which leaves "ab".
TEST_F(RdsTextSourceTest, FifoAndDirectoryNamedInMacrosReturnAtOnce) {
  ScratchFolder folder;
  const std::string fifo = folder.file("pipe");
  // Without a real FIFO the case would merely repeat that of a missing file.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& name : {fifo, folder.path(), std::string("/dev/zero")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(expand_one("a\\r\"" + name + "\"b\\f\"" + name + "\""), "ab");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// A text set in mid-cycle is held back: the old text still gives "B", the next call reports the
// end, and "C" appears after the rewind. ended_with_slash speaks of the entry just expanded, so it
// is true after "A" and false after "B".
TEST_F(RdsTextSourceTest, NewTextWaitsForTheEndOfTheCycle) {
  RdsTextSource source(test::fixed_time);
  source.set_text("A/B");
  std::vector<char> prefix(256), text(8192);
  int scroll = 0, bars = 0;
  ASSERT_TRUE(source.expand_next_entry(prefix.data(), text.data(), scroll, bars));
  EXPECT_TRUE(source.ended_with_slash());
  source.set_text("C");
  ASSERT_TRUE(source.expand_next_entry(prefix.data(), text.data(), scroll, bars));
  EXPECT_STREQ(text.data(), "B");
  EXPECT_FALSE(source.ended_with_slash());
  EXPECT_FALSE(source.expand_next_entry(prefix.data(), text.data(), scroll, bars));
  source.rewind();
  ASSERT_TRUE(source.expand_next_entry(prefix.data(), text.data(), scroll, bars));
  EXPECT_STREQ(text.data(), "C");
}

}  // namespace
}  // namespace orvalis

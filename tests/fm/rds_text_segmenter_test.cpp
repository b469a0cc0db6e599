/*
 * Drives the segmenter that cuts one entry's text into the fixed-width frames of a frame list, and
 * checks the frames' text, scroll index and timing. The tests go through segment(), which fills a
 * list the caller owns and copies the result into plain Frame values that can be compared with a
 * table. Lists of width 8 stand for PS and lists of width 64 for radio text; the two differ in
 * padding, splitting and default time.
 */
#include "fm/rds_text_segmenter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// A copy of one frame, so it outlives the next use of the list. In seconds and repeats, -1 means
// that this way of timing is not set; "1.5s3t" sets both.
struct Frame {
  std::string text;
  int scroll;
  float seconds;
  int repeats;
};

// Tests pass the same list again and again and expect the new entry's frames alone, so
// segment_entry has to start the list afresh and not append.
std::vector<Frame> segment(RdsFrameList& list, const std::string& prefix, const std::string& text, int scroll,
                           int bars, bool single_entry = false) {
  RdsTextSegmenter segmenter;
  const float default_seconds = list.ps_kind() ? 3.0f : 60.0f;
  segmenter.segment_entry(list, prefix.c_str(), text.c_str(), scroll, bars, default_seconds, single_entry);
  std::vector<Frame> out;
  for (int i = 0; i < list.frame_count(); ++i) {
    // Copies width() characters by count, so the padding of blanks or carriage returns is part of
    // the compared text.
    out.push_back({std::string(list.frame(i), static_cast<std::size_t>(list.width())), list.scroll_index(i),
                   list.display_time(i), list.min_repeats(i)});
  }
  return out;
}

std::vector<std::string> texts(const std::vector<Frame>& frames) {
  std::vector<std::string> out;
  for (const Frame& f : frames) out.push_back(f.text);
  return out;
}

// Text of up to 8 characters stays whole and longer text is split at blanks: "ABC EFGH" has 8 and
// is one frame, "ABCD EFGH" has 9 and becomes two. The odd blank of centring goes right: HELLO
// leaves 3, one before and two after. With bars, words are left-aligned; bars = 1 still lets "AB
// CD" share a frame.
TEST(RdsTextSegmenterTest, PsWordsAreCentredOneFramePerWord) {
  RdsFrameList ps(8, true);
  const struct {
    const char* text;
    int scroll;
    int bars;
    std::vector<std::string> frames;
  } cases[] = {
      {"HELLO WORLD", 0, 0, {" HELLO  ", " WORLD  "}},
      {"ABCDEFGHIJ", 0, 0, {"ABCDEFGH"}},
      {"AB CD", 0, 0, {" AB CD  "}},
      {"ABC EFGH", 0, 0, {"ABC EFGH"}},
      {"ABCD EFGH", 0, 0, {"  ABCD  ", "  EFGH  "}},
      {"SEVENXX", 0, 0, {"SEVENXX "}},
      {"", 0, 0, {"        "}},
      // Trailing blanks go only down to 8 characters; the rest join the word.
      {"HI        ", 0, 0, {"HI      "}},
      {"HELLO WORLD", 0, 2, {"HELLO   ", "WORLD   "}},
      {"AB CD EFGHIJKLM", 0, 1, {"AB CD   ", "EFGHIJKL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto frames = segment(ps, "", c.text, c.scroll, c.bars);
    EXPECT_EQ(texts(frames), c.frames);
    for (const Frame& f : frames) {
      EXPECT_EQ(f.scroll, 0);
      EXPECT_FLOAT_EQ(f.seconds, 3.0f);
      EXPECT_EQ(f.repeats, -1);
    }
  }
}

// The offsets run from 0 to length minus width: 11 - 8 = 3 gives 4 frames at step 1. Scroll
// indexes count from 1, because 0 marks a static frame. Scrolled frames default to 2 repeats and
// no time, not to the default seconds.
TEST(RdsTextSegmenterTest, ScrollingForwardAndBackward) {
  RdsFrameList ps(8, true);
  const auto forward = segment(ps, "", "HELLO WORLD", 1, 0);
  EXPECT_EQ(texts(forward), (std::vector<std::string>{"HELLO WO", "ELLO WOR", "LLO WORL", "LO WORLD"}));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(forward[i].scroll, i + 1);
    EXPECT_FLOAT_EQ(forward[i].seconds, -1.0f);
    EXPECT_EQ(forward[i].repeats, 2);
  }
  // The same offsets in reverse order: a = 11 - 8 + 1 - 1 = 3, so 3, 2, 1, 0.
  const auto backward = segment(ps, "", "HELLO WORLD", -1, 0);
  EXPECT_EQ(texts(backward), (std::vector<std::string>{"LO WORLD", "LLO WORL", "ELLO WOR", "HELLO WO"}));
  // Steps of 2 backward: a = 11 - 8 + 2 - 1 = 4, offsets 4, 2, 0.
  EXPECT_EQ(texts(segment(ps, "", "HELLO WORLD", -2, 0)),
            (std::vector<std::string>{"O WORLD ", "LLO WORL", "HELLO WO"}));
  // Steps of 3 forward: a = 11 - 8 + 3 = 6, offsets 0 and 3.
  EXPECT_EQ(texts(segment(ps, "", "HELLO WORLD", 3, 0)), (std::vector<std::string>{"HELLO WO", "LO WORLD"}));
  // Nothing to scroll: one static frame.
  const auto short_text = segment(ps, "", "HI", 1, 0);
  ASSERT_EQ(short_text.size(), 1u);
  EXPECT_EQ(short_text[0].text, "HI      ");
  EXPECT_EQ(short_text[0].scroll, 0);
}

// Frames are filled up to 64 with carriage returns. A single entry gets 0 seconds, whereas one of
// many gets the 60 second default.
TEST(RdsTextSegmenterTest, RadioTextIsPaddedWithCarriageReturns) {
  RdsFrameList rt(64, false);
  const auto single = segment(rt, "", "Hi", 0, 0, true);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].text, "Hi" + std::string(62, '\r'));
  EXPECT_FLOAT_EQ(single[0].seconds, 0.0f);
  const auto of_many = segment(rt, "", "Hi", 0, 0, false);
  EXPECT_FLOAT_EQ(of_many[0].seconds, 60.0f);
  EXPECT_EQ(segment(rt, "", "", 0, 0)[0].text, std::string(64, '\r'));
  // A carriage return inside the text would end the message there; it is sent as a blank.
  EXPECT_EQ(segment(rt, "", "a\rb", 0, 0)[0].text, "a b" + std::string(61, '\r'));
  // Radio text is never split into words without bars.
  EXPECT_EQ(segment(rt, "", "one two", 0, 0).size(), 1u);
  // Both words would fit into one frame of 64, but bars = 2 still gives one frame per word.
  EXPECT_EQ(segment(rt, "", "one two", 0, 2).size(), 2u);
}

// Eleven letters at step 1 give 4 frames, numbered from 1, with -1 as the last. So "2..-2" covers
// frames 2 and 3, "2..9" is clipped at 4 and "3..2" covers none. Index 0 addresses a static frame,
// hence "0=7s" works on NEWS but not on scrolled text, and "1=7s" the reverse. A matching rule
// replaces both defaults: 7 seconds leaves repeats at -1.
TEST(RdsTextSegmenterTest, TimingPrefixes) {
  RdsFrameList ps(8, true);
  const struct {
    const char* prefix;
    const char* text;
    int scroll;
    std::vector<float> seconds;
    std::vector<int> repeats;
  } cases[] = {
      {"10s", "NEWS", 0, {10.0f}, {-1}},
      {"2t", "NEWS", 0, {-1.0f}, {2}},
      {"1.5s3t", "NEWS", 0, {1.5f}, {3}},
      {" 4 s ", "NEWS", 0, {4.0f}, {-1}},
      {"1..-1=5s,2t", "ABCDEFGHIJK", 1, {-1, -1, -1, -1}, {2, 2, 2, 2}},
      {"1..-1=5s", "ABCDEFGHIJK", 1, {5, 5, 5, 5}, {-1, -1, -1, -1}},
      {"1=1.5s,2..-2=2t,-1=1.5s", "ABCDEFGHIJK", 1, {1.5f, -1, -1, 1.5f}, {-1, 2, 2, -1}},
      {"..2=7s", "ABCDEFGHIJK", 1, {7, 7, -1, -1}, {-1, -1, 2, 2}},
      {"3..=7s", "ABCDEFGHIJK", 1, {-1, -1, 7, 7}, {2, 2, -1, -1}},
      {"2..9=7s", "ABCDEFGHIJK", 1, {-1, 7, 7, 7}, {2, -1, -1, -1}},
      {"3..2=7s", "ABCDEFGHIJK", 1, {-1, -1, -1, -1}, {2, 2, 2, 2}},
      {"0=7s", "ABCDEFGHIJK", 1, {-1, -1, -1, -1}, {2, 2, 2, 2}},
      {"0=7s", "NEWS", 0, {7.0f}, {-1}},
      {"=7s", "NEWS", 0, {7.0f}, {-1}},
      {"1=7s", "NEWS", 0, {3.0f}, {-1}},
      {"", "NEWS", 0, {3.0f}, {-1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    const auto frames = segment(ps, c.prefix, c.text, c.scroll, 0);
    ASSERT_EQ(frames.size(), c.seconds.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_FLOAT_EQ(frames[i].seconds, c.seconds[i]) << "frame " << i;
      EXPECT_EQ(frames[i].repeats, c.repeats[i]) << "frame " << i;
    }
  }
}

TEST(RdsTextSegmenterTest, EachWordScrollsAsItsOwnGroup) {
  // Bars = 1 splits into words that then scroll one by one; the prefix is
  // applied per group, so "1=9s" reaches the first frame of every word.
  RdsFrameList ps(8, true);
  const auto frames = segment(ps, "1=9s", "ABCDEFGHIJ KLMNOPQRS", 1, 1);
  ASSERT_EQ(frames.size(), 3u + 2u);  // 10 - 8 + 1 and 9 - 8 + 1 offsets
  EXPECT_EQ(frames[0].text, "ABCDEFGH");
  EXPECT_EQ(frames[3].text, "KLMNOPQR");
  // The index starts again at 1 for the second word, which is why "1=9s" reaches this frame too.
  EXPECT_EQ(frames[3].scroll, 1);
  EXPECT_FLOAT_EQ(frames[0].seconds, 9.0f);
  EXPECT_FLOAT_EQ(frames[3].seconds, 9.0f);
  EXPECT_FLOAT_EQ(frames[1].seconds, -1.0f);
}

// The extremes of both ways to make many frames: a full-length text scrolled by one character, and
// a text of one-letter words. The second ends in a blank, and one frame more than the number of
// words is expected.
TEST(RdsTextSegmenterTest, LongestScrollStaysWithinTheList) {
  RdsFrameList ps(8, true);
  const std::string text(kRdsTextCapacity, 'x');
  const auto frames = segment(ps, "", text, 1, 0);
  EXPECT_EQ(frames.size(), static_cast<std::size_t>(kRdsTextCapacity - 8 + 1));
  std::string words;
  for (int i = 0; i < kRdsTextCapacity / 2; ++i) words += "x ";
  RdsFrameList rt(64, false);
  EXPECT_EQ(segment(rt, "", words, 0, 2).size(), static_cast<std::size_t>(kRdsTextCapacity / 2 + 1));
}

}  // namespace
}  // namespace orvalis

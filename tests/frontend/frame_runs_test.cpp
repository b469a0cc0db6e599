#include "frontend/frame_runs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "frontend/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using Bytes = std::string;
using test::apev2_tag;

// Where the tags at the end of an input begin, whatever their order; bytes
// that only look like a tag's end are audio.
TEST(TrailingTagsStart, FindsEveryTagByItsOwnSize) {
  const Bytes audio(1000, '\x11');
  const Bytes id3v1 = "TAG" + Bytes(125, ' ');
  // Lyrics3 version 2: fields ("IND", size 00002, "10"), then their size
  // from "LYRICSBEGIN" in six digits, then "LYRICS200".
  const Bytes lyrics3_v2 = "LYRICSBEGININD0000210" "000021" "LYRICS200";
  const Bytes lyrics3_v1 = "LYRICSBEGIN" "some words" "LYRICSEND";
  const struct {
    const char* what;
    Bytes tags;
    std::size_t audio_bytes;  // where the tags begin
  } cases[] = {
      {"no tag", "", 1000},
      {"an ID3v1 tag", id3v1, 1000},
      {"an APEv2 tag without a header", apev2_tag(false), 1000},
      {"an APEv2 tag with a header", apev2_tag(true), 1000},
      {"an APEv2 tag, then an ID3v1 tag", apev2_tag(true) + id3v1, 1000},
      {"Lyrics3 version 2, then an ID3v1 tag", lyrics3_v2 + id3v1, 1000},
      {"Lyrics3 version 2, then an APEv2 tag and an ID3v1 tag", lyrics3_v2 + apev2_tag(false) + id3v1, 1000},
      {"Lyrics3 version 1, then an ID3v1 tag", lyrics3_v1 + id3v1, 1000},
      // Not tags: sizes that do not lead to their beginnings, or no room.
      {"TAG with a byte short of 128", id3v1.substr(1), 1000 + 127},
      {"an APEv2 footer whose size reaches past the input", apev2_tag(false, 5000), 1000 + apev2_tag(false).size()},
      {"an APEv2 footer stating a size below its own", apev2_tag(false, 0x100000000ull - 40),
       1000 + apev2_tag(false).size()},
      {"Lyrics3 version 2 whose size is a byte long", "LYRICSBEGININD0000210" "000022" "LYRICS200",
       1000 + 21 + 15},
      {"Lyrics3 version 2 whose size is no number", "LYRICSBEGININD0000210" "00002x" "LYRICS200", 1000 + 21 + 15},
      {"LYRICSEND with no beginning", "some words" "LYRICSEND", 1000 + 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(trailing_tags_start(audio + c.tags), c.audio_bytes);
  }
  EXPECT_EQ(trailing_tags_start(""), 0u);
  EXPECT_EQ(trailing_tags_start(id3v1), 0u);
}

// A channel rests through a span where every one of its samples with a byte
// in the span holds one value; the channels alternate word by word from the
// first byte.
TEST(RestingChannels, TellsWhereOneChannelHoldsOneValue) {
  Bytes feed;
  for (int i = 0; i < 100; ++i) {
    test::append_u16(feed, 0xFFFF);                                  // left: -1 throughout
    test::append_u16(feed, static_cast<std::uint16_t>(16 + i % 3));  // right: 16 to 18
  }
  // From sample 50 on, the left moves as well.
  for (int i = 50; i < 100; ++i) feed[4 * static_cast<std::size_t>(i)] = static_cast<char>(i);
  const RestingChannels resting(feed);
  const struct {
    const char* what;
    std::size_t from, to;
    bool rests;
  } cases[] = {
      {"the left's rest", 0, 200, true},
      {"from an odd byte, the left's high byte first", 1, 120, true},
      {"from the right's first byte", 2, 200, true},
      {"up to the first byte of the moving left", 0, 201, false},
      {"the right alone moving", 100, 180, true},
      {"across the end of the rest", 180, 260, false},
      {"after it", 200, 400, false},
      {"nothing", 40, 40, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(resting.rests_through(c.from, c.to), c.rests);
  }
}

}  // namespace
}  // namespace orvalis

// A level history written on one thread and read on another: the published
// write position and the slots a reader may take.
#include "records/level_history.h"

#include <gtest/gtest.h>

#include <memory>

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr int kLength = LevelHistory::kLength;
constexpr int kSpan = LevelHistory::kReadableSpan;

TEST(LevelHistory, AppendPublishesThePositionAndWrapsAtTheEnd) {
  auto history = std::make_unique<LevelHistory>();
  for (int i = 0; i < kLength + 3; ++i) history->append(static_cast<float>(i), 0.5f, -1.0f, 0.1f);
  EXPECT_EQ(history->published_write_position(), 3);
  EXPECT_EQ(history->load_entry(2).a, static_cast<float>(kLength + 2)) << "the second lap overwrote the slot";
  EXPECT_EQ(history->load_entry(3).a, 3.0f) << "the oldest entry, written next";
  EXPECT_EQ(history->load_entry(-1).a, static_cast<float>(kLength - 1)) << "indexes wrap into the ring";
  EXPECT_FLOAT_EQ(history->load_interval(), 0.1f);

  // A position that is not a slot (a damaged record) is still read inside it.
  history->write_position = kLength + 7;
  EXPECT_EQ(history->published_write_position(), 7);
  history->write_position = -1;
  EXPECT_EQ(history->published_write_position(), kLength - 1);
  history->append(1.0f, 1.0f, 1.0f, 0.1f);
  EXPECT_EQ(history->published_write_position(), 0);
}

TEST(LevelHistory, AReaderTakesOnlySlotsWellBehindTheWriter) {
  struct Case {
    const char* what;
    int from;
    int write;
    int behind;
    int first;
  };
  const Case cases[] = {
      {"from the last read on", 0, 5, 3, 0},
      {"across the ring's end", kLength - 10, 2, 1, kLength - 10},
      {"a read position at the slot written next (lapped)", 40, 40, 1, 40 + kLength - kSpan},
      {"lapped: the writer passed the read position", 41, 40, 1, 40 + kLength - kSpan},
      {"the furthest a reader may reach back", 40 + kLength - kSpan, 40, 1, 40 + kLength - kSpan},
      {"a read position newer than the end wanted", 99, 100, 3, 97},
      {"the end wanted no nearer than one slot", 99, 100, 0, 99},
      {"the end wanted no further back than the span", 99, 100, 5000, 100 + kLength - kSpan},
      {"positions outside the ring", -3, kLength + 5, 1, kLength - 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int first = LevelHistory::first_readable(c.from, c.write, c.behind);
    EXPECT_EQ(first, c.first % kLength);
    // Whatever the case, the first slot read lies inside the ring, between one
    // and kReadableSpan slots behind the writer.
    const int write = ((c.write % kLength) + kLength) % kLength;
    const int back = ((write - first) % kLength + kLength) % kLength;
    EXPECT_GE(back, 1);
    EXPECT_LE(back, kSpan);
  }
}

}  // namespace
}  // namespace orvalis

/*
 * Checks a pool that lends fixed-size float buffers: the order of lending and reuse, the buffers'
 * contents, and what happens on misuse. The fixture turns each lent pointer into an index by its
 * distance from the first buffer, so tests can state the order in plain numbers. Misuse shows in
 * two places that are checked together: the assertion log, compared as whole text, and the count
 * of buffers in use, which a refused call must leave alone. The log grows within a test, so a
 * later read still holds the earlier lines.
 */
#include "core/scratch_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using test::assertion_line;
using test::assertion_log_exists;
using test::read_assertion_log;

// Compared with the log word for word, so they must change along with the pool's checks. The two
// release texts tell apart an address that starts no buffer and a buffer start that is not lent.
constexpr const char* kClaimText = "claim_ss: result != NULL";
constexpr const char* kStartText = "release_ss: index >= 0 && ss[index] == s";
constexpr const char* kInUseText = "release_ss: ss_inuse[index]";

class ScratchPoolTest : public ::testing::Test {
 protected:
  // Buffer 0 is where a fresh pool's first claim lands; indices are measured from it.
  ScratchPoolTest() : buffer_zero_(pool_.claim_ss("probe")) { pool_.reset(); }

  // The distance is in floats, not bytes: a pointer 2 * kBufferFloats past the first buffer gives
  // 2. Pass only pointers into this pool, never null.
  std::ptrdiff_t index_of(const float* buffer) const {
    const std::ptrdiff_t distance = buffer - buffer_zero_;
    EXPECT_EQ(distance % ScratchPool::kBufferFloats, 0) << "not a buffer start";
    return distance / ScratchPool::kBufferFloats;
  }

  float* claim() { return pool_.claim_ss("test"); }

  // The order of these members matters: the constructor claims from pool_ to set buffer_zero_, so
  // pool_ must be built first, and the log folder stands before both and outlives them.
  test::ScopedTempFolder log_folder_;
  ScratchPool pool_;
  float* buffer_zero_;
};

TEST_F(ScratchPoolTest, LendsAllThirtyTwoBuffersInOrderThenReportsAndReturnsNull) {
  for (int i = 0; i < ScratchPool::max_ss; ++i) {
    float* buffer = claim();
    ASSERT_NE(buffer, nullptr) << "claim " << i;
    EXPECT_EQ(index_of(buffer), i);
    // Holds for every index only if kBufferFloats is a multiple of 16 floats, 64 bytes.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer) % 64, 0u) << "claim " << i;
  }
  EXPECT_EQ(pool_.in_use_count(), ScratchPool::max_ss);
  EXPECT_FALSE(assertion_log_exists()) << "successful claims must not write the log";

  EXPECT_EQ(claim(), nullptr);
  EXPECT_EQ(read_assertion_log(), assertion_line(kClaimText));
  EXPECT_EQ(pool_.in_use_count(), ScratchPool::max_ss);
}

TEST_F(ScratchPoolTest, ReleasedBuffersComeBackMostRecentFirst) {
  claim();
  float* one = claim();
  float* two = claim();
  pool_.release_ss(one);
  pool_.release_ss(two);
  EXPECT_EQ(pool_.in_use_count(), 1);

  // Buffer 2 was released last, so it comes first, then 1; with none released left, the next is 3,
  // the first not yet lent.
  EXPECT_EQ(index_of(claim()), 2);
  EXPECT_EQ(index_of(claim()), 1);
  EXPECT_EQ(index_of(claim()), 3);
  EXPECT_EQ(pool_.in_use_count(), 4);
  EXPECT_FALSE(assertion_log_exists());
}

TEST_F(ScratchPoolTest, BuffersDoNotOverlapAndKeepTheirContentsAcrossReleaseAndClaim) {
  std::vector<float*> buffers;
  for (int i = 0; i < ScratchPool::max_ss; ++i) {
    float* buffer = claim();
    // Float 5 of buffer 3 gets 300005. Values differ between buffers while kBufferFloats is at
    // most 100000, and floats hold such whole numbers exactly up to 16777216.
    for (int j = 0; j < ScratchPool::kBufferFloats; ++j) buffer[j] = static_cast<float>(i * 100000 + j);
    buffers.push_back(buffer);
  }
  // With all buffers lent, this is the only free one, so the next claim must return it, its floats
  // untouched.
  pool_.release_ss(buffers[7]);
  float* again = claim();
  ASSERT_EQ(again, buffers[7]);

  for (int i = 0; i < ScratchPool::max_ss; ++i) {
    SCOPED_TRACE("buffer " + std::to_string(i));
    int wrong = 0;
    for (int j = 0; j < ScratchPool::kBufferFloats; ++j) {
      wrong += buffers[i][j] != static_cast<float>(i * 100000 + j) ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(ScratchPoolTest, ResetFreesEveryBufferAndForgetsReleasedOnes) {
  claim();
  claim();
  float* two = claim();
  pool_.release_ss(two);  // would otherwise be handed out first
  pool_.reset();
  EXPECT_EQ(pool_.in_use_count(), 0);

  EXPECT_EQ(index_of(claim()), 0);
  EXPECT_EQ(index_of(claim()), 1);
  EXPECT_EQ(index_of(claim()), 2);
  EXPECT_FALSE(assertion_log_exists());
}

TEST_F(ScratchPoolTest, DoubleReleaseIsReportedAndNeverLendsABufferTwice) {
  float* first = claim();
  float* kept = claim();
  pool_.release_ss(first);
  // Were this release counted, in_use_count() would fall to 0 and the buffer could be lent twice.
  pool_.release_ss(first);
  EXPECT_EQ(read_assertion_log(), assertion_line(kInUseText));
  EXPECT_EQ(pool_.in_use_count(), 1);

  // Every remaining buffer can be lent exactly once: 31 more claims, all distinct.
  std::set<const float*> lent{kept};
  for (int i = 1; i < ScratchPool::max_ss; ++i) {
    float* buffer = claim();
    ASSERT_NE(buffer, nullptr) << "claim " << i;
    EXPECT_TRUE(lent.insert(buffer).second) << "buffer " << index_of(buffer) << " lent twice";
  }
  EXPECT_EQ(claim(), nullptr);
  EXPECT_EQ(read_assertion_log(), assertion_line(kInUseText) + assertion_line(kClaimText));
}

TEST_F(ScratchPoolTest, ReleaseOfAnythingButALentBufferStartIsReportedAndChangesNothing) {
  float outside[16] = {};
  struct Case {
    const char* name;
    // Takes the lent pointer because each case runs on its own pool and derives its address from
    // that pool's buffer.
    std::function<const float*(float* lent)> address;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"one float into a lent buffer", [](float* lent) { return lent + 1; }, kStartText},
      {"middle of a lent buffer", [](float* lent) { return lent + ScratchPool::kBufferFloats / 2; }, kStartText},
      {"last float of a lent buffer", [](float* lent) { return lent + ScratchPool::kBufferFloats - 1; }, kStartText},
      {"memory outside the pool", [&outside](float*) { return static_cast<const float*>(outside + 4); }, kStartText},
      {"null", [](float*) { return static_cast<const float*>(nullptr); }, kStartText},
      {"start of a buffer never lent", [](float* lent) { return lent + 5 * ScratchPool::kBufferFloats; }, kInUseText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder and pool for each case keep the log to that case's single line.
    test::ScopedTempFolder folder;
    ScratchPool pool;
    float* lent = pool.claim_ss("lent");
    pool.release_ss(c.address(lent));
    EXPECT_EQ(read_assertion_log(), assertion_line(c.text));
    EXPECT_EQ(pool.in_use_count(), 1);

    // The lent buffer is still lent: the next claim is another buffer, and a
    // proper release afterwards works without a report.
    float* next = pool.claim_ss("next");
    EXPECT_NE(next, lent);
    EXPECT_EQ(next, lent + ScratchPool::kBufferFloats);
    // next stays lent, so the count falls from 2 to 1, and lent, the latest released, is claimed
    // again.
    pool.release_ss(lent);
    EXPECT_EQ(pool.in_use_count(), 1);
    EXPECT_EQ(pool.claim_ss("again"), lent);
    EXPECT_EQ(read_assertion_log(), assertion_line(c.text));
  }
}

}  // namespace
}  // namespace orvalis

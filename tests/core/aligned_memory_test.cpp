#include "core/aligned_memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/allocation_counter.h"

// The address sanitizer's query of its shadow; absent where it is not linked.
extern "C" int __asan_address_is_poisoned(void const volatile* address) __attribute__((weak));

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Page faults the process has taken that needed no disk access.
long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

bool all_zero(const unsigned char* bytes, std::size_t count) {
  return std::all_of(bytes, bytes + count, [](unsigned char b) { return b == 0; });
}

void write_every_other_page(unsigned char* block, std::size_t bytes) {
  for (std::size_t at = 0; at < bytes; at += 8192) {
    std::fill(block + at, block + std::min(at + 4096, bytes), static_cast<unsigned char>(0x5A));
  }
}

// Whether the address sanitizer's runtime is linked in: the test code itself
// is compiled without it in every tree.
bool address_sanitized() { return __asan_address_is_poisoned != nullptr; }

// The zero-fill tests run both with freed mappings handed back to the system
// and with them kept for reuse (the test programs keep them; the program does
// not).
class AlignedMemoryModes : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { keep_freed_mappings(GetParam()); }
  void TearDown() override { keep_freed_mappings(true); }
};

INSTANTIATE_TEST_SUITE_P(FreedMappings, AlignedMemoryModes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Kept") : std::string("Unmapped");
                         });

// Every block is 64-byte aligned, zero-filled over its whole length and its own:
// small blocks, blocks at and around the size where they stop sharing memory, and
// blocks larger than any shared area. Writing one block to its last byte changes
// no other.
TEST_P(AlignedMemoryModes, BlocksAreAlignedZeroFilledAndSeparate) {
  const std::size_t sizes[] = {0,       1,           63,          64,          65,         4096,
                               100000,  1u << 20,    (2u << 20) - 1, 2u << 20, (2u << 20) + 1,
                               5u << 20, (8u << 20) - 64, 8u << 20, 13u << 20};
  std::vector<unsigned char*> blocks;
  for (std::size_t bytes : sizes) {
    SCOPED_TRACE(bytes);
    auto* block = static_cast<unsigned char*>(allocate_aligned(bytes));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kAlignment, 0u);
    EXPECT_TRUE(all_zero(block, bytes));
    std::fill(block, block + bytes, static_cast<unsigned char>(0xA5));
    blocks.push_back(block);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_TRUE(std::all_of(blocks[i], blocks[i] + sizes[i], [](unsigned char b) { return b == 0xA5; }));
  }
  EXPECT_EQ(std::set<unsigned char*>(blocks.begin(), blocks.end()).size(), blocks.size());
  for (unsigned char* block : blocks) free_aligned(block);
  free_aligned(nullptr);
}

// Memory that was written and freed comes back zero-filled, whether a block is
// freed while others of its area live on, or every block of an area goes (an
// engine built and destroyed again and again), over more than one shared area.
TEST_P(AlignedMemoryModes, FreedAndReallocatedMemoryIsZeroAgain) {
  constexpr std::size_t kBytes = 300000;  // about 28 to a shared area
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<unsigned char*> blocks;
    for (int i = 0; i < 100; ++i) {
      auto* block = static_cast<unsigned char*>(allocate_aligned(kBytes));
      ASSERT_TRUE(all_zero(block, kBytes)) << i;
      std::fill(block, block + kBytes, static_cast<unsigned char>(round + 1));
      blocks.push_back(block);
    }
    // Every other block first, then the rest: areas empty out in both orders.
    for (std::size_t i = 0; i < blocks.size(); i += 2) free_aligned(blocks[i]);
    for (int i = 0; i < 10; ++i) {
      auto* block = static_cast<unsigned char*>(allocate_aligned(kBytes));
      EXPECT_TRUE(all_zero(block, kBytes)) << i;
      free_aligned(block);
    }
    for (std::size_t i = 1; i < blocks.size(); i += 2) free_aligned(blocks[i]);
  }
}

// Kept mappings come back where they were: a large block freed and asked for
// again is the same memory, zero over every page that was written (every other
// page here, the rest never touched).
TEST(AlignedMemoryTest, KeptMappingsReturnTheSamePagesZeroFilled) {
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer's shadow of the pages faults in on its own terms.
  GTEST_SKIP() << "the thread sanitizer owns the page faults";
#endif
  // Under the address sanitizer every block goes back to its allocator (the
  // next test).
  if (address_sanitized()) GTEST_SKIP() << "the address sanitizer keeps no block";
  keep_freed_mappings(true);
  constexpr std::size_t kLarge = 3u << 20;
  // The first block may take any kept mapping of its size; from then on it is
  // the same one, and goes back to the list each time.
  free_aligned(allocate_aligned(kLarge));
  auto* large = static_cast<unsigned char*>(allocate_aligned(kLarge));
  write_every_other_page(large, kLarge);
  free_aligned(large);
  // The pages written before are still in memory: writing them again faults
  // none in (a block of a new mapping would fault in every one, 384 here).
  auto* again = static_cast<unsigned char*>(allocate_aligned(kLarge));
  EXPECT_EQ(again, large);
  const long faults_before = minor_faults();
  write_every_other_page(again, kLarge);
  EXPECT_LT(minor_faults() - faults_before, 40);
  free_aligned(again);
  auto* third = static_cast<unsigned char*>(allocate_aligned(kLarge));
  EXPECT_EQ(third, large);
  EXPECT_TRUE(all_zero(third, kLarge));
  free_aligned(third);
}

// Under the address sanitizer a stale pointer to a freed block is reported,
// however many blocks of its size were asked for since and even with freed
// mappings kept (as every test program keeps them): an engine built after
// another, or a reconfiguration that frees and makes blocks of the same
// sizes, must not hide a use after free. Small blocks and large, the large
// ones beyond what the sanitizer's allocator maps on its own (those are kept,
// poisoned: their use is reported as the use of poisoned memory).
TEST(AlignedMemoryDeathTest, AStalePointerToAFreedBlockIsReportedUnderTheAddressSanitizer) {
  if (!address_sanitized()) GTEST_SKIP() << "no address sanitizer to report it";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  keep_freed_mappings(true);
  for (const std::size_t bytes : {std::size_t{4096}, std::size_t{200} << 10, std::size_t{3} << 20}) {
    SCOPED_TRACE(bytes);
    EXPECT_DEATH(
        {
          auto* stale = static_cast<unsigned char*>(allocate_aligned(bytes));
          free_aligned(stale);
          std::vector<void*> since;
          for (int i = 0; i < 8; ++i) since.push_back(allocate_aligned(bytes));
          for (void* block : since) free_aligned(block);
          since.push_back(allocate_aligned(bytes));
          // Read through the sanitizer's own copy routine: the test code itself
          // is not instrumented.
          unsigned char copy[64];
          volatile std::size_t length = sizeof copy;
          std::memcpy(copy, stale + bytes / 2, length);
          free_aligned(since.back());
        },
        "use-after-(free|poison)");
  }
}

// Under the address sanitizer a large freed block is kept for the next block
// of its size only after as many bytes of such blocks were freed after it as
// the sanitizer's own quarantine holds (256 MiB), and comes back zero-filled
// and usable.
TEST(AlignedMemoryTest, KeptBlocksReturnAfterTheSanitizersQuarantine) {
  if (!address_sanitized()) GTEST_SKIP() << "only the address sanitizer's blocks wait";
  keep_freed_mappings(true);
  // A size no other test asks for: no block of it was kept before.
  constexpr std::size_t kLarge = (3u << 20) - 200;
  auto* first = static_cast<unsigned char*>(allocate_aligned(kLarge));
  write_every_other_page(first, kLarge);
  free_aligned(first);
  EXPECT_TRUE(__asan_address_is_poisoned(first + kLarge / 2));
  // Others of the same size, freed after it: at 255 MiB it still waits.
  std::vector<unsigned char*> others;
  for (int i = 0; i < 85; ++i) others.push_back(static_cast<unsigned char*>(allocate_aligned(kLarge)));
  for (unsigned char* block : others) EXPECT_NE(block, first);
  for (unsigned char* block : others) free_aligned(block);
  auto* early = static_cast<unsigned char*>(allocate_aligned(kLarge));
  EXPECT_NE(early, first);
  // 258 MiB after it: the first freed comes back first.
  free_aligned(early);
  auto* again = static_cast<unsigned char*>(allocate_aligned(kLarge));
  EXPECT_EQ(again, first);
  EXPECT_FALSE(__asan_address_is_poisoned(again));
  EXPECT_FALSE(__asan_address_is_poisoned(again + kLarge - 1));
  EXPECT_TRUE(all_zero(again, kLarge));
  free_aligned(again);
}

// Pages of the process in memory, its shadow under the address sanitizer
// included.
std::size_t resident_bytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  return read == 2 ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Under the address sanitizer, blocks of sizes never asked for again do not
// pile up: however many distinct sizes are freed, the kept blocks stay within
// their bound, which leaves room for the quarantine's worth of blocks still
// waiting (those are kept, poisoned, to the last), and the pages the freed
// blocks held do not stay in memory beyond it: a gigabyte and a quarter of
// blocks, of 160 sizes near 8 MiB, every fourth page of each written (all of
// them would take the page faults of a gigabyte for no other finding).
TEST(AlignedMemoryTest, KeptBlocksOfManySizesStayWithinABound) {
  if (!address_sanitized()) GTEST_SKIP() << "only the address sanitizer's blocks are kept so";
  keep_freed_mappings(true);
  constexpr std::size_t kQuarantine = std::size_t{256} << 20;
  constexpr int kSizes = 160;
  const std::size_t bound = kept_block_bytes().bound;
  // A kept block must be able to wait out the quarantine with more freed
  // after it, and the bound must bite well before the bytes freed here.
  ASSERT_GT(bound, kQuarantine + (std::size_t{8} << 20));
  ASSERT_LT(bound, std::size_t{kSizes} * (std::size_t{7} << 20));
  const std::size_t resident_before = resident_bytes();
  ASSERT_GT(resident_before, 0u);
  std::size_t most_kept = 0;
  std::size_t freed = 0;
  for (int i = 0; i < kSizes; ++i) {
    // Sizes no other test asks for, none twice.
    const std::size_t bytes = (std::size_t{8} << 20) - 4000 - static_cast<std::size_t>(i) * 4160;
    auto* block = static_cast<unsigned char*>(allocate_aligned(bytes));
    ASSERT_TRUE(block[bytes / 2] == 0 && block[bytes - 1] == 0) << i;
    for (std::size_t at = 0; at < bytes; at += 4 * 4096) block[at] = 0x3C;
    free_aligned(block);
    EXPECT_TRUE(__asan_address_is_poisoned(block + bytes / 2)) << i;
    freed += bytes;
    most_kept = std::max(most_kept, kept_block_bytes().kept);
  }
  const std::size_t kept = kept_block_bytes().kept;
  EXPECT_LE(most_kept, bound);
  // The blocks freed in the last quarantine's worth are all still kept.
  EXPECT_GE(kept, kQuarantine);
  // In memory beyond what was there before: at most the pages written of
  // the kept blocks and the sanitizer's shadow of what was freed (a byte for
  // every eight), with a margin for the runtime's own records; never the
  // pages written of every block freed.
  const std::size_t resident_after = resident_bytes();
  const std::size_t grown = resident_after > resident_before ? resident_after - resident_before : 0;
  EXPECT_LT(grown, bound / 4 + freed / 8 + (std::size_t{32} << 20))
      << "resident before " << (resident_before >> 20) << " MiB, after " << (resident_after >> 20) << " MiB";
}

// Under the address sanitizer, the blocks that go back to the allocator when
// the kept bytes pass their bound are those kept longest, never the ones just
// freed: an engine destroyed while the kept blocks stand at their bound
// leaves its blocks for an engine built once their quarantine is over. Here
// the kept blocks are first filled to the bound with blocks of other sizes;
// then an engine's blocks are freed (more than the bound holds besides:
// blocks must go), then a quarantine's worth of blocks of still other sizes,
// and the engine's sizes asked for again are its own blocks, each taken from
// the kept ones. The engine's blocks are both larger and smaller than every
// other block freed here, so that neither an order by size nor the newest
// first spares them. All sizes are odd: no other test asks for one.
TEST(AlignedMemoryTest, KeptBlocksPastTheirBoundGoOldestFirst) {
  if (!address_sanitized()) GTEST_SKIP() << "only the address sanitizer's blocks are kept so";
  keep_freed_mappings(true);
  constexpr std::size_t kQuarantine = std::size_t{256} << 20;
  const std::size_t bound = kept_block_bytes().bound;
  const std::size_t engine_sizes[] = {(std::size_t{20} << 20) + 301, (std::size_t{9} << 20) + 1001,
                                      (std::size_t{2} << 20) + 517, (std::size_t{600} << 10) + 33,
                                      (std::size_t{140} << 10) + 77};
  std::size_t engine_bytes = 0;
  for (const std::size_t bytes : engine_sizes) engine_bytes += bytes;
  // Blocks of sizes between the engine's smallest few and its largest two,
  // a new size for each, allocated and freed one at a time.
  int others = 0;
  const auto other_size = [](int i) { return (std::size_t{5} << 20) - 3001 - static_cast<std::size_t>(i) * 4352; };
  const auto free_others = [&](std::size_t total) {
    for (std::size_t freed = 0; freed < total; ++others) {
      const std::size_t bytes = other_size(others);
      free_aligned(allocate_aligned(bytes));
      freed += bytes;
    }
  };
  // Those freed earlier: the bound's worth, so that the kept blocks stand at it.
  free_others(bound);
  const std::size_t kept_before = kept_block_bytes().kept;
  ASSERT_LE(kept_before, bound);
  ASSERT_GT(kept_before + engine_bytes, bound) << "freeing the engine's blocks would pass no bound";

  std::vector<unsigned char*> engine;
  for (const std::size_t bytes : engine_sizes) engine.push_back(static_cast<unsigned char*>(allocate_aligned(bytes)));
  for (unsigned char* block : engine) free_aligned(block);
  EXPECT_LE(kept_block_bytes().kept, bound);
  // The engine's blocks wait out the quarantine while others are freed after
  // them (the engines built and destroyed in between).
  free_others(kQuarantine);
  EXPECT_LE(kept_block_bytes().kept, bound);

  // A block that comes from the kept ones leaves them: their bytes drop by
  // its size. One from the allocator leaves them as they were. Its address
  // alone would not tell: a block given back is unmapped after the
  // allocator's quarantine, and a new block of its size is often mapped at
  // the same address again.
  const auto taken_from_kept = [](std::size_t bytes, unsigned char** block) {
    const std::size_t kept = kept_block_bytes().kept;
    *block = static_cast<unsigned char*>(allocate_aligned(bytes));
    const std::size_t left = kept_block_bytes().kept;
    return kept > left ? kept - left : 0;
  };
  std::vector<unsigned char*> next_engine;
  for (std::size_t i = 0; i < engine.size(); ++i) {
    SCOPED_TRACE(engine_sizes[i]);
    unsigned char* block = nullptr;
    EXPECT_GE(taken_from_kept(engine_sizes[i], &block), engine_sizes[i]) << "the engine's block went back";
    EXPECT_EQ(block, engine[i]);
    next_engine.push_back(block);
  }
  // The block freed first of all went back to the allocator to make room.
  unsigned char* oldest = nullptr;
  EXPECT_EQ(taken_from_kept(other_size(0), &oldest), 0u) << "the block kept longest is still kept";
  next_engine.push_back(oldest);
  for (unsigned char* block : next_engine) free_aligned(block);
}

// Blocks of a shared area, asked for again in the same sizes once all of them
// are freed, take the same addresses as before (an engine built after another
// lands on the pages its predecessor faulted in) and are zero again too.
TEST(AlignedMemoryTest, KeptSharedAreasReturnTheSameAddressesZeroFilled) {
  // Under the sanitizers, which own the allocator, blocks come from calloc and
  // share no area.
  if (!test::counts_allocations()) GTEST_SKIP() << "the sanitizers own the allocator";
  keep_freed_mappings(true);
  // More than one shared area's worth, in sizes like an engine's buffers. The
  // first round may start in an area other blocks still use; the rounds after
  // it start in one of their own.
  const std::size_t sizes[] = {64, 300000, 4096, 1u << 20, 100, 700000, 2u << 20, 12345};
  std::vector<std::vector<unsigned char*>> rounds;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<unsigned char*> blocks;
    for (int copy = 0; copy < 3; ++copy) {
      for (std::size_t bytes : sizes) {
        auto* block = static_cast<unsigned char*>(allocate_aligned(bytes));
        EXPECT_TRUE(all_zero(block, bytes)) << bytes;
        write_every_other_page(block, bytes);
        blocks.push_back(block);
      }
    }
    for (unsigned char* block : blocks) free_aligned(block);
    rounds.push_back(blocks);
  }
  EXPECT_EQ(rounds[2], rounds[1]);
}

// Objects are constructed in place and destroyed by the deleter.
TEST(AlignedMemoryTest, AlignedObjectsConstructAndDestroy) {
  static int destroyed = 0;
  struct Probe {
    explicit Probe(int v) : value(v) {}
    ~Probe() { ++destroyed; }
    int value;
    float samples[1000]{};
  };
  destroyed = 0;
  {
    AlignedObject<Probe> probe = make_aligned_object<Probe>(7);
    EXPECT_EQ(probe->value, 7);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(probe.get()) % kAlignment, 0u);
    AlignedArray<double> values = make_aligned_array<double>(5000);
    EXPECT_TRUE(std::all_of(values.get(), values.get() + 5000, [](double v) { return v == 0.0; }));
  }
  EXPECT_EQ(destroyed, 1);
}

// A fresh buffer is left as allocated; a used one is cleared.
TEST(AlignedMemoryTest, ClearBufferSkipsOnlyFreshBuffers) {
  AlignedArray<float> values = make_aligned_array<float>(300);
  std::fill(values.get(), values.get() + 300, 2.5f);
  clear_buffer(values.get(), 200, BufferState::fresh);
  EXPECT_TRUE(std::all_of(values.get(), values.get() + 300, [](float v) { return v == 2.5f; }));
  clear_buffer(values.get(), 200, BufferState::used);
  EXPECT_TRUE(std::all_of(values.get(), values.get() + 200, [](float v) { return v == 0.0f; }));
  EXPECT_TRUE(std::all_of(values.get() + 200, values.get() + 300, [](float v) { return v == 2.5f; }));
}

// Records made in fresh memory: members with an initialiser hold it, the others
// are zero without having been written.
TEST(AlignedMemoryTest, RecordsInFreshMemoryKeepTheirInitialisersAndZeroElsewhere) {
  struct Record {
    float series[3000];
    int position = 4;
    float marker = -1.0f;
  };
  AlignedArray<Record> records = make_aligned_records<Record>(5);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(records.get()) % kAlignment, 0u);
  for (int r = 0; r < 5; ++r) {
    const Record& record = records[static_cast<std::size_t>(r)];
    EXPECT_EQ(record.position, 4);
    EXPECT_EQ(record.marker, -1.0f);
    EXPECT_TRUE(std::all_of(record.series, record.series + 3000, [](float v) { return v == 0.0f; })) << r;
  }
}

}  // namespace
}  // namespace orvalis

#include "core/aligned_memory.h"

#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

// Address-sanitised builds allocate from calloc (see below).
#if defined(__SANITIZE_ADDRESS__)
#define ORVALIS_ALIGNED_FROM_CALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVALIS_ALIGNED_FROM_CALLOC 1
#endif
#endif
#ifdef ORVALIS_ALIGNED_FROM_CALLOC
#include <sanitizer/asan_interface.h>
#endif

namespace orvalis {

namespace {

// Zero-filled memory without writing zeros: blocks are cut from anonymous
// mappings, whose pages the kernel hands out zero-filled on first touch, and no
// address is ever handed out twice within a mapping. So a buffer that is idle in
// the current configuration (a stage that is off, the display rings, rings sized
// for the highest rates) costs nothing until it is written, and construction
// never clears memory. A calloc-based allocator clears every recycled heap block.
//
// Every mapping starts on a multiple of kSlabBytes with a small header, so a block
// finds its mapping by rounding its address down and nothing is written next to
// the block itself. Blocks up to kLargestCut are cut one after another from shared
// slabs; a slab is unmapped when its last block is freed and never refilled.
// Larger blocks get a mapping of their own. Ordinary pages throughout: huge pages
// would clear (and, on a busy machine, first compact) two megabytes wherever a
// single float is written.
//
// Building and destroying engines by the thousand (the test programs) turns that
// round into a cost of its own: every page an engine writes is faulted in anew
// and every mapping unmapped again, and on a virtual machine whose page tables
// the host keeps, a page fault costs tens of microseconds. While
// keep_freed_mappings() is on, a mapping whose blocks are all freed is kept
// instead: its pages in memory are set to zero (mincore names them; a page never
// touched reads as zero anyway), and the next mapping of its size is that one,
// lowest address first, so that an engine built after another lands on the
// pages its predecessor used. The open slab goes too once its last block is
// freed, so that the next engine starts cutting where the last one did.
//
// Address-sanitised builds take calloc instead, so that the sanitizer still sees
// every block's bounds. The sanitizer's allocator maps each block above 128 KB
// on its own, writes its shadow, and after its time in quarantine unmaps it
// and hands the shadow's pages back: a page fault for every page written and
// a TLB flush through the host for every block, each engine anew. Test
// programs that build an engine per case spent most of their time there
// rather than in the engine (one engine test shard: 37 s against 275 s). So,
// while keep_freed_mappings() is on, a freed block of that size is kept
// instead: its pages in memory set to zero and the whole block poisoned, so
// that any use of it is reported. It is handed out again, for a block of its
// size, only once as many bytes of such blocks have been freed after it as
// the sanitizer's own quarantine holds: until then a stale pointer into it is
// reported whatever was allocated since, as it would be without the keeping.
// Blocks of sizes never asked for again would otherwise stay until a thousand
// later ones were kept (a gigabyte and more of pages in memory, where the
// sanitizer alone holds a quarter of that), so the kept bytes have a bound:
// past it the blocks kept longest, whose quarantine is over, go back to the
// allocator.

std::atomic<long long> aligned_allocations{0};
std::atomic<bool> keeping{false};

std::size_t round_up(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

// Sets every byte of [start, start + bytes) that may hold a value back to
// zero: those on pages in memory (mincore names them; a page never touched
// reads as zero anyway). A page swapped out is not in memory either, yet holds
// values: with swap configured nothing is cleared and the memory must not be
// kept (false).
bool clear_pages_in_memory(unsigned char* start, std::size_t bytes) {
  struct sysinfo system {};
  if (sysinfo(&system) != 0 || system.totalswap != 0) return false;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t first_page = round_up(begin, page);
  const std::uintptr_t end_page = (begin + bytes) / page * page;
  if (first_page >= end_page) {
    std::memset(start, 0, bytes);
    return true;
  }
  // The partial pages at either end hold the block's edges: cleared as they are.
  std::memset(start, 0, first_page - begin);
  std::memset(reinterpret_cast<unsigned char*>(end_page), 0, begin + bytes - end_page);
  auto* const pages_start = reinterpret_cast<unsigned char*>(first_page);
  const std::size_t page_bytes = end_page - first_page;
  static unsigned char in_memory[4096];  // one flag a page; under the caller's lock
  for (std::size_t done = 0; done < page_bytes;) {
    const std::size_t pages = std::min(sizeof in_memory, (page_bytes - done) / page);
    if (mincore(pages_start + done, pages * page, in_memory) != 0) return false;
    for (std::size_t first = 0; first < pages;) {
      if ((in_memory[first] & 1) == 0) {
        ++first;
        continue;
      }
      std::size_t end = first + 1;
      while (end < pages && (in_memory[end] & 1) != 0) ++end;
      std::memset(pages_start + done + first * page, 0, (end - first) * page);
      first = end;
    }
    done += pages * page;
  }
  return true;
}

#ifndef ORVALIS_ALIGNED_FROM_CALLOC

constexpr std::size_t kSlabBytes = std::size_t{8} << 20;
constexpr std::size_t kLargestCut = std::size_t{2} << 20;

struct MappingHeader {
  std::size_t mapped_bytes;  // length of a mapping of its own; 0 for a slab
  std::size_t used;          // slab: bytes cut so far, this header included
  std::size_t blocks;        // slab: blocks cut and not yet freed
};
static_assert(sizeof(MappingHeader) <= kAlignment);

std::mutex slab_mutex;
MappingHeader* open_slab = nullptr;  // the slab blocks are cut from; null before the first

// `bytes` (a multiple of kSlabBytes) of zero-filled memory starting on a multiple
// of kSlabBytes.
MappingHeader* new_mapping(std::size_t bytes) {
  const std::size_t reserved = bytes + kSlabBytes;
  if (reserved < bytes) throw std::bad_alloc();
  void* start = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) throw std::bad_alloc();
  const auto first = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t aligned = round_up(first, kSlabBytes);
  if (aligned > first) munmap(start, aligned - first);
  const std::size_t tail = first + reserved - (aligned + bytes);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  return reinterpret_cast<MappingHeader*>(aligned);
}

// Mappings kept while keep_freed_mappings() is on: zero-filled throughout.
constexpr int kKeptLimit = 128;
struct KeptMapping {
  MappingHeader* start;
  std::size_t bytes;
};
KeptMapping kept[kKeptLimit];
int kept_count = 0;

// A kept mapping of `bytes` bytes, the lowest first, else a new one. Caller holds
// slab_mutex.
MappingHeader* take_mapping(std::size_t bytes) {
  int found = -1;
  for (int i = 0; i < kept_count; ++i) {
    if (kept[i].bytes == bytes && (found < 0 || kept[i].start < kept[found].start)) found = i;
  }
  if (found < 0) return new_mapping(bytes);
  MappingHeader* mapping = kept[found].start;
  kept[found] = kept[--kept_count];
  return mapping;
}

// A mapping whose blocks are all freed: kept (while keeping) or unmapped. Caller
// holds slab_mutex.
void release_mapping(MappingHeader* mapping, std::size_t bytes) {
  if (keeping.load(std::memory_order_relaxed) && kept_count < kKeptLimit &&
      clear_pages_in_memory(reinterpret_cast<unsigned char*>(mapping), bytes)) {
    kept[kept_count++] = {mapping, bytes};
    return;
  }
  munmap(mapping, bytes);
}

MappingHeader* mapping_of(void* block) {
  return reinterpret_cast<MappingHeader*>(reinterpret_cast<std::uintptr_t>(block) & ~(kSlabBytes - 1));
}

void* allocate_own_mapping(std::size_t bytes) {
  const std::size_t total = round_up(bytes + kAlignment, kSlabBytes);
  if (total < bytes) throw std::bad_alloc();
  const std::lock_guard<std::mutex> lock(slab_mutex);
  MappingHeader* mapping = take_mapping(total);
  mapping->mapped_bytes = total;
  return reinterpret_cast<unsigned char*>(mapping) + kAlignment;
}

void* allocate_cut(std::size_t bytes) {
  const std::size_t needed = round_up(bytes, kAlignment);
  const std::lock_guard<std::mutex> lock(slab_mutex);
  if (open_slab == nullptr || open_slab->used + needed > kSlabBytes) {
    // The slab left behind stays mapped until its blocks are freed; one without
    // blocks goes now.
    if (open_slab != nullptr && open_slab->blocks == 0) release_mapping(open_slab, kSlabBytes);
    open_slab = take_mapping(kSlabBytes);
    open_slab->mapped_bytes = 0;
    open_slab->used = kAlignment;
    open_slab->blocks = 0;
  }
  void* block = reinterpret_cast<unsigned char*>(open_slab) + open_slab->used;
  open_slab->used += needed;
  ++open_slab->blocks;
  return block;
}

void free_mapped(void* block) {
  MappingHeader* mapping = mapping_of(block);
  const std::lock_guard<std::mutex> lock(slab_mutex);
  if (mapping->mapped_bytes != 0) {
    release_mapping(mapping, mapping->mapped_bytes);
    return;
  }
  if (--mapping->blocks != 0) return;
  if (mapping == open_slab) {
    // The open slab keeps its place even when empty (its free part is still
    // fresh), unless freed mappings are kept.
    if (!keeping.load(std::memory_order_relaxed)) return;
    open_slab = nullptr;
  }
  release_mapping(mapping, kSlabBytes);
}

#else

// Blocks from calloc, kept while keep_freed_mappings() is on: those the
// sanitizer maps on their own (above 128 KB), each zero-filled and poisoned.
// When the list is full the block kept longest goes back to the allocator.
constexpr std::size_t kLeastKeptBlock = std::size_t{128} << 10;
constexpr int kKeptBlockLimit = 1024;
// The sanitizer's quarantine on 64-bit Linux (its quarantine_size_mb, which
// the test runs leave at its default): a kept block waits as long as a freed
// one would wait there before its memory could serve another block.
constexpr std::uint64_t kQuarantineBytes = std::uint64_t{256} << 20;
// The most the kept blocks may come to: the quarantine, which the blocks still
// waiting fill, and as much again of blocks whose wait is over, ready for the
// next engine's buffers (an engine's large blocks come to about a hundred
// megabytes). Past it the blocks kept longest go back to the allocator. The
// blocks still waiting never fill the bound on their own: those freed after
// the oldest of them come to less than the quarantine, and no block larger
// than the allowance is kept (it goes to the allocator at once, whose own
// quarantine then holds it). So the blocks that go are always ones whose wait
// is over, and a stale pointer into a block still waiting is reported as
// before.
constexpr std::uint64_t kKeptAllowanceBytes = std::uint64_t{256} << 20;
constexpr std::uint64_t kKeptBytesBound = kQuarantineBytes + kKeptAllowanceBytes;
struct KeptBlock {
  unsigned char* raw;
  std::size_t bytes;
  std::uint64_t freed_before;  // kept blocks' bytes freed before this one was, its own included
};
std::mutex kept_mutex;
KeptBlock kept_blocks[kKeptBlockLimit];
int kept_block_count = 0;  // kept_blocks[0 .. count) in the order they were freed
std::uint64_t kept_bytes_freed = 0;
std::uint64_t kept_bytes = 0;  // the bytes of kept_blocks[0 .. count)

// A calloc block of `bytes` bytes: a kept one of that size whose quarantine
// is over, the longest kept first, if there is one.
unsigned char* take_block(std::size_t bytes) {
  if (bytes >= kLeastKeptBlock) {
    const std::lock_guard<std::mutex> lock(kept_mutex);
    for (int i = 0; i < kept_block_count; ++i) {
      if (kept_bytes_freed - kept_blocks[i].freed_before < kQuarantineBytes) break;
      if (kept_blocks[i].bytes != bytes) continue;
      unsigned char* raw = kept_blocks[i].raw;
      std::memmove(&kept_blocks[i], &kept_blocks[i + 1],
                   static_cast<std::size_t>(kept_block_count - i - 1) * sizeof(KeptBlock));
      --kept_block_count;
      kept_bytes -= bytes;
      ASAN_UNPOISON_MEMORY_REGION(raw, bytes);
      return raw;
    }
  }
  return static_cast<unsigned char*>(std::calloc(1, bytes));
}

// Hands the `count` blocks kept longest back to the allocator. Their pages go
// back to the system first: the allocator's quarantine holds a freed block
// (mapped, and its pages zeroed in memory when it was kept) until another
// quarantine's worth was freed after it, and a block given back for the
// bound should not keep its pages in memory for that long. Caller holds
// kept_mutex.
void give_back_oldest(int count) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  for (int i = 0; i < count; ++i) {
    const KeptBlock& block = kept_blocks[i];
    ASAN_UNPOISON_MEMORY_REGION(block.raw, block.bytes);
    // Only the pages wholly inside the block: the allocator's own record of
    // it lies just before it.
    const auto begin = reinterpret_cast<std::uintptr_t>(block.raw);
    const std::uintptr_t first_page = round_up(begin, page);
    const std::uintptr_t end_page = (begin + block.bytes) / page * page;
    if (first_page < end_page) madvise(reinterpret_cast<void*>(first_page), end_page - first_page, MADV_DONTNEED);
    kept_bytes -= block.bytes;
    std::free(block.raw);
  }
  std::memmove(&kept_blocks[0], &kept_blocks[count],
               static_cast<std::size_t>(kept_block_count - count) * sizeof(KeptBlock));
  kept_block_count -= count;
}

void give_back_block(unsigned char* raw, std::size_t bytes) {
  if (bytes >= kLeastKeptBlock && bytes <= kKeptAllowanceBytes && keeping.load(std::memory_order_relaxed)) {
    const std::lock_guard<std::mutex> lock(kept_mutex);
    if (clear_pages_in_memory(raw, bytes)) {
      ASAN_POISON_MEMORY_REGION(raw, bytes);
      if (kept_block_count == kKeptBlockLimit) give_back_oldest(1);
      kept_bytes_freed += bytes;
      kept_blocks[kept_block_count++] = {raw, bytes, kept_bytes_freed};
      kept_bytes += bytes;
      int oldest = 0;
      for (std::uint64_t over = kept_bytes; over > kKeptBytesBound; ++oldest) over -= kept_blocks[oldest].bytes;
      if (oldest > 0) give_back_oldest(oldest);
      return;
    }
  }
  std::free(raw);
}

#endif

}  // namespace

long long aligned_allocation_count() noexcept { return aligned_allocations.load(std::memory_order_relaxed); }

void keep_freed_mappings(bool keep) noexcept { keeping.store(keep, std::memory_order_relaxed); }

KeptBlockBytes kept_block_bytes() noexcept {
#ifndef ORVALIS_ALIGNED_FROM_CALLOC
  return {0, 0};
#else
  const std::lock_guard<std::mutex> lock(kept_mutex);
  return {static_cast<std::size_t>(kept_bytes), static_cast<std::size_t>(kKeptBytesBound)};
#endif
}

void* allocate_aligned(std::size_t bytes) {
  aligned_allocations.fetch_add(1, std::memory_order_relaxed);
#ifndef ORVALIS_ALIGNED_FROM_CALLOC
  // A zero-byte request still gets a block of its own address.
  return bytes > kLargestCut ? allocate_own_mapping(bytes) : allocate_cut(bytes == 0 ? 1 : bytes);
#else
  // The calloc block's start and size go just before the aligned block.
  const std::size_t total = bytes + 2 * kAlignment;
  if (total < bytes) throw std::bad_alloc();
  unsigned char* raw = take_block(total);
  if (!raw) throw std::bad_alloc();
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + 2 * sizeof(void*);
  const std::uintptr_t aligned = (start + kAlignment - 1) & ~static_cast<std::uintptr_t>(kAlignment - 1);
  reinterpret_cast<void**>(aligned)[-1] = raw;
  reinterpret_cast<std::size_t*>(aligned)[-2] = total;
  return reinterpret_cast<void*>(aligned);
#endif
}

void free_aligned(void* memory) noexcept {
  if (!memory) return;
#ifndef ORVALIS_ALIGNED_FROM_CALLOC
  free_mapped(memory);
#else
  give_back_block(static_cast<unsigned char*>(static_cast<void**>(memory)[-1]),
                  static_cast<std::size_t*>(memory)[-2]);
#endif
}

}  // namespace orvalis

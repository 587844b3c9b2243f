/*
 * Picks one of two sources by block size: an anonymous mapping trimmed to a 2 MiB boundary, or the
 * aligned heap with an explicit clear. No header or table records which one served a block, so
 * freeing repeats the size test on the byte count the caller passes back.
 */
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/large_alloc.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

namespace kvl_h264hp {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapOnly = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kHeapOnly = true;
#else
constexpr bool kHeapOnly = false;
#endif
#else
constexpr bool kHeapOnly = false;
#endif

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kHeapAlignment = 64;

// Allocation and release must get the same answer here; otherwise a heap pointer would reach
// munmap, or a mapping operator delete.
bool Mapped(size_t bytes) { return !kHeapOnly && bytes >= kHugePage; }

size_t PageRounded(size_t bytes) { return (bytes + 4095) & ~size_t{4095}; }

}  // namespace

void* AllocateLarge(size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (!Mapped(bytes)) {
    void* p = ::operator new(bytes, std::align_val_t(kHeapAlignment), std::nothrow);
    if (p) std::memset(p, 0, bytes);
    return p;
  }
  // Map a huge page more than needed, then give back the parts before the first
  // 2 MiB boundary and after the block.
  const size_t length = PageRounded(bytes);
  // Keeps the sum in the mmap call from wrapping round to a small length.
  if (length > static_cast<size_t>(-1) - kHugePage) return nullptr;
  void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  // Rounds up to a 2 MiB multiple: 0x345000 becomes 0x400000. The head skipped is shorter than the
  // extra huge page, so length bytes still fit behind it.
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = start + length + kHugePage;
  if (end > aligned + length)
    ::munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
  void* p = reinterpret_cast<void*>(aligned);
  ::madvise(p, length, MADV_HUGEPAGE);  // a hint: without it the block is still usable
  return p;
}

void FreeLarge(void* p, size_t bytes) {
  if (!p) return;
  if (bytes == 0) bytes = 1;
  if (!Mapped(bytes)) {
    ::operator delete(p, std::align_val_t(kHeapAlignment));
    return;
  }
  ::munmap(p, PageRounded(bytes));
}

}  // namespace kvl_h264hp

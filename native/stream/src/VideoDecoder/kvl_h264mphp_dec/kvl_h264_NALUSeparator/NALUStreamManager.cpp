/*
 * Stores NAL unit bytes in growing buffers and lends these out from two pools, one with large and
 * one with small starting capacity. A released unit is emptied but keeps its memory, so later
 * units seldom need to allocate.
 */
#include "NALUStreamManager.h"

#include <cstring>

namespace NaluSeparator {

void NALUStream::Push(const uint8_t* bytes, uint32_t count) {
  if (count == 0) return;
  // Counted in 64 bits so that neither the sum nor the doubling wraps. With 100 bytes held in a
  // capacity of 128, adding 200 needs 300 and grows to 512.
  const uint64_t needed = static_cast<uint64_t>(length_) + count;
  if (needed > capacity_) {
    uint64_t grown = capacity_ ? capacity_ : 1;
    while (grown < needed) grown *= 2;
    if (grown > UINT32_MAX) throw std::bad_alloc();
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[grown]);
    std::memcpy(bigger.get(), data_.get(), length_);
    // Frees the old buffer, so pointers obtained from data() before this are no longer valid.
    data_ = std::move(bigger);
    capacity_ = static_cast<uint32_t>(grown);
  }
  std::memcpy(data_.get() + length_, bytes, count);
  length_ += count;
}

NALUStreamManager::NALUStreamManager() {
  for (int i = 0; i < 3; ++i) {
    makeNewEntry(small_, kSmallCapacity);
    makeNewEntry(large_, kLargeCapacity);
  }
}

void NALUStreamManager::makeNewEntry(std::vector<Entry>& pool, uint32_t capacity) {
  Entry entry;
  entry.unit = std::make_unique<NALUStream>(capacity);
  pool.push_back(std::move(entry));
}

NALUStream* NALUStreamManager::GetNALUStream(int nalUnitType) {
  // Types 0 to 5 take a large buffer; other types start small and grow in Push if needed.
  const bool slice = nalUnitType >= 0 && nalUnitType <= 5;
  auto& pool = slice ? large_ : small_;
  for (auto& entry : pool) {
    if (!entry.inUse) {
      entry.inUse = true;
      return entry.unit.get();
    }
  }
  makeNewEntry(pool, slice ? kLargeCapacity : kSmallCapacity);
  pool.back().inUse = true;
  return pool.back().unit.get();
}

void NALUStreamManager::ReleaseNALUStream(NALUStream* unit, int /*nalUnitType*/) {
  // Searches both pools by address, so the type passed in does not matter.
  for (auto* pool : {&small_, &large_}) {
    for (auto& entry : *pool) {
      if (entry.unit.get() == unit) {
        entry.inUse = false;
        unit->Clear();
        return;
      }
    }
  }
}

}  // namespace NaluSeparator

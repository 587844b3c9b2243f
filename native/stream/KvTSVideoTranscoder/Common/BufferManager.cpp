/*
 * Holds bytes in one contiguous heap block: the first used_ bytes are content, capacity_ is what
 * is allocated. Writing goes through SetData, which grows the block to the exact size needed;
 * AppendGrowing reserves ahead first and then hands over to it. Consumers take bytes off the front
 * and the rest moves down, so a pointer from GetData holds only until the next append or drop.
 */
#include "Common/BufferManager.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "Common/TSVResult.h"

namespace TSV_LIB {

namespace {
constexpr uint64_t kMaxBufferSize = uint64_t{1} << 30;
}  // namespace

CBufferManager::CBufferManager(CBufferManager&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      used_(std::exchange(other.used_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

CBufferManager& CBufferManager::operator=(CBufferManager&& other) noexcept {
  // Without this check a self-assignment would free its own content in ClearMem.
  if (this != &other) {
    ClearMem();
    data_ = std::exchange(other.data_, nullptr);
    used_ = std::exchange(other.used_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

int CBufferManager::SetMemorySize(uint64_t size) {
  if (size <= capacity_) return TSV_OK;
  // No stream needs a buffer of a gigabyte; larger requests come from broken lengths and
  // are refused before the allocator sees them.
  if (size > kMaxBufferSize) return TSV_ERR_NO_MEMORY;
  // Kept apart from data_, because a failed realloc leaves the old block allocated and still owned
  // here.
  auto* grown = static_cast<uint8_t*>(std::realloc(data_, static_cast<size_t>(size)));
  if (grown == nullptr) return TSV_ERR_NO_MEMORY;
  std::memset(grown + capacity_, 0, static_cast<size_t>(size - capacity_));
  data_ = grown;
  capacity_ = size;
  return TSV_OK;
}

int CBufferManager::SetData(const uint8_t* data, uint64_t count, bool append) {
  if (data == nullptr || count == 0) return TSV_OK;
  const uint64_t start = append ? used_ : 0;
  if (count > UINT64_MAX - start) return TSV_ERR_NO_MEMORY;
  // The source may lie inside this buffer; keep its offset across a reallocation.
  const bool inside = data_ != nullptr && data >= data_ && data < data_ + capacity_;
  const size_t offset = inside ? static_cast<size_t>(data - data_) : 0;
  if (int rc = SetMemorySize(start + count); rc != TSV_OK) return rc;
  if (inside) data = data_ + offset;
  std::memmove(data_ + start, data, static_cast<size_t>(count));
  used_ = start + count;
  return TSV_OK;
}

void CBufferManager::SetUsedDataSize(uint64_t count) {
  if (count == 0) return;
  // Dropping more than is held empties the buffer, so used_ - count below cannot wrap.
  if (count >= used_) {
    Refresh();
    return;
  }
  std::memmove(data_, data_ + count, static_cast<size_t>(used_ - count));
  used_ -= count;
}

void CBufferManager::Refresh() {
  if (used_ != 0 && data_ != nullptr) std::memset(data_, 0, static_cast<size_t>(capacity_));
  used_ = 0;
}

void CBufferManager::ClearMem() {
  std::free(data_);
  data_ = nullptr;
  used_ = 0;
  capacity_ = 0;
}

int AppendGrowing(CBufferManager& buffer, const uint8_t* data, uint64_t count) {
  if (data == nullptr || count == 0) return TSV_OK;
  const uint64_t need = buffer.GetUsedSize() + count;
  // need is smaller than count only when the sum wrapped; SetData then refuses the append.
  if (need > buffer.GetCapacity() && need >= count) {
    // Example with 188-byte packets: the first one reserves 65536 bytes, the 349th needs 65612 and
    // takes the capacity to 131072.
    constexpr uint64_t kFirstStep = 64 * 1024;
    uint64_t ahead = buffer.GetCapacity() * 2;
    if (ahead < kFirstStep) ahead = kFirstStep;
    if (ahead > kMaxBufferSize) ahead = kMaxBufferSize;
    // A failed step ahead leaves the exact growth of SetData to decide.
    if (ahead > need) buffer.SetMemorySize(ahead);
  }
  return buffer.SetData(data, count, true);
}

}  // namespace TSV_LIB

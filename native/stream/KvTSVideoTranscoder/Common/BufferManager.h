// Growable byte buffer used by every stage of the transcoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TSV_LIB {

class CBufferManager {
 public:
  static constexpr uint64_t kMaxBytes = uint64_t{1} << 36;

  CBufferManager() = default;
  ~CBufferManager() { ClearMem(); }
  CBufferManager(const CBufferManager&) = delete;
  CBufferManager& operator=(const CBufferManager&) = delete;
  CBufferManager(CBufferManager&& other) noexcept;
  CBufferManager& operator=(CBufferManager&& other) noexcept;

  // Copies count bytes to the end (append) or the start (replace); 0 or -10000.
  int SetData(const uint8_t* data, uint64_t count, bool append);
  // Raises the capacity to size (new bytes zero-filled); 0 or -10000.
  int SetMemorySize(uint64_t size);
  // Drops the first count bytes.
  void SetUsedDataSize(uint64_t count);
  // Empties the buffer, keeping its memory.
  void Refresh();
  bool ExistValidDataSize(uint64_t count) const { return used_ >= count; }
  // Frees the memory.
  void ClearMem();

  uint8_t* GetData() { return data_; }
  const uint8_t* GetData() const { return data_; }
  uint64_t GetUsedSize() const { return used_; }
  uint64_t GetCapacity() const { return capacity_; }

 private:
  uint8_t* data_ = nullptr;
  uint64_t used_ = 0;
  uint64_t capacity_ = 0;
};

// Appends for stages that collect a stream packet by packet: the capacity is raised ahead of
// need (at least doubled), so that a GOP of thousands of packets is not copied on every append.
int AppendGrowing(CBufferManager& buffer, const uint8_t* data, uint64_t count);

}  // namespace TSV_LIB

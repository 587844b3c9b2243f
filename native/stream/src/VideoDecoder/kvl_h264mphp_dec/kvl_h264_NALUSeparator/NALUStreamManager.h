#pragma once

#include <memory>
#include <vector>

#include "NALUStream.h"

namespace NaluSeparator {

// Two pools of unit buffers: small ones for non-slice units, large ones for slices.
// Buffers are reused and freed only with the manager.
class NALUStreamManager {
 public:
  NALUStreamManager();  // throws std::bad_alloc
  virtual ~NALUStreamManager() = default;
  NALUStreamManager(const NALUStreamManager&) = delete;
  NALUStreamManager& operator=(const NALUStreamManager&) = delete;

  // A free buffer of the pool for this nal_unit_type (throws std::bad_alloc).
  NALUStream* GetNALUStream(int nalUnitType);
  // Marks the buffer free again and empties it.
  void ReleaseNALUStream(NALUStream* unit, int nalUnitType);

  static constexpr uint32_t kSmallCapacity = 128;
  static constexpr uint32_t kLargeCapacity = 16384;

 private:
  struct Entry {
    std::unique_ptr<NALUStream> unit;
    bool inUse = false;
  };
  void makeNewEntry(std::vector<Entry>& pool, uint32_t capacity);

  std::vector<Entry> small_;
  std::vector<Entry> large_;
};

}  // namespace NaluSeparator

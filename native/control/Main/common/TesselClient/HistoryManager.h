// The viewing history: the last channel per broadcast type and the last eight channels
// viewed, each with the time it was selected and left.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>

#include "native/control/tessel/Tessel/CTesselChannel.h"

class HistoryManager {
 public:
  static constexpr uint32_t kEntries = 8;
  // The saved block: the last channels of types 0, 2 and 3, the ring index and the eight
  // entries, each channel as a fixed image (ChannelImage.h).
  static constexpr uint32_t kChannelImageBytes = 288;
  static constexpr uint32_t kEntryBytes = 4 + 4 + 8 + 8 + kChannelImageBytes;
  static constexpr uint32_t kBlockBytes = 3 * kChannelImageBytes + 4 + kEntries * kEntryBytes;
  struct Entry {
    uint32_t value = 0;
    time_t selectedAt = 0;  // 0: empty
    time_t leftAt = 0;
    CTesselChannel channel;
  };

  static HistoryManager* createHistoryManager();
  // Deletes the history; answers null for the caller's pointer.
  static HistoryManager* destroyHistoryManager(HistoryManager* history);

  // A channel starts a new entry; null closes the newest entry (time left).
  void selected(const CTesselChannel* channel, uint32_t value = 0);
  // A copy of the entry `age` selections back (0 the newest); none when it is empty.
  std::optional<Entry> getViewChannel(uint32_t age) const;
  // 0, or 0x80000001 when there is no such entry.
  uint32_t getChannel(CTesselChannel& out, uint32_t age) const;
  // The last channel of a broadcast type: 0x80000001 for a type above 3 or when none.
  uint32_t getChannelOfType(CTesselChannel& out, TesselBroadcastType type) const;
  // 0, or 0x80000000 when the newest entry is empty.
  uint32_t getLastChannel(CTesselChannel& out) const;
  void clear();

  // The size of the saved block (3,364 bytes).
  static uint32_t getBytes() { return kBlockBytes; }
  // Writes or reads the block; 0x80000001 for a buffer shorter than getBytes or, on reading,
  // a ring index outside the ring (nothing is changed then).
  uint32_t saveTo(uint8_t* buffer, uint32_t length) const;
  uint32_t loadFrom(const uint8_t* buffer, uint32_t length);

 private:
  HistoryManager() = default;
  mutable std::mutex mutex_;
  CTesselChannel last_[4];
  uint32_t index_ = 0;
  Entry entries_[kEntries];
};

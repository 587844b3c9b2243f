// The viewing history: the last channel per broadcast type and the last eight channels
// viewed, each with the time it was selected and left.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>

#include "native/control/tessel/Tessel/CTesselChannel.h"

class HistoryManager {
 public:
  static constexpr uint32_t kEntries = 8;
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
  // The entry `age` selections back (0 the newest), or null.
  const Entry* getViewChannel(uint32_t age) const;
  // 0, or 0x80000001 when there is no such entry.
  uint32_t getChannel(CTesselChannel& out, uint32_t age) const;
  // The last channel of a broadcast type: 0x80000001 for a type above 3 or when none.
  uint32_t getChannelOfType(CTesselChannel& out, TesselBroadcastType type) const;
  // 0, or 0x80000000 when the newest entry is empty.
  uint32_t getLastChannel(CTesselChannel& out) const;
  void clear();

 private:
  HistoryManager() = default;
  mutable std::mutex mutex_;
  CTesselChannel last_[4];
  uint32_t index_ = 0;
  Entry entries_[kEntries];
};

/*
 * Keeps a ring of viewed channels and a separate last channel per broadcast slot, both written
 * together by selected(). index_ marks the newest entry; the getters count back from it and hand
 * out copies, so nothing refers into the ring once the mutex is free. saveTo() and loadFrom() turn
 * the same state into a fixed-size block and back, so their field order must stay the same.
 */
#include "native/control/Main/common/TesselClient/HistoryManager.h"

#include <new>

#include "native/control/Main/common/Receiver/ReceiverResult.h"
#include "native/control/Main/common/TesselClient/ChannelImage.h"

using namespace zeph::receiver;

HistoryManager* HistoryManager::createHistoryManager() {
  return new (std::nothrow) HistoryManager();
}

HistoryManager* HistoryManager::destroyHistoryManager(HistoryManager* history) {
  delete history;
  return nullptr;
}

void HistoryManager::selected(const CTesselChannel* channel, uint32_t value) {
  std::lock_guard lock(mutex_);
  const time_t now = time(nullptr);
  // Null stamps the entry without moving index_. Starting a channel does not stamp the one before,
  // so a caller that wants its leaving time passes null first.
  if (!channel) {
    entries_[index_].leftAt = now;
    return;
  }
  index_ = (index_ + 1) % kEntries;
  Entry& e = entries_[index_];
  e.value = value;
  e.selectedAt = now;
  e.leftAt = 0;
  e.channel = *channel;
  const uint16_t network = channel->getNetworkID();
  // Networks 6 and 7 share slot 3, network 4 uses slot 2 and the rest slot 0.
  const int slot = network == 6 || network == 7 ? 3 : network == 4 ? 2 : 0;
  last_[slot] = *channel;
}

std::optional<HistoryManager::Entry> HistoryManager::getViewChannel(uint32_t age) const {
  std::lock_guard lock(mutex_);
  if (age >= kEntries) return std::nullopt;
  // Adding kEntries first keeps the unsigned sum from going below zero: index 1 and age 3 give (1
  // + 8 - 3) % 8 = 6.
  const Entry& e = entries_[(index_ + kEntries - age) % kEntries];
  if (e.selectedAt == 0) return std::nullopt;
  return e;
}

uint32_t HistoryManager::getChannel(CTesselChannel& out, uint32_t age) const {
  std::lock_guard lock(mutex_);
  if (age >= kEntries) return kBadParameter;
  const Entry& e = entries_[(index_ + kEntries - age) % kEntries];
  if (e.selectedAt == 0) return kBadParameter;
  out = e.channel;
  return kOk;
}

uint32_t HistoryManager::getChannelOfType(CTesselChannel& out, TesselBroadcastType type) const {
  if (type < 0 || type > 3) return kBadParameter;
  std::lock_guard lock(mutex_);
  // out is overwritten even when the slot is empty; a service ID of 0 marks that case.
  out = last_[type];
  return out.getServiceID() == 0 ? kBadParameter : kOk;
}

uint32_t HistoryManager::getLastChannel(CTesselChannel& out) const {
  std::lock_guard lock(mutex_);
  const Entry& e = entries_[index_];
  if (e.selectedAt == 0) return kFailure;
  out = e.channel;
  return kOk;
}

void HistoryManager::clear() {
  std::lock_guard lock(mutex_);
  for (CTesselChannel& c : last_) c.clear();
  index_ = 0;
  for (Entry& e : entries_) e = Entry();
}

namespace {
constexpr int kSlots[3] = {0, 2, 3};  // slot 1 is never written
}

uint32_t HistoryManager::saveTo(uint8_t* buffer, uint32_t length) const {
  if (!buffer || length < kBlockBytes) return kBadParameter;
  std::lock_guard lock(mutex_);
  uint8_t* p = buffer;
  for (int slot : kSlots) {
    writeChannelImage(last_[slot], p, kChannelImageBytes);
    p += kChannelImageBytes;
  }
  putLE(p, index_, 4);
  for (const Entry& e : entries_) {
    putLE(p, e.value, 4);
    // Four zero bytes pad the value to eight; loadFrom() reads and drops them.
    putLE(p, 0, 4);
    putLE(p, static_cast<uint64_t>(static_cast<int64_t>(e.selectedAt)), 8);
    putLE(p, static_cast<uint64_t>(static_cast<int64_t>(e.leftAt)), 8);
    writeChannelImage(e.channel, p, kChannelImageBytes);
    p += kChannelImageBytes;
  }
  return kOk;
}

uint32_t HistoryManager::loadFrom(const uint8_t* buffer, uint32_t length) {
  if (!buffer || length < kBlockBytes) return kBadParameter;
  // Read whole first: a block that is refused changes nothing.
  CTesselChannel last[3];
  Entry entries[kEntries];
  const uint8_t* p = buffer;
  for (CTesselChannel& c : last) {
    readChannelImage(p, kChannelImageBytes, c);
    p += kChannelImageBytes;
  }
  const uint32_t index = static_cast<uint32_t>(getLE(p, 4));
  // selected(nullptr) and getLastChannel() use the index unreduced, so one past the ring must not
  // get in.
  if (index >= kEntries) return kBadParameter;
  for (Entry& e : entries) {
    e.value = static_cast<uint32_t>(getLE(p, 4));
    getLE(p, 4);
    e.selectedAt = static_cast<time_t>(static_cast<int64_t>(getLE(p, 8)));
    e.leftAt = static_cast<time_t>(static_cast<int64_t>(getLE(p, 8)));
    readChannelImage(p, kChannelImageBytes, e.channel);
    p += kChannelImageBytes;
  }
  std::lock_guard lock(mutex_);
  // The third image, for example, belongs to slot 3, not 2.
  for (int i = 0; i < 3; ++i) last_[kSlots[i]] = last[i];
  index_ = index;
  for (uint32_t i = 0; i < kEntries; ++i) entries_[i] = entries[i];
  return kOk;
}

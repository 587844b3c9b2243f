#include "native/control/Main/common/TesselClient/HistoryManager.h"

#include <new>

#include "native/control/Main/common/Receiver/ReceiverResult.h"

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
  const int slot = network == 6 || network == 7 ? 3 : network == 4 ? 2 : 0;
  last_[slot] = *channel;
}

const HistoryManager::Entry* HistoryManager::getViewChannel(uint32_t age) const {
  std::lock_guard lock(mutex_);
  if (age >= kEntries) return nullptr;
  const Entry& e = entries_[(index_ + kEntries - age) % kEntries];
  return e.selectedAt == 0 ? nullptr : &e;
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

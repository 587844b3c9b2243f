// The receiver's observer of the engine layer's notification center: turns the engine's
// notifications into note messages for the receiver's queue, and keeps the services of the
// transport stream being received.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "native/control/Main/common/Receiver/ReceiverTypes.h"
#include "native/control/Main/common/TesselClient/TesselProperty.h"
#include "native/control/tessel/Tessel/CTesselChannel.h"

class IUNotification;

class TesselObserver {
 public:
  static constexpr uint32_t kMaxChannels = 27;

  uint32_t addObserver(IReceiverObserver* observer, const TesselNotifyProperty& property);
  uint32_t removeObserver(IReceiverObserver* observer);
  static void staticReceiveNotify(void* context, IUNotification* notification);
  void receiveNotify(IUNotification* notification);

  uint32_t setChannel(const CTesselChannel& channel);
  // The table of current services with the table lock held (also when null is answered);
  // the caller always calls unlockCurrentChannels.
  const CTesselChannel* getCurrentChannels(uint32_t& count);
  void unlockCurrentChannels();
  uint32_t getCurrentChannel(uint16_t serviceId, bool oneSegment, CTesselChannel& out);
  uint32_t getDefaultChannel(bool oneSegment, CTesselChannel& out);
  void clearCurrentChannels();
  void StartBmlSection(bool on) { bml_ = on; }

 private:
  void post(note_msg_t& m);
  bool flag(uint32_t index);
  void notifyLiveChannelInfo(const void* sender, uint32_t value);
  void updatedStreamDatetime(const void* sender);
  void updatedParentalControl(const void* sender);

  std::mutex observerMutex_;  // the observer and the flags
  IReceiverObserver* observer_ = nullptr;
  TesselNotifyProperty property_;
  std::mutex channelMutex_;
  CTesselChannel selected_;
  std::atomic<bool> errorRaised_{false};
  std::atomic<uint32_t> liveBits_{0};
  std::recursive_mutex tableMutex_;
  bool tableValid_ = false;
  uint32_t tableCount_ = 0;
  CTesselChannel table_[kMaxChannels];
  TesselStandard tableStandard_ = 0;
  std::atomic<bool> bml_{false};
};

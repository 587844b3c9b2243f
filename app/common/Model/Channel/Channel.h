// One broadcast service as the application holds it: what the channel lists, the player, the
// programme guide, recording and the HTML bridge keep, compare and store. A channel is shared
// (`ChannelPtr`); only its `checked` mark changes after construction, so readers on any thread
// see whole values. Two channels are equal when their `channelRefId`s are.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace zeph::app {

class Channel;
using ChannelPtr = std::shared_ptr<Channel>;
using ChannelArray = std::vector<ChannelPtr>;

// The channel record of a selection by number (passed by value). The two text fields are
// always left empty; the flag is always false.
struct ChannelInfo {
  uint16_t originalNetworkId = 0;
  uint16_t serviceId = 0;
  char name[256] = {};
  char text[1024] = {};
  int32_t threeDigitNumber = 0;
  int32_t phyNumber = 0;
  int32_t frequency = 0;
  bool flag = false;
};

class Channel {
 public:
  // Broadcast wave bits.
  static constexpr int64_t kBroadcastTypeTR = 1;
  static constexpr int64_t kBroadcastTypeBS = 2;
  static constexpr int64_t kBroadcastTypeCS = 4;
  static constexpr int64_t kBroadcastTypeTmm = 8;  // terrestrial multimedia (ISDB-Tmm)
  static constexpr uint16_t kTmmNetworkId = 0x200;

  // Keys of an info dictionary (`initWithInfo`): "intensity", "frequency", "phyNumber",
  // "threeDigitNumber", "branchNumber", "originalNetworkId", "transportStreamId", "serviceId",
  // "serviceType", "remoteControlKeyId" (numbers, narrowed to the field widths), "tsName",
  // "serviceName" (strings) and "checked". Missing keys read as 0, false or no text.
  explicit Channel(const foundation::Dictionary& info);
  // From a selection record: no names, not checked, intensity, branch, stream id, service type
  // and remote-control key 0.
  explicit Channel(const ChannelInfo& info);
  // A field-by-field copy (`channelRefId` and `broadcastType` as they are).
  Channel(const Channel& other);
  Channel& operator=(const Channel&) = delete;

  static ChannelPtr channelWithInfo(const foundation::Dictionary& info);
  static ChannelPtr channelWithChannel(const Channel& other);
  static ChannelPtr channelWithChannelInfo(const ChannelInfo& info);

  // The stored form: a dictionary of "intensity", "channelRefId", "freqency" (so spelt),
  // "phyNumber", "threeDigitNumbr", "branchNumber", "originalNetworkId", "transportStreamId",
  // "serviceId", "serviceType", "remoteControlKeyId" (32-bit integers), "tsName" and
  // "serviceName" (present when set) and "checked" (bool). The wave is not stored.
  foundation::Dictionary encodeWithCoder() const;
  // A channel from its stored form: missing keys read as 0, false or no text, numbers are
  // narrowed to the field widths and the wave follows from the network id. Nothing when the
  // value is not a dictionary or a key holds a value of the wrong kind.
  static ChannelPtr channelWithCoder(const foundation::Value& archive);

  ChannelInfo channelInfo() const;

  uint32_t channelRefId() const { return channelRefId_; }
  uint32_t intensity() const { return intensity_; }
  uint32_t frequency() const { return frequency_; }
  uint32_t phyNumber() const { return phyNumber_; }
  uint16_t threeDigitNumbr() const { return threeDigitNumbr_; }
  uint8_t branchNumber() const { return branchNumber_; }
  uint16_t originalNetworkId() const { return originalNetworkId_; }
  uint16_t transportStreamId() const { return transportStreamId_; }
  uint16_t serviceId() const { return serviceId_; }
  uint8_t serviceType() const { return serviceType_; }
  uint8_t remoteControlKeyId() const { return remoteControlKeyId_; }
  const std::optional<std::string>& tsName() const { return tsName_; }
  const std::optional<std::string>& serviceName() const { return serviceName_; }
  int64_t broadcastType() const { return broadcastType_; }
  bool checked() const { return checked_.load(std::memory_order_relaxed); }
  void setChecked(bool checked) { checked_.store(checked, std::memory_order_relaxed); }

  // (original network id << 16) | service id.
  static uint32_t refIdOf(uint16_t originalNetworkId, uint16_t serviceId) {
    return (uint32_t{originalNetworkId} << 16) | serviceId;
  }
  // 6 and 7 CS, 4 BS, 0x200 ISDB-Tmm, every other id terrestrial.
  static int64_t broadcastTypeFromNetworkId(uint16_t originalNetworkId);
  // ISDB-Tmm: bits 12 to 15 of the service id; others: bits 7 and 8 (0 television, 3 partial
  // reception, i.e. one-segment).
  uint8_t serviceTypeFromServiceId() const;
  bool isOneseg() const;
  // Service number 0 of its stream: the low three bits of the id are 0.
  static bool isDefaultService(uint16_t serviceId);
  bool isDefaultService() const { return isDefaultService(serviceId_); }
  bool isTvService() const;
  // (serviceType is one of `types`, or one-segment) and the service id is below 0xFFF0.
  bool isSupportedChannel(const std::vector<int>& types) const;
  bool isVisibleService() const;
  bool isPlayableService() const;

  // Each answers -1, 0 or 1, ascending.
  int compareToServiceId(const Channel& other) const;
  int compareToThreeDigitNumber(const Channel& other) const;  // then the branch
  // BS and ISDB-Tmm before terrestrial and CS, then three-digit number and branch.
  uint32_t sortId() const;
  int compareToSortId(const Channel& other) const;

  // "" without a number, "011" without a branch, "011-1" with one.
  std::string threeDigitAndBranchString() const;
  // Terrestrial: the three-digit number; others: the service id as "%03u".
  std::string displayChannel() const;
  // The service name, else the stream name.
  std::optional<std::string> displayServiceName() const;
  // The localised wave name ("TR", "BS", "CS", "MultimediaBroadcasting"); nothing for an
  // unknown wave. The short form says "Tmm" for ISDB-Tmm.
  std::optional<std::string> displayBroadcastTypeName() const;
  std::optional<std::string> displayBroadcastTypeShortName() const;
  // ISDB-Tmm: the service name; others: number and service name ("---" without a name).
  std::string listLabelString() const;
  std::string description() const;

  friend bool operator==(const Channel& a, const Channel& b) {
    return a.channelRefId_ == b.channelRefId_;
  }

 private:
  struct Decoded {};
  Channel(Decoded, const foundation::Dictionary& archive, bool& ok);

  uint32_t channelRefId_ = 0;
  uint32_t intensity_ = 0;
  uint32_t frequency_ = 0;
  uint32_t phyNumber_ = 0;
  uint16_t threeDigitNumbr_ = 0;
  uint8_t branchNumber_ = 0;
  uint16_t originalNetworkId_ = 0;
  uint16_t transportStreamId_ = 0;
  uint16_t serviceId_ = 0;
  uint8_t serviceType_ = 0;
  uint8_t remoteControlKeyId_ = 0;
  std::optional<std::string> tsName_;
  std::optional<std::string> serviceName_;
  std::atomic<bool> checked_{false};
  int64_t broadcastType_ = kBroadcastTypeTR;
};

// A channel as a notification payload, and back (nothing for another value).
foundation::Value channelValue(const ChannelPtr& channel);
ChannelPtr channelFromValue(const foundation::Value& value);

// Orders of lists: by `compareToSortId` (stable), by `compareToThreeDigitNumber` (stable).
void sortBySortId(ChannelArray& channels);
void sortByThreeDigitNumber(ChannelArray& channels);

}  // namespace zeph::app

template <>
struct std::hash<zeph::app::Channel> {
  size_t operator()(const zeph::app::Channel& c) const noexcept { return c.channelRefId(); }
};

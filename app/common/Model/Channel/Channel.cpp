/*
 * Builds a broadcast channel record, classifies it, formats it for display and orders lists of
 * channels. A channel comes from a lenient info dictionary, a small ChannelInfo, another channel,
 * or a stored dictionary that is read strictly and can be refused. Except in a copy, the broadcast
 * type is derived from the network id during construction, and the service tests, sort order and
 * labels then branch on it. Encoding and decoding must stay in step, because they share key names
 * and integer widths but the info dictionary spells two of those keys differently.
 */
#include "Channel.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "UserDefaults.h"
#include "platform/foundation/localizer.h"

namespace zeph::app {

using foundation::Dictionary;
using foundation::Value;

namespace {

// Keys of the info dictionary and of the stored form.
constexpr char kIntensity[] = "intensity";
constexpr char kFrequency[] = "frequency";
constexpr char kArchivedFrequency[] = "freqency";  // the stored form's spelling
constexpr char kPhyNumber[] = "phyNumber";
constexpr char kThreeDigitNumber[] = "threeDigitNumber";
// Correcting this spelling or the one for the frequency would make channels already stored decode
// with 0 there, because a missing number is not an error.
constexpr char kArchivedThreeDigitNumber[] = "threeDigitNumbr";
constexpr char kBranchNumber[] = "branchNumber";
constexpr char kOriginalNetworkId[] = "originalNetworkId";
constexpr char kTransportStreamId[] = "transportStreamId";
constexpr char kServiceId[] = "serviceId";
constexpr char kServiceType[] = "serviceType";
constexpr char kRemoteControlKeyId[] = "remoteControlKeyId";
constexpr char kTsName[] = "tsName";
constexpr char kServiceName[] = "serviceName";
constexpr char kChecked[] = "checked";
constexpr char kChannelRefId[] = "channelRefId";

// A missing key and a stored null look the same to callers. The reference points into the
// dictionary or to the static null, so it must not outlive the dictionary.
const Value& member(const Dictionary& d, std::string_view key) {
  static const Value kNull;
  auto it = d.find(key);
  return it == d.end() ? kNull : it->second;
}

uint64_t number(const Dictionary& d, std::string_view key) {
  return static_cast<uint64_t>(integerValue(member(d, key)));
}

// A value of another kind counts as absent here, whereas ArchiveReader::text fails on it.
std::optional<std::string> text(const Dictionary& d, std::string_view key) {
  if (const std::string* s = member(d, key).asString()) return *s;
  return std::nullopt;
}

// Compares instead of subtracting, so the result cannot overflow. The 64-bit parameters hold every
// unsigned 32-bit sort id without loss.
int sign(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Reads the stored form strictly: a key of the wrong kind fails the whole channel.
class ArchiveReader {
 public:
  // Only a reference is kept, so the dictionary must outlive the reader.
  explicit ArchiveReader(const Dictionary& d) : d_(d) {}
  bool ok() const { return ok_; }

  // A missing or null number reads as 0 and is not a failure; doubles are accepted and converted
  // to integers.
  uint64_t number(std::string_view key) {
    const Value& v = member(d_, key);
    if (v.isNull()) return 0;
    if (const int64_t* i = v.asInteger()) return static_cast<uint64_t>(*i);
    if (const double* x = v.asDouble()) return static_cast<uint64_t>(integerValue(*x));
    ok_ = false;
    return 0;
  }
  std::optional<std::string> text(std::string_view key) {
    const Value& v = member(d_, key);
    if (const std::string* s = v.asString()) return *s;
    if (!v.isNull()) ok_ = false;
    return std::nullopt;
  }
  // Integers are accepted as flags too, with any nonzero value meaning true. A missing flag is
  // false.
  bool flag(std::string_view key) {
    const Value& v = member(d_, key);
    if (const bool* b = v.asBool()) return *b;
    if (const int64_t* i = v.asInteger()) return *i != 0;
    if (!v.isNull()) ok_ = false;
    return false;
  }

 private:
  const Dictionary& d_;
  // Goes only from true to false, so one check after the last read covers every key.
  bool ok_ = true;
};

// The short form differs only for Tmm; the other known types use one key for both. An unknown type
// gives no name.
std::optional<std::string> localizedOrNothing(int64_t type, bool shortName) {
  const char* key = nullptr;
  switch (type) {
    case Channel::kBroadcastTypeTR:
      key = "TR";
      break;
    case Channel::kBroadcastTypeBS:
      key = "BS";
      break;
    case Channel::kBroadcastTypeCS:
      key = "CS";
      break;
    case Channel::kBroadcastTypeTmm:
      key = shortName ? "Tmm" : "MultimediaBroadcasting";
      break;
    default:
      return std::nullopt;
  }
  return foundation::localizedString(key);
}

}  // namespace

// The casts keep only the low bits of each number, so a network id of 65540 becomes 4. The
// reference id and broadcast type are computed from the narrowed fields, not from the dictionary,
// and must therefore come after them.
Channel::Channel(const Dictionary& info)
    : intensity_(static_cast<uint32_t>(number(info, kIntensity))),
      frequency_(static_cast<uint32_t>(number(info, kFrequency))),
      phyNumber_(static_cast<uint32_t>(number(info, kPhyNumber))),
      threeDigitNumbr_(static_cast<uint16_t>(number(info, kThreeDigitNumber))),
      branchNumber_(static_cast<uint8_t>(number(info, kBranchNumber))),
      originalNetworkId_(static_cast<uint16_t>(number(info, kOriginalNetworkId))),
      transportStreamId_(static_cast<uint16_t>(number(info, kTransportStreamId))),
      serviceId_(static_cast<uint16_t>(number(info, kServiceId))),
      serviceType_(static_cast<uint8_t>(number(info, kServiceType))),
      remoteControlKeyId_(static_cast<uint8_t>(number(info, kRemoteControlKeyId))),
      tsName_(text(info, kTsName)),
      serviceName_(text(info, kServiceName)),
      checked_(boolValue(member(info, kChecked))) {
  channelRefId_ = refIdOf(originalNetworkId_, serviceId_);
  broadcastType_ = broadcastTypeFromNetworkId(originalNetworkId_);
}

// Fields that ChannelInfo does not carry, such as the branch number and the names, keep their
// defaults.
Channel::Channel(const ChannelInfo& info)
    : frequency_(static_cast<uint32_t>(info.frequency)),
      phyNumber_(static_cast<uint32_t>(info.phyNumber)),
      threeDigitNumbr_(static_cast<uint16_t>(info.threeDigitNumber)),
      originalNetworkId_(info.originalNetworkId),
      serviceId_(info.serviceId) {
  channelRefId_ = refIdOf(originalNetworkId_, serviceId_);
  broadcastType_ = broadcastTypeFromNetworkId(originalNetworkId_);
}

// Members are listed by hand, so a new field must be added here or copies will silently lose it.
Channel::Channel(const Channel& o)
    : channelRefId_(o.channelRefId_),
      intensity_(o.intensity_),
      frequency_(o.frequency_),
      phyNumber_(o.phyNumber_),
      threeDigitNumbr_(o.threeDigitNumbr_),
      branchNumber_(o.branchNumber_),
      originalNetworkId_(o.originalNetworkId_),
      transportStreamId_(o.transportStreamId_),
      serviceId_(o.serviceId_),
      serviceType_(o.serviceType_),
      remoteControlKeyId_(o.remoteControlKeyId_),
      tsName_(o.tsName_),
      serviceName_(o.serviceName_),
      checked_(o.checked()),
      broadcastType_(o.broadcastType_) {}

// The reference id is taken as stored rather than recomputed, while the broadcast type is not
// stored and is derived again. All fields are read even after a failure; the caller must check ok
// before using the object.
Channel::Channel(Decoded, const Dictionary& archive, bool& ok) {
  ArchiveReader r(archive);
  intensity_ = static_cast<uint32_t>(r.number(kIntensity));
  channelRefId_ = static_cast<uint32_t>(r.number(kChannelRefId));
  frequency_ = static_cast<uint32_t>(r.number(kArchivedFrequency));
  phyNumber_ = static_cast<uint32_t>(r.number(kPhyNumber));
  threeDigitNumbr_ = static_cast<uint16_t>(r.number(kArchivedThreeDigitNumber));
  branchNumber_ = static_cast<uint8_t>(r.number(kBranchNumber));
  originalNetworkId_ = static_cast<uint16_t>(r.number(kOriginalNetworkId));
  transportStreamId_ = static_cast<uint16_t>(r.number(kTransportStreamId));
  serviceId_ = static_cast<uint16_t>(r.number(kServiceId));
  serviceType_ = static_cast<uint8_t>(r.number(kServiceType));
  remoteControlKeyId_ = static_cast<uint8_t>(r.number(kRemoteControlKeyId));
  tsName_ = r.text(kTsName);
  serviceName_ = r.text(kServiceName);
  checked_ = r.flag(kChecked);
  broadcastType_ = broadcastTypeFromNetworkId(originalNetworkId_);
  ok = r.ok();
}

ChannelPtr Channel::channelWithInfo(const Dictionary& info) {
  return std::make_shared<Channel>(info);
}

ChannelPtr Channel::channelWithChannel(const Channel& other) {
  return std::make_shared<Channel>(other);
}

ChannelPtr Channel::channelWithChannelInfo(const ChannelInfo& info) {
  return std::make_shared<Channel>(info);
}

Dictionary Channel::encodeWithCoder() const {
  Dictionary d;
  // Values go out as signed 32-bit integers, so 0x80000001 is stored as -2147483647. Decoding
  // casts back to unsigned 32 bits and recovers the same bits.
  auto i32 = [](uint64_t v) { return Value(static_cast<int32_t>(static_cast<uint32_t>(v))); };
  d[kIntensity] = i32(intensity_);
  d[kChannelRefId] = i32(channelRefId_);
  d[kArchivedFrequency] = i32(frequency_);
  d[kPhyNumber] = i32(phyNumber_);
  d[kArchivedThreeDigitNumber] = i32(threeDigitNumbr_);
  d[kBranchNumber] = i32(branchNumber_);
  d[kOriginalNetworkId] = i32(originalNetworkId_);
  d[kTransportStreamId] = i32(transportStreamId_);
  d[kServiceId] = i32(serviceId_);
  d[kServiceType] = i32(serviceType_);
  d[kRemoteControlKeyId] = i32(remoteControlKeyId_);
  // Absent names are left out, so they decode as absent and not as empty strings.
  if (tsName_) d[kTsName] = *tsName_;
  if (serviceName_) d[kServiceName] = *serviceName_;
  d[kChecked] = checked();
  return d;
}

// Returns null when the value is not a dictionary or when any key read has the wrong kind; a
// partly decoded channel is never handed out.
ChannelPtr Channel::channelWithCoder(const Value& archive) {
  const Dictionary* d = archive.asDictionary();
  if (!d) return nullptr;
  bool ok = false;
  auto channel = std::shared_ptr<Channel>(new Channel(Decoded{}, *d, ok));
  return ok ? channel : nullptr;
}

// Going through ChannelInfo and back loses the branch number, service type, names and checked
// state.
ChannelInfo Channel::channelInfo() const {
  ChannelInfo info;
  info.originalNetworkId = originalNetworkId_;
  info.serviceId = serviceId_;
  info.threeDigitNumber = threeDigitNumbr_;
  info.phyNumber = static_cast<int32_t>(phyNumber_);
  info.frequency = static_cast<int32_t>(frequency_);
  return info;
}

// Any id not listed, including 0, counts as TR.
int64_t Channel::broadcastTypeFromNetworkId(uint16_t id) {
  switch (id) {
    case 6:
    case 7:
      return kBroadcastTypeCS;
    case 4:
      return kBroadcastTypeBS;
    case kTmmNetworkId:
      return kBroadcastTypeTmm;
    default:
      return kBroadcastTypeTR;
  }
}

// The type sits in different bits by network: the top four for Tmm, bits 7 and 8 otherwise. For
// example 0x8001 gives 8 on Tmm, and 0x0588 gives 3 elsewhere. This is separate from the
// serviceType_ field.
uint8_t Channel::serviceTypeFromServiceId() const {
  if (originalNetworkId_ == kTmmNetworkId) return static_cast<uint8_t>((serviceId_ & 0xF000) >> 12);
  return static_cast<uint8_t>((serviceId_ & 0x180) >> 7);
}

bool Channel::isOneseg() const {
  return broadcastType_ == kBroadcastTypeTR && serviceTypeFromServiceId() == 3;
}

// True when the low three bits are zero: 1024 passes, 1025 does not.
bool Channel::isDefaultService(uint16_t serviceId) { return (serviceId & 7) == 0; }

bool Channel::isTvService() const {
  switch (broadcastType_) {
    case kBroadcastTypeBS:
    case kBroadcastTypeCS:
      return true;
    case kBroadcastTypeTR:
      return serviceTypeFromServiceId() == 0;
    case kBroadcastTypeTmm:
      return serviceTypeFromServiceId() == 8;
    default:
      return false;
  }
}

// A oneseg channel passes whatever its serviceType_, but ids from 0xFFF0 up are refused in either
// case.
bool Channel::isSupportedChannel(const std::vector<int>& types) const {
  const bool listed = std::find(types.begin(), types.end(), int{serviceType_}) != types.end();
  return (listed || isOneseg()) && serviceId_ < 0xFFF0;
}

// Tmm is judged by the service id alone, so neither the type list nor the 0xFFF0 limit applies to
// it.
bool Channel::isVisibleService() const {
  if (broadcastType_ == kBroadcastTypeTmm) return serviceTypeFromServiceId() == 8;
  return isSupportedChannel({1, 2, 165, 166});
}

// Has no special case for Tmm, which must match the list through serviceType_ here.
bool Channel::isPlayableService() const {
  return isSupportedChannel({1, 2, 165, 166, 161, 162, 163});
}

int Channel::compareToServiceId(const Channel& o) const { return sign(serviceId_, o.serviceId_); }

int Channel::compareToThreeDigitNumber(const Channel& o) const {
  if (int c = sign(threeDigitNumbr_, o.threeDigitNumbr_)) return c;
  return sign(branchNumber_, o.branchNumber_);
}

// The top bit places TR and CS after all other channels.
uint32_t Channel::sortId() const {
  const uint32_t group =
      broadcastType_ == kBroadcastTypeTR || broadcastType_ == kBroadcastTypeCS ? 0x80000000u : 0;
  // The branch number is at most 255, so it never spills into the thousands, and the largest sum,
  // 65535255, stays below the group bit. Number 11 with branch 2 gives 11002.
  return group | (uint32_t{threeDigitNumbr_} * 1000 + branchNumber_);
}

int Channel::compareToSortId(const Channel& o) const { return sign(sortId(), o.sortId()); }

// Zero means no number and gives an empty string. Number 11 gives "011", and with branch 2
// "011-2".
std::string Channel::threeDigitAndBranchString() const {
  if (threeDigitNumbr_ == 0) return "";
  char b[32];
  if (branchNumber_ == 0) {
    std::snprintf(b, sizeof b, "%03u", unsigned{threeDigitNumbr_});
  } else {
    std::snprintf(b, sizeof b, "%03u-%u", unsigned{threeDigitNumbr_}, unsigned{branchNumber_});
  }
  return b;
}

// Outside TR the service id is shown in place of the three-digit number, so 5 gives "005".
std::string Channel::displayChannel() const {
  if (broadcastType_ == kBroadcastTypeTR) return threeDigitAndBranchString();
  char b[16];
  std::snprintf(b, sizeof b, "%03u", unsigned{serviceId_});
  return b;
}

// Only an absent service name falls back to the other name; an empty one is returned as it is.
std::optional<std::string> Channel::displayServiceName() const {
  return serviceName_ ? serviceName_ : tsName_;
}

std::optional<std::string> Channel::displayBroadcastTypeName() const {
  return localizedOrNothing(broadcastType_, false);
}

std::optional<std::string> Channel::displayBroadcastTypeShortName() const {
  return localizedOrNothing(broadcastType_, true);
}

// Without a service name, number 11 gives "011 ---", while a Tmm channel gives an empty label.
std::string Channel::listLabelString() const {
  if (broadcastType_ == kBroadcastTypeTmm) return serviceName_.value_or("");
  return threeDigitAndBranchString() + " " + serviceName_.value_or("---");
}

std::string Channel::description() const {
  char b[512];
  // Long names are cut to fit the buffer. The sort id is printed as signed, so TR and CS channels
  // show a negative one: number 11 gives -2147472648.
  std::snprintf(b, sizeof b,
                "channelRefId: %d, broadcastType: %" PRId64
                ", intensity: %u, frequency: %d, phyNumber: %d, threeDigitNumbr: %d, "
                "branchNumber: %d, originalNetworkId: %u, transportStreamId: %u, serviceId: %u, "
                "serviceType: %u, remoteControlKeyId: %u, tsName: %s, serviceName: %s, "
                "checked: %d, sortId:%d",
                static_cast<int>(channelRefId_), broadcastType_, intensity_,
                static_cast<int>(frequency_), static_cast<int>(phyNumber_), int{threeDigitNumbr_},
                int{branchNumber_}, unsigned{originalNetworkId_}, unsigned{transportStreamId_},
                unsigned{serviceId_}, unsigned{serviceType_}, unsigned{remoteControlKeyId_},
                tsName_ ? tsName_->c_str() : "(null)",
                serviceName_ ? serviceName_->c_str() : "(null)", checked() ? 1 : 0,
                static_cast<int>(sortId()));
  return b;
}

Value channelValue(const ChannelPtr& channel) {
  if (!channel) return Value();
  return Value::fromObject(channel);
}

// The const is cast away without copying, so changes made through the result reach the object the
// value refers to.
ChannelPtr channelFromValue(const Value& value) {
  return std::const_pointer_cast<Channel>(value.object<Channel>());
}

// Entries must not be null, as the comparison dereferences them. Channels with equal sort ids keep
// their relative order.
void sortBySortId(ChannelArray& channels) {
  std::stable_sort(channels.begin(), channels.end(), [](const ChannelPtr& a, const ChannelPtr& b) {
    return a->compareToSortId(*b) < 0;
  });
}

// Unlike the sort above, this mixes broadcast types, as only the number and then the branch count.
void sortByThreeDigitNumber(ChannelArray& channels) {
  std::stable_sort(channels.begin(), channels.end(), [](const ChannelPtr& a, const ChannelPtr& b) {
    return a->compareToThreeDigitNumber(*b) < 0;
  });
}

}  // namespace zeph::app

/*
 * Keeps a working channel list, a map of lists by area code mirrored to the settings, and rows
 * parsed from a CSV preset table. Storing a list goes through setChannelListLocked, which updates
 * the map and the settings and makes a sorted copy the working list; loading from the settings
 * fills the map alone, so channels_ still has to be set afterwards. The filters start from
 * filtered(), which copies matching pointers out under the lock, and narrower ones thin that copy
 * without it. Selections by region, prefecture and area pass through presetRows and become names,
 * an area code or channels. The one mutex is not recursive, so code holding it must call the
 * Locked helpers, not the public methods.
 */
#include "ChannelList.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <sstream>

#include "TQLog.h"
#include "UserDefaults.h"
#include "UserDefaultsKeys.h"
#include "platform/foundation/resources.h"

namespace zeph::app {

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

namespace {

bool inAreaRange(uint64_t code) {
  return code >= ChannelList::kFirstAreaCode && code <= ChannelList::kLastAreaCode;
}

// Returns a reference into the dictionary, or to a static null value when the key is absent, so
// the result needs no null check but must not outlive `d`.
const Value& member(const Dictionary& d, std::string_view key) {
  static const Value kNull;
  auto it = d.find(key);
  return it == d.end() ? kNull : it->second;
}

std::string textOf(const Dictionary& d, std::string_view key) {
  if (const std::string* s = member(d, key).asString()) return *s;
  return "";
}

// A row whose network id did not parse has no "originalNetworkId" key and so does not count here.
bool isTmm(const Dictionary& d) {
  const int64_t* onid = member(d, "originalNetworkId").asInteger();
  return onid && *onid == Channel::kTmmNetworkId;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A decimal field as a 32-bit integer: leading blanks and sign, the leading digits (clamped);
// 0 without digits.
int32_t decimalOf(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  bool negative = false;
  // Either sign is consumed, but just '-' is remembered. A blank after the sign ends the number,
  // so "- 5" gives 0.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // The cap is one above INT32_MAX so that the lowest negative value survives: "-2147483648"
    // reaches 2147483648 and is negated to INT32_MIN, while the same digits without a sign are
    // clamped to INT32_MAX below. Capping at each digit also keeps `v * 10` far from overflowing
    // 64 bits, however long the field is.
    v = std::min<int64_t>(v * 10 + (s[i] - '0'), int64_t{INT32_MAX} + 1);
  }
  if (negative) v = -v;
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The parts are views into `s`, so its characters must outlive them. Empty parts are kept, which
// holds the column positions steady: "a,,b" gives three parts, and an empty text gives one empty
// part. The separator must not be empty, or `start` would never advance.
std::vector<std::string_view> split(std::string_view s, std::string_view separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + separator.size();
  }
}

std::vector<std::string> distinctNames(const std::vector<Dictionary>& rows, std::string_view key) {
  std::vector<std::string> names;
  for (const auto& row : rows) {
    std::string name = textOf(row, key);
    // A missing or non-text value arrives as an empty string and is dropped here too. The linear
    // search keeps first-seen order, which a set would lose.
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

// Whether the row's text under the key is the value (no value: any row).
bool matches(const Dictionary& row, std::string_view key, const std::string_view* value) {
  if (!value) return true;
  const std::string* text = member(row, key).asString();
  // A row without text under the key is treated as having an empty name, so it matches an empty
  // value and no other.
  return text ? *text == *value : value->empty();
}

}  // namespace

ChannelList& ChannelList::sharedInstance() {
  static ChannelList instance;
  return instance;
}

ChannelList::ChannelList(foundation::NotificationCenter& center,
                         std::optional<std::filesystem::path> presetFile)
    : presetFile_(std::move(presetFile)) {
  // The callback captures `this` and takes mutex_ through clearAll, so the notification must not
  // be posted by a thread that already holds the lock. clearAll leaves the preset table alone, so
  // the table read below outlasts the notification.
  initialized_ = center.addObserver(InitializedNotification,
                                    [this](const foundation::Notification&) { clearAll(); });
  loadPresetChannelList();
}

// The observer's callback uses the members, so its token is given up before any of them is
// destroyed.
ChannelList::~ChannelList() { initialized_.reset(); }

void ChannelList::setAvailableBroadcastTypeFunction(std::function<int64_t()> function) {
  std::lock_guard lock(mutex_);
  availableBroadcastType_ = std::move(function);
}

std::string ChannelList::storeKey(uint64_t areaCode) {
  char key[64];
  // The cast must agree with the conversion in the format string. snprintf cuts the key at 63
  // characters rather than writing past the buffer.
  std::snprintf(key, sizeof key, keys::ChannelListWithAreaCodeFormat,
                static_cast<unsigned long>(areaCode));
  return key;
}

// ---- Stored lists

void ChannelList::loadChannelList() {
  // The settings are read and decoded into a local map first, so the lock is held just for the
  // merge. Codes without a stored array are not in `loaded` and keep whatever list the object
  // already has.
  std::map<uint64_t, ChannelArray> loaded;
  for (uint64_t code = kFirstAreaCode; code <= kLastAreaCode; ++code) {
    if (auto list = channelsFromStoredValue(UDObject(storeKey(code)))) {
      loaded[code] = std::move(*list);
    }
  }
  std::lock_guard lock(mutex_);
  for (auto& [code, list] : loaded) channelLists_[code] = std::move(list);
}

std::optional<ChannelArray> ChannelList::channelsFromStoredValue(const Value& stored) {
  const Array* array = stored.asArray();
  if (!array) return std::nullopt;
  ChannelArray list;
  for (const Value& archive : *array) {
    if (auto channel = Channel::channelWithCoder(archive)) list.push_back(std::move(channel));
  }
  return list;
}

// Nothing means that no list is held for the area; a list that was stored empty comes back as an
// empty array.
std::optional<ChannelArray> ChannelList::channelListWithAreaCode(uint64_t areaCode) const {
  if (!inAreaRange(areaCode)) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = channelLists_.find(areaCode);
  if (it == channelLists_.end()) return std::nullopt;
  return it->second;
}

// The caller holds mutex_. `list` may be channels_ itself, as in saveChannelCheckedInfo, so
// channels_ must not be changed before the last use of `list`.
void ChannelList::setChannelListLocked(const std::optional<ChannelArray>& list, uint64_t code) {
  TQLog("setChannelList: count=%d, areaCode: %u", list ? static_cast<int>(list->size()) : 0,
        static_cast<unsigned>(code));
  // An area outside the range returns before the map and the settings are touched.
  if (!inAreaRange(code)) {
    channels_.reset();
    return;
  }
  // The map and the settings keep the caller's order; sorting applies to channels_ alone. An empty
  // list is stored as an empty array and reads back as an empty list, whereas nothing deletes the
  // key.
  if (list) {
    channelLists_[code] = *list;
    Array stored;
    stored.reserve(list->size());
    for (const auto& channel : *list) stored.emplace_back(channel->encodeWithCoder());
    UDSetObject(Value(std::move(stored)), storeKey(code));
  } else {
    channelLists_.erase(code);
    UDRemoveObject(storeKey(code));
  }
  if (list) {
    // Sorting a copy leaves the caller's list as it was, and keeps `list` intact when it refers to
    // channels_.
    ChannelArray sorted = *list;
    sortBySortId(sorted);
    channels_ = std::move(sorted);
  } else {
    channels_.reset();
  }
}

void ChannelList::setChannelList(const std::optional<ChannelArray>& list, uint64_t areaCode) {
  std::lock_guard lock(mutex_);
  setChannelListLocked(list, areaCode);
}

void ChannelList::saveChannelCheckedInfo() {
  // Without a stored area code the default 0 falls outside the range, so the call then stores
  // nothing and clears channels_.
  const auto areaCode = static_cast<uint8_t>(UDIntegerWithDefault(keys::UDKeyForAreaCode, 0));
  std::lock_guard lock(mutex_);
  setChannelListLocked(channels_, areaCode);
}

void ChannelList::clearAll() {
  std::lock_guard lock(mutex_);
  // Runs the locked helper per code because it also removes the list from the settings;
  // setChannelList would lock mutex_ a second time and deadlock.
  for (uint64_t code = kFirstAreaCode; code <= kLastAreaCode; ++code) {
    setChannelListLocked(std::nullopt, code);
  }
  channels_.reset();
  // setChannelLists accepts any key, so the map can hold codes that the loop above does not reach.
  channelLists_.clear();
  currentChannel_.reset();
}

// Copies the list of pointers, not the channels. A check mark changed through one of them is
// therefore what saveChannelCheckedInfo later encodes, while adding or removing entries in the
// copy does not affect channels_.
std::optional<ChannelArray> ChannelList::channels() const {
  std::lock_guard lock(mutex_);
  return channels_;
}

// Replaces the working list as given: it is not sorted, and neither the map nor the settings
// change. Use setChannelList for those.
void ChannelList::setChannels(std::optional<ChannelArray> channels) {
  std::lock_guard lock(mutex_);
  channels_ = std::move(channels);
}

ChannelPtr ChannelList::currentChannel() const {
  std::lock_guard lock(mutex_);
  return currentChannel_;
}

void ChannelList::setCurrentChannel(ChannelPtr channel) {
  std::lock_guard lock(mutex_);
  currentChannel_ = std::move(channel);
}

std::map<uint64_t, ChannelArray> ChannelList::channelLists() const {
  std::lock_guard lock(mutex_);
  return channelLists_;
}

// Changes memory alone; the stored lists stay as they are, and loadChannelList would put them back
// over entries with the same code.
void ChannelList::setChannelLists(std::map<uint64_t, ChannelArray> lists) {
  std::lock_guard lock(mutex_);
  channelLists_ = std::move(lists);
}

// ---- Look-ups

ChannelPtr ChannelList::channelWithIdLocked(uint64_t id) const {
  if (!channels_) return nullptr;
  for (const auto& c : *channels_) {
    if (c->channelRefId() == id) return c;
  }
  return nullptr;
}

ChannelPtr ChannelList::channelWithId(uint64_t channelRefId) const {
  std::lock_guard lock(mutex_);
  return channelWithIdLocked(channelRefId);
}

ChannelPtr ChannelList::channelWithServiceName(const std::optional<std::string>& name) const {
  if (!name) {
    TQLog("serviceName == nil");
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  if (!channels_) return nullptr;
  for (const auto& c : *channels_) {
    // Channels without a service name are passed over. An empty text is a prefix of any name, so
    // it returns the first channel that has one.
    if (c->serviceName() && c->serviceName()->starts_with(*name)) return c;
  }
  return nullptr;
}

ChannelPtr ChannelList::channelWithServiceId(uint16_t serviceId, uint16_t onid) const {
  // These filters keep visible services alone, so a hidden service is not found even if its id
  // matches. They lock for themselves, so mutex_ must not be held here.
  ChannelArray list = onid == 6 || onid == 7 ? filteredChannelListCS()
                      : onid == 4            ? filteredChannelListBS()
                                             : filteredChannelListTR();
  for (const auto& c : list) {
    if (c->serviceId() == serviceId) return c;
  }
  return nullptr;
}

ChannelPtr ChannelList::ChannelWithAnotherSegment(const Channel& channel) const {
  // Network and stream must both agree, since a stream id by itself does not identify the
  // broadcaster. The argument need not be in the list; just its ids and its segment are compared.
  for (const auto& c : filteredChannelListTR()) {
    if (c->originalNetworkId() == channel.originalNetworkId() &&
        c->transportStreamId() == channel.transportStreamId() && c->isDefaultService() &&
        c->isOneseg() != channel.isOneseg()) {
      return c;
    }
  }
  return nullptr;
}

ChannelArray ChannelList::channelListWithIndex(uint32_t index) const {
  static constexpr int64_t kWaves[] = {Channel::kBroadcastTypeTR, Channel::kBroadcastTypeBS,
                                       Channel::kBroadcastTypeCS, Channel::kBroadcastTypeTmm};
  // The bound must equal the length of kWaves, or a large index would read past the table. Unlike
  // the filteredChannelList methods, this one does not test visibility, so hidden services are
  // included.
  const int64_t wave = index < 4 ? kWaves[index] : Channel::kBroadcastTypeTR;
  return filtered([wave](const Channel& c) { return c.broadcastType() == wave; });
}

ChannelArray ChannelList::channelsWith(uint16_t threeDigitNumber, uint64_t index) const {
  ChannelArray out;
  // Indexes other than 0 yield an empty list or nothing, and both end up as an empty result here.
  for (const auto& c : filteredChannelListWithIndex(index).value_or(ChannelArray{})) {
    if (c->threeDigitNumbr() == threeDigitNumber) out.push_back(c);
  }
  return out;
}

ChannelPtr ChannelList::channelWith(uint16_t threeDigitNumber, uint8_t branchNumber,
                                    uint32_t index) const {
  ChannelPtr found;
  for (const auto& c : filteredThreeDigitChannelListWithIndex(index).value_or(ChannelArray{})) {
    // The loop does not stop at a match, so a later duplicate of the same number and branch
    // replaces an earlier one. The candidates are playable services, which need not be the visible
    // ones that channelsWith searches.
    if (c->threeDigitNumbr() == threeDigitNumber && c->branchNumber() == branchNumber) found = c;
  }
  // The caller gets its own channel, so changes made to it do not reach the working list.
  return found ? Channel::channelWithChannel(*found) : nullptr;
}

// The stored value is the low 32 bits of the reference id; -1 (or nothing) is none.
ChannelPtr ChannelList::storedChannel(const char* key) const {
  const int32_t stored = UDIntegerWithDefault(key, -1);
  if (stored == -1) return nullptr;
  // Going through uint32_t prevents sign extension when the value widens to 64 bits: a stored -2
  // looks up 4294967294, not 18446744073709551614.
  return channelWithId(static_cast<uint32_t>(stored));
}

ChannelPtr ChannelList::lastChannelFullseg() const {
  return storedChannel(keys::UDKeyForLastChannelFull);
}

ChannelPtr ChannelList::lastChannelOneseg() const {
  return storedChannel(keys::UDKeyForLastChannelOne);
}

ChannelPtr ChannelList::lastChanneWithSegment(bool oneseg) const {
  return oneseg ? lastChannelOneseg() : lastChannelFullseg();
}

// ---- Filters

ChannelArray ChannelList::filtered(const Predicate& keep) const {
  std::lock_guard lock(mutex_);
  ChannelArray out;
  if (!channels_) return out;
  for (const auto& c : *channels_) {
    if (keep(*c)) out.push_back(c);
  }
  return out;
}

ChannelArray ChannelList::filteredChannelListALL() const {
  std::function<int64_t()> waves;
  {
    std::lock_guard lock(mutex_);
    // Copying the function lets another thread replace it through the setter while this call is
    // still using the old one.
    waves = availableBroadcastType_;
  }
  // Asked outside the lock: the answer may come from the receiver.
  const int64_t mask = waves ? waves() : 0;
  return filtered(
      [mask](const Channel& c) { return c.isVisibleService() && (c.broadcastType() & mask) != 0; });
}

ChannelArray ChannelList::filteredChannelListTR() const {
  return filtered([](const Channel& c) {
    return c.isVisibleService() && c.broadcastType() == Channel::kBroadcastTypeTR;
  });
}

// Tests for playable rather than visible services. channelWith relies on this through
// filteredThreeDigitChannelListWithIndex, so swapping the test would change which numbers can be
// entered.
ChannelArray ChannelList::filteredThreeDigitChannelListTR() const {
  return filtered([](const Channel& c) {
    return c.isPlayableService() && c.broadcastType() == Channel::kBroadcastTypeTR;
  });
}

ChannelArray ChannelList::filteredChannelListBS() const {
  return filtered([](const Channel& c) {
    return c.isVisibleService() && c.broadcastType() == Channel::kBroadcastTypeBS;
  });
}

ChannelArray ChannelList::filteredChannelListCS() const {
  return filtered([](const Channel& c) {
    return c.isVisibleService() && c.broadcastType() == Channel::kBroadcastTypeCS;
  });
}

namespace {

// Works on its own copy of the list, so no lock is needed, and erase_if preserves the order of the
// channels that stay.
ChannelArray keep(ChannelArray list, const std::function<bool(const Channel&)>& predicate) {
  std::erase_if(list, [&](const ChannelPtr& c) { return !predicate(*c); });
  return list;
}

bool isChecked(const Channel& c) { return c.checked(); }

}  // namespace

ChannelArray ChannelList::filteredChannelListFullseg() const {
  return keep(filteredChannelListTR(), [](const Channel& c) { return !c.isOneseg(); });
}

ChannelArray ChannelList::filteredChannelListOneseg() const {
  return keep(filteredChannelListTR(), [](const Channel& c) { return c.isOneseg(); });
}

ChannelArray ChannelList::filteredChannelListWithSegment(bool oneseg) const {
  return oneseg ? filteredChannelListOneseg() : filteredChannelListFullseg();
}

ChannelArray ChannelList::checkedChannelListALL() const {
  return keep(filteredChannelListALL(), isChecked);
}

ChannelArray ChannelList::checkedChannelListTR() const {
  return keep(filteredChannelListTR(), isChecked);
}

ChannelArray ChannelList::checkedChannelListBS() const {
  return keep(filteredChannelListBS(), isChecked);
}

ChannelArray ChannelList::checkedChannelListCS() const {
  return keep(filteredChannelListCS(), isChecked);
}

ChannelArray ChannelList::checkedChannelListTmm() const {
  return filtered([](const Channel& c) {
    return c.broadcastType() == Channel::kBroadcastTypeTmm && c.checked() && c.isVisibleService();
  });
}

ChannelArray ChannelList::checkedChannelListFullseg() const {
  return keep(checkedChannelListTR(), [](const Channel& c) { return !c.isOneseg(); });
}

ChannelArray ChannelList::checkedChannelListOneseg() const {
  return keep(checkedChannelListTR(), [](const Channel& c) { return c.isOneseg(); });
}

ChannelArray ChannelList::checkedChannelListWithSegment(bool oneseg) const {
  return oneseg ? checkedChannelListOneseg() : checkedChannelListFullseg();
}

std::optional<ChannelArray> ChannelList::checkedChannelListWithBroadcastType(int64_t type) const {
  // Compares whole values, not bits: a combined mask such as 3 (terrestrial and BS) falls to the
  // default and gives nothing.
  switch (type) {
    case Channel::kBroadcastTypeTR:
      return checkedChannelListTR();
    case Channel::kBroadcastTypeBS:
      return checkedChannelListBS();
    case Channel::kBroadcastTypeCS:
      return checkedChannelListCS();
    case Channel::kBroadcastTypeTmm:
      return checkedChannelListTmm();
    default:
      return std::nullopt;
  }
}

// An empty list marks an index that is known but has no channels here, and nothing marks an
// unknown one. channelsWith treats the two alike, but other callers can tell them apart.
std::optional<ChannelArray> ChannelList::filteredChannelListWithIndex(uint64_t index) const {
  if (index == 0) return filteredChannelListTR();
  if (index == 1 || index == 2) return ChannelArray{};
  return std::nullopt;
}

std::optional<ChannelArray> ChannelList::filteredThreeDigitChannelListWithIndex(
    uint32_t index) const {
  if (index == 0) return filteredThreeDigitChannelListTR();
  if (index == 1 || index == 2) return ChannelArray{};
  return std::nullopt;
}

// ---- Preset table

bool ChannelList::tryParseHexFromString(std::string_view s, uint32_t* value) {
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  auto isHex = [&](size_t at) {
    return at < s.size() && std::isxdigit(static_cast<unsigned char>(s[at]));
  };
  // The prefix is skipped just when a digit follows it. "0x1F" gives 31, while a bare "0x" is read
  // as the digit 0 and stops at the 'x', so it succeeds with 0.
  if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && isHex(i + 2)) {
    i += 2;
  }
  if (!isHex(i)) return false;
  uint64_t v = 0;
  for (; isHex(i); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    // Digits sort before letters, so the comparison separates them: '7' gives 7 and 'f' gives 15.
    // The value sticks at UINT32_MAX, and from there one more step still fits in 64 bits. Text
    // after the last digit is ignored.
    v = std::min<uint64_t>(v * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10),
                           UINT32_MAX);
  }
  if (value) *value = static_cast<uint32_t>(v);
  return true;
}

std::vector<Dictionary> ChannelList::presetChannelInfosFromText(std::string_view text) {
  std::vector<Dictionary> infos;
  for (std::string_view line : split(text, "\r\n")) {
    const std::vector<std::string_view> fields = split(line, ",");
    // Also drops the empty last part that a closing CRLF leaves. Fields beyond the fourteenth are
    // allowed and ignored.
    if (fields.size() < kPresetColumns) continue;
    uint32_t sidA = 0, sidB = 0;
    // A service id of 0 means that the line has no such service, and a field that does not parse
    // is treated the same way.
    if (!tryParseHexFromString(fields[8], &sidA)) sidA = 0;
    if (!tryParseHexFromString(fields[9], &sidB)) sidB = 0;
    std::optional<Dictionary> a, b;
    if (sidA != 0) {
      a = Dictionary{{"serviceId", sidA},
                     {"intensity", 100},
                     {"serviceType", 1},
                     {"branchNumber", 0},
                     {"checked", true}};
    }
    if (sidB != 0) {
      b = Dictionary{{"serviceId", sidB},
                     {"intensity", 100},
                     {"serviceType", 192},
                     {"branchNumber", 0},
                     {"checked", true}};
    }
    if (!a && !b) continue;
    uint32_t onid = 0;
    // A failed parse is remembered separately, because a missing network id is left out of the row
    // below instead of being written as 0.
    const bool hasNetwork = tryParseHexFromString(fields[7], &onid);
    const int32_t key = decimalOf(fields[3]);
    auto threeDigit = [&](uint32_t sid) -> int64_t {
      if (hasNetwork && onid == Channel::kTmmNetworkId) return 0;
      // The key gives the tens, the low three bits of the service id the units, and bits 7 and 8
      // add steps of 200. With key 1, service 0x0400 gives 10 + 1 + 0 + 0 = 11, 0x0401 gives 12,
      // and 0x0588 gives 10 + 1 + 0 + 3 * 200 = 611. Widening the key first keeps a clamped, very
      // large one from overflowing.
      return int64_t{key} * 10 + 1 + (sid & 7) + ((sid >> 7) & 3) * 200;
    };
    for (size_t column = 0; column < kPresetColumns; ++column) {
      const std::string_view f = fields[column];
      // Both services of a line share these columns; the values that differ between them, such as
      // the three-digit number, are written separately.
      auto put = [&](const char* name, const Value& v) {
        if (a) (*a)[name] = v;
        if (b) (*b)[name] = v;
      };
      switch (column) {
        case 0:
          put("region", f);
          break;
        case 1:
          put("prefecture", f);
          break;
        case 2:
          put("area", f);
          break;
        case 3:
          put("remoteControlKeyId", key);
          if (a) (*a)["threeDigitNumber"] = threeDigit(sidA);
          if (b) (*b)["threeDigitNumber"] = threeDigit(sidB);
          break;
        case 4:
          put("phyNumber", decimalOf(f));
          break;
        case 5:
          put("frequency", decimalOf(f));
          break;
        case 6:
          put("tsName", f);
          break;
        case 10:
          put("areaCode", decimalOf(f));
          break;
        case 12:
          put("serviceName", f);
          break;
        case 13: {
          uint32_t tsid = 0;
          if (!tryParseHexFromString(f, &tsid)) tsid = 0;
          put("transportStreamId", tsid);
          break;
        }
        // Columns 7, 8 and 9 were read before the loop, and column 11 is not used.
        default:
          break;
      }
    }
    if (hasNetwork) {
      if (a) (*a)["originalNetworkId"] = onid;
      if (b) (*b)["originalNetworkId"] = onid;
    }
    // The column 8 service goes in before the column 9 one of the same line, which fixes the order
    // of the rows that later queries return.
    if (a) infos.push_back(std::move(*a));
    if (b) infos.push_back(std::move(*b));
  }
  return infos;
}

void ChannelList::loadPresetChannelList() {
  const std::filesystem::path file =
      presetFile_ ? *presetFile_ : foundation::Bundle::main().resource("channellist.csv");
  // Binary mode keeps the CRLF pairs as they are. On a platform whose text mode turns them into
  // LF, the split would find a single line.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened leaves the text empty, so the table is replaced by an empty one
  // without an error. The count logged below is then 1, since splitting an empty text gives one
  // part.
  if (in) text << in.rdbuf();
  const std::string contents = text.str();
  TQLog("lines.count: %u", static_cast<unsigned>(split(contents, "\r\n").size()));
  std::vector<Dictionary> infos = presetChannelInfosFromText(contents);
  TQLog("ma.count: %d", static_cast<int>(infos.size()));
  // Reading and parsing are finished by now, so readers wait just for the move.
  std::lock_guard lock(mutex_);
  presetChannelInfos_ = std::move(infos);
}

std::vector<Dictionary> ChannelList::presetChannelInfos() const {
  std::lock_guard lock(mutex_);
  return presetChannelInfos_;
}

void ChannelList::setPresetChannelInfos(std::vector<Dictionary> infos) {
  std::lock_guard lock(mutex_);
  presetChannelInfos_ = std::move(infos);
}

std::vector<Dictionary> ChannelList::presetRows(const std::string_view* region,
                                                const std::string_view* prefecture,
                                                const std::string_view* area) const {
  std::lock_guard lock(mutex_);
  std::vector<Dictionary> rows;
  for (const auto& row : presetChannelInfos_) {
    // Null stands for any name, which an empty view could not express, since that matches rows
    // without a name. The network test comes first, so such rows are in the result whatever was
    // asked for, and the callers below have to expect them.
    if (isTmm(row) || (matches(row, "region", region) && matches(row, "prefecture", prefecture) &&
                       matches(row, "area", area))) {
      rows.push_back(row);
    }
  }
  return rows;
}

std::vector<Dictionary> ChannelList::presetChannelInfoWithRegion(std::string_view region) const {
  return presetRows(&region, nullptr, nullptr);
}

std::vector<Dictionary> ChannelList::presetChannelInfoWithRegion(
    std::string_view region, std::string_view prefecture) const {
  return presetRows(&region, &prefecture, nullptr);
}

std::vector<Dictionary> ChannelList::presetChannelInfoWithRegion(std::string_view region,
                                                                 std::string_view prefecture,
                                                                 std::string_view area) const {
  return presetRows(&region, &prefecture, &area);
}

std::vector<std::string> ChannelList::regions() const {
  return distinctNames(presetChannelInfos(), "region");
}

std::vector<std::string> ChannelList::prefecturesWithRegion(std::string_view region) const {
  // The rows that presetRows adds regardless of region are included, so a prefecture named in one
  // of them is listed too.
  return distinctNames(presetChannelInfoWithRegion(region), "prefecture");
}

std::vector<std::string> ChannelList::areasWithRegion(std::string_view region,
                                                      std::string_view prefecture) const {
  return distinctNames(presetChannelInfoWithRegion(region, prefecture), "area");
}

int64_t ChannelList::areaCodeWithRegion(std::string_view region, std::string_view prefecture,
                                        std::string_view area) const {
  std::optional<int64_t> tmm;
  for (const auto& row : presetChannelInfoWithRegion(region, prefecture, area)) {
    const int64_t code = integerValue(member(row, "areaCode"));
    // A code from 10 to 62 ends the search at once, while one from 1 to 6 is just noted, because
    // rows added regardless of area may come first in the table. Codes 3 then 27 give 27; 3 alone
    // gives 3.
    if (code >= 10 && code <= 62) return code;
    if (!tmm && code >= 1 && code <= 6) tmm = code;
  }
  return tmm.value_or(-1);
}

ChannelArray ChannelList::presetChannelListWithRegion(std::string_view region,
                                                      std::string_view prefecture,
                                                      std::string_view area,
                                                      int64_t broadcastType) const {
  ChannelArray out;
  for (const auto& row : presetChannelInfoWithRegion(region, prefecture, area)) {
    auto channel = Channel::channelWithInfo(row);
    // The argument is a mask, so 9 keeps terrestrial (1) and Tmm (8) channels together, and 0
    // keeps none. This test is also what removes the Tmm rows when their bit is not asked for.
    if ((channel->broadcastType() & broadcastType) != 0) out.push_back(std::move(channel));
  }
  sortByThreeDigitNumber(out);
  return out;
}

}  // namespace zeph::app

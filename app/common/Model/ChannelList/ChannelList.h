// The channels of the user's area: the list the player tunes from and the windows, the guide
// and the HTML bridge show, one stored list per area code (10 to 62) in the settings, the
// preset table "channellist.csv" (regions, prefectures and areas of the first-run and scan
// settings, and preset channels of an area), the channel shown, and the look-ups by id, number
// and segment the model uses. One lock guards it all: a finished scan stores its list from the
// receiver's thread while the main thread and the bridge's queue read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Channel.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/value.h"

namespace zeph::app {

inline constexpr char InitializedNotification[] = "InitializedNotification";

class ChannelList {
 public:
  static constexpr uint64_t kFirstAreaCode = 10;
  static constexpr uint64_t kLastAreaCode = 62;
  static constexpr size_t kPresetColumns = 14;

  // The list of the process (made once, on first use), with the main bundle's preset table.
  static ChannelList& sharedInstance();

  // Observes "InitializedNotification" on `center` and reads the preset table from `presetFile`
  // (the main bundle's "channellist.csv" when none is given). Stored lists are not loaded.
  explicit ChannelList(
      foundation::NotificationCenter& center = foundation::NotificationCenter::defaultCenter(),
      std::optional<std::filesystem::path> presetFile = std::nullopt);
  ~ChannelList();
  ChannelList(const ChannelList&) = delete;
  ChannelList& operator=(const ChannelList&) = delete;

  // The waves the connected tuner receives (wave bits), for `filteredChannelListALL`; none
  // (0) until a function is given.
  void setAvailableBroadcastTypeFunction(std::function<int64_t()> function);

  // ---- Stored lists
  // Reads the stored list of every area code 10 to 62 whose value is an array (channels that
  // do not decode are left out); `channels` is not touched.
  void loadChannelList();
  // The area's list; nothing outside 10 to 62 or without one.
  std::optional<ChannelArray> channelListWithAreaCode(uint64_t areaCode) const;
  // Inside 10 to 62: keeps and stores the list under the area (nothing removes it); outside
  // only clears `channels`. `channels` becomes the list sorted by `sortId`.
  void setChannelList(const std::optional<ChannelArray>& list, uint64_t areaCode);
  // Stores `channels` (their check marks) under the stored area code ("UDKeyForAreaCode", 0).
  void saveChannelCheckedInfo();
  // Removes every stored list and empties the object.
  void clearAll();

  std::optional<ChannelArray> channels() const;
  void setChannels(std::optional<ChannelArray> channels);
  ChannelPtr currentChannel() const;
  void setCurrentChannel(ChannelPtr channel);
  std::map<uint64_t, ChannelArray> channelLists() const;
  void setChannelLists(std::map<uint64_t, ChannelArray> lists);

  // ---- Look-ups over `channels`
  ChannelPtr channelWithId(uint64_t channelRefId) const;
  // The first channel whose service name begins with the text.
  ChannelPtr channelWithServiceName(const std::optional<std::string>& serviceName) const;
  // In the CS list for networks 6 and 7, the BS list for 4, else the terrestrial list.
  ChannelPtr channelWithServiceId(uint16_t serviceId, uint16_t originalNetworkId) const;
  // The service number 0 of the same stream on the other segment.
  ChannelPtr ChannelWithAnotherSegment(const Channel& channel) const;
  // Wave 1, 2, 4, 8 for index 0, 1, 2, 3; above 3 terrestrial.
  ChannelArray channelListWithIndex(uint32_t index) const;
  ChannelArray channelsWith(uint16_t threeDigitNumber, uint64_t broadcastIndex) const;
  // A copy of the last matching channel.
  ChannelPtr channelWith(uint16_t threeDigitNumber, uint8_t branchNumber,
                         uint32_t broadcastIndex) const;
  // The channels stored as "UDKeyForLastChannelFull" and "UDKeyForLastChannelOne".
  ChannelPtr lastChannelFullseg() const;
  ChannelPtr lastChannelOneseg() const;
  ChannelPtr lastChanneWithSegment(bool oneseg) const;

  // ---- Filters, in `channels` order
  ChannelArray filteredChannelListALL() const;
  ChannelArray filteredChannelListTR() const;
  ChannelArray filteredThreeDigitChannelListTR() const;
  ChannelArray filteredChannelListBS() const;
  ChannelArray filteredChannelListCS() const;
  ChannelArray filteredChannelListFullseg() const;
  ChannelArray filteredChannelListOneseg() const;
  ChannelArray filteredChannelListWithSegment(bool oneseg) const;
  ChannelArray checkedChannelListALL() const;
  ChannelArray checkedChannelListTR() const;
  ChannelArray checkedChannelListBS() const;
  ChannelArray checkedChannelListCS() const;
  ChannelArray checkedChannelListTmm() const;
  ChannelArray checkedChannelListFullseg() const;
  ChannelArray checkedChannelListOneseg() const;
  ChannelArray checkedChannelListWithSegment(bool oneseg) const;
  // Nothing for a value other than 1, 2, 4 or 8.
  std::optional<ChannelArray> checkedChannelListWithBroadcastType(int64_t broadcastType) const;
  // Index 0 terrestrial, 1 and 2 empty, others nothing.
  std::optional<ChannelArray> filteredChannelListWithIndex(uint64_t index) const;
  std::optional<ChannelArray> filteredThreeDigitChannelListWithIndex(uint32_t index) const;

  // ---- Preset table
  // Lines split on CRLF, fields on ","; one dictionary per full-segment (column 8) and
  // one-segment (column 9) service of a line of at least 14 fields, in file order.
  static std::vector<foundation::Dictionary> presetChannelInfosFromText(std::string_view text);
  // Hexadecimal with an optional "0x" and leading blanks; writes only on success.
  static bool tryParseHexFromString(std::string_view text, uint32_t* value);
  void loadPresetChannelList();
  std::vector<foundation::Dictionary> presetChannelInfos() const;
  void setPresetChannelInfos(std::vector<foundation::Dictionary> infos);
  // The rows of a region, prefecture and area, always with the ISDB-Tmm rows.
  std::vector<foundation::Dictionary> presetChannelInfoWithRegion(std::string_view region) const;
  std::vector<foundation::Dictionary> presetChannelInfoWithRegion(
      std::string_view region, std::string_view prefecture) const;
  std::vector<foundation::Dictionary> presetChannelInfoWithRegion(std::string_view region,
                                                                  std::string_view prefecture,
                                                                  std::string_view area) const;
  // Distinct non-empty names in first-seen order.
  std::vector<std::string> regions() const;
  std::vector<std::string> prefecturesWithRegion(std::string_view region) const;
  std::vector<std::string> areasWithRegion(std::string_view region,
                                           std::string_view prefecture) const;
  // The first area code 10 to 62 of the area's rows, else the first 1 to 6, else -1.
  int64_t areaCodeWithRegion(std::string_view region, std::string_view prefecture,
                             std::string_view area) const;
  // The area's preset channels of the waves in the mask, by three-digit number and branch.
  ChannelArray presetChannelListWithRegion(std::string_view region, std::string_view prefecture,
                                           std::string_view area, int64_t broadcastType) const;

  // The channels of a stored list: nothing when the value is not an array; channels that do
  // not decode are left out.
  static std::optional<ChannelArray> channelsFromStoredValue(const foundation::Value& stored);
  // "ChannelListWithAreaCode_<code>".
  static std::string storeKey(uint64_t areaCode);

 private:
  using Predicate = std::function<bool(const Channel&)>;
  ChannelArray filtered(const Predicate& keep) const;
  ChannelPtr channelWithIdLocked(uint64_t id) const;  // under mutex_
  ChannelPtr storedChannel(const char* key) const;
  // The preset rows of the region, prefecture and area given (none: any), with ISDB-Tmm rows.
  std::vector<foundation::Dictionary> presetRows(const std::string_view* region,
                                                 const std::string_view* prefecture,
                                                 const std::string_view* area) const;
  void setChannelListLocked(const std::optional<ChannelArray>& list, uint64_t areaCode);

  mutable std::mutex mutex_;
  std::optional<ChannelArray> channels_;
  ChannelPtr currentChannel_;
  std::vector<foundation::Dictionary> presetChannelInfos_;
  std::map<uint64_t, ChannelArray> channelLists_;
  std::function<int64_t()> availableBroadcastType_;
  const std::optional<std::filesystem::path> presetFile_;
  foundation::ObserverToken initialized_;
};

}  // namespace zeph::app

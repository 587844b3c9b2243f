// The records of the programme guide: one event of one service (`EPGItem`, or a placeholder for
// a stretch without one), all items of one service arranged into eight broadcast days
// (`EPGItems`), the day functions, and the now-watching programme (`Event`).
//
// A broadcast day starts at 04:00 Japan time and lasts 86,400 seconds; day 0 holds "now"
// (`modelNow`). Times are instants in seconds since 1970.
//
// Items are shared (`EPGItemPtr`) and never change after construction, apart from three caches
// (main genre, start minute text, referred item of a shared event), which are guarded, so lists
// go to any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/Model/Channel/Channel.h"
#include "platform/foundation/settings_codec.h"
#include "platform/foundation/value.h"

namespace zeph::app {

class EPGItem;
using EPGItemPtr = std::shared_ptr<EPGItem>;
using EPGItemList = std::vector<EPGItemPtr>;

// The guide's look-up of an event by network, service and event id, which shared events use to
// find the item they refer to. The programme guide installs its own; none: nothing is found.
using EPGItemLookup =
    std::function<EPGItemPtr(uint16_t originalNetworkId, uint16_t serviceId, uint16_t eventId)>;
// Installs the look-up and answers a ticket; `removeEpgItemLookup` with the ticket takes it away
// again (unless another was installed since). A look-up runs under no lock of its own, and one
// in flight keeps what its function holds, so the look-up must hold what it reads.
uint64_t installEpgItemLookup(EPGItemLookup lookup);
void removeEpgItemLookup(uint64_t ticket);

class EPGItem {
 public:
  static constexpr uint8_t kNoGenre = 255;
  using InfoEntries = std::vector<std::pair<std::string, foundation::Value>>;

  // From an info dictionary. Always read: "startTime" (date), "duration" (seconds), "exist".
  // For an existing event also "eventId" and "share"; for a shared one "refer_serviceId",
  // "refer_eventId" and "sharedEpgItem" (an item as an object value); then "eventName",
  // "eventDescription", "component_video", "component_audio", "component_subtitle", "items",
  // "genres", "rating", "ca_pay_service", "originalNetworkId" and "serviceId". Missing keys
  // and values of another kind leave 0 or nothing; "channel" is ignored.
  explicit EPGItem(const foundation::Dictionary& info);
  static EPGItemPtr epgItemWithInfo(const foundation::Dictionary& info);
  // A placeholder: no event, only a start and a length.
  static EPGItemPtr placeholder(double startTime, int64_t duration);

  // The info dictionary and its entries in key order: "startTime", "duration", "exist", and
  // for an existing event "eventId", "share", ("refer_serviceId", "refer_eventId",
  // "sharedEpgItem"), "eventName", "eventDescription", "component_video", "component_audio",
  // "component_subtitle", "items", "genres", "rating", "ca_pay_service", "originalNetworkId",
  // "serviceId". Values that are not set are left out.
  foundation::Dictionary info() const;
  InfoEntries infoEntries() const;

  // The stored form: the info keys (every number always, objects when set) with "genre" and
  // "minuteString" (when computed); a referred item nested in its own stored form without its
  // cache. The fuzzy name is not stored.
  foundation::Dictionary encodeWithCoder() const;
  // The stored form written as settings text, without building the dictionary.
  void writeArchive(foundation::SettingsWriter& writer) const;
  // An item of the stored form, reading each key only when present (so it has no fuzzy name);
  // nothing when the value is not a dictionary.
  static EPGItemPtr epgItemWithCoder(const foundation::Value& archive);

  // Own fields.
  bool exist() const { return exist_; }
  uint16_t eventId() const { return eventId_; }
  bool share() const { return share_; }
  uint16_t refer_serviceId() const { return referServiceId_; }
  uint16_t refer_eventId() const { return referEventId_; }
  const std::optional<double>& startTime() const { return startTime_; }
  int64_t duration() const { return duration_; }
  uint16_t originalNetworkId() const { return originalNetworkId_; }
  uint16_t serviceId() const { return serviceId_; }
  // Start plus duration; nothing without a start.
  std::optional<double> endTime() const;

  // Fields of the event; a shared event answers those of the item it refers to (that item's
  // own fields, one level: broadcast chains and loops of shared events end there), or nothing
  // while that item is not found.
  std::optional<std::string> eventName() const;
  std::optional<std::string> fuzzyEventName() const;
  std::optional<std::string> eventDescription() const;
  std::optional<foundation::Array> component_video() const;
  std::optional<foundation::Array> component_audio() const;
  std::optional<foundation::Array> component_subtitle() const;
  std::optional<foundation::Array> items() const;
  uint8_t rating() const;
  uint8_t ca_pay_service() const;
  // The raw genre bytes (high nibble main genre, low nibble sub-genre).
  std::vector<uint8_t> genreBytes() const;
  // [{"main": byte >> 4, "sub": byte & 15}] of the bytes below 0xC0.
  foundation::Array genres() const;
  // The main genre of the first listed genre, kept once derived; 255 when none.
  uint8_t genre() const;
  // The genre's name; above 11 (255 among them) the name of genre 15.
  std::optional<std::string> genreString() const;

  // The referred item of a shared event (nothing for one that is not shared), asked of the
  // guide when none is kept yet; a look-up that finds nothing is repeated next time.
  EPGItemPtr sharedEpgItem() const;
  // Replaces the kept referred item (a copy without its own kept item, so items never hold
  // each other).
  void setSharedEpgItem(const EPGItemPtr& item) const;

  // The channel of the shared channel list with the item's ids, and from it the number and
  // the name.
  ChannelPtr channel() const;
  uint16_t threeDigitNumber() const;
  std::optional<std::string> serviceName() const;
  // 1 BS (network 4), 2 CS (6, 7), 0 terrestrial.
  int broadcastWaveIndex() const;
  // 0 no start or not begun, 1 on air (start <= now < end), 2 ended (now >= end).
  int onAirState() const;
  int onAirStateAt(double now) const;
  // True without the setting "EpgCheckedGenre", else when it lists the main genre.
  bool drawsGenre() const;

  // The start minute "mm" (Japan time), kept once made.
  std::string minuteString() const;
  // "H:mm~H:mm" with the translated "~".
  std::string dateLabelString() const;
  // "yyyy/M/d(EEE) H:mm~H:mm(N<Minute>)".
  std::string epgItemInfoDateLabelString() const;
  // The channel's wave name, number and service name, blank-separated.
  std::string epgItemInfoDateServiceLabelString() const;

 private:
  struct Placeholder {};
  EPGItem(Placeholder, double startTime, int64_t duration);
  EPGItem(const EPGItem& other, bool withCache);
  // The item whose fields an accessor answers: itself, or for a shared event the referred item
  // (null when not found).
  const EPGItem* fieldSource(EPGItemPtr& hold) const;
  static EPGItemPtr detachedCopy(const EPGItem& item);
  void encodeInto(foundation::Dictionary& d, bool withSharedItem) const;
  void writeArchive(foundation::SettingsWriter& writer, bool withSharedItem) const;
  static EPGItemPtr decode(const foundation::Dictionary& d, int depth);

  bool exist_ = false;
  uint16_t eventId_ = 0;
  bool share_ = false;
  uint16_t referServiceId_ = 0;
  uint16_t referEventId_ = 0;
  std::optional<std::string> eventName_;
  std::optional<std::string> fuzzyEventName_;
  std::optional<double> startTime_;
  int64_t duration_ = 0;
  std::optional<std::string> eventDescription_;
  std::optional<foundation::Array> componentVideo_;
  std::optional<foundation::Array> componentAudio_;
  std::optional<foundation::Array> componentSubtitle_;
  std::optional<foundation::Array> items_;
  std::optional<std::vector<uint8_t>> genres_;
  uint8_t rating_ = 0;
  uint8_t caPayService_ = 0;
  uint16_t originalNetworkId_ = 0;
  uint16_t serviceId_ = 0;

  mutable std::atomic<uint8_t> genre_{0};
  mutable std::mutex cacheMutex_;  // guards the two caches below; never held while looking up
  mutable EPGItemPtr sharedEpgItem_;
  mutable std::optional<std::string> minuteString_;
};

// ---- Days

inline constexpr double kBroadcastDaySeconds = 86400;

// 04:00 Japan time of the broadcast day that holds the instant: now - 4 h, truncated to its
// Japan day, + 4 h.
double currentBroadcastDayStart(double now);
// 00:00 Japan time of the instant's Japan calendar day.
double dateByTruncateByDay(double date);
// The items whose start falls on the date's Japan day, in list order.
EPGItemList epgItemsOfDate(const EPGItemList& items, double date);

struct EPGItemsPerDay {
  EPGItemList epgItems;
  double startDate = 0;
  static EPGItemsPerDay epgItemsPerDayWithEpgItems(EPGItemList items, double startDate);
};

// All items of one service, arranged into eight broadcast days from day 0 (the one holding
// "now"), with placeholders at the gaps between programmes and at the front of a day that does
// not begin with one. A programme belongs to the day it starts in; one still running at day
// 0's start is day 0's first item. Built from an empty list it has no days.
class EPGItems {
 public:
  static constexpr size_t kDays = 8;

  EPGItems(uint16_t originalNetworkId, uint16_t serviceId, const EPGItemList& items);
  EPGItems(uint16_t originalNetworkId, uint16_t serviceId, const EPGItemList& items, double now);
  static std::shared_ptr<EPGItems> epgItemsWithOriginalNetworkId(uint16_t originalNetworkId,
                                                                 uint16_t serviceId,
                                                                 const EPGItemList& items);

  uint16_t originalNetworkId() const { return originalNetworkId_; }
  uint16_t serviceId() const { return serviceId_; }
  // The day list, or nothing when the index is not below the number of days.
  std::optional<EPGItemList> epgItemsAtIndex(size_t index) const;
  std::vector<EPGItemList> epgItemsPerIndex() const;
  size_t dayCount() const;

  // Arranges the table's programmes again on the broadcast day holding now: days gone drop
  // off the front, empty days come in at the back; always eight days after it.
  void reloadData();
  void reloadDataAt(double now);

  // The stored form: "originalNetworkId", "serviceId" and "epgItemsPerIndex" (lists of stored
  // items).
  foundation::Dictionary encodeWithCoder() const;
  // The stored form as compact settings text (encodeSettings of encodeWithCoder's dictionary),
  // written straight from the items: the save of every table stays close to writing its bytes.
  std::string archiveText() const;
  // The same text as data, kept until the days are arranged again or an item's derived values
  // change: a save after one service's rebuild writes only that table's text again (the kept
  // data is shared with the settings that store it).
  foundation::Value archiveData() const;
  // A table of the stored form, its days arranged on now; nothing when the value is not a
  // dictionary. Items that do not decode are left out.
  static std::shared_ptr<EPGItems> epgItemsWithCoder(const foundation::Value& archive);
  static std::shared_ptr<EPGItems> epgItemsWithCoder(const foundation::Value& archive, double now);

  // The eight days of the items (sorted by start) from the broadcast day starting at dayStart.
  static std::vector<EPGItemList> arrangeDays(EPGItemList items, double dayStart);

 private:
  struct Decoded {};
  EPGItems(Decoded, uint16_t originalNetworkId, uint16_t serviceId);

  const uint16_t originalNetworkId_;
  const uint16_t serviceId_;
  std::string archiveText(uint64_t* daysGeneration) const;

  mutable std::mutex mutex_;  // guards the days and the kept stored text
  std::vector<EPGItemList> days_;
  uint64_t daysGeneration_ = 0;  // counts the arrangements of the days
  mutable foundation::Value archive_;
  mutable uint64_t archiveEpoch_ = 0;
  mutable uint64_t archiveDays_ = 0;
};
using EPGItemsPtr = std::shared_ptr<EPGItems>;

// ---- The now-watching programme

// Keys of its dictionary, shared with the control facade's now-watching dictionary.
inline constexpr char kProgramEventId[] = "ProgramEventId";
inline constexpr char kProgramEventName[] = "ProgramEventName";
inline constexpr char kProgramStartDate[] = "ProgramStartDate";
inline constexpr char kProgramDuration[] = "ProgramDuration";
inline constexpr char kProgramEventDescription[] = "ProgramEventDescription";
inline constexpr char kProgramEventExtendedDescription[] = "ProgramEventExtendedDescription";
inline constexpr char kProgramParentalRating[] = "ProgramParentalRating";
inline constexpr char kProgramNextEventId[] = "ProgramNextEventId";
inline constexpr char kProgramGenre[] = "ProgramGenre";

class Event {
 public:
  Event() = default;
  // Reads the keys above. "ProgramDuration" is whole seconds. The main genre comes from
  // "ProgramGenre" (genre bytes, as data or a list of numbers: the first below 0xC0 gives the
  // main genre's name; or a name, as `dictionalize` writes it), else from "content" (the first
  // entry whose "content_nibble_level_1" is below 12); none leaves it unset.
  explicit Event(const foundation::Dictionary& dictionary);

  // The keys of the fields that are set; "ProgramDuration" always (whole seconds); the main
  // genre's name as "ProgramGenre".
  foundation::Dictionary dictionalize() const;

  std::optional<int64_t> eventId;
  std::optional<std::string> eventName;
  std::optional<double> startDate;
  double duration = 0;  // seconds
  std::optional<std::string> eventDescription;
  std::optional<std::string> extendedDescription;
  std::optional<int64_t> rating;
  std::optional<int64_t> nextEventId;
  std::optional<std::string> mainGenre;

  friend bool operator==(const Event&, const Event&) = default;
};

}  // namespace zeph::app

// The bridge's settings: reception segment, the preset location table, service visibility,
// the channel scan and its events, the consent to usage history and the platform information.
#include <cstdio>
#include <optional>
#include <string>

#include "HalmController.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Model/ChannelList/ChannelList.h"
#include "app/common/Model/ChannelList/PresetLocationTree.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/localizer.h"

namespace zeph::bridge {

namespace keys = app::keys;

// ---- segments

int HalmController::getSegmentSelectType() {
  // View mode 0 answers 1, and view mode 1 answers 3 or 2 by the segment state. An unlisted mode
  // answers 0, a value setSegmentType takes as no change.
  switch (model_->viewMode()) {
    case 0:
      return 1;
    case 1:
      return model_->getSegmentState() ? 3 : 2;
    default:
      return 0;
  }
}

int32_t HalmController::setSegmentType(uint32_t segment) {
  // While a recording runs, nothing is switched: the caller gets -1 and the user an alert.
  if (model_->isRecording()) {
    postErrorAlert("ERR_CANNOT_SELECT_CHANNEL_FOR_RECORDING", std::nullopt);
    return -1;
  }
  TQLog("Enter setSegmentType");
  const int current = getSegmentSelectType();
  TQLog("setSegmentType new:%u, old:%d", segment, current);
  // 0, the type already in force and values above 3 change nothing, yet still return 0. With 2 in
  // force, a request for 3 sets view mode 1 and then passes true to setSegmentChange.
  if (segment != 0 && segment != static_cast<uint32_t>(current)) {
    if (segment == 2 || segment == 3) {
      model_->setViewMode(1);
      model_->setSegmentChange(segment == 3, false);
    } else if (segment == 1) {
      model_->setViewMode(0);
    }
  }
  TQLog("Exit setSegmentType");
  return 0;
}

// ---- the preset location table

void HalmController::createPresetChannelTable() {
  // The tree the channel scan page offers too, with the same running ids. The names are the
  // preset table's (Japanese; they also name the area when one is chosen); an area whose code
  // the English table names carries that reading as "nameEn", and a prefecture whose areas'
  // readings share one name before their parentheses carries that one.
  app::ChannelList& list = model_->channelList();
  const auto tree = app::PresetLocationTree::build(list);
  const foundation::Localizer english(foundation::Bundle::main(), "en");
  Json regions = Json::array();
  for (const app::PresetRegion& r : tree.regions()) {
    Json prefectures = Json::array();
    for (const app::PresetPrefecture& p : r.prefectures) {
      Json areas = Json::array();
      std::optional<std::string> prefectureEn;
      // Starts false for a prefecture without areas. Once false it stays so, and a single area
      // without an English reading is enough.
      bool shared = !p.areas.empty();
      for (const app::PresetArea& a : p.areas) {
        Json area{{"presetAreaId", int64_t{a.presetAreaId}}, {"name", a.name}};
        const int64_t code = list.areaCodeWithRegion(r.name, p.name, a.name);
        const std::string key = "Areacode_" + std::to_string(code);
        // A code of 0 or less keeps the key itself as the text, so the test below treats it like a
        // missing translation and adds no "nameEn".
        const std::string en = code > 0 ? english.localizedString(key) : key;
        if (en != key && !en.empty()) {
          area["nameEn"] = en;
          // "Foo (East)" and "Foo (West)" both give "Foo", so the prefecture gets that name. A
          // reading without " (" is kept whole, because find then returns npos.
          const std::string base = en.substr(0, en.find(" ("));
          if (prefectureEn && *prefectureEn != base) shared = false;
          prefectureEn = base;
        } else {
          shared = false;
        }
        areas.push_back(std::move(area));
      }
      Json prefecture{{"name", p.name}, {"areas", std::move(areas)}};
      if (shared && prefectureEn) prefecture["nameEn"] = *prefectureEn;
      prefectures.push_back(std::move(prefecture));
    }
    regions.push_back(Json{{"name", r.name}, {"prefectures", std::move(prefectures)}});
  }
  // The lock is taken only for the swap. Readers on other threads get the previous table until the
  // new one is complete.
  std::lock_guard lock(stateMutex_);
  presetChannelTable_ = Json{{"regions", std::move(regions)}};
}

Json HalmController::presetChannelTable() const {
  // Returns a copy made under the lock, so callers can walk the table without holding the mutex.
  std::lock_guard lock(stateMutex_);
  return presetChannelTable_;
}

bool HalmController::searchPresetLocationById(int64_t presetLocationId, std::string* region,
                                              std::string* prefecture, std::string* area) const {
  const Json table = presetChannelTable();
  // Checked before the indexed reads below, so a table without regions answers false.
  if (!table.is_object() || !table.contains("regions")) return false;
  for (const Json& r : table["regions"]) {
    for (const Json& p : r["prefectures"]) {
      for (const Json& a : p["areas"]) {
        if (a["presetAreaId"].get<int64_t>() != presetLocationId) continue;
        // The first area with the id wins. Null outputs are skipped, and without a match none of
        // them is written.
        if (region) *region = r["name"].get<std::string>();
        if (prefecture) *prefecture = p["name"].get<std::string>();
        if (area) *area = a["name"].get<std::string>();
        return true;
      }
    }
  }
  return false;
}

bool HalmController::searchPresetInfoWithPresetLocationId(
    int64_t presetLocationId, int64_t* areaCode, std::optional<app::ChannelArray>* channelList) {
  std::string region, prefecture, area;
  // Turns the id into its three names, then asks the channel list by those names. An unknown id
  // returns false and leaves both outputs as they were; either may be null when not wanted.
  if (!searchPresetLocationById(presetLocationId, &region, &prefecture, &area)) return false;
  app::ChannelList& list = model_->channelList();
  if (areaCode) *areaCode = list.areaCodeWithRegion(region, prefecture, area);
  if (channelList) {
    *channelList =
        list.presetChannelListWithRegion(region, prefecture, area, app::Channel::kBroadcastTypeTR);
  }
  return true;
}

// ---- service visibility

void HalmController::setServiceListVisibility(const std::vector<Visibility>& entries) {
  onModel([&] {
    app::ChannelList& list = model_->channelList();
    const app::ChannelArray terrestrial = list.filteredChannelListTR();
    for (const Visibility& entry : entries) {
      // An id that matches no terrestrial channel is ignored, and channels not named in the
      // entries keep their flag. If an id comes twice, the later entry decides.
      for (const auto& channel : terrestrial) {
        if (channel->channelRefId() == entry.objectId) channel->setChecked(entry.visible);
      }
    }
    // The whole list of the area is stored, its BS and CS channels too. Without an area code
    // of a stored list nothing is stored (storing would only empty the current list).
    const uint8_t areaCode = model_->areaCode();
    if (areaCode < app::ChannelList::kFirstAreaCode || areaCode > app::ChannelList::kLastAreaCode)
      return;
    model_->setChannelList(list.channels(), areaCode);
  });
}

// ---- channel scan

bool HalmController::startChannelSacn(int64_t broadcastType) {
  bool started = false;
  const bool ran = onModel([&] {
    postNotification(ChannelScanWillStartNotification, {});
    // The model gets the converted type, while scanBroadcastType_ keeps the caller's value, which
    // the scan events report back.
    const int64_t modelType = toMelkBroadcastType(broadcastType);
    const uint8_t areaCode = model_->areaCode();
    scanProgress_ = 0;
    scanBroadcastType_ = broadcastType;
    // Reports may come before the start returns. A refused start leaves a scan of this bridge
    // that runs as it is.
    const bool running = scanActive_.exchange(true);
    const int32_t result = model_->startScanWithDelegate(
        std::weak_ptr<app::ScanDelegate>(shared_from_this()), modelType, areaCode);
    started = result == 0;
    if (!started && !running) scanActive_ = false;
  });
  // A refused start has already posted the will-start notification, so scanEnded supplies the
  // matching end. If onModel did not run the work, no start was announced and no end is sent. The
  // report goes through a queue instead of being sent inside this call, and the weak pointer lets
  // the bridge go away in the meantime.
  if (ran && !started) {
    std::weak_ptr<HalmController> weak = weak_from_this();
    foundation::globalQueue().post([weak] {
      auto self = weak.lock();
      if (!self) return;
      self->notifyRepChannelScanState(kScanNotStarted);
      self->scanEnded(false);
    });
  }
  return started;
}

void HalmController::stopChannelScan() {
  onModel([&] {
    // Only a scan this bridge started is reported cancelled, once; its later reports are
    // ignored.
    const bool ours = scanActive_.exchange(false);
    // Called even when this bridge has no scan active.
    model_->cancelScan();
    if (ours) {
      notifyRepChannelScanState(kScanCancelled);
      scanEnded(false);
    }
  });
}

void HalmController::scanEnded(bool finished) {
  // The notification is posted from the main executor, whichever thread the scan ended on.
  postToMain([finished](HalmController& self) {
    self.postNotification(ChannelScanDidEndNotification,
                          foundation::Dictionary{{ChannelScanIsFinishedKey, finished}});
  });
}

// Nothing to do: startChannelSacn announces the scan before it asks the model.
void HalmController::scanBegan(const foundation::Dictionary&) {}

void HalmController::scanScanning(const foundation::Dictionary& info) {
  if (!scanActive_) return;
  auto progress = info.find("progress");
  // The progress may arrive as a double or an integer. If it is missing or of another type, the
  // last value stays and the event is still sent.
  if (progress != info.end()) {
    if (const double* d = progress->second.asDouble()) {
      scanProgress_ = *d;
    } else if (const int64_t* i = progress->second.asInteger()) {
      scanProgress_ = static_cast<double>(*i);
    }
  }
  notifyRepChannelScanState(kScanScanning);
}

void HalmController::scanFinished(const foundation::Dictionary& info) {
  // Takes the flag down and reads it in one step, so a scan already reported cancelled by
  // stopChannelScan is not reported again.
  if (!scanActive_.exchange(false)) return;
  auto cancelled = info.find("Cancelled");
  // Without a "Cancelled" entry the scan counts as finished.
  const bool wasCancelled = cancelled != info.end() && app::boolValue(cancelled->second);
  notifyRepChannelScanState(wasCancelled ? kScanCancelled : kScanFinished);
  scanEnded(!wasCancelled);
}

void HalmController::notifyRepChannelScanState(int state) {
  TQLog("notifyRepChannelScanState");
  // The stored progress is a fraction and the event carries a percentage: 0.25 is sent as 25.0.
  sendEvent("repChannelScanState", Json{{"state", state},
                                        {"currentBroadcastType", scanBroadcastType_.load()},
                                        {"progress", scanProgress_.load() * 100.0}});
}

// ---- consent, platform, control bar

void HalmController::setCognitiveSetting(bool isSendBehaviorHistory) {
  UDSetBool(isSendBehaviorHistory, keys::PersistentIsEnabledCollectLog);
  // Set whatever the answer was, so a refusal also counts as the agreement having been shown.
  UDSetBool(true, keys::PersistentDidShowAgreementKey);
}

bool HalmController::getCognitiveSetting() {
  // Without a stored answer this is false: no consent.
  return UDBoolWithDefault(keys::PersistentIsEnabledCollectLog, false);
}

Json HalmController::getPlatformInfo() {
  std::string model, tunerVersion;
  uint16_t firmware = 0;
  std::optional<std::string> serial;
  onModel([&] {
    // A failed query resets its value, so nothing half-written is reported. If onModel does not
    // run the work, the starting values stand: empty texts and version "0.0.0".
    if (model_->getTunerModelName(&model) != 0) model.clear();
    if (model_->getFirmwareVersion(&firmware) != 0) firmware = 0;
    if (model_->getTunerSystemVersion(&tunerVersion) != 0) tunerVersion.clear();
    serial = model_->tunerSerialNumber();
  });
  char version[24];
  // The high byte is the first number and the two low nibbles are the others: 0x1234 becomes
  // "18.3.4". The longest result, "255.15.15", fits the buffer.
  std::snprintf(version, sizeof version, "%d.%d.%d", firmware >> 8, (firmware >> 4) & 0xF,
                firmware & 0xF);
  return Json::array({Json{{"Application Version", applicationVersion_},
                           {"Vendor Name", vendorName_},
                           {"Model Name", model},
                           // No receiver bridge, no stick to ask: the empty text.
                           {"Serial Number", serial.value_or("")},
                           {"Firmware Version", version},
                           {"Tuner Version", tunerVersion}}});
}

void HalmController::NotifyUpdateControlBarAction(int32_t action) {
  sendEvent("repUpdateControlBarAction", Json{{"mouseAction", action}});
}

}  // namespace zeph::bridge

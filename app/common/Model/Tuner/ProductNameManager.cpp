/*
 * Answers capability and limit questions about the connected tuner from two fixed tables. The
 * constructor converts the table rows to dictionaries, restores the connected model from the
 * settings and selects the recording option its row names; setConnectedTunerModelName later
 * repeats the lookup and selection. Queries read the connected row or the selected option by
 * string key. One mutex guards the name, row, option and arrays, and the methods ending in Locked
 * expect the caller to hold it.
 */
#include "ProductNameManager.h"

#include "TQLog.h"
#include "UserDefaults.h"
#include "UserDefaultsKeys.h"

namespace zeph::app {

using foundation::Dictionary;
using foundation::Value;

namespace {

// Returns a shared null for an absent key, so a lookup can be passed straight to textOf or a
// conversion. A found value refers into the dictionary, which must outlive its use.
const Value& member(const Dictionary& d, std::string_view key) {
  static const Value kNull;
  auto it = d.find(key);
  return it == d.end() ? kNull : it->second;
}

// Gives no value for anything that is not a string, so an absent key never compares equal to a
// name.
std::optional<std::string> textOf(const Value& v) {
  if (const std::string* s = v.asString()) return *s;
  return std::nullopt;
}

// Decides both whether the helper server is asked when a model is set and what isMV520 answers, so
// a model added here changes both.
bool isLocalModeModel(std::string_view name) {
  return name == "KVL-MV520" || name == "KVL-NWX-ORB";
}

// The helper server of the original desktop has no counterpart here.
bool serverAlwaysReady() {
  TQLog("DaemonAccess isServerReady: no helper server on this system, answering YES");
  return true;
}

}  // namespace

// Rows are filled by position, so the columns must keep the field order of ProductMode;
// neighbouring booleans swapped by mistake would still compile. The last column has to match a
// name in recRsvOptions, because selectOptionLocked finds the option by that text. For example,
// KVL-TRIVO-002 has 2 tuners, 10000 contents, 300 reservations and Option_1.
const std::vector<ProductMode>& ProductNameManager::productModes() {
  // model, shown, recordable, quality, remotable, versatile, Wi-Fi, retail, attenuator, disc,
  // network tuner, tuners, contents, reservations, option
  static const std::vector<ProductMode> modes = {
      {"HQ-LW03-DNTA", nullptr, true, false, false, false, true, false, true, false, true, 2, 500,
       100, "Default"},
      {"HQ-LW04-DLMO", nullptr, true, false, false, false, true, false, true, false, true, 2, 500,
       100, "Default"},
      {"KVL-NV826", nullptr, true, false, false, false, true, true, true, false, true, 2, 500, 100,
       "Default"},
      {"KVL-NV827", nullptr, true, false, false, false, true, true, true, false, true, 2, 500, 100,
       "Default"},
      {"KVL-NV842L", nullptr, true, false, true, true, false, true, false, false, true, 1, 500, 100,
       "Default"},
      {"KVL-NV842L-DV", nullptr, true, false, true, true, false, true, false, false, true, 1, 500,
       100, "Default"},
      {"KVL-NV842W", nullptr, true, false, true, true, false, true, true, false, true, 2, 500, 100,
       "Default"},
      {"TWX-NV842L-RM1", "HQ-LW06-DLMO", true, false, true, true, false, false, false, false, true,
       1, 500, 100, "Default"},
      {"TWX-NV842L-RM2", "HQ-LW06-DLMO", true, false, true, true, false, false, false, false, true,
       1, 500, 100, "Default"},
      {"KVL-NWX-ORB", nullptr, true, true, false, false, false, true, true, true, false, 2, 10000,
       300, "Option_2"},
      {"KVL-TRIVO-002", "対応パソコン", true, false, false, false, false, true, false, false, false,
       2, 10000, 300, "Option_1"},
  };
  return modes;
}

// Also filled by position, in the field order of RecRsvOption. The "Default" row must stay, as
// that name is used whenever no product row is connected. The minutes are 720 (12 hours) for
// Default and Option_2, and 1439 (one minute short of a day) for Option_1.
const std::vector<RecRsvOption>& ProductNameManager::recRsvOptions() {
  // name, label, repeat limited, follow programme, protect at reservation, minutes, daily
  // folder, manual recording, multiple recordings
  static const std::vector<RecRsvOption> options = {
      {"Default", true, false, true, true, 720, false, true, false},
      {"Option_1", false, true, false, false, 1439, true, false, true},
      {"Option_2", true, false, true, true, 720, false, true, true},
  };
  return options;
}

// The keys are the contract with the query methods, which look them up as text: a key changed here
// without its reader makes that reader see null. A row without a shown name gets its model string,
// so KVL-NV826 is shown as KVL-NV826, while TWX-NV842L-RM1 is shown as HQ-LW06-DLMO.
Dictionary ProductNameManager::productTypeDictFromProductMode(const ProductMode& m) {
  return Dictionary{
      {"KeyOfModelName", m.modelName},
      {"KeyOfShownName", m.shownName ? m.shownName : m.modelName},
      {"KeyOfRecordable", m.recordable},
      {"KeyOfRecordingQualitySettable", m.recordingQualitySettable},
      {"KeyOfRemotable", m.remotable},
      {"KeyOfVarsatilable", m.varsatilable},
      {"KeyOfHasWiFi", m.hasWiFi},
      {"KeyOfIsRetail", m.isRetail},
      {"kKeyOfHasAttenuator", m.hasAttenuator},
      {"kKeyOfDiscBurnableBool", m.discBurnable},
      {"kKeyOfIsNolletBool", m.isNollet},
      {"KeyOfTunerCount", int{m.tunerCount}},
      {"KeyOfMaxContents", m.maxContents},
      {"KeyOfMaxReservations", m.maxReservations},
      {"KeyOfRecRsvOptionName", m.recRsvOptionName},
  };
}

// These keys are read by optionFlag, maxRecordMinutes and selectOptionLocked, so their spelling,
// including the prefix, must agree with those callers.
Dictionary ProductNameManager::recRsvOptionDictFromRecRsvOption(const RecRsvOption& o) {
  return Dictionary{
      {"KeyOfOptionName", o.optionName},
      {"KeyOfIsLabelSupported", o.isLabelSupported},
      {"KeyOfIsRepeatTypeLimited", o.isRepeatTypeLimited},
      {"KeyOfFollowProgramSettable", o.followProgramSettable},
      {"KeyOfIsProtectAtRsvSupported", o.isProtectAtRsvSupported},
      {"KeyOfMaxRecordMinutes", o.maxRecordMinutes},
      {"KeyOfUseDailyContentsFolder", o.useDailyContentsFolder},
      {"KeyOfIsManualRecEnabled", o.isManualRecEnabled},
      {"KeyOfIsMultiRecSupported", o.isMultiRecSupported},
  };
}

// The language makes the first call construct the instance exactly once, even when several threads
// arrive together.
ProductNameManager& ProductNameManager::sharedInstance() {
  static ProductNameManager instance;
  return instance;
}

// An empty function is replaced by the built-in answer, because calling an empty std::function
// throws.
ProductNameManager::ProductNameManager(ServerReady serverReady)
    : serverReady_(serverReady ? std::move(serverReady) : ServerReady(serverAlwaysReady)) {
  // Without a stored UDN the remembered model is ignored and the name stays empty.
  if (UDString(keys::UDN)) connectedModelName_ = UDString(keys::UDKeyForPairedTunerModel);
  std::lock_guard lock(mutex_);
  for (const auto& mode : productModes()) {
    productArray_.push_back(productTypeDictFromProductMode(mode));
    // A remembered name that is not in the catalogue leaves the row empty while the name itself is
    // kept, a case maxContents and maxReservations treat separately.
    if (connectedModelName_ && *connectedModelName_ == mode.modelName) {
      connectedProductType_ = productArray_.back();
    }
  }
  for (const auto& option : recRsvOptions()) {
    recResOptionArray_.push_back(recRsvOptionDictFromRecRsvOption(option));
  }
  // Comes after both arrays are filled, since it searches them. With no connected row it selects
  // "Default", so the option queries have a row to read from the start.
  selectOptionLocked();
}

// The caller must hold mutex_. It is not recursive, so taking it here would deadlock the public
// methods that call this.
std::string ProductNameManager::recRsvOptionNameLocked() const {
  if (!connectedProductType_) return "Default";
  return textOf(member(*connectedProductType_, "KeyOfRecRsvOptionName")).value_or("Default");
}

// The caller must hold mutex_. The name comes from the connected row: KVL-NWX-ORB names Option_2,
// so that row is copied into the selection. If no option has the name, the previous selection
// stays.
void ProductNameManager::selectOptionLocked() {
  const std::string name = recRsvOptionNameLocked();
  for (const auto& option : recResOptionArray_) {
    if (textOf(member(option, "KeyOfOptionName")) == name) {
      selectedRecResOption_ = option;
      return;
    }
  }
}

// The name is replaced even when it is empty or unknown, but the row changes only on a match.
// After KVL-NV826 and then no name, the capability flags still describe KVL-NV826, while
// maxContents returns its no-name value of 500.
void ProductNameManager::setConnectedTunerModelName(const std::optional<std::string>& name) {
  bool matched = false;
  {
    std::lock_guard lock(mutex_);
    connectedModelName_ = name;
    for (const auto& row : productArray_) {
      if (name && textOf(member(row, "KeyOfModelName")) == *name) {
        connectedProductType_ = row;
        matched = true;
        break;
      }
    }
  }
  // Only catalogue models reach the settings. The model test comes first, so the server is asked
  // just for the local-mode models and the others store false.
  if (matched) {
    UDSetString(*name, keys::UDKeyForPairedTunerModel);
    // The helper link is asked outside the lock: it may take its time.
    UDSetBool(isLocalModeModel(*name) && serverReady_(), keys::UDKeyForPairedInLocalMV520);
  }
  // The lock is taken again and the option is derived from the row as it is now, so if another
  // thread changed the model in between, the option follows the newer row.
  std::lock_guard lock(mutex_);
  selectOptionLocked();
}

std::optional<std::string> ProductNameManager::connectedTunerModelName() const {
  std::lock_guard lock(mutex_);
  return connectedModelName_;
}

// Returns a copy made under the lock, so the caller can go through it while another thread sets a
// model.
std::vector<Dictionary> ProductNameManager::productArray() const {
  std::lock_guard lock(mutex_);
  return productArray_;
}

std::vector<Dictionary> ProductNameManager::recResOptionArray() const {
  std::lock_guard lock(mutex_);
  return recResOptionArray_;
}

std::optional<Dictionary> ProductNameManager::connectedProductType() const {
  std::lock_guard lock(mutex_);
  return connectedProductType_;
}

std::optional<Dictionary> ProductNameManager::selectedRecResOption() const {
  std::lock_guard lock(mutex_);
  return selectedRecResOption_;
}

// Reads the constant table rather than the guarded arrays, so no lock is needed. The set yields
// the names in sorted order, not catalogue order.
std::set<std::string> ProductNameManager::modelNameSet() const {
  std::set<std::string> names;
  for (const auto& mode : productModes()) names.insert(mode.modelName);
  return names;
}

std::optional<std::string> ProductNameManager::connectedTunerShownName() const {
  std::lock_guard lock(mutex_);
  if (!connectedProductType_) return std::nullopt;
  return textOf(member(*connectedProductType_, "KeyOfShownName"));
}

// Accepts either kind of name: TWX-NV842L-RM2 gives HQ-LW06-DLMO, and HQ-LW06-DLMO gives itself. A
// name found in neither column gives no value.
std::optional<std::string> ProductNameManager::shownNameFromModelName(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const auto& row : productArray_) {
    auto shown = textOf(member(row, "KeyOfShownName"));
    if (textOf(member(row, "KeyOfModelName")) == name || shown == name) return shown;
  }
  return std::nullopt;
}

// Backs the yes/no capability queries; without a connected row each of them is false.
bool ProductNameManager::productFlag(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return connectedProductType_ && boolValue(member(*connectedProductType_, key));
}

bool ProductNameManager::connectedTunerRecordable() const { return productFlag("KeyOfRecordable"); }
bool ProductNameManager::connectedTunerRecordingQualitySettable() const {
  return productFlag("KeyOfRecordingQualitySettable");
}
bool ProductNameManager::connectedTunerRemotable() const { return productFlag("KeyOfRemotable"); }
bool ProductNameManager::connectedTunerVarsatilable() const {
  return productFlag("KeyOfVarsatilable");
}
bool ProductNameManager::connectedTunerHasWiFi() const { return productFlag("KeyOfHasWiFi"); }
bool ProductNameManager::connectedTunerIsRetail() const { return productFlag("KeyOfIsRetail"); }
bool ProductNameManager::connectedTunerHasAttenuator() const {
  return productFlag("kKeyOfHasAttenuator");
}
bool ProductNameManager::connectedTunerDiscBurnable() const {
  return productFlag("kKeyOfDiscBurnableBool");
}
bool ProductNameManager::connectedTunerIsNollet() const {
  return productFlag("kKeyOfIsNolletBool");
}

// The count is stored as an int and narrowed back here; the catalogue holds only 1 and 2. Without
// a connected row the answer is 0.
int8_t ProductNameManager::connectedTunerTunerCount() const {
  std::lock_guard lock(mutex_);
  if (!connectedProductType_) return 0;
  return static_cast<int8_t>(integerValue(member(*connectedProductType_, "KeyOfTunerCount")));
}

// True only for a row with its own option: KVL-TRIVO-002 names Option_1 and gives true, KVL-NV826
// names Default and gives false.
bool ProductNameManager::useRecRsvOption() const {
  std::lock_guard lock(mutex_);
  return connectedProductType_ && recRsvOptionNameLocked() != "Default";
}

std::string ProductNameManager::recRsvOptionName() const {
  std::lock_guard lock(mutex_);
  return recRsvOptionNameLocked();
}

// The name is tested before the row, and the order matters. An unknown name on a manager that
// never had a row gives 0, but the same name set after KVL-NWX-ORB gives 10000, because that row
// is kept.
uint64_t ProductNameManager::maxContents() const {
  std::lock_guard lock(mutex_);
  if (!connectedModelName_) return 500;
  if (!connectedProductType_) return 0;
  return static_cast<uint64_t>(integerValue(member(*connectedProductType_, "KeyOfMaxContents")));
}

// Uses the same order of tests as maxContents: 100 without a name, 0 for a name without a row,
// otherwise the row's limit, such as 300 for KVL-TRIVO-002.
uint64_t ProductNameManager::maxReservations() const {
  std::lock_guard lock(mutex_);
  if (!connectedModelName_) return 100;
  if (!connectedProductType_) return 0;
  return static_cast<uint64_t>(
      integerValue(member(*connectedProductType_, "KeyOfMaxReservations")));
}

// Tests the stored name, not the connected row, and is true for KVL-NWX-ORB as well as KVL-MV520.
// KVL-MV520 has no catalogue row, so it can be true while the row is empty or belongs to an
// earlier model.
bool ProductNameManager::isMV520() const {
  std::lock_guard lock(mutex_);
  return connectedModelName_ && isLocalModeModel(*connectedModelName_);
}

// The fallback is used only when no option is selected; otherwise the selected row decides. With
// Option_1, isLabelSupportd is false although its fallback is true.
bool ProductNameManager::optionFlag(std::string_view key, bool fallback) const {
  std::lock_guard lock(mutex_);
  if (!selectedRecResOption_) return fallback;
  return boolValue(member(*selectedRecResOption_, key));
}

bool ProductNameManager::isLabelSupportd() const {
  return optionFlag("KeyOfIsLabelSupported", true);
}
bool ProductNameManager::isRepeatTypeLimited() const {
  return optionFlag("KeyOfIsRepeatTypeLimited", false);
}
bool ProductNameManager::followProgramSettable() const {
  return optionFlag("KeyOfFollowProgramSettable", true);
}
bool ProductNameManager::isProtectAtRsvSupported() const {
  return optionFlag("KeyOfIsProtectAtRsvSupported", true);
}
bool ProductNameManager::useDailyContentsFolder() const {
  return optionFlag("KeyOfUseDailyContentsFolder", false);
}
bool ProductNameManager::isManualRecEnabled() const {
  return optionFlag("KeyOfIsManualRecEnabled", true);
}
bool ProductNameManager::isMultiRecSupported() const {
  return optionFlag("KeyOfIsMultiRecSupported", false);
}

// Follows the selected option, so connecting KVL-TRIVO-002 raises the limit from the 720 of
// Default to 1439.
uint32_t ProductNameManager::maxRecordMinutes() const {
  std::lock_guard lock(mutex_);
  if (!selectedRecResOption_) return 719;
  return static_cast<uint32_t>(
      integerValue(member(*selectedRecResOption_, "KeyOfMaxRecordMinutes")));
}

}  // namespace zeph::app

// The catalogue of the maker's tuner models with their capabilities and recording-reservation
// options, and the connected model (kept in the settings). Queries answer defaults while no
// model is connected. The USB stick of this system is not in the catalogue.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

namespace zeph::app {

// One model row: model string, shown name (none: the model string), capabilities, limits and
// the name of its recording-reservation option.
struct ProductMode {
  const char* modelName;
  const char* shownName;
  bool recordable, recordingQualitySettable, remotable, varsatilable, hasWiFi, isRetail,
      hasAttenuator, discBurnable, isNollet;
  int8_t tunerCount;
  uint32_t maxContents, maxReservations;
  const char* recRsvOptionName;
};

struct RecRsvOption {
  const char* optionName;
  bool isLabelSupported, isRepeatTypeLimited, followProgramSettable, isProtectAtRsvSupported;
  uint32_t maxRecordMinutes;
  bool useDailyContentsFolder, isManualRecEnabled, isMultiRecSupported;
};

class ProductNameManager {
 public:
  // Whether the helper server link answers ready (asked for the two local-mode models).
  using ServerReady = std::function<bool()>;

  static const std::vector<ProductMode>& productModes();
  static const std::vector<RecRsvOption>& recRsvOptions();
  static foundation::Dictionary productTypeDictFromProductMode(const ProductMode& mode);
  static foundation::Dictionary recRsvOptionDictFromRecRsvOption(const RecRsvOption& option);

  // The catalogue of the process, made once.
  static ProductNameManager& sharedInstance();

  // Reads the connected model from the settings ("UDKeyForPairedTunerModel", only while "UDN"
  // is set). Without `serverReady` the link is taken as ready: no helper server exists here.
  explicit ProductNameManager(ServerReady serverReady = {});

  // Stores the name; a model of the catalogue becomes the connected one and is kept in the
  // settings (with "UDKeyForPairedInLocalMV520"); an unknown name keeps the connected row.
  void setConnectedTunerModelName(const std::optional<std::string>& name);
  std::optional<std::string> connectedTunerModelName() const;

  std::vector<foundation::Dictionary> productArray() const;
  std::vector<foundation::Dictionary> recResOptionArray() const;
  std::optional<foundation::Dictionary> connectedProductType() const;
  std::optional<foundation::Dictionary> selectedRecResOption() const;

  std::set<std::string> modelNameSet() const;
  std::optional<std::string> connectedTunerShownName() const;
  // The shown name of the first row whose model string or shown name is the argument.
  std::optional<std::string> shownNameFromModelName(std::string_view name) const;

  bool connectedTunerRecordable() const;
  bool connectedTunerRecordingQualitySettable() const;
  bool connectedTunerRemotable() const;
  bool connectedTunerVarsatilable() const;
  bool connectedTunerHasWiFi() const;
  bool connectedTunerIsRetail() const;
  bool connectedTunerHasAttenuator() const;
  bool connectedTunerDiscBurnable() const;
  bool connectedTunerIsNollet() const;
  int8_t connectedTunerTunerCount() const;
  bool useRecRsvOption() const;
  std::string recRsvOptionName() const;
  // 500 and 100 without a connected model name; the connected row's, else 0.
  uint64_t maxContents() const;
  uint64_t maxReservations() const;
  bool isMV520() const;

  bool isLabelSupportd() const;
  bool isRepeatTypeLimited() const;
  bool followProgramSettable() const;
  bool isProtectAtRsvSupported() const;
  uint32_t maxRecordMinutes() const;  // 719 without an option
  bool useDailyContentsFolder() const;
  bool isManualRecEnabled() const;
  bool isMultiRecSupported() const;

 private:
  bool productFlag(std::string_view key) const;
  bool optionFlag(std::string_view key, bool fallback) const;
  std::string recRsvOptionNameLocked() const;
  void selectOptionLocked();

  const ServerReady serverReady_;
  mutable std::mutex mutex_;
  std::vector<foundation::Dictionary> productArray_;
  std::vector<foundation::Dictionary> recResOptionArray_;
  std::optional<std::string> connectedModelName_;
  std::optional<foundation::Dictionary> connectedProductType_;
  std::optional<foundation::Dictionary> selectedRecResOption_;
};

}  // namespace zeph::app

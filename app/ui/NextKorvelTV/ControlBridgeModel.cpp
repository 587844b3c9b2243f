/*
 * Answers the HTML bridge's requests by forwarding them to one shared control facade, to the
 * recording library, scan controller and caption controller reached through it, and to the
 * programme-guide client. Most methods are a single call; the others turn an absent library,
 * recorder or player into a plain "nothing" value, check a wide integer before narrowing it, or
 * choose between two sources. The rankings take two steps: requestPresentPrograms asks the guide
 * for new ones, and presentPrograms later reads what the guide holds. The one piece of state that
 * changes here is the playing-content function, which a mutex guards because it may be replaced
 * while another thread asks for it.
 */
#include "ControlBridgeModel.h"

#include <limits>

#include "app/common/Model/CaptionOut/CaptionController.h"
#include "app/common/Model/ChannelScan/ChannelScanController.h"
#include "app/common/Model/Control/Control.h"
#include "app/common/Model/FileContent/FileContentLibrary.h"
#include "app/common/Model/Output/OutputControllers.h"
#include "app/common/Model/Recorder/DirectRecordController.h"
#include "app/common/Model/Storage/MacPDStorageManager.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "app/ui/EventHubs/KorvelDtvApiClient.h"

namespace zeph::bridge {

namespace keys = app::keys;

// The facade is used without a null check throughout, so control must not be null. The guide
// pointer is not owned: a client passed here has to outlive this model.
ControlBridgeModel::ControlBridgeModel(std::shared_ptr<app::Control> control,
                                       app::KorvelDtvApiClient* guide)
    : control_(std::move(control)), guide_(guide) {}

// Replaces the function under the lock, so a concurrent playingContent() sees either the old one
// or the new one, never one half assigned. An empty function brings back the facade's own answer.
void ControlBridgeModel::setPlayingContent(PlayingContent playing) {
  std::lock_guard lock(playingMutex_);
  playing_ = std::move(playing);
}

// Resolved at each call rather than in the constructor, so the process's client is not touched
// until a ranking is asked for or read.
app::KorvelDtvApiClient& ControlBridgeModel::guide() {
  return guide_ ? *guide_ : app::KorvelDtvApiClient::sharedInstance();
}

// Never null, so calls run on the facade's queue and not on the main executor that a null result
// would select. The executor belongs to the facade and is valid only as long as it.
foundation::Executor* ControlBridgeModel::queue() { return &control_->queue(); }

app::ChannelList& ControlBridgeModel::channelList() { return control_->channelList(); }
app::ChannelPtr ControlBridgeModel::lastChannel() { return control_->lastChannel(); }
float ControlBridgeModel::audioVolume() { return control_->audioOutputController()->volume(); }
bool ControlBridgeModel::audioMuted() { return control_->audioOutputController()->isMuted.get(); }
foundation::Dictionary ControlBridgeModel::signalStatus() { return control_->signalStatus(); }
// A one-segment recording counts too: the pages show it and refuse what would end it.
bool ControlBridgeModel::isRecording() { return control_->isRecordingAny(); }

// A missing library gives null, which differs from a library that holds no programmes.
std::shared_ptr<const app::FileContentArray> ControlBridgeModel::allFileContents() {
  auto library = control_->fileContentLibrary();
  return library ? library->allFileContents() : nullptr;
}

app::FileContentPtr ControlBridgeModel::fileContentWithProgramIndex(int64_t programIndex) {
  auto library = control_->fileContentLibrary();
  return library ? library->fileContentWithProgramIndex(programIndex) : nullptr;
}

std::optional<foundation::Dictionary> ControlBridgeModel::currentRecordingInfo() {
  return control_->currentRecordingInfo();
}

std::optional<foundation::Data> ControlBridgeModel::getThumbnail(const std::string& path,
                                                                 int64_t programNo) {
  return control_->getThumbnail(path, programNo);
}

uint32_t ControlBridgeModel::getRecordPartitionId() { return control_->getReordPartitionId(); }

bool ControlBridgeModel::setRecordPartitionId(uint32_t volumeId) {
  return control_->setRecordPartitionId(volumeId);
}

// Without a library the short circuit gives false, so the caller sees the same result as for a
// removal that failed.
bool ControlBridgeModel::removeFileContent(const app::FileContentPtr& content) {
  auto library = control_->fileContentLibrary();
  return library && library->removeFileContent(content);
}

bool ControlBridgeModel::commitEditingForFileContent(const app::FileContentPtr& content) {
  auto library = control_->fileContentLibrary();
  return library && library->commitEditingForFileContent(content);
}

// An installed function has the last word: when it returns null, the answer is live TV and the
// facade's player is not asked. The player is consulted only when no function is installed.
app::FileContentPtr ControlBridgeModel::playingContent() {
  PlayingContent playing;
  {
    // The function is copied under the lock and called after it is released. Calling it inside
    // would make other callers wait for it, and would deadlock if it called setPlayingContent,
    // since std::mutex is not recursive.
    std::lock_guard lock(playingMutex_);
    playing = playing_;
  }
  if (playing) return playing();
  auto player = control_->recPlayController();
  return player ? player->playingContent() : nullptr;
}

// Without a recorder the result is 1, the same as the interface's default: any value but 0 means
// that nothing started.
int64_t ControlBridgeModel::startDirectRecording(bool untilNextProgramEnd) {
  auto recorder = control_->directRecordController();
  return recorder ? recorder->startRecording(untilNextProgramEnd) : 1;
}

bool ControlBridgeModel::stopRecord() { return control_->stopRecord(true); }

// Asks the process-wide storage manager directly; the facade is not involved.
bool ControlBridgeModel::isExistSelectedVolume() {
  return app::MacPDStorageManager::sharedInstance()->isExistSelectedVolume();
}

foundation::Array ControlBridgeModel::getPartitionList() { return control_->getPartitionList(); }

// Any link of the chain may be missing (no player, no play control, no time information). Each
// step passes the null on, and the result is then 0, which a caller can't tell from a recording
// standing at its start.
double ControlBridgeModel::playbackPosition() {
  auto player = control_->recPlayController();
  auto playControl = player ? player->playControl() : nullptr;
  auto timeInfo = playControl ? playControl->timeInfo() : nullptr;
  return timeInfo ? timeInfo->apparentPosition() : 0;
}

uint32_t ControlBridgeModel::setVideoOutputPosition(bool isOneseg, bool subDecode) {
  return control_->setVideoOutputPosition(isOneseg, subDecode);
}

bool ControlBridgeModel::isChannelScanning() {
  return control_->channelScanController()->isChannelScanning();
}

// The weak pointer is moved on and nothing here keeps the delegate alive, so the caller must hold
// it for as long as it wants scan reports.
int32_t ControlBridgeModel::startScanWithDelegate(std::weak_ptr<app::ScanDelegate> delegate,
                                                  int64_t broadcastType, uint8_t areaCode) {
  return control_->channelScanController()->startScanWithDelegate(std::move(delegate),
                                                                  broadcastType, areaCode);
}

int32_t ControlBridgeModel::cancelScan() { return control_->channelScanController()->cancelScan(); }

// The stored caption settings, which the receiver is given as they change.
int32_t ControlBridgeModel::getSubtitleSetting(int32_t* setting) {
  *setting = UDIntegerWithDefault(keys::UDKeyForSubtitleSetting, 0);
  // Reading the stored value has no failure path here, 0 being used when nothing is stored, so the
  // status is always success. The caller's error branch serves other implementations of the
  // interface.
  return 0;
}

int32_t ControlBridgeModel::getTextSuperSetting(int32_t* setting) {
  *setting = UDIntegerWithDefault(keys::UDKeyForTextSuperSetting, 0);
  return 0;
}

namespace {

// 0 off, 1 first language, 2 second language; other values are refused.
bool validCaptionSetting(int64_t setting) { return setting >= 0 && setting <= 2; }

// Null when the facade has no caption controller or has one of another type; the setters then
// store the value and call the receiver themselves.
std::shared_ptr<app::CaptionController> captionControllerOf(const app::Control& control) {
  return std::dynamic_pointer_cast<app::CaptionController>(control.captionController());
}

}  // namespace

// A change goes through the facade's caption controller, which stores it, shows or hides the
// player's caption view and hands it to the receiver. Without a receiver it is only stored (the
// next receiver is given it) and the request fails.
int32_t ControlBridgeModel::setSubtitleSetting(int64_t setting) {
  // The range is checked on the 64-bit value, before the cast. Narrowed first, 4294967297 would
  // become 1 and pass as the first language. A refused value leaves the stored setting untouched.
  if (!validCaptionSetting(setting)) return -1;
  const auto value = static_cast<int32_t>(setting);
  // Taken once, so the choice of path and the null check further down rest on the same receiver
  // even if the facade's changes meanwhile.
  auto model = control_->controlModel();
  if (model) {
    if (auto caption = captionControllerOf(*control_)) return caption->setSubtitleSetting(value);
  }
  // Reached without a receiver, or with one but no usable caption controller. Storing comes before
  // the null check so that the choice is kept although the call then returns -1.
  UDSetInteger(value, keys::UDKeyForSubtitleSetting);
  if (!model) return -1;
  return static_cast<int32_t>(model->setSubtitleSetting(value));
}

// Follows the same path as setSubtitleSetting with its own key: refuse values outside 0 to 2,
// prefer the caption controller, else store the value and then hand it to the receiver if there is
// one.
int32_t ControlBridgeModel::setTextSuperSetting(int64_t setting) {
  if (!validCaptionSetting(setting)) return -1;
  const auto value = static_cast<int32_t>(setting);
  auto model = control_->controlModel();
  if (model) {
    if (auto caption = captionControllerOf(*control_)) return caption->setTextSuperSetting(value);
  }
  // The caption controller path has already returned and stores the value itself, so this write is
  // needed only for the fallback.
  UDSetInteger(value, keys::UDKeyForTextSuperSetting);
  if (!model) return -1;
  return static_cast<int32_t>(model->setTextSuperSetting(value));
}

uint32_t ControlBridgeModel::getAudioEsSetting(uint8_t* s) {
  return control_->getAudioEsSetting(s);
}
uint32_t ControlBridgeModel::getAudioDualMonoSetting(uint8_t* s) {
  return control_->getAudioDualMonoSetting(s);
}
uint32_t ControlBridgeModel::setAudioEsSetting(uint8_t s) { return control_->setAudioEsSetting(s); }
uint32_t ControlBridgeModel::setAudioDualMonoSetting(uint8_t s) {
  return control_->setAudioDualMonoSetting(s);
}

int64_t ControlBridgeModel::viewMode() { return control_->viewMode(); }
void ControlBridgeModel::setViewMode(int64_t mode) { control_->setViewMode(mode); }
bool ControlBridgeModel::getSegmentState() { return control_->getSegmentState(); }
void ControlBridgeModel::setSegmentChange(bool isOneseg, bool subDecode) {
  control_->setSegmentChange(isOneseg, subDecode);
}

uint8_t ControlBridgeModel::areaCode() { return control_->areaCode(); }
uint32_t ControlBridgeModel::setAreaCode(uint8_t code) { return control_->setAreaCode(code); }
int32_t ControlBridgeModel::getPresetLocationId() { return control_->getPresetLocationId(); }
void ControlBridgeModel::setPresetLocationId(int32_t id) { control_->setPresetLocationId(id); }
void ControlBridgeModel::setChannelList(const std::optional<app::ChannelArray>& list,
                                        uint64_t code) {
  control_->setChannelList(list, code);
}

uint8_t ControlBridgeModel::areaCodeWithLocationId(int64_t id) {
  // Ids that don't fit 32 bits get the "no entry" answer at once. Cast without this check,
  // 4294967297 would be looked up as location 1.
  if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max())
    return 255;
  return app::Control::areaCodeWithLocationId(static_cast<int32_t>(id));
}

int32_t ControlBridgeModel::locationIdWithAreaCode(uint8_t code) {
  return app::Control::locationIdWithAreaCode(code);
}

uint32_t ControlBridgeModel::getTunerModelName(std::string* name) {
  return control_->getTunerModelName(name);
}
uint32_t ControlBridgeModel::getFirmwareVersion(uint16_t* version) {
  return control_->getFirmwareVersion(version);
}
uint32_t ControlBridgeModel::getTunerSystemVersion(std::string* version) {
  return control_->getTunerSystemVersion(version);
}

// Separates two cases for the caller: nothing when there is no receiver, and an empty string when
// there is one that gives no number.
std::optional<std::string> ControlBridgeModel::tunerSerialNumber() {
  if (!control_->controlModel()) return std::nullopt;
  return control_->tunerSerialNumber();
}

void ControlBridgeModel::requestPresentPrograms(const std::vector<uint16_t>& serviceIds,
                                                unsigned broadcastIndex) {
  guide().requestPresentProgramsWithChannels(serviceIds, broadcastIndex);
}

// The index is the one given to requestPresentPrograms: 1 for TR, 2 for BS, 3 for CS. Another
// index, such as the 0 that getChannelList starts from, gives null. This neither asks for a new
// ranking nor waits for one.
app::KorvelJsonListPtr ControlBridgeModel::presentPrograms(unsigned broadcastIndex) {
  switch (broadcastIndex) {
    case 1:
      return guide().presentProgramsTR();
    case 2:
      return guide().presentProgramsBS();
    case 3:
      return guide().presentProgramsCS();
    default:
      return nullptr;
  }
}

}  // namespace zeph::bridge

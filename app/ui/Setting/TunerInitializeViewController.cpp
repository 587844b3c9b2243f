/*
 * Builds a two-tab page for resetting the tuner, formatting its disk, deleting recordings and
 * picking the recording volume, and runs the dialogs behind each button. Reset and format ask
 * through a sheet whose answer arrives in a callback, then queue a second sheet with the outcome.
 * Deletion uses alerts that return their answer directly, so its checks and questions run straight
 * down one method. The volume list is always refilled from the environment's hooks, both after a
 * choice and when the volumes change. Callbacks, queued work and observers test alive_ first,
 * because the page may be destroyed before they run.
 */
#include "TunerInitializeViewController.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "SettingEnvironment.h"
#include "SettingSheet.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Model/Alert/Alert.h"
#include "app/common/Model/Storage/MacPDStorageManager.h"
#include "app/common/Model/Tuner/ProductNameManager.h"
#include "app/ui/EasySetting/FinishingViewController.h"
#include "platform/foundation/executor.h"
#include "platform/volume/volume_service.h"

namespace zeph::ui {

using app::MacPDStorageManager;

// This and the functions below forward to the storage manager or the volume layer, so that callers
// of this page's header need neither.
std::string volumeType(const std::string& path) { return MacPDStorageManager::volumeType(path); }
bool isAccessibleAtPath(const std::optional<std::string>& path) {
  return MacPDStorageManager::isAccessibleAtPath(path);
}
bool isRecordableAtPath(const std::optional<std::string>& path) {
  return MacPDStorageManager::isRecordableAtPath(path);
}
std::string appSupportDirectoryAnyUser() {
  return MacPDStorageManager::appSupportDirectoryAnyUser();
}
std::string appSupportDirectoryCurrentUser() {
  return MacPDStorageManager::appSupportDirectoryCurrentUser();
}
bool createDirectoriesWithAttributes(const std::string& base, const std::string& dirs,
                                     uint32_t attributes) {
  return MacPDStorageManager::createDirectoriesWithAttributes(base, dirs, attributes);
}
// Passes null for the storage manager's second argument, which this wrapper does not offer to its
// callers.
std::string recFilePathFor(const std::string& volumePath) {
  return MacPDStorageManager::recFilePathFor(volumePath, nullptr);
}
uint64_t getDiskFreeMegabytesAt(const std::string& path) {
  return volume::getDiskFreeMegabytesAt(path);
}
// No path counts as not recordable, and the volume layer is then not asked.
bool recordabilityAt(const std::optional<std::string>& path) {
  return path ? volume::recordabilityAt(std::filesystem::path(*path)) : false;
}

namespace {

// The line starts hidden. It is handed to setDisabledReason together with its button, so that the
// reason stands beside the control it explains.
QLabel* reasonLine(QWidget* parent, const char* name) {
  auto* line = new QLabel(parent);
  line->setObjectName(name);
  line->setWordWrap(true);
  setGrey(line, true);
  line->hide();
  return line;
}

}  // namespace

// The tag is built from the object's address, which no other living page can share, so cancelling
// by tag touches only this page's delayed calls. An address of 4096, for example, gives
// "hdd-information-4096".
TunerInitializeViewController::TunerInitializeViewController(QWidget* parent)
    : QWidget(parent),
      hddTag_("hdd-information-" + std::to_string(reinterpret_cast<uintptr_t>(this))) {
  setObjectName("TunerInitializeViewController");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tabView_ = new QTabWidget(this);
  tabView_->setObjectName("tabView");
  layout->addWidget(tabView_);

  // The tuner's tab: its reset, its disk and the deletion of every content.
  auto* tuner = new QWidget(tabView_);
  auto* tunerLayout = new QVBoxLayout(tuner);
  tunerInitializeField_ = new QLabel(tuner);
  tunerInitializeField_->setObjectName("tunerInitializeField");
  tunerInitializeField_->setWordWrap(true);
  tunerLayout->addWidget(tunerInitializeField_);
  nolletInitializeButton_ = new QPushButton(QString::fromUtf8("チューナー初期化"), tuner);
  nolletInitializeButton_->setObjectName("nolletInitializeButton");
  tunerLayout->addWidget(nolletInitializeButton_, 0, Qt::AlignRight);
  tunerReasonField_ = reasonLine(tuner, "tunerReasonField");
  tunerLayout->addWidget(tunerReasonField_);
  hddInitializeLabel_ = new QLabel(tuner);
  hddInitializeLabel_->setObjectName("hddInitializeLabel");
  hddInitializeLabel_->setWordWrap(true);
  tunerLayout->addWidget(hddInitializeLabel_);
  hddInitializeButton_ = new QPushButton(QString::fromUtf8("ハードディスク初期化"), tuner);
  hddInitializeButton_->setObjectName("hddInitializeButton");
  tunerLayout->addWidget(hddInitializeButton_, 0, Qt::AlignRight);
  hddReasonField_ = reasonLine(tuner, "hddReasonField");
  tunerLayout->addWidget(hddReasonField_);
  hddInformationBox_ = new QGroupBox(tuner);
  hddInformationBox_->setObjectName("hddInformationBox");
  auto* figures = new QFormLayout(hddInformationBox_);
  hddInfomationField_ = new QLabel(hddInformationBox_);
  hddInfomationField_->setObjectName("hddInfomationField");
  storageUsedTimeField_ = new QLabel(hddInformationBox_);
  storageUsedTimeField_->setObjectName("storageUsedTimeField");
  storageFreeTimeField_ = new QLabel(hddInformationBox_);
  storageFreeTimeField_->setObjectName("storageFreeTimeField");
  storageReservedTimeField_ = new QLabel(hddInformationBox_);
  storageReservedTimeField_->setObjectName("storageReservedTimeField");
  figures->addRow(hddInfomationField_);
  figures->addRow(storageUsedTimeField_);
  figures->addRow(storageFreeTimeField_);
  figures->addRow(storageReservedTimeField_);
  tunerLayout->addWidget(hddInformationBox_);
  // The stretch takes the spare height, so the controls stay together at the top of the tab.
  tunerLayout->addStretch(1);
  // Added first, so this tab has index 0 and the recording tab index 1; the setCurrentIndex call
  // further down relies on that order.
  tabView_->addTab(tuner, localized("NolletInitialize"));

  // The recording tab: the volume recordings go to, the free space of a USB disk, and the
  // deletion of every content.
  auto* recording = new QWidget(tabView_);
  auto* recordingLayout = new QVBoxLayout(recording);
  auto* volumeLabel = new QLabel(localized("RecVolume"), recording);
  volumeLabel->setObjectName("recVolumeLabel");
  recordingLayout->addWidget(volumeLabel);
  recVolumePopUpButton_ = new QComboBox(recording);
  recVolumePopUpButton_->setObjectName("recVolumePopUpButton");
  recordingLayout->addWidget(recVolumePopUpButton_);
  hddInformationBox_Usb_ = new QGroupBox(recording);
  hddInformationBox_Usb_->setObjectName("hddInformationBox_Usb");
  auto* usbFigures = new QVBoxLayout(hddInformationBox_Usb_);
  storageFreeTimeField_Usb_ = new QLabel(hddInformationBox_Usb_);
  storageFreeTimeField_Usb_->setObjectName("storageFreeTimeField_Usb");
  usbFigures->addWidget(storageFreeTimeField_Usb_);
  recordingLayout->addWidget(hddInformationBox_Usb_);
  deleteAllContentsButton_ = new QPushButton(localized("DeleteAllContents"), recording);
  deleteAllContentsButton_->setObjectName("deleteAllContentsButton");
  recordingLayout->addWidget(deleteAllContentsButton_, 0, Qt::AlignRight);
  deleteReasonField_ = reasonLine(recording, "deleteReasonField");
  recordingLayout->addWidget(deleteReasonField_);
  recordingLayout->addStretch(1);
  tabView_->addTab(recording, localized("RecSetting"));

  connect(nolletInitializeButton_, &QPushButton::clicked, this, [this] { tunerInitClicked(); });
  connect(hddInitializeButton_, &QPushButton::clicked, this, [this] { hddInitButtonClicked(); });
  connect(deleteAllContentsButton_, &QPushButton::clicked, this,
          [this] { deleteAllContentsButtonClicked(); });
  // activated is emitted for a user's choice only, not when code changes the index.
  // updateRecVolume refills the box and sets its index, and selectVolume calls updateRecVolume, so
  // a signal that also fired on code changes would make the two call each other.
  connect(recVolumePopUpButton_, &QComboBox::activated, this,
          [this] { selectVolume(recVolumePopUpButton_); });

  // Notices of the recorded items and of the volumes may come on any thread.
  auto& center = foundation::NotificationCenter::defaultCenter();
  // Weak, so that an observer closure does not keep the flag alive once the page is gone.
  std::weak_ptr<bool> alive = alive_;
  // Turns a member function into an observer. The handler is always posted, even from the GUI
  // thread, so it never runs inside the code that sent the notification.
  auto onMain = [this, alive](void (TunerInitializeViewController::*handler)()) {
    return [this, alive, handler](const foundation::Notification&) {
      foundation::mainExecutor().post([this, alive, handler] {
        if (auto a = alive.lock(); a && *a) (this->*handler)();
      });
    };
  };
  tokens_.push_back(center.addObserver(
      StorageState_MediaContentListUpdatedNotification,
      onMain(&TunerInitializeViewController::storageState_MediaContentListUpdated)));
  // The volume manager rebuilds its list at each mount and unmount, then posts this.
  tokens_.push_back(center.addObserver(app::RecVolumeUpdateNotification,
                                       onMain(&TunerInitializeViewController::workspaceDidMount)));

  const SettingEnvironment& env = settingEnvironment();
  const app::ProductNameManager& products = env.products();
  // Decided once, at construction; a page already open does not follow a later change of tuner.
  // Both buttons share the one reason, and null means there is none.
  const bool tunerActions = products.isMV520() || products.connectedTunerIsNollet();
  const char* tunerReason = tunerActions ? nullptr : "SettingReason_TunerNotSupported";
  setDisabledReason(nolletInitializeButton_, tunerReasonField_, tunerReason);
  setDisabledReason(hddInitializeButton_, hddReasonField_, tunerReason);
  tunerInitializeField_->setText(localized(products.connectedTunerRemotable()
                                               ? "NolletInitializeMessage_842Q"
                                               : "NolletInitializeMessage"));
  hddInitializeLabel_->setText(localized("HddInitializeMessage"));
  hddInformationBox_->setTitle(localized("HddInfo"));
  hddInformationBox_Usb_->setTitle(localized("HddInfo"));
  hddInfomationField_->setText(localized("HddInfo"));
  // Deleting every content goes through the helper's server; without one it cannot work.
  const bool linked = env.helperLinkStarted && env.helperLinkStarted();
  // An unset helperLinkStarted hook counts as no link. Like the tuner reasons, this is worked out
  // only when the page is built.
  setDisabledReason(deleteAllContentsButton_, deleteReasonField_,
                    linked ? nullptr : "SettingReason_NoHelperServer");

  // Opens on the recording tab.
  tabView_->setCurrentIndex(1);
  // Needs the combo box made above, and gives it its first content; later refills come from
  // choices and volume notifications.
  updateRecVolume();
}

TunerInitializeViewController::~TunerInitializeViewController() {
  *alive_ = false;
  // Observers go first, then the delayed call waiting under this page's tag. Closures posted
  // without the tag cannot be cancelled this way and rely on the flag, which is already false.
  tokens_.clear();
  foundation::mainExecutor().cancel(hddTag_);
}

// Asks for the figures at every show rather than at construction, so a page that is hidden and
// shown again asks anew.
void TunerInitializeViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  getHddInformation();
}

// Sheets attach to the main window when the environment offers one, otherwise to the top-level
// window that holds this page. It is looked up for each sheet, so a main window that appears later
// is used.
QWidget* TunerInitializeViewController::sheetWindow() {
  const SettingEnvironment& env = settingEnvironment();
  QWidget* main = env.mainWindow ? env.mainWindow() : nullptr;
  return main ? main : window();
}

// Only counts the requests, which hddInformationCount() makes visible. They come from showing the
// page, from changes to the recorded items and from the delayed call after a format.
void TunerInitializeViewController::getHddInformation() { ++hddInformationCount_; }

void TunerInitializeViewController::storageState_MediaContentListUpdated() { getHddInformation(); }
void TunerInitializeViewController::workspaceDidMount() { updateRecVolume(); }
void TunerInitializeViewController::workspaceDidUnmount() { updateRecVolume(); }

// Refills the box from the partition list and selects the volume recordings go to. Without the
// hooks the list is empty and the selected id is 0.
void TunerInitializeViewController::updateRecVolume() {
  const SettingEnvironment& env = settingEnvironment();
  const foundation::Array list = env.partitionList ? env.partitionList() : foundation::Array{};
  const uint32_t selected = env.recordPartitionId ? env.recordPartitionId() : 0;
  recVolumePopUpButton_->clear();
  int chosen = -1;
  for (const foundation::Value& v : list) {
    const foundation::Dictionary* entry = v.asDictionary();
    // Entries that are not dictionaries are skipped, so positions in the box can differ from
    // positions in the list.
    if (!entry) continue;
    QString title;
    if (auto it = entry->find("path"); it != entry->end() && it->second.asString())
      title = QString::fromStdString(*it->second.asString());
    // An entry without an integer id keeps -1. It is still listed, but it cannot match the
    // selected volume, and selectVolume does not pass it on.
    qlonglong id = -1;
    if (auto it = entry->find("partitionId"); it != entry->end() && it->second.asInteger())
      id = static_cast<qlonglong>(*it->second.asInteger());
    recVolumePopUpButton_->addItem(title, id);
    // The index comes from the box's count, not from the list. With entries of id 3, a
    // non-dictionary and id 7, and 7 selected, the box holds two items and chosen becomes 1.
    if (id >= 0 && static_cast<uint32_t>(id) == selected)
      chosen = recVolumePopUpButton_->count() - 1;
  }
  // Set even when chosen is still -1. QComboBox makes the first item added to an empty box current
  // by itself, which would show a volume that is not the selected one; -1 leaves the box without a
  // selection.
  recVolumePopUpButton_->setCurrentIndex(chosen);
}

// Ignores calls from any sender but the volume box. An empty box gives invalid data, and an id of
// -1 marks an entry without a partition; neither reaches the hook.
void TunerInitializeViewController::selectVolume(QObject* sender) {
  if (sender != recVolumePopUpButton_) return;
  const QVariant id = recVolumePopUpButton_->currentData();
  const SettingEnvironment& env = settingEnvironment();
  if (id.isValid() && id.toLongLong() >= 0 && env.setRecordPartitionId &&
      !env.setRecordPartitionId(static_cast<uint32_t>(id.toLongLong())))
    TQLog("TunerInitialize: the volume %lld was refused", id.toLongLong());
  // Reads the state back instead of trusting the box. After a refusal, or with no hook to set the
  // volume, the display returns to the volume still in force.
  updateRecVolume();
}

// Asks before resetTuner. OK is the first button, so any other response ends here; the page may
// have been destroyed while the sheet was open, so the flag is checked before the member call.
void TunerInitializeViewController::tunerInitClicked() {
  std::weak_ptr<bool> alive = alive_;
  showSettingSheet(sheetWindow(), "NolletInitializeConfirmation",
                   {localized("OK"), QString::fromUtf8("キャンセル")}, 1,
                   [this, alive](int response) {
                     if (response != app::kAlertFirstButtonReturn) return;
                     if (auto a = alive.lock(); a && *a) resetTuner();
                   });
}

// Runs after the user's confirmation: stops the viewing, then reports that the reset failed, with
// wording that depends on the tuner.
void TunerInitializeViewController::resetTuner() {
  const SettingEnvironment& env = settingEnvironment();
  // Stops the viewing; no reset command goes to the tuner.
  if (env.selectChannel) env.selectChannel(nullptr, false);
  const app::ProductNameManager& products = env.products();
  // The order matters: the MV520 test comes first, so such a tuner gets its own message whether or
  // not it has Wi-Fi.
  const char* key = products.isMV520()                 ? "DmsResetFailed_520"
                    : products.connectedTunerHasWiFi() ? "DmsResetFailed"
                                                       : "DmsResetFailed_842Q";
  std::weak_ptr<bool> alive = alive_;
  // This runs inside the confirmation sheet's callback, so the result sheet is queued for a later
  // turn of the event loop. Capturing key as a bare pointer is fine because it points to a string
  // literal.
  foundation::mainExecutor().post([this, alive, key] {
    if (auto a = alive.lock(); a && *a) showSettingSheet(sheetWindow(), key, {localized("OK")}, 0);
  });
}

// Same confirmation as for the reset, followed by formatDrive and, five seconds later, a new
// request for the disk figures whatever the format reported.
void TunerInitializeViewController::hddInitButtonClicked() {
  std::weak_ptr<bool> alive = alive_;
  showSettingSheet(sheetWindow(), "HddInitializeConfirmation",
                   {localized("OK"), QString::fromUtf8("キャンセル")}, 1,
                   [this, alive](int response) {
                     if (response != app::kAlertFirstButtonReturn) return;
                     // Locking keeps the flag alive, not the page, so its value must be tested as
                     // well.
                     auto a = alive.lock();
                     if (!a || !*a) return;
                     formatDrive();
                     // Posted under the page's own tag, so the destructor can cancel it during the
                     // five seconds of waiting.
                     foundation::mainExecutor().postAfter(
                         kHddInformationDelay,
                         [this, alive] {
                           if (auto b = alive.lock(); b && *b) getHddInformation();
                         },
                         hddTag_);
                   });
}

void TunerInitializeViewController::formatDrive() {
  // No format is carried out here.
  const int32_t result = kFormatNotDone;
  // The fixed result is 1, which is neither 815 (playing) nor 811 (recording), so the message is
  // the general "HddInitializeFailed".
  const char* key = result == kFormatFailedForPlaying     ? "HddInitializeFailedForPlaying"
                    : result == kFormatFailedForRecording ? "HddInitializeFailedForRecording"
                                                          : "HddInitializeFailed";
  std::weak_ptr<bool> alive = alive_;
  // Queued, as in resetTuner, because the caller is still inside the confirmation sheet's
  // callback.
  foundation::mainExecutor().post([this, alive, key] {
    if (auto a = alive.lock(); a && *a) showSettingSheet(sheetWindow(), key, {localized("OK")}, 0);
  });
}

// Refuses while a recording or playback is under way, then asks two or three times before
// deleting. Unset state hooks count as "no": nothing recording, nothing playing, nothing
// protected.
void TunerInitializeViewController::deleteAllContentsButtonClicked() {
  const SettingEnvironment& env = settingEnvironment();
  // The strings are message keys. With cancel true the dialog has a second button, Cancel, as its
  // default, so a careless Return does not confirm; otherwise it has OK alone. A null info means
  // no second text.
  auto alert = [](const char* message, const char* info, bool cancel) {
    const AlertText informative = info ? AlertText(info) : std::nullopt;
    return cancel ? AlertDialogWithDefaultCancelButton(std::string(message), informative,
                                                       std::string("OK"), std::string("Cancel"))
                  : AlertDialog(std::string(message), informative, std::string("OK"), std::nullopt);
  };
  if (env.hasRecordingContents && env.hasRecordingContents()) {
    alert("ERR_TUNER_RESET_NOW_RECORDING", nullptr, false);
    return;
  }
  if (env.isPlayingContent && env.isPlayingContent()) {
    alert("ERR_TUNER_RESET_NOW_LIBRARY_MODE", nullptr, false);
    return;
  }
  // Each question must be answered with the first button, OK. Any other answer leaves the method
  // before a notification is posted or anything is deleted.
  if (alert("ERR_TUNER_RESET_1ST", "ERR_TUNER_RESET_1ST_INFO", true) !=
      app::kAlertFirstButtonReturn)
    return;
  // Asked only when protected items exist, so the usual path has two questions and this one makes
  // it three.
  if (env.hasProtectedContents && env.hasProtectedContents() &&
      alert("ERR_TUNER_RESET_PROTECTED_FILE_INCLUDED",
            "ERR_TUNER_RESET_PROTECTED_FILE_INCLUDED_INFO", true) != app::kAlertFirstButtonReturn)
    return;
  if (alert("ERR_TUNER_RESET_2ND", "ERR_TUNER_RESET_2ND_INFO", true) !=
      app::kAlertFirstButtonReturn)
    return;
  // Posted after the last confirmation and before the deletion, so observers hear of it while the
  // contents still exist.
  foundation::NotificationCenter::defaultCenter().post(
      ServerWillDeleteAllContentsNotification,
      foundation::Object{std::shared_ptr<const void>(std::shared_ptr<void>(), this),
                         &typeid(TunerInitializeViewController)});
  // A missing hook gives false and so ends in the failure message, the same as a deletion that was
  // tried and failed.
  const bool deleted = env.deleteAllContent && env.deleteAllContent();
  if (deleted) {
    alert("ERR_TUNER_RESET_FINISHED", "ERR_TUNER_RESET_FINISHED_INFO", false);
    // Reached only after a successful deletion and once the closing message has been answered; a
    // failure leaves the application running.
    if (env.terminate) env.terminate();
  } else {
    alert("ERR_TUNER_RESET_FAILED", nullptr, false);
  }
}

}  // namespace zeph::ui

/*
 * Builds the pane's rows of captions and values, and fills the values from the setting
 * environment: its tuner dictionary, its product manager and the stored pairing flag. The
 * constructor creates the widgets and sets the captions, then updateAppearances writes the values;
 * it runs again each time the pane is shown and after each tuner state notification. The button
 * leads to Initialize, which refuses during a recording and otherwise asks before it calls the
 * environment's action.
 */
#include "InfoSettingViewController.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "SettingEnvironment.h"
#include "SettingSheet.h"
#include "app/common/Model/Alert/Alert.h"
#include "app/common/Model/Tuner/ProductNameManager.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "app/ui/EasySetting/FinishingViewController.h"
#include "platform/foundation/executor.h"

namespace zeph::ui {

namespace {

using foundation::Dictionary;

// Turns a dictionary entry into text whatever number type it was stored as. A double loses its
// fraction, so 12.9 becomes "12". A missing key or any other type gives an empty string, which
// callers show as a blank field.
std::string textOf(const Dictionary& info, const char* key) {
  auto it = info.find(key);
  if (it == info.end()) return {};
  if (const std::string* s = it->second.asString()) return *s;
  if (const int64_t* i = it->second.asInteger()) return std::to_string(*i);
  if (const double* d = it->second.asDouble()) return std::to_string(static_cast<int64_t>(*d));
  return {};
}

// Two model names count as this family. An empty optional equals neither, so the answer is false
// when no model name is known.
bool isMV520Name(const std::optional<std::string>& name) {
  return name == "KVL-MV520" || name == "KVL-NWX-ORB";
}

}  // namespace

// Adds one caption and value pair, handing the caption back through label and the value as the
// result. The name "guid" yields the object names "guidLabel" and "guidField". Both widgets belong
// to the box, which must therefore exist before the first call.
QLabel* InfoSettingViewController::addRow(QGridLayout* grid, int row, const char* name,
                                          QLabel** label) {
  *label = new QLabel(tunerInformationBox_);
  (*label)->setObjectName(QString(name) + "Label");
  auto* field = new QLabel(tunerInformationBox_);
  field->setObjectName(QString(name) + "Field");
  field->setTextInteractionFlags(Qt::TextSelectableByMouse);
  grid->addWidget(*label, row, 0, Qt::AlignRight);
  grid->addWidget(field, row, 1);
  return field;
}

InfoSettingViewController::InfoSettingViewController(QWidget* parent) : QWidget(parent) {
  setObjectName("InfoSettingViewController");
  auto* layout = new QVBoxLayout(this);
  tunerInformationBox_ = new QGroupBox(this);
  tunerInformationBox_->setObjectName("tunerInformationBox");
  auto* grid = new QGridLayout(tunerInformationBox_);
  grid->setColumnStretch(1, 1);
  nameField_ = addRow(grid, 0, "name", &nameLabel_);
  guidField_ = addRow(grid, 1, "guid", &guidLabel_);
  fwVersionField_ = addRow(grid, 2, "fwVersion", &fwVersionLabel_);
  macAddressField_ = addRow(grid, 3, "macAddress", &macAddressLabel_);
  macAddress2GHzField_ = addRow(grid, 4, "macAddress2GHz", &macAddress2GHzLabel_);
  macAddress5GHzField_ = addRow(grid, 5, "macAddress5GHz", &macAddress5GHzLabel_);
  layout->addWidget(tunerInformationBox_);
  messageField_ = new QLabel(this);
  messageField_->setObjectName("messageField");
  messageField_->setWordWrap(true);
  layout->addWidget(messageField_);
  appInitButton_ = new QPushButton(this);
  appInitButton_->setObjectName("appInitButton");
  layout->addWidget(appInitButton_, 0, Qt::AlignRight);
  layout->addStretch(1);
  connect(appInitButton_, &QPushButton::clicked, this, [this] { Initialize(); });

  // The tuner's state may change on any thread; the pane refreshes on the main executor.
  std::weak_ptr<bool> alive = alive_;
  token_ = foundation::NotificationCenter::defaultCenter().addObserver(
      TunerErrorStateUpdateNotification, [this, alive](const foundation::Notification&) {
        // The pane may be destroyed between the post and the run, so the task checks the flag when
        // it runs, not when it is posted. This relies on the pane being destroyed on the thread
        // that runs the main executor.
        foundation::mainExecutor().post([this, alive] {
          if (auto a = alive.lock(); a && *a) InfoSettingNotification();
        });
      });

  const SettingEnvironment& env = settingEnvironment();
  const app::ProductNameManager& products = env.products();
  tunerInformationBox_->setTitle(localized("Setting_Info_Nollet"));
  nameLabel_->setText(localized("Tuner_Name"));
  fwVersionLabel_->setText(localized("Tuner_Version"));
  macAddressLabel_->setText(localized("Tuner_EthernetMacAddress"));
  macAddress2GHzLabel_->setText(localized("Tuner_WiFiMacAddress2GHz"));
  macAddress5GHzLabel_->setText(localized("Tuner_WiFiMacAddress5GHz"));
  // The GUID caption needs either a connected tuner of the first kind, or both the local pairing
  // flag and an MV520 product; otherwise the row is captioned as the friendly name.
  const bool guid = products.connectedTunerIsNollet() ||
                    (UDBool(app::keys::UDKeyForPairedInLocalMV520) && products.isMV520());
  guidLabel_->setText(localized(guid ? "Tuner_GUID" : "Tuner_FriendlyName"));
  messageField_->setText(localized(products.connectedTunerModelName() == "KVL-TRIVO-002"
                                       ? "AppInitializeMessage_TRIV"
                                       : "AppInitializeMessage"));
  appInitButton_->setText(localized("App_Initialize"));
  updateAppearances();
}

// The flag is cleared before the token is given up, so a refresh that is still queued finds it
// false and does not touch the pane.
InfoSettingViewController::~InfoSettingViewController() {
  *alive_ = false;
  token_.reset();
}

void InfoSettingViewController::InfoSettingNotification() { updateAppearances(); }

void InfoSettingViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updateAppearances();
}

void InfoSettingViewController::updateAppearances() {
  const SettingEnvironment& env = settingEnvironment();
  const app::ProductNameManager& products = env.products();
  // Without a provider the dictionary is empty, and the values read from it come out blank.
  const Dictionary info = env.tunerInfo ? env.tunerInfo() : Dictionary{};
  const bool pairedLocal = UDBool(app::keys::UDKeyForPairedInLocalMV520);
  const std::optional<std::string> connected = products.connectedTunerModelName();

  QString name;
  const std::string model = textOf(info, "modelNumber");
  // Local pairing takes the connected model name as it is and ignores the dictionary. Otherwise
  // the name stays blank until the dictionary has a model number.
  if (pairedLocal) {
    name = QString::fromStdString(connected.value_or(""));
  } else if (!model.empty()) {
    if (products.connectedTunerIsRetail() && products.connectedTunerIsNollet()) {
      name = localized("MODEL_NAME");
    } else {
      // A tuner the catalogue lacks (the USB stick) shows its own model number.
      name = QString::fromStdString(products.shownNameFromModelName(model).value_or(model));
    }
  }
  nameField_->setText(name);

  QString guid;
  // Local pairing comes first here too and takes the helper's serial number, blank if there is no
  // helper function or no number. Next, the MV520 names and KVL-TRIVO-002 show the friendly name,
  // and everything else, including an unknown model, shows the serial number.
  if (pairedLocal) {
    guid = QString::fromStdString(
        (env.helperSerialNumber ? env.helperSerialNumber() : std::nullopt).value_or(""));
  } else if (isMV520Name(connected) || connected == "KVL-TRIVO-002") {
    guid = QString::fromStdString(textOf(info, "friendlyName"));
  } else {
    guid = QString::fromStdString(textOf(info, "serialNumber"));
  }
  guidField_->setText(guid);
  fwVersionField_->setText(QString::fromStdString(textOf(info, "firmwareRevision")));

  const bool mv520 = products.isMV520();
  const bool nollet = products.connectedTunerIsNollet();
  // An MV520 loses its Ethernet address only while the helper server is ready; a tuner that is
  // neither MV520 nor Nollet never shows one. So an MV520 without a ready helper shows the
  // address, as does a Nollet tuner that is not an MV520.
  const bool noEther =
      (env.helperServerReady && env.helperServerReady() && mv520) || (!nollet && !mv520);
  setGrey(macAddressLabel_, noEther);
  setGrey(macAddressField_, noEther);
  // Dashes mean the tuner has no such address; a blank field means it should have one but the
  // dictionary holds no entry.
  macAddressField_->setText(noEther ? QString(kNoAddress)
                                    : QString::fromStdString(textOf(info, "WifiMacAddreessEther")));

  // One flag decides both bands. The grey state is set on every refresh, not just switched on, so
  // it follows a change of tuner.
  const bool wifi = products.connectedTunerHasWiFi();
  for (QLabel* l :
       {macAddress2GHzLabel_, macAddress5GHzLabel_, macAddress2GHzField_, macAddress5GHzField_})
    setGrey(l, !wifi);
  macAddress2GHzField_->setText(wifi ? QString::fromStdString(textOf(info, "WifiMacAddreess2GHz"))
                                     : QString(kNoAddress));
  macAddress5GHzField_->setText(wifi ? QString::fromStdString(textOf(info, "WifiMacAddreess5GHz"))
                                     : QString(kNoAddress));
}

void InfoSettingViewController::Initialize() {
  const SettingEnvironment& env = settingEnvironment();
  // A recording ends the action here: the user gets a sheet with a single OK button, and neither
  // the question nor the initialisation follows. The sheet goes on the main window if the
  // environment gives one, else on the window holding this pane.
  if (env.isRecording && env.isRecording()) {
    QWidget* main = env.mainWindow ? env.mainWindow() : nullptr;
    showSettingSheet(main ? main : window(), "RFG-WA-001", {localized("OK")}, 0);
    return;
  }
  const int answer = AlertDialogWithDefaultCancelButton(
      std::string("ERR_TUNER_RESET"), std::nullopt, std::string("OK"), std::string("Cancel"));
  // Any answer but the first button leaves everything as it was. After that button, nothing
  // happens either if the environment has no initialise function.
  if (answer == app::kAlertFirstButtonReturn && env.initialize) env.initialize();
}

}  // namespace zeph::ui

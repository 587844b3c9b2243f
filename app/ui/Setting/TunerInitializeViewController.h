// The tuner initialisation page (the tuner pane's "TunerInitialize" tab): reset the network
// tuner, initialise its disk, delete every recorded content, and choose the recording volume.
// The destructive actions ask first and are refused while recording or playing a recording;
// none is carried out on a tuner here (the reset and the format report failure). What cannot
// work with the connected tuner or the helper link is disabled with its reason beside it.
#pragma once

#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTabWidget;

namespace zeph::ui {

inline constexpr char ServerWillDeleteAllContentsNotification[] =
    "ServerWillDeleteAllContentsNotification";
inline constexpr char StorageState_MediaContentListUpdatedNotification[] =
    "StorageState_MediaContentListUpdatedNotification";

// The recording-volume helpers (the recording volumes' own implementation, and the free space
// of the volume layer).
std::string volumeType(const std::string& path);
bool isAccessibleAtPath(const std::optional<std::string>& path);
bool isRecordableAtPath(const std::optional<std::string>& path);
std::string appSupportDirectoryAnyUser();
std::string appSupportDirectoryCurrentUser();
bool createDirectoriesWithAttributes(const std::string& base, const std::string& dirs,
                                     uint32_t attributes);
std::string recFilePathFor(const std::string& volumePath);
uint64_t getDiskFreeMegabytesAt(const std::string& path);
bool recordabilityAt(const std::optional<std::string>& path);

class TunerInitializeViewController : public QWidget {
 public:
  static constexpr std::chrono::seconds kHddInformationDelay{5};
  // The format's result codes.
  static constexpr int32_t kFormatFailedForPlaying = 815;
  static constexpr int32_t kFormatFailedForRecording = 811;
  static constexpr int32_t kFormatNotDone = 1;

  explicit TunerInitializeViewController(QWidget* parent = nullptr);
  ~TunerInitializeViewController() override;

  // ---- actions
  void tunerInitClicked();
  void hddInitButtonClicked();
  void deleteAllContentsButtonClicked();
  void selectVolume(QObject* sender);

  void resetTuner();
  void formatDrive();
  // Refreshes the disk figures (nothing is known of a tuner's disk here).
  void getHddInformation();
  void updateRecVolume();
  void storageState_MediaContentListUpdated();
  void workspaceDidMount();
  void workspaceDidUnmount();

  QTabWidget* tabView() const { return tabView_; }
  QComboBox* recVolumePopUpButton() const { return recVolumePopUpButton_; }
  QPushButton* nolletInitializeButton() const { return nolletInitializeButton_; }
  QPushButton* hddInitializeButton() const { return hddInitializeButton_; }
  QPushButton* deleteAllContentsButton() const { return deleteAllContentsButton_; }
  QLabel* tunerInitializeField() const { return tunerInitializeField_; }
  QLabel* tunerReasonField() const { return tunerReasonField_; }
  QLabel* deleteReasonField() const { return deleteReasonField_; }
  int hddInformationCount() const { return hddInformationCount_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* sheetWindow();

  QTabWidget* tabView_ = nullptr;
  QLabel* tunerInitializeField_ = nullptr;
  QPushButton* nolletInitializeButton_ = nullptr;
  QLabel* tunerReasonField_ = nullptr;
  QLabel* hddInitializeLabel_ = nullptr;
  QPushButton* hddInitializeButton_ = nullptr;
  QLabel* hddReasonField_ = nullptr;
  QGroupBox* hddInformationBox_ = nullptr;
  QGroupBox* hddInformationBox_Usb_ = nullptr;
  QLabel* hddInfomationField_ = nullptr;
  QLabel* storageUsedTimeField_ = nullptr;
  QLabel* storageFreeTimeField_ = nullptr;
  QLabel* storageReservedTimeField_ = nullptr;
  QLabel* storageFreeTimeField_Usb_ = nullptr;
  QPushButton* deleteAllContentsButton_ = nullptr;
  QLabel* deleteReasonField_ = nullptr;
  QComboBox* recVolumePopUpButton_ = nullptr;
  int hddInformationCount_ = 0;
  std::string hddTag_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<foundation::ObserverToken> tokens_;
};

}  // namespace zeph::ui

// The information pane: the connected tuner's name, GUID or friendly name, firmware and MAC
// addresses (dashes in grey where the tuner has none), and the action that initialises the
// application. Refreshed on "TunerErrorStateUpdateNotification" (any thread, shown on the main
// executor).
#pragma once

#include <QWidget>
#include <memory>

#include "platform/foundation/notification_center.h"

class QGridLayout;
class QGroupBox;
class QLabel;
class QPushButton;

namespace zeph::ui {

inline constexpr char TunerErrorStateUpdateNotification[] = "TunerErrorStateUpdateNotification";

class InfoSettingViewController : public QWidget {
 public:
  static constexpr char kNoAddress[] = "----------------";

  explicit InfoSettingViewController(QWidget* parent = nullptr);
  ~InfoSettingViewController() override;

  void updateAppearances();
  // The initialise button's action.
  void Initialize();
  void InfoSettingNotification();

  QLabel* nameField() const { return nameField_; }
  QLabel* guidLabel() const { return guidLabel_; }
  QLabel* guidField() const { return guidField_; }
  QLabel* fwVersionField() const { return fwVersionField_; }
  QLabel* macAddressLabel() const { return macAddressLabel_; }
  QLabel* macAddressField() const { return macAddressField_; }
  QLabel* macAddress2GHzLabel() const { return macAddress2GHzLabel_; }
  QLabel* macAddress2GHzField() const { return macAddress2GHzField_; }
  QLabel* macAddress5GHzLabel() const { return macAddress5GHzLabel_; }
  QLabel* macAddress5GHzField() const { return macAddress5GHzField_; }
  QLabel* messageField() const { return messageField_; }
  QPushButton* appInitButton() const { return appInitButton_; }

 protected:
  // Shown again: the tuner may have connected meanwhile.
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* addRow(QGridLayout* grid, int row, const char* name, QLabel** label);

  QGroupBox* tunerInformationBox_ = nullptr;
  QLabel* nameLabel_ = nullptr;
  QLabel* nameField_ = nullptr;
  QLabel* guidLabel_ = nullptr;
  QLabel* guidField_ = nullptr;
  QLabel* fwVersionLabel_ = nullptr;
  QLabel* fwVersionField_ = nullptr;
  QLabel* macAddressLabel_ = nullptr;
  QLabel* macAddressField_ = nullptr;
  QLabel* macAddress2GHzLabel_ = nullptr;
  QLabel* macAddress2GHzField_ = nullptr;
  QLabel* macAddress5GHzLabel_ = nullptr;
  QLabel* macAddress5GHzField_ = nullptr;
  QLabel* messageField_ = nullptr;
  QPushButton* appInitButton_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  foundation::ObserverToken token_;
};

}  // namespace zeph::ui

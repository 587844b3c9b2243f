// The connection page of the first-run wizard: the session's progress over the animation and,
// where the helper server is not ready, the tuners found, one to choose. The page finishes
// (`done`) when the session is connected.
#pragma once

#include <QAbstractTableModel>
#include <memory>
#include <mutex>
#include <vector>

#include "BaseConnectionViewController.h"
#include "app/common/Model/Tuner/TunerDevice.h"

namespace Ui {
class ConnectionViewController;
}

namespace zeph::ui {

using TunerDevicePtr = std::shared_ptr<const app::TunerDevice>;

// One row per tuner: the model's shown name and the serial number (the friendly name for the
// network models).
class TunerTableModel : public QAbstractTableModel {
 public:
  void setDevices(std::vector<TunerDevicePtr> devices);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<TunerDevicePtr> devices_;
};

class ConnectionViewController : public BaseConnectionViewController {
 public:
  explicit ConnectionViewController(QWidget* parent = nullptr);
  ~ConnectionViewController() override;

  void updateAppearances() override;
  void searchFinished() override;
  void searchFailed() override;
  // userInfo "add" (YES: the devices appeared, NO: they went) and "deviceList" (TunerDevice
  // objects, compared by identity).
  void tunerDeviceChanged(const foundation::Dictionary& userInfo) override;

  void selectTunerButtonPressed();
  void terminateButtonPressed();

  std::vector<TunerDevicePtr> devices() const;
  Ui::ConnectionViewController& ui() { return *ui_; }
  TunerTableModel& tableModel() { return model_; }

 private:
  void selectionChanged();

  std::unique_ptr<Ui::ConnectionViewController> ui_;
  mutable std::mutex devicesMutex_;
  std::vector<TunerDevicePtr> devices_;  // under devicesMutex_
  TunerTableModel model_;
  bool serverReady_ = false;
};

}  // namespace zeph::ui

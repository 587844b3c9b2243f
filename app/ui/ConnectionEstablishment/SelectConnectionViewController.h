// The mode pane of the connection window: home, remote, or remote with reservations. A choice
// stores the three mode keys and turns the window into the reconnecting layout.
#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class SelectConnectionViewController;
}

namespace zeph::ui {

class ConnectionWindowController;

class SelectConnectionViewController : public QWidget {
 public:
  explicit SelectConnectionViewController(QWidget* parent = nullptr);
  ~SelectConnectionViewController() override;

  void setWindowController(ConnectionWindowController* controller) {
    mSuperWindowController = controller;
  }

  void homeModeSelect();
  void remoteModeSelect();
  void remoteReservationModeSelect();
  void goConnectionView();

  Ui::SelectConnectionViewController& ui() { return *ui_; }

 private:
  void store(bool localMode, bool viaTunnel, bool remoteReservation);

  std::unique_ptr<Ui::SelectConnectionViewController> ui_;
  ConnectionWindowController* mSuperWindowController = nullptr;  // owns this pane
};

}  // namespace zeph::ui

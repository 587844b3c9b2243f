// What the connection windows ask of the rest of the application, in one place: the control
// facade (pairing, device search, stop), the connection session, the helper server's readiness,
// the bundle's name, the machine and the pictures. The process's defaults reach the real
// objects; tests replace single entries.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/common/Model/Tuner/TunerDevice.h"

namespace zeph::app {
class ConnectionEstablishSession;
}

namespace zeph::ui {

inline constexpr char TunerDeviceListChangedNotification[] = "TunerDeviceListChangedNotification";

struct ConnectionEnvironment {
  std::function<app::ConnectionEstablishSession&()> session;
  // The helper server link answers ready.
  std::function<bool()> serverReady;
  std::function<bool()> hasBeenDonePairing;
  std::function<std::optional<std::string>()> pairedTunerUDN;
  std::function<bool()> connectedTunerRemotable;
  std::function<std::optional<std::string>(const std::string&)> shownNameFromModelName;
  std::function<void(const app::TunerDevice&)> selectTuner;
  std::function<bool()> viaTunnel;
  // Stops the control facade.
  std::function<void()> stopModel;
  // "CFBundleName" of the resource folder's "Info.plist".
  std::function<std::string()> bundleName;
  std::function<bool()> isNoteType;
  // Compared with the devices' serial numbers only; never logged, stored or sent.
  std::function<std::optional<std::string>()> platformSerialNumber;
  // A picture of the resource folder by name; a null pixmap when it is missing.
  std::function<QPixmap(const std::string&)> image;
  // Quits the application.
  std::function<void()> quit;
  // The reconnecting pane's splash page in a web view made in the given widget (none: no page).
  std::function<QWidget*(QWidget* parent)> splashPage;
};

// The process's environment (defaults filled on first use).
ConnectionEnvironment& connectionEnvironment();
// The defaults alone (tests start from them).
ConnectionEnvironment defaultConnectionEnvironment();

}  // namespace zeph::ui

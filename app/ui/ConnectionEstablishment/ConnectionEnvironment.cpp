/*
 * Supplies the connection windows with a table of callables that reach the application's shared
 * objects. The defaults look those objects up when called, not when the table is built, so
 * building it does not create them. connectionEnvironment keeps one changeable table for the
 * process, and code reads its entries at the time of use.
 */
#include "ConnectionEnvironment.h"

#include <QApplication>

#include "app/common/Model/Control/Control.h"
#include "app/common/Model/Tuner/ConnectionEstablishSession.h"
#include "app/common/Model/Tuner/PairingController.h"
#include "app/common/Model/Tuner/ProductNameManager.h"
#include "app/common/Utilities/Utility/Utility.h"
#include "app/ui/AppDelegate/AppDelegate.h"
#include "platform/foundation/resources.h"

namespace zeph::ui {

// splashPage is not filled here and stays an empty function, so a caller must test it before
// calling.
ConnectionEnvironment defaultConnectionEnvironment() {
  ConnectionEnvironment e;
  e.session = []() -> app::ConnectionEstablishSession& {
    return app::ConnectionEstablishSession::sharedInstance();
  };
  // The helper server link of this system always answers ready.
  e.serverReady = [] { return true; };
  // Without a pairing controller the machine counts as not paired.
  e.hasBeenDonePairing = [] {
    auto pairing = app::Control::sharedInstance()->pairingController();
    return pairing && pairing->hasBeenDonePairing();
  };
  e.pairedTunerUDN = []() -> std::optional<std::string> {
    auto pairing = app::Control::sharedInstance()->pairingController();
    return pairing ? pairing->getPairedTunerUDN() : std::nullopt;
  };
  e.connectedTunerRemotable = [] {
    return app::ProductNameManager::sharedInstance().connectedTunerRemotable();
  };
  e.shownNameFromModelName = [](const std::string& name) {
    return app::ProductNameManager::sharedInstance().shownNameFromModelName(name);
  };
  e.selectTuner = [](const app::TunerDevice& device) {
    if (auto search = app::Control::sharedInstance()->deviceSearchController())
      search->selectTuner(device);
  };
  e.viaTunnel = [] { return app::Control::sharedInstance()->viaTunnel(); };
  e.stopModel = [] { app::Control::sharedInstance()->stop(); };
  // Reads the property list again on each call. A missing file, a root that is no dictionary, or a
  // name that is no string gives an empty string.
  e.bundleName = [] {
    const auto info =
        foundation::readPropertyList(foundation::Bundle::main().resource("Info.plist"));
    const auto* d = info ? info->asDictionary() : nullptr;
    if (d)
      if (auto it = d->find("CFBundleName"); it != d->end() && it->second.isString())
        return *it->second.asString();
    return std::string();
  };
  e.isNoteType = [] { return app::isNoteType(); };
  e.platformSerialNumber = [] { return app::GetPlatformSerialNumber(); };
  // A missing file gives a null pixmap, which framesNamed relies on to leave out numbers without a
  // picture.
  e.image = [](const std::string& name) {
    const auto path = foundation::Bundle::main().resource(name + ".png");
    return QPixmap(QString::fromStdString(path.string()));
  };
  // The application's quit (it refuses while recording); without a delegate, the loop's end.
  e.quit = [] {
    if (AppDelegate* delegate = AppDelegate::shared()) {
      delegate->terminate();
    } else {
      QCoreApplication::exit(0);
    }
  };
  return e;
}

// Built on the first call. The reference is to the table itself, so a replaced entry takes effect
// at the next use, except where a pane has kept an earlier answer.
ConnectionEnvironment& connectionEnvironment() {
  static ConnectionEnvironment environment = defaultConnectionEnvironment();
  return environment;
}

}  // namespace zeph::ui

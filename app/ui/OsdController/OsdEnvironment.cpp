/*
 * Fills the table of functions through which the on-screen displays reach the rest of the
 * application. The functions look up their shared objects when called, not when the table is
 * built; the exception is the background executor, which is fetched from the control facade at
 * once. The table is built once, on first use, and each OsdViewController copies it in its
 * constructor. Work that waits on the receiver is either queued on the facade here or left to the
 * caller to run on the background executor.
 */
#include "OsdEnvironment.h"

#include "app/common/Font/AFLoader.h"
#include "app/common/Model/ChannelList/ChannelList.h"
#include "app/common/Model/Control/Control.h"
#include "app/common/Model/EPG/EPGItemManager.h"
#include "app/common/Model/MediaContent/MediaContentList.h"
#include "app/common/Model/Playback/RecPlayController.h"
#include "app/common/Model/Recorder/DirectRecordController.h"
#include "app/common/Model/Tuner/ProductNameManager.h"
#include "app/common/Model/Weblink/WeblinkUtility.h"
#include "app/common/Utilities/ModelNow.h"
#include "app/ui/AppDelegate/AppDelegate.h"
#include "app/ui/AppDelegate/WindowOwners.h"
#include "platform/foundation/resources.h"

namespace zeph::ui {

// Makes a fresh table on each call. The center entry stays null, which OsdViewController::center()
// reads as the default center.
OsdEnvironment defaultOsdEnvironment() {
  OsdEnvironment e;
  e.control = [] { return app::Control::sharedInstance(); };
  // The return type is spelled out because a lambda without one would deduce a plain ChannelList
  // and not a reference to the shared list. The products entry needs it for the same reason.
  e.channels = []() -> app::ChannelList& { return app::ChannelList::sharedInstance(); };
  e.epgItem = [](uint16_t originalNetworkId, uint16_t serviceId, uint16_t eventId) {
    return app::EPGItemManager::sharedInstance().epgItemWithOriginalNetworkId(originalNetworkId,
                                                                              serviceId, eventId);
  };
  e.recordingContents = [] {
    return app::Control::sharedInstance()->mediaContents().recordingContents();
  };
  e.products = []() -> app::ProductNameManager& {
    return app::ProductNameManager::sharedInstance();
  };
  // Runs on the calling thread and returns the model's result code. Without a direct record
  // controller the answer is 2, which errorMessageKeyFromDirectRecordError turns into
  // "RFM-WA-003", so callers need no separate check.
  e.startDirectRecording = [](bool untilNext) -> int64_t {
    auto direct = app::Control::sharedInstance()->directRecordController();
    return direct ? direct->startRecording(untilNext) : 2;
  };
  e.stopDirectRecording = []() -> int64_t {
    auto direct = app::Control::sharedInstance()->directRecordController();
    return direct ? direct->stopRecording(0) : 2;
  };
  // The playback control asks the player, which waits on the receiver: it runs on the facade's
  // queue.
  e.createPlayControl = []() -> std::shared_ptr<app::PlayControl> {
    auto control = app::Control::sharedInstance();
    auto rec = control->recPlayController();
    return rec ? rec->createPlayControl(&control->queue()) : nullptr;
  };
  e.playingContent = []() -> app::FileContentPtr {
    auto rec = app::Control::sharedInstance()->recPlayController();
    return rec ? rec->playingContent() : nullptr;
  };
  e.isChasing = [] {
    auto rec = app::Control::sharedInstance()->recPlayController();
    return rec && rec->isChasing();
  };
  // Both wait on the receiver: on the facade's queue, in the order asked.
  e.deselectFileContent = [] {
    // The playback controller is looked up inside the block, so the deselection acts on the one
    // present when the queue gets there, not on the one present when the display asked.
    app::Control::sharedInstance()->perform([](app::Control& c) {
      if (auto rec = c.recPlayController()) rec->deselectFileContent();
    });
  };
  e.stopStreamTransfer = [] {
    app::Control::sharedInstance()->perform([](app::Control& c) { c.stopStreamTransfer(); });
  };
  e.openWebForEvent = [](const app::Event& event) {
    return app::WeblinkUtility::openWebForEvent(&event);
  };
  e.openWebForMediaContent = [](const app::FileContentPtr& content) {
    return app::WeblinkUtility::openWebForMediaContent(content.get());
  };
  // Does nothing while there is no application delegate or no main window.
  e.goToRecList = [] {
    if (AppDelegate* delegate = AppDelegate::shared())
      if (MainWindowOwner* main = delegate->mainWindowController()) main->play(nullptr, false);
  };
  e.mainWindow = []() -> QWidget* {
    if (AppDelegate* delegate = AppDelegate::shared())
      if (MainWindowOwner* main = delegate->mainWindowController()) return main->window();
    return nullptr;
  };
  e.contextChannelMenu = []() -> QMenu* {
    AppDelegate* delegate = AppDelegate::shared();
    return delegate ? delegate->contextChannelMenu() : nullptr;
  };
  e.updateCheckmarkOnMenu = [](QMenu* menu) {
    if (AppDelegate* delegate = AppDelegate::shared()) delegate->updateCheckmarkOnMenu(menu);
  };
  // With no family name loaded, the default-constructed QFont stands in, and the requested size is
  // applied to it all the same. The size must be above zero, as QFont requires.
  e.captionFont = [](double size) {
    const std::string family = AFLoader::sharedLoader().familyName();
    QFont font = family.empty() ? QFont() : QFont(QString::fromStdString(family));
    font.setPointSizeF(size);
    return font;
  };
  e.image = [](const std::string& name) {
    // Names come without an extension: "mute" looks for "mute.png". A file that can't be loaded
    // gives a null pixmap, on which applyImages keeps the widget's text.
    const auto path = foundation::Bundle::main().resource(name + ".png");
    return QPixmap(QString::fromStdString(path.string()));
  };
  e.now = [] { return app::modelNow(); };
  // The recorder's start and stop run where the facade's other receiver work runs, in order.
  e.background = &app::Control::sharedInstance()->queue();
  return e;
}

// Hands out a mutable reference to the one table. Replacing an entry affects only controllers made
// afterwards, because existing ones hold their own copy.
OsdEnvironment& osdEnvironment() {
  static OsdEnvironment environment = defaultOsdEnvironment();
  return environment;
}

}  // namespace zeph::ui

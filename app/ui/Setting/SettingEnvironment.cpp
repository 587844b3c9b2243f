/*
 * Supplies the settings panes with one process-wide table of functions that reach the
 * application's objects. Each default entry looks up its object when called, not when the table is
 * built, so it follows objects that appear or go away later. Where the facade, the delegate or a
 * window owner is absent, the entry answers with false, zero, an empty container or null, or does
 * nothing, so callers need no check of their own for that.
 */
#include "SettingEnvironment.h"

#include <QWidget>

#include "app/common/Model/Control/Control.h"
#include "app/common/Model/MediaContent/MediaContentList.h"
#include "app/common/Model/Playback/RecPlayController.h"
#include "app/common/Model/Tuner/ProductNameManager.h"
#include "app/ui/AppDelegate/AppDelegate.h"
#include "app/ui/Daemon/DaemonAccess.h"

namespace zeph::ui {

// Returns a mutable reference to the single table, built on the first call; replacing an entry
// affects every later caller in the process.
SettingEnvironment& settingEnvironment() {
  static SettingEnvironment e = [] {
    // The htmlPage entry is not set below and stays an empty function, so it must be tested before
    // it is called.
    SettingEnvironment d;
    d.control = [] { return app::Control::sharedInstance(); };
    d.isRecording = [] {
      auto control = app::Control::sharedInstance();
      return control && control->isRecording();
    };
    d.tunerInfo = [] {
      auto control = app::Control::sharedInstance();
      return control ? control->tunerInfo() : foundation::Dictionary{};
    };
    d.signalStatus = [] {
      auto control = app::Control::sharedInstance();
      return control ? control->signalStatus() : foundation::Dictionary{};
    };
    d.products = []() -> app::ProductNameManager& {
      return app::ProductNameManager::sharedInstance();
    };
    d.helperLinkStarted = [] { return app::DaemonAccess::sharedInstance().isStarted(); };
    d.helperServerReady = [] { return app::DaemonAccess::sharedInstance().isServerReady(); };
    d.helperSerialNumber = [] { return app::DaemonAccess::sharedInstance().serialNumber(); };
    d.deleteAllContent = [] { return app::DaemonAccess::sharedInstance().deleteAllContent(); };
    // This asks the content list, while isRecording asks the facade; the two are separate sources.
    d.hasRecordingContents = [] {
      return !app::MediaContentList::sharedInstance().recordingContents().empty();
    };
    d.hasProtectedContents = [] {
      // Null items are skipped, and the search stops at the first protected one.
      for (const auto& item : app::MediaContentList::sharedInstance().contents())
        if (item && item->isProtected()) return true;
      return false;
    };
    d.isPlayingContent = [] {
      auto control = app::Control::sharedInstance();
      auto player = control ? control->recPlayController() : nullptr;
      return player && player->playingContent() != nullptr;
    };
    d.partitionList = [] {
      auto control = app::Control::sharedInstance();
      return control ? control->getPartitionList() : foundation::Array{};
    };
    // Without a facade the answer is 0, which a caller cannot tell apart from a volume whose id is
    // 0.
    d.recordPartitionId = [] {
      auto control = app::Control::sharedInstance();
      return control ? control->getReordPartitionId() : 0u;
    };
    // False means either that there is no facade or that it did not accept the id.
    d.setRecordPartitionId = [](uint32_t id) {
      auto control = app::Control::sharedInstance();
      return control && control->setRecordPartitionId(id);
    };
    // Without a delegate or a main window the request is dropped silently. The channel may be
    // null, which the board scan uses to stop viewing.
    d.selectChannel = [](const app::ChannelPtr& channel, bool gotoViewer) {
      AppDelegate* app = AppDelegate::shared();
      if (MainWindowOwner* main = app ? app->mainWindowController() : nullptr)
        main->selectChannel(channel, gotoViewer);
    };
    d.lastChannel = []() -> app::ChannelPtr {
      auto control = app::Control::sharedInstance();
      return control ? control->lastChannel() : nullptr;
    };
    d.initialize = [] {
      if (AppDelegate* app = AppDelegate::shared()) app->initialize();
    };
    d.terminate = [] {
      if (AppDelegate* app = AppDelegate::shared()) app->terminate();
    };
    d.mainWindow = []() -> QWidget* {
      AppDelegate* app = AppDelegate::shared();
      MainWindowOwner* main = app ? app->mainWindowController() : nullptr;
      return main ? main->window() : nullptr;
    };
    // Null when no settings window is loaded; the board page then puts its sheet on its own
    // window.
    d.settingWindow = []() -> QWidget* {
      AppDelegate* app = AppDelegate::shared();
      SettingWindowOwner* settings = app ? app->loadedSettingWindowController() : nullptr;
      return settings ? settings->window() : nullptr;
    };
    return d;
  }();
  return e;
}

}  // namespace zeph::ui

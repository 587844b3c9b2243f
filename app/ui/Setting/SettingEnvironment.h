// What the settings window and its panes ask of the application: the control facade's answers,
// the tuner catalogue, the helper link, the recorded items, the recording volumes, the main
// window's player and the delegate's initialise and quit. The defaults reach the process's
// objects; tests replace entries. Everything is called on the GUI thread except `signalStatus`,
// which the signal-level page reads on the global queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/common/Model/Channel/Channel.h"
#include "platform/foundation/value.h"

class QWidget;

namespace zeph::app {
class Control;
class ProductNameManager;
}  // namespace zeph::app

namespace zeph::ui {

struct SettingEnvironment {
  std::function<std::shared_ptr<app::Control>()> control;  // the scan page's facade
  std::function<bool()> isRecording;                       // the facade's recording state
  std::function<foundation::Dictionary()> tunerInfo;
  std::function<foundation::Dictionary()> signalStatus;  // any thread
  std::function<app::ProductNameManager&()> products;
  // The helper link: whether it holds a server, its readiness, serial number and deletion.
  std::function<bool()> helperLinkStarted;
  std::function<bool()> helperServerReady;
  std::function<std::optional<std::string>()> helperSerialNumber;
  std::function<bool()> deleteAllContent;
  // The legacy recorded items: some being recorded; some protected.
  std::function<bool()> hasRecordingContents;
  std::function<bool()> hasProtectedContents;
  // A recording is being played.
  std::function<bool()> isPlayingContent;
  // The recording volumes: the list ("path", "partitionId"), the selected id, a selection.
  std::function<foundation::Array()> partitionList;
  std::function<uint32_t()> recordPartitionId;
  std::function<bool(uint32_t)> setRecordPartitionId;
  // The main window's player: plays the channel (none: stops viewing).
  std::function<void(const app::ChannelPtr&, bool gotoViewer)> selectChannel;
  std::function<app::ChannelPtr()> lastChannel;
  // The application's initialise action and quit request.
  std::function<void()> initialize;
  std::function<void()> terminate;
  // The window sheets of the application's main window go to (none: the page's own window),
  // and the settings window (the board scan's sheet).
  std::function<QWidget*()> mainWindow;
  std::function<QWidget*()> settingWindow;
  // The settings HTML page, the web page host's; null: a stand-in naming the page.
  std::function<QWidget*(QWidget* parent)> htmlPage;
  // Size changes of the window animate (tests turn it off).
  bool animate = true;
};

SettingEnvironment& settingEnvironment();

}  // namespace zeph::ui

// What the on-screen displays ask of the rest of the application, in one place: the control
// facade, the channel list, the programme guide, the legacy recorded items, the tuner catalogue,
// the web search, the main window (the recorded list, where sheets open), the delegate's channel
// menu, the caption font, pictures, the executors and "now". The process's defaults reach the
// real objects; tests replace single entries.
#pragma once

#include <QFont>
#include <QPixmap>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/Model/EPG/EPGItem.h"
#include "app/common/Model/FileContent/FileContent.h"
#include "app/common/Model/MediaContent/MediaContent.h"

class QMenu;
class QWidget;

namespace zeph::foundation {
class Executor;
class NotificationCenter;
}  // namespace zeph::foundation

namespace zeph::app {
class ChannelList;
class Control;
class EPGItemManager;
class MediaContentList;
class PlayControl;
class ProductNameManager;
}  // namespace zeph::app

namespace zeph::ui {

struct OsdEnvironment {
  std::function<std::shared_ptr<app::Control>()> control;
  std::function<app::ChannelList&()> channels;
  // The guide's item of a service by event id (days 0 to 7); null when none.
  std::function<app::EPGItemPtr(uint16_t originalNetworkId, uint16_t serviceId, uint16_t eventId)>
      epgItem;
  // The legacy recorded items being recorded now.
  std::function<std::vector<app::MediaContentPtr>()> recordingContents;
  std::function<app::ProductNameManager&()> products;
  // The one-button recording of the channel watched: start (until the end of this programme or
  // the next) and stop; the model's result codes.
  std::function<int64_t(bool untilNext)> startDirectRecording;
  std::function<int64_t()> stopDirectRecording;
  // The played recording: a new playback control (null when nothing plays), the item, whether it
  // is still being recorded, its deselection and the stream transfer's stop.
  std::function<std::shared_ptr<app::PlayControl>()> createPlayControl;
  std::function<app::FileContentPtr()> playingContent;
  std::function<bool()> isChasing;
  std::function<void()> deselectFileContent;
  std::function<void()> stopStreamTransfer;
  std::function<bool(const app::Event&)> openWebForEvent;
  std::function<bool(const app::FileContentPtr&)> openWebForMediaContent;
  // The main window plays nothing and shows the recorded list.
  std::function<void()> goToRecList;
  // The application's main window (sheets open on it); null: the display's own window.
  std::function<QWidget*()> mainWindow;
  // The delegate's channel context menu (none) and its check marks.
  std::function<QMenu*()> contextChannelMenu;
  std::function<void(QMenu*)> updateCheckmarkOnMenu;
  // The caption font at a size (the system's when the caption font is not loaded).
  std::function<QFont(double)> captionFont;
  // A picture of the resource folder by name; a null pixmap when missing.
  std::function<QPixmap(const std::string&)> image;
  foundation::NotificationCenter* center = nullptr;  // null: the default center
  // Where the recorder's start and stop run (they wait on the receiver); null: the global queue.
  foundation::Executor* background = nullptr;
  std::function<double()> now;  // the model's "now"
};

// The process's environment (defaults filled on first use).
OsdEnvironment& osdEnvironment();
OsdEnvironment defaultOsdEnvironment();

}  // namespace zeph::ui

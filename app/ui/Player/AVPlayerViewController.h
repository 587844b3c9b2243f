// The player under the main window's player tab: starts, stops and restarts playback of its
// source (a live channel or a recording) through the control facade, lays the overlays over
// the video view (captions, superimposed text, the error view, the on-screen control panel, in
// that order), tells the video output the view's size, follows the view mode and makes the
// automatic change between full-segment and one-segment viewing.
//
// Threads: everything runs on the GUI thread (the main executor's) but the calls that wait on
// the receiver (tunes, stream stops, segment changes, the recording's player, the view's size),
// which go to the control facade's queue in the order asked. Model notifications that
// may come on other threads (automatic change requests, view mode, segment changes) move there;
// a segment change posted on the main executor is handled at once, so that a change the model
// makes while this controller asks for one releases the lock before the request is announced.
// The automatic-change lock is only ever tried, never waited for: a request that finds it held
// is dropped.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AVPlayerViewDelegate.h"
#include "CaptionView.h"
#include "ErrorMessageView.h"
#include "app/common/Model/Player/PlayerItem.h"
#include "app/ui/OsdController/OsdControlPanel.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/observer_token.h"

namespace zeph::app {
class Control;
}

namespace zeph::ui {

class VideoView;

inline constexpr char LockOfAutoSegmentchangedNotification[] =
    "LockOfAutoSegmentchangedNotification";
inline constexpr char UnlockOfAutoSegmentchangedNotification[] =
    "UnlockOfAutoSegmentchangedNotification";
// Keys of "DidChangeSegmentNotification" and of the automatic change's time-out.
inline constexpr char kNewViewSegmentIsOnsegKey[] = "NewViewSegmentIsOnseg";
inline constexpr char kNewSubDecodeKey[] = "NewSubDecode";
inline constexpr char kNewViewSegmentIsChangeKey[] = "NewViewSegmentIsChange";
inline constexpr char kIsTimeOutKey[] = "IsTimeOut";
// Keys of "AutoSegmentChangeNotification".
inline constexpr char kIsOnesegKey[] = "isOneseg";
inline constexpr char kSubDecodeKey[] = "subDecode";

class AVPlayerViewController : public QWidget, public AVPlayerViewDelegate {
 public:
  static constexpr std::chrono::milliseconds kAutoChangeTimeout{15000};
  // Kinds of the on-screen display.
  static constexpr int kOsdLive = 0;
  static constexpr int kOsdPlayback = 1;

  explicit AVPlayerViewController(std::shared_ptr<app::Control> control, QWidget* parent = nullptr);
  ~AVPlayerViewController() override;
  AVPlayerViewController(const AVPlayerViewController&) = delete;
  AVPlayerViewController& operator=(const AVPlayerViewController&) = delete;

  // Where a channel chosen by a view-mode change is played (the main window's selectChannel).
  void setSelectChannelHandler(std::function<void(const app::ChannelPtr&)> handler) {
    selectChannel_ = std::move(handler);
  }

  // Plays the source: a recording through the player of recordings, a live channel by
  // switching to it; a failure is only logged (the source stays, so restart tries again).
  void start();
  // Stops the recording's player or the stream; the source becomes the last played.
  void stop();
  // Stops and starts the source again (a recording as the library lists it now).
  void restart();
  // A source other than the one set (by object): stops, keeps it, selects it (live channels),
  // switches the on-screen display to its kind. The same object changes nothing.
  void setSource(app::PlaybackSourcePtr source);
  void selectSource(const app::PlaybackSourcePtr& source);
  // The video view lets go of its output.
  void cleanup();
  // Adds the view over the player view, sized with it.
  void addOverlay(QWidget* view);

  const app::PlaybackSourcePtr& source() const { return source_; }
  const app::PlaybackSourcePtr& lastPlayedSource() const { return lastPlayedSource_; }
  VideoView* playerView() const { return playerView_; }
  CaptionView* subtitleView() const { return subtitleView_; }
  CaptionView* textsuperView() const { return textsuperView_; }
  ErrorMessageView* errorMessageView() const { return errorMessageView_; }
  // The on-screen control panel (its view is the topmost overlay) and the kind of display it
  // shows; the display itself.
  OsdControlPanel* osdControlPanel() const { return osdControlPanel_.get(); }
  QWidget* osdControlPanelView() const { return osdPanel_; }
  OsdViewController* osdViewController() const;
  int osdKind() const { return osdKind_; }
  void switchOsd(int kind);

  bool isAutoSegmentChanging() const { return isAutoSegmentChanging_; }
  bool isAutoSegmentChangeToOneseg() const { return isAutoSegmentChangeToOneseg_; }

  // AVPlayerViewDelegate
  void sizeChanged(double width, double height) override;
  void horizontalSwiped(double deltaX) override;

  // The notifications' work, on the GUI thread.
  void autoSegmentChange(const foundation::Dictionary& userInfo);
  void didChangeSegment(const foundation::Dictionary& userInfo);
  void viewModeDidChange(const foundation::Dictionary& userInfo);
  void unlockOfAutoSegmentChange();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  foundation::Value object() const;
  void post(const char* name, foundation::Dictionary userInfo = {}) const;
  // Runs the work on the main executor: now when already there, else later while alive.
  void onMain(std::function<void(AVPlayerViewController&)> work);

  const std::shared_ptr<app::Control> control_;
  std::function<void(const app::ChannelPtr&)> selectChannel_;
  app::PlaybackSourcePtr source_;
  app::PlaybackSourcePtr lastPlayedSource_;
  VideoView* playerView_ = nullptr;
  QPointer<CaptionView> subtitleView_;
  QPointer<CaptionView> textsuperView_;
  QPointer<ErrorMessageView> errorMessageView_;
  std::unique_ptr<OsdControlPanel> osdControlPanel_;
  QPointer<QWidget> osdPanel_;
  std::vector<QPointer<QWidget>> overlays_;
  int osdKind_ = kOsdLive;
  std::mutex autoChangeLock_;
  bool isAutoSegmentChanging_ = false;
  bool isAutoSegmentChangeToOneseg_ = false;
  std::shared_ptr<AVPlayerViewController*> alive_;
  std::string tag_;
  std::vector<foundation::ObserverToken> tokens_;
};

}  // namespace zeph::ui

/*
 * Hosts the video view with the captions, error messages and on-screen panel stacked over it, and
 * plays one source at a time, a live channel or a recording. Calls that drive the receiver are
 * handed to the control's perform, so the lambdas carry copies of the state they need. setSource
 * stops the old source and prepares the new one but does not play it; start must follow.
 * Notifications are brought to the main executor, where automatic segment changes take and release
 * a lock around themselves and a view mode change may select another channel.
 */
#include "AVPlayerViewController.h"

#include <QResizeEvent>
#include <cstdio>

#include "CaptionView.h"
#include "ErrorMessageView.h"
#include "VideoViewFactory.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Model/CaptionOut/CaptionController.h"
#include "app/common/Model/ChannelScan/ChannelScanController.h"
#include "app/common/Model/Control/Control.h"
#include "app/common/Model/FileContent/FileContentLibrary.h"
#include "app/common/Model/Playback/RecPlayController.h"
#include "platform/foundation/executor.h"

namespace zeph::ui {

namespace {

// Reads a flag stored either as a boolean or as an integer, so 2 counts as true. A missing key or
// another type reads as false, which callers cannot tell from a stored false.
bool boolOf(const foundation::Dictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end()) return false;
  if (const bool* b = it->second.asBool()) return *b;
  if (const int64_t* i = it->second.asInteger()) return *i != 0;
  return false;
}

}  // namespace

AVPlayerViewController::AVPlayerViewController(std::shared_ptr<app::Control> control,
                                               QWidget* parent)
    : QWidget(parent),
      control_(std::move(control)),
      alive_(std::make_shared<AVPlayerViewController*>(this)) {
  setObjectName(QStringLiteral("AVPlayerViewController"));
  char tag[64];
  // The address tells live instances apart, so the destructor's cancel by tag is aimed at this
  // instance's timeout alone.
  std::snprintf(tag, sizeof tag, "av-player.%p", static_cast<void*>(this));
  tag_ = tag;

  playerView_ = makeVideoView(this);
  playerView_->widget()->setGeometry(rect());
  playerView_->setDelegate(this);
  // The geometry was set before the delegate, so the first size is passed on by hand.
  sizeChanged(playerView_->widget()->width(), playerView_->widget()->height());

  // Each overlay is raised as it is added, so the order here is the stacking order: subtitles
  // lowest, then superimposed text, errors and the panel.
  auto* subtitle = new CaptionView(app::CaptionController::kKindSubtitle, control_);
  subtitle->createCaptionOutput();
  addOverlay(subtitle);
  subtitleView_ = subtitle;
  auto* textsuper = new CaptionView(app::CaptionController::kKindTextSuper, control_);
  textsuper->createCaptionOutput();
  addOverlay(textsuper);
  textsuperView_ = textsuper;
  auto* errors = new ErrorMessageView;
  addOverlay(errors);
  errorMessageView_ = errors;
  // The on-screen control panel: the topmost overlay; the display it holds follows the source's
  // kind. Its view is the panel's own, taken out of this widget before the panel goes.
  osdControlPanel_ = std::make_unique<OsdControlPanel>();
  QWidget* panel = osdControlPanel_->view();
  addOverlay(panel);
  osdPanel_ = panel;
  osdKind_ = -1;
  switchOsd(kOsdLive);

  auto& center = foundation::NotificationCenter::defaultCenter();
  // Callbacks hold only a weak reference to the cell with this pointer. Work still queued when the
  // controller goes finds the cell empty or gone and does nothing.
  std::weak_ptr<AVPlayerViewController*> alive = alive_;
  auto later = [alive](std::function<void(AVPlayerViewController&)> work) {
    foundation::mainExecutor().post([alive, work = std::move(work)] {
      if (auto a = alive.lock(); a && *a) work(**a);
    });
  };
  tokens_.push_back(center.addObserver(
      app::ViewModeDidChangeNotification, [later](const foundation::Notification& n) {
        later([info = n.userInfo](AVPlayerViewController& c) { c.viewModeDidChange(info); });
      }));
  tokens_.push_back(center.addObserver(
      app::kAutoSegmentChangeNotification, [later](const foundation::Notification& n) {
        later([info = n.userInfo](AVPlayerViewController& c) { c.autoSegmentChange(info); });
      }));
  // Unlike the two above, this runs at once when posted on the main executor, so a segment change
  // lock is released before the poster goes on; posts from other threads are queued.
  tokens_.push_back(center.addObserver(app::DidChangeSegmentNotification,
                                       [alive](const foundation::Notification& n) {
                                         auto work = [alive, info = n.userInfo] {
                                           if (auto a = alive.lock(); a && *a)
                                             (*a)->didChangeSegment(info);
                                         };
                                         if (foundation::mainExecutor().isCurrent())
                                           work();
                                         else
                                           foundation::mainExecutor().post(work);
                                       }));
}

AVPlayerViewController::~AVPlayerViewController() {
  // Observation ends and the cell is emptied before the teardown, so nothing queued can reach a
  // half-destroyed controller.
  tokens_.clear();
  *alive_ = nullptr;
  foundation::mainExecutor().cancel(tag_);
  if (errorMessageView_) errorMessageView_->cleanup();
  if (osdControlPanel_) {
    osdControlPanel_->cleanup();
    if (QWidget* panel = osdControlPanel_->view()) panel->setParent(nullptr);
    osdControlPanel_.reset();
  }
  // A mutex must not be destroyed while held, so a change still pending gives its lock back here,
  // without the unlock notification.
  if (isAutoSegmentChanging_) {
    isAutoSegmentChanging_ = false;
    autoChangeLock_.unlock();
  }
}

// An aliasing pointer with no owner: it names this controller as the sender but does not keep it
// alive, so a receiver must not store it for later use.
foundation::Value AVPlayerViewController::object() const {
  return foundation::Value::fromObject(std::shared_ptr<const AVPlayerViewController>(
      std::shared_ptr<const AVPlayerViewController>(), this));
}

void AVPlayerViewController::post(const char* name, foundation::Dictionary userInfo) const {
  foundation::NotificationCenter::defaultCenter().post(name, object(), std::move(userInfo));
}

// setParent hides a widget, hence the show afterwards. The parent also takes ownership.
void AVPlayerViewController::addOverlay(QWidget* view) {
  QWidget* player = playerView_->widget();
  view->setParent(this);
  view->setGeometry(player->geometry());
  view->raise();
  view->show();
  overlays_.emplace_back(view);
}

void AVPlayerViewController::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  playerView_->widget()->setGeometry(rect());
  // An overlay can be deleted before this widget, so each entry is checked first.
  for (const auto& v : overlays_)
    if (v) v->setGeometry(rect());
}

// Any kind other than kOsdPlayback gives the live display.
void AVPlayerViewController::switchOsd(int kind) {
  osdKind_ = kind;
  if (osdControlPanel_) osdControlPanel_->switchOsd(kind == kOsdPlayback);
}

OsdViewController* AVPlayerViewController::osdViewController() const {
  return osdControlPanel_ ? osdControlPanel_->osdViewController() : nullptr;
}

void AVPlayerViewController::cleanup() { playerView_->cleanup(); }

// The arguments are ignored: this widget's own size is what counts, since the video view fills it.
// The size is read here and copied, because the work may run later.
void AVPlayerViewController::sizeChanged(double, double) {
  TQLog("sizeChanged! (%f,%f)", static_cast<double>(width()), static_cast<double>(height()));
  if (!control_) return;
  const double w = width(), h = height();
  control_->perform([w, h](app::Control& c) {
    if (auto video = c.videoOutputController()) video->setPlayerViewSize(w, h);
  });
}

void AVPlayerViewController::horizontalSwiped(double deltaX) {
  TQLog("horizontalSwiped %f", deltaX);
}

// ---- playing

void AVPlayerViewController::setSource(app::PlaybackSourcePtr source) {
  // Only a repeated non-null source is skipped; setting null again still runs stop.
  if (source_ && source == source_) return;
  // Must come before the assignment, as stop reads source_ to learn whether a recording was
  // playing.
  stop();
  source_ = std::move(source);
  if (source_)
    selectSource(source_);
  else if (control_)
    control_->channelList().setCurrentChannel(nullptr);
  switchOsd(source_ && source_->isRec() ? kOsdPlayback : kOsdLive);
}

// For live sources only. The next channel set here is what start's switchChannel then goes to, so
// this has to be asked for before start.
void AVPlayerViewController::selectSource(const app::PlaybackSourcePtr& source) {
  if (!source || source->isRec() || !control_) return;
  control_->channelList().setCurrentChannel(source->channel());
  control_->perform([channel = source->channel()](app::Control& c) { c.setNextChannel(channel); });
}

void AVPlayerViewController::start() {
  if (!source_ || !control_) return;
  // The source is captured by value, so a later setSource or stop does not change what this
  // request plays. A failure is only logged.
  control_->perform([source = source_](app::Control& c) {
    int64_t result = 0;
    if (source->isRec()) {
      auto player = c.recPlayController();
      result = player ? player->selectFileContentToPlay(source->content())
                      : app::RecPlayController::kNoPlayerError;
    } else {
      result = c.switchChannel();
    }
    if (result != 0) TQLog("start failed (0x%llX)", static_cast<unsigned long long>(result));
  });
}

void AVPlayerViewController::stop() {
  if (control_) {
    // Whether a recording plays is worked out now, since source_ is cleared below, possibly before
    // this work runs.
    control_->perform([recording = source_ && source_->isRec()](app::Control& c) {
      if (recording) {
        if (auto player = c.recPlayController()) {
          player->resume();
          player->deselectFileContent();
        }
      }
      c.stopStreamTransfer();
    });
  }
  // A second stop in a row finds no source and leaves the last played one in place for restart.
  if (source_) lastPlayedSource_ = source_;
  source_.reset();
}

void AVPlayerViewController::restart() {
  // Kept aside because stop clears source_.
  const app::PlaybackSourcePtr kept = source_;
  stop();
  if (!kept || !kept->isRec() || !kept->content() || !control_) {
    // A live source is started again as it is. If nothing was playing, the last played source is
    // used, and if there is none start does nothing.
    source_ = kept ? kept : lastPlayedSource_;
    start();
    return;
  }
  // A recording plays again from the list read anew, which waits on the receiver: read on the
  // facade's queue; a source chosen meanwhile stays.
  control_->perform(
      [kept](app::Control& c) -> app::FileContentPtr {
        auto library = c.fileContentLibrary();
        if (!library) return nullptr;
        library->updateAllFileContents();
        return library->fileContentWithProgramIndex(kept->content()->programIndex());
      },
      [self = QPointer<AVPlayerViewController>(this)](app::Control&, app::FileContentPtr fresh) {
        if (!self || self->source_) return;
        // When the recording is no longer in the list, the source that stop has just remembered is
        // tried again.
        self->source_ = fresh ? std::make_shared<app::RecSource>(fresh) : self->lastPlayedSource_;
        self->start();
      });
}

// ---- automatic segment change

void AVPlayerViewController::autoSegmentChange(const foundation::Dictionary& userInfo) {
  if (!control_) return;
  // A change is dropped during a channel scan, when the last channel has no counterpart in the
  // other segment, or when the view mode is not 0.
  if (auto scan = control_->channelScanController(); scan && scan->isChannelScanning()) return;
  const app::ChannelPtr last = control_->lastChannelALL();
  if (!last || !control_->channelList().ChannelWithAnotherSegment(*last)) return;
  if (control_->viewMode() != 0) {
    TQLog("viewMode != ViewModeAuto");
    return;
  }
  if (!autoChangeLock_.try_lock()) {
    TQLog("%s already locked", __func__);
    return;
  }
  if (!isAutoSegmentChanging_) {
    isAutoSegmentChanging_ = true;
    post(LockOfAutoSegmentchangedNotification);
  }
  const bool isOneseg = boolOf(userInfo, kIsOnesegKey);
  const bool subDecode = boolOf(userInfo, kSubDecodeKey);
  if (subDecode) {
    const app::ChannelPtr current = control_->channelList().currentChannel();
    // Records the segment of the channel current at the request, not the one asked for;
    // didChangeSegment compares against it.
    isAutoSegmentChangeToOneseg_ = current && current->isOneseg();
    std::weak_ptr<AVPlayerViewController*> alive = alive_;
    // The timeout announces the opposite of the request: a change asked with isOneseg true times
    // out with the new segment given as false.
    const foundation::Dictionary timeout{{kNewViewSegmentIsOnsegKey, !isOneseg},
                                         {kNewSubDecodeKey, false},
                                         {kNewViewSegmentIsChangeKey, true},
                                         {kIsTimeOutKey, true}};
    foundation::mainExecutor().postAfter(
        kAutoChangeTimeout,
        [alive, timeout] {
          if (auto a = alive.lock(); a && *a)
            (*a)->post(app::DidChangeSegmentNotification, timeout);
        },
        tag_);
  } else {
    // Without sub-decoding there is no result to wait for, so the lock is released before the
    // change is even handed over.
    unlockOfAutoSegmentChange();
  }
  // The change and its announcement in the order asked, after the receiver took it.
  control_->perform([isOneseg, subDecode, object = object(), userInfo](app::Control& c) {
    c.setSegmentChange(isOneseg, subDecode);
    foundation::NotificationCenter::defaultCenter().post(app::DidAutoSegmentChangeNotification,
                                                         object, userInfo);
  });
}

// Does nothing unless a change is pending, so repeated calls are harmless. The notification goes
// last, when the lock is already free for its listeners.
void AVPlayerViewController::unlockOfAutoSegmentChange() {
  if (!isAutoSegmentChanging_) return;
  autoChangeLock_.unlock();
  isAutoSegmentChanging_ = false;
  post(UnlockOfAutoSegmentchangedNotification);
}

// Releases the lock only when the announced segment differs from the recorded one. With true
// recorded, false releases and true keeps waiting; a missing key counts as false.
void AVPlayerViewController::didChangeSegment(const foundation::Dictionary& userInfo) {
  if (isAutoSegmentChanging_ &&
      boolOf(userInfo, kNewViewSegmentIsOnsegKey) != isAutoSegmentChangeToOneseg_)
    unlockOfAutoSegmentChange();
}

void AVPlayerViewController::viewModeDidChange(const foundation::Dictionary& userInfo) {
  if (!control_) return;
  auto it = userInfo.find("ViewMode");
  const int64_t* mode = it != userInfo.end() ? it->second.asInteger() : nullptr;
  if (!mode) return;
  app::ChannelPtr channel = control_->lastChannelTR();
  const bool oneSegOnly = *mode == 2;
  // Mode 2 turns one-seg-only on, and 0 and 1 turn it off. Other values leave it alone but still
  // reselect the last channel below.
  if (*mode == 0 || *mode == 1 || *mode == 2)
    control_->perform([oneSegOnly](app::Control& c) { c.setOneSegOnlyMode(oneSegOnly); });
  if (*mode == 2) {
    auto& list = control_->channelList();
    // A last channel that is already one-seg stays. Otherwise the choice falls to its one-seg
    // partner, then the first checked one-seg channel, then the first in the filtered list; if all
    // fail, nothing is selected.
    if (!channel || !channel->isOneseg()) {
      app::ChannelPtr partner = channel ? list.ChannelWithAnotherSegment(*channel) : nullptr;
      if (!partner) {
        const app::ChannelArray checked = list.checkedChannelListOneseg();
        if (!checked.empty()) partner = checked.front();
      }
      if (!partner) {
        const app::ChannelArray all = list.filteredChannelListOneseg();
        if (!all.empty()) partner = all.front();
      }
      channel = partner;
    }
  }
  if (channel) {
    TQLog("view mode %lld: select %u", static_cast<long long>(*mode), channel->channelRefId());
    if (selectChannel_) selectChannel_(channel);
  }
}

}  // namespace zeph::ui

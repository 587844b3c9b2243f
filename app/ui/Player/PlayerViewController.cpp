/*
 * Puts a request to play through its checks and passes it on. play first settles what it can
 * without waiting, then has the facade end the old playback and install the new item; only a kPlay
 * outcome reaches avplayer_, as setSource and then start. avplayer_ is a QPointer, so once the
 * player is deleted the methods find it null and do nothing.
 */
#include "PlayerViewController.h"

#include <QResizeEvent>

#include "app/common/Log/TQLog.h"
#include "app/common/Model/Alert/Alert.h"
#include "app/common/Model/ChannelScan/ChannelScanController.h"
#include "app/common/Model/Control/Control.h"
#include "platform/foundation/executor.h"

namespace zeph::ui {

PlayerViewController::PlayerViewController(std::shared_ptr<app::Control> control, QWidget* parent)
    : QWidget(parent), control_(std::move(control)) {
  setObjectName(QStringLiteral("PlayerViewController"));
  avplayer_ = new AVPlayerViewController(control_, this);
  avplayer_->setGeometry(rect());
}

PlayerViewController::~PlayerViewController() = default;

void PlayerViewController::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (avplayer_) avplayer_->setGeometry(rect());
}

void PlayerViewController::play(const app::PlaybackSourcePtr& source, bool) {
  if (!avplayer_) return;
  if (!source) {
    avplayer_->stop();
    return;
  }
  const app::PlaybackSourcePtr playing = avplayer_->source();
  // Nothing playing counts as live, so a live channel asked for then gives true. Going from a
  // recording to a live channel, or asking for a recording, gives false and skips the recording
  // check.
  const bool fromLive = !(playing && playing->isRec()) && !source->isRec();
  if (isRecording_ && isRecording_() && fromLive) {
    refuseWhileRecording();
    return;
  }
  if (auto scan = control_ ? control_->channelScanController() : nullptr;
      scan && scan->isChannelScanning()) {
    foundation::mainExecutor().post(
        [] { ErrorAlert("ERR_CANNOT_SELECT_CHANNEL_FOR_CHANNEL_SCANNING", std::nullopt); });
    return;
  }
  if (!control_) return;
  // The recording check, the stream's stop and the item's change (which may make the receiver
  // anew) wait on the receiver: on the facade's queue, in the order asked. The player takes the
  // source once the item is in place.
  enum Outcome { kPlay, kRecording, kNoItem };
  // A query that was set has already been answered above; without one, the facade is asked on its
  // queue.
  const bool checkRecording = !isRecording_ && fromLive;
  const bool wasRec = playing && playing->isRec();
  control_->perform(
      [source, checkRecording, wasRec](app::Control& c) {
        if (checkRecording && c.isRecording()) return kRecording;
        if (wasRec)
          if (auto player = c.recPlayController()) {
            player->resume();
            player->deselectFileContent();
          }
        c.stopStreamTransfer();
        auto bridge = c.hollisPlayer();
        if (bridge)
          bridge->setPlayerItem(std::make_shared<app::ChannelPlayerItem>(source->channel()));
        // The item is read back, so a missing bridge or an item that was not kept gives kNoItem.
        return bridge && bridge->playerItem() ? kPlay : kNoItem;
      },
      [self = QPointer<PlayerViewController>(this), source](app::Control&, Outcome outcome) {
        // The player may have been closed while the work waited in the queue.
        if (!self || !self->avplayer_) return;
        if (outcome == kRecording) {
          refuseWhileRecording();
        } else if (outcome == kNoItem) {
          TQLog("HollisPlayer().playerItem create failed.");
        } else {
          // setSource comes first because start plays the source held; for the same object
          // setSource changes nothing and start alone begins it again.
          self->avplayer_->setSource(source);
          self->avplayer_->start();
        }
      });
}

void PlayerViewController::refuseWhileRecording() {
  foundation::mainExecutor().post(
      [] { ErrorAlert("ERR_CANNOT_SELECT_CHANNEL_FOR_RECORDING", std::nullopt); });
}

void PlayerViewController::restart() {
  if (avplayer_) avplayer_->restart();
}

bool PlayerViewController::isRecPlay() const {
  const app::PlaybackSourcePtr s = playingSource();
  return s && s->isRec();
}

app::PlaybackSourcePtr PlayerViewController::playingSource() const {
  return avplayer_ ? avplayer_->source() : nullptr;
}

OsdViewController* PlayerViewController::osdViewController() const {
  return avplayer_ ? avplayer_->osdViewController() : nullptr;
}

void PlayerViewController::addSubview(QWidget* view) {
  if (!avplayer_ || !view) return;
  // setParent hides a widget, so it has to be shown again; raise puts it above the overlays
  // already there.
  view->setParent(avplayer_);
  view->raise();
  view->show();
}

void PlayerViewController::prepairToClose() {
  if (!avplayer_) return;
  avplayer_->cleanup();
  avplayer_->hide();
  avplayer_->setParent(nullptr);
  // Deleting the player also clears the QPointer, so a second call returns at the top.
  delete avplayer_.data();
}

}  // namespace zeph::ui

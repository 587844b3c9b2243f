// The caption output's relay of its view's notifications: the built-in sounds to the output's
// callbacks (a play only while the view is shown, a stop always) and a change of the channel, the
// recording played or the shown segment to a clear of the decoder, on the main executor. Owned by
// the engine with its view, which it must not outlive.
#pragma once

#include <memory>
#include <vector>

#include "app/common/Model/CaptionOut/CaptionReceiver.h"
#include "app/common/Model/CaptionOut/CaptionSound.h"
#include "platform/foundation/notification_center.h"

class CBaseRunnableDovanSubtitleOutput;
class SubtitleView;

class SubtitleViewDelegate {
 public:
  // Observes the view's sound notifications and, of any sender, "WillSelectChannelNotification",
  // "DidSelectChannelNotification", "WillSelectMediaContentNotification" and
  // "DidChangeSegmentNotification".
  static std::unique_ptr<SubtitleViewDelegate> initWithDovan(
      CBaseRunnableDovanSubtitleOutput* dovan, SubtitleView& view);
  // Removes its observations; a clear already on its way to the main executor does nothing.
  ~SubtitleViewDelegate();
  SubtitleViewDelegate(const SubtitleViewDelegate&) = delete;
  SubtitleViewDelegate& operator=(const SubtitleViewDelegate&) = delete;

  void setObserver(const ISubtitleOutputObserver* observer, void* reference);

 private:
  struct Target;
  SubtitleViewDelegate(CBaseRunnableDovanSubtitleOutput* dovan, SubtitleView& view);

  zeph::app::SubtitleViewSoundRelay relay_;
  std::shared_ptr<Target> target_;
  std::vector<zeph::foundation::ObserverToken> observations_;
};

#include "app/common/Model/CaptionOut/SubtitleViewDelegate.h"

#include <mutex>

#include "app/common/Model/CaptionOut/CBaseRunnableDovanSubtitleOutput.h"
#include "platform/foundation/executor.h"

namespace foundation = zeph::foundation;

// The engine as long as the delegate lives; blocks on the main executor reach it through this.
struct SubtitleViewDelegate::Target {
  std::mutex mutex;
  CBaseRunnableDovanSubtitleOutput* dovan = nullptr;
};

namespace {

bool nonZero(const foundation::Value& v) {
  if (const bool* b = v.asBool()) return *b;
  if (const int64_t* i = v.asInteger()) return *i != 0;
  if (const double* d = v.asDouble()) return *d != 0;
  return false;
}

}  // namespace

std::unique_ptr<SubtitleViewDelegate> SubtitleViewDelegate::initWithDovan(
    CBaseRunnableDovanSubtitleOutput* dovan, SubtitleView& view) {
  return std::unique_ptr<SubtitleViewDelegate>(new SubtitleViewDelegate(dovan, view));
}

SubtitleViewDelegate::SubtitleViewDelegate(CBaseRunnableDovanSubtitleOutput* dovan,
                                           SubtitleView& view)
    : relay_(view), target_(std::make_shared<Target>()) {
  target_->dovan = dovan;
  std::weak_ptr<Target> weak = target_;
  // On the main executor, without waiting: the poster may hold what the decoder's callers need.
  auto clearOnMain = [weak] {
    foundation::mainExecutor().post([weak] {
      std::shared_ptr<Target> target = weak.lock();
      if (!target) return;
      std::lock_guard lock(target->mutex);
      if (target->dovan) target->dovan->DecoderClear();
    });
  };
  auto& center = foundation::NotificationCenter::defaultCenter();
  // Another channel or recording starts afresh: the decoder keeps no text of the previous one
  // (statements without a screen clear would write over it). Once before the tune and once
  // after it, for the previous stream's packets still on their way.
  for (const char* name : {"WillSelectChannelNotification", "DidSelectChannelNotification",
                           "WillSelectMediaContentNotification"}) {
    observations_.push_back(center.addObserver(
        name, [clearOnMain](const foundation::Notification&) { clearOnMain(); }));
  }
  observations_.push_back(center.addObserver("DidChangeSegmentNotification",
                                             [clearOnMain](const foundation::Notification& n) {
                                               auto it = n.userInfo.find("NewViewSegmentIsChange");
                                               if (it != n.userInfo.end() && nonZero(it->second))
                                                 clearOnMain();
                                             }));
}

SubtitleViewDelegate::~SubtitleViewDelegate() {
  observations_.clear();
  std::lock_guard lock(target_->mutex);
  target_->dovan = nullptr;
}

void SubtitleViewDelegate::setObserver(const ISubtitleOutputObserver* observer, void* reference) {
  relay_.setObserver(observer ? observer->playInternalSound : nullptr,
                     observer ? observer->stopInternalSound : nullptr, reference);
}

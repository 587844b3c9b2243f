/*
 * Keeps a sorted set of on-screen errors in step with notifications and posts its first error when
 * the set changes. Handlers registered by observe() turn a notification into a push, a removal, a
 * replacement or a clearing; the change moves currentError_ to the front of the set and then
 * posts, with the recursive mutex_ held throughout. Errors that dismiss themselves arm a tagged
 * timer on the main executor, which comes back through timerCollapsed() and dismissMe() as an
 * ordinary removal. Controllers must come from create(), since the timers reach them through a
 * weak pointer.
 */
#include "ScreenError.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "TQLog.h"
#include "UserDefaults.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/localizer.h"

namespace zeph::app {

using foundation::Dictionary;
using foundation::Notification;
using foundation::Value;

bool IsSignalError(uint32_t code) { return code >= 0xE200 && code <= 0xE210; }

namespace {

struct MessageKey {
  uint32_t code;
  const char* key;
  bool twice;  // the key's text is itself a key
};

constexpr MessageKey kMessageKeys[] = {
    {0x0010, "LPB-EA-001", false},    {0xECFF, "LPB-EA-001", false},
    {0x0200, "TUNER_IS_BUSY", true},  {0x0202, "ULMAR_CLIENT_INVALID", true},
    {0x0203, "ULMAR_LIVE_BAN", true}, {0xE200, "E200", false},
    {0xE201, "E201", false},          {0xE202, "E202", false},
    {0xE203, "E203", false},          {0xE204, "E204", false},
    {0xE209, "E209", false},          {0xE210, "E210", false},
    {0xE301, "E301", false},          {0xE400, "E400", false},
    {0xE401, "E401", false},          {0xE402, "E402", false},
};

bool dismissesItself(uint32_t code) { return code == 0xE200 || code == 0xE204 || code == 0xE210; }

// Returns a reference into the dictionary, or to one shared null value for a missing key, so the
// dictionary must outlive the result.
const Value& member(const Dictionary& d, std::string_view key) {
  static const Value kNull;
  auto it = d.find(key);
  return it == d.end() ? kNull : it->second;
}

// Numbers the timer tags. Timers can be armed from several threads, and a tag used twice would let
// one error cancel another's timer.
std::atomic<uint64_t> timerSerial{0};

}  // namespace

// ---- ScreenError

ScreenError::ScreenError(uint32_t mainCode)
    : mainCode_(mainCode),
      message_(messageForMainCode(mainCode)),
      priority_(priorityForMainCode(mainCode)) {}

ScreenError::~ScreenError() = default;

std::optional<std::string> ScreenError::messageForMainCode(uint32_t code) {
  for (const auto& m : kMessageKeys) {
    if (m.code != code) continue;
    std::string text = foundation::localizedString(m.key);
    // For 0x0200 the first lookup turns TUNER_IS_BUSY into a second key, and this one turns that
    // key into the message.
    if (m.twice) text = foundation::localizedString(text);
    return text;
  }
  return std::nullopt;
}

int32_t ScreenError::priorityForMainCode(uint32_t code) {
  switch (code) {
    case 0xE202:
      return 1;
    case 0xE204:
      return 2;
    case 0xE200:
      return 3;
    case 0xE203:
      return 4;
    case 0xE210:
      return 5;
    default:
      // Codes without a rank share the largest value, so they sort behind the ranked ones.
      return INT32_MAX;
  }
}

// ---- AutoDismissScreenError

AutoDismissScreenError::AutoDismissScreenError(uint32_t mainCode) : ScreenError(mainCode) {}

AutoDismissScreenError::~AutoDismissScreenError() { stopTimer(); }

void AutoDismissScreenError::startTimer(std::chrono::duration<double> delay,
                                        std::weak_ptr<AutoDismissScreenErrorDelegate> delegate) {
  // Cancels the old timer before its tag is overwritten; afterwards nothing could name it to
  // cancel it.
  stopTimer();
  // A shared_ptr must already own the error: called from a constructor, this would be empty and
  // the timer would do nothing.
  std::weak_ptr<AutoDismissScreenError> self = weak_from_this();
  foundation::Executor& executor = foundation::mainExecutor();
  std::string tag = "AutoDismissScreenError#" + std::to_string(++timerSerial);
  {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
    executor_ = &executor;
    tag_ = tag;
  }
  executor.postAfter(
      std::chrono::duration_cast<foundation::Executor::Duration>(delay),
      [self] {
        if (auto error = self.lock()) error->timerCollapsed();
      },
      tag);
}

// Takes the executor and tag out under the lock and cancels after releasing it, so a second call
// finds nothing to cancel.
void AutoDismissScreenError::stopTimer() {
  foundation::Executor* executor;
  std::string tag;
  {
    std::lock_guard lock(mutex_);
    executor = executor_;
    tag = std::move(tag_);
    executor_ = nullptr;
    tag_.clear();
  }
  if (executor && !tag.empty()) executor->cancel(tag);
}

void AutoDismissScreenError::timerCollapsed() {
  std::shared_ptr<AutoDismissScreenErrorDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    delegate = delegate_.lock();
    executor_ = nullptr;
    tag_.clear();
  }
  // Called with mutex_ released: dismissMe() leads through removeIfExists() and leaveSet() back to
  // stopTimer(), which locks this same non-recursive mutex and would deadlock.
  if (delegate) delegate->dismissMe(shared_from_this());
}

// ---- ScreenErrorController

std::shared_ptr<ScreenErrorController> ScreenErrorController::create(
    Control* control, OnesegShown onesegShown, foundation::NotificationCenter& center) {
  auto controller =
      std::make_shared<ScreenErrorController>(Private{}, control, std::move(onesegShown), center);
  // Handlers are registered after make_shared has finished: inside the constructor
  // weak_from_this() is still empty, and an error pushed then would get no delegate.
  controller->observe();
  return controller;
}

ScreenErrorController::ScreenErrorController(Private, Control* control, OnesegShown onesegShown,
                                             foundation::NotificationCenter& center)
    : FunctionController(control), onesegShown_(std::move(onesegShown)), center_(center) {}

ScreenErrorController::~ScreenErrorController() {
  // No handler runs once the tokens are gone; then the errors' timers stop with them.
  tokens_.clear();
}

void ScreenErrorController::observe() {
  tokens_.push_back(center_.addObserver("HollisInformation::TUNER",
                                        [this](const Notification& n) { handleInformation(n); }));
  tokens_.push_back(center_.addObserver("HollisInformation::CAUTION",
                                        [this](const Notification& n) { handleInformation(n); }));
  tokens_.push_back(
      center_.addObserver("TunerErrorStateUpdateNotification",
                          [this](const Notification& n) { handleTunerErrorState(n); }));
  for (const char* name : {"WillSelectChannelNotification", "kFIRST_FRAME_DISPLAYED",
                           "WillChangeSegmentNotification"}) {
    tokens_.push_back(center_.addObserver(name, [this](const Notification&) { removeAllErros(); }));
  }
}

void ScreenErrorController::handleInformation(const Notification& n) {
  outputUserInfo(n.userInfo, "");
  const auto code = static_cast<uint32_t>(integerValue(member(n.userInfo, "MainCode")));
  const auto action = static_cast<int32_t>(integerValue(member(n.userInfo, "Action")));
  const bool oneseg = boolValue(member(n.userInfo, "isFromOneseg"));
  // Zero adds the error and other values take it away. Removal ignores isFromOneseg, so it also
  // works after the picture has changed segment.
  if (action != 0) {
    removeErrorWithMainCode(code);
  } else {
    pushErrorWithMainCode(code, oneseg);
  }
}

void ScreenErrorController::handleTunerErrorState(const Notification& n) {
  outputUserInfo(n.userInfo, "");
  // Keeps a missing list apart from an empty one: no MainCodes leaves the set as it is, while an
  // empty array clears it and posts.
  std::optional<std::vector<uint32_t>> codes;
  if (const auto* list = member(n.userInfo, "MainCodes").asArray()) {
    codes.emplace();
    for (const Value& v : *list) codes->push_back(static_cast<uint32_t>(integerValue(v)));
  }
  updateErrorsWithMainCodes(codes, boolValue(member(n.userInfo, "isFromOneseg")));
}

ScreenErrorPtr ScreenErrorController::screenErrorFactory(uint32_t code) {
  if (!dismissesItself(code)) return std::make_shared<ScreenError>(code);
  auto error = std::make_shared<AutoDismissScreenError>(code);
  error->startTimer(kDismissDelay, weak_from_this());
  return error;
}

bool ScreenErrorController::isValidErrorCode(uint32_t code, bool isFromOneseg) const {
  // Without a callback the one-segment picture counts as not shown, so errors with isFromOneseg
  // false are accepted.
  const bool onesegShown = onesegShown_ ? onesegShown_() : false;
  return isFromOneseg == onesegShown;
}

void ScreenErrorController::sortErrors() {
  std::stable_sort(errors_.begin(), errors_.end(),
                   [](const ScreenErrorPtr& a, const ScreenErrorPtr& b) {
                     return a->priority() < b->priority();
                   });
}

ScreenErrorPtr ScreenErrorController::firstError() const {
  return errors_.empty() ? nullptr : errors_.front();
}

void ScreenErrorController::leaveSet(const ScreenErrorPtr& error) {
  // An error out of the set dismisses nothing any more (a later error of its code may be in).
  if (auto autoDismiss = std::dynamic_pointer_cast<AutoDismissScreenError>(error)) {
    autoDismiss->stopTimer();
  }
}

void ScreenErrorController::pushErrorWithMainCode(uint32_t code, bool isFromOneseg) {
  if (!isValidErrorCode(code, isFromOneseg)) return;
  std::lock_guard lock(mutex_);
  // A code already in the set returns before the factory runs, so a repeated push neither restarts
  // the five-second timer nor posts. findError() locks mutex_ again, which the recursive mutex
  // allows.
  if (findError(code)) return;
  errors_.push_back(screenErrorFactory(code));
  sortErrors();
  currentError_ = firstError();
  // Posts even when the front is unchanged: pushing 0xE203 onto a set led by 0xE202 announces
  // 0xE202 again.
  notifyScreenErrorUpdated();
}

// Removes and posts one match at a time, and goes on until none is left, since a list given to
// updateErrorsWithMainCodes() may repeat a code.
void ScreenErrorController::removeIfExists(uint32_t code) {
  for (auto it = errors_.begin(); it != errors_.end();) {
    if ((*it)->mainCode() != code) {
      ++it;
      continue;
    }
    ScreenErrorPtr gone = *it;
    it = errors_.erase(it);
    leaveSet(gone);
    currentError_ = firstError();
    notifyScreenErrorUpdated();
    // Observers run inside the post and may change errors_, which can invalidate the iterator, so
    // the search starts over from the front.
    it = std::find_if(errors_.begin(), errors_.end(),
                      [code](const ScreenErrorPtr& e) { return e->mainCode() == code; });
  }
}

void ScreenErrorController::removeErrorWithMainCode(uint32_t code) {
  std::lock_guard lock(mutex_);
  removeIfExists(code);
  // Runs even when nothing was removed, so it also undoes an earlier setCurrentError().
  currentError_ = firstError();
}

void ScreenErrorController::removeAllErros() {
  std::lock_guard lock(mutex_);
  std::vector<ScreenErrorPtr> old;
  old.swap(errors_);
  for (const auto& e : old) leaveSet(e);
  currentError_ = nullptr;
  notifyScreenErrorUpdated();
}

void ScreenErrorController::updateErrorsWithMainCodes(
    const std::optional<std::vector<uint32_t>>& codes, bool isFromOneseg) {
  if (!codes) return;
  std::lock_guard lock(mutex_);
  std::vector<ScreenErrorPtr> fresh;
  for (uint32_t code : *codes) {
    if (isValidErrorCode(code, isFromOneseg)) fresh.push_back(screenErrorFactory(code));
  }
  // After the swap, fresh holds the old errors, whose timers are then stopped. New objects replace
  // them even for a code that stays, so a repeated 0xE200 gets another full five seconds.
  fresh.swap(errors_);
  for (const auto& e : fresh) leaveSet(e);
  sortErrors();
  currentError_ = firstError();
  notifyScreenErrorUpdated();
}

ScreenErrorPtr ScreenErrorController::findFirstErrorToDisplay() const {
  std::lock_guard lock(mutex_);
  return firstError();
}

ScreenErrorPtr ScreenErrorController::findError(uint32_t code) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : errors_) {
    if (e->mainCode() == code) return e;
  }
  return nullptr;
}

bool ScreenErrorController::errorExists(uint32_t code) const { return findError(code) != nullptr; }

std::vector<ScreenErrorPtr> ScreenErrorController::errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

void ScreenErrorController::dismissMe(const std::shared_ptr<AutoDismissScreenError>& error) {
  removeErrorWithMainCode(error->mainCode());
}

void ScreenErrorController::notifyScreenErrorUpdated() {
  std::lock_guard lock(mutex_);
  Dictionary info;
  // Taken from the set and not from currentError_, so an error given to setCurrentError() is not
  // what observers receive.
  if (auto first = firstError()) info["screenError"] = screenErrorValue(first);
  center_.post(ScreenErrorUpdatedNotification, Value::fromObject(weak_from_this().lock()),
               std::move(info));
}

void ScreenErrorController::outputUserInfo(const Dictionary& userInfo,
                                           const std::string& prefix) const {
  std::string codes = prefix;
  if (const auto* list = member(userInfo, "MainCodes").asArray()) {
    // Room for the comma, the space, eight hex digits and the terminator, 11 bytes in all. With an
    // empty prefix, 0xE202 gives ", 0000e202".
    char b[16];
    for (const Value& v : *list) {
      std::snprintf(b, sizeof b, ", %08x", static_cast<uint32_t>(integerValue(v)));
      codes += b;
    }
  }
  TQLog("outputUserInfo: mainCode=0x%04x, mainCodes=%s, action=%d, isFromOneseg=%d",
        static_cast<uint32_t>(integerValue(member(userInfo, "MainCode"))), codes.c_str(),
        static_cast<int32_t>(integerValue(member(userInfo, "Action"))),
        boolValue(member(userInfo, "isFromOneseg")) ? 1 : 0);
}

ScreenErrorPtr ScreenErrorController::currentError() const {
  std::lock_guard lock(mutex_);
  return currentError_;
}

void ScreenErrorController::setCurrentError(ScreenErrorPtr error) {
  std::lock_guard lock(mutex_);
  // Lasts until the next change to the set moves currentError_ back to the front; nothing is
  // posted.
  currentError_ = std::move(error);
}

Value screenErrorValue(const ScreenErrorPtr& error) {
  if (!error) return Value();
  return Value::fromObject(error);
}

ScreenErrorPtr screenErrorFromValue(const Value& value) {
  return std::const_pointer_cast<ScreenError>(value.object<ScreenError>());
}

}  // namespace zeph::app

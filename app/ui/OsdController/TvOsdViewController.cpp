/*
 * Shows the current broadcast programme on screen and starts or stops its recording.
 * refreshEvent() asks the control for the programme and stores the answer in event_; from it
 * updateEventInfo() builds the popover's content and updateAppearances() fills the labels and
 * restarts the progress timer. updateRecState() follows the list of running recordings and picks
 * the visible button. recStartDate_ and eventInfo_ are shared under mutex_. Starting and stopping
 * run on a background executor, and their results return to the main executor, where a weak token
 * tells whether the controller still lives.
 */
#include "TvOsdViewController.h"

#include <QAbstractButton>
#include <QCursor>
#include <QLabel>

#include "OsdWidgets.h"
#include "app/common/Model/ChannelList/ChannelList.h"
#include "app/common/Model/Control/Control.h"
#include "app/common/Model/EPG/EPGItemManager.h"
#include "app/common/Model/FileContent/FileContentLibrary.h"
#include "app/common/Model/MediaContent/MediaContentList.h"
#include "app/common/Model/Recorder/DirectRecordController.h"
#include "app/common/Model/Tuner/ProductNameManager.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "app/ui/Shell/WindowFrames.h"
#include "platform/foundation/executor.h"
#include "ui_TvOsdViewController.h"

namespace zeph::ui {

namespace {

// One hook for the whole process, shared by all controllers. It starts empty, and the message
// boxes test it before calling it.
TvOsdViewController::SheetTap& sheetTap() {
  static TvOsdViewController::SheetTap tap;
  return tap;
}

// A number in the dictionary may be stored as a double or as an integer; both are accepted, and
// another type gives the fallback.
double numberOr(const foundation::Value& v, double fallback) {
  if (const double* d = v.asDouble()) return *d;
  if (const int64_t* i = v.asInteger()) return static_cast<double>(*i);
  return fallback;
}

}  // namespace

// ---- TvOsdView

TvOsdView::TvOsdView(QWidget* parent) : OsdView(parent) {}

void TvOsdView::awakeFromNib() {
  progressIndicator = outlet<RedProgressBarWidget>("progressIndicator");
  // The bar gets its empty value and opaque grey before the base's set-up runs.
  if (progressIndicator) {
    progressIndicator->setDoubleValue(0);
    progressIndicator->setForegroundColor({0.5, 0.5, 0.5, 1});
  }
  OsdView::awakeFromNib();
  broadcastTypeLabel = outlet<QLabel>("broadcastTypeLabel");
  broadcasterNameLabel = outlet<QLabel>("broadcasterNameLabel");
  recButton = outlet<QAbstractButton>("recButton");
  recStopButton = outlet<QAbstractButton>("recStopButton");
  chButton = outlet<QAbstractButton>("chButton");
}

void TvOsdView::setEventInfoWithTitleText(const std::string& title, const std::string& type,
                                          const std::string& threeDigit,
                                          const std::string& serviceName,
                                          const std::string& startTime,
                                          const std::string& endTime) {
  if (titleLabel) titleLabel->setText(qtext(title));
  if (broadcasterNameLabel)
    broadcasterNameLabel->setText(qtext(type + " " + threeDigit + " " + serviceName));
  if (leftTiimeLabel) leftTiimeLabel->setText(qtext(startTime));
  if (rightTimeLabel) rightTimeLabel->setText(qtext(endTime));
}

void TvOsdView::setProgress(double progress) {
  if (progressIndicator) progressIndicator->setDoubleValue(progress);
}

// The red part is independent of the progress value: enabled switches it on or off, and redValue
// is where it starts on the bar.
void TvOsdView::setRecProgressEnabled(bool enabled, float redValue) {
  if (!progressIndicator) return;
  progressIndicator->setEnableRedValue(enabled);
  progressIndicator->setRedStartValue(redValue);
}

// Shows exactly one of the two buttons, the one whose action is possible now.
void TvOsdView::setRecordingButtonState(bool recording) {
  if (recButton) recButton->setHidden(recording);
  if (recStopButton) recStopButton->setHidden(!recording);
}

void TvOsdView::enableRecButtons(bool enable) {
  if (recButton) recButton->setEnabled(enable);
  if (recStopButton) recStopButton->setEnabled(enable);
}

// Treats both buttons alike, so hideRecButtons(false) would show the pair. updateRecState()
// therefore brings them back through setRecordingButtonState().
void TvOsdView::hideRecButtons(bool hide) {
  if (recButton) recButton->setHidden(hide);
  if (recStopButton) recStopButton->setHidden(hide);
}

void TvOsdView::setFont(const QFont& font) {
  for (QLabel* label : {titleLabel, broadcasterNameLabel, broadcastTypeLabel})
    if (label) label->setFont(changedFont(label->font(), font));
}

// ---- TvOsdViewController

TvOsdViewController::TvOsdViewController(QObject* parent) : OsdViewController(parent) {
  auto* v = new TvOsdView;
  Ui::TvOsdViewController ui;
  ui.setupUi(v);
  setView(v);
}

// Ends the notifications before the members that their handlers use are destroyed.
TvOsdViewController::~TvOsdViewController() { tokens_.clear(); }

TvOsdView* TvOsdViewController::tvView() const { return static_cast<TvOsdView*>(view()); }

void TvOsdViewController::awakeFromNib() {
  OsdViewController::awakeFromNib();
  // Fills the labels and starts the timer with what is known already; the answer to refreshEvent()
  // repeats this with the programme.
  updateAppearances();
  refreshEvent();
  updateRecState();
  auto& c = center();
  tokens_.push_back(
      c.addObserver(app::kProgramUpdateWithServiceIdNotification,
                    [this](const foundation::Notification&) { programInformationDidUpdate(); }));
  tokens_.push_back(c.addObserver(
      app::MediaContentListUpdatedNotification,
      [this](const foundation::Notification&) { onMain([this] { updateRecState(); }); }));
  // Both reports give back the buttons that startRecording() or alertDidEnd() disabled while
  // waiting for the model.
  for (const char* name : {app::DirectRecordStarted, app::DirectRecordStopped})
    tokens_.push_back(c.addObserver(name, [this](const foundation::Notification&) {
      onMain([this] { tvView()->enableRecButtons(true); });
    }));
  TvOsdView* v = tvView();
  if (v->recButton)
    connect(v->recButton, &QAbstractButton::clicked, this,
            [this] { recButtonPressed(tvView()->recButton); });
  if (v->recStopButton)
    connect(v->recStopButton, &QAbstractButton::clicked, this, [this] { recSopButtonPressed(); });
  if (v->chButton)
    connect(v->chButton, &QAbstractButton::clicked, this, [this] { chButtonPressed(); });
}

void TvOsdViewController::programInformationDidUpdate() {
  // The guide and the recorded items are the main thread's; the programme comes from the
  // facade's queue.
  onMain([this] {
    updateRecStartDate();
    refreshEvent();
  });
}

void TvOsdViewController::refreshEvent() {
  auto c = control();
  auto answered = [this, alive = aliveToken()](std::optional<foundation::Dictionary> info) {
    // The token is tested first, since view() already needs a living controller; the answer may
    // arrive after it is gone.
    if (!alive.lock() || !view()) return;
    // A missing answer becomes an empty event, which clears the previous programme. event_ must be
    // set before the two calls below, as both read it through currentEvent(), and
    // updateEventInfo() must precede the popover's use of eventInfo().
    event_ = info ? app::Event(*info) : app::Event();
    updateEventInfo();
    updateAppearances();
    // An open popover shows the answer too.
    if (view()->infoPopover && view()->infoPopover->isVisible())
      if (InfoPopoverView* content = view()->infoPopoverView())
        content->setEventInfo(eventInfo().get());
  };
  // Without a control the empty answer is handled at once, inside this call, and not later as with
  // perform().
  if (!c) {
    answered(std::nullopt);
    return;
  }
  c->perform([](app::Control& c) { return c.eventInfo(); },
             [answered](app::Control&, std::optional<foundation::Dictionary> info) {
               answered(std::move(info));
             });
}

app::Event TvOsdViewController::currentEvent() { return event_; }

std::string TvOsdViewController::stringFromDate(std::optional<double> date) {
  return ui::stringFromDate(date);
}

void TvOsdViewController::updateAppearances() {
  const app::Event event = currentEvent();
  const app::ChannelPtr channel = env().channels ? env().channels().currentChannel() : nullptr;
  std::string start = stringFromDate(event.startDate);
  // The end is derived: a start of 1000 s with a duration of 1800 s ends at 2800 s. With no start
  // there is no end either.
  std::string end = stringFromDate(
      event.startDate ? std::optional<double>(*event.startDate + event.duration) : std::nullopt);
  tvView()->setEventInfoWithTitleText(
      event.eventName.value_or(""), channel ? channel->displayBroadcastTypeName().value_or("") : "",
      channel ? channel->threeDigitAndBranchString() : "",
      channel ? channel->serviceName().value_or("") : "", start, end);
  foundation::Dictionary userInfo;
  // Both keys are left out when the start is unknown, so progressTimerTicked() finds no start and
  // passes none on to the calculation.
  if (event.startDate) {
    userInfo["startDate"] = foundation::Date{*event.startDate};
    userInfo["duration"] = event.duration;
  }
  // The timer carries this dictionary to its ticks, so a new programme needs a restart for the bar
  // to follow it.
  restartTimerWithUserInfo(userInfo);
}

// Everything is computed on the calling thread and just the drawing goes to onMain(). The
// programme's times come from the dictionary and recStartDate() takes the lock, so no view or
// guide data is read here.
void TvOsdViewController::progressTimerTicked(const foundation::Dictionary& userInfo) {
  std::optional<double> start;
  double duration = 0;
  if (auto it = userInfo.find("startDate"); it != userInfo.end())
    if (const foundation::Date* d = it->second.asDate()) start = d->seconds;
  // A missing or non-numeric duration counts as 0.
  if (auto it = userInfo.find("duration"); it != userInfo.end()) duration = numberOr(it->second, 0);
  const double now = env().now ? env().now() : 0;
  const TvOsdProgress p = tvOsdProgress(start, duration, recStartDate(), now);
  onMain(
      [this, p] {
        tvView()->setProgress(p.progress);
        tvView()->setRecProgressEnabled(p.redEnabled, p.red);
      },
      true);
}

// Hiding wins over the recording state: if either condition below asks for it, both buttons go,
// even during a recording. Without a products hook nothing is hidden.
void TvOsdViewController::updateRecState() {
  const bool recording = env().recordingContents && !env().recordingContents().empty();
  bool hide = false;
  if (env().products) {
    app::ProductNameManager& products = env().products();
    const auto model = products.connectedTunerModelName();
    // For these two models the buttons stay hidden until the local pairing setting is true; other
    // models, and no connected model, skip this test.
    if (model && (*model == "KVL-MV520" || *model == "KVL-NWX-ORB") &&
        !UDBool(app::keys::UDKeyForPairedInLocalMV520))
      hide = true;
    if (!products.isManualRecEnabled()) hide = true;
  }
  if (hide)
    tvView()->hideRecButtons(true);
  else
    tvView()->setRecordingButtonState(recording);
  // The red part of the bar depends on the same list, so its start is refreshed along with the
  // buttons.
  updateRecStartDate();
}

void TvOsdViewController::updateRecStartDate() {
  std::optional<double> date;
  const app::ChannelPtr channel = env().channels ? env().channels().currentChannel() : nullptr;
  if (channel && env().recordingContents) {
    for (const auto& item : env().recordingContents()) {
      // Both ids must match, since the same service id may occur on another network. The first
      // match is taken.
      if (item->originalNetworkId() == channel->originalNetworkId() &&
          item->serviceId() == channel->serviceId()) {
        date = item->startDate();
        break;
      }
    }
  }
  // The search is done before locking, so the mutex covers just the assignment. With no match the
  // date is stored as empty, which removes the previous recording's start.
  std::lock_guard lock(mutex_);
  recStartDate_ = date;
}

void TvOsdViewController::updateEventInfo() {
  const app::Event event = currentEvent();
  const app::ChannelPtr channel = env().channels ? env().channels().currentChannel() : nullptr;
  std::optional<std::string> nextTitle, nextTime;
  // The next programme is looked up only when the event names one, the channel is known and the
  // guide hook is set. Its title may be present without a time, because the time needs both a
  // start and an end.
  if (event.nextEventId && channel && env().epgItem) {
    if (auto next = env().epgItem(channel->originalNetworkId(), channel->serviceId(),
                                  static_cast<uint16_t>(*event.nextEventId))) {
      nextTitle = next->eventName();
      if (next->startTime() && next->endTime())
        nextTime = nextProgramTimeString(*next->startTime(), *next->endTime());
    }
  }
  std::shared_ptr<const EventInfo> info;
  // Without a channel info stays null, and eventInfo() then hands out a null pointer.
  if (channel) info = EventInfo::initWithEvent(event, channel->serviceName(), nextTitle, nextTime);
  std::lock_guard lock(mutex_);
  eventInfo_ = std::move(info);
}

// The caller shares ownership, so the object it got stays valid while updateEventInfo() replaces
// the member.
std::shared_ptr<const EventInfo> TvOsdViewController::eventInfo() const {
  std::lock_guard lock(mutex_);
  return eventInfo_;
}

std::optional<double> TvOsdViewController::recStartDate() const {
  std::lock_guard lock(mutex_);
  return recStartDate_;
}

void TvOsdViewController::recButtonPressed(QWidget* button) {
  // A menu that is still open from an earlier press is removed first. A closed one deletes itself
  // through WA_DeleteOnClose, and the guarded pointer is then null, which delete accepts.
  delete recordMenu_.data();
  auto* menu = new QMenu;
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setObjectName("recordMenu");
  menu->addAction(osdLocalized("UpToCurrentProgEnd"), this,
                  [this] { UpToCurrentProgEndSelected(); })
      ->setObjectName("UpToCurrentProgEnd");
  // Recording to the end of the next programme is offered only if the event names a next one.
  if (currentEvent().nextEventId)
    menu->addAction(osdLocalized("UpToNextProgEnd"), this, [this] { UpToNextProgEndSelected(); })
        ->setObjectName("UpToNextProgEnd");
  recordMenu_ = menu;
  // The menu needs its final size before it can be centred: a button 40 wide and a menu 200 wide
  // give x = -80, so the menu starts 80 to the left of the button.
  menu->adjustSize();
  QPoint at(0, 0);
  if (button) at = button->mapToGlobal(QPoint((button->width() - menu->width()) / 2, 0));
  menu->popup(at);
}

void TvOsdViewController::UpToCurrentProgEndSelected() { startRecording(false); }

void TvOsdViewController::UpToNextProgEndSelected() { startRecording(true); }

// A result of 0 leaves the buttons disabled until the started or stopped notification arrives.
// Another result enables them again and shows a message, except 10, which stays silent.
void TvOsdViewController::startRecording(bool untilNext) {
  // Copied here, so the background work does not reach into env() from another thread.
  auto start = env().startDirectRecording;
  // The buttons wait for the model's report of the start or the stop, or the refusal.
  tvView()->enableRecButtons(false);
  auto answered = [this, alive = std::weak_ptr<const int>(aliveToken())](int64_t result) {
    foundation::mainExecutor().post([this, alive, result] {
      if (!alive.lock()) return;
      if (result == 0) return;
      tvView()->enableRecButtons(true);
      if (result != 10) showError(errorMessageFromDirectRecordError(result));
    });
  };
  if (!start) {
    // A missing hook is reported like a refusal by the recorder, through the same posted path.
    answered(2);
    return;
  }
  // The recorder waits on the receiver: never on the main thread.
  foundation::Executor& background =
      env().background ? *env().background : foundation::globalQueue();
  background.post([start, untilNext, answered] { answered(start(untilNext)); });
}

QString TvOsdViewController::errorMessageFromDirectRecordError(int64_t result) {
  const char* key = errorMessageKeyFromDirectRecordError(result);
  return key && *key ? osdLocalized(key) : QString();
}

namespace {

// Prefers the main window, then the window that holds the view. The result can be null, and the
// callers then make the box modal for the whole application.
QWidget* sheetWindow(const OsdEnvironment& env, QWidget* fallback) {
  QWidget* window = env.mainWindow ? env.mainWindow() : nullptr;
  if (!window && fallback) window = fallback->window();
  return window;
}

}  // namespace

void TvOsdViewController::showError(const QString& message) {
  QWidget* window = sheetWindow(env(), view());
  auto* box = new QMessageBox(window);
  box->setWindowTitle(applicationName());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName("directRecordError");
  box->setText(QString());
  box->setInformativeText(message);
  box->addButton(osdLocalized("OK"), QMessageBox::AcceptRole);
  box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
  // open() returns at once, unlike exec(), so the main thread's event loop goes on; the box
  // deletes itself when closed.
  box->open();
  if (sheetTap()) sheetTap()("", box);
}

void TvOsdViewController::recSopButtonPressed() {
  QWidget* window = sheetWindow(env(), view());
  auto* box = new QMessageBox(window);
  box->setWindowTitle(applicationName());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName("stopRecordConfirmation");
  box->setText(osdLocalized("DoTerminateRecConfirmation"));
  box->setInformativeText(QString());
  QPushButton* ok = box->addButton(osdLocalized("OK"), QMessageBox::AcceptRole);
  QPushButton* cancel = box->addButton(osdLocalized("Cancel"), QMessageBox::RejectRole);
  ok->setObjectName("OK");
  cancel->setObjectName("Cancel");
  // Return cancels.
  box->setDefaultButton(cancel);
  // Escape cancels as well, so stopping the recording takes a deliberate choice of OK.
  box->setEscapeButton(cancel);
  box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
  // The box belongs to the window and may outlive this controller, hence the guarded pointer. OK
  // is passed on as 1 and another button as 0.
  QPointer<TvOsdViewController> self(this);
  connect(box, &QMessageBox::buttonClicked, box, [self, ok](QAbstractButton* clicked) {
    if (self) self->alertDidEnd(clicked == ok ? 1 : 0);
  });
  box->open();
  if (sheetTap()) sheetTap()("DoTerminateRecConfirmation", box);
}

// A code of 0 keeps the recording. Otherwise the stop runs in the background, and just its
// success, result 0, disables the buttons until the model reports the end; a failed stop leaves
// them as they were.
void TvOsdViewController::alertDidEnd(int returnCode) {
  if (returnCode == 0) return;
  auto stop = env().stopDirectRecording;
  if (!stop) return;
  foundation::Executor& background =
      env().background ? *env().background : foundation::globalQueue();
  std::weak_ptr<const int> alive = aliveToken();
  background.post([this, stop, alive] {
    const int64_t result = stop();
    // Back on the main executor, while the display lives.
    foundation::mainExecutor().post([this, alive, result] {
      if (alive.lock() && result == 0) tvView()->enableRecButtons(false);
    });
  });
}

void TvOsdViewController::searchButtonPressed() {
  if (env().openWebForEvent) env().openWebForEvent(currentEvent());
  OsdViewController::searchButtonPressed();
}

void TvOsdViewController::infoButtonPressed(QWidget* button) {
  // The programme last answered at once, the facade's newest when it answers.
  updateEventInfo();
  if (InfoPopoverView* content = view()->infoPopoverView())
    content->setEventInfo(eventInfo().get());
  OsdViewController::infoButtonPressed(button);
  // Comes after the base has handled the press: the answer updates the popover only if it is
  // visible, and without a control it is handled immediately.
  refreshEvent();
}

void TvOsdViewController::chButtonPressed() {
  QMenu* menu = env().contextChannelMenu ? env().contextChannelMenu() : nullptr;
  if (!menu) return;  // the delegate answers none
  // The marks are brought up to date before the menu appears, which happens at the mouse pointer
  // and not at the button.
  if (env().updateCheckmarkOnMenu) env().updateCheckmarkOnMenu(menu);
  menu->popup(QCursor::pos());
}

void TvOsdViewController::cleanup() {
  // Notifications end before the base cleans up, so their handlers do not run on a display being
  // taken down.
  tokens_.clear();
  OsdViewController::cleanup();
}

// Replaces the hook for all controllers; an empty function removes it.
void TvOsdViewController::setSheetTap(SheetTap tap) { sheetTap() = std::move(tap); }

}  // namespace zeph::ui

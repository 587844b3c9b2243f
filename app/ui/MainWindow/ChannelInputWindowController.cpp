/*
 * Turns the typed digits and the chosen broadcast type into a channel lookup, and then into
 * tuning, a screen error or an alert. The Done button and the Return key both lead to done(), the
 * Cancel button to cancel(). Both methods close the window through Qt, and its close event is what
 * tells the host. The control and the main window come from the environment if it gives them,
 * otherwise from the running application.
 */
#include "ChannelInputWindowController.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QPushButton>

#include "app/common/Model/Alert/Alert.h"
#include "app/common/Model/Control/Control.h"
#include "app/common/Model/ScreenError/ScreenError.h"
#include "app/ui/AppDelegate/AppDelegate.h"
#include "app/ui/ThreeDigitNumber/ThreeDigitNumberFormatter.h"
#include "platform/foundation/localizer.h"
#include "ui_ChannelInputWindowController.h"

namespace zeph::ui {

namespace {

QString inputLocalized(const char* key) {
  return QString::fromStdString(foundation::localizedString(key));
}

// Screen errors of the entry.
constexpr uint32_t kNotPlayableOneseg = 0xE200;
constexpr uint32_t kNotPlayable = 0xE210;
// The service type that selects kNotPlayableOneseg in done(); other types that cannot be played
// get kNotPlayable.
constexpr uint8_t kDataServiceType = 6;

}  // namespace

class ChannelInputWindowController::Window : public QWidget {
 public:
  explicit Window(ChannelInputWindowController& owner) : owner_(owner) {}

 protected:
  // The base class goes first because it settles whether the event is accepted; the host hears of
  // accepted closes only.
  void closeEvent(QCloseEvent* event) override {
    QWidget::closeEvent(event);
    if (event->isAccepted() && owner_.host_) owner_.host_->windowWillClose(this);
  }

 private:
  ChannelInputWindowController& owner_;
};

ChannelInputWindowController::ChannelInputWindowController(WindowHost* host,
                                                           Environment environment)
    : host_(host),
      env_(std::move(environment)),
      window_(std::make_unique<Window>(*this)),
      ui_(std::make_unique<Ui::ChannelInputWindowController>()) {
  ui_->setupUi(window_.get());
  window_->setObjectName(QStringLiteral("ChannelInputWindow"));
  window_->setWindowTitle(inputLocalized("ChannelInputWindowTitle"));
  ui_->doneButton->setText(inputLocalized("SelectChannelButton"));
  ui_->cancelButton->setText(inputLocalized("Cancel"));
  ui_->trSegment->setText(inputLocalized("TR"));
  ui_->bsSegment->setText(inputLocalized("BS"));
  ui_->csSegment->setText(inputLocalized("CS"));
  // The window owns the group. The ids given below are passed by done() to the channel list as the
  // broadcast type, so they must keep matching its indexes.
  selector_ = new QButtonGroup(window_.get());
  selector_->setObjectName(QStringLiteral("broadcastTypeSelector"));
  selector_->setExclusive(true);
  selector_->addButton(ui_->trSegment, 0);
  selector_->addButton(ui_->bsSegment, 1);
  selector_->addButton(ui_->csSegment, 2);
  ui_->channelField->setValidator(new ThreeDigitNumberFormatter(ui_->channelField));
  // The digits go to the field as soon as the window shows.
  ui_->channelField->setFocus();
  // The window is the context object of these connections, so they end with it and the captured
  // `this` is not used afterwards.
  QObject::connect(ui_->doneButton, &QPushButton::clicked, window_.get(), [this] { done(); });
  QObject::connect(ui_->cancelButton, &QPushButton::clicked, window_.get(), [this] { cancel(); });
  QObject::connect(ui_->channelField, &QLineEdit::returnPressed, window_.get(), [this] { done(); });
}

// Defined here because the unique_ptr members need the complete Window and Ui types, which the
// header only declares.
ChannelInputWindowController::~ChannelInputWindowController() = default;

QWidget* ChannelInputWindowController::window() { return window_.get(); }

void ChannelInputWindowController::cancel() { window_->close(); }

void ChannelInputWindowController::done() {
  const QString text = ui_->channelField->text();
  if (text.size() != 3 && text.size() != 4) {
    ErrorAlert("ERR_INVALID_DIGIT", "ERR_INVALID_DIGIT_INFO");
    return;
  }
  // The first three digits are the number and a fourth is the branch: "0123" gives 12 and 3, "101"
  // gives 101 and 0.
  const auto number = static_cast<uint16_t>(text.left(3).toUInt());
  const auto branch = static_cast<uint8_t>(text.size() == 4 ? text.mid(3, 1).toUInt() : 0);
  // checkedId() is -1 while no segment is checked; that counts as TR.
  const int type = selector_->checkedId() < 0 ? 0 : selector_->checkedId();
  std::shared_ptr<app::Control> control =
      env_.control ? env_.control : app::Control::sharedInstance();
  if (!control) return;
  const app::ChannelPtr channel =
      control->channelList().channelWith(number, branch, static_cast<uint32_t>(type));
  if (channel && channel->isPlayableService()) {
    MainWindowOwner* main = nullptr;
    // A function in the environment decides alone: if it returns null, the application delegate is
    // not asked, nothing is tuned and the window still closes.
    if (env_.mainWindow) {
      main = env_.mainWindow();
    } else if (AppDelegate* d = AppDelegate::shared()) {
      main = d->mainWindowController();
    }
    if (main) main->selectChannel(channel, true);
  } else if (channel) {
    if (auto errors = control->screenErrorController())
      errors->pushErrorWithMainCode(
          channel->serviceType() == kDataServiceType ? kNotPlayableOneseg : kNotPlayable, false);
  } else if (!control->channelList().channelListWithIndex(0).empty() ||
             !control->channelList().channelListWithIndex(1).empty() ||
             !control->channelList().channelListWithIndex(2).empty()) {
    // A number the list does not hold is a mistyped number: say so. (The screen error of
    // missing programme information, or the antenna hint, sent the user elsewhere.)
    ErrorAlert("ERR_CHANNEL_NOT_FOUND", "ERR_CHANNEL_NOT_FOUND_INFO");
  } else {
    // No channels at all: the hint to check the antenna and scan.
    ErrorAlert("CSS-EA-001", "CSS-EA-001_INFO");
  }
  // Reached after tuning, after a screen error and after either alert about the list. A wrong
  // length or a missing control has returned earlier and leaves the window open.
  window_->close();
}

void registerChannelInputWindow() {
  // The controller keeps a plain pointer to the host, so the host must outlive the windows made
  // here.
  windowFactories().channelInputWindow = [](WindowHost& host) {
    return std::make_unique<ChannelInputWindowController>(&host);
  };
}

}  // namespace zeph::ui

// ui-run: one of the application's set-up windows over the application model on a simulated
// tuner stick in the same process, printing what happens as JSON lines.
//
//   ui-run --window scan|connection|wizard|main|channel-entry|settings|tuner-init|signal|
//                   messages|record-quality [--system-version V]
//          [--station HZ=TS ... | --tuner-sim-port P] [--stick none|silent] [--stick-level N]
//          [--config-home DIR] [--show-keys] [--dump-widgets] [--stats] [--test-clock]
//          [--bit-rate BPS]
//
// The main window (with its player) and the channel entry run over the started facade and a
// connected session, on the in-process stick or a tuner-sim at 127.0.0.1:P; their commands:
// "channel TEXT TYPE" (the entry with TEXT typed character by character, broadcast index TYPE,
// then its done button), "play live ONID SID", "play rec IDX", "play none", "osd ACTION [X]"
// (mute, unmute, volume X, search, info, pause, play, stop, seek-start X, seek X, seek-end X),
// "mouse X Y" (a move over the window's content), "fullscreen" (toggles), "resize W H",
// "advance S" (the loop runs S seconds), "grab FILE", "xgrab FILE" (the content's picture as
// the X server shows it, read without drawing again), "wait-colour X Y RRGGBB TOL S" (until the
// X picture at the content's point is that colour within TOL per component; the value: the
// milliseconds waited and the pixel), "geometry", "stats" (the video view's pictures and
// paints so far, as the value), "segment ONESEG SUB" (the receiver's automatic segment change
// request, 1 or 0 each, as it comes), "watch-main" (a 5 ms timer of the main thread starts
// measuring its gaps) and "stall" (the longest gap between two of its ticks since "watch-main",
// in ms, the main thread's processor time and its wait for a processor within it, the ticks, and
// the receiver requests the main thread waited on meanwhile with the longest of those waits, as the
// value). The window has the application's menus (Ctrl+T opens the channel entry, printed as a
// {"window"} line with its "text" and whether it has the keyboard, "active", at each change);
// {"stick"} lines give the stick's frequency and whether it streams at each change; lines
// {"notification"} of the player's and segment names, {"geometry"} (frame, content, full screen)
// and {"level"} after each command, {"alert"} (each alert, answered with its default button),
// {"opacity"} (the fade-out manager's and its views' in the window) and {"cursor"} (blank or shown)
// at each change with "t", its time in seconds, and with --stats each second {"stats"} with the
// video view's pictures and paints. --test-clock runs the fade-out's timers on a clock of their own
// that only "advance" moves, in steps of 0.1 s with the window's events handled between them, so
// the opacity and cursor lines are the same every run ("wait S" still waits in real time).
//
// --system-version gives the version the wizard chooses its form by ("10.10": native pages);
// --station plays a transport stream on a frequency of the stick (--bit-rate: at BPS bits per
// second, as a broadcast comes; by default as fast as it is read); --stick none runs without a
// stick and silent with one that answers nothing; --config-home is the settings' folder
// (XDG_CONFIG_HOME); --stick-level N is the level the stick reports (its carrier-to-noise
// value); --show-keys shows the localisation keys instead of their texts;
// --dump-widgets prints the widgets after each command. Lines printed: {"start"}, {"device"},
// {"session"} (the connection session's state and error), {"status"} (the connection pane's
// text), {"notification"}, {"alert"}, {"page"} (state, message, progress, whenever one changes),
// {"window"} (geometry and flags; the settings window's again whenever they change), {"widget"}
// (each visible named widget: its global rectangle, text, enabled state and tool tip), {"toolbar"}
// (the settings window's items, the one selected and the pane shown, whenever one changes),
// {"status"} of each signal-level read (the carrier-to-noise value the status gave), {"level"}
// shown,
// {"alert"} (sheets and modal alerts with their buttons), {"call"} (what the settings panes
// asked of the application: viewing stopped or resumed, initialise, quit) and {"result"} of
// each command.
//
// Every line carries "ms", the milliseconds since the start. Commands, one a line on standard
// input, run in turn: "click NAME", "tab NAME I" (the tab view NAME shows its page I, as a click
// on its tab), "choose NAME DATA" (the pop-up's item whose data is DATA, as the user picks it),
// "toggle NAME" (a check mark of the table NAME: "toggle channelTable ROW"), "wait-connected S",
// "wait-state N S", "wait-status TEXT S" (the connection pane's text), "wait-closed S",
// "wait-level N S" (a level shown), "wait S", "dump", "level N" (the stick reports level N from
// now on), "answer N" (the next modal alert is answered with its button N; unanswered ones take
// their default), "sheet N" (the open sheet's button N), "tune TS SID HZ" (plays that
// terrestrial service as the player does; the stick reports levels while tuned), "grab FILE"
// (the window's picture as PNG), "receiver-waits" (the receiver requests the main thread waited on
// since the start or the last "receiver-waits", and the longest of those waits, as the value),
// "close" (the window, as the user closes it) and "quit". The program exits when the window
// closes or the input ends after "quit".
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QSurfaceFormat>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/common/Font/AFLoader.h"
#include "app/common/Model/Alert/AlertPresenter.h"
#include "app/common/Model/ChannelList/ChannelList.h"
#include "app/common/Model/Control/Control.h"
#include "app/common/Model/ControlModel/ControlModel.h"
#include "app/common/Model/ControlModel/MainThreadWaits.h"
#include "app/common/Model/ControlModel/USBManager.h"
#include "app/common/Model/FileContent/FileContentLibrary.h"
#include "app/common/Model/Player/HollisPlayer.h"
#include "app/common/Model/Tuner/ConnectionEstablishSession.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/ui/AppDelegate/MainMenu.h"
#include "app/ui/ConnectionEstablishment/ConnectionWindowController.h"
#include "app/ui/EasySetting/ChannelListViewController.h"
#include "app/ui/EasySetting/ChannelScanNotifications.h"
#include "app/ui/EasySetting/ChannelScanViewController.h"
#include "app/ui/EasySetting/EasySettingWindowController.h"
#include "app/ui/EasySetting/ProgressViewController.h"
#include "app/ui/EasySetting/SheetAlert.h"
#include "app/ui/MainWindow/ChannelInputWindowController.h"
#include "app/ui/MainWindow/MainWindowController.h"
#include "app/ui/OsdController/FadeoutManager.h"
#include "app/ui/OsdController/FadeoutViews.h"
#include "app/ui/Player/VideoViewFactory.h"
#include "app/ui/Setting/MessageViewController.h"
#include "app/ui/Setting/RecordSettingViewController.h"
#include "app/ui/Setting/SettingEnvironment.h"
#include "app/ui/Setting/SettingSheet.h"
#include "app/ui/Setting/SettingWindowController.h"
#include "app/ui/Setting/TunerInitializeViewController.h"
#include "app/ui/Setting/WaveIntensityViewController.h"
#include "app/ui/Shell/LaunchOptions.h"
#include "app/ui/Shell/QtMainLoop.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/localizer.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/resources.h"
#include "platform/usb/usb_device.h"
#include "tools/testsupport/offscreen_av.h"
#include "tools/tuner-sim/tuner_sim.h"
#include "ui_ChannelInputWindowController.h"
#include "ui_ChannelScanViewController.h"
#include "ui_ProgressViewController.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace zeph;

// The calling thread's processor time, in ms.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The calling thread's time runnable but waiting for a processor, in ms (the scheduler's
// statistics; 0 where the kernel keeps none).
double threadRunWaitMs() {
  std::ifstream in("/proc/thread-self/schedstat");
  unsigned long long running = 0, waiting = 0;
  if (!(in >> running >> waiting)) return 0;
  return static_cast<double>(waiting) / 1e6;
}

// Milliseconds since the program started.
int64_t elapsedMs() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

void print(json line) {
  line["ms"] = elapsedMs();
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

json rectOf(const QRect& r) { return json{r.x(), r.y(), r.width(), r.height()}; }

json windowJson(QWidget* w) {
  const Qt::WindowFlags f = w->windowFlags();
  return json{{"window", w->objectName().toStdString()},
              {"title", w->windowTitle().toStdString()},
              {"frame", rectOf(w->geometry())},
              {"minimum", json{w->minimumWidth(), w->minimumHeight()}},
              {"titled", f.testFlag(Qt::WindowTitleHint)},
              {"minimizable", f.testFlag(Qt::WindowMinimizeButtonHint)},
              {"closable", f.testFlag(Qt::WindowCloseButtonHint)},
              {"frameless", f.testFlag(Qt::FramelessWindowHint)},
              {"visible", w->isVisible()}};
}

std::string textOf(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text().toStdString();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text().toStdString();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText().toStdString();
  return {};
}

void dumpWidgets(QWidget* window) {
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (w->objectName().isEmpty() || !w->isVisible() || w->objectName().startsWith("qt_")) continue;
    const QPoint origin = w->mapToGlobal(QPoint(0, 0));
    json line{{"widget", w->objectName().toStdString()},
              {"rect", json{origin.x(), origin.y(), w->width(), w->height()}},
              {"text", textOf(w)},
              {"enabled", w->isEnabled()},
              {"toolTip", w->toolTip().toStdString()}};
    if (auto* table = qobject_cast<QTableView*>(w)) {
      json rows = json::array();
      QAbstractItemModel* m = table->model();
      for (int r = 0; m && r < m->rowCount(); ++r) {
        json row = json::array();
        for (int c = 0; c < m->columnCount(); ++c)
          row.push_back(m->data(m->index(r, c), Qt::DisplayRole).toString().toStdString());
        const QVariant check = m->data(m->index(r, 0), Qt::CheckStateRole);
        if (check.isValid()) row.push_back(check.toInt() == Qt::Checked);
        rows.push_back(row);
      }
      line["rows"] = rows;
    }
    print(line);
  }
}

// The resource folder with every entry but the translations: labels show their keys.
fs::path keysOnlyBundle() {
  const fs::path real = foundation::Bundle::main().folder();
  char pattern[] = "/tmp/ui-run-keys-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return real;
  const fs::path dir = made;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(real, ec))
    if (entry.path().filename() != "locale")
      fs::create_symlink(entry.path(), dir / entry.path().filename(), ec);
  return dir;
}

// Modal alerts printed and answered from a script ("answer N"), else by their default button.
class ScriptedAlerts : public app::AlertPresenter {
 public:
  void script(int button) {
    std::lock_guard l(mutex_);
    answers_.push_back(button);
  }
  int runModal(const app::AlertRequest& request, app::AlertRun&) override {
    json buttons = json::array();
    for (const auto& b : request.buttons) buttons.push_back(b.title);
    int button = request.defaultButton;
    {
      std::lock_guard l(mutex_);
      if (!answers_.empty()) {
        button = answers_.front();
        answers_.pop_front();
      }
    }
    const int response = button >= 0 && button < static_cast<int>(request.buttons.size())
                             ? request.buttons[static_cast<size_t>(button)].response
                             : app::kModalResponseAbort;
    print(json{{"alert", request.messageText},
               {"informative", request.informativeText},
               {"buttons", buttons},
               {"answer", button}});
    return response;
  }
  void abort(app::AlertRun&) override {}

 private:
  std::mutex mutex_;
  std::deque<int> answers_;
};

int usage() {
  std::fprintf(stderr,
               "usage: ui-run --window "
               "scan|connection|wizard|main|channel-entry|settings|tuner-init|signal|messages|"
               "record-quality [--system-version V] [--station HZ=TS ... | --tuner-sim-port P] "
               "[--stick none|silent] [--stick-level N] [--config-home DIR] [--show-keys] "
               "[--dump-widgets] [--stats] [--test-clock] [--bit-rate BPS]\n");
  return 2;
}

// Alerts on standard output, each answered with its default button.
class PrintingPresenter : public app::AlertPresenter {
 public:
  int runModal(const app::AlertRequest& request, app::AlertRun&) override {
    print(json{{"alert", request.messageText}, {"informative", request.informativeText}});
    if (request.defaultButton >= 0 &&
        request.defaultButton < static_cast<int>(request.buttons.size()))
      return request.buttons[static_cast<size_t>(request.defaultButton)].response;
    return app::kModalResponseAbort;
  }
  void abort(app::AlertRun&) override {}
};

json geometryJson(ui::MainWindowController& main) {
  QWidget* w = main.window();
  const QWidget* content = main.contentView();
  return json{{"geometry", rectOf(w->frameGeometry())},
              {"window", json{w->width(), w->height()}},
              {"content", json{content->width(), content->height()}},
              {"fullScreen", w->isFullScreen()}};
}

// The kind of a device notification ("" when it names none).
std::string deviceType(const foundation::Notification& n) {
  auto it = n.userInfo.find(app::ControlDeviceNotificationType);
  return it != n.userInfo.end() && it->second.asString() ? *it->second.asString() : "";
}

// Calls back when a watched widget is shown.
class ShowWatch : public QObject {
 public:
  explicit ShowWatch(std::function<void(QWidget*)> shown) : shown_(std::move(shown)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show)
      if (auto* widget = qobject_cast<QWidget*>(watched)) shown_(widget);
    return false;
  }

 private:
  std::function<void(QWidget*)> shown_;
};

class Runner {
 public:
  Runner(QWidget* window, ui::ChannelScanViewController* page,
         std::shared_ptr<app::Control> control, bool dumpAfterCommands,
         ui::SettingWindowController* settings, std::shared_ptr<tunersim::TunerSim> sim,
         std::shared_ptr<ScriptedAlerts> alerts)
      : window_(window),
        page_(page),
        control_(std::move(control)),
        dump_(dumpAfterCommands),
        settings_(settings),
        sim_(std::move(sim)),
        alerts_(std::move(alerts)) {
    if (window_) lastWindow_ = windowJson(window_);
    // The text a status label was shown with: the window was shown before the watch began.
    if (window_)
      for (QLabel* field : window_->findChildren<QLabel*>("messageField")) {
        watchStatus(field);
        if (field->isVisible()) printStatus(field);
      }
    if (page_) page_->setAppearanceObserver([this] { printPage(); });
    QObject::connect(&poll_, &QTimer::timeout, [this] { poll(); });
    poll_.start(20);
    notifier_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readInput(); });
  }

  ~Runner() {
    if (page_) page_->setAppearanceObserver({});
  }
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // The video view's pictures and paints so far.
  void printStats() {
    if (json stats = statsJson(); !stats.is_null()) print(json{{"stats", stats}});
  }
  // The video view's pictures published and paints, and whether it shows video; null without
  // a video view.
  json statsJson() {
    ui::VideoView* view =
        main_ && main_->playerViewController() &&
                main_->playerViewController()->avplayerViewController()
            ? main_->playerViewController()->avplayerViewController()->playerView()
            : nullptr;
    if (!view) return json();
    return json{{"pictures", view->publishedPictures()},
                {"paints", view->paints()},
                {"video", view->showsVideo()}};
  }
  // The main window the main window's commands act on.
  void setMainWindow(ui::MainWindowController* main) { main_ = main; }
  // The channel entry, as the Operation menu's item (Ctrl+T) opens it.
  void showChannelEntry() {
    if (!main_) return;
    if (!entry_)
      entry_ = std::make_unique<ui::ChannelInputWindowController>(
          nullptr,
          ui::ChannelInputWindowController::Environment{control_, [this] { return main_; }});
    entry_->window()->show();
    entry_->window()->raise();
    entry_->window()->activateWindow();
  }
  void closeChannelEntry() { entry_.reset(); }
  // The executor of the fade-out on a test clock: "advance" moves only its time.
  void setTestClock(foundation::ManualExecutor* clock) { clock_ = clock; }

  // The fade-out's opacity (the manager's and the distinct ones its views in the window show)
  // and whether the cursor is blank, each time one changes, with the time: the test clock's
  // when there is one, else the time since the start.
  void printFade() {
    if (!main_) return;
    const double t = clock_ ? std::chrono::duration<double>(clock_->now()).count()
                            : static_cast<double>(elapsedMs()) / 1000;
    auto manager = ui::FadeoutManager::sharedInstance();
    std::set<double> shown;
    for (auto* view : main_->window()->findChildren<ui::FadeoutClientView*>())
      if (view->isFadeoutable() && manager->isRegistered(view)) shown.insert(view->opacity());
    const json fade{{"opacity", manager->alpha()}, {"views", shown}};
    if (fade != lastFade_) {
      lastFade_ = fade;
      json line = fade;
      line["t"] = t;
      print(line);
    }
    const QCursor* cursor = QGuiApplication::overrideCursor();
    const bool blank = cursor && cursor->shape() == Qt::BlankCursor;
    if (blank != cursorBlank_) {
      cursorBlank_ = blank;
      print(json{{"cursor", blank ? "blank" : "shown"}, {"t", t}});
    }
  }

  // A device event as the driver hears it, and as the settings window's later observer hears
  // it (queued behind the window's own handling, which remakes the toolbar): with a settings
  // window, connected only then, so a pane clicked next is not undone by the remade toolbar.
  void deviceEvent(const std::string& type, bool afterTheWindow = false) {
    if (type == app::ControlDeviceNotification_DeviceConnected && (afterTheWindow || !settings_))
      connected_ = true;
  }
  void levelShown(int32_t level) { lastLevel_ = level; }
  void sheetShown(QMessageBox* box) { sheet_ = box; }

 private:
  void readInput() {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      notifier_->setEnabled(false);
      inputEnded_ = true;
      next();
      return;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty()) commands_.push_back(line);
    }
    next();
  }

  void next() {
    while (!waiting_ && !commands_.empty()) {
      const std::string line = commands_.front();
      commands_.pop_front();
      run(line);
      if (clock_) clock_->runPending();
      printFade();
      if (dump_ && !waiting_ && window_) dumpWidgets(window_);
    }
  }

  void result(const std::string& command, json value) {
    print(json{{"result", command}, {"value", std::move(value)}});
  }

  template <typename T>
  T* child(const std::string& name) {
    return window_ ? window_->findChild<T*>(QString::fromStdString(name)) : nullptr;
  }

  void run(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "click") {
      std::string name;
      in >> name;
      // The shown one of that name: a toolbar just remade leaves its old buttons, hidden,
      // until they are deleted.
      QAbstractButton* b = nullptr;
      if (window_)
        for (auto* c : window_->findChildren<QAbstractButton*>(QString::fromStdString(name)))
          if (c->isEnabled() && c->isVisible()) {
            b = c;
            break;
          }
      if (b) b->click();
      result(line, b != nullptr);
    } else if (command == "tab") {
      std::string name;
      int index = -1;
      in >> name >> index;
      auto* tabs = child<QTabWidget>(name);
      const bool shown = tabs && tabs->isVisible() && index >= 0 && index < tabs->count() &&
                         tabs->isTabEnabled(index);
      if (shown) tabs->setCurrentIndex(index);
      result(line, shown);
    } else if (command == "choose") {
      std::string name;
      int data = 0;
      in >> name >> data;
      auto* box = child<QComboBox>(name);
      const int i = box ? box->findData(data) : -1;
      if (box && i >= 0 && box->isEnabled()) {
        box->setCurrentIndex(i);
        Q_EMIT box->activated(i);
      }
      result(line, i >= 0);
    } else if (command == "toggle") {
      std::string name;
      int row = 0;
      in >> name >> row;
      auto* table = child<QTableView>(name);
      QAbstractItemModel* m = table ? table->model() : nullptr;
      bool ok = false;
      if (m && row >= 0 && row < m->rowCount()) {
        const QModelIndex index = m->index(row, 0);
        const bool checked = m->data(index, Qt::CheckStateRole).toInt() == Qt::Checked;
        ok = m->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
      }
      result(line, ok);
    } else if (command == "wait-connected") {
      double seconds = 30;
      in >> seconds;
      // With the settings window, also its toolbar remade on the connection and shown.
      waitFor(line, seconds, [this] {
        QToolBar* bar = settings_ ? settings_->toolbar() : nullptr;
        return connected_ && (!settings_ || (bar && bar->isVisible()));
      });
    } else if (command == "wait-state") {
      int state = 0;
      double seconds = 30;
      in >> state >> seconds;
      waitFor(line, seconds, [this, state] { return scanPage() && page_->state() == state; });
    } else if (command == "wait-status") {
      std::string text;
      double seconds = 30;
      in >> text >> seconds;
      waitFor(line, seconds, [this, text] { return lastStatus_ == text; });
    } else if (command == "wait-closed") {
      double seconds = 30;
      in >> seconds;
      waitFor(line, seconds, [this] { return !window_ || !window_->isVisible(); });
    } else if (command == "receiver-waits") {
      const app::MainThreadWaits waits = app::mainThreadWaits();
      app::resetMainThreadWaits();
      result(line,
             json{{"count", waits.count}, {"longestMs", std::round(waits.longestMs * 10) / 10}});
    } else if (command == "wait") {
      double seconds = 1;
      in >> seconds;
      const auto until = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
      waitFor(line, seconds + 1, [until] { return std::chrono::steady_clock::now() >= until; });
    } else if (command == "wait-level") {
      int level = 0;
      double seconds = 30;
      in >> level >> seconds;
      waitFor(line, seconds, [this, level] { return lastLevel_ == level; });
    } else if (command == "level") {
      int level = 0;
      in >> level;
      tunersim::TunerState state;
      state.level = static_cast<int8_t>(level);
      if (sim_) sim_->setTunerState(state);
      result(line, sim_ != nullptr);
    } else if (command == "tune") {
      // A terrestrial channel of that stream, service and frequency, made area 23's list and
      // played as the player does.
      unsigned ts = 0, sid = 0, hz = 0;
      in >> ts >> sid >> hz;
      auto channel = app::Channel::channelWithInfo(
          {{"originalNetworkId", static_cast<int64_t>(ts)},
           {"transportStreamId", static_cast<int64_t>(ts)},
           {"serviceId", static_cast<int64_t>(sid)},
           {"serviceType", int64_t{1}},
           {"frequency", static_cast<int64_t>(hz)},
           {"phyNumber", static_cast<int64_t>((hz - 473142857u) / 6000000u + 13u)},
           {"threeDigitNumber", int64_t{11}},
           {"checked", true}});
      auto bridge = control_->hollisPlayer();
      uint32_t r = app::Control::kFailed;
      if (bridge && channel) {
        // The receiver tunes only the channels of the area's list.
        control_->setAreaCode(23);
        control_->setChannelList(app::ChannelArray{channel}, 23);
        bridge->setPlayerItem(std::make_shared<app::ChannelPlayerItem>(channel));
        control_->channelList().setCurrentChannel(channel);
        control_->setNextChannel(channel);
        r = control_->switchChannel();
      }
      result(line, r == 0 ? json(true) : json(r));
    } else if (command == "answer") {
      int button = 0;
      in >> button;
      alerts_->script(button);
      result(line, true);
    } else if (command == "sheet") {
      int button = 0;
      in >> button;
      const bool open = sheet_ && sheet_->isVisible();
      if (open) ui::answerSettingSheet(sheet_, button);
      result(line, open);
    } else if (command == "dump") {
      if (window_) dumpWidgets(window_);
      result(line, true);
    } else if (command == "grab") {
      std::string file;
      in >> file;
      result(line, window_ && window_->grab().save(QString::fromStdString(file), "PNG"));
    } else if (command == "close") {
      result(line, true);
      if (window_) window_->close();
    } else if (command == "quit") {
      result(line, true);
      // Not quit(): that asks the windows to close, and the connection window refuses.
      QCoreApplication::exit(0);
    } else if (command == "advance" && clock_) {
      // The test clock moves in its ticks of 0.1 s (and the rest), the window's events handled
      // and the fade printed after each.
      double seconds = 1;
      in >> seconds;
      auto left = std::chrono::milliseconds(std::llround(std::max(seconds, 0.0) * 1000));
      while (left.count() > 0) {
        const auto step = std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(100));
        clock_->advance(step);
        left -= step;
        QCoreApplication::processEvents();
        clock_->runPending();
        printFade();
      }
      result(line, true);
    } else if (command == "advance") {
      double seconds = 1;
      in >> seconds;
      const auto until = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
      waitFor(line, seconds + 1, [until] { return std::chrono::steady_clock::now() >= until; });
    } else if (main_ && runMain(command, in, line)) {
      print(geometryJson(*main_));
      print(json{{"level", main_->windowLevel()}});
    } else {
      result(line, "unknown command");
    }
  }

  // The main window's commands; false for a command it does not know.
  bool runMain(const std::string& command, std::istringstream& in, const std::string& line) {
    if (command == "channel") {
      std::string text;
      int type = 0;
      in >> text >> type;
      ui::ChannelInputWindowController entry(nullptr, {control_, [this] { return main_; }});
      entry.window()->show();
      QLineEdit* field = entry.ui().channelField;
      // Typed: each character is an edit the field's rule may refuse.
      for (QChar c : QString::fromStdString(text)) field->insert(QString(c));
      if (QAbstractButton* segment = entry.broadcastTypeSelector()->button(type)) segment->click();
      const std::string typed = field->text().toStdString();
      entry.ui().doneButton->click();
      result(line, json{{"field", typed}, {"open", entry.window()->isVisible()}});
    } else if (command == "play") {
      std::string kind;
      in >> kind;
      if (kind == "live") {
        unsigned onid = 0, sid = 0;
        in >> onid >> sid;
        app::ChannelPtr channel = control_->channelList().channelWithServiceId(
            static_cast<uint16_t>(sid), static_cast<uint16_t>(onid));
        if (channel) main_->selectChannel(channel, true);
        result(line, channel != nullptr);
      } else if (kind == "rec") {
        int64_t index = -1;
        in >> index;
        auto library = control_->fileContentLibrary();
        // The list read again, as the record list does when shown: a recording stored since
        // the library was made is found too.
        if (library) library->updateAllFileContents();
        app::FileContentPtr content =
            library ? library->fileContentWithProgramIndex(index) : nullptr;
        if (content) main_->play(std::make_shared<app::RecSource>(content), true);
        result(line, content != nullptr);
      } else {
        main_->play(nullptr, false);
        result(line, true);
      }
    } else if (command == "osd") {
      std::string action;
      double x = 0;
      in >> action >> x;
      ui::PlayerOsd* osd = main_->playerOsd();
      bool known = osd != nullptr;
      if (!osd) {
      } else if (action == "mute") {
        osd->muteButtonPressed();
      } else if (action == "unmute") {
        osd->unmuteButtonPressed();
      } else if (action == "volume") {
        osd->setAudioVolume(static_cast<float>(x));
      } else if (action == "search") {
        osd->searchButtonPressed();
      } else if (action == "info") {
        osd->infoButtonPressed();
      } else if (action == "pause") {
        osd->pauseButtonPressed();
      } else if (action == "play") {
        osd->playButtonPressed();
      } else if (action == "stop") {
        osd->stopButtonPressed();
      } else if (action == "seek-start") {
        osd->startDraggingSeekbar(x);
      } else if (action == "seek") {
        osd->seekbarValueChange(x);
      } else if (action == "seek-end") {
        osd->endDraggingSeekbar(x);
      } else {
        known = false;
      }
      result(line, json{{"done", known}, {"rec", osd && osd->isRec()}});
    } else if (command == "mouse") {
      int x = 0, y = 0;
      in >> x >> y;
      QWidget* content = main_->contentView();
      const QPoint at(x, y);
      QWidget* target = content->childAt(at);
      if (!target) target = content;
      const QPointF local = target->mapFrom(content, at);
      QMouseEvent move(QEvent::MouseMove, local, target->mapToGlobal(local), Qt::NoButton,
                       Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &move);
      result(line, target->objectName().toStdString());
    } else if (command == "fullscreen") {
      QWidget* w = main_->window();
      if (w->isFullScreen())
        w->showNormal();
      else
        w->showFullScreen();
      result(line, w->isFullScreen());
    } else if (command == "resize") {
      int width = 0, height = 0;
      in >> width >> height;
      main_->window()->resize(width, height);
      result(line, true);
    } else if (command == "wait-colour") {
      // Until the X picture at the content's point is the colour within TOL in each component;
      // the value: the milliseconds waited and the pixel.
      int x = 0, y = 0, tolerance = 0;
      std::string hex;
      double seconds = 10;
      in >> x >> y >> hex >> tolerance >> seconds;
      const QRgb want = static_cast<QRgb>(std::strtoul(hex.c_str(), nullptr, 16));
      const auto start = std::chrono::steady_clock::now();
      auto seen = std::make_shared<QRgb>(0);
      waitFor(
          line, seconds,
          [this, x, y, want, tolerance, seen] {
            const QImage pixel = xPicture(QRect(x, y, 1, 1));
            if (pixel.isNull()) return false;
            *seen = pixel.pixel(0, 0);
            return std::abs(qRed(*seen) - qRed(want)) <= tolerance &&
                   std::abs(qGreen(*seen) - qGreen(want)) <= tolerance &&
                   std::abs(qBlue(*seen) - qBlue(want)) <= tolerance;
          },
          [start, seen] {
            char rgb[8];
            std::snprintf(rgb, sizeof rgb, "%06x", static_cast<unsigned>(*seen & 0xffffff));
            return json{{"waited", std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count()},
                        {"pixel", rgb}};
          });
    } else if (command == "segment") {
      int oneseg = 0, sub = 0;
      in >> oneseg >> sub;
      // From another thread, as the receiver's note thread posts it.
      std::thread([oneseg, sub] {
        foundation::NotificationCenter::defaultCenter().post(
            app::kAutoSegmentChangeNotification, foundation::Value(),
            {{"isOneseg", oneseg != 0}, {"subDecode", sub != 0}});
      }).join();
      result(line, true);
    } else if (command == "watch-main") {
      watchLongest_ = 0;
      watchLongestCpu_ = 0;
      watchTicks_ = 0;
      watchLastCpu_ = threadCpuMs();
      watchLastRunWait_ = threadRunWaitMs();
      app::resetMainThreadWaits();
      watchLast_ = std::chrono::steady_clock::now();
      if (!watch_) {
        watch_ = new QTimer(main_->window());
        watch_->setTimerType(Qt::PreciseTimer);
        watch_->setInterval(5);
        QObject::connect(watch_, &QTimer::timeout, [this] {
          const auto now = std::chrono::steady_clock::now();
          const double gap = std::chrono::duration<double, std::milli>(now - watchLast_).count();
          const double cpu = threadCpuMs(), runWait = threadRunWaitMs();
          if (gap > watchLongest_) {
            watchLongest_ = gap;
            watchLongestCpu_ = cpu - watchLastCpu_;
            watchLongestRunWait_ = runWait - watchLastRunWait_;
          }
          watchLast_ = now;
          watchLastCpu_ = cpu;
          watchLastRunWait_ = runWait;
          ++watchTicks_;
        });
      }
      watch_->start();
      result(line, true);
    } else if (command == "stall") {
      const app::MainThreadWaits waits = app::mainThreadWaits();
      result(line, json{{"longestMs", std::round(watchLongest_ * 10) / 10},
                        {"longestCpuMs", std::round(watchLongestCpu_ * 10) / 10},
                        {"longestRunWaitMs", std::round(watchLongestRunWait_ * 10) / 10},
                        {"ticks", watchTicks_},
                        {"receiverWaits", waits.count},
                        {"longestReceiverWaitMs", std::round(waits.longestMs * 10) / 10}});
    } else if (command == "geometry") {
      result(line, true);
    } else if (command == "stats") {
      result(line, statsJson());
    } else if (command == "xgrab") {
      std::string file;
      in >> file;
      const QImage picture = xPicture(main_->contentView()->rect());
      result(line, !picture.isNull() && picture.save(QString::fromStdString(file), "PNG"));
    } else {
      return false;
    }
    return true;
  }

  void waitFor(const std::string& line, double seconds, std::function<bool()> ready,
               std::function<json()> value = {}) {
    waitValue_ = value ? std::move(value) : [] { return json(true); };
    if (ready()) {
      result(line, waitValue_());
      return;
    }
    waiting_ = true;
    waitReady_ = std::move(ready);
    waitLine_ = line;
    waitDeadline_ = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  }

  // The frequency the stick is tuned to and whether it streams, and the channel entry's window
  // with its text, whenever one changes.
  void printStickAndEntry() {
    if (main_ && sim_) {
      const json stick{{"frequency", sim_->frequency()}, {"streaming", sim_->streaming()}};
      if (stick != lastStick_) {
        lastStick_ = stick;
        print(json{{"stick", stick}});
      }
    }
    if (entry_) {
      json shown = windowJson(entry_->window());
      shown["text"] = entry_->ui().channelField->text().toStdString();
      shown["active"] = entry_->window()->isActiveWindow();
      if (shown != lastEntry_) {
        lastEntry_ = shown;
        print(shown);
      }
    }
  }

  // The main window's picture as the X server shows it (not drawn again for the reading), from
  // the point of the content view; null when the window is not on a screen.
  QImage xPicture(QRect r) {
    QWidget* w = main_->window();
    const QPoint at = main_->contentView()->mapTo(w, r.topLeft());
    QScreen* screen = w->screen();
    if (!screen) return {};
    return screen->grabWindow(w->winId(), at.x(), at.y(), r.width(), r.height()).toImage();
  }

  // The scan page: the scan window's, or the wizard's last page once shown.
  ui::ChannelScanViewController* scanPage() {
    // Not findChild: the page has no meta-object of its own, so qobject_cast cannot tell it.
    if (!page_ && window_)
      for (QWidget* w : window_->findChildren<QWidget*>())
        if (auto* page = dynamic_cast<ui::ChannelScanViewController*>(w)) page_ = page;
    return page_;
  }

  void printPage() {
    if (scanPage()) {
      json state{{"state", page_->state()},
                 {"message", page_->ui().messageField->text().toStdString()},
                 {"button", page_->ui().startCanncelButton->text().toStdString()}};
      if (auto* progress = dynamic_cast<ui::ProgressViewController*>(page_->resultViewController()))
        state["progress"] = progress->ui().persentField->text().toStdString();
      if (state != lastPage_) {
        lastPage_ = state;
        print(json{{"page", state}});
      }
    }
  }

  // The settings window's frame and toolbar, whenever one changes.
  void printWindowAndToolbar() {
    if (!window_ || !settings_) return;
    const json frame = windowJson(window_);
    if (frame != lastWindow_) {
      lastWindow_ = frame;
      print(frame);
    }
    if (settings_ && settings_->toolbar()) {
      json items = json::array();
      for (QAction* a : settings_->toolbar()->actions())
        items.push_back(a->objectName().toStdString());
      const json toolbar{{"toolbar", items},
                         {"selected", settings_->selectedToolbarIdentifier()},
                         {"pane", settings_->selectedIdentifier()}};
      if (toolbar != lastToolbar_) {
        lastToolbar_ = toolbar;
        print(toolbar);
      }
    }
  }

  // A status label's text as it is shown, besides each poll's: a loaded main thread showed the
  // window and changed the text in one go, and the polls saw only the second text.
  void watchStatus(QLabel* field) {
    if (!statusLabels_.insert(field).second) return;
    field->installEventFilter(&statusShown_);
    QObject::connect(field, &QObject::destroyed, &statusShown_,
                     [this, field] { statusLabels_.erase(field); });
  }

  void printStatus(QLabel* field) {
    if (scanPage()) return;
    const std::string text = field->text().toStdString();
    if (text != lastStatus_) {
      lastStatus_ = text;
      print(json{{"status", text}});
    }
  }

  void poll() {
    printPage();
    printFade();
    printStickAndEntry();
    printWindowAndToolbar();
    if (window_) {
      for (QLabel* field : window_->findChildren<QLabel*>("messageField")) {
        watchStatus(field);
        if (field->isVisible()) printStatus(field);
      }
    }
    if (waiting_) {
      if (waitReady_()) {
        waiting_ = false;
        result(waitLine_, waitValue_());
        next();
      } else if (std::chrono::steady_clock::now() > waitDeadline_) {
        waiting_ = false;
        result(waitLine_, "time-out");
        next();
      }
    }
  }

  QPointer<QWidget> window_;
  ui::MainWindowController* main_ = nullptr;
  // The main thread's watchdog: a 5 ms timer and the longest gap between its ticks.
  QPointer<QTimer> watch_;
  std::chrono::steady_clock::time_point watchLast_;
  double watchLongest_ = 0;
  // The main thread's processor time at the last tick and within the longest gap: a gap with
  // little of it waited for a processor or a lock, not on its own work.
  double watchLastCpu_ = 0;
  double watchLongestCpu_ = 0;
  // Its time waiting for a processor, the same way.
  double watchLastRunWait_ = 0;
  double watchLongestRunWait_ = 0;
  int64_t watchTicks_ = 0;
  QPointer<ui::ChannelScanViewController> page_;
  std::shared_ptr<app::Control> control_;
  bool dump_;
  QTimer poll_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::string pending_;
  std::deque<std::string> commands_;
  bool inputEnded_ = false;
  bool connected_ = false;
  bool waiting_ = false;
  std::function<bool()> waitReady_;
  std::function<json()> waitValue_;
  std::string waitLine_;
  std::chrono::steady_clock::time_point waitDeadline_;
  json lastPage_;
  std::string lastStatus_;
  std::set<QObject*> statusLabels_;
  ShowWatch statusShown_{[this](QWidget* w) { printStatus(static_cast<QLabel*>(w)); }};
  ui::SettingWindowController* settings_;
  std::shared_ptr<tunersim::TunerSim> sim_;
  std::shared_ptr<ScriptedAlerts> alerts_;
  QPointer<QMessageBox> sheet_;
  int32_t lastLevel_ = -1;
  json lastWindow_;
  json lastToolbar_;
  foundation::ManualExecutor* clock_ = nullptr;
  json lastFade_;
  bool cursorBlank_ = false;
  std::unique_ptr<ui::ChannelInputWindowController> entry_;
  json lastStick_ = json{{"frequency", 0}, {"streaming", false}};
  json lastEntry_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string window, stick = "present", configHome;
  std::optional<std::string> systemVersion;
  bool showKeys = false, dump = false, stats = false, testClock = false;
  std::optional<uint16_t> simPort;
  std::optional<int> stickLevel;
  uint64_t bitRate = 0;
  std::vector<std::pair<uint32_t, std::string>> stations;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "--window") {
      auto v = value();
      if (!v) return usage();
      window = *v;
    } else if (a == "--station") {
      auto v = value();
      const size_t eq = v ? v->find('=') : std::string::npos;
      if (eq == std::string::npos) return usage();
      stations.emplace_back(static_cast<uint32_t>(std::strtoul(v->c_str(), nullptr, 10)),
                            v->substr(eq + 1));
    } else if (a == "--stick") {
      auto v = value();
      if (!v || (*v != "none" && *v != "silent")) return usage();
      stick = *v;
    } else if (a == "--stick-level") {
      auto v = value();
      if (!v) return usage();
      stickLevel = std::atoi(v->c_str());
    } else if (a == "--system-version") {
      auto v = value();
      if (!v) return usage();
      systemVersion = *v;
    } else if (a == "--config-home") {
      auto v = value();
      if (!v) return usage();
      configHome = *v;
    } else if (a == "--show-keys") {
      showKeys = true;
    } else if (a == "--dump-widgets") {
      dump = true;
    } else if (a == "--stats") {
      stats = true;
    } else if (a == "--test-clock") {
      testClock = true;
    } else if (a == "--bit-rate") {
      auto v = value();
      if (!v) return usage();
      bitRate = std::strtoull(v->c_str(), nullptr, 10);
    } else if (a == "--tuner-sim-port") {
      auto v = value();
      if (!v) return usage();
      simPort = static_cast<uint16_t>(std::strtoul(v->c_str(), nullptr, 10));
    } else {
      return usage();
    }
  }
  const bool mainWindow = window == "main" || window == "channel-entry";
  static const std::set<std::string> kWindows = {"scan",     "connection",    "wizard",
                                                 "settings", "tuner-init",    "signal",
                                                 "messages", "record-quality"};
  if (!kWindows.count(window) && !mainWindow) return usage();
  ui::setLaunchOptions(ui::LaunchOptions{std::nullopt, systemVersion, std::nullopt});
  if (!configHome.empty()) setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
  if (showKeys) foundation::Bundle::setMainFolder(keysOnlyBundle());

  if (mainWindow) {
    // OpenGL as the application sets it up, for the video view on xcb.
    ::setenv("QT_XCB_GL_INTEGRATION", "xcb_egl", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    QSurfaceFormat::setDefaultFormat(format);
  }
  QApplication app(argc, argv);
  ui::QtMainLoop loop;

  // The stick on the simulated bus, reached by a USB manager of the process's own.
  zusb::setDefaultBackend(zusb::simulatedBackend());
  tunersim::Config stickConfig;
  stickConfig.bitRate = bitRate;
  auto sim = std::make_shared<tunersim::TunerSim>(stickConfig);
  for (auto& [hz, path] : stations) sim->setStationFile(hz, path);
  if (stick == "silent") sim->setSilent(true);
  if (stickLevel) {
    tunersim::TunerState state;
    state.level = static_cast<int8_t>(*stickLevel);
    sim->setTunerState(state);
  }
  if (stick != "none" && !simPort) sim->plugIn();
  test::playSoundInRealTime(nullptr);

  int status = 0;
  {
    // The process's USB manager (which the process's control facade uses) reaches the stick on
    // the simulated bus through a bridge on a free port.
    if (simPort) {
      const uint16_t port = *simPort;
      app::USBManager::setSharedInstanceMaker([port] {
        return std::make_unique<app::USBManager>(app::USBManager::TunerSimBridge{port});
      });
    } else {
      app::USBManager::setSharedInstanceMaker(
          [] { return std::make_unique<app::USBManager>(0, zusb::simulatedBackend()); });
    }
    app::ChannelList::sharedInstance().loadChannelList();
    auto control = app::Control::sharedInstance();

    std::unique_ptr<Runner> runner;
    std::vector<foundation::ObserverToken> tokens;
    auto& center = foundation::NotificationCenter::defaultCenter();
    tokens.push_back(
        center.addObserver(app::ControlDeviceNotification, [&](const foundation::Notification& n) {
          foundation::mainExecutor().post([&, type = deviceType(n)] {
            print(json{{"device", type}});
            if (runner) runner->deviceEvent(type);
          });
        }));
    for (const char* name :
         {ui::kChannelScanWillStartNotification, ui::kChannelScanDidEndNotification}) {
      tokens.push_back(center.addObserver(name, [](const foundation::Notification& n) {
        json line{{"notification", n.name}};
        if (auto it = n.userInfo.find(ui::kChannelScanIsFinishedKey); it != n.userInfo.end())
          line["finished"] = it->second.asBool() && *it->second.asBool();
        print(line);
      }));
    }
    ui::setSheetAlertTap([](const std::string& key, QMessageBox*) { print(json{{"alert", key}}); });
    auto alerts = std::make_shared<ScriptedAlerts>();
    app::setAlertPresenter(alerts);
    ui::setSettingSheetTap([&runner](const std::string& key, QMessageBox* box) {
      json buttons = json::array();
      for (QAbstractButton* b : box->buttons()) buttons.push_back(b->text().toStdString());
      print(json{{"alert", key}, {"sheet", true}});
      if (runner) runner->sheetShown(box);
    });
    // What the settings panes ask of the application, printed; the status read printed too.
    ui::SettingEnvironment& env = ui::settingEnvironment();
    env.selectChannel = [](const app::ChannelPtr& channel, bool gotoViewer) {
      print(json{{"call", "selectChannel"},
                 {"channel", channel ? json(channel->channelRefId()) : json()},
                 {"gotoViewer", gotoViewer}});
    };
    env.initialize = [control] {
      print(json{{"call", "initialize"}});
      control->stop();
      foundation::NotificationCenter::defaultCenter().post(app::InitializedNotification);
      app::resetUserDefaultsForInitialise();
      QCoreApplication::exit(0);
    };
    env.terminate = [] {
      print(json{{"call", "terminate"}});
      QCoreApplication::exit(0);
    };
    env.signalStatus = [control] {
      const foundation::Dictionary status = control->signalStatus();
      json line{{"status", json()}};
      if (auto it = status.find("EventSignalLevelCnrValueInChar"); it != status.end())
        if (const int64_t* c = it->second.asInteger()) line["status"] = *c;
      print(line);
      return status;
    };
    ui::ChannelListViewController::setChannelMenuRebuilder([] {
      print(json{{"setupChannelMenu", true}});
    });

    auto& session = app::ConnectionEstablishSession::sharedInstance();
    tokens.push_back(session.state.observe(
        [&session](const int32_t& state) {
          const auto error = session.error.get();
          json line{{"session", state}};
          if (error) line["error"] = json{error->domain, error->code};
          foundation::mainExecutor().post([line] { print(line); });
        },
        true));

    QWidget* top = nullptr;
    // A page's window of ui-run's own: it goes at the end (its pages store what they keep).
    QPointer<QWidget> ownTop;
    ui::ChannelScanViewController* page = nullptr;
    std::unique_ptr<ui::ConnectionWindowController> connection;
    std::unique_ptr<ui::EasySettingWindowController> wizard;
    std::unique_ptr<ui::SettingWindowController> settings;
    ui::WaveIntensityViewController* wave = nullptr;
    // One page of the settings in a window of its own.
    auto pageWindow = [&](QWidget* page, const char* name, QSize size) {
      top->setObjectName(name);
      top->setAttribute(Qt::WA_DeleteOnClose);
      top->setWindowTitle(QString::fromStdString(foundation::localizedString("Setting")));
      auto* layout = new QVBoxLayout(top);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->addWidget(page);
      top->resize(size);
    };
    // With --test-clock the fade-out's timers run on a clock of their own that only "advance"
    // moves (made before the windows that register with it, ended after them).
    std::optional<foundation::ManualExecutor> fadeClock;
    std::optional<ui::ScopedFadeoutManager> fadeManager;
    if (mainWindow && testClock) {
      fadeClock.emplace();
      fadeManager.emplace(ui::FadeoutManager::create(&*fadeClock));
    }
    std::unique_ptr<ui::MainMenu> mainMenu;
    std::unique_ptr<ui::MainWindowController> mainWindowController;
    std::unique_ptr<ui::ChannelInputWindowController> entry;
    std::vector<foundation::ObserverToken> mainTokens;
    QTimer statsTimer;
    if (mainWindow) {
      app::setAlertPresenter(std::make_shared<PrintingPresenter>());
      for (const char* name :
           {"LockOfAutoSegmentchangedNotification", "UnlockOfAutoSegmentchangedNotification",
            app::WillChangeSegmentNotification, app::DidChangeSegmentNotification,
            app::DidAutoSegmentChangeNotification, app::kAutoSegmentChangeNotification,
            app::kWillSelectChannelNotification, app::kDidSelectChannelNotification,
            "ChangeFullScreenNotification", "ScreenErrorUpdatedNotification",
            app::kFirstFrameDisplayedNotification}) {
        mainTokens.push_back(center.addObserver(name, [](const foundation::Notification& n) {
          json line{{"notification", n.name}};
          json info = json::object();
          for (const auto& [key, value] : n.userInfo) {
            if (const bool* b = value.asBool())
              info[key] = *b;
            else if (const int64_t* i = value.asInteger())
              info[key] = *i;
          }
          line["userInfo"] = info;
          print(line);
        }));
      }
      // The caption font, as the application's launch loads it.
      AFLoader::sharedLoader().load();
      // The stored area's channels, as the application's launch makes them current before it
      // starts the facade (which hands them to the receiver).
      const uint8_t area = control->areaCode();
      control->setChannelList(app::ChannelList::sharedInstance().channelListWithAreaCode(area),
                              area);
      print(json{{"start", control->start()}});
      if (!session.start()) print(json{{"session-start", false}});
    }
    if (mainWindow) {
      mainWindowController = std::make_unique<ui::MainWindowController>(
          nullptr, ui::MainWindowController::Environment{control, {}});
      top = mainWindowController->window();
      // The application's menus on the window; the Operation menu's channel entry (Ctrl+T)
      // opens the entry as the application does.
      mainMenu = std::make_unique<ui::MainMenu>();
      mainMenu->installIn(top);
      if (QAction* item = mainMenu->item(ui::MainMenu::kOperationMenu, 100))
        QObject::connect(item, &QAction::triggered, [&runner] {
          if (runner) runner->showChannelEntry();
        });
      if (window == "channel-entry") {
        entry = std::make_unique<ui::ChannelInputWindowController>(
            nullptr, ui::ChannelInputWindowController::Environment{
                         control, [&mainWindowController] { return mainWindowController.get(); }});
        mainWindowController->window()->show();
        top = entry->window();
      }
      if (stats) {
        QObject::connect(&statsTimer, &QTimer::timeout, [&runner] {
          if (runner) runner->printStats();
        });
        statsTimer.start(1000);
      }
    } else if (window == "settings") {
      // The window before the tuner starts, so that it hears of the connection; the driver's
      // observer after the window's, so that its post comes behind the window's.
      settings = std::make_unique<ui::SettingWindowController>();
      top = settings->window();
      tokens.push_back(center.addObserver(
          app::ControlDeviceNotification, [&runner](const foundation::Notification& n) {
            foundation::mainExecutor().post([&runner, type = deviceType(n)] {
              if (runner) runner->deviceEvent(type, true);
            });
          }));
      print(json{{"start", control->start()}});
    } else if (window == "tuner-init" || window == "signal" || window == "messages" ||
               window == "record-quality") {
      print(json{{"start", control->start()}});
      top = ownTop = new QWidget;
      if (window == "tuner-init") {
        pageWindow(new ui::TunerInitializeViewController(top), "TunerInitializeWindow",
                   QSize(680, 480));
      } else if (window == "signal") {
        wave = new ui::WaveIntensityViewController(top);
        pageWindow(wave, "WaveIntensityWindow", QSize(680, 440));
      } else if (window == "messages") {
        pageWindow(new ui::MessageViewController(top), "MessageWindow", QSize(680, 480));
      } else {
        pageWindow(new ui::RecordSettingViewController(top), "RecordSettingWindow",
                   QSize(480, 300));
      }
    } else if (window == "scan") {
      print(json{{"start", control->start()}});
      top = ownTop = new QWidget;
      top->setObjectName("ChannelScanWindow");
      top->setAttribute(Qt::WA_DeleteOnClose);
      top->setWindowTitle(QString::fromStdString(foundation::localizedString("ChannelScan")));
      auto* layout = new QVBoxLayout(top);
      layout->setContentsMargins(0, 0, 0, 0);
      page = new ui::ChannelScanViewController(control, top);
      page->setObjectName("ChannelScanViewController");
      layout->addWidget(page);
      top->resize(page->size());
    } else if (window == "connection") {
      connection = std::make_unique<ui::ConnectionWindowController>();
      top = connection->window();
    } else {
      wizard = std::make_unique<ui::EasySettingWindowController>();
      top = wizard->window();
    }
    top->show();
    // The keyboard to the window, as a window manager gives it to a window shown.
    if (mainWindow) top->activateWindow();
    print(windowJson(top));
    if (dump) dumpWidgets(top);
    runner = std::make_unique<Runner>(top, page, control, dump, settings.get(), sim, alerts);
    if (mainWindowController) {
      runner->setMainWindow(mainWindowController.get());
      if (fadeClock) runner->setTestClock(&*fadeClock);
      print(geometryJson(*mainWindowController));
      print(json{{"level", mainWindowController->windowLevel()}});
    }
    if (wave) {
      wave->setLevelObserver([&runner](int32_t level) {
        print(json{{"level", level},
                   {"text", ui::WaveIntensityViewController::levelText(level).toStdString()}});
        if (runner) runner->levelShown(level);
      });
      wave->startIntensityUpdate();
    }
    QObject::connect(&app, &QApplication::lastWindowClosed, &app, [] {
      print(json{{"closed", true}});
      QApplication::quit();
    });
    status = QApplication::exec();
    statsTimer.stop();
    runner.reset();
    delete ownTop.data();
    entry.reset();
    if (mainWindowController) mainWindowController->close();
    mainWindowController.reset();
    fadeManager.reset();
    mainTokens.clear();
    if (mainWindow) {
      app::setAlertPresenter(nullptr);
      AFLoader::sharedLoader().unload();
    }
    connection.reset();
    wizard.reset();
    settings.reset();
    ui::setSheetAlertTap({});
    ui::setSettingSheetTap({});
    app::setAlertPresenter(nullptr);
    ui::ChannelListViewController::setChannelMenuRebuilder({});
    control->stop();
    tokens.clear();
    foundation::mainLoop().pump();
  }
  sim->unplug();
  return status;
}

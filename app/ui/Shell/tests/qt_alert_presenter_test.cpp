/*
 * Shows message boxes through the presenter and answers them from a timer, checking response
 * codes, button order, aborts from another thread and the modality of sheets. An alert holds its
 * caller in a nested event loop until it ends, so a test first makes its Steps, then posts the
 * alert to the main loop and lets waitFor run Qt's loop. The steps press keys or click while the
 * box is up and copy what they see into locals, which the test compares once the response is in.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/Shell/QtAlertPresenter.h"
#include "app/ui/Shell/QtMainLoop.h"
#include "app/ui/Shell/WindowFrames.h"
#include "platform/foundation/executor.h"
#include "qt_application.h"

namespace zeph::ui {
namespace {

using app::AlertRequest;
using app::AlertRun;
using foundation::mainLoop;

// Steps taken in turn from a polling timer, which also fires inside the boxes' own loops: each
// waits for its condition, then acts.
class Steps {
 public:
  struct Step {
    std::function<bool()> ready;
    std::function<void()> act;
  };
  explicit Steps(std::vector<Step> steps) : steps_(std::move(steps)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // The index moves on before the action runs, so an action that opens a loop of its own
      // cannot be taken twice by a later tick. A step that is not ready is tried again 5 ms later,
      // and one tick takes at most one step.
      if (next_ < steps_.size() && steps_[next_].ready()) steps_[next_++].act();
    });
    timer_.start(5);
  }
  bool done() const { return next_ == steps_.size(); }
  size_t next() const { return next_; }

 private:
  std::vector<Step> steps_;
  size_t next_ = 0;
  // Declared last and so destroyed first: no tick can reach the steps or the index once they are
  // gone.
  QTimer timer_;
};

// Runs a local event loop, trying the predicate every 5 ms, until it holds or the limit passes. It
// is tried before the loop starts, to skip the loop when it already holds, and again at the end,
// so the result is its latest value. An alert opened meanwhile runs its loop inside this one, so
// even after the limit the function returns only when that alert has ended.
bool waitFor(const std::function<bool()>& predicate, int ms = 30000) {
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (predicate()) loop.quit();
  });
  check.start(5);
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  if (!predicate()) loop.exec();
  return predicate();
}

// The box shown now, with its message.
QMessageBox* activeBox(const std::string& message = {}) {
  // Only the topmost modal widget is looked at: with two alerts open, the lower one is not found,
  // even by its own message.
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (!box || !box->isVisible()) return nullptr;
  if (!message.empty() && box->text().toStdString() != message) return nullptr;
  return box;
}

std::vector<std::string> titles(QMessageBox* box) {
  std::vector<std::string> out;
  for (QAbstractButton* b : box->buttons()) out.push_back(b->text().toStdString());
  return out;
}

class QtAlertPresenterTest : public ::testing::Test {
 protected:
  void SetUp() override { test::qtApplication(); }
  QtMainLoop loop_;
  std::shared_ptr<QtAlertPresenter> presenter_ = std::make_shared<QtAlertPresenter>();
};

TEST_F(QtAlertPresenterTest, ButtonsReturnAndEscapeTable) {
  const AlertRequest okOnly{"m", "i", {{"OK", 1000}}, 0};
  const AlertRequest okCancel{"m", "i", {{"OK", 1000}, {"Cancel", 1001}}, 0};
  // The last field is the index of the default button: 1 makes Return answer 1001 here, and the -1
  // of noDefault leaves Return without effect.
  const AlertRequest cancelDefault{"m", "i", {{"OK", 1000}, {"Cancel", 1001}}, 1};
  const AlertRequest threeButtons{"m", "i", {{"Default", 1}, {"Alternate", 0}, {"Other", -1}}, 0};
  const AlertRequest noDefault{"m", "i", {{"A", 1000}, {"B", 1001}}, -1};
  const AlertRequest japanese{"m", "i", {{"OK", 1000}, {"キャンセル", 1001}}, 0};
  // The last two keys are expected to leave the box open, so a click must follow to end the alert.
  // Both click the button at index 0, kEscapeThenClick1 too, hence the response 1000 in their
  // rows.
  enum Key { kReturn, kEscape, kClick0, kClick1, kClick2, kEscapeThenClick1, kReturnThenClick0 };
  struct Case {
    const char* name;
    AlertRequest request;
    Key key;
    int response;
  } cases[] = {
      {"Return takes the default", okCancel, kReturn, 1000},
      {"Return takes the asked default", cancelDefault, kReturn, 1001},
      {"Escape takes Cancel", okCancel, kEscape, 1001},
      {"Escape takes a translated Cancel", japanese, kEscape, 1001},
      {"Escape does nothing without Cancel", okOnly, kEscapeThenClick1, 1000},
      {"Return does nothing without a default", noDefault, kReturnThenClick0, 1000},
      {"first button", threeButtons, kClick0, 1},
      {"second button", threeButtons, kClick1, 0},
      {"third button", threeButtons, kClick2, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<int> response;
    std::vector<std::string> shown;
    std::vector<int> lefts;
    bool escapeLeftItOpen = false;
    Steps steps({{[] { return activeBox("m") != nullptr; },
                  [&] {
                    QMessageBox* box = activeBox("m");
                    shown = titles(box);
                    // Titled with the application's name, not the program's file name.
                    EXPECT_EQ(box->windowTitle(), applicationName());
                    // Mapped into the box's coordinates, since a button's own x is relative to its
                    // direct parent.
                    for (QAbstractButton* b : box->buttons())
                      lefts.push_back(b->mapTo(box, QPoint(0, 0)).x());
                    auto click = [&](int i) {
                      QTest::mouseClick(box->buttons()[i], Qt::LeftButton);
                    };
                    switch (c.key) {
                      case kReturn:
                        QTest::keyClick(box, Qt::Key_Return);
                        break;
                      case kEscape:
                        QTest::keyClick(box, Qt::Key_Escape);
                        break;
                      case kClick0:
                        click(0);
                        break;
                      case kClick1:
                        click(1);
                        break;
                      case kClick2:
                        click(2);
                        break;
                      case kEscapeThenClick1:
                        QTest::keyClick(box, Qt::Key_Escape);
                        // Closing the window must be refused just as Escape is while no button
                        // stands for Cancel.
                        box->close();
                        escapeLeftItOpen = box->isVisible();
                        click(0);
                        break;
                      case kReturnThenClick0:
                        QTest::keyClick(box, Qt::Key_Return);
                        // The same flag serves Return: it tells whether the box stayed open after
                        // a key that should do nothing.
                        escapeLeftItOpen = box->isVisible();
                        click(0);
                        break;
                    }
                  }}});
    // Posted, because runModal returns only when the box is answered; called directly, it would
    // hold the test before waitFor had started.
    mainLoop().post([&] {
      AlertRun run;
      response = presenter_->runModal(c.request, run);
    });
    ASSERT_TRUE(waitFor([&] { return response.has_value(); }));
    EXPECT_EQ(*response, c.response);
    std::vector<std::string> asked;
    for (const auto& b : c.request.buttons) asked.push_back(b.title);
    EXPECT_EQ(shown, asked);
    EXPECT_TRUE(std::is_sorted(lefts.begin(), lefts.end())) << "buttons left to right as asked";
    if (c.key == kEscapeThenClick1 || c.key == kReturnThenClick0) {
      EXPECT_TRUE(escapeLeftItOpen);
    }
  }
}

// The second alert runs inside the first one's loop, so the first run cannot return before the
// second has ended. The aborted box is therefore seen hidden while the second is still up, and its
// abort response arrives only after Return has answered the second with 1000.
TEST_F(QtAlertPresenterTest, AnAbortFromAnotherThreadEndsOnlyItsOwnAlert) {
  auto first = std::make_shared<AlertRun>();
  auto second = std::make_shared<AlertRun>();
  std::optional<int> firstResponse;
  std::optional<int> secondResponse;
  bool secondStillShown = false;
  Steps steps({
      // The first alert shows; a second one is asked for on top of it.
      {[] { return activeBox("first") != nullptr; },
       [&] {
         // Posted rather than run here, so that this step returns and the timer is not still
         // inside its own slot while the second alert waits for an answer.
         mainLoop().post([&] {
           secondResponse = second->run(presenter_, {"second", "", {{"OK", 1000}}, 0});
         });
       }},
      // Both show; the first is aborted from another thread.
      {[] { return activeBox("second") != nullptr; },
       [&] { std::thread([&] { first->abort(); }).join(); }},
      // The first box goes; the second stays and is answered.
      {[&] { return presenter_->boxOf(*first) && !presenter_->boxOf(*first)->isVisible(); },
       [&] {
         QMessageBox* box = activeBox("second");
         secondStillShown = box != nullptr;
         if (box) QTest::keyClick(box, Qt::Key_Return);
       }},
  });
  mainLoop().post([&] {
    firstResponse = first->run(presenter_, {"first", "", {{"OK", 1000}, {"Cancel", 1001}}, 0});
  });
  // Waiting for the first response covers both alerts, as the second one ran within the first.
  ASSERT_TRUE(waitFor([&] { return firstResponse.has_value(); })) << "step " << steps.next();
  EXPECT_TRUE(secondStillShown);
  EXPECT_EQ(secondResponse, 1000);
  EXPECT_EQ(firstResponse, app::kModalResponseAbort);
  // An abort after the end does nothing; one before the run keeps it from showing.
  first->abort();
  auto early = std::make_shared<AlertRun>();
  early->abort();
  std::optional<int> earlyResponse;
  // The steps are used up, so nothing would answer this alert: it has to end by itself with the
  // abort response.
  mainLoop().post([&] {
    earlyResponse = early->run(presenter_, {"never", "", {{"OK", 1000}}, 0});
  });
  ASSERT_TRUE(waitFor([&] { return earlyResponse.has_value(); }));
  EXPECT_EQ(earlyResponse, app::kModalResponseAbort);
}

TEST_F(QtAlertPresenterTest, SheetsAreModalToTheirWindowOnly) {
  QWidget window;
  window.resize(400, 300);
  window.show();
  std::optional<int> response;
  Qt::WindowModality modality = Qt::NonModal;
  QWidget* parent = nullptr;
  Steps steps({{[] { return activeBox("sheet") != nullptr; },
                [&] {
                  QMessageBox* box = activeBox("sheet");
                  // Modality and parent are read before Return is pressed, as the box need not
                  // outlive its answer.
                  modality = box->windowModality();
                  parent = box->parentWidget();
                  QTest::keyClick(box, Qt::Key_Return);
                }}});
  mainLoop().post([&] {
    AlertRun run;
    response = presenter_->runSheet(&window, {"sheet", "", {{"OK", 1000}}, 0}, run);
  });
  ASSERT_TRUE(waitFor([&] { return response.has_value(); }));
  EXPECT_EQ(response, 1000);
  EXPECT_EQ(modality, Qt::WindowModal);
  EXPECT_EQ(parent, &window);
}

}  // namespace
}  // namespace zeph::ui

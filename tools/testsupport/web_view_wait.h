// Waiting in Qt's event loop for what a test's windows and web views do.
#pragma once

#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>
#include <memory>

namespace zeph::test {

// Turns Qt's event loop until done() holds (ms at most); done()'s last answer.
inline bool waitFor(const std::function<bool()>& done, int ms = 20000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (done()) return true;
    QTest::qWait(20);
  }
  return done();
}

// The page's result of a script, waited for (10 s at most; an invalid value after that). A
// result that comes later finds its state still there.
inline QVariant evaluate(QWebEngineView* view, const QString& script) {
  struct Result {
    QVariant value;
    bool done = false;
  };
  auto result = std::make_shared<Result>();
  view->page()->runJavaScript(script, [result](const QVariant& v) {
    result->value = v;
    result->done = true;
  });
  waitFor([&] { return result->done; }, 10000);
  return result->value;
}

}  // namespace zeph::test

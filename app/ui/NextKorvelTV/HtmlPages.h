// The application's HTML pages in web views. Pages are served from the bundle's "html_melk" and
// "html" folders through the application's own URL scheme ("zeph-page://pages/<folder>/<path>"),
// never from file URLs, so a page reads no other local file and its origin is exactly
// `htmlPageOrigin()`, the one origin the pages' WebSocket server admits. A view stays on those
// files: navigation elsewhere and new windows are refused. Page consoles go to the log with the
// pages' token taken out, and load lines name the page's path only.
#pragma once

#include <QColor>
#include <QPointer>
#include <QUrl>
#include <QWebEngineView>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QQuickWidget;
class QTimer;
class QWebEnginePage;
class QWebEngineProfile;

namespace zeph::ui {

inline constexpr char kHtmlPageScheme[] = "zeph-page";
inline constexpr char kHtmlPageHost[] = "pages";
// The pages' folders in the bundle.
inline constexpr char kHtmlMelkFolder[] = "html_melk";
inline constexpr char kHtmlFolder[] = "html";

// Before the QApplication is made: registers the pages' scheme and, when the process runs as
// root (a container), turns Chromium's sandbox off, which cannot start there; says so in the log.
void prepareHtmlPages();

// "zeph-page://pages": the pages' origin, as their WebSocket connections send it.
std::string htmlPageOrigin();

// The address of a page: folder and path within it, and the query ("?port=P&token=T" or empty).
QUrl htmlPageUrl(std::string_view folder, std::string_view path, std::string_view query);

// The query of the pages' WebSocket server ("?port=P&token=T"; empty while there is none), given
// by the application once its server exists.
void setHtmlPageQuery(std::function<std::string()> query);
std::string htmlPageQuery();

// A text with the pages' token replaced by "…" (any "token=" value, and the current token).
std::string withoutPageToken(std::string_view text);

// The file a page address names under `root`: only below root/html_melk or root/html, no step
// up, no link out of them, a regular file; empty otherwise.
std::filesystem::path htmlPageFile(const std::filesystem::path& root, const QUrl& url);

// The process's web engine set-up while it lives: one off-the-record profile in the language of
// the localizer, with the pages' scheme served from `root` (the main bundle's folder by default)
// and every request to anything but the pages and the loopback WebSocket refused. Made after the
// QApplication and before any page host, ended after the hosts (no web engine process is left).
class HtmlPageContext {
 public:
  explicit HtmlPageContext(std::filesystem::path root = {});
  ~HtmlPageContext();
  HtmlPageContext(const HtmlPageContext&) = delete;
  HtmlPageContext& operator=(const HtmlPageContext&) = delete;

  // The context alive now (the last made), or null.
  static HtmlPageContext* shared();
  QWebEngineProfile* profile() const;
  const std::filesystem::path& root() const;
  // A page made on the profile: deleted with the context at the latest.
  void addPage(QWebEnginePage* page);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A transparent web view filling its host widget, set up as every page host sets up its view,
// loading pages of the pages' folders only. Failures are logged, never retried.
class HtmlView : public QObject {
 public:
  // Logs "<className> awakeFromNib" and sets the host and the view up; needs a HtmlPageContext.
  HtmlView(QWidget* host, const char* className);
  ~HtmlView() override;

  QWebEngineView* view() const { return view_; }
  // Stops loading and loads the page, with the pages' query when asked.
  void load(std::string_view folder, std::string_view path, bool withQuery);
  // What the page's transparent areas show (transparent by default: what lies behind the view).
  // A view with a transparent background is drawn over the widgets laid above it in its window;
  // a page under other widgets needs an opaque one.
  void setBackground(const QColor& colour);
  void stop();
  // Called on the GUI thread when a load completes (true) or fails (false).
  std::function<void(bool ok)> onLoadFinished;

 private:
  class Page;
  static constexpr int kServerWaitTries = 100;
  static constexpr int kServerWaitStepMs = 50;
  // The delay after a view's last frame before its area is painted again.
  static constexpr int kFramesSettledMs = 300;
  void loadWhenServerReady(const std::string& folder, const std::string& path, bool withQuery,
                           uint64_t number, int tries);
  void watchFrames();
  uint64_t loadNumber_ = 0;
  QUrl requested_;
  const char* className_;
  QPointer<QWebEngineView> view_;
  QPointer<QQuickWidget> watched_;  // the view's render widget whose frames restart settled_
  QTimer* settled_ = nullptr;
};

// The splash page (a looping animation, no query) in a view filling a new widget of `parent`,
// on an opaque background: the widgets laid over it (texts, pictures) stay in front of it.
QWidget* makeSplashHtmlView(QWidget* parent);

}  // namespace zeph::ui

/*
 * Serves local HTML pages to Qt web views through a private URL scheme and keeps those views on
 * the two page folders. prepareHtmlPages comes first, then a HtmlPageContext, then the views: the
 * context owns the profile and publishes itself through currentContext(), where the HtmlView
 * constructor picks it up and builds its page on that profile. A load joins folder, path and the
 * server's query into an address; the request filter judges it and the scheme handler maps it to a
 * file with htmlPageFile. The query supplier is process-wide state under a mutex, read by both
 * loading and log masking.
 */
#include "HtmlPages.h"

#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <vector>

#include "app/common/Log/TQLog.h"
#include "platform/foundation/localizer.h"
#include "platform/foundation/resources.h"
#include "platform/log/log.h"

namespace zeph::ui {

namespace {

constexpr const char* kTag = "HtmlPages";

std::mutex& queryMutex() {
  static std::mutex m;
  return m;
}

std::function<std::string()>& queryFunction() {
  static std::function<std::string()> f;
  return f;
}

// Tells whether a supplier is set, which is not the same as having a query: a supplier may still
// return an empty string while the server starts, and loadWhenServerReady waits only in that case.
bool pageQueryGiven() {
  std::lock_guard<std::mutex> lock(queryMutex());
  return static_cast<bool>(queryFunction());
}

// The innermost live context. Each context remembers the one it replaced, so nested contexts form
// a stack.
HtmlPageContext*& currentContext() {
  static HtmlPageContext* c = nullptr;
  return c;
}

// A first test on the text of the address only. The closing slash in each prefix matters:
// "/html/a.html" passes, "/html_other/a.html" does not. A path such as "/html/../x" still passes
// here and is refused later by htmlPageFile.
bool isPageAddress(const QUrl& url) {
  if (url.scheme() != QLatin1String(kHtmlPageScheme) || url.host() != QLatin1String(kHtmlPageHost))
    return false;
  const QString path = url.path(QUrl::FullyDecoded);
  return path.startsWith(QString("/") + kHtmlMelkFolder + "/") ||
         path.startsWith(QString("/") + kHtmlFolder + "/");
}

// What a log line may say of an address: scheme, host and path, never its query.
std::string loggable(const QUrl& url) {
  // Dropping the query removes the usual place of the token; withoutPageToken then masks it if it
  // turns up in the path.
  return withoutPageToken(
      url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
          .toString()
          .toStdString());
}

QByteArray mimeType(const std::filesystem::path& file) {
  // The comparison is case-sensitive, and an extension not listed goes out as plain bytes.
  const std::string ext = file.extension().string();
  if (ext == ".html" || ext == ".htm") return "text/html";
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".woff2") return "font/woff2";
  return "application/octet-stream";
}

// Serves the pages' files; anything else fails as not found.
class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  explicit PageSchemeHandler(std::filesystem::path root) : root_(std::move(root)) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    if (job->requestMethod() != "GET") {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    const QUrl url = job->requestUrl();
    // An address outside the page folders gives an empty path, which the test below treats like a
    // missing file.
    const std::filesystem::path file = isPageAddress(url) ? htmlPageFile(root_, url) : "";
    QFile in(QString::fromStdString(file.string()));
    // The empty path is tested first, so open() runs only on a file that htmlPageFile has
    // accepted.
    if (file.empty() || !in.open(QIODevice::ReadOnly)) {
      log::write(log::Level::Warning, kTag, "no page at " + loggable(url));
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    // The job is the buffer's parent, so the buffer stays alive while the reply is read and is
    // freed with the job. The file's whole content is copied into it, which lets the local QFile
    // close on return.
    auto* body = new QBuffer(job);
    body->setData(in.readAll());
    body->open(QIODevice::ReadOnly);
    job->reply(mimeType(file), body);
  }

 private:
  std::filesystem::path root_;
};

// Lets through the pages' own files, data and blob addresses, and WebSockets to the loopback
// address; refuses every other request a page makes.
class PageRequestFilter : public QWebEngineUrlRequestInterceptor {
 public:
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QUrl url = info.requestUrl();
    const QString scheme = url.scheme();
    // The loopback case needs all three conditions: an ordinary http fetch to the loopback address
    // is blocked because its resource type is not WebSocket. The host is compared as text, so the
    // name "localhost" does not pass.
    const bool allowed = isPageAddress(url) || scheme == "data" || scheme == "blob" ||
                         ((scheme == "ws" || scheme == "http") && url.host() == "127.0.0.1" &&
                          info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeWebSocket);
    if (allowed) return;
    log::write(log::Level::Warning, kTag, "page request refused: " + loggable(url));
    info.block(true);
  }
};

}  // namespace

void prepareHtmlPages() {
  // Looking up an unregistered scheme returns one with an empty name, so a second call does not
  // register it again.
  if (QWebEngineUrlScheme::schemeByName(kHtmlPageScheme).name().isEmpty()) {
    QWebEngineUrlScheme scheme(kHtmlPageScheme);
    // Host syntax means an address has a host but no port or user part, which matches the origin
    // built by htmlPageOrigin.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure, so a page is a secure context; CORS-enabled, so its module scripts load.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
  }
  // Chromium's sandbox cannot start for root (containers run as root): off there only.
  if (::geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) {
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    log::write(log::Level::Info, kTag, "running as root: the web pages' sandbox is off");
  }
}

std::string htmlPageOrigin() { return std::string(kHtmlPageScheme) + "://" + kHtmlPageHost; }

// Folder "html", path "a/b.html" and query "?port=1" give the path "/html/a/b.html" with the query
// "port=1". The folder is not checked here; isPageAddress and htmlPageFile do that when the
// address is used.
QUrl htmlPageUrl(std::string_view folder, std::string_view path, std::string_view query) {
  QUrl url;
  url.setScheme(kHtmlPageScheme);
  url.setHost(kHtmlPageHost);
  url.setPath(QString::fromUtf8(folder.data(), static_cast<qsizetype>(folder.size())).prepend('/') +
              '/' + QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
  // setQuery expects the text without its question mark; leaving it in would put two in the
  // address.
  if (!query.empty() && query.front() == '?') query.remove_prefix(1);
  if (!query.empty())
    url.setQuery(QString::fromUtf8(query.data(), static_cast<qsizetype>(query.size())));
  return url;
}

void setHtmlPageQuery(std::function<std::string()> query) {
  std::lock_guard<std::mutex> lock(queryMutex());
  queryFunction() = std::move(query);
}

std::string htmlPageQuery() {
  // The supplier is copied under the lock and called after it is released. The mutex is not
  // recursive, so a supplier that called setHtmlPageQuery while the lock was held would deadlock.
  std::function<std::string()> f;
  {
    std::lock_guard<std::mutex> lock(queryMutex());
    f = queryFunction();
  }
  return f ? f() : std::string();
}

// Works in two passes: the pattern masks whatever follows "token=", then the current token is
// searched for on its own, since a page may print it without that prefix.
std::string withoutPageToken(std::string_view text) {
  // A value ends at "&", "#", white space or a quote, so the text after it in a log line survives.
  static const std::regex kTokenValue("token=[^&#\\s'\"]*");
  std::string out = std::regex_replace(std::string(text), kTokenValue, "token=…");
  const std::string query = htmlPageQuery();
  const size_t at = query.find("token=");
  if (at != std::string::npos) {
    // With the query "?port=5&token=ab", "token=" is at 8 and the value starts at 14. When no "&"
    // follows, find returns npos and the huge count is cut by substr to the end of the string.
    const std::string token = query.substr(at + 6, query.find('&', at) - (at + 6));
    // An empty token would match at every position and the loop would not end.
    if (!token.empty())
      for (size_t p = out.find(token); p != std::string::npos; p = out.find(token, p))
        out.replace(p, token.size(), "…");
  }
  return out;
}

// Checks in two stages: first the path's text, part by part, then the real location on disk once
// links are resolved. An empty result means refused or not found, and callers do not learn which.
std::filesystem::path htmlPageFile(const std::filesystem::path& root, const QUrl& url) {
  const std::string path = url.path(QUrl::FullyDecoded).toStdString();
  // A null character would cut the name short in the system's file calls, so the file opened could
  // differ from the one checked.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return {};
  std::vector<std::string> parts;
  size_t start = 1;
  // The bound includes path.size() so that a trailing slash yields one last empty part, which is
  // skipped. For "/a/" the parts are "a" and "", and start then moves to 4, past the size of 3.
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, end - start);
    // A step up is refused outright, even where it would end inside the folder again.
    if (part == "..") return {};
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  // At least a folder and one name are needed, because the folder itself is not a page.
  if (parts.size() < 2 || (parts[0] != kHtmlMelkFolder && parts[0] != kHtmlFolder)) return {};
  std::filesystem::path file = root;
  for (const auto& part : parts) file /= part;
  std::error_code ec, folderEc;
  // canonical resolves symbolic links and fails for a path that does not exist. Both sides are
  // resolved, so a bundle that is itself reached through a link still compares equal.
  const std::filesystem::path real = std::filesystem::canonical(file, ec);
  const std::filesystem::path folder = std::filesystem::canonical(root / parts[0], folderEc);
  if (ec || folderEc) return {};
  // The added slash keeps a sibling out: with "/b/html/", the file "/b/html_old/x" does not match.
  const std::string realText = real.string(), folderText = folder.string() + "/";
  if (realText.compare(0, folderText.size(), folderText) != 0) return {};
  if (!std::filesystem::is_regular_file(real, ec)) return {};
  return real;
}

// What a context owns. The profile uses the handler and the filter through plain pointers, so both
// have to outlive it or be detached first; the destructor does the detaching.
struct HtmlPageContext::State {
  std::filesystem::path root;
  std::unique_ptr<QWebEngineProfile> profile;
  std::unique_ptr<PageSchemeHandler> handler;
  std::unique_ptr<PageRequestFilter> filter;
  HtmlPageContext* previous = nullptr;
  // The guarded pointers turn null when a view deletes its page, so the context's clean-up does
  // not delete it twice.
  std::vector<QPointer<QWebEnginePage>> pages;  // made on this profile
};

HtmlPageContext::HtmlPageContext(std::filesystem::path root) : state_(std::make_unique<State>()) {
  state_->root = root.empty() ? foundation::Bundle::main().folder() : std::move(root);
  // No storage name: off the record, nothing kept on disk.
  state_->profile = std::make_unique<QWebEngineProfile>();
  state_->profile->setHttpAcceptLanguage(
      QString::fromStdString(foundation::Localizer::main()->language()));
  state_->profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  state_->profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  state_->handler = std::make_unique<PageSchemeHandler>(state_->root);
  // The profile does not take ownership of the handler, nor of the interceptor set below; State
  // keeps both.
  state_->profile->installUrlSchemeHandler(kHtmlPageScheme, state_->handler.get());
  state_->filter = std::make_unique<PageRequestFilter>();
  state_->profile->setUrlRequestInterceptor(state_->filter.get());
  QWebEngineSettings* s = state_->profile->settings();
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  s->setAttribute(QWebEngineSettings::ShowScrollBars, false);
  s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
  s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, true);
  // Published last, when the profile is fully set up, so shared() does not hand out a half-made
  // context.
  state_->previous = currentContext();
  currentContext() = this;
}

HtmlPageContext::~HtmlPageContext() {
  // Only the current context restores its predecessor; ending another one leaves the current
  // pointer as it is.
  if (currentContext() == this) currentContext() = state_->previous;
  // Every page goes before its profile: the ones deleted later first, then any left.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (auto& page : state_->pages) delete page.data();
  // The handler and the filter are detached while they still exist; they are freed with State,
  // after the profile has gone.
  state_->profile->removeAllUrlSchemeHandlers();
  state_->profile->setUrlRequestInterceptor(nullptr);
  state_->profile.reset();
}

HtmlPageContext* HtmlPageContext::shared() { return currentContext(); }

void HtmlPageContext::addPage(QWebEnginePage* page) {
  auto& pages = state_->pages;
  // Entries whose page was already deleted are dropped here, so the list does not grow with each
  // view made and closed.
  pages.erase(std::remove_if(pages.begin(), pages.end(), [](const auto& p) { return !p; }),
              pages.end());
  pages.emplace_back(page);
}
QWebEngineProfile* HtmlPageContext::profile() const { return state_->profile.get(); }
const std::filesystem::path& HtmlPageContext::root() const { return state_->root; }

// Holds the rules for one view: where it may navigate, whether it may open windows, and how its
// console reaches the log.
class HtmlView::Page : public QWebEnginePage {
 public:
  Page(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

 protected:
  // Returning false cancels the navigation and leaves the present page in place. The main-frame
  // flag is ignored, so inner frames are held to the same rule.
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (isPageAddress(url)) return true;
    log::write(log::Level::Warning, kTag, "navigation refused: " + loggable(url));
    return false;
  }
  // No page opens another window.
  QWebEnginePage* createWindow(WebWindowType) override {
    log::write(log::Level::Warning, kTag, "new window refused");
    return nullptr;
  }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                int line, const QString& source) override {
    const log::Level to = level == ErrorMessageLevel     ? log::Level::Error
                          : level == WarningMessageLevel ? log::Level::Warning
                                                         : log::Level::Info;
    // The source address is cleaned by loggable, but the message is the page's own text and may
    // quote the token, so the whole line is masked again.
    log::write(to, "HtmlConsole",
               withoutPageToken(loggable(QUrl(source)) + ":" + std::to_string(line) + ": " +
                                message.toStdString()));
  }
};

// Only the pointer className is kept, for later log lines, so the string must outlive the view; a
// literal does.
HtmlView::HtmlView(QWidget* host, const char* className) : QObject(host), className_(className) {
  TQLog("%s awakeFromNib", className);
  HtmlPageContext* context = HtmlPageContext::shared();
  // A clear host: what lies behind it shows through the page's transparent areas.
  host->setAutoFillBackground(false);
  host->setAttribute(Qt::WA_TranslucentBackground);
  view_ = new QWebEngineView(host);
  view_->setObjectName("htmlView");
  view_->setAttribute(Qt::WA_TranslucentBackground);
  view_->setAutoFillBackground(false);
  if (context) {
    // The view is the page's parent and normally deletes it. The context is told of the page as
    // well, because a page must be gone before its profile.
    auto* page = new Page(context->profile(), view_);
    page->setBackgroundColor(Qt::transparent);
    view_->setPage(page);
    context->addPage(page);
  } else {
    log::write(log::Level::Error, kTag, std::string(className) + ": no web engine set up");
  }
  // A host that already has a layout keeps it and its margins; otherwise the view fills the host
  // edge to edge.
  QLayout* layout = host->layout();
  if (!layout) {
    layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }
  layout->addWidget(view_);
  settled_ = new QTimer(this);
  settled_->setSingleShot(true);
  settled_->setInterval(kFramesSettledMs);
  // The view belongs to the host and may be deleted first; view_ is a guarded pointer and is then
  // null, here and in the handlers below.
  QObject::connect(settled_, &QTimer::timeout, this, [this] {
    if (view_) view_->update();
  });
  watchFrames();
  QObject::connect(view_, &QWebEngineView::loadStarted, this, [this] {
    if (!view_) return;
    TQLog("webViewDidStartLoad: %s", loggable(view_->url()).c_str());
    watchFrames();
  });
  QObject::connect(view_, &QWebEngineView::loadFinished, this, [this](bool ok) {
    if (!view_) return;
    // A failed load leaves no address in the view: the one asked for is named.
    const std::string where = loggable(view_->url().isEmpty() ? requested_ : view_->url());
    if (ok) {
      TQLog("[test] webview didFinishLoadForFrame");
      TQLog("webViewDidFinishLoad: %s", where.c_str());
    } else {
      log::writef(log::Level::Warning, kTag, "webView:didFailLoadWithError: %s, %s", where.c_str(),
                  className_);
    }
    // A view made in a window before it was shown draws its first page only when asked.
    view_->update();
    watchFrames();
    if (onLoadFinished) onLoadFinished(ok);
  });
}

// The web view draws the page's frames in a render widget of its own. Under software OpenGL
// (Mesa's llvmpipe, as under Xvfb) a loaded machine can leave the window showing what was
// there before that widget's last frame (a finished page stayed blank grey) until the view's
// area is painted again; so once the frames stop for a moment, the whole view is painted once
// more. The render widget may change with the page's renderer: looked for at each load.
void HtmlView::watchFrames() {
  if (!view_) return;
  // The web view's focus proxy is its render widget. The cast gives null when there is none yet or
  // it is of another type, and the next load event tries again.
  auto* widget = qobject_cast<QQuickWidget*>(view_->focusProxy());
  if (!widget || widget == watched_ || !widget->quickWindow()) return;
  watched_ = widget;
  QTimer* settled = settled_;
  // Each rendered frame restarts the single-shot timer, so it fires only after 300 ms without a
  // frame. The queued connection starts it from the timer's own thread, and with the timer as
  // context the connection ends when the timer is deleted.
  QObject::connect(
      widget->quickWindow(), &QQuickWindow::afterRendering, settled,
      [settled] { settled->start(); }, Qt::QueuedConnection);
}

HtmlView::~HtmlView() = default;

void HtmlView::load(std::string_view folder, std::string_view path, bool withQuery) {
  if (!view_ || !view_->page()) return;
  view_->stop();
  // A new number makes any wait still pending for an earlier load give up when its timer fires.
  ++loadNumber_;
  loadWhenServerReady(std::string(folder), std::string(path), withQuery, loadNumber_, 0);
}

// Tries again every 50 ms, up to 100 times, so the wait is about 5 seconds at most. It waits only
// while a supplier is set and returns nothing; with no supplier, or once the tries are used up,
// the page is loaded without a query and a warning is logged.
void HtmlView::loadWhenServerReady(const std::string& folder, const std::string& path,
                                   bool withQuery, uint64_t number, int tries) {
  if (!view_ || number != loadNumber_) return;  // gone, or another load asked for since
  const std::string query = withQuery ? htmlPageQuery() : std::string();
  // The pages' server starts on its own thread: its port and token may come a little later.
  if (withQuery && query.empty() && tries < kServerWaitTries && pageQueryGiven()) {
    QTimer::singleShot(kServerWaitStepMs, this, [this, folder, path, number, tries] {
      loadWhenServerReady(folder, path, true, number, tries + 1);
    });
    return;
  }
  if (withQuery && query.empty())
    log::writef(log::Level::Warning, kTag, "%s: no pages' server for %s/%s", className_,
                folder.c_str(), path.c_str());
  // Kept for the loadFinished handler, which names this address when the load fails.
  requested_ = htmlPageUrl(folder, path, query);
  view_->load(requested_);
}

// The HtmlView is a child of the returned widget and is deleted with it. The load asks for no
// query, so it does not wait for the pages' server. In the file name, U+30D5 U+309A must stay two
// characters: the single U+30D7 looks the same but is another name where file names are compared
// byte by byte.
QWidget* makeSplashHtmlView(QWidget* parent) {
  auto* host = new QWidget(parent);
  host->setObjectName("splashHtmlView");
  auto* html = new HtmlView(host, "SplashHtmlView");
  // The page paints all of its area; behind it, the window's own colour.
  html->setBackground(host->palette().color(QPalette::Window));
  // The file's name keeps its sound marks as separate combining characters.
  html->load(kHtmlFolder,
             "splash/\u30B9\u30D5\u309A\u30E9\u30C3\u30B7\u30E5_170921_pc_\u30EB\u30FC"
             "\u30D5\u309A.html",
             false);
  return host;
}

void HtmlView::setBackground(const QColor& colour) {
  if (view_ && view_->page()) view_->page()->setBackgroundColor(colour);
}

void HtmlView::stop() {
  if (view_) view_->stop();
}

}  // namespace zeph::ui

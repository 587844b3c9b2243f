// HttpClient on libcurl's multi interface: one thread adds, drives and finishes every
// transfer of the client; redirects are followed here, hop by hop, so that each target's
// scheme is checked before it is fetched.
#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include "platform/foundation/executor.h"
#include "platform/log/log.h"
#include "platform/net/http_client.h"

namespace zeph::net {

namespace {

constexpr const char* kTag = "HttpClient";

// curl_global_init must run before other libcurl use; call_once keeps clients built at the same
// time from racing on it.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The URL's scheme in lower case (RFC 3986: a letter, then letters, digits, "+", "-",
// "."); empty when there is none.
std::string schemeOf(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
    return {};
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

// True when libcurl reads the text as a whole URL.
bool parses(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  curl_url_cleanup(u);
  return ok;
}

bool isHttpScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// The scheme is judged before libcurl parses, because libcurl's parser also rejects schemes it
// does not know and the two errors could not be told apart.
HttpError checkUrl(const std::string& url) {
  std::string scheme = schemeOf(url);
  if (scheme.empty()) return HttpError::BadUrl;
  if (!isHttpScheme(scheme)) return HttpError::UnsupportedScheme;
  return parses(url) ? HttpError::None : HttpError::BadUrl;
}

// A write error alone does not say why onBody stopped the transfer; tooLarge separates the body
// limit from a failed allocation.
HttpError errorOf(CURLcode code, bool tooLarge) {
  switch (code) {
    case CURLE_OK:
      return HttpError::None;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpError::UnsupportedScheme;
    case CURLE_URL_MALFORMAT:
      return HttpError::BadUrl;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Timeout;
    case CURLE_FILESIZE_EXCEEDED:
      return HttpError::TooLarge;
    case CURLE_WRITE_ERROR:
      return tooLarge ? HttpError::TooLarge : HttpError::Transport;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HttpError::Tls;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpError::Connect;
    default:
      return HttpError::Transport;
  }
}

using Clock = std::chrono::steady_clock;

}  // namespace

const char* describe(HttpError error) {
  switch (error) {
    case HttpError::None:
      return "no error";
    case HttpError::BadUrl:
      return "not a URL";
    case HttpError::UnsupportedScheme:
      return "only http and https are fetched";
    case HttpError::TooManyRedirects:
      return "too many redirects";
    case HttpError::InsecureRedirect:
      return "redirect to an insecure or unsupported URL";
    case HttpError::Timeout:
      return "timed out";
    case HttpError::TooLarge:
      return "response too large";
    case HttpError::Tls:
      return "secure connection failed";
    case HttpError::Connect:
      return "cannot connect";
    case HttpError::Transport:
      return "transfer failed";
    case HttpError::TooManyInFlight:
      return "too many requests running";
    case HttpError::Cancelled:
      return "cancelled";
  }
  return "unknown";
}

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  return {};
}

namespace {

// One request through all its hops. It moves from incoming to active, and from there to deliver
// or, at shutdown, to leftover. libcurl holds raw pointers to it and to its buffers, so it lives
// behind a unique_ptr and its address stays the same while the owner moves.
struct Transfer {
  HttpRequest request;
  HttpClient::Completion done;
  std::promise<HttpResult>* waiter = nullptr;  // the blocking form: answered inline
  // Set once when the transfer thread picks the request up and kept over redirects, so the total
  // time covers all hops; max() means no limit.
  Clock::time_point deadline = Clock::time_point::max();
  std::string url;  // of the current hop
  int redirects = 0;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  HttpResponse response;
  bool tooLarge = false;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  ~Transfer() { releaseEasy(); }
  // The handle goes first, because it refers to the header list until it is cleaned up. The handle
  // must already be out of the multi handle; calling this twice does no harm.
  void releaseEasy() {
    if (easy) curl_easy_cleanup(easy);
    easy = nullptr;
    if (headerList) curl_slist_free_all(headerList);
    headerList = nullptr;
  }
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Checked before appending, so the body never grows past the limit: with a limit of 10 and 8
  // bytes held, a chunk of 3 is refused whole. This also catches bodies whose length was not
  // announced.
  if (t->response.body.size() + n > t->request.maxBodyBytes) {
    t->tooLarge = true;
    return 0;  // stops the transfer
  }
  // An exception must not pass through libcurl's C code; returning 0 makes it end the transfer
  // with a write error.
  try {
    t->response.body.append(data, n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return n;
}

// Called once per header line, status line included. "Content-Type:  text/html" is stored as
// "Content-Type" and "text/html"; the blank line that ends the headers has no colon and is
// ignored.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    t->response.headers.clear();  // a new response (after 100 Continue or a redirect)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return n;
}

}  // namespace

struct HttpClient::Impl {
  HttpClientOptions options;
  foundation::Executor* executor = nullptr;
  CURLM* multi = nullptr;
  std::mutex mutex;
  std::vector<std::unique_ptr<Transfer>> incoming;  // guarded by mutex
  bool stopping = false;                            // guarded by mutex
  // Counts a request from its admission until just before its completion is posted or run; atomic,
  // so that limits and getters need no lock.
  std::atomic<size_t> inFlight{0};
  std::atomic<size_t> refused{0};
  // Touched only by the transfer thread, hence no lock.
  std::list<std::unique_ptr<Transfer>> active;  // the transfer thread's own
  // Filled by the transfer thread as it ends and read by the destructor after the join, so it
  // needs no lock either.
  std::vector<std::unique_ptr<Transfer>> leftover;
  std::thread thread;

  void run();
  bool begin(Transfer& t);
  void finished(std::list<std::unique_ptr<Transfer>>::iterator it, CURLcode code);
  void deliver(std::unique_ptr<Transfer> t, HttpResult result);
  static void complete(Transfer& t, HttpResult result);
};

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>()) {
  globalInit();
  impl_->options = std::move(options);
  impl_->executor =
      impl_->options.resultExecutor ? impl_->options.resultExecutor : &foundation::globalQueue();
  impl_->multi = curl_multi_init();
  // Started last, since run() uses multi and the executor at once. The lambda holds the Impl
  // pointer, which stays valid because the destructor joins before freeing it.
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

HttpClient::~HttpClient() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  // Ends a poll in progress; otherwise the join could wait for up to the poll's full second.
  if (impl_->multi) curl_multi_wakeup(impl_->multi);
  impl_->thread.join();
  // The transfer thread has ended, so these complete right here and not on the executor.
  for (auto& t : impl_->leftover) {
    impl_->inFlight.fetch_sub(1);
    HttpResult r;
    r.error = HttpError::Cancelled;
    r.message = describe(HttpError::Cancelled);
    Impl::complete(*t, std::move(r));
  }
  if (impl_->multi) curl_multi_cleanup(impl_->multi);
}

HttpClient& HttpClient::shared() {
  foundation::globalQueue();  // made first, so it outlives the shared client
  static HttpClient client;
  return client;
}

size_t HttpClient::inFlight() const { return impl_->inFlight.load(); }
size_t HttpClient::refusedCount() const { return impl_->refused.load(); }

bool HttpClient::start(HttpRequest request, Completion done) {
  size_t limit = impl_->options.maxInFlight;
  size_t now = impl_->inFlight.load();
  // Takes a slot without a lock. With a limit of 2 and one request running, two callers may both
  // read 1; one swaps in 2, the other's exchange fails, reloads 2 and is refused.
  do {
    if (limit && now >= limit) {
      impl_->refused.fetch_add(1);
      return false;
    }
  } while (!impl_->inFlight.compare_exchange_weak(now, now + 1));
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->done = std::move(done);
  if (HttpError refusal = checkUrl(t->request.url); refusal != HttpError::None) {
    HttpResult r;
    r.error = refusal;
    r.message = describe(r.error);
    // A refused URL still counts as started: the error reaches done through the executor, and
    // deliver gives the slot back.
    impl_->deliver(std::move(t), std::move(r));
    return true;
  }
  {
    std::lock_guard lock(impl_->mutex);
    // Checked under the same lock that run() holds for its last look at incoming, so a request is
    // either moved to leftover or turned away here, never stranded in the queue.
    if (impl_->stopping) {
      impl_->inFlight.fetch_sub(1);
      return false;
    }
    impl_->incoming.push_back(std::move(t));
  }
  curl_multi_wakeup(impl_->multi);
  return true;
}

HttpResult HttpClient::perform(HttpRequest request) {
  std::promise<HttpResult> answer;
  auto future = answer.get_future();
  size_t limit = impl_->options.maxInFlight;
  size_t now = impl_->inFlight.load();
  do {
    if (limit && now >= limit) {
      impl_->refused.fetch_add(1);
      HttpResult r;
      r.error = HttpError::TooManyInFlight;
      r.message = describe(r.error);
      return r;
    }
  } while (!impl_->inFlight.compare_exchange_weak(now, now + 1));
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  // Points at this stack frame's promise, which stays alive because future.get() below blocks
  // until the answer is set.
  t->waiter = &answer;
  if (HttpError refusal = checkUrl(t->request.url); refusal != HttpError::None) {
    // No other thread has seen the transfer yet, so the slot is returned here and the answer given
    // directly.
    impl_->inFlight.fetch_sub(1);
    HttpResult r;
    r.error = refusal;
    r.message = describe(r.error);
    return r;
  }
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) {
      impl_->inFlight.fetch_sub(1);
      HttpResult r;
      r.error = HttpError::Cancelled;
      r.message = describe(r.error);
      return r;
    }
    impl_->incoming.push_back(std::move(t));  // answered Cancelled when the client stops
  }
  curl_multi_wakeup(impl_->multi);
  return future.get();
}

void HttpClient::Impl::complete(Transfer& t, HttpResult result) {
  if (t.waiter) {
    t.waiter->set_value(std::move(result));
  } else if (t.done) {
    t.done(std::move(result));
  }
}

void HttpClient::Impl::deliver(std::unique_ptr<Transfer> t, HttpResult result) {
  // Released before the completion runs, so a completion can start the next request even with a
  // limit of 1.
  inFlight.fetch_sub(1);
  // The waiting thread is blocked in perform(), so it is answered straight from the transfer
  // thread, without passing through the executor.
  if (t->waiter) {
    complete(*t, std::move(result));
    return;
  }
  if (!t->done) return;
  executor->post([done = std::move(t->done), result = std::move(result)]() mutable {
    try {
      done(std::move(result));
    } catch (const std::exception& e) {
      log::writef(log::Level::Error, kTag, "completion threw: %s", e.what());
    }
  });
}

// Sets up a fresh easy handle for the current hop and adds it to the multi handle. Whatever the
// previous hop left is cleared first, so a redirect's body does not count against the limit of the
// next. On false the caller must take the transfer out of active and release it.
bool HttpClient::Impl::begin(Transfer& t) {
  t.releaseEasy();
  t.response.headers.clear();
  t.response.body.clear();
  t.tooLarge = false;
  t.errorBuffer[0] = 0;
  CURL* e = curl_easy_init();
  if (!e) return false;
  t.easy = e;
  const HttpRequest& rq = t.request;
  curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.caFile.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, options.caFile.c_str());
    // Drops the default certificate directory, so that caFile alone decides whom to trust.
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  // Lets run() find the transfer again from a finished handle.
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  // Refuses early when the announced length is over the limit; onBody covers the rest.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(rq.maxBodyBytes));
  // Rounds up to whole seconds, curl's unit here: 1500 ms becomes 2. A zero timeout becomes 1 by
  // the next line, because 0 would switch the stall check off.
  long stallSeconds = static_cast<long>((rq.stallTimeout.count() + 999) / 1000);
  stallSeconds = std::max(stallSeconds, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, stallSeconds);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(stallSeconds * 1000));
  if (t.deadline != Clock::time_point::max()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline - Clock::now());
    // At least 1 ms, since 0 means no timeout to curl and a deadline already passed would turn
    // into no limit.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(left.count(), 1)));
  }
  if (rq.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (rq.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (rq.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
    } else {
      // Replaces only the method word. Setting POSTFIELDS below makes curl send a body as for
      // POST, still under this name; without a body the request goes out like a GET.
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, rq.method.c_str());
    }
    if (rq.method == "POST" || !rq.body.empty()) {
      // The explicit size lets a body contain zero bytes. curl does not copy the data, so
      // request.body must stay unchanged while the handle lives. An empty POST sets size 0 too, so
      // that curl does not look for a body elsewhere.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(rq.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, rq.body.data());
    }
  }
  t.headerList = curl_slist_append(nullptr, "Expect:");  // no wait for 100 Continue
  for (const auto& [name, value] : rq.headers) {
    std::string line = name + ": " + value;
    if (value.empty()) line = name + ";";  // curl's form of a header with an empty value
    // A failed append returns null and leaves the old list intact, so it is kept and not leaked.
    if (curl_slist* l = curl_slist_append(t.headerList, line.c_str())) t.headerList = l;
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);
  return curl_multi_add_handle(multi, e) == CURLM_OK;
}

// Takes one ended transfer out of active and either delivers it or sends it on to its next hop. An
// HTTP error status such as 404 is a response like others and is delivered without an error.
void HttpClient::Impl::finished(std::list<std::unique_ptr<Transfer>>::iterator it, CURLcode code) {
  std::unique_ptr<Transfer> t = std::move(*it);
  active.erase(it);
  curl_multi_remove_handle(multi, t->easy);
  HttpResult result;
  result.error = errorOf(code, t->tooLarge);
  if (result.error != HttpError::None) {
    // Our own words for a body over the limit; curl's otherwise.
    result.message = result.error == HttpError::TooLarge ? describe(HttpError::TooLarge)
                     : t->errorBuffer[0]                 ? t->errorBuffer
                                                         : curl_easy_strerror(code);
    log::writef(log::Level::Debug, kTag, "request failed: %s", result.message.c_str());
    t->releaseEasy();
    deliver(std::move(t), std::move(result));
    return;
  }
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  char* location = nullptr;
  // The target as an absolute URL, worked out by curl. The string belongs to the easy handle, so
  // it is copied into target before the handle is released.
  curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &location);
  bool redirect =
      (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
      location && t->request.followRedirects;
  if (redirect) {
    std::string target = location;
    std::string from = schemeOf(t->url), to = schemeOf(target);
    HttpError refusal = HttpError::None;
    // redirects counts the hops already followed: ten pass, the eleventh is refused.
    if (t->redirects >= kMaxRedirects) {
      refusal = HttpError::TooManyRedirects;
    } else if (checkUrl(target) != HttpError::None || (from == "https" && to == "http")) {
      refusal = HttpError::InsecureRedirect;
    }
    if (refusal != HttpError::None) {
      result.error = refusal;
      result.message = describe(refusal);
      t->releaseEasy();
      deliver(std::move(t), std::move(result));
      return;
    }
    ++t->redirects;
    t->url = target;
    // 303 asks for the result with GET, and 301 and 302 after a POST are treated the same way, so
    // the body is dropped. 307 and 308 repeat the method and body unchanged.
    if (status == 303 || ((status == 301 || status == 302) && t->request.method == "POST")) {
      if (t->request.method != "HEAD") t->request.method = "GET";
      t->request.body.clear();
    }
    // Back into active for the next hop, with the same deadline and redirect count. begin() cleans
    // up the old handle, which was removed from multi above.
    auto& slot = active.emplace_back(std::move(t));
    if (!begin(*slot)) {
      std::unique_ptr<Transfer> failed = std::move(slot);
      active.pop_back();
      failed->releaseEasy();
      result.error = HttpError::Transport;
      result.message = "cannot start the redirected request";
      deliver(std::move(failed), std::move(result));
    }
    return;
  }
  result.response = std::move(t->response);
  result.response.status = status;
  result.response.url = t->url;
  t->releaseEasy();
  deliver(std::move(t), std::move(result));
}

// The transfer thread's loop: take new requests, let curl work, finish what ended, then sleep
// until there is something to do. The lock is held only to swap the queue, so callers of start()
// do not wait for network work.
void HttpClient::Impl::run() {
  for (;;) {
    std::vector<std::unique_ptr<Transfer>> added;
    {
      std::lock_guard lock(mutex);
      if (stopping) {
        for (auto& t : incoming) leftover.push_back(std::move(t));
        incoming.clear();
        break;
      }
      added.swap(incoming);
    }
    for (auto& t : added) {
      t->url = t->request.url;
      // The total time starts here, when the transfer thread takes the request, not when start()
      // was called.
      if (t->request.totalTimeout.count() > 0) t->deadline = Clock::now() + t->request.totalTimeout;
      auto& slot = active.emplace_back(std::move(t));
      if (!begin(*slot)) {
        std::unique_ptr<Transfer> failed = std::move(slot);
        active.pop_back();
        failed->releaseEasy();
        HttpResult r;
        r.error = HttpError::Transport;
        r.message = "cannot start the request";
        deliver(std::move(failed), std::move(r));
      }
    }
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* done = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&done));
      // Copied now, because the message is no longer valid once finished() removes the handle from
      // multi.
      CURLcode code = msg->data.result;
      // Searched anew for each message, as finished() erases from active and may append a
      // redirected transfer.
      auto it = std::find_if(active.begin(), active.end(),
                             [&](const auto& p) { return p.get() == done; });
      if (it != active.end()) finished(it, code);
    }
    // Sleeps until a socket is ready, a curl timer is due, a wakeup comes or a second has passed.
    // A wakeup sent before the poll begins still ends it, so a request queued in between is not
    // delayed.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  // Handles leave multi before they are cleaned up, and all of them before the destructor frees
  // multi. The requests themselves are answered with Cancelled there.
  for (auto& t : active) {
    curl_multi_remove_handle(multi, t->easy);
    t->releaseEasy();
    leftover.push_back(std::move(t));
  }
  active.clear();
}

}  // namespace zeph::net

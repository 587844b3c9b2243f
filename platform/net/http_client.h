// HTTP and HTTPS requests on libcurl: one transfer thread per client drives every
// request; completions run on a background executor. Only http and https URLs are
// fetched, certificates are always checked, redirects are followed at most 10 times and
// never from https to http, and every request has limits on stall time, total time and
// body size.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zeph::foundation {
class Executor;
}

namespace zeph::net {

enum class HttpError {
  None,               // a response arrived (whatever its status)
  BadUrl,             // not a URL
  UnsupportedScheme,  // a scheme other than http or https
  TooManyRedirects,   // more than 10
  InsecureRedirect,   // a redirect from https to http, or to another scheme
  Timeout,            // the total time or the stall time ran out
  TooLarge,           // the body exceeded the request's limit
  Tls,                // the certificate was refused or the handshake failed
  Connect,            // the name was not found or the connection refused
  Transport,          // any other failure on the way
  TooManyInFlight,    // refused: the client's limit of running requests was reached
  Cancelled,          // the client ended before the answer came
};
const char* describe(HttpError error);

inline constexpr size_t kDefaultMaxBodyBytes = size_t{64} << 20;
inline constexpr int kMaxRedirects = 10;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  std::string method = "GET";
  HttpHeaders headers;
  std::string body;
  // No limit when zero.
  std::chrono::milliseconds totalTimeout{0};
  // The request fails when no byte moved for this long.
  std::chrono::milliseconds stallTimeout{60000};
  size_t maxBodyBytes = kDefaultMaxBodyBytes;
  bool followRedirects = true;
};

struct HttpResponse {
  long status = 0;
  std::string url;      // after redirects
  HttpHeaders headers;  // of the final response
  std::string body;
  // The first header of that name (case-insensitive); empty when absent.
  std::string header(std::string_view name) const;
};

struct HttpResult {
  HttpError error = HttpError::None;
  std::string message;  // what failed, in libcurl's words where it had some
  HttpResponse response;
  bool ok() const { return error == HttpError::None; }
};

struct HttpClientOptions {
  // When set, the only certificate authority trusted (tests, private services);
  // otherwise the system's.
  std::string caFile;
  // Requests running at once; further starts are refused. Zero: no limit.
  size_t maxInFlight = 0;
  // Where completions run; the global queue when null. Must outlive the client.
  foundation::Executor* resultExecutor = nullptr;
};

class HttpClient {
 public:
  using Completion = std::function<void(HttpResult)>;

  explicit HttpClient(HttpClientOptions options = {});
  // Ends the transfer thread. Requests still running complete with Cancelled, on the
  // destroying thread, before it returns.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts the request; `done` runs once on the result executor. Answers false, and never
  // calls `done`, when the in-flight limit is reached.
  bool start(HttpRequest request, Completion done);
  // Blocking form for callers on a worker thread: waits for the answer. Never call it on
  // the result executor's only thread.
  HttpResult perform(HttpRequest request);

  size_t inFlight() const;
  // Starts refused by the in-flight limit so far.
  size_t refusedCount() const;

  // The process-wide client with the system's authorities and no in-flight limit.
  static HttpClient& shared();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zeph::net

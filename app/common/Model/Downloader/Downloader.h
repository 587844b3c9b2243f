// One HTTP(S) request whose whole answer goes to a completion block, or its error to a
// failure block. The caller sets the blocks, starts the download and may let the object
// go at once: the running download keeps its worker alive until a block has run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/http_client.h"

namespace zeph::app {

// The error domain of downloads and the codes of its failures.
inline constexpr const char* kDownloadErrorDomain = "NSURLErrorDomain";
enum DownloadErrorCode : long {
  kDownloadErrorMissingRequest = -1,
  kDownloadErrorCancelled = -999,
  kDownloadErrorBadURL = -1000,
  kDownloadErrorTimedOut = -1001,
  kDownloadErrorUnsupportedURL = -1002,
  kDownloadErrorCannotConnectToHost = -1004,
  kDownloadErrorNetworkConnectionLost = -1005,
  kDownloadErrorHTTPTooManyRedirects = -1007,
  kDownloadErrorBadServerResponse = -1011,
  kDownloadErrorDataLengthExceedsMaximum = -1103,
  kDownloadErrorSecureConnectionFailed = -1200,
};

struct DownloadError {
  std::string domain = kDownloadErrorDomain;
  long code = 0;
  std::string localizedDescription;
  // An answer with an error status (400 and above): its status and body.
  long statusCode = 0;
  std::vector<uint8_t> body;
};

using DownloadCompletion = std::function<void(const std::vector<uint8_t>& data)>;
using DownloadFailure = std::function<void(const DownloadError& error)>;

// The worker: one request over the HTTP client.
class Downloader_Session : public std::enable_shared_from_this<Downloader_Session> {
 public:
  // A null client is the process-wide one.
  Downloader_Session(std::optional<net::HttpRequest> request, net::HttpClient* client);

  void setCompletion(DownloadCompletion completion);
  DownloadCompletion completion() const;
  void setFailure(DownloadFailure failure);
  DownloadFailure failure() const;
  void startDownload();

 private:
  void finish(const net::HttpResult& result);

  std::optional<net::HttpRequest> request_;
  net::HttpClient* client_;
  DownloadCompletion completion_;
  DownloadFailure failure_;
};

class Downloader {
 public:
  // Without a request, starting answers the missing-request error. A null client is the
  // process-wide one; tests and tools pass their own (another certificate authority).
  explicit Downloader(std::optional<net::HttpRequest> request, net::HttpClient* client = nullptr);

  void setCompletion(DownloadCompletion completion);
  DownloadCompletion completion() const;
  void setFailure(DownloadFailure failure);
  DownloadFailure failure() const;
  // Blocks run once, off the main thread: on the client's result queue, or on the global
  // queue for the missing-request error.
  void startDownload();

 private:
  std::shared_ptr<Downloader_Session> downloader_Session;
};

}  // namespace zeph::app

/*
 * Runs one HTTP request and turns its result into at most one call of the completion or the
 * failure block. Downloader only forwards to a Downloader_Session, which holds the request and the
 * blocks; the callback given to the HTTP client shares ownership of that session, so it outlives
 * the Downloader. When the result arrives, finish sorts it into a client error, an error status or
 * a body. The blocks are read at that moment without a lock, so they have to be set before
 * startDownload.
 */
#include "Downloader.h"

#include "TQLog.h"
#include "platform/foundation/executor.h"

namespace zeph::app {

namespace {

// None, Transport and TooManyInFlight have no code of their own and end as a lost connection. They
// are listed in place of a default label so that a compiler can warn when HttpError gains a value.
long codeOf(net::HttpError error) {
  using net::HttpError;
  switch (error) {
    case HttpError::BadUrl:
      return kDownloadErrorBadURL;
    case HttpError::UnsupportedScheme:
    case HttpError::InsecureRedirect:
      return kDownloadErrorUnsupportedURL;
    case HttpError::TooManyRedirects:
      return kDownloadErrorHTTPTooManyRedirects;
    case HttpError::Timeout:
      return kDownloadErrorTimedOut;
    case HttpError::TooLarge:
      return kDownloadErrorDataLengthExceedsMaximum;
    case HttpError::Tls:
      return kDownloadErrorSecureConnectionFailed;
    case HttpError::Connect:
      return kDownloadErrorCannotConnectToHost;
    case HttpError::Cancelled:
      return kDownloadErrorCancelled;
    case HttpError::None:
    case HttpError::Transport:
    case HttpError::TooManyInFlight:
      break;
  }
  return kDownloadErrorNetworkConnectionLost;
}

}  // namespace

// The client is held as a plain pointer, so one passed in must outlive the download.
Downloader_Session::Downloader_Session(std::optional<net::HttpRequest> request,
                                       net::HttpClient* client)
    : request_(std::move(request)), client_(client ? client : &net::HttpClient::shared()) {}

void Downloader_Session::setCompletion(DownloadCompletion c) { completion_ = std::move(c); }
DownloadCompletion Downloader_Session::completion() const { return completion_; }
void Downloader_Session::setFailure(DownloadFailure f) { failure_ = std::move(f); }
DownloadFailure Downloader_Session::failure() const { return failure_; }

void Downloader_Session::startDownload() {
  TQLog("startDownload");
  if (!request_) {
    if (!failure_) return;
    // Posted, so that the block runs on the global queue and not inside startDownload. The task
    // carries its own copy of the block and needs no session.
    foundation::globalQueue().post([failure = failure_] {
      DownloadError error;
      error.code = kDownloadErrorMissingRequest;
      error.localizedDescription = "NSURLRequestがnil";
      failure(error);
    });
    return;
  }
  TQLog("self.session: %s", request_->url.c_str());
  // The callback holds the worker until it has run.
  client_->start(*request_,
                 [self = shared_from_this()](net::HttpResult result) { self->finish(result); });
}

void Downloader_Session::finish(const net::HttpResult& result) {
  if (!result.ok()) {
    TQLog("didCompleteWithError: %s", result.message.c_str());
    if (!failure_) return;
    DownloadError error;
    error.code = codeOf(result.error);
    error.localizedDescription = result.message;
    failure_(error);
    return;
  }
  const net::HttpResponse& response = result.response;
  TQLog("response.statusCode: %ld", response.status);
  std::vector<uint8_t> body(response.body.begin(), response.body.end());
  // Statuses below 400 count as success, whatever they are: 399 would still reach the completion
  // block, while 404 fails with statusCode 404 and the body attached.
  if (response.status >= 400) {
    // An error answer is no data: the failure block gets its status and body.
    if (!failure_) return;
    DownloadError error;
    error.code = kDownloadErrorBadServerResponse;
    error.localizedDescription = "HTTP status " + std::to_string(response.status);
    error.statusCode = response.status;
    error.body = std::move(body);
    failure_(error);
    return;
  }
  if (completion_) completion_(body);
}

// The session must be owned by a shared_ptr, because startDownload calls shared_from_this, which
// throws on an object without such an owner.
Downloader::Downloader(std::optional<net::HttpRequest> request, net::HttpClient* client)
    : downloader_Session(std::make_shared<Downloader_Session>(std::move(request), client)) {}

void Downloader::setCompletion(DownloadCompletion c) { downloader_Session->setCompletion(c); }
DownloadCompletion Downloader::completion() const { return downloader_Session->completion(); }
void Downloader::setFailure(DownloadFailure f) { downloader_Session->setFailure(f); }
DownloadFailure Downloader::failure() const { return downloader_Session->failure(); }
void Downloader::startDownload() { downloader_Session->startDownload(); }

}  // namespace zeph::app

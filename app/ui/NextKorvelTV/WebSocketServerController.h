// Owns the WebSocket server, keeps the list of connected pages, hands each message to the
// request handler on "receiveQ" and sends its reply to the asking page, and broadcasts events
// to every page.
//
// "receiveQ" keeps one lane per page: a page's requests are handled one at a time in the order
// they came, each reply written before its next request is handled. Pages with requests waiting
// are served in turn by a few workers, so that one page's burst (or slow request) never holds
// up another page's requests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "QNWebSocketServer.h"
#include "platform/foundation/executor.h"

// What the request handler answers: the reply for the asking page (nothing: no reply), and
// work to run on "receiveQ" once that reply is queued (window actions a page asked for happen
// after their reply, as the page expects).
// Work in lanes: each lane's in the order posted, one at a time; lanes with work waiting are
// served in turn by a fixed set of worker threads (made at the start, joined at the end).
class RequestLanes {
 public:
  RequestLanes(std::string name, size_t workers);
  // Runs the work queued, then joins the workers; never from a worker.
  ~RequestLanes();
  RequestLanes(const RequestLanes&) = delete;
  RequestLanes& operator=(const RequestLanes&) = delete;

  void post(uint64_t lane, std::function<void()> work);
  // Waits until every work posted before has run; never from a worker.
  void drain();
  size_t workerCount() const { return workers_.size(); }

 private:
  struct Lane {
    std::deque<std::function<void()>> work;
    bool busy = false;  // a worker runs one of its work
  };
  void run();

  std::mutex mutex_;
  std::condition_variable ready_;  // a lane is ready, or stopping
  std::condition_variable idle_;   // nothing queued, nothing running
  std::unordered_map<uint64_t, Lane> lanes_;
  std::deque<uint64_t> turn_;  // lanes not busy with work waiting, in the order served
  size_t running_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

struct WebSocketReply {
  WebSocketReply() = default;
  WebSocketReply(std::nullopt_t) {}
  WebSocketReply(std::string reply) : text(std::move(reply)) {}
  WebSocketReply(std::optional<std::string> reply) : text(std::move(reply)) {}
  WebSocketReply(std::optional<std::string> reply, std::function<void()> then)
      : text(std::move(reply)), after(std::move(then)) {}

  std::optional<std::string> text;
  std::function<void()> after;
};

class WebSocketServerController : public QNWebSocketServerDelegate {
 public:
  // Bytes of one request in, the reply (and its follow-up) out.
  using RequestHandler = std::function<WebSocketReply(const std::string& request)>;

  static constexpr uint16_t kPort = 51000;
  // Pages served at the same time.
  static constexpr size_t kRequestWorkers = 4;

  // Creates "receiveQ", "serverQ" and the empty list, then the server on "serverQ"; returns
  // before the server exists. A fresh token is made unless options carry one.
  explicit WebSocketServerController(uint16_t port, RequestHandler handler = {});
  WebSocketServerController(const zeph::net::WebSocketServerOptions& options,
                            RequestHandler handler);
  // Closes every page (1001) and joins the threads; never from "serverQ" or "receiveQ".
  ~WebSocketServerController() override;
  WebSocketServerController(const WebSocketServerController&) = delete;
  WebSocketServerController& operator=(const WebSocketServerController&) = delete;

  zeph::foundation::SerialQueue& getServerQueue() override { return serverQ_; }
  // The server; null until made on "serverQ", and for good when it could not listen.
  QNWebSocketServer* ws() const { return ws_.load(); }
  // "?port=P&token=T" for the pages; empty while there is no server.
  std::string pageQuery() const;

  // Broadcast: one text frame to every connected page in handshake order; false, and
  // nothing sent, when no page is connected. Callable from any thread.
  bool writeWebSocketFrame(const std::string& message);

  // Connected pages, in handshake order.
  std::vector<QNConnection> connectedSockets() const;

  void didAcceptConnection(QNWebSocketServer* server, const QNConnection& connection) override;
  void didReceiveData(QNWebSocketServer* server, const std::string& data,
                      const QNConnection& connection) override;
  void clientDisconnected(QNWebSocketServer* server, const QNConnection& connection) override;
  void couldNotParseRawData(QNWebSocketServer* server, const std::vector<uint8_t>& raw,
                            const QNConnection& connection, const std::string& error) override;

 private:
  RequestHandler handler_;
  RequestLanes receiveQ_{"receiveQ", kRequestWorkers};
  zeph::foundation::SerialQueue serverQ_{"serverQ"};
  mutable std::mutex connectedSocketArrayMutex_;
  std::vector<QNConnection> connectedSocketArray_;
  std::atomic<QNWebSocketServer*> ws_{nullptr};
  std::unique_ptr<QNWebSocketServer> owned_;  // set and reset on "serverQ" and the destructor
};

// Owns the WebSocket server, keeps the list of connected pages, hands each message to the
// request handler on "receiveQ" (one at a time across all pages) and sends its reply to the
// asking page, and broadcasts events to every page.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QNWebSocketServer.h"
#include "platform/foundation/executor.h"

// What the request handler answers: the reply for the asking page (nothing: no reply), and
// work to run on "receiveQ" once that reply is queued (window actions a page asked for happen
// after their reply, as the page expects).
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
  zeph::foundation::SerialQueue receiveQ_{"receiveQ"};
  zeph::foundation::SerialQueue serverQ_{"serverQ"};
  mutable std::mutex connectedSocketArrayMutex_;
  std::vector<QNConnection> connectedSocketArray_;
  std::atomic<QNWebSocketServer*> ws_{nullptr};
  std::unique_ptr<QNWebSocketServer> owned_;  // set and reset on "serverQ" and the destructor
};

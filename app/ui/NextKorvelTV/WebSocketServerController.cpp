#include "WebSocketServerController.h"

#include <algorithm>

#include "platform/log/log.h"

namespace {
constexpr const char* kControllerTag = "WebSocketServerController";
}

WebSocketServerController::WebSocketServerController(uint16_t port, RequestHandler handler)
    : WebSocketServerController(
          [port] {
            zeph::net::WebSocketServerOptions options;
            options.port = port;
            return options;
          }(),
          std::move(handler)) {}

WebSocketServerController::WebSocketServerController(
    const zeph::net::WebSocketServerOptions& options, RequestHandler handler)
    : handler_(std::move(handler)) {
  serverQ_.post([this, options] {
    owned_ = QNWebSocketServer::create(options, this);
    ws_.store(owned_.get());
  });
}

WebSocketServerController::~WebSocketServerController() {
  serverQ_.sync([] {});  // the server exists now, or never will
  ws_.store(nullptr);
  owned_.reset();  // closes the pages; their disconnects run on "serverQ"
  receiveQ_.sync([] {});
  std::lock_guard<std::mutex> lock(connectedSocketArrayMutex_);
  connectedSocketArray_.clear();
}

std::string WebSocketServerController::pageQuery() const {
  QNWebSocketServer* server = ws();
  if (!server) return {};
  return "?port=" + std::to_string(server->port()) + "&token=" + server->token();
}

bool WebSocketServerController::writeWebSocketFrame(const std::string& message) {
  std::lock_guard<std::mutex> lock(connectedSocketArrayMutex_);
  if (connectedSocketArray_.empty()) return false;
  auto shared = std::make_shared<const std::string>(message);
  for (const auto& c : connectedSocketArray_) c->sendText(shared);
  return true;
}

std::vector<QNConnection> WebSocketServerController::connectedSockets() const {
  std::lock_guard<std::mutex> lock(connectedSocketArrayMutex_);
  return connectedSocketArray_;
}

void WebSocketServerController::didAcceptConnection(QNWebSocketServer*,
                                                    const QNConnection& connection) {
  zeph::log::write(zeph::log::Level::Info, kControllerTag,
                   "Connected to a client, we accept multiple connections");
  std::lock_guard<std::mutex> lock(connectedSocketArrayMutex_);
  if (std::find(connectedSocketArray_.begin(), connectedSocketArray_.end(), connection) ==
      connectedSocketArray_.end()) {
    connectedSocketArray_.push_back(connection);
  }
}

void WebSocketServerController::didReceiveData(QNWebSocketServer*, const std::string& data,
                                               const QNConnection& connection) {
  if (zeph::log::enabled(zeph::log::Level::Debug)) {
    zeph::log::write(zeph::log::Level::Debug, kControllerTag, data);
  }
  receiveQ_.post([this, data, connection] {
    if (!handler_) return;
    WebSocketReply reply = handler_(data);
    // To the asker only; dropped when it has gone meanwhile.
    if (reply.text) ::writeWebSocketFrame(connection, *reply.text);
    if (reply.after) reply.after();
  });
}

void WebSocketServerController::clientDisconnected(QNWebSocketServer*,
                                                   const QNConnection& connection) {
  zeph::log::writef(zeph::log::Level::Info, kControllerTag, "Disconnected from client: %llu",
                    static_cast<unsigned long long>(connection->id()));
  std::lock_guard<std::mutex> lock(connectedSocketArrayMutex_);
  auto it = std::find(connectedSocketArray_.begin(), connectedSocketArray_.end(), connection);
  if (it != connectedSocketArray_.end()) connectedSocketArray_.erase(it);
}

void WebSocketServerController::couldNotParseRawData(QNWebSocketServer*,
                                                     const std::vector<uint8_t>&,
                                                     const QNConnection&,
                                                     const std::string& error) {
  zeph::log::writef(zeph::log::Level::Warning, kControllerTag, "QNWebSocketServer error: %s",
                    error.c_str());
}

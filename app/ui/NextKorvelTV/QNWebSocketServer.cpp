/*
 * Wraps the platform's WebSocket server and turns its listener callbacks into delegate calls on
 * the delegate's serial queue. A connection is listed when it opens and unlisted when it closes;
 * broadcasts walk that list under connectionsMutex_, while the delegate calls run with the mutex
 * free. Messages are posted with a raw pointer to the server, so destruction first stops the
 * socket and then flushes the queue. The free functions at the end build the digest and frame
 * forms of the protocol.
 */
#include "QNWebSocketServer.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>

#include "platform/log/log.h"

namespace {
constexpr const char* kTag = "QNWebSocketServer";
}

std::unique_ptr<QNWebSocketServer> QNWebSocketServer::create(
    const zeph::net::WebSocketServerOptions& options, QNWebSocketServerDelegate* delegate) {
  // The constructor is private, so std::make_unique cannot reach it. The object has to exist
  // before start(), which takes it as the listener.
  std::unique_ptr<QNWebSocketServer> server(new QNWebSocketServer(delegate));
  std::string error;
  server->socket_ = zeph::net::WebSocketServer::start(options, server.get(), &error);
  if (!server->socket_) {
    zeph::log::writef(zeph::log::Level::Error, kTag, "QNWebSockerServer failed to initialize: %s",
                      error.c_str());
    return nullptr;
  }
  return server;
}

QNWebSocketServer::QNWebSocketServer(QNWebSocketServerDelegate* delegate) : delegate_(delegate) {}

QNWebSocketServer::~QNWebSocketServer() {
  // The order matters: once the socket is stopped, the empty block queues behind the messages
  // already posted, and sync returns only after they have run.
  if (socket_) socket_->stop();
  // Messages handed to the server queue must not outlive the server they name.
  if (auto* d = delegate()) d->getServerQueue().sync([] {});
}

uint16_t QNWebSocketServer::port() const { return socket_ ? socket_->boundPort() : 0; }

const std::string& QNWebSocketServer::token() const {
  // Gives the returned reference something lasting to point to when there is no socket.
  static const std::string none;
  return socket_ ? socket_->token() : none;
}

size_t QNWebSocketServer::clientCount() const {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  return connections_.size();
}

void QNWebSocketServer::send(std::string_view text) {
  auto message = std::make_shared<const std::string>(text);
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  for (const auto& c : connections_) {
    // The list also holds connections still in their handshake; isOpen() passes over those and the
    // ones already closing.
    if (c->isOpen()) c->sendText(message);
  }
}

void QNWebSocketServer::connectionOpened(const zeph::net::WebSocketConnectionPtr& connection) {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  connections_.push_back(connection);
}

void QNWebSocketServer::handshakeCompleted(const zeph::net::WebSocketConnectionPtr& connection) {
  if (auto* d = delegate()) {
    // Capturing by reference is enough here because sync returns only after the block has run.
    d->getServerQueue().sync([&] { d->didAcceptConnection(this, connection); });
  }
}

void QNWebSocketServer::messageReceived(const zeph::net::WebSocketConnectionPtr& connection,
                                        std::string message) {
  if (auto* d = delegate()) {
    // Nothing waits for this block, so it owns the message and shares the connection. The delegate
    // is the one read on arrival: a later setDelegate does not redirect messages already queued.
    d->getServerQueue().post([this, d, connection, message = std::move(message)] {
      d->didReceiveData(this, message, connection);
    });
  }
}

void QNWebSocketServer::connectionRefused(const zeph::net::WebSocketConnectionPtr& connection,
                                          std::vector<uint8_t> raw, const std::string& reason) {
  if (auto* d = delegate()) {
    d->getServerQueue().sync([&] { d->couldNotParseRawData(this, raw, connection, reason); });
  }
}

void QNWebSocketServer::connectionClosed(const zeph::net::WebSocketConnectionPtr& connection) {
  {
    // The lock ends with this scope, before the delegate is called; a delegate that asks for
    // clientCount() or calls send() from its queue would otherwise block on it.
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    auto it = std::find(connections_.begin(), connections_.end(), connection);
    if (it != connections_.end()) connections_.erase(it);
  }
  if (auto* d = delegate()) {
    d->getServerQueue().sync([&] { d->clientDisconnected(this, connection); });
  }
}

std::string sha1base64(std::string_view text) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // For the 20 digest bytes this is 4 * (22 / 3) + 1 = 29: 28 characters and the terminating NUL
  // that EVP_EncodeBlock writes but leaves out of its result.
  unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<size_t>(n));
}

std::vector<uint8_t> webSocketFrameData(std::string_view payload) {
  std::vector<uint8_t> frame{0x81};
  uint64_t n = payload.size();
  // Lengths go out high byte first, and each cast keeps the low 8 bits. 5 bytes give 05; 300 gives
  // 126, 01, 2C; 65536 gives 127 and the eight bytes 00 00 00 00 00 01 00 00.
  if (n < 126) {
    frame.push_back(static_cast<uint8_t>(n));
  } else if (n < 65536) {
    frame.push_back(126);
    frame.push_back(static_cast<uint8_t>(n >> 8));
    frame.push_back(static_cast<uint8_t>(n));
  } else {
    frame.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<uint8_t>(n >> shift));
  }
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

void writeWebSocketFrame(const QNConnection& connection, std::string_view message) {
  if (connection) connection->sendText(message);
}

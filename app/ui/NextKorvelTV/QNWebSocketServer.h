// The small WebSocket server through which the local HTML pages reach the application. It
// runs on platform/net (one I/O thread) and moves every delegate call to the owner's
// serial server queue: accept, disconnect and error waited for, messages not.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/executor.h"
#include "platform/net/websocket_server.h"

class QNWebSocketServer;

// One connection ("connection socket"); stays valid after it closes, when writes do nothing.
using QNConnection = std::shared_ptr<zeph::net::WebSocketConnection>;

class QNWebSocketServerDelegate {
 public:
  virtual ~QNWebSocketServerDelegate() = default;
  // The serial queue every call below runs on.
  virtual zeph::foundation::SerialQueue& getServerQueue() = 0;
  // The handshake reply has been written.
  virtual void didAcceptConnection(QNWebSocketServer* server, const QNConnection& connection) = 0;
  // A complete text message.
  virtual void didReceiveData(QNWebSocketServer* server, const std::string& data,
                              const QNConnection& connection) = 0;
  virtual void clientDisconnected(QNWebSocketServer* server, const QNConnection& connection) = 0;
  // The opening request or a frame was refused; the connection is then closed.
  virtual void couldNotParseRawData(QNWebSocketServer* server, const std::vector<uint8_t>& raw,
                                    const QNConnection& connection, const std::string& error) = 0;
};

class QNWebSocketServer : private zeph::net::WebSocketServerListener {
 public:
  // Listens on 127.0.0.1 at options.port (0: a free port). Null, logged, when it cannot.
  static std::unique_ptr<QNWebSocketServer> create(const zeph::net::WebSocketServerOptions& options,
                                                   QNWebSocketServerDelegate* delegate);
  // Closes every connection (1001) and waits for the delegate calls that follow; never
  // from the server queue itself.
  ~QNWebSocketServer() override;
  QNWebSocketServer(const QNWebSocketServer&) = delete;
  QNWebSocketServer& operator=(const QNWebSocketServer&) = delete;

  uint16_t port() const;             // the bound port
  const std::string& token() const;  // the token pages must present; never log it
  QNWebSocketServerDelegate* delegate() const { return delegate_.load(); }
  void setDelegate(QNWebSocketServerDelegate* delegate) { delegate_.store(delegate); }

  // Connections from TCP accept until closed, including those in the handshake.
  size_t clientCount() const;
  // Frames the text once and writes it to every open connection.
  void send(std::string_view text);

 private:
  explicit QNWebSocketServer(QNWebSocketServerDelegate* delegate);

  void connectionOpened(const zeph::net::WebSocketConnectionPtr& connection) override;
  void handshakeCompleted(const zeph::net::WebSocketConnectionPtr& connection) override;
  void messageReceived(const zeph::net::WebSocketConnectionPtr& connection,
                       std::string message) override;
  void connectionRefused(const zeph::net::WebSocketConnectionPtr& connection,
                         std::vector<uint8_t> raw, const std::string& reason) override;
  void connectionClosed(const zeph::net::WebSocketConnectionPtr& connection) override;

  std::atomic<QNWebSocketServerDelegate*> delegate_;
  mutable std::mutex connectionsMutex_;
  std::vector<QNConnection> connections_;
  std::unique_ptr<zeph::net::WebSocketServer> socket_;
};

// Base64 (with padding) of the SHA-1 digest of the text's bytes: 28 characters.
std::string sha1base64(std::string_view text);
// One unmasked final text frame: 0x81, the shortest length form, the payload.
std::vector<uint8_t> webSocketFrameData(std::string_view payload);
// Writes the message to one connection as one text frame.
void writeWebSocketFrame(const QNConnection& connection, std::string_view message);

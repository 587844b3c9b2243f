// A WebSocket server (RFC 6455) for pages on this machine: it listens on 127.0.0.1 only,
// admits an opening request only with the launch token, a local Host and a known Origin,
// bounds every connection and keeps connections still in their handshake apart from open
// pages, and runs all socket work on one I/O thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zeph::net {

// What an opening request must satisfy. The request line must be "GET /?token=T HTTP/1.1".
struct HandshakeRules {
  uint16_t port = 0;  // the bound port: Host must be 127.0.0.1:port or localhost:port
  std::string token;  // T, compared in constant time
  std::vector<std::string> origins{"null",
                                   "file://"};  // an Origin, when sent, must be one of these
  size_t maxRequestBytes = 8 * 1024;
};

struct HandshakeVerdict {
  enum class Kind { kIncomplete, kAccept, kRefuse };
  Kind kind = Kind::kIncomplete;
  int status = 0;      // 400 or 403 for a refusal
  std::string reason;  // why it was refused; never contains the token
  std::string key;     // Sec-WebSocket-Key of an accepted request
};

// Checks the bytes received so far of an opening request. kIncomplete asks for more
// bytes; a request larger than the limit, or followed by further bytes, is refused.
HandshakeVerdict checkOpeningRequest(std::string_view bytes, const HandshakeRules& rules);

struct WebSocketServerOptions {
  uint16_t port = 0;  // 0 binds a free port (see boundPort())
  std::string token;  // empty: a fresh random token is made
  std::vector<std::string> origins{"null", "file://"};
  // Open connections (a valid opening request received); beyond: 503 and close. Connections
  // still in their opening handshake never count here, so silent sockets cannot take a page's
  // place.
  size_t maxConnections = 64;
  // Connections still waiting for their opening request. One more crowds out the oldest of
  // them (closed without a reply), so that a page's prompt request always gets through.
  size_t maxHandshakes = 16;
  size_t maxRequestBytes = 8 * 1024;               // opening request
  std::chrono::milliseconds requestTimeout{2000};  // opening request complete within
  std::chrono::milliseconds closeTimeout{1000};    // closing handshake and release
  size_t maxMessageBytes = 1 << 20;                // larger messages close the connection (1009)
  size_t maxPendingOutput = 32u << 20;             // unsent output beyond this drops the page
};

// One connection. The handle stays valid after the connection ends; sending then does nothing.
class WebSocketConnection {
 public:
  virtual ~WebSocketConnection() = default;
  // Queues one text message (UTF-8), sent as one frame. Callable from any thread; messages
  // queued from one thread leave in the order queued.
  virtual void sendText(std::shared_ptr<const std::string> message) = 0;
  void sendText(std::string_view message) {
    sendText(std::make_shared<const std::string>(message));
  }
  virtual bool isOpen() const = 0;  // handshake done and not yet closing
  virtual uint64_t id() const = 0;  // unique within a server, in accept order
};

using WebSocketConnectionPtr = std::shared_ptr<WebSocketConnection>;

// Told about connections, on the server's I/O thread, in order per connection:
// connectionOpened, then handshakeCompleted and messages, or connectionRefused; and always
// connectionClosed last. While a call runs, no other socket work proceeds.
class WebSocketServerListener {
 public:
  virtual ~WebSocketServerListener() = default;
  virtual void connectionOpened(const WebSocketConnectionPtr& connection) = 0;
  virtual void handshakeCompleted(const WebSocketConnectionPtr& connection) = 0;
  virtual void messageReceived(const WebSocketConnectionPtr& connection, std::string message) = 0;
  // The opening request or a frame was refused, or the page fell too far behind; raw holds
  // the refused request's bytes (with the token blanked) when there are any.
  virtual void connectionRefused(const WebSocketConnectionPtr& connection, std::vector<uint8_t> raw,
                                 const std::string& reason) = 0;
  virtual void connectionClosed(const WebSocketConnectionPtr& connection) = 0;
};

class WebSocketServer {
 public:
  // Binds 127.0.0.1:port and starts the I/O thread. Null with *error set on failure.
  static std::unique_ptr<WebSocketServer> start(const WebSocketServerOptions& options,
                                                WebSocketServerListener* listener,
                                                std::string* error);
  virtual ~WebSocketServer() = default;  // stops first
  virtual uint16_t boundPort() const = 0;
  virtual const std::string& token() const = 0;
  // Connections from TCP accept until closed, including those still in the handshake.
  virtual size_t connectionCount() const = 0;
  // Of those, the ones whose opening request was accepted (counted against maxConnections).
  virtual size_t openConnectionCount() const = 0;
  // Closes every connection (open ones with 1001), waits for them within the close time-out
  // and joins the I/O thread. Not from a listener call. The listener hears every close.
  virtual void stop() = 0;
};

// A fresh 128-bit random token in lower-case hexadecimal.
std::string makeToken();

// Runs one server-side connection over an in-memory stream fed with input (which then
// ends), and returns the bytes the server wrote. The request (through its blank line) is
// given first, the rest once the server has answered it. For the fuzzer and tests.
std::string runConnectionInMemory(std::string_view input, const WebSocketServerOptions& options,
                                  WebSocketServerListener* listener);

}  // namespace zeph::net

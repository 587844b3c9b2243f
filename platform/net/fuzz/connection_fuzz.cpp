// Fuzzes one server connection over an in-memory stream. An input whose first byte is even
// is preceded by a valid opening request, so that frames are reached.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net/websocket_server.h"

namespace {

// Answers the handshake and each message, so that the sending side runs too and not just the
// parser.
class Echo : public zeph::net::WebSocketServerListener {
 public:
  void connectionOpened(const zeph::net::WebSocketConnectionPtr&) override {}
  void handshakeCompleted(const zeph::net::WebSocketConnectionPtr& c) override {
    c->sendText("hello");
  }
  void messageReceived(const zeph::net::WebSocketConnectionPtr& c, std::string m) override {
    c->sendText(m);
  }
  void connectionRefused(const zeph::net::WebSocketConnectionPtr&, std::vector<uint8_t>,
                         const std::string&) override {}
  void connectionClosed(const zeph::net::WebSocketConnectionPtr&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zeph::net::WebSocketServerOptions options;
  // Port and token must equal those in the canned request below, or it would be refused and no
  // frame reached.
  options.port = 51000;
  options.token = "00112233445566778899aabbccddeeff";
  options.maxMessageBytes = 64 * 1024;
  std::string input;
  // An even first byte only selects the canned request and is then removed. An odd one stays in
  // the input: "GET" starts with 'G', 71, so a raw request passes through whole.
  if (size > 0 && data[0] % 2 == 0) {
    input =
        "GET /?token=00112233445566778899aabbccddeeff HTTP/1.1\r\nHost: 127.0.0.1:51000\r\n"
        "Upgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    data++;
    size--;
  }
  input.append(reinterpret_cast<const char*>(data), size);
  Echo echo;
  zeph::net::runConnectionInMemory(input, options, &echo);
  return 0;
}

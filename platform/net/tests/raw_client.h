// A blocking TCP client on 127.0.0.1 for tests: hand-written opening requests and frames,
// bounded reads, and a check that the server closed the connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zeph::net::test {

// RFC 6455's example key and the accept value it gives.
inline constexpr const char* kExampleKey = "dGhlIHNhbXBsZSBub25jZQ==";
inline constexpr const char* kExampleAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

inline std::string openingRequest(uint16_t port, const std::string& token,
                                  const std::string& extraHeaders = "") {
  return "GET /?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + kExampleKey +
         "\r\nSec-WebSocket-Version: 13\r\n" + extraHeaders + "\r\n";
}

// A client frame: first byte as given (FIN, RSV, opcode), payload masked with a fixed key
// unless mask is false. lengthForm 0 picks the shortest; 126 or 127 forces that form.
inline std::string clientFrame(uint8_t first, std::string_view payload, bool mask = true,
                               int lengthForm = 0) {
  std::string f(1, static_cast<char>(first));
  uint8_t maskBit = mask ? 0x80 : 0;
  uint64_t n = payload.size();
  int form = lengthForm ? lengthForm : (n < 126 ? 0 : n < 65536 ? 126 : 127);
  if (form == 0) {
    f += static_cast<char>(maskBit | n);
  } else if (form == 126) {
    f += static_cast<char>(maskBit | 126);
    for (int s = 8; s >= 0; s -= 8) f += static_cast<char>((n >> s) & 0xFF);
  } else {
    f += static_cast<char>(maskBit | 127);
    for (int s = 56; s >= 0; s -= 8) f += static_cast<char>((n >> s) & 0xFF);
  }
  const uint8_t key[4] = {0x37, 0xFA, 0x21, 0x3D};
  if (mask) f.append(reinterpret_cast<const char*>(key), 4);
  for (size_t i = 0; i < payload.size(); ++i) {
    f += static_cast<char>(payload[i] ^ (mask ? key[i % 4] : 0));
  }
  return f;
}

// An unmasked server frame as the server should write it, for comparisons.
inline std::string serverFrame(uint8_t first, std::string_view payload) {
  std::string f = clientFrame(first, payload, false);
  return f;
}

inline std::string closePayload(uint16_t code) {
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    int one = 1;
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool send(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads until `want` bytes have arrived, the peer closes, or the time is up.
  std::string read(size_t want, int timeoutMs = 2000) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < want && !eof_) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      end - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) break;
      char buf[65536];
      size_t ask = std::min(sizeof buf, want - got.size());
      ssize_t n = ::recv(fd_, buf, ask, 0);
      if (n <= 0) {
        eof_ = true;
        break;
      }
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

  // The HTTP response head (through the blank line), or what came before a close.
  std::string readResponseHead(int timeoutMs = 2000) {
    std::string got;
    while (got.find("\r\n\r\n") == std::string::npos) {
      std::string one = read(1, timeoutMs);
      if (one.empty()) break;
      got += one;
    }
    return got;
  }

  // Sends the opening request and reads the reply head; true on 101.
  bool handshake(uint16_t port, const std::string& token) {
    if (!send(openingRequest(port, token))) return false;
    return readResponseHead().rfind("HTTP/1.1 101 ", 0) == 0;
  }

  // True when the server ends the connection within the time (any further bytes go to *rest).
  bool waitClosed(int timeoutMs, std::string* rest = nullptr) {
    std::string more = read(SIZE_MAX, timeoutMs);
    if (rest) *rest = more;
    return eof_;
  }

 private:
  int fd_ = -1;
  bool eof_ = false;
};

}  // namespace zeph::net::test

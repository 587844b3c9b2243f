/*
 * Serves static pages over loopback HTTP. start() binds the socket and launches acceptLoop, which
 * hands each accepted connection to a detached thread; that thread reads up to the blank line
 * ending the headers, passes the bytes to answer() and sends back what it returns. answer()
 * touches no connection state, so it can be called without a socket. The detached threads use the
 * server object, so serving_, guarded by mutex_, counts them and the destructor waits for zero.
 */
#include "page_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace zeph::bridgerun {

namespace {

// Tested before each read, not after, so a request can grow to 8192 + 2048 = 10240 bytes before it
// is dropped.
constexpr size_t kMaxRequest = 8 * 1024;
constexpr int kMaxServing = 32;
constexpr int kRequestMs = 2000;

// The match is case-sensitive, so ".HTML" falls through to octet-stream. With the nosniff header
// that answer() sends, browsers go by this type, and scripts and styles need an exact entry.
const char* contentType(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".json") return "application/json";
  if (ext == ".woff2") return "font/woff2";
  return "application/octet-stream";
}

std::string status(int code, const char* text, const std::string& body = {}) {
  return "HTTP/1.1 " + std::to_string(code) + " " + text +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path's percent escapes decoded; nothing for a broken escape.
std::optional<std::string> decodePath(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    // Two characters must follow the percent sign: "%4" is rejected here, while "%41" passes and
    // gives 4 * 16 + 1 = 65, the letter A.
    if (i + 2 >= raw.size()) return std::nullopt;
    const int hi = hexDigit(raw[i + 1]), lo = hexDigit(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// send() may take part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error return; without it SIGPIPE would end the process.
void writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

// error must point to a string, as every failure path writes through it. The root has to exist,
// because canonical() fails on a missing path.
std::unique_ptr<PageServer> PageServer::start(std::filesystem::path root, uint16_t port,
                                              std::string* error) {
  std::error_code ec;
  root = std::filesystem::canonical(root, ec);
  if (ec) {
    *error = "no page folder: " + ec.message();
    return nullptr;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname() below overwrites addr with the bound address, which is how port 0 becomes the
  // real port number.
  socklen_t length = sizeof addr;
  // A restart on the same port binds while the last run's connections linger in TIME_WAIT.
  const int reuse = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    *error = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  // From here the server owns fd, so the pipe failure below just returns and leaves the closing to
  // the destructor.
  std::unique_ptr<PageServer> server(new PageServer(std::move(root), fd, ntohs(addr.sin_port)));
  if (::pipe2(server->wake_, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  // Started last, once wake_ is filled in, since acceptLoop polls it. The raw pointer stays valid
  // because the destructor joins this thread.
  server->acceptor_ = std::thread([s = server.get()] { s->acceptLoop(); });
  return server;
}

PageServer::PageServer(std::filesystem::path root, int fd, uint16_t port)
    : root_(std::move(root)), fd_(fd), port_(port) {}

// The order matters: the byte wakes the poll, the join ensures that serving_ can no longer rise,
// and then the wait lets it fall to zero. Closing the descriptors earlier would pull them from
// under a running accept loop.
PageServer::~PageServer() {
  stopping_ = true;
  if (wake_[1] >= 0) {
    const char b = 0;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
  }
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return serving_ == 0; });
  }
  if (fd_ >= 0) ::close(fd_);
  for (int f : wake_)
    if (f >= 0) ::close(f);
}

std::string PageServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void PageServer::acceptLoop() {
  while (!stopping_) {
    // The poll has no timeout, so setting stopping_ alone would not end it; the pipe's read end is
    // what wakes it.
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents || stopping_) return;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    {
      std::lock_guard lock(mutex_);
      // Over the limit the client is closed without an HTTP answer.
      if (serving_ >= kMaxServing) {
        ::close(client);
        continue;
      }
      // Counted before the thread exists, so the destructor cannot see zero while a connection is
      // about to be served.
      ++serving_;
    }
    std::thread([this, client] {
      serve(client);
      ::close(client);
      // The notification is sent with mutex_ held: the destructor cannot get past its wait, and
      // destroy idle_, until notify_all has returned.
      std::lock_guard lock(mutex_);
      --serving_;
      idle_.notify_all();
    }).detach();
  }
}

void PageServer::serve(int fd) {
  std::string request;
  char buffer[2048];
  // One deadline covers the whole header, so a client sending a byte at a time gains no extra
  // time. Timeouts, oversized requests and early closes end without an answer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestMs);
  while (request.find("\r\n\r\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || request.size() > kMaxRequest) return;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<size_t>(n));
  }
  writeAll(fd, answer(request));
}

std::string PageServer::answer(const std::string& request) const {
  const size_t lineEnd = request.find("\r\n");
  if (lineEnd == std::string::npos) return status(400, "Bad Request");
  std::istringstream line(request.substr(0, lineEnd));
  std::string method, target, version;
  line >> method >> target >> version;
  if (version.rfind("HTTP/1.", 0) != 0 || target.empty() || target[0] != '/')
    return status(400, "Bad Request");
  if (method != "GET" && method != "HEAD") return status(405, "Method Not Allowed");
  // The query is cut before decoding, so an escaped "%3F" remains part of the file name.
  const std::string rawPath = target.substr(0, target.find_first_of("?#"));
  std::optional<std::string> path = decodePath(rawPath);
  // A NUL would end the name early in the system calls that take C strings.
  if (!path || path->find('\0') != std::string::npos) return status(400, "Bad Request");
  // Only the pages' folders, and no step up.
  std::vector<std::string> parts;
  // Splitting follows decoding, so "%2e%2e" is caught as ".." and "%2F" separates parts.
  // "/html//a/./b.js" gives html, a, b.js.
  std::stringstream split(path->substr(1));
  for (std::string part; std::getline(split, part, '/');) {
    if (part == "..") return status(400, "Bad Request");
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  if (parts.empty() || (parts[0] != "html_melk" && parts[0] != "html"))
    return status(404, "Not Found", "not found");
  std::filesystem::path file = root_;
  for (const auto& part : parts) file /= part;
  std::error_code ec;
  // Symbolic links are resolved here, so a link inside a folder that leads out of it fails the
  // prefix test below.
  const std::filesystem::path real = std::filesystem::canonical(file, ec);
  std::error_code folderError;
  const std::filesystem::path folder = std::filesystem::canonical(root_ / parts[0], folderError);
  // The added slash keeps "/srv/html_melk/a" from matching the folder "/srv/html". It also makes a
  // request for the folder itself a 404.
  const std::string realText = real.string(), folderText = folder.string() + "/";
  if (ec || folderError || realText.compare(0, folderText.size(), folderText) != 0 ||
      !std::filesystem::is_regular_file(real, ec))
    return status(404, "Not Found", "not found");
  std::ifstream in(real, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened has its fail bit set and ends here.
  if (!in.good() && !in.eof()) return status(500, "Internal Server Error");
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(contentType(real)) +
                     "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                     "Referrer-Policy: no-referrer\r\nConnection: close\r\n\r\n";
  // HEAD carries the Content-Length that GET would, without the body.
  return method == "HEAD" ? head : head + body;
}

}  // namespace zeph::bridgerun

// The WebSocket server on Boost.Beast over Boost.Asio. Beast does the framing and every
// frame check of RFC 6455 (masking, reserved bits, control frames, lengths, UTF-8, close
// codes); this file decides who may connect and bounds what a connection may hold.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "websocket_server.h"

// Boost 1.74's coroutine header uses std::exchange without including <utility>.
#include <utility>
// clang-format off
#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
// clang-format on

namespace zeph::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using beast::error_code;

namespace {

using Request = http::request<http::empty_body>;

// Decides which connections may become open pages, then runs each one over Beast. BeastServer
// accepts sockets and gives each to a Session, which reads and checks the opening request itself
// before it hands the parsed request to Beast. Sessions, the tables in Core and the listener calls
// belong to the one I/O thread while it runs; other threads send through a Handle, which queues
// under a mutex and posts a flush. A session usually closes its stream and lets the pending
// operation fail, and that handler reaches end(), where places are given back and the listener is
// told. A Handle points at Core without owning it, so every handle must be detached before Core
// goes.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The lengths are compared openly, but CRYPTO_memcmp takes the same time wherever the bytes
// differ, so timing does not tell how much of a guess was right. An empty first argument never
// matches, so even a rule with an empty token admits nobody.
bool constantTimeEquals(std::string_view a, std::string_view b) {
  if (a.empty() || a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Base64 of 16 bytes: 22 characters of the alphabet and "==".
bool isValidKey(std::string_view key) {
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (size_t i = 0; i < 22; ++i) {
    char c = key[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

HandshakeVerdict refusal(int status, std::string reason) {
  HandshakeVerdict v;
  v.kind = HandshakeVerdict::Kind::kRefuse;
  v.status = status;
  v.reason = std::move(reason);
  return v;
}

// The first failed check decides the status and the reason, so the order matters: a request with
// both a wrong token and a foreign Host is reported for its token. 400 stands for a malformed
// request, 403 for a well-formed one that is not entitled.
HandshakeVerdict checkRequest(const Request& req, const HandshakeRules& rules) {
  // Beast writes the version as major times ten plus minor, so 11 is HTTP/1.1.
  if (req.version() != 11) return refusal(400, "not HTTP/1.1");
  if (req.method_string() != "GET") return refusal(400, "method is not GET");
  std::string_view target(req.target().data(), req.target().size());
  // Without a "?" find() returns npos and the whole target is compared. A plain "/" therefore
  // passes here and is refused below for its missing token, with 403 instead of 400.
  if (target.substr(0, target.find('?')) != "/") return refusal(400, "path is not /");
  constexpr std::string_view kTokenPrefix = "/?token=";
  // All that follows the prefix must be the token, with no further parameters and no
  // percent-decoding: "&x=1" behind a correct token already makes the lengths differ.
  if (target.substr(0, kTokenPrefix.size()) != kTokenPrefix ||
      !constantTimeEquals(target.substr(kTokenPrefix.size()), rules.token)) {
    return refusal(403, "missing or wrong token");
  }
  // Refuses a missing Host as well as a repeated one, so the lookup below has just one value it
  // can return.
  if (req.count(http::field::host) != 1) return refusal(400, "no single Host");
  std::string_view host(req[http::field::host].data(), req[http::field::host].size());
  std::string port = std::to_string(rules.port);
  // The port is part of the comparison, so a bare "localhost" is refused. A page loaded under some
  // other name that resolves to loopback sends that name here and is refused too.
  if (!equalsIgnoringCase(host, "127.0.0.1:" + port) &&
      !equalsIgnoringCase(host, "localhost:" + port)) {
    return refusal(403, "foreign Host");
  }
  size_t origins = req.count(http::field::origin);
  if (origins > 1) return refusal(400, "more than one Origin");
  // A request without an Origin passes, because clients other than browsers usually send none. One
  // that is sent must match an allowed entry exactly, including its case.
  if (origins == 1) {
    std::string_view origin(req[http::field::origin].data(), req[http::field::origin].size());
    bool known = false;
    for (const auto& allowed : rules.origins) known = known || origin == allowed;
    if (!known) return refusal(403, "foreign Origin");
  }
  if (!http::token_list{req[http::field::upgrade]}.exists("websocket")) {
    return refusal(400, "no Upgrade: websocket");
  }
  // Connection is a comma-separated list, so "keep-alive, Upgrade" must pass; exists() looks
  // through its entries and ignores case.
  if (!http::token_list{req[http::field::connection]}.exists("upgrade")) {
    return refusal(400, "no Connection: Upgrade");
  }
  if (req.count(http::field::sec_websocket_key) != 1) return refusal(400, "no single key");
  auto key = req[http::field::sec_websocket_key];
  if (!isValidKey(std::string_view(key.data(), key.size()))) return refusal(400, "malformed key");
  if (req.count(http::field::sec_websocket_version) != 1 ||
      req[http::field::sec_websocket_version] != "13") {
    return refusal(400, "version is not 13");
  }
  HandshakeVerdict v;
  v.kind = HandshakeVerdict::Kind::kAccept;
  // Copied out, because checkOpeningRequest() destroys the request that this key points into.
  v.key.assign(key.data(), key.size());
  return v;
}

// Starts a new parser on every call, so bytes must hold everything received since the first byte
// and not just the latest read. *out is filled once the request has parsed, even if checkRequest()
// then refuses it.
HandshakeVerdict parseOpeningRequest(std::string_view bytes, const HandshakeRules& rules,
                                     Request* out) {
  std::string_view head = bytes.substr(0, rules.maxRequestBytes);
  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(rules.maxRequestBytes));
  error_code ec;
  size_t used = parser.put(asio::buffer(head.data(), head.size()), ec);
  if (ec == http::error::need_more) {
    // An unfinished request that has already reached the limit is refused instead of waiting for
    // more. With a limit of 8192, 8191 unfinished bytes still ask for another read and 8192 do
    // not.
    if (bytes.size() >= rules.maxRequestBytes) return refusal(400, "request too large");
    return {};
  }
  if (ec) return refusal(400, "malformed request: " + ec.message());
  // A Content-Length of 4, for example, leaves the parser waiting for a body after the headers
  // have ended.
  if (!parser.is_done()) return refusal(400, "request has a body");
  // Bytes behind the blank line have already been taken off the stream, and Beast, which reads on
  // from the stream, would never see them.
  if (used != bytes.size()) return refusal(400, "data before the handshake reply");
  *out = parser.release();
  return checkRequest(*out, rules);
}

std::vector<uint8_t> blankToken(const std::string& raw, const std::string& token) {
  std::string copy = raw;
  // An empty token would be found at every position and replaced by nothing, and the loop would
  // never move on.
  if (!token.empty()) {
    for (size_t at = copy.find(token); at != std::string::npos; at = copy.find(token, at)) {
      // One asterisk per character keeps the length, so the other bytes stay at their offsets.
      copy.replace(at, token.size(), token.size(), '*');
    }
  }
  return std::vector<uint8_t>(copy.begin(), copy.end());
}

const char* statusText(int status) {
  switch (status) {
    case 403:
      return "Forbidden";
    case 503:
      return "Service Unavailable";
    default:
      return "Bad Request";
  }
}

// A TCP socket whose closing is bounded in time: after a close exchange the server sends
// FIN and reads what is left until the client closes, for at most the close time-out.
class LoopbackSocket {
 public:
  using executor_type = tcp::socket::executor_type;
  LoopbackSocket(tcp::socket socket, std::chrono::milliseconds closeTimeout)
      : socket(std::move(socket)), closeTimeout(closeTimeout) {}
  // With the three members Beast needs, this wrapper can stand in for the socket itself. Being a
  // type of this namespace, it also makes Beast pick the teardown and close functions below and
  // not its own for TCP sockets.
  executor_type get_executor() { return socket.get_executor(); }
  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return socket.async_read_some(buffers, std::forward<Handler>(handler));
  }
  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return socket.async_write_some(buffers, std::forward<Handler>(handler));
  }

  tcp::socket socket;
  std::chrono::milliseconds closeTimeout;
};

template <class Handler>
struct TeardownOp {
  TeardownOp(LoopbackSocket& s, Handler&& h)
      : socket(s), handler(std::move(h)), timer(s.get_executor()) {}
  // Only a reference: the socket lives in the session, which the handler keeps alive through
  // Beast's pending operation.
  LoopbackSocket& socket;
  Handler handler;
  asio::steady_timer timer;
  std::array<char, 512> scratch{};
  bool done = false;
};

template <class Op>
void drainForTeardown(const std::shared_ptr<Op>& op) {
  // The bytes are thrown away. Each successful read starts another, until the client closes or the
  // timer closes the socket; both arrive here as an error.
  op->socket.socket.async_read_some(asio::buffer(op->scratch), [op](error_code ec, size_t) {
    if (!ec) {
      drainForTeardown(op);
      return;
    }
    if (op->done) return;
    op->done = true;
    op->timer.cancel();
    error_code ignored;
    op->socket.socket.close(ignored);
    // Success is passed on however the drain ended, so a client that never closed its side does
    // not turn the teardown into a failure.
    std::move(op->handler)(error_code{});
  });
}

// Found by Beast through argument-dependent lookup when it closes a connection.
template <class Handler>
void async_teardown(beast::role_type, LoopbackSocket& socket, Handler&& handler) {
  using Op = TeardownOp<std::decay_t<Handler>>;
  auto op = std::make_shared<Op>(socket, std::forward<Handler>(handler));
  error_code ignored;
  // Only the sending side is shut. Closing a socket that still has unread data makes TCP send a
  // reset, which could destroy the close frame before the client has read it.
  socket.socket.shutdown(tcp::socket::shutdown_send, ignored);
  op->timer.expires_after(socket.closeTimeout);
  op->timer.async_wait([op](error_code ec) {
    if (ec) return;
    error_code ignored;
    op->socket.socket.close(ignored);  // the draining read ends and completes the teardown
  });
  drainForTeardown(op);
}

// Found by Beast when a time-out or failure closes the socket.
void beast_close_socket(LoopbackSocket& s) {
  error_code ignored;
  s.socket.close(ignored);
}

// Lowest-layer operations that differ between a TCP socket and the in-memory stream.
void closeStream(LoopbackSocket& s) {
  error_code ec;
  s.socket.close(ec);
}
void closeStream(beast::test::stream& s) { s.close(); }
void shutdownSend(LoopbackSocket& s) {
  error_code ec;
  s.socket.shutdown(tcp::socket::shutdown_send, ec);
}
// The in-memory stream needs no half-close: runConnectionInMemory() closes the peer itself, and
// that ends the drain of a refused session.
void shutdownSend(beast::test::stream&) {}

// Errors of the transport, such as end of file or a cancelled read, have another category and do
// not count. error::closed shares the WebSocket category but marks an ordinary close exchange, so
// it is left out.
bool isProtocolError(const error_code& ec) {
  return ec.category() == websocket::make_error_code(websocket::error::closed).category() &&
         ec != websocket::error::closed;
}

class Core;

// The handle the application holds; its queue of unsent messages is shared with the
// session on the I/O thread.
class Handle final : public WebSocketConnection {
 public:
  Handle(Core* core, uint64_t id) : core_(core), id_(id) {}

  void sendText(std::shared_ptr<const std::string> message) override;
  bool isOpen() const override { return open_.load(); }
  uint64_t id() const override { return id_; }

  void setOpen(bool open) { open_.store(open); }
  // I/O thread: the next message to send, or null; whether the page fell too far behind.
  std::shared_ptr<const std::string> front(bool* overflow) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared under the same lock that reads the queue: a message added before this is seen now,
    // and one added later posts a flush of its own.
    flushPosted_ = false;
    *overflow = overflow_;
    // The message stays in the queue until popFront(), so its bytes still count against the output
    // limit while it is being written.
    return queue_.empty() ? nullptr : queue_.front();
  }
  void popFront() {
    std::lock_guard<std::mutex> lock(mutex_);
    // detach() may have emptied the queue while a write was still under way.
    if (queue_.empty()) return;
    pending_ -= queue_.front()->size();
    queue_.pop_front();
  }
  // No more sending; the core may go once every handle is detached.
  void detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    // From here on sendText() returns before it touches core_. As both hold the mutex, a send
    // already in progress has finished its post by now.
    attached_ = false;
    open_.store(false);
    queue_.clear();
    pending_ = 0;
  }

 private:
  Core* const core_;
  const uint64_t id_;
  std::atomic<bool> open_{false};
  // Guards the queue and all the plain fields below it; open_ is atomic, so isOpen() takes no
  // lock.
  std::mutex mutex_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  size_t pending_ = 0;
  bool attached_ = true;
  // True while a flush waits in the I/O context, so a burst of a thousand sends posts one handler
  // and not a thousand.
  bool flushPosted_ = false;
  // Never cleared: after one message was left out, later ones are left out too, so the page cannot
  // receive a stream with a gap in it.
  bool overflow_ = false;
};

// Lets Core keep and call sessions without knowing their stream type, which is a TCP socket in the
// server and an in-memory stream in the runner.
class SessionBase {
 public:
  virtual ~SessionBase() = default;
  virtual void flushWrites() = 0;
  virtual void closeGoingAway() = 0;
  virtual void closeNow() = 0;
  virtual void detachHandle() = 0;
  // Still waiting for its opening request when a newer connection needs the place.
  virtual void crowdOut() = 0;
};

// What sessions share: options, listener, the list of live sessions, the connections still
// waiting for their opening request and the number of open ones (I/O thread only).
class Core {
 public:
  Core(asio::io_context& ioc, const WebSocketServerOptions& options,
       WebSocketServerListener* listener, uint16_t port)
      : ioc(ioc), options(options), listener(listener) {
    // The port that was really bound, since options.port may be 0 and the Host header has to name
    // the real one.
    rules.port = port;
    rules.token = options.token;
    rules.origins = options.origins;
    rules.maxRequestBytes = options.maxRequestBytes;
  }

  asio::io_context& ioc;
  const WebSocketServerOptions options;
  HandshakeRules rules;
  WebSocketServerListener* const listener;
  uint64_t nextId = 1;
  // Weak, so the map keeps no session alive. The handlers of pending operations own the session,
  // and it goes when the last of them is done.
  std::map<uint64_t, std::weak_ptr<SessionBase>> sessions;
  // A copy of the map's size that other threads can read without touching the map; openCount does
  // the same for open.
  std::atomic<size_t> count{0};
  std::set<uint64_t> handshaking;  // ids grow in accept order: the oldest first
  size_t open = 0;                 // admitted against maxConnections
  std::atomic<size_t> openCount{0};

  // A new connection is about to wait for its request: at the cap, the oldest waiting one
  // gives up its place (a page sends its request at once; a silent socket never does).
  void makeRoomForHandshake() {
    // At least one, because with a cap of 0 the loop would also run on an empty set and read its
    // first element.
    const size_t cap = std::max<size_t>(options.maxHandshakes, 1);
    while (handshaking.size() >= cap) {
      const uint64_t oldest = *handshaking.begin();
      // Removed here and not left to the session, whose end comes in a later handler; until then
      // the loop would find the same id again. With a cap of 16 and 16 waiting, one round leaves
      // 15 and the newcomer makes it 16.
      handshaking.erase(handshaking.begin());
      auto it = sessions.find(oldest);
      if (it == sessions.end()) continue;
      if (auto s = it->second.lock()) s->crowdOut();
    }
  }
  void leaveHandshake(uint64_t id) { handshaking.erase(id); }
  bool admit() {
    // Each success must be matched by one release(); the session remembers that in admitted_.
    if (open >= options.maxConnections) return false;
    openCount.store(++open);
    return true;
  }
  void release() { openCount.store(--open); }

  void add(uint64_t id, std::weak_ptr<SessionBase> s) {
    sessions[id] = std::move(s);
    count.store(sessions.size());
  }
  void remove(uint64_t id) {
    sessions.erase(id);
    // The count changes under the mutex so that waitForNoSessions() cannot test the old value,
    // miss the notification and then sleep until its limit.
    std::lock_guard<std::mutex> lock(countMutex_);
    count.store(sessions.size());
    countChanged_.notify_all();
  }
  bool waitForNoSessions(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(countMutex_);
    return countChanged_.wait_for(lock, limit, [&] { return count.load() == 0; });
  }
  void flush(uint64_t id) {
    // The session is looked up by id because it may have ended between the post and this call, and
    // then there is nothing to flush.
    auto it = sessions.find(id);
    if (it == sessions.end()) return;
    if (auto s = it->second.lock()) s->flushWrites();
  }
  template <class F>
  void forEachSession(F f) {
    // Strong pointers are collected first, so that f may cause sessions to leave the map without
    // disturbing the iteration, and each one lives through its own call.
    std::vector<std::shared_ptr<SessionBase>> live;
    for (auto& [id, weak] : sessions) {
      if (auto s = weak.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) f(*s);
  }

 private:
  std::mutex countMutex_;
  std::condition_variable countChanged_;
};

void Handle::sendText(std::shared_ptr<const std::string> message) {
  if (!message) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!attached_ || overflow_) return;
  // With a limit of 4 MiB and messages of 64 KiB, 64 unsent ones fit exactly and the 65th sets the
  // flag. A single message over the limit sets it even when the queue is empty.
  if (pending_ + message->size() > core_->options.maxPendingOutput) {
    overflow_ = true;
  } else {
    pending_ += message->size();
    queue_.push_back(std::move(message));
  }
  // Posted after an overflow as well, since flushWrites() on the I/O thread is what notices the
  // flag and drops the page. The post is made under the mutex, so detach() cannot come between the
  // test of attached_ and the use of core_.
  if (!flushPosted_) {
    flushPosted_ = true;
    asio::post(core_->ioc, [core = core_, id = id_] { core->flush(id); });
  }
}

template <class Stream>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(Core& core, Stream stream)
      : core_(core),
        handle_(std::make_shared<Handle>(&core, core.nextId++)),
        ws_(std::move(stream)),
        timer_(core.ioc) {}
  // Covers sessions that never reached end(), such as those destroyed together with the I/O
  // context.
  ~Session() override { handle_->detach(); }

  // Must be called on a session already held by a shared_ptr, and therefore not from the
  // constructor. It is registered before the listener hears of it, so connectionCount() already
  // includes it during connectionOpened.
  void start() {
    core_.add(handle_->id(), this->weak_from_this());
    core_.handshaking.insert(handle_->id());
    core_.listener->connectionOpened(handle_);
    // Armed once for the whole request; readRequest() does not renew it, so sending a byte now and
    // then gains no time.
    armTimer(core_.options.requestTimeout, true);
    readRequest();
  }

  // Beyond the connection cap: 503, then close; the listener never hears of it.
  void refuseBusy() {
    // The session is never added to Core, so it is not counted and end() makes no connectionClosed
    // call for it.
    state_ = State::kRefusing;
    armTimer(core_.options.closeTimeout, false);
    writeRefusal(503);
  }

  void flushWrites() override {
    bool overflow = false;
    // Called before the state is tested, because it also clears flushPosted_. Returning first
    // would leave the flag set, and no later send would post a flush.
    auto message = handle_->front(&overflow);
    if (state_ != State::kOpen) return;
    if (overflow) {
      // The page does not read: drop it rather than hold ever more output.
      if (!dropped_) {
        // The session ends in a later handler, so another flush may arrive before that; the flag
        // keeps the refusal from being reported twice.
        dropped_ = true;
        refuseOpen("unsent output over the limit");
        closeNow();
      }
      return;
    }
    // Beast allows one write at a time, and no message may follow a close frame. The handler of
    // the running write calls back here, which also keeps messages in the order they were queued.
    if (writing_ || closing_ || !message) return;
    writing_ = true;
    ws_.text(true);
    // The handler holds the message, so the buffer stays valid even if detach() clears the queue
    // during the write.
    ws_.async_write(asio::buffer(*message),
                    [self = this->shared_from_this(), message](error_code ec, size_t) {
                      self->writing_ = false;
                      // Ending the session is left to the handler of the pending read or close.
                      if (ec) return;
                      self->handle_->popFront();
                      self->flushWrites();
                    });
  }

  void closeGoingAway() override {
    // Before the handshake is done and during a refusal the client cannot be sent a WebSocket
    // frame, so the stream is simply closed.
    if (state_ != State::kOpen) {
      closeNow();
      return;
    }
    startClose(websocket::close_code::going_away);
  }

  // Closes the stream and nothing else: the operation pending on it fails, and its handler goes on
  // to end().
  void closeNow() override { closeStream(beast::get_lowest_layer(ws_)); }
  void detachHandle() override { handle_->detach(); }
  void crowdOut() override {
    // Set before the close, so that onRequestBytes() can tell this end from a client that simply
    // left.
    crowdedOut_ = true;
    closeNow();  // the pending request read ends and reports it
  }

  // The in-memory runner hands its stream over before start().
  Stream& stream() { return ws_.next_layer(); }

 private:
  // kHandshake lasts until Beast has sent its reply, kRefusing covers the refusal and the drain
  // after it, and kOpen includes the close exchange, which closing_ marks. Nothing leaves kEnded.
  enum class State { kHandshake, kRefusing, kOpen, kEnded };

  void armTimer(std::chrono::milliseconds limit, bool closeOnExpiry) {
    // Cancelling cannot call back a handler that is already queued as expired. Such a handler
    // carries an older number, say 1 when the timer is now at 2, and returns without effect.
    unsigned generation = ++timerGeneration_;
    timer_.expires_after(limit);
    timer_.async_wait([self = this->shared_from_this(), generation, closeOnExpiry](error_code ec) {
      if (ec || generation != self->timerGeneration_ || self->state_ == State::kOpen) return;
      // Both kinds of expiry close the stream; the argument only decides whether it is remembered
      // as a request time-out, which onRequestBytes() then reports.
      if (closeOnExpiry) self->timedOut_ = true;
      self->closeNow();
    });
  }
  void disarmTimer() {
    ++timerGeneration_;
    timer_.cancel();
  }

  void readRequest() {
    ws_.next_layer().async_read_some(asio::buffer(chunk_),
                                     [self = this->shared_from_this()](error_code ec, size_t n) {
                                       self->onRequestBytes(ec, n);
                                     });
  }

  void onRequestBytes(error_code ec, size_t n) {
    if (ec) {
      // A client that closes by itself before its request is complete sets neither flag and ends
      // without a refusal report.
      if (crowdedOut_) {
        report("opening request not complete before newer connections");
      } else if (timedOut_) {
        report("opening request not complete in time");
      }
      end();
      return;
    }
    // Stays bounded, because parsing refuses an unfinished request at the limit: with 8192 and
    // reads of up to 2048 bytes, at most 8191 + 2048 = 10239 bytes gather here.
    raw_.append(chunk_.data(), n);
    HandshakeVerdict verdict = parseOpeningRequest(raw_, core_.rules, &request_);
    switch (verdict.kind) {
      case HandshakeVerdict::Kind::kIncomplete:
        readRequest();
        return;
      case HandshakeVerdict::Kind::kRefuse:
        // Given up at once, so that a refused connection that is still draining takes no waiting
        // place and cannot be crowded out.
        core_.leaveHandshake(handle_->id());
        state_ = State::kRefusing;
        report(verdict.reason);
        writeRefusal(verdict.status);
        return;
      case HandshakeVerdict::Kind::kAccept:
        core_.leaveHandshake(handle_->id());
        // Checked again although doAccept() has looked already, because other pages may have
        // opened while this request was on its way. Here the listener knows the connection, so the
        // refusal is reported.
        if (!core_.admit()) {
          state_ = State::kRefusing;
          report("too many open connections");
          writeRefusal(503);
          return;
        }
        // Set before the handshake goes on, so that end() gives the place back even if Beast's
        // accept fails.
        admitted_ = true;
        accept();
        return;
    }
  }

  void report(const std::string& reason) {
    core_.listener->connectionRefused(handle_, blankToken(raw_, core_.rules.token), reason);
  }
  void refuseOpen(const std::string& reason) {
    core_.listener->connectionRefused(handle_, {}, reason);
  }

  void writeRefusal(int status) {
    // A member and not a local, because the asynchronous write reads from it after this function
    // has returned.
    response_ = "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) +
                "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    asio::async_write(ws_.next_layer(), asio::buffer(response_),
                      [self = this->shared_from_this()](error_code ec, size_t) {
                        if (ec) {
                          self->end();
                          return;
                        }
                        self->linger();
                      });
  }

  // After a refusal: send FIN and read what the client still sends until it closes, so
  // that the refusal is not lost to a reset; bounded by the close time-out.
  void linger() {
    shutdownSend(ws_.next_layer());
    // Replaces the timer that was running, so the drain gets a full close time-out of its own.
    armTimer(core_.options.closeTimeout, false);
    drain();
  }
  void drain() {
    ws_.next_layer().async_read_some(asio::buffer(chunk_),
                                     [self = this->shared_from_this()](error_code ec, size_t) {
                                       if (ec) {
                                         self->end();
                                         return;
                                       }
                                       self->drain();
                                     });
  }

  void accept() {
    // The state stays kHandshake until Beast has replied, so a request timer left running could
    // still close an accepted page.
    disarmTimer();
    websocket::stream_base::timeout timeouts{};
    // Beast applies this one limit to its part of the opening handshake and to the closing
    // handshake.
    timeouts.handshake_timeout = core_.options.closeTimeout;
    // An open page may stay silent for as long as it likes.
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.reason("Web Socket Protocol Handshake"); }));
    ws_.read_message_max(core_.options.maxMessageBytes);
    // Beast would otherwise split a large message into several frames; sendText() promises one.
    ws_.auto_fragment(false);
    ws_.async_accept(request_, [self = this->shared_from_this()](error_code ec) {
      if (ec) {
        self->end();
        return;
      }
      self->state_ = State::kOpen;
      // Set before the listener is called, so that isOpen() already answers true inside
      // handshakeCompleted.
      self->handle_->setOpen(true);
      self->core_.listener->handshakeCompleted(self->handle_);
      if (self->state_ != State::kOpen) return;
      self->readMessage();
      // Messages queued during the handshake were passed over by flushWrites(), as the state was
      // not yet kOpen; this sends them.
      self->flushWrites();
    });
  }

  void readMessage() {
    // Beast answers pings and the client's close frame from within a read, so one has to be
    // pending while the page is open. It completes only with a whole message, its fragments
    // joined.
    ws_.async_read(
        buffer_, [self = this->shared_from_this()](error_code ec, size_t) { self->onMessage(ec); });
  }

  void onMessage(error_code ec) {
    if (ec) {
      if (isProtocolError(ec)) refuseOpen(ec.message());
      end();
      return;
    }
    if (ws_.got_binary()) {
      buffer_.consume(buffer_.size());
      refuseOpen("binary message");
      startClose(websocket::close_code::unknown_data);
      return;
    }
    std::string message = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    core_.listener->messageReceived(handle_, std::move(message));
    // Once a close has begun no new read is started, because async_close() itself reads on until
    // the client's close frame.
    if (state_ == State::kOpen && !closing_) readMessage();
  }

  void startClose(websocket::close_code code) {
    // Only one close frame may be sent. state_ remains kOpen until end(), so this flag is what
    // stops further reads and writes.
    if (closing_) return;
    closing_ = true;
    handle_->setOpen(false);
    ws_.async_close(code, [self = this->shared_from_this()](error_code) { self->end(); });
  }

  void end() {
    // The handlers of a read and of a close can both arrive here, and only the first may do the
    // work.
    if (state_ == State::kEnded) return;
    state_ = State::kEnded;
    handle_->detach();
    disarmTimer();
    closeNow();
    core_.leaveHandshake(handle_->id());
    if (admitted_) {
      admitted_ = false;
      core_.release();
    }
    // False for a connection refused as busy, which was never registered. The session is removed
    // before the listener is told, so connectionCount() no longer includes it during
    // connectionClosed; stop() still waits for that call to return, as it joins the thread.
    if (core_.sessions.count(handle_->id())) {
      core_.remove(handle_->id());
      core_.listener->connectionClosed(handle_);
    }
  }

  Core& core_;
  std::shared_ptr<Handle> handle_;
  // The false leaves out message compression, so a frame with RSV1 set is a protocol error.
  websocket::stream<Stream, false> ws_;
  asio::steady_timer timer_;
  unsigned timerGeneration_ = 0;
  State state_ = State::kHandshake;
  bool timedOut_ = false;
  bool crowdedOut_ = false;
  bool admitted_ = false;  // holds one of the open places
  bool writing_ = false;
  bool closing_ = false;
  bool dropped_ = false;
  std::array<char, 2048> chunk_{};
  std::string raw_;
  std::string response_;
  Request request_;
  beast::flat_buffer buffer_;
};

class BeastServer final : public WebSocketServer {
 public:
  BeastServer(const WebSocketServerOptions& options, WebSocketServerListener* listener)
      : options_(options), listener_(listener), acceptor_(ioc_), retry_(ioc_) {
    if (options_.token.empty()) options_.token = makeToken();
  }
  ~BeastServer() override { stop(); }

  bool listen(std::string* error) {
    error_code ec;
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options_.port);
    acceptor_.open(endpoint.protocol(), ec);
    // Allows the port to be bound again right after a stop, while old connections on it are still
    // in TIME_WAIT.
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      if (error) *error = ec.message();
      return false;
    }
    // Port 0 has become a real number by now. Core needs it for the Host check, and the first
    // accept needs Core, so the order of these lines matters; the thread comes last.
    port_ = acceptor_.local_endpoint().port();
    core_ = std::make_unique<Core>(ioc_, options_, listener_, port_);
    doAccept();
    thread_ = std::thread([this] { ioc_.run(); });
    return true;
  }

  uint16_t boundPort() const override { return port_; }
  const std::string& token() const override { return options_.token; }
  size_t connectionCount() const override { return core_ ? core_->count.load() : 0; }
  size_t openConnectionCount() const override { return core_ ? core_->openCount.load() : 0; }

  void stop() override {
    // Covers a second call, and a server whose listen() failed and which has neither a thread nor
    // a Core.
    if (!thread_.joinable()) return;
    // Posted, because the acceptor and the sessions may be touched only on the I/O thread while it
    // runs.
    asio::post(ioc_, [this] {
      error_code ec;
      acceptor_.close(ec);
      retry_.cancel();
      core_->forEachSession([](SessionBase& s) { s.closeGoingAway(); });
    });
    // Open pages first get one close time-out to finish the close exchange; whatever is left is
    // cut off and gets a second one. With 200 ms the waits come to at most 400 ms.
    if (!core_->waitForNoSessions(options_.closeTimeout)) {
      asio::post(ioc_, [this] { core_->forEachSession([](SessionBase& s) { s.closeNow(); }); });
      core_->waitForNoSessions(options_.closeTimeout);
    }
    work_.reset();
    ioc_.stop();
    thread_.join();
    // Sessions whose handlers never ran again: no handle may post to the context any more.
    core_->forEachSession([](SessionBase& s) { s.detachHandle(); });
  }

 private:
  void doAccept() {
    acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
      // Closing the acceptor in stop() completes the pending accept with an error. It must not
      // lead to a retry.
      if (!acceptor_.is_open()) return;
      if (ec) {
        // Out of descriptors and the like: try again shortly rather than spin.
        retry_.expires_after(std::chrono::milliseconds(50));
        retry_.async_wait([this](error_code e) {
          if (!e) doAccept();
        });
        return;
      }
      // Small frames go out at once and are not held back to be joined with later ones. A failure
      // here is ignored, as it costs only speed.
      socket.set_option(tcp::no_delay(true), ec);
      auto session = std::make_shared<Session<LoopbackSocket>>(
          *core_, LoopbackSocket(std::move(socket), options_.closeTimeout));
      // With every place taken, the answer comes before any request is read, and the connection
      // pushes no waiting one out.
      if (core_->open >= options_.maxConnections) {
        session->refuseBusy();
      } else {
        // Done before start() adds the new id, so the newcomer itself is never the one chosen to
        // go.
        core_->makeRoomForHandshake();
        session->start();
      }
      doAccept();
    });
  }

  WebSocketServerOptions options_;
  WebSocketServerListener* listener_;
  // Declared before the acceptor, the timer and Core, and so destroyed after them. Sessions still
  // held by unfinished handlers die with it, which works because their destructor does not touch
  // Core.
  asio::io_context ioc_{1};
  // Keeps run() from returning at a moment when no operation is pending.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      ioc_.get_executor()};
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  std::unique_ptr<Core> core_;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Takes the place of a null listener in runConnectionInMemory(), so that sessions can call the
// listener without testing for one.
class NullListener final : public WebSocketServerListener {
 public:
  void connectionOpened(const WebSocketConnectionPtr&) override {}
  void handshakeCompleted(const WebSocketConnectionPtr&) override {}
  void messageReceived(const WebSocketConnectionPtr&, std::string) override {}
  void connectionRefused(const WebSocketConnectionPtr&, std::vector<uint8_t>,
                         const std::string&) override {}
  void connectionClosed(const WebSocketConnectionPtr&) override {}
};

}  // namespace

HandshakeVerdict checkOpeningRequest(std::string_view bytes, const HandshakeRules& rules) {
  Request request;
  return parseOpeningRequest(bytes, rules, &request);
}

std::unique_ptr<WebSocketServer> WebSocketServer::start(const WebSocketServerOptions& options,
                                                        WebSocketServerListener* listener,
                                                        std::string* error) {
  auto server = std::make_unique<BeastServer>(options, listener);
  if (!server->listen(error)) return nullptr;
  return server;
}

std::string makeToken() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // The kernel's generator directly, should OpenSSL's fail.
    std::random_device device;
    // Each call gives a wider number, of which only the low eight bits are kept.
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // The high half comes first: 0xA7 gives 10 and 7 and so "a7". Sixteen bytes make 32
    // characters.
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

std::string runConnectionInMemory(std::string_view input, const WebSocketServerOptions& options,
                                  WebSocketServerListener* listener) {
  NullListener none;
  asio::io_context ioc{1};
  // With no socket to ask, options.port is taken as it is, and the Host header in the input must
  // name it.
  Core core(ioc, options, listener ? listener : &none, options.port);
  beast::test::stream server(ioc);
  beast::test::stream peer(ioc);
  server.connect(peer);
  // Like a client, the request first and the rest once the server has answered.
  size_t headEnd = input.find("\r\n\r\n");
  // The 4 keeps the blank line with the request. Input without one is passed whole as the request,
  // and nothing is left for the second step.
  std::string_view head =
      input.substr(0, headEnd == std::string_view::npos ? input.size() : headEnd + 4);
  std::string_view rest = input.substr(head.size());
  server.append(beast::string_view(head.data(), head.size()));
  auto session = std::make_shared<Session<beast::test::stream>>(core, std::move(server));
  session->start();
  auto settle = [&] {
    for (;;) {
      // poll() leaves the context stopped once it runs out of work, and without a restart the next
      // poll would do nothing. The loop ends when a round runs no handler; it never waits, so
      // timers that are not yet due do not fire.
      ioc.restart();
      if (ioc.poll() == 0) break;
    }
  };
  settle();
  if (!rest.empty()) {
    asio::write(peer, asio::buffer(rest.data(), rest.size()));
    settle();
  }
  // The session's pending read sees the end of the stream and leads to end(), as with a client
  // that hangs up.
  peer.close();
  settle();
  std::string output(peer.str().data(), peer.str().size());
  // Closes sessions that are still alive, so that their handlers run and release them while Core
  // and the context still exist.
  core.forEachSession([](SessionBase& s) { s.closeNow(); });
  settle();
  session.reset();
  return output;
}

}  // namespace zeph::net

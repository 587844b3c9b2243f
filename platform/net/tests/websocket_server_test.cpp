// The WebSocket server against hand-written bytes on raw sockets and against Debian's
// python3-websockets client, all on 127.0.0.1 with a free port and short time-outs.
#include "platform/net/websocket_server.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/net/tests/raw_client.h"
#include "zeph_test.h"

namespace zeph::net {
namespace {

using namespace std::chrono_literals;
using test::clientFrame;
using test::closePayload;
using test::RawClient;
using test::serverFrame;

// Checks the server from the outside, comparing exact reply bytes. RawClient sends hand-built
// requests and frames, and EchoListener sends each text message back, so one echo proves the whole
// path from the socket through the listener and out again. The fixture starts a server for each
// test on a port the system picks; tests that need other limits start a second server and must use
// the port that one reports. Listener calls arrive on the server's I/O thread while the checks run
// on the test's thread, so the counters are atomic, the refusal records are locked, and waitFor()
// polls for whatever settles later.
constexpr const char* kToken = "00112233445566778899aabbccddeeff";

// Echoes every message; keeps a count of refusals and closes.
class EchoListener : public WebSocketServerListener {
 public:
  void connectionOpened(const WebSocketConnectionPtr&) override { ++opened; }
  void handshakeCompleted(const WebSocketConnectionPtr&) override { ++accepted; }
  void messageReceived(const WebSocketConnectionPtr& c, std::string message) override {
    ++messages;
    // The string_view overload copies the text into a shared string; the write itself happens
    // after this call has returned and message is gone.
    c->sendText(message);
  }
  void connectionRefused(const WebSocketConnectionPtr&, std::vector<uint8_t> raw,
                         const std::string& reason) override {
    std::lock_guard<std::mutex> lock(mutex);
    refusals.push_back(reason);
    // Holds the bytes of the latest refusal only, and becomes empty when a frame was refused,
    // because the server passes no bytes for those.
    lastRaw.assign(raw.begin(), raw.end());
  }
  void connectionClosed(const WebSocketConnectionPtr&) override { ++closed; }

  std::atomic<int> opened{0}, accepted{0}, messages{0}, closed{0};
  std::mutex mutex;
  std::vector<std::string> refusals;
  std::string lastRaw;
};

WebSocketServerOptions testOptions() {
  WebSocketServerOptions o;
  o.port = 0;
  o.token = kToken;
  // Short, so that tests which wait for a time-out end quickly. Tests that keep silent sockets
  // around raise it.
  o.requestTimeout = 200ms;
  o.closeTimeout = 200ms;
  return o;
}

// Every wait expects its condition: the limit only ends a failing test, and is generous enough
// for a sanitised build on a loaded machine.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tried before the clock is read, so one that already holds passes whatever the
  // limit.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class WebSocketServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server = WebSocketServer::start(testOptions(), &listener, &error);
    ASSERT_TRUE(server) << error;
    port = server->boundPort();
  }
  void TearDown() override {
    // The pointer is null when start() failed in SetUp(), since TearDown() runs even then.
    if (server) server->stop();
  }
  // The extra text is whole header lines, each with its own CRLF, as in "Origin: null\r\n". The
  // port is read at the time of the call, so a request built before restart() would name the old
  // one in its Host.
  std::string request(const std::string& extra = "") {
    return test::openingRequest(port, kToken, extra);
  }
  void restart(const WebSocketServerOptions& options) {
    // Stopped first, so that the old server makes no more calls to the shared listener once the
    // new one runs. Its counters and refusals carry over.
    server->stop();
    std::string error;
    server = WebSocketServer::start(options, &listener, &error);
    ASSERT_TRUE(server) << error;
    port = server->boundPort();
  }
  // Compares the full text, so the reasons worded in the server are part of what these tests fix.
  size_t refusalsWith(const std::string& reason) {
    std::lock_guard<std::mutex> lock(listener.mutex);
    return static_cast<size_t>(
        std::count(listener.refusals.begin(), listener.refusals.end(), reason));
  }

  // Declared before server and therefore destroyed after it, because the server may call the
  // listener until its I/O thread has been joined.
  EchoListener listener;
  std::unique_ptr<WebSocketServer> server;
  uint16_t port = 0;
};

TEST_F(WebSocketServerTest, AcceptsTheExampleKeyOnlyOnLoopbackWithAFreePort) {
  EXPECT_NE(port, 0);
  EXPECT_EQ(server->token(), kToken);
  RawClient client(port);
  ASSERT_TRUE(client.send(request()));
  std::string head = client.readResponseHead();
  // rfind() with position 0 looks at the very start only, so this is a starts-with test. The
  // reason phrase is the one the server sets through its response decorator, not Beast's own.
  EXPECT_EQ(head.rfind("HTTP/1.1 101 Web Socket Protocol Handshake\r\n", 0), 0u) << head;
  EXPECT_NE(head.find(std::string("Sec-WebSocket-Accept: ") + test::kExampleAccept + "\r\n"),
            std::string::npos)
      << head;
  EXPECT_NE(head.find("Upgrade: websocket"), std::string::npos);
  // Needs a wait: the client can read the 101 reply before the I/O thread has run the handler that
  // tells the listener.
  EXPECT_TRUE(waitFor([&] { return listener.accepted == 1; }));
  EXPECT_EQ(server->connectionCount(), 1u);
}

// Each refused opening request: its status (0 for a silent close), then TCP closes and the
// connection is gone.
struct HandshakeCase {
  const char* name;
  // A function rather than a string, so that the loop can build each request for the port it is
  // given.
  std::function<std::string(uint16_t port)> request;
  int status;
};

TEST_F(WebSocketServerTest, RefusesEveryOpeningRequestThatIsNotOurs) {
  const std::string p = std::to_string(port);
  // Swaps the request line and keeps everything from the first CRLF on, so the new line must be
  // given without one.
  auto withLine = [](std::string line) {
    return [line](uint16_t port) {
      std::string r = test::openingRequest(port, kToken);
      return line + r.substr(r.find("\r\n"));
    };
  };
  // Replaces the first match in a valid request. "{P}" in either text becomes the port, so with
  // port 40000 a Host ending in ":{P}" is looked up as ending in ":40000". The text to replace
  // must occur in the request, or std::string::replace throws.
  auto replacing = [](std::string from, std::string to) {
    return [from, to](uint16_t port) {
      std::string r = test::openingRequest(port, kToken);
      std::string f = from, t = to;
      for (auto* s : {&f, &t}) {
        auto at = s->find("{P}");
        if (at != std::string::npos) s->replace(at, 3, std::to_string(port));
      }
      r.replace(r.find(f), f.size(), t);
      return r;
    };
  };
  auto extra = [](std::string headers) {
    return [headers](uint16_t port) { return test::openingRequest(port, kToken, headers); };
  };
  // Each entry spoils one thing in an otherwise valid request, so its status belongs to that one
  // check. Malformed requests expect 400; well-formed ones with a wrong token, Host or Origin
  // expect 403. The wrong token has the right length, so only the comparison of its bytes can
  // catch it, and the short key has 8 characters where 24 are required.
  const std::vector<HandshakeCase> cases = {
      {"path not /", withLine(std::string("GET /x?token=") + kToken + " HTTP/1.1"), 400},
      {"lower-case get", withLine(std::string("get /?token=") + kToken + " HTTP/1.1"), 400},
      {"HTTP/1.0", withLine(std::string("GET /?token=") + kToken + " HTTP/1.0"), 400},
      {"no token", withLine("GET / HTTP/1.1"), 403},
      {"wrong token", withLine("GET /?token=00112233445566778899aabbccddeefe HTTP/1.1"), 403},
      {"token with more after it", withLine(std::string("GET /?token=") + kToken + "&x=1 HTTP/1.1"),
       403},
      {"foreign Host", replacing("Host: 127.0.0.1:{P}", "Host: example.com:{P}"), 403},
      {"Host on another port", replacing("Host: 127.0.0.1:{P}", "Host: 127.0.0.1:1"), 403},
      {"no Host", replacing("Host: 127.0.0.1:{P}\r\n", ""), 400},
      {"foreign Origin", extra("Origin: http://evil.example\r\n"), 403},
      {"two Origins", extra("Origin: null\r\nOrigin: null\r\n"), 400},
      {"no key", replacing(std::string("Sec-WebSocket-Key: ") + test::kExampleKey + "\r\n", ""),
       400},
      {"short key", replacing(test::kExampleKey, "c2hvcnQ="), 400},
      {"no version", replacing("Sec-WebSocket-Version: 13\r\n", ""), 400},
      {"version 8", replacing("Sec-WebSocket-Version: 13", "Sec-WebSocket-Version: 8"), 400},
      {"no Upgrade", replacing("Upgrade: websocket\r\n", ""), 400},
      {"9 KiB of headers", extra("X-Pad: " + std::string(9 * 1024, 'a') + "\r\n"), 400},
      {"a body", extra("Content-Length: 4\r\n\r\nabcd"), 400},
      {"not HTTP", [](uint16_t) { return std::string("\x16\x03\x01\x02\x00\r\n\r\n"); }, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int refusedBefore;
    {
      // Taken before the request is sent, so that the check below counts the refusals of this case
      // alone.
      std::lock_guard<std::mutex> lock(listener.mutex);
      refusedBefore = static_cast<int>(listener.refusals.size());
    }
    RawClient client(port);
    ASSERT_TRUE(client.send(c.request(port)));
    std::string head = client.readResponseHead();
    EXPECT_EQ(head.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << head;
    EXPECT_TRUE(client.waitClosed(1000));
    // Waits until the session is gone, so that nothing left from this case can disturb the counts
    // of the next.
    EXPECT_TRUE(waitFor([&] { return server->connectionCount() == 0; }));
    std::lock_guard<std::mutex> lock(listener.mutex);
    EXPECT_EQ(static_cast<int>(listener.refusals.size()), refusedBefore + 1);
    EXPECT_EQ(listener.lastRaw.find(kToken), std::string::npos) << "token must not be passed on";
  }
  EXPECT_EQ(listener.accepted, 0);
  // A refused connection was announced with connectionOpened, so it must also be closed for the
  // listener, once each.
  EXPECT_EQ(listener.closed.load(), static_cast<int>(cases.size()));
}

TEST_F(WebSocketServerTest, AcceptsLocalhostAndTheOriginsOfFilePages) {
  for (const std::string headers : {"Origin: null\r\n", "Origin: file://\r\n", ""}) {
    std::string r = request(headers);
    if (headers.empty()) {
      // Fifteen characters cover "Host: " (6) and the dotted loopback address (9), so the port
      // after them stays in place. This round also sends no Origin at all, which is allowed.
      r.replace(r.find("Host: 127.0.0.1"), 15, "Host: localhost");
    }
    RawClient client(port);
    ASSERT_TRUE(client.send(r));
    EXPECT_EQ(client.readResponseHead().rfind("HTTP/1.1 101 ", 0), 0u) << headers;
  }
}

TEST_F(WebSocketServerTest, SilentAndTricklingClientsAreDroppedAfterTheTimeOut) {
  RawClient silent(port);
  RawClient trickling(port);
  ASSERT_TRUE(waitFor([&] { return server->connectionCount() == 2; }));
  std::string r = request();
  auto start = std::chrono::steady_clock::now();
  bool closed = false;
  // One byte per round keeps the connection busy without ever finishing the request in time. The
  // time-out covers the request as a whole; a server that renewed it on every read would let this
  // client stay and fail the test.
  for (size_t i = 0; i < r.size() && !closed; ++i) {
    trickling.send(r.substr(i, 1));
    closed = trickling.waitClosed(20);
  }
  // The server may close while the loop is still sending or just after it, and either is accepted.
  EXPECT_TRUE(closed || trickling.waitClosed(1000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
  std::string rest;
  EXPECT_TRUE(silent.waitClosed(1000, &rest));
  EXPECT_EQ(rest, "") << "a time-out closes without a reply";
  EXPECT_TRUE(waitFor([&] { return server->connectionCount() == 0; }));
  EXPECT_EQ(listener.accepted, 0);
}

std::string hexOf(const std::string& bytes) {
  std::string out;
  // Two digits, a space and the terminating zero fill the four bytes exactly.
  char b[4];
  // Unsigned, so that 0x88 prints as 88 and is not sign-extended to a longer value that the buffer
  // would cut off.
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

// One frame sent after the handshake, the exact bytes expected back, and whether the server
// ends the connection afterwards.
struct FrameCase {
  const char* name;
  std::string send;
  // Its size also decides how many bytes the test reads, so a reply that is too short shows up as
  // a difference in length.
  std::string reply;
  bool closes;
};

TEST_F(WebSocketServerTest, AnswersEachFrameAsRfc6455Asks) {
  // The sizes sit on the borders of the three length encodings: 125 is the largest that fits the
  // 7-bit field, 126 the first to need 16 bits, and 65,536 the first to need 64 bits.
  const std::string a125(125, 'a'), b126(126, 'b'), c65536(65536, 'c'), d70000(70000, 'd');
  // Three bytes long, so that a fragment can end after the first of them. UTF-8 must then be
  // checked across fragments and not within each one.
  const std::string hiragana = "\xE3\x81\x82";  // U+3042
  auto closeWith = [](uint16_t code) { return serverFrame(0x88, closePayload(code)); };
  // The first byte holds the FIN bit and the opcode: 0x81 is a whole text message, 0x01 its first
  // fragment, 0x80 the last continuation, and 0xC1 a text with RSV1 set. In the two-fragment case
  // each part of 600,000 bytes is under the limit of 1,048,576, but their sum of 1,200,000 is over
  // it, so the limit has to apply to the joined message.
  const std::vector<FrameCase> cases = {
      {"text of 125 bytes", clientFrame(0x81, a125), serverFrame(0x81, a125), false},
      {"text of 126 bytes", clientFrame(0x81, b126), serverFrame(0x81, b126), false},
      {"text of 65,536 bytes", clientFrame(0x81, c65536), serverFrame(0x81, c65536), false},
      {"70,000 bytes in one frame", clientFrame(0x81, d70000), serverFrame(0x81, d70000), false},
      {"empty text", clientFrame(0x81, ""), std::string("\x81\x00", 2), false},
      {"ping abc", clientFrame(0x89, "abc"),
       std::string("\x8A\x03"
                   "abc"),
       false},
      {"unsolicited pong is ignored", clientFrame(0x8A, "x") + clientFrame(0x81, "after"),
       serverFrame(0x81, "after"), false},
      {"text split inside a character",
       clientFrame(0x01, "a" + hiragana.substr(0, 1)) + clientFrame(0x80, hiragana.substr(1)),
       serverFrame(0x81, "a" + hiragana), false},
      {"close 1000", clientFrame(0x88, closePayload(1000)), std::string("\x88\x02\x03\xE8", 4),
       true},
      {"close 4001 echoed", clientFrame(0x88, closePayload(4001)), closeWith(4001), true},
      {"close without code", clientFrame(0x88, ""), closeWith(1000), true},
      {"close of one byte", clientFrame(0x88, "\x03"), closeWith(1002), true},
      {"binary", clientFrame(0x82, "bin"), closeWith(1003), true},
      {"unmasked", clientFrame(0x81, "abc", false), closeWith(1002), true},
      {"RSV1 bit", clientFrame(0xC1, "abc"), closeWith(1002), true},
      {"ping of 126 bytes", clientFrame(0x89, b126), closeWith(1002), true},
      {"fragmented ping", clientFrame(0x09, "abc"), closeWith(1002), true},
      {"lone continuation", clientFrame(0x80, "abc"), closeWith(1002), true},
      {"unknown opcode 3", clientFrame(0x83, "abc"), closeWith(1002), true},
      // Over the message limit before the reserved top bit is looked at: 1009, refused at once.
      {"64-bit length with the top bit",
       std::string("\x81\xFF\x80\x00\x00\x00\x00\x00\x00\x05", 10) + "\x37\xFA\x21\x3D" + "abcde",
       closeWith(1009), true},
      {"non-minimal length", clientFrame(0x81, "abc", true, 126), closeWith(1002), true},
      {"2^32 bytes announced",
       std::string("\x81\xFF\x00\x00\x00\x01\x00\x00\x00\x00", 10) + "\x37\xFA\x21\x3D",
       closeWith(1009), true},
      {"over 1 MiB in two fragments",
       clientFrame(0x01, std::string(600000, 'e')) + clientFrame(0x80, std::string(600000, 'e')),
       closeWith(1009), true},
      {"overlong UTF-8", clientFrame(0x81, "\xC0\xAF"), closeWith(1007), true},
      {"UTF-8 surrogate", clientFrame(0x81, "\xED\xA0\x80"), closeWith(1007), true},
      {"above U+10FFFF", clientFrame(0x81, "\xF4\x90\x80\x80"), closeWith(1007), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t refusedBefore;
    {
      std::lock_guard<std::mutex> lock(listener.mutex);
      refusedBefore = listener.refusals.size();
    }
    RawClient client(port);
    ASSERT_TRUE(client.handshake(port, kToken));
    ASSERT_TRUE(client.send(c.send));
    std::string got = client.read(c.reply.size());
    EXPECT_EQ(got.size(), c.reply.size());
    // Compared with == and shown as eight bytes of hex, because EXPECT_EQ would print both strings
    // in full, up to 70,000 characters each.
    EXPECT_TRUE(got == c.reply) << "differs; begins " << hexOf(got.substr(0, 8));
    if (c.closes) {
      auto start = std::chrono::steady_clock::now();
      std::string rest;
      EXPECT_TRUE(client.waitClosed(1000, &rest));
      EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
      EXPECT_EQ(rest, "");
      // The server reports a refused frame before it takes the session out of its count, so once
      // the count is zero the refusal is already recorded.
      EXPECT_TRUE(waitFor([&] { return server->connectionCount() == 0; }));
      // Refused frames are reported; a close exchange is not a refusal.
      bool refused = c.reply != closeWith(1000) && c.reply != closeWith(4001);
      std::lock_guard<std::mutex> lock(listener.mutex);
      EXPECT_EQ(listener.refusals.size(), refusedBefore + (refused ? 1 : 0));
    } else {
      // Still open: a further message is answered.
      ASSERT_TRUE(client.send(clientFrame(0x81, "next")));
      // Six bytes are the two-byte frame header and the four letters.
      EXPECT_EQ(client.read(6), serverFrame(0x81, "next"));
    }
  }
}

// The total includes "." and "..", and for the descriptor directory also the descriptor that
// opendir() itself holds. These are the same on each call, so totals can be compared with each
// other but not read as exact numbers.
int countEntries(const char* dir) {
  int n = 0;
  if (DIR* d = ::opendir(dir)) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

TEST(WebSocketServerLifetime, CyclesWithOpenPagesLeakNothingAndRebindThePort) {
  EchoListener listener;
  WebSocketServerOptions options = testOptions();
  int threads = -1, fds = -1;  // counted after the first cycle, which may start helpers
  for (int cycle = 0; cycle < 20; ++cycle) {
    SCOPED_TRACE(cycle);
    std::string error;
    auto server = WebSocketServer::start(options, &listener, &error);
    ASSERT_TRUE(server) << error;
    options.port = server->boundPort();  // the same port again next time
    // The second client never sends a request, so each shutdown meets one open page and one
    // connection still in its handshake.
    RawClient open(options.port), handshaking(options.port);
    ASSERT_TRUE(open.handshake(options.port, kToken));
    ASSERT_TRUE(open.send(clientFrame(0x81, "hi")));
    EXPECT_EQ(open.read(4), serverFrame(0x81, "hi"));
    ASSERT_TRUE(waitFor([&] { return server->connectionCount() == 2; }));
    // Destroying the server stops it, which joins its I/O thread; the thread counted in the first
    // cycle must therefore be gone already.
    server.reset();  // closes both
    // 0x03E9 is 1001. Only the open page gets this frame, as the other connection has not reached
    // the WebSocket protocol.
    EXPECT_EQ(open.read(4), std::string("\x88\x02\x03\xE9", 4)) << "going away";
    if (cycle == 0) {
      threads = countEntries("/proc/self/task");
      fds = countEntries("/proc/self/fd") - 2;  // the two clients of this cycle are still open
    }
  }
  // Twenty cycles with two connections each; the one that never finished its handshake is closed
  // for the listener as well.
  EXPECT_EQ(listener.closed, 40);
  EXPECT_EQ(countEntries("/proc/self/task"), threads);
  EXPECT_EQ(countEntries("/proc/self/fd"), fds);
}

// The cap counts open pages only: sixteen silent sockets in their handshake take no page's
// place, and the page beyond the cap gets 503 at once.
TEST_F(WebSocketServerTest, TheConnectionBeyondTheCapGets503) {
  WebSocketServerOptions options = testOptions();
  options.requestTimeout = 30000ms;  // the silent sockets stay for the whole test
  restart(options);
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 16; ++i) silent.push_back(std::make_unique<RawClient>(port));
  ASSERT_TRUE(waitFor([&] { return server->connectionCount() == 16; }));
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 64; ++i) {
    clients.push_back(std::make_unique<RawClient>(port));
    // The first page finds sixteen sockets waiting and crowds out the oldest. Once admitted it
    // gives its waiting place back, so fifteen stay and the 63 pages after it push nobody out.
    ASSERT_TRUE(clients.back()->handshake(port, kToken)) << i;
  }
  EXPECT_EQ(server->openConnectionCount(), 64u);
  // Sends nothing and still gets its 503, because the server checks the number of open pages as
  // soon as it has accepted the socket.
  RawClient extra(port);
  EXPECT_EQ(extra.readResponseHead().rfind("HTTP/1.1 503 ", 0), 0u);
  EXPECT_TRUE(extra.waitClosed(1000));
  EXPECT_EQ(server->openConnectionCount(), 64u);
  clients.pop_back();
  // The place is given back on the I/O thread when the server notices the close, so the next page
  // must not try before that.
  ASSERT_TRUE(waitFor([&] { return server->openConnectionCount() == 63; }));
  RawClient again(port);
  EXPECT_TRUE(again.handshake(port, kToken));
  EXPECT_EQ(server->connectionCount(), 64u + 15u);  // the oldest silent one made room for it
}

// At the cap of connections waiting for their opening request, the oldest of them is closed
// without a reply to make room; a request that has arrived is no longer waiting.
TEST_F(WebSocketServerTest, TheOldestSilentHandshakeMakesRoomForANewConnection) {
  WebSocketServerOptions options = testOptions();
  options.maxHandshakes = 3;
  options.requestTimeout = 30000ms;
  restart(options);
  RawClient page(port);
  ASSERT_TRUE(page.handshake(port, kToken));
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(std::make_unique<RawClient>(port));
    // Waiting for each socket in turn makes the order of acceptance match the order in the vector,
    // which is what "oldest" is measured by. The expected count is the open page plus i + 1 silent
    // sockets.
    ASSERT_TRUE(waitFor([&] { return server->connectionCount() == size_t(2 + i); }));
  }
  RawClient newest(port);
  // Starts as "?", so the check for an empty string can pass only if waitClosed() has changed it.
  std::string rest = "?";
  EXPECT_TRUE(silent[0]->waitClosed(2000, &rest)) << "the oldest is crowded out";
  EXPECT_EQ(rest, "");
  EXPECT_FALSE(silent[1]->waitClosed(50));
  // The open page, two silent sockets and the newest one.
  EXPECT_TRUE(waitFor([&] { return server->connectionCount() == 4; }));
  EXPECT_TRUE(waitFor(
      [&] { return refusalsWith("opening request not complete before newer connections") == 1; }));
  // A socket that was silent until now is still served if its request comes while it holds a
  // waiting place.
  EXPECT_TRUE(silent[1]->handshake(port, kToken));
  EXPECT_TRUE(newest.handshake(port, kToken));
  EXPECT_FALSE(page.waitClosed(50)) << "an open page is never crowded out";
  ASSERT_TRUE(page.send(clientFrame(0x81, "still here")));
  // Two bytes of header and ten of text.
  EXPECT_EQ(page.read(12), serverFrame(0x81, "still here"));
  EXPECT_EQ(server->openConnectionCount(), 3u);
}

TEST_F(WebSocketServerTest, APageThatDoesNotReadIsDroppedAtItsOutputLimit) {
  server->stop();
  WebSocketServerOptions options = testOptions();
  options.maxPendingOutput = 4 << 20;
  std::string error;
  WebSocketConnectionPtr connection;
  // Hands the server's connection to the test. It is written on the I/O thread and read by the
  // test under the same inherited mutex.
  struct Keep : EchoListener {
    WebSocketConnectionPtr* keep;
    void handshakeCompleted(const WebSocketConnectionPtr& c) override {
      std::lock_guard<std::mutex> lock(mutex);
      *keep = c;
    }
  } keeper;
  keeper.keep = &connection;
  server = WebSocketServer::start(options, &keeper, &error);
  ASSERT_TRUE(server) << error;
  port = server->boundPort();
  RawClient client(port);
  ASSERT_TRUE(client.handshake(port, kToken));
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> lock(keeper.mutex);
    return connection != nullptr;
  }));
  // One shared string for all sends: the queue holds pointers to it, yet each entry counts with
  // its full 64 KiB against the limit. The loop offers up to 256 of them, 16 MiB against a limit
  // of 4 MiB.
  auto chunk = std::make_shared<const std::string>(64 * 1024, 'x');
  // Far more than the socket buffers and the limit hold; the client reads nothing.
  for (int i = 0; i < 256 && connection->isOpen(); ++i) connection->sendText(chunk);
  EXPECT_TRUE(waitFor([&] { return server->connectionCount() == 0; }, 2000ms));
  std::lock_guard<std::mutex> lock(keeper.mutex);
  // Exactly one, although many sends may come after the limit was passed.
  ASSERT_EQ(keeper.refusals.size(), 1u);
  EXPECT_EQ(keeper.refusals[0], "unsent output over the limit");
  connection->sendText("after the end does nothing");
}

std::string python() {
  // The system interpreter comes first because Debian's package installs its module for that one;
  // another python3 found on the PATH may not have it.
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

TEST_F(WebSocketServerTest, AnIndependentClientGetsEveryTextBackByteForByte) {
  server->stop();
  WebSocketServerOptions options = testOptions();
  options.requestTimeout = 5000ms;  // a client process on a busy machine may be slow to ask
  std::string error;
  server = WebSocketServer::start(options, &listener, &error);
  ASSERT_TRUE(server) << error;
  port = server->boundPort();
  auto script = zeph::test::source_dir() / "platform/net/tests/ws_echo_client.py";
  auto r = zeph::test::run(
      {python(), script.string(), "ws://127.0.0.1:" + std::to_string(port) + "/?token=" + kToken});
  // Outside CI a missing module gets a message of its own; otherwise the status check below shows
  // what the script printed.
  if (r.status != 0 && r.err.find("No module named 'websockets'") != std::string::npos &&
      !zeph::test::in_ci()) {
    FAIL() << "python3-websockets missing";
  }
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("echo ok 7"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pong ok"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("close ok 1000"), std::string::npos) << r.out;
  EXPECT_TRUE(waitFor([&] { return server->connectionCount() == 0; }));
}

// The attack of a local process that opens 64 silent sockets again and again: pages already
// open keep working, and a real client (python3-websockets) and a raw page still get in.
TEST_F(WebSocketServerTest, SilentSocketsNeverKeepPagesOut) {
  WebSocketServerOptions options = testOptions();
  options.requestTimeout = 30000ms;  // the silent sockets are crowded out, never timed out
  restart(options);
  RawClient first(port), second(port);
  ASSERT_TRUE(first.handshake(port, kToken));
  ASSERT_TRUE(second.handshake(port, kToken));
  // Reads two bytes more than the text, so the text must stay within 125 bytes, where the frame
  // header has that size.
  auto pagesAnswer = [&](const std::string& text) {
    return first.send(clientFrame(0x81, text)) &&
           first.read(2 + text.size()) == serverFrame(0x81, text) &&
           second.send(clientFrame(0x81, text)) &&
           second.read(2 + text.size()) == serverFrame(0x81, text);
  };
  std::vector<std::unique_ptr<RawClient>> silent;
  // Opens 64 sockets, of which only maxHandshakes can stay waiting. With the default of 16 the
  // count settles at 18, the two pages included.
  auto attack = [&] {
    for (int i = 0; i < 64; ++i) silent.push_back(std::make_unique<RawClient>(port));
    return waitFor([&] { return server->connectionCount() == 2 + options.maxHandshakes; });
  };

  EXPECT_TRUE(attack());
  EXPECT_TRUE(pagesAnswer("during the first wave"));
  auto script = zeph::test::source_dir() / "platform/net/tests/ws_echo_client.py";
  auto r = zeph::test::run(
      {python(), script.string(), "ws://127.0.0.1:" + std::to_string(port) + "/?token=" + kToken});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("echo ok 7"), std::string::npos) << r.out;

  EXPECT_TRUE(attack());
  RawClient late(port);
  EXPECT_TRUE(late.handshake(port, kToken));
  EXPECT_TRUE(pagesAnswer("during the second wave"));
  // The first two pages and the late one; the Python client has left by now.
  EXPECT_EQ(server->openConnectionCount(), 3u);
  // Every silent socket but the newest few was closed without a reply.
  std::string rest = "?";
  EXPECT_TRUE(silent.front()->waitClosed(2000, &rest));
  EXPECT_EQ(rest, "");
  // With 16 waiting places, the first wave pushes out 48 sockets and the Python client one more,
  // leaving 15. The second wave makes that 79, of which 63 go, and the late page takes the place
  // of one more: 48 + 1 + 63 + 1 = 113, which is 128 - 16 + 1.
  EXPECT_TRUE(waitFor([&] {
    return refusalsWith("opening request not complete before newer connections") ==
           128u - options.maxHandshakes + 1;
  }));
}

}  // namespace
}  // namespace zeph::net

namespace zeph::net {
namespace {

TEST(WebSocketConnectionInMemory, RunsTheSameConnectionOverAnInMemoryStream) {
  WebSocketServerOptions options = testOptions();
  // No socket is bound here; the number only has to match the Host header of the request.
  options.port = 51000;
  EchoListener listener;
  // Request and frames are given as one string. The runner holds the frames back until the request
  // has been answered, since bytes directly behind a request are refused.
  std::string out = runConnectionInMemory(
      test::openingRequest(51000, kToken) + clientFrame(0x89, "abc") + clientFrame(0x81, "hi"),
      options, &listener);
  ASSERT_EQ(out.rfind("HTTP/1.1 101 ", 0), 0u) << out;
  std::string frames = out.substr(out.find("\r\n\r\n") + 4);
  // The pong comes first because the ping was sent first, and nothing may follow the echoed text.
  EXPECT_EQ(frames, std::string("\x8A\x03"
                                "abc") +
                        serverFrame(0x81, "hi"));
  EXPECT_EQ(listener.messages, 1);
  // The runner closes its end after the input, and the session must report that like any other
  // end.
  EXPECT_EQ(listener.closed, 1);
}

}  // namespace
}  // namespace zeph::net

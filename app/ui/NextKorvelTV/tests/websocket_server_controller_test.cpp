// The server controller with pages on 127.0.0.1: replies to the asker, events to all, each
// page's requests one at a time and in order without waiting for other pages', and clean
// release; frames against the frame encoder.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

#include "WebSocketServerController.h"
#include "platform/log/log.h"
#include "platform/net/tests/raw_client.h"
#include "zeph_test.h"

namespace {

using namespace std::chrono_literals;
using zeph::net::test::clientFrame;
using zeph::net::test::RawClient;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

zeph::net::WebSocketServerOptions testOptions() {
  zeph::net::WebSocketServerOptions o;
  // Port 0 lets the system pick a free port; start() reads the real one back from the running
  // server.
  o.port = 0;
  o.token = kToken;
  o.requestTimeout = 200ms;
  o.closeTimeout = 200ms;
  return o;
}

// Polls every 2 ms on the caller's thread, so the condition must be able to read state that server
// threads change. It is checked before the clock: one that already holds returns without a sleep,
// and false means it still failed once the limit had passed.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 2000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Echo for "req:" messages; "bcast:" messages become an event to every page, no reply.
struct EchoBridge {
  // Set only after the controller exists, while handlers run on other threads, hence atomic.
  // startEcho() stores it before any page can connect, so the call operator loads it without a
  // null check.
  std::atomic<WebSocketServerController*> controller{nullptr};
  std::optional<std::string> operator()(const std::string& request) const {
    // rfind with position 0 matches only at the start of the text. "bcast:3:1" loses its
    // six-character prefix and goes out as "event:3:1".
    if (request.rfind("bcast:", 0) == 0) {
      controller.load()->writeWebSocketFrame("event:" + request.substr(6));
      return std::nullopt;
    }
    if (request == "silent") return std::nullopt;
    return request;
  }
};

class ControllerTest : public ::testing::Test {
 protected:
  void start(WebSocketServerController::RequestHandler handler,
             zeph::net::WebSocketServerOptions options = testOptions()) {
    controller = std::make_unique<WebSocketServerController>(options, std::move(handler));
    // The server is set up on its own queue; an empty sync returns once the work queued before it
    // is done, so ws() and port() can be read afterwards.
    controller->getServerQueue().sync([] {});
    ASSERT_NE(controller->ws(), nullptr);
    port = controller->ws()->port();
  }
  void startEcho(zeph::net::WebSocketServerOptions options = testOptions()) {
    auto bridge = std::make_shared<EchoBridge>();
    // An atomic member makes EchoBridge uncopyable, so the handler holds it through a shared_ptr.
    // Copies of the handler then share one bridge, and the pointer stored on the next line reaches
    // all of them.
    start([bridge](const std::string& r) { return (*bridge)(r); }, options);
    bridge->controller = controller.get();
  }
  std::unique_ptr<RawClient> page() {
    auto c = std::make_unique<RawClient>(port);
    // EXPECT, not ASSERT: GoogleTest's fatal checks need a function that returns void.
    EXPECT_TRUE(c->handshake(port, kToken));
    return c;
  }
  // The next frame's payload (server frames are unmasked text frames).
  static std::string nextText(RawClient& c, int timeoutMs = 2000) {
    // The low seven bits of the second byte are the length, unless they are 126 or 127, which
    // announce 2 or 8 more length bytes, highest first. For 0x7E 0x00 0xC8 the loop gives 0, then
    // 200. The marker "<nothing>" tells a timeout from an empty payload. The first byte is not
    // examined, so the caller must know that a text frame is due.
    std::string head = c.read(2, timeoutMs);
    if (head.size() < 2) return "<nothing>";
    uint64_t n = static_cast<uint8_t>(head[1]) & 0x7F;
    if (n == 126 || n == 127) {
      std::string ext = c.read(n == 126 ? 2 : 8, timeoutMs);
      n = 0;
      for (unsigned char b : ext) n = (n << 8) | b;
    }
    return c.read(n, timeoutMs);
  }

  std::unique_ptr<WebSocketServerController> controller;
  uint16_t port = 0;
};

TEST_F(ControllerTest, WireFramesEqualTheFrameEncoder) {
  startEcho();
  auto p = page();
  // Sizes on both sides of each change of length form: 125 is the last that fits the seven bits,
  // 126 the first with two length bytes, 65535 the last of those and 65536 the first with eight.
  for (size_t n : {0, 1, 125, 126, 65535, 65536, 70000}) {
    SCOPED_TRACE(n);
    std::string payload(n, 'z');
    // The bridge echoes whatever is neither "bcast:" nor "silent", so these payloads need no
    // "req:" prefix. The empty one comes back too, as an empty frame, because an empty string is
    // still a reply.
    ASSERT_TRUE(p->send(clientFrame(0x81, payload)));
    std::vector<uint8_t> expected = webSocketFrameData(payload);
    // Reading exactly the expected number of bytes, header included (126 + 4 = 130 for the fourth
    // size), leaves the stream at a frame boundary for the next round.
    std::string got = p->read(expected.size(), 20000);  // wide: a starved echo is slow, not wrong
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), expected);
  }
}

TEST(FrameEncoder, HeaderFormsAndAcceptValueFollowTheRfc) {
  struct Case {
    size_t n;
    std::vector<uint8_t> header;
  };
  for (const auto& c : std::vector<Case>{{0, {0x81, 0x00}},
                                         {125, {0x81, 0x7D}},
                                         {126, {0x81, 0x7E, 0x00, 0x7E}},
                                         {200, {0x81, 0x7E, 0x00, 0xC8}},
                                         {65535, {0x81, 0x7E, 0xFF, 0xFF}},
                                         {65536, {0x81, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0}}}) {
    auto f = webSocketFrameData(std::string(c.n, 'p'));
    // Must be fatal: the next line steps header.size() bytes into the frame, which is only valid
    // if the frame is that long.
    ASSERT_EQ(f.size(), c.header.size() + c.n);
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + c.header.size()), c.header) << c.n;
  }
  EXPECT_EQ(sha1base64(std::string(zeph::net::test::kExampleKey) +
                       "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
            zeph::net::test::kExampleAccept);
  // Against Python's hashlib and base64, Japanese text included.
  const std::string text = "\xE6\x97\xA5\xE6\x9C\xAC abc";
  // The text goes in through standard input, so its bytes reach the hash without passing through a
  // shell or argument decoding.
  auto r = zeph::test::run(
      {::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3", "-c",
       "import sys,hashlib,base64;"
       "print(base64.b64encode(hashlib.sha1(sys.stdin.buffer.read())"
       ".digest()).decode())"},
      text);
  ASSERT_EQ(r.status, 0) << r.err;
  // Python's print ends its output with a newline, which the digest text lacks.
  EXPECT_EQ(sha1base64(text) + "\n", r.out);
  // A SHA-1 digest has 20 bytes; base64 turns each started group of three into four characters, so
  // 7 × 4 = 28 with padding.
  EXPECT_EQ(sha1base64(text).size(), 28u);
}

TEST_F(ControllerTest, EventsGoToEveryPageInHandshakeOrderAndRepliesOnlyToTheAsker) {
  startEcho();
  EXPECT_FALSE(controller->writeWebSocketFrame("nobody")) << "no page: nothing sent";
  auto a = page();
  auto b = page();
  // A handshake finished on the client's side does not prove that the controller has listed the
  // page yet, so the list is awaited before order and events are checked.
  ASSERT_TRUE(waitFor([&] { return controller->connectedSockets().size() == 2; }));
  auto listed = controller->connectedSockets();
  EXPECT_LT(listed[0]->id(), listed[1]->id()) << "handshake order";
  EXPECT_EQ(controller->pageQuery(), "?port=" + std::to_string(port) + "&token=" + kToken);

  ASSERT_TRUE(a->send(clientFrame(0x81, "req:a")));
  // Reading the reply before the broadcast fixes the order of a's frames: the next one can only be
  // the event.
  EXPECT_EQ(nextText(*a), "req:a");
  ASSERT_TRUE(b->send(clientFrame(0x81, "silent")));  // handled, no reply
  EXPECT_TRUE(controller->writeWebSocketFrame("event:1"));
  EXPECT_EQ(nextText(*a), "event:1");
  EXPECT_EQ(nextText(*b), "event:1") << "b got no reply of a's and none for its own";

  a->close();
  // Only when a has left the list is it certain that the next broadcast concerns b alone.
  ASSERT_TRUE(waitFor([&] { return controller->connectedSockets().size() == 1; }));
  EXPECT_TRUE(controller->writeWebSocketFrame("event:2"));
  EXPECT_EQ(nextText(*b), "event:2");
  b->close();
  ASSERT_TRUE(waitFor([&] { return controller->connectedSockets().empty(); }));
  EXPECT_FALSE(controller->writeWebSocketFrame("event:3"));
}

TEST_F(ControllerTest, WorkThatFollowsAReplyRunsOnceTheReplyIsQueued) {
  // The handler needs the controller it is itself passed to, so the pointer is filled in after
  // start() and before the first page connects.
  std::atomic<WebSocketServerController*> self{nullptr};
  start([&self](const std::string& request) -> WebSocketReply {
    if (request == "none")
      return {std::nullopt, [&self] { self.load()->writeWebSocketFrame("then:none"); }};
    // The request is captured by value because the work runs after the handler has returned, when
    // the reference may no longer be valid.
    return {"reply:" + request,
            [&self, request] { self.load()->writeWebSocketFrame("then:" + request); }};
  });
  self = controller.get();
  auto p = page();
  ASSERT_TRUE(waitFor([&] { return controller->connectedSockets().size() == 1; }));
  // Both requests go out before anything is read, so the frames below also show that the work
  // following "a" is done before the reply to "b" is queued.
  for (const char* r : {"a", "b"}) ASSERT_TRUE(p->send(clientFrame(0x81, r)));
  EXPECT_EQ(nextText(*p), "reply:a");
  EXPECT_EQ(nextText(*p), "then:a");
  EXPECT_EQ(nextText(*p), "reply:b");
  EXPECT_EQ(nextText(*p), "then:b");
  // Without a reply text the work still runs, and its event is the only frame.
  ASSERT_TRUE(p->send(clientFrame(0x81, "none")));
  EXPECT_EQ(nextText(*p), "then:none");
}

// A connection that only counts what it is sent.
class CountingConnection : public zeph::net::WebSocketConnection {
 public:
  void sendText(std::shared_ptr<const std::string>) override { ++sent; }
  bool isOpen() const override { return true; }
  uint64_t id() const override { return 7; }
  // Atomic, so that sends may be counted on whichever thread makes them.
  std::atomic<int> sent{0};
};

TEST_F(ControllerTest, ARepeatedAcceptListsAPageOnceAndRefusalsAreOnlyLogged) {
  startEcho();
  zeph::log::CaptureSink capture;
  auto c = std::make_shared<CountingConnection>();
  // Calls the server's callbacks directly, on the queue they belong to, with no network involved.
  // sync returns after the block has run, so the checks below need no waiting.
  controller->getServerQueue().sync([&] {
    controller->didAcceptConnection(controller->ws(), c);
    controller->didAcceptConnection(controller->ws(), c);
    controller->couldNotParseRawData(controller->ws(), {}, c, "broken");
  });
  // Neither the second accept nor the parse error changes the list, so the broadcast that follows
  // is sent once, not twice.
  EXPECT_EQ(controller->connectedSockets().size(), 1u);
  EXPECT_TRUE(controller->writeWebSocketFrame("x"));
  EXPECT_EQ(c->sent, 1);
  EXPECT_TRUE(capture.contains("Connected to a client, we accept multiple connections"));
  EXPECT_TRUE(capture.contains("QNWebSocketServer error: broken"));
  controller->getServerQueue().sync([&] { controller->clientDisconnected(controller->ws(), c); });
  EXPECT_TRUE(controller->connectedSockets().empty());
  EXPECT_TRUE(capture.contains("Disconnected from client: 7"));
}

// Page a's first request is held until the test lets it go; a's later requests wait behind it,
// and page b's are answered meanwhile. Each page's requests run one at a time in their order.
TEST_F(ControllerTest, APageWaitsOnlyForItsOwnRequests) {
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::string> order;
  std::map<char, int> running;
  int overlap = 0;
  start([&](const std::string& request) -> std::optional<std::string> {
    const char page = request[0];
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The count is above zero only if another request of the same page has started and not
      // ended; each such case adds one to overlap, which must stay 0.
      if (running[page]++ != 0) ++overlap;
      order.push_back(request);
    }
    if (request == "a0") {
      // The wait gives the mutex up while a0 is held, so page b's handlers can still take it and
      // finish.
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [&] { return release; });
    }
    std::lock_guard<std::mutex> lock(mutex);
    --running[page];
    return "done:" + request;
  });
  auto a = page();
  auto b = page();
  // All fifty are sent without reading a reply, so a1 to a49 pile up behind the held a0.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(a->send(clientFrame(0x81, "a" + std::to_string(i))));
  for (int i = 0; i < 5; ++i) {
    const std::string r = "b" + std::to_string(i);
    ASSERT_TRUE(b->send(clientFrame(0x81, r)));
    EXPECT_EQ(nextText(*b), "done:" + r);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(std::count_if(order.begin(), order.end(), [](auto& r) { return r[0] == 'a'; }), 1)
        << "a's later requests ran before its first ended";
    release = true;
  }
  cv.notify_all();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(nextText(*a), "done:a" + std::to_string(i));
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<std::string> ofA;
  for (const auto& r : order)
    if (r[0] == 'a') ofA.push_back(r.substr(1));
  ASSERT_EQ(ofA.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ofA[i], std::to_string(i));
  EXPECT_EQ(overlap, 0);
}

// With every worker busy, lanes take turns: a lane with more waiting goes behind those that
// waited while its work ran.
TEST(RequestLanes, LanesWithWorkTakeTurns) {
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::string> order;
  {
    // A single worker, so the held a1 stops every lane and the later posts queue up in a known
    // order.
    RequestLanes lanes("lanes", 1);
    auto add = [&](uint64_t lane, std::string name, bool hold = false) {
      lanes.post(lane, [&, name, hold] {
        std::unique_lock<std::mutex> lock(mutex);
        order.push_back(name);
        if (hold) cv.wait(lock, [&] { return release; });
      });
    };
    add(1, "a1", true);
    // Posting goes on only once a1 occupies the worker; otherwise some of the later items could
    // run before all are queued.
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return order.size() == 1;
    }));
    add(1, "a2");
    add(1, "a3");
    add(2, "b1");
    add(3, "c1");
    // After a1, lane 1 queues behind lanes 2 and 3. Then b1 runs and lane 2 goes behind lane 1, c1
    // empties lane 3, and a2, b2 and a3 follow in turn.
    add(2, "b2");
    {
      std::lock_guard<std::mutex> lock(mutex);
      release = true;
    }
    cv.notify_all();
    // Waits for the posted work, so order is complete when it is compared below without the lock.
    lanes.drain();
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "a3"}));
}

// The result includes "." and "..", and for /proc/self/fd the descriptor opendir itself holds.
// These extras are the same in each call, so only differences between two counts mean anything. A
// directory that cannot be opened gives 0.
int countEntries(const char* dir) {
  int n = 0;
  if (DIR* d = ::opendir(dir)) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

TEST(ControllerLifetime, ReleaseClosesEveryPageWithGoingAwayAndLeaksNothing) {
  int threads = -1, fds = -1;  // counted after the first cycle, which may start helpers
  auto options = testOptions();
  for (int cycle = 0; cycle < 20; ++cycle) {
    SCOPED_TRACE(cycle);
    auto controller = std::make_unique<WebSocketServerController>(
        options, [](const std::string& r) { return std::optional<std::string>(r); });
    controller->getServerQueue().sync([] {});
    ASSERT_NE(controller->ws(), nullptr);
    // The first cycle gets a port from the system and the later ones ask for that same port, so a
    // non-null ws() there also shows that the previous controller gave it up.
    options.port = controller->ws()->port();  // rebinding the same port each time
    RawClient a(options.port), b(options.port);
    ASSERT_TRUE(a.handshake(options.port, kToken));
    ASSERT_TRUE(b.handshake(options.port, kToken));
    ASSERT_TRUE(waitFor([&] { return controller->connectedSockets().size() == 2; }));
    controller.reset();
    // A close frame: 0x88 is a final frame with the close opcode, 0x02 the payload length, and
    // 0x03E9 is 1001, the "going away" status.
    EXPECT_EQ(a.read(4), std::string("\x88\x02\x03\xE9", 4));
    EXPECT_EQ(b.read(4), std::string("\x88\x02\x03\xE9", 4));
    if (cycle == 0) {
      threads = countEntries("/proc/self/task");
      fds = countEntries("/proc/self/fd") - 2;  // the two clients of this cycle are still open
    }
  }
  EXPECT_EQ(countEntries("/proc/self/task"), threads);
  EXPECT_EQ(countEntries("/proc/self/fd"), fds);
}

TEST(ControllerLifetime, APortInUseLeavesNoServerAndBroadcastsAnswerFalse) {
  zeph::log::CaptureSink capture;
  WebSocketServerController first(testOptions(), {});
  first.getServerQueue().sync([] {});
  ASSERT_NE(first.ws(), nullptr);
  auto options = testOptions();
  // The first controller stays alive to the end of the test and holds the port, so the second
  // cannot bind it.
  options.port = first.ws()->port();
  WebSocketServerController second(options, {});
  second.getServerQueue().sync([] {});
  EXPECT_EQ(second.ws(), nullptr);
  EXPECT_EQ(second.pageQuery(), "");
  EXPECT_FALSE(second.writeWebSocketFrame("x"));
  EXPECT_TRUE(capture.contains("QNWebSockerServer failed to initialize"));
}

std::string python() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

TEST_F(ControllerTest, FiftyPagesUnderLoadGetEveryReplyAndEveryEventInOrder) {
  std::thread([] {}).join();  // a sanitizer's helper thread starts with the first thread
  // Both baselines are taken before the controller exists, so its threads and descriptors must all
  // be gone when they are compared at the end.
  int threads = countEntries("/proc/self/task");
  int fds = countEntries("/proc/self/fd");
  auto options = testOptions();
  // Fifty clients connecting at once on a busy machine: all fifty connect before the first
  // sends its request, so none may be crowded out as a silent one.
  options.requestTimeout = 5000ms;
  // Above the fifty clients, so that all of them can be in their handshake at the same time.
  options.maxHandshakes = 64;
  startEcho(options);
  auto script = zeph::test::source_dir() / "app/ui/NextKorvelTV/tests/ws_load_client.py";
  auto r = zeph::test::run({python(), script.string(),
                            "ws://127.0.0.1:" + std::to_string(port) + "/?token=" + kToken, "50",
                            "200", "10"});
  // Outside CI a missing module fails with a short message; in CI the status check below reports
  // it with Python's error text.
  if (r.status != 0 && r.err.find("No module named 'websockets'") != std::string::npos &&
      !zeph::test::in_ci()) {
    FAIL() << "python3-websockets missing";
  }
  EXPECT_EQ(r.status, 0) << r.err;
  // The totals fit the arguments: 50 × 200 = 10000 replies, and 50 × 10 broadcasts, each going to
  // all 50 pages, make 25000 events.
  EXPECT_EQ(r.out, "replies 10000 events 25000 order ok\n") << r.err;
  controller.reset();
  EXPECT_EQ(countEntries("/proc/self/task"), threads);
  EXPECT_EQ(countEntries("/proc/self/fd"), fds);
}

TEST_F(ControllerTest, BroadcastsFromFourThreadsWhilePagesComeAndGo) {
  startEcho();
  std::atomic<bool> stop{false};
  std::vector<std::thread> broadcasters;
  std::atomic<int> sent{0};
  for (int t = 0; t < 4; ++t) {
    broadcasters.emplace_back([&, t] {
      while (!stop) {
        // False while no page is connected, which is normal between two rounds of the loop below,
        // so only successful broadcasts are counted.
        if (controller->writeWebSocketFrame("event:" + std::to_string(t) + ":0")) ++sent;
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  for (int i = 0; i < 30; ++i) {
    auto p = page();
    ASSERT_TRUE(p->send(clientFrame(0x81, "req:x:0")));
    if (i % 2)
      p->close();  // gone at once, or after reading something
    else
      EXPECT_FALSE(nextText(*p).empty());
  }
  stop = true;
  // The threads use the fixture's controller and this function's locals, so they must end before
  // either is destroyed.
  for (auto& t : broadcasters) t.join();
  EXPECT_GT(sent.load(), 0);
  EXPECT_TRUE(waitFor([&] { return controller->connectedSockets().empty(); }));
}

}  // namespace

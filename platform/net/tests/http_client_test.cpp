// The HTTP client against a python3 server on 127.0.0.1 (plain and with a certificate from
// a test authority that openssl makes at test time).
#include "platform/net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "local_http_server.h"
#include "platform/foundation/executor.h"

namespace zeph::net {
namespace {

using namespace std::chrono_literals;
using test::LocalHttpServer;

// Starts the request and waits (generously) for its completion.
HttpResult fetch(HttpClient& client, HttpRequest request) {
  // The promise is shared with the callback because a wait that times out returns from here while
  // the request may still be running; a late completion then still has a live promise to set.
  auto answer = std::make_shared<std::promise<HttpResult>>();
  auto future = answer->get_future();
  bool started =
      client.start(std::move(request), [answer](HttpResult r) { answer->set_value(std::move(r)); });
  EXPECT_TRUE(started);
  // A completion that never comes becomes a test failure after 60 seconds instead of a hang, and
  // the caller goes on with a default HttpResult.
  if (future.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "no completion";
    return {};
  }
  return future.get();
}

HttpRequest get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  return r;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // A fatal assertion here makes GoogleTest skip the test body, so no test runs against a server
  // that did not start.
  void SetUp() override {
    ASSERT_TRUE(server.started()) << server.error();
    // The delays are chosen against the limits the tests set: 20 seconds for /silent and 3 for
    // /slow both outlast a one-second timeout. /loop names itself, so following it can end only at
    // the redirect limit.
    server.setRoutes(R"({
      "/text": {"status": 200, "headers": {"X-Reply": "yes"}, "body": "hello"},
      "/empty": {"status": 200, "body": ""},
      "/missing": {"status": 404, "body": "no such thing"},
      "/broken": {"status": 500, "body": "oops"},
      "/moved": {"status": 302, "headers": {"Location": "/text"}},
      "/see-other": {"status": 303, "headers": {"Location": "/text"}},
      "/loop": {"status": 302, "headers": {"Location": "/loop"}},
      "/to-file": {"status": 302, "headers": {"Location": "file:///etc/passwd"}},
      "/to-ftp": {"status": 301, "headers": {"Location": "ftp://127.0.0.1/x"}},
      "/silent": {"silent": true, "delay": 20},
      "/slow": {"delay": 3, "body": "late"},
      "/big": {"body_size": 300000}
    })");
  }
  // GoogleTest builds a new fixture object for each test. Tests that expect exactly one logged
  // request, or none, depend on starting with an empty log.
  LocalHttpServer server;
};

TEST_F(HttpClientTest, AnswersCarryStatusHeadersAndBodyWhateverTheStatus) {
  HttpClient client;
  struct Case {
    const char* path;
    long status;
    const char* body;
  } cases[] = {{"/text", 200, "hello"},
               {"/empty", 200, ""},
               {"/missing", 404, "no such thing"},
               {"/broken", 500, "oops"},
               {"/unknown", 404, "not found"}};
  // A 404 or 500 is still HttpError::None, since error tells whether an answer arrived and status
  // tells what it said. /unknown has no route, so its 404 and body are the server's own fallback.
  for (const auto& c : cases) {
    HttpResult r = fetch(client, get(server.url(c.path)));
    EXPECT_EQ(r.error, HttpError::None) << c.path << ": " << r.message;
    EXPECT_EQ(r.response.status, c.status) << c.path;
    EXPECT_EQ(r.response.body, c.body) << c.path;
  }
  // The route sends "X-Reply" and the lookup asks for "x-reply", so header names have to match
  // without regard to case.
  EXPECT_EQ(fetch(client, get(server.url("/text"))).response.header("x-reply"), "yes");
}

TEST_F(HttpClientTest, SendsMethodHeadersAndBody) {
  HttpClient client;
  HttpRequest r = get(server.url("/text?a=1"));
  r.method = "POST";
  r.headers = {{"X-Api-Key", "k1"}, {"Content-Type", "application/json"}};
  // The two non-ASCII characters take three bytes each in UTF-8, making the body 14 bytes but 10
  // characters; a length counted in characters would cut it short.
  r.body = R"({"x":"日本"})";
  ASSERT_TRUE(fetch(client, r).ok());
  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/text?a=1");
  EXPECT_EQ(log[0].header("X-Api-Key"), "k1");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  // An Expect header would ask the server for an interim reply before the body is sent; the empty
  // value shows that none went out.
  EXPECT_EQ(log[0].header("Expect"), "");
  EXPECT_EQ(log[0].body, r.body);
}

TEST_F(HttpClientTest, FollowsRedirectsWithinTheirLimits) {
  HttpClient client;
  HttpResult moved = fetch(client, get(server.url("/moved")));
  EXPECT_EQ(moved.error, HttpError::None);
  EXPECT_EQ(moved.response.body, "hello");
  // The response reports the URL that finally answered, not the one requested.
  EXPECT_EQ(moved.response.url, server.url("/text"));

  // A 303 turns the follow-up into a GET, so the last logged request, the one to /text, must not
  // be a POST.
  HttpRequest post = get(server.url("/see-other"));
  post.method = "POST";
  post.body = "data";
  EXPECT_EQ(fetch(client, post).response.body, "hello");
  EXPECT_EQ(server.requests().back().method, "GET");

  // The log already holds the requests made above, so the loop is measured as a difference. The
  // first request plus kMaxRedirects followed ones gives kMaxRedirects + 1.
  size_t before = server.requests().size();
  HttpResult loop = fetch(client, get(server.url("/loop")));
  EXPECT_EQ(loop.error, HttpError::TooManyRedirects);
  EXPECT_EQ(server.requests().size() - before, size_t(kMaxRedirects + 1));

  // A forbidden scheme reached through a redirect gives InsecureRedirect, whereas the same scheme
  // requested directly gives UnsupportedScheme.
  for (const char* path : {"/to-file", "/to-ftp"}) {
    EXPECT_EQ(fetch(client, get(server.url(path))).error, HttpError::InsecureRedirect) << path;
  }
  HttpRequest stay = get(server.url("/moved"));
  stay.followRedirects = false;
  EXPECT_EQ(fetch(client, stay).response.status, 302);
}

TEST_F(HttpClientTest, RefusesOtherSchemesWithoutConnecting) {
  HttpClient client;
  struct Case {
    std::string url;
    HttpError error;
  } cases[] = {
      {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/x", HttpError::UnsupportedScheme},
      {"file:///etc/passwd", HttpError::UnsupportedScheme},
      {"gopher://127.0.0.1/", HttpError::UnsupportedScheme},
      {"javascript:alert(1)", HttpError::UnsupportedScheme},
      {"http://[::1", HttpError::BadUrl},
      {"", HttpError::BadUrl},
      {"no url at all", HttpError::BadUrl},
  };
  // Each URL goes through both the callback form and the blocking form, which must agree. fetch
  // also expects start to return true, so a bad URL is reported through the completion and not by
  // a refused start.
  for (const auto& c : cases) {
    HttpResult r = fetch(client, get(c.url));
    EXPECT_EQ(r.error, c.error) << c.url << ": " << r.message;
    EXPECT_TRUE(client.perform(get(c.url)).error == c.error) << c.url;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, TimeLimitsAndSizeLimitEndTheRequest) {
  HttpClient client;
  HttpRequest stalled = get(server.url("/silent"));
  stalled.stallTimeout = 1s;
  EXPECT_EQ(fetch(client, stalled).error, HttpError::Timeout);

  // The stall limit keeps its default here, so the one-second total limit is what should end this
  // three-second answer.
  HttpRequest slow = get(server.url("/slow"));
  slow.totalTimeout = 1s;
  EXPECT_EQ(fetch(client, slow).error, HttpError::Timeout);

  HttpRequest big = get(server.url("/big"));
  // The limit is inclusive: a 300000-byte body fails at 299999 and passes at exactly 300000.
  big.maxBodyBytes = 299999;
  EXPECT_EQ(fetch(client, big).error, HttpError::TooLarge);
  big.maxBodyBytes = 300000;
  HttpResult whole = fetch(client, big);
  ASSERT_EQ(whole.error, HttpError::None);
  ASSERT_EQ(whole.response.body.size(), 300000u);
  // The expected byte at index i is i % 251, so the last one is 299999 - 251 * 1195 = 54. The cast
  // matters for values above 127, which a signed char would turn negative.
  EXPECT_EQ(static_cast<unsigned char>(whole.response.body[299999]), 299999 % 251);
}

TEST_F(HttpClientTest, LimitsRequestsInFlightAndCancelsThemWhenItEnds) {
  // The counter and the queue are declared outside the inner block so that they outlive the
  // client, whose destruction still runs callbacks that use the counter.
  std::atomic<int> cancelled{0};
  foundation::SerialQueue results("http-results");
  {
    HttpClientOptions options;
    options.maxInFlight = 2;
    options.resultExecutor = &results;
    HttpClient client(options);
    auto onDone = [&](HttpResult r) {
      if (r.error == HttpError::Cancelled) ++cancelled;
    };
    // Two silent requests fill both slots and stay there, as their answers are 20 seconds away.
    // The third start and the perform call are then turned down, which makes refusedCount 2 while
    // inFlight stays at 2.
    EXPECT_TRUE(client.start(get(server.url("/silent")), onDone));
    EXPECT_TRUE(client.start(get(server.url("/silent")), onDone));
    EXPECT_FALSE(client.start(get(server.url("/silent")), onDone));
    EXPECT_EQ(client.perform(get(server.url("/text"))).error, HttpError::TooManyInFlight);
    EXPECT_EQ(client.inFlight(), 2u);
    EXPECT_EQ(client.refusedCount(), 2u);
  }
  EXPECT_EQ(cancelled.load(), 2);  // inline, before the client's end returned
}

TEST_F(HttpClientTest, CompletionsRunOnTheResultExecutorAndTheBlockingFormAnswers) {
  foundation::SerialQueue results("http-results");
  HttpClientOptions options;
  options.resultExecutor = &results;
  HttpClient client(options);
  auto onQueue = std::make_shared<std::promise<bool>>();
  // The callback records whether it is running on the queue, and the promise carries that back to
  // the test thread.
  client.start(get(server.url("/text")),
               [&results, onQueue](HttpResult) { onQueue->set_value(results.isCurrent()); });
  auto f = onQueue->get_future();
  ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(f.get());
  EXPECT_EQ(client.perform(get(server.url("/text"))).response.body, "hello");
}

TEST_F(HttpClientTest, ManyRequestsAtOnceEachCompleteOnce) {
  HttpClient client;
  constexpr int kCount = 20;
  std::atomic<int> done{0}, good{0};
  std::promise<void> all;
  for (int i = 0; i < kCount; ++i) {
    // Odd indexes fetch /text directly and even ones reach it through /moved, so all 20 should end
    // with "hello".
    client.start(get(server.url(i % 2 ? "/text" : "/moved")), [&](HttpResult r) {
      if (r.ok() && r.response.body == "hello") ++good;
      // The atomic increment hands each callback a different number, so just one sees 20 and sets
      // the promise; setting it twice would throw. good is raised first, so it is final by the
      // time the waiting thread wakes.
      if (++done == kCount) all.set_value();
    });
  }
  ASSERT_EQ(all.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_EQ(good.load(), kCount);
}

// Runs an HTTPS server beside a plain one, so that a redirect from the first to the second can be
// tried.
class HttpsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.started()) << server.error();
    plain.reset(new LocalHttpServer());
    ASSERT_TRUE(plain->started()) << plain->error();
    // The raw string is broken off to splice in the plain server's URL, so that server has to be
    // running before these routes are built.
    server.setRoutes(R"({"/ok": {"body": "secure"},
                         "/down": {"status": 302, "headers": {"Location": ")" +
                     plain->url("/ok") + R"("}}})");
    plain->setRoutes(R"({"/ok": {"body": "plain"}})");
  }
  LocalHttpServer server{LocalHttpServer::Scheme::Https};
  std::unique_ptr<LocalHttpServer> plain;
};

TEST_F(HttpsClientTest, TrustsTheGivenAuthorityOnlyAndNeverRedirectsToPlainHttp) {
  HttpClientOptions trusting;
  trusting.caFile = test::testCertificates().caCert.string();
  HttpClient client(trusting);
  HttpResult ok = fetch(client, get(server.url("/ok")));
  EXPECT_EQ(ok.error, HttpError::None) << ok.message;
  EXPECT_EQ(ok.response.body, "secure");
  EXPECT_EQ(fetch(client, get(server.url("/down"))).error, HttpError::InsecureRedirect);
  // The empty log shows that the redirect was refused before any request reached the plain server.
  EXPECT_TRUE(plain->requests().empty());

  // With no caFile given, the test authority is unknown to the client and the handshake must fail;
  // the next client names an authority, but not the one that signed this certificate.
  HttpClient system;
  EXPECT_EQ(fetch(system, get(server.url("/ok"))).error, HttpError::Tls);
  HttpClientOptions other;
  other.caFile = test::testCertificates().otherCaCert.string();
  HttpClient wrong(other);
  EXPECT_EQ(fetch(wrong, get(server.url("/ok"))).error, HttpError::Tls);
  // The name checked is the certificate's: "localhost" is in it, another name is not.
  HttpRequest byName = get("https://localhost:" + std::to_string(server.port()) + "/ok");
  EXPECT_EQ(fetch(client, byName).error, HttpError::None);
}

}  // namespace
}  // namespace zeph::net

// The downloader against a python3 server on 127.0.0.1: what reaches which block.
#include "Downloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "local_http_server.h"

namespace zeph::app {
namespace {

using namespace std::chrono_literals;
using test::LocalHttpServer;

// What the one block delivered: data is filled when completed is true, error when it is false. The
// thread is the one the block ran on.
struct Outcome {
  bool completed = false;
  std::vector<uint8_t> data;
  DownloadError error;
  std::thread::id thread;
};

// Starts a downloader that goes out of scope at once, and waits for its one block.
Outcome download(std::optional<net::HttpRequest> request, net::HttpClient* client = nullptr) {
  // Shared with the blocks and not kept on the stack: after the 60 s limit this function returns,
  // and a block that runs later must still find the promise and the counter.
  auto answer = std::make_shared<std::promise<Outcome>>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  {
    Downloader d(std::move(request), client);
    d.setCompletion([answer, calls](const std::vector<uint8_t>& data) {
      // Only the first call fulfils the promise, as a second set_value would throw. The counter
      // goes on, so an extra call shows up in the check below.
      if (++*calls == 1) answer->set_value({true, data, {}, std::this_thread::get_id()});
    });
    d.setFailure([answer, calls](const DownloadError& e) {
      if (++*calls == 1) answer->set_value({false, {}, e, std::this_thread::get_id()});
    });
    d.startDownload();
  }
  // Asking for the future after the start loses nothing: a value set in the meantime waits in the
  // promise's shared state.
  auto f = answer->get_future();
  if (f.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "no block ran";
    return {};
  }
  Outcome o = f.get();
  std::this_thread::sleep_for(50ms);  // a second call would come now
  EXPECT_EQ(calls->load(), 1);
  return o;
}

net::HttpRequest get(const std::string& url, std::chrono::milliseconds stall = 20s) {
  net::HttpRequest r;
  r.url = url;
  r.stallTimeout = stall;
  return r;
}

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(DownloaderTest, AnswersReachTheBlockTheirOutcomeNames) {
  LocalHttpServer server;
  ASSERT_TRUE(server.started()) << server.error();
  server.setRoutes(R"({
    "/ok": {"body": "guide"}, "/empty": {"body": ""},
    "/missing": {"status": 404, "body": "gone"}, "/broken": {"status": 500, "body": "oops"},
    "/moved": {"status": 301, "headers": {"Location": "/ok"}},
    "/loop": {"status": 307, "headers": {"Location": "/loop"}},
    "/to-file": {"status": 302, "headers": {"Location": "file:///etc/passwd"}},
    "/silent": {"silent": true, "delay": 10}})");
  // One row for each route. For a failure, data is the body expected in the error, so it is empty
  // and status is 0 where no final answer came, as with the redirect loop or the timeout. For a
  // success only data is compared.
  struct Case {
    const char* path;
    bool completed;
    const char* data;
    long code;
    long status;
  } cases[] = {
      {"/ok", true, "guide", 0, 0},
      {"/empty", true, "", 0, 0},
      {"/moved", true, "guide", 0, 0},
      {"/missing", false, "gone", kDownloadErrorBadServerResponse, 404},
      {"/broken", false, "oops", kDownloadErrorBadServerResponse, 500},
      {"/loop", false, "", kDownloadErrorHTTPTooManyRedirects, 0},
      {"/to-file", false, "", kDownloadErrorUnsupportedURL, 0},
      {"/silent", false, "", kDownloadErrorTimedOut, 0},
  };
  for (const auto& c : cases) {
    // The server never answers "/silent": it fails after a second without progress.
    Outcome o = download(get(server.url(c.path), std::string(c.path) == "/silent" ? 1s : 20s));
    EXPECT_EQ(o.completed, c.completed) << c.path;
    // The blocks must not run on the thread that started the download.
    EXPECT_NE(o.thread, std::this_thread::get_id()) << c.path;
    if (c.completed) {
      EXPECT_EQ(o.data, bytes(c.data)) << c.path;
    } else {
      EXPECT_EQ(o.error.domain, kDownloadErrorDomain);
      EXPECT_EQ(o.error.code, c.code) << c.path << ": " << o.error.localizedDescription;
      EXPECT_EQ(o.error.statusCode, c.status) << c.path;
      EXPECT_EQ(o.error.body, bytes(c.data)) << c.path;
    }
  }
}

TEST(DownloaderTest, SendsTheRequestsHeadersAndRefusesOtherSchemesUnsent) {
  LocalHttpServer server;
  ASSERT_TRUE(server.started()) << server.error();
  server.setRoutes(R"({"/ok": {"body": "x"}})");
  net::HttpRequest r = get(server.url("/ok"));
  r.headers = {{"X-Api-Key", "abc"}, {"Authorization", "SharedAccessSignature sr=x"}};
  EXPECT_TRUE(download(r).completed);
  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("X-Api-Key"), "abc");
  EXPECT_EQ(log[0].header("Authorization"), "SharedAccessSignature sr=x");

  // The ftp URL names the running server's own port, so a request sent there by mistake would go
  // to this server and not to some unrelated one.
  for (std::string url : {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/ok",
                          std::string("file:///etc/hostname")}) {
    Outcome o = download(get(url));
    EXPECT_FALSE(o.completed) << url;
    EXPECT_EQ(o.error.code, kDownloadErrorUnsupportedURL) << url;
  }
  // Still only the request of the first half, so neither refused URL led to a request in the
  // server's log.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(DownloaderTest, AMissingRequestFailsLaterOffTheCallingThread) {
  Outcome o = download(std::nullopt);
  EXPECT_FALSE(o.completed);
  EXPECT_EQ(o.error.code, -1);
  EXPECT_EQ(o.error.localizedDescription, "NSURLRequestがnil");
  EXPECT_NE(o.thread, std::this_thread::get_id());

  // Without a failure block startDownload returns before it queues anything.
  Downloader quiet(std::nullopt);  // no blocks: nothing to call, nothing breaks
  quiet.startDownload();
}

TEST(DownloaderTest, HttpsNeedsTheTestAuthority) {
  LocalHttpServer server(LocalHttpServer::Scheme::Https);
  ASSERT_TRUE(server.started()) << server.error();
  server.setRoutes(R"({"/ok": {"body": "secure"}})");
  net::HttpClientOptions options;
  options.caFile = test::testCertificates().caCert.string();
  // This client knows the test authority. It is a local object used through a pointer, which holds
  // because download returns only after the answer has come.
  net::HttpClient trusting(options);
  Outcome o = download(get(server.url("/ok")), &trusting);
  EXPECT_TRUE(o.completed) << o.error.localizedDescription;
  EXPECT_EQ(o.data, bytes("secure"));
  // The same URL through the process-wide client, which was not given the test authority, must
  // fail as a secure connection error.
  Outcome refused = download(get(server.url("/ok")));
  EXPECT_FALSE(refused.completed);
  EXPECT_EQ(refused.error.code, kDownloadErrorSecureConnectionFailed);
}

// The downloaders die at the end of each loop round while their requests run on. The blocks
// capture locals by reference, which is valid as long as the test waits for all twenty.
TEST(DownloaderTest, TwentyAtOnceEachRunOneBlock) {
  LocalHttpServer server;
  ASSERT_TRUE(server.started()) << server.error();
  server.setRoutes(R"({"/ok": {"body": "guide"}, "/missing": {"status": 404}})");
  constexpr int kCount = 20;
  std::atomic<int> completions{0}, failures{0}, done{0};
  std::promise<void> all;
  // Each increment yields a different number, so exactly one call sees 20 and fulfils the promise.
  // The blocks raise their own counter first, so both totals are final by then.
  auto count = [&] {
    if (++done == kCount) all.set_value();
  };
  for (int i = 0; i < kCount; ++i) {
    // i % 4 is 0 for 0, 4, 8, 12 and 16, which gives 5 missing pages and 15 good ones.
    Downloader d(get(server.url(i % 4 ? "/ok" : "/missing")));
    d.setCompletion([&](const std::vector<uint8_t>&) {
      ++completions;
      count();
    });
    d.setFailure([&](const DownloadError&) {
      ++failures;
      count();
    });
    d.startDownload();
  }
  ASSERT_EQ(all.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_EQ(completions.load(), 15);
  EXPECT_EQ(failures.load(), 5);
}

}  // namespace
}  // namespace zeph::app

// The telemetry sender against RFC 4231's vectors, python3's hmac and a local HTTPS server
// (a python3 script with a certificate from a test authority); settings in a temporary store.
#include <dirent.h>
#include <gtest/gtest.h>

#include <thread>

#include "EventHubsSender.h"
#include "UserDefaults.h"
#include "UserDefaultsKeys.h"
#include "local_http_server.h"
#include "platform/foundation/settings_store.h"
#include "platform/machine/machine_info.h"
#include "platform/net/http_client.h"

namespace zeph::app {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Two lowercase digits per byte, so 0x0b gives "0b", the form of the digests below. The buffer
// holds two digits and the closing zero.
std::string hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char b[3];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v);
    out += b;
  }
  return out;
}

// python3's HMAC-SHA256 in Base64 of the UTF-8 forms of key and message.
std::string pythonHmac(const std::string& key, const std::string& message) {
  // Key and message travel over stdin, parted by one zero byte, so neither may hold a zero itself:
  // split would give more than two parts and the script would fail. The separator is built as
  // std::string(1, '\0') because adding the literal "\0" would append nothing.
  auto r = test::run({"python3", "-c",
                      "import base64, hashlib, hmac, sys\n"
                      "k, m = sys.stdin.read().split('\\x00')\n"
                      "print(base64.b64encode(hmac.new(k.encode(), m.encode(), "
                      "hashlib.sha256).digest()).decode(), end='')"},
                     key + std::string(1, '\0') + message);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The 131-byte key is longer than SHA-256's 64-byte block, so HMAC hashes it first; the shorter
// keys are padded with zeros instead. The two paths need separate vectors.
TEST(EventHubsSignatureTest, HmacMatchesRfc4231AndPythonForAnyKey) {
  struct Case {
    std::string key, data, digest;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16"
       "\x17\x18\x19",
       std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(hmacForKeyAndData(c.key, c.data)), c.digest);
  // Keys and messages beyond ASCII are their UTF-8 bytes.
  for (const char* key : {"plain-key", "鍵ｶｷﾞ", ""}) {
    // An empty key is valid for HMAC, which pads it to a block of zeros. The message holds a line
    // break because the text signed for a token has one too.
    EXPECT_EQ(getHMAC256(key, "番組\nsig"), pythonHmac(key, "番組\nsig")) << key;
  }
}

TEST(EventHubsSignatureTest, TokenEncodingExpiryAndTime) {
  // Escaping is stricter than usual URL encoding, which leaves "-", "." and "~" alone. A space
  // becomes %20, not "+", and é becomes its two UTF-8 bytes.
  EXPECT_EQ(percentEncodeForSAS("a-b.c/d:e"), "a%2Db%2Ec%2Fd%3Ae");
  EXPECT_EQ(percentEncodeForSAS("Az09 +/=~é"), "Az09%20%2B%2F%3D%7E%C3%A9");
  const double t = 1700000000;
  // A token lasts seven days: 1700000000 + 604800 = 1700604800. The added 0.9 s shows that the
  // fraction is cut, since rounding would end in 801.
  std::string token =
      GetSASTokenAt("https://h.example/syslog/messages", "SendOnly", "k3y", t + 0.9);
  std::string uri = "https%3A%2F%2Fh%2Eexample%2Fsyslog%2Fmessages";
  std::string prefix = "SharedAccessSignature sr=" + uri + "&sig=";
  // Must be fatal: the prefix is longer than the suffix, so a match here guarantees that the size
  // subtraction below cannot wrap around.
  ASSERT_EQ(token.rfind(prefix, 0), 0u) << token;
  std::string suffix = "&se=1700604800&skn=SendOnly";
  ASSERT_EQ(token.substr(token.size() - suffix.size()), suffix) << token;
  std::string sig = token.substr(prefix.size(), token.size() - prefix.size() - suffix.size());
  // The signed text is the already encoded URI, a line break and the expiry. The Base64 result is
  // then escaped itself, because it can hold "+", "/" and "=".
  EXPECT_EQ(sig, percentEncodeForSAS(pythonHmac("k3y", uri + "\n1700604800")));

  // Times are written in Japan time, UTC+9: 12:07:09 UTC becomes 21:07:09.
  EXPECT_EQ(timeStringAt(1714565229.042), "2024-05-01 21:07:09.042");
  EXPECT_EQ(timeStringAt(1735601400), "2024-12-31 08:30:00.000");  // 23:30 UTC the day before
}

TEST(EventHubsSignatureTest, MachineFacts) {
  std::string id = getUUIDString();
  // A host may have no machine id, and then the form of the UUID is not checked.
  if (!machine::MachineInfo::machineId().empty()) {
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    // Position 14 is the version digit of a UUID; version 8 is the one for custom layouts.
    EXPECT_EQ(id[14], '8');
    EXPECT_EQ(getUUIDString(), id);
  }
  EXPECT_FALSE(getSysCtlString("kern.osrelease"));
  EXPECT_TRUE(getHwMachineString());
}

class EventHubsSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, but TearDown still runs and has to cope with a
    // client that was never made.
    ASSERT_TRUE(server.started()) << server.error();
    server.setRoutes(R"({"/syslog/messages": {"status": 201, "body": ""}})");
    // Comes before the settings below, so that they land in the temporary store.
    setUserDefaultsStore(&store);
    net::HttpClientOptions options;
    options.caFile = test::testCertificates().caCert.string();
    // The client gets the sender's own limit, which the flood test measures through inFlight().
    options.maxInFlight = kTelemetryMaxInFlight;
    client = std::make_unique<net::HttpClient>(options);
    setEventHubsTransport(client.get(), 20s);
    UDSetString("127.0.0.1:" + std::to_string(server.port()), kTelemetryEndpointHostKey);
    UDSetString(std::string("signing-key"), kTelemetrySigningKeyKey);
    sender.setUp();
  }
  void TearDown() override {
    // The transport is a raw pointer to the client, so it is taken back before the client is
    // destroyed. The clock and the store are set through free functions as well and would
    // otherwise outlast this fixture.
    setEventHubsTransport(nullptr, {});
    setEventHubsClock({});
    client.reset();
    setUserDefaultsStore(nullptr);
  }
  // Three states: agreed, refused, and no value for a user who was never asked.
  void consent(std::optional<bool> on) {
    if (on) {
      UDSetBool(*on, keys::PersistentIsEnabledCollectLog);
    } else {
      UDRemoveObject(keys::PersistentIsEnabledCollectLog);
    }
  }
  // Waits until the server logged n requests.
  std::vector<test::LoggedRequest> requests(size_t n) {
    // Gives up after about 30 s (600 times 50 ms) and returns what is there, so callers must check
    // the size themselves.
    for (int i = 0; i < 600; ++i) {
      auto r = server.requests();
      if (r.size() >= n) return r;
      std::this_thread::sleep_for(50ms);
    }
    return server.requests();
  }
  // Sends a consented marker event and answers every request once it arrived.
  std::vector<test::LoggedRequest> afterMarker() {
    consent(true);
    // The marker is a fence for tests that expect silence. An event that slipped out earlier shows
    // up as an extra request in the returned log, so the caller compares its size with the number
    // of events that were due.
    sender.sendValue(json{{"marker", true}}, "marker");
    auto r = requests(server.requests().size() + 1);
    EXPECT_FALSE(r.empty());
    if (!r.empty()) {
      EXPECT_EQ(json::parse(r.back().body).value("type", ""), "marker");
    }
    return r;
  }

  test::LocalHttpServer server{test::LocalHttpServer::Scheme::Https};
  test::TempDir dir;
  // Built from dir, so it must stay declared after it.
  foundation::SettingsStore store{dir / "settings.json"};
  std::unique_ptr<net::HttpClient> client;
  EventHubsSender sender;
};

TEST_F(EventHubsSenderTest, PostsOneSignedEventWithTheEnvelope) {
  consent(true);
  setEventHubsClock([] { return 1735601400.25; });  // 2024-12-30 23:30:00.250 UTC
  sender.sendLivePlay(json{{"type", "file_stop"}, {"channel", 27}, {"name", "ＮＨＫ"}});
  auto log = requests(1);
  ASSERT_EQ(log.size(), 1u);
  const auto& r = log[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/syslog/messages");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  // A header of its own, without the hyphen, sent besides Content-Type with a different value.
  EXPECT_EQ(r.header("ContentType"), "application/atom+xml;type=entry;charset=utf-8");
  json body = json::parse(r.body);
  EXPECT_EQ(body["type"], "file_stop");
  EXPECT_EQ(body["channel"], 27);
  EXPECT_EQ(body["name"], "ＮＨＫ");
  // No device value has been set yet; setDeviceValue below fills it for the next event.
  EXPECT_TRUE(body["device"].is_null());
  EXPECT_TRUE(body["user"].is_null());
  EXPECT_EQ(body["time"], "2024-12-31 08:30:00.250");
  EXPECT_EQ(body["application"]["platform"]["name"], "Linux");
  // The application as the main bundle names it.
  EXPECT_EQ(body["application"]["name"], "Zeph Mobile");
  EXPECT_EQ(body["application"]["version"], ZEPH_PROJECT_VERSION);
  EXPECT_EQ(body["application"]["id"], "org.zeph.ZephMobile");
  EXPECT_NE(r.body.find("\n  \""), std::string::npos);  // one member per line

  // The server's own check of the signature.
  std::string auth = r.header("Authorization");
  std::string uri = percentEncodeForSAS(server.url("/syslog/messages"));
  // The expiry follows from the test's clock: 1735601400.25 loses its fraction, and 604800 more
  // gives 1736206200.
  std::string expected = "SharedAccessSignature sr=" + uri + "&sig=" +
                         percentEncodeForSAS(pythonHmac("signing-key", uri + "\n1736206200")) +
                         "&se=1736206200&skn=SendOnly";
  EXPECT_EQ(auth, expected);

  sender.setDeviceValue(json{{"model", "stick"}});
  sender.sendActivate();
  auto second = requests(2);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(json::parse(second[1].body)["device"]["model"], "stick");
  EXPECT_EQ(json::parse(second[1].body)["type"], "activate");
}

TEST_F(EventHubsSenderTest, NothingLeavesWithoutConsentHostAndKey) {
  // Without an answer from the user, nothing may be sent, just as after a refusal.
  consent(std::nullopt);
  sender.sendActivate();
  SendStringToEventHubs("{}");
  consent(false);
  sender.sendRecStart(json{{"a", 1}});
  consent(true);
  consent(false);  // withdrawn
  sender.sendRecStop(json{{"a", 2}});
  SendDataToEventHubs("{}");
  consent(true);
  // From here consent is given, and first the key and then the host is missing, so each gate is
  // tested alone.
  UDSetString(std::string(""), kTelemetrySigningKeyKey);
  sender.sendActivate();
  UDSetString(std::string("signing-key"), kTelemetrySigningKeyKey);
  UDRemoveObject(kTelemetryEndpointHostKey);  // the build's value: empty
  sender.sendActivate();
  UDSetString("127.0.0.1:" + std::to_string(server.port()), kTelemetryEndpointHostKey);
  // Seven sends came before; a log holding just the marker shows that none of them left.
  EXPECT_EQ(afterMarker().size(), 1u);
}

TEST_F(EventHubsSenderTest, ValuesThatAreNoJsonAreRefused) {
  consent(true);
  // A bare number is JSON but no event; an object or an array is needed at the top.
  EXPECT_FALSE(sender.sendJSONObject(json(42)));
  // The JSON library would write NaN as null without complaint, so it has to be refused
  // beforehand.
  EXPECT_FALSE(sender.sendJSONObject(json{{"x", std::nan("")}}));
  EXPECT_FALSE(sender.sendJSONObject(json{{"x", std::string("\xff\xfe")}}));
  sender.sendLivePlay(json{{"bad", INFINITY}});
  EXPECT_TRUE(sender.sendJSONObject(json::array({1, 2})));
  auto log = requests(1);
  EXPECT_EQ(log.size(), 1u);
  // The array and the marker; the refused values, including the one given to sendLivePlay, left no
  // request.
  EXPECT_EQ(afterMarker().size(), 2u);
}

int threadCount() {
  int n = 0;
  // Linux lists one directory per thread here; names starting with a dot are skipped. If the
  // directory cannot be opened, the count is 0.
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

TEST_F(EventHubsSenderTest, ASilentEndpointHoldsAtMostEightPostsAndDropsTheRest) {
  server.setRoutes(R"({"/syslog/messages": {"silent": true, "delay": 5}})");
  // Posts end by time-out only well after the flood of 100, so no slot frees meanwhile even on
  // a loaded machine.
  setEventHubsTransport(client.get(), 4s);
  consent(true);
  int baseline = threadCount();
  // The counter is not reset between tests, so just the difference counts.
  size_t droppedBefore = eventHubsDroppedCount();
  const auto floodStart = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) sender.sendActivate();
  // A post that timed out during the flood frees its slot for a later event, which is right;
  // the exact counts hold only when the flood ended well inside the time-out.
  const bool floodInsideTimeout = std::chrono::steady_clock::now() - floodStart < 3s;
  EXPECT_LE(client->inFlight(), kTelemetryMaxInFlight);
  if (floodInsideTimeout) {
    // With the limit of eight from the test's name, 92 of the 100 events are dropped.
    EXPECT_EQ(eventHubsDroppedCount() - droppedBefore, 100 - kTelemetryMaxInFlight);
  }
  // Waits up to 30 s, far longer than the 4 s time-out, for the slots to empty. Then no thread may
  // be left over from the flood.
  for (int i = 0; i < 600 && client->inFlight() > 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(client->inFlight(), 0u);
  EXPECT_LE(threadCount(), baseline);
  if (floodInsideTimeout) {
    EXPECT_LE(server.requests().size(), kTelemetryMaxInFlight);
  }
}

}  // namespace
}  // namespace zeph::app

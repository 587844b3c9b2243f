// The web-service clients from the command line, with settings in a temporary store.
//   web-services sas URI KEYNAME KEY [--now S]      a Shared Access Signature token
//   web-services send TYPE [JSON]                   one telemetry event (only with --consent)
//   web-services ranking INDEX SID...               the ranking answer, ranked, as JSON
//   web-services schedule SID...                    the schedule entries as JSON
//   web-services thumbnail SID...                   the first service's picture on stdout
// Options: --host H, --key K (API or signing key), --ca FILE, --consent, --now S.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "EventHubsSender.h"
#include "KorvelDtvApiClient.h"
#include "KorvelScheduleProgramsManager.h"
#include "UserDefaults.h"
#include "UserDefaultsKeys.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/json_reader.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/settings_store.h"
#include "platform/log/log.h"
#include "platform/net/http_client.h"

using namespace zeph;
using json = nlohmann::json;

namespace {

int usage() {
  std::fprintf(
      stderr,
      "usage: web-services sas URI KEYNAME KEY | send TYPE [JSON] | ranking INDEX SID... |\n"
      "       schedule SID... | thumbnail SID...\n"
      "       [--host H] [--key K] [--ca FILE] [--consent] [--now S]\n");
  // Exit status 2 marks a wrong command line, apart from the 1 that main returns when a request
  // brings no answer.
  return 2;
}

void print(const app::KorvelJsonListPtr& list) {
  // Starting from an array rather than a default json value makes a null or empty list print as []
  // instead of null.
  json out = json::array();
  if (list)
    for (const auto& e : *list) out.push_back(e);
  std::printf("%s\n", out.dump(2).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::string host, key, ca;
  bool consent = false;
  // Optional, so that --now 0 is still a given time and differs from no --now at all.
  std::optional<double> now;
  // Options may stand anywhere: "schedule --host h 1024" leaves args as {schedule, 1024}. The i +
  // 1 < argc tests keep argv[++i] in range, so an option that lacks its value at the very end
  // lands among the positional arguments.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--host" && i + 1 < argc) {
      host = argv[++i];
    } else if (a == "--key" && i + 1 < argc) {
      key = argv[++i];
    } else if (a == "--ca" && i + 1 < argc) {
      ca = argv[++i];
    } else if (a == "--now" && i + 1 < argc) {
      now = std::strtod(argv[++i], nullptr);
    } else if (a == "--consent") {
      consent = true;
    } else {
      args.push_back(a);
    }
  }
  if (args.empty()) return usage();
  const std::string command = args[0];
  if (command == "sas") {
    // Four counts the command itself plus URI, KEYNAME and KEY. This branch returns before the
    // temporary folder is made, so it has nothing to remove.
    if (args.size() != 4) return usage();
    std::printf("%s\n", (now ? app::GetSASTokenAt(args[1], args[2], args[3], *now)
                             : app::GetSASToken(args[1], args[2], args[3]))
                            .c_str());
    return 0;
  }

  // Must be a writable array, not a pointer to a literal, because mkdtemp replaces the XXXXXX in
  // place.
  char folder[] = "/tmp/web-services-XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  // Stays 1 unless a branch below succeeds. The inner block destroys the store and the HTTP client
  // before remove_all deletes the folder that holds settings.json.
  int status = 1;
  {
    foundation::SettingsStore store(std::filesystem::path(folder) / "settings.json");
    app::setUserDefaultsStore(&store);
    net::HttpClientOptions options;
    options.caFile = ca;
    options.maxInFlight = app::kTelemetryMaxInFlight;
    net::HttpClient http(options);
    // Captures now by value, so copies of the clock don't depend on this local. With --now it
    // returns the same fixed second on each call, otherwise the current Unix time with its
    // fraction.
    auto clock = [now] {
      return now ? *now
                 : std::chrono::duration<double>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    };
    std::vector<uint16_t> ids;
    // For ranking, args[1] is the index, so the ids start one later: "ranking 3 1024 1032" gives
    // index 3 and ids {1024, 1032}. atoi turns text that isn't a number into 0, and the cast keeps
    // only the low 16 bits.
    for (size_t i = command == "ranking" ? 2 : 1; i < args.size(); ++i)
      ids.push_back(static_cast<uint16_t>(std::atoi(args[i].c_str())));

    if (command == "send" && (args.size() == 2 || args.size() == 3)) {
      UDSetString(host, app::kTelemetryEndpointHostKey);
      UDSetString(key, app::kTelemetrySigningKeyKey);
      UDSetBool(consent, app::keys::PersistentIsEnabledCollectLog);
      app::setEventHubsTransport(&http, std::chrono::seconds(30));
      if (now) app::setEventHubsClock(clock);
      app::EventHubsSender sender;
      sender.setUp();
      // Stays empty when no JSON argument is given, so the event is then sent with its type alone.
      std::optional<json> value;
      if (args.size() == 3) value = foundation::readJson(args[2]);
      // The loop after this call polls every 20 ms until no request is in flight; leaving earlier
      // would destroy the client under a running request.
      sender.sendValue(value, args[1]);
      while (http.inFlight() > 0) ::usleep(20000);
      std::fprintf(stderr, consent ? "sent\n" : "not sent: no consent\n");
      // Takes back the pointer to http before that local goes out of scope.
      app::setEventHubsTransport(nullptr, {});
      status = 0;
    } else if ((command == "ranking" && args.size() >= 2) || command == "schedule" ||
               command == "thumbnail") {
      UDSetString(host, app::kGuideServiceHostKey);
      UDSetString(key, app::kGuideServiceApiKeyKey);
      app::KorvelDtvApiClient client(&http);
      client.setClock(clock);
      auto& loop = foundation::mainLoop();
      auto& center = foundation::NotificationCenter::defaultCenter();
      std::vector<foundation::ObserverToken> tokens;
      bool ranking = command == "ranking";
      unsigned index = ranking ? static_cast<unsigned>(std::atoi(args[1].c_str())) : 1;
      // The data request waits for this notification, so the observer must be in place before
      // requestAuthenticate below. A thumbnail takes the schedule path, since ranking is false for
      // it.
      tokens.push_back(center.addObserver(
          app::KorvelDtvApiClientDidReceiveRequestAuthenticateNotification, [&](const auto&) {
            if (ranking)
              client.requestPresentProgramsWithChannels(ids, index);
            else
              client.requestScheduleProgramsWithChannels(ids, 1);
          }));
      app::KorvelJsonListPtr answer;
      for (const char* name : {app::KorvelDtvApiClientDidReceivePresentProgramsNotification,
                               app::KorvelDtvApiClientDidReceiveScheduleProgramsNotification}) {
        // Either kind of answer is stored and stops the loop, which lets main go on after
        // loop.run().
        tokens.push_back(center.addObserver(name, [&](const foundation::Notification& n) {
          auto it = n.userInfo.find("json");
          if (it != n.userInfo.end()) answer = it->second.object<app::KorvelJsonList>();
          loop.stop();
        }));
      }
      std::unique_ptr<app::KorvelScheduleProgramsManager> manager;
      if (command == "thumbnail") {
        // Created before the requests start, so that it already exists when the schedule answer
        // arrives and getThumbnail is called on it afterwards.
        manager = std::make_unique<app::KorvelScheduleProgramsManager>(
            client, [] { return std::vector<uint16_t>(); }, &http);
        manager->setClock(clock);
      }
      // A request that failed or an answer that was refused ends the wait at once, with its
      // reason; the 40 s are for a service that never answers.
      std::mutex refusalMutex;
      std::string refusal;
      log::setSink([&](log::Level level, std::string_view tag, std::string_view text) {
        log::writeToStderr(level, tag, text);
        // Everything has gone to stderr by now; only warnings or worse with this client's tag
        // count as a refusal and end the wait.
        if (level < log::Level::Warning || tag != "KorvelDtvApiClient") return;
        {
          std::lock_guard lock(refusalMutex);
          // Keeps the first reason, so later messages don't replace it.
          if (refusal.empty()) refusal = text;
        }
        loop.stop();
      });
      loop.postAfter(std::chrono::seconds(40), [&] { loop.stop(); });
      client.requestAuthenticate();
      loop.run();
      // The sink refers to refusal and refusalMutex, which are locals of this branch, so it is
      // removed before they go away.
      log::setSink({});
      // An answer wins over a refusal: once one is stored, a logged warning no longer affects the
      // result.
      if (!answer) {
        std::lock_guard lock(refusalMutex);
        if (refusal.empty())
          std::fprintf(stderr, "no answer within 40 s\n");
        else
          std::fprintf(stderr, "no answer: %s\n", refusal.c_str());
      } else if (command == "thumbnail") {
        if (ids.empty()) return usage();
        auto bytes = manager->getThumbnail(ids[0]);
        // Written by length, since picture data may contain zero bytes that would cut a printf
        // short.
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        status = 0;
      } else {
        print(answer);
        status = 0;
      }
    } else {
      status = usage();
    }
    // Clears the global pointer while store is still alive, as the block ends right after.
    app::setUserDefaultsStore(nullptr);
  }
  std::filesystem::remove_all(folder);
  return status;
}

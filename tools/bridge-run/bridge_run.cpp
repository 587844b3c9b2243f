// The HTML bridge over the application model on a simulated tuner stick in this process, with
// stand-in windows: pages (or any WebSocket client on 127.0.0.1 with the token) drive it as
// they drive the application.
//
//   bridge-run [--port P] [--token T] [--http-port H] [--html-root DIR] [--station HZ=TS ...]
//              [--area A] [--guide-host HOST] [--guide-key KEY] [--ca FILE] [--settings DIR]
//              [--record-dir DIR] [--now SECONDS] [--bit-rate BPS] [--disc-writer PROGRAM]
//
// --port          the WebSocket server's port (0, the default, picks a free one)
// --token         the pages' token (16 to 128 letters and digits); a fresh one by default, so a
//                 restarted bridge-run with the same token keeps a page's address valid
// --http-port     serves the pages over HTTP on 127.0.0.1 (0 picks a free port); only that
//                 origin may then open the WebSocket
// --html-root     the folder holding "html_melk" and "html" (default: the resource folder)
// --station       a transport stream the stick plays on a frequency (Hz)
// --area          the area code whose stored channel list is loaded (default: the stored one)
// --guide-host, --guide-key, --ca
//                 the programme-guide service (host:port, API key) and the authority its
//                 certificate is checked with; without a host no ranking is asked
// --settings      the folder of settings.json (default: $XDG_CONFIG_HOME/zeph-mobile)
// --record-dir    the user's data folder, which holds the start-up volume's recordings and the
//                 library (default: $XDG_DATA_HOME or ~/.local/share)
// --bit-rate      the stick streams at BPS bits per second, as a broadcast comes (0, the
//                 default, as fast as the transport reads)
// --disc-writer   the disc writer's program, started when a page hands recordings to a writer
//                 that does not run (default: "Zeph Disk Writer.app" of the resource folder)
// --now           the model's time starts at this instant (seconds since 1970), as a broadcast
//                 of that time would have it; the system's time by default
//
// Prints "port P token T" (with " http H" when serving pages), then one JSON line per action
// of the stand-in windows ({"ui": ...}) and per command. Commands on standard input, one a line:
//   fullscreen                the main window enters or leaves full screen
//   autosegment ONESEG SUB    the player's automatic segment change (1 or 0 each)
//   screen-error CODE|clear   a reception error (main code, 0x... accepted) or none
//   stick silent|resume|state the stick stops or resumes answering, or its tuned frequency
//   volumes                   the recording volumes read again (as after a mount or unmount)
//   main-load BUSY PERIOD     the main thread is kept busy BUSY ms of every PERIOD ms (as the
//                             application's is by drawing the picture); 0 0 ends it
//   quit                      the application quits (also at the end of the input, SIGINT,
//                             SIGTERM), storing the guide gathered so far
// The initialise action (a page's "reqInitializeSetting") posts "InitializedNotification",
// removes every setting but the "Persistent+" ones and exits 0.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/common/Model/ChannelList/ChannelList.h"
#include "app/common/Model/Control/Control.h"
#include "app/common/Model/EPG/EPGItemManager.h"
#include "app/common/Model/ScreenError/ScreenError.h"
#include "app/common/Model/Storage/MacPDStorageManager.h"
#include "app/common/Model/Storage/StorageEnvironment.h"
#include "app/common/Model/Tuner/ConnectionEstablishSession.h"
#include "app/common/Utilities/ModelNow.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "app/ui/EventHubs/KorvelDtvApiClient.h"
#include "app/ui/EventHubs/KorvelScheduleProgramsManager.h"
#include "app/ui/NextKorvelTV/ControlBridgeModel.h"
#include "app/ui/NextKorvelTV/HalmController.h"
#include "app/ui/NextKorvelTV/WebSocketServerController.h"
#include "page_server.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/resources.h"
#include "platform/foundation/settings_store.h"
#include "platform/net/http_client.h"
#include "platform/usb/usb_device.h"
#include "stand_in_ui.h"
#include "tools/testsupport/offscreen_av.h"
#include "tools/tuner-sim/tuner_sim.h"

namespace {

using namespace zeph;
using nlohmann::json;

std::mutex gPrint;

void printLine(const json& line) {
  std::lock_guard lock(gPrint);
  std::printf("%s\n", line.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
  std::fflush(stdout);
}

struct Options {
  uint16_t port = 0;
  std::string token;
  std::optional<uint16_t> httpPort;
  std::filesystem::path htmlRoot;
  std::vector<std::pair<uint32_t, std::string>> stations;
  std::optional<uint8_t> area;
  std::string guideHost, guideKey, ca;
  std::filesystem::path settings;
  std::filesystem::path recordDir;
  std::optional<double> now;
  uint64_t bitRate = 0;
  std::filesystem::path discWriter;
};

int usage() {
  std::fprintf(stderr,
               "usage: bridge-run [--port P] [--token T] [--http-port H] [--html-root DIR] "
               "[--station HZ=TS ...] [--area A] [--guide-host HOST] [--guide-key KEY] "
               "[--ca FILE] [--settings DIR] [--record-dir DIR] [--now SECONDS] [--bit-rate BPS] "
               "[--disc-writer PROGRAM]\n");
  return 2;
}

bool validToken(const std::string& token) {
  if (token.size() < 16 || token.size() > 128) return false;
  for (char c : token)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string v = argv[++i];
    char* end = nullptr;
    const unsigned long n = std::strtoul(v.c_str(), &end, 10);
    const bool number = !v.empty() && *end == '\0';
    if (a == "--port" && number && n <= 65535) {
      o.port = static_cast<uint16_t>(n);
    } else if (a == "--token" && validToken(v)) {
      o.token = v;
    } else if (a == "--http-port" && number && n <= 65535) {
      o.httpPort = static_cast<uint16_t>(n);
    } else if (a == "--html-root") {
      o.htmlRoot = v;
    } else if (a == "--station") {
      const size_t eq = v.find('=');
      if (eq == std::string::npos) return std::nullopt;
      o.stations.emplace_back(static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10)),
                              v.substr(eq + 1));
    } else if (a == "--area" && number && n <= 255) {
      o.area = static_cast<uint8_t>(n);
    } else if (a == "--guide-host") {
      o.guideHost = v;
    } else if (a == "--guide-key") {
      o.guideKey = v;
    } else if (a == "--ca") {
      o.ca = v;
    } else if (a == "--settings") {
      o.settings = v;
    } else if (a == "--record-dir") {
      o.recordDir = v;
    } else if (a == "--disc-writer") {
      o.discWriter = v;
    } else if (a == "--bit-rate" && number) {
      o.bitRate = n;
    } else if (a == "--now" && number) {
      o.now = static_cast<double>(n);
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// Reads commands from standard input on a thread of its own and runs them on the main loop.
class Commands {
 public:
  using Run = std::function<void(const std::string& line)>;
  explicit Commands(Run run) : run_(std::move(run)) {
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { readLoop(); });
  }
  ~Commands() {
    stop_ = true;
    if (wake_[1] >= 0) {
      const char b = 0;
      [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
    }
    thread_.join();
    for (int f : wake_)
      if (f >= 0) ::close(f);
  }

 private:
  void readLoop() {
    std::string pending;
    char buffer[1024];
    while (!stop_) {
      pollfd fds[2] = {{0, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents) break;
      const ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n <= 0) {
        post("quit");  // the end of the input
        break;
      }
      pending.append(buffer, static_cast<size_t>(n));
      for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
        post(pending.substr(0, eol));
        pending.erase(0, eol + 1);
      }
    }
  }
  void post(std::string line) {
    foundation::mainExecutor().post([run = run_, line = std::move(line)] { run(line); });
  }

  Run run_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What the application launch does with the channel list: the stored lists read, the area's
// list current.
void loadChannelList(app::Control& control) {
  app::ChannelList& list = control.channelList();
  list.loadChannelList();
  const uint8_t area = control.areaCode();
  list.setChannelList(list.channelListWithAreaCode(area), area);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = parse(argc, argv);
  if (!options) return usage();

  // SIGINT and SIGTERM quit through the main loop; every thread started below inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);  // ends the signal thread at the end
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<foundation::SettingsStore> store;
  if (!options->settings.empty()) {
    store = std::make_unique<foundation::SettingsStore>(options->settings / "settings.json");
    app::setUserDefaultsStore(store.get());
  }
  foundation::SettingsStore& settings = app::userDefaultsStore();
  if (options->now) app::setModelNow(*options->now);
  std::optional<app::ScopedStorageEnvironment> storage;
  if (!options->recordDir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(options->recordDir, error);
    app::StorageEnvironment environment;
    environment.userSupportDirectory = std::filesystem::absolute(options->recordDir, error);
    storage.emplace(std::move(environment));
  }
  if (options->area) UDSetInteger(*options->area, app::keys::UDKeyForAreaCode);
  std::unique_ptr<net::HttpClient> http;
  if (!options->ca.empty()) {
    net::HttpClientOptions httpOptions;
    httpOptions.caFile = options->ca;
    http = std::make_unique<net::HttpClient>(httpOptions);
  }
  auto guide = std::make_unique<app::KorvelDtvApiClient>(http.get());
  // The guide service for this run only (registered, not stored), after the client's built-in
  // defaults, which it registers at its first request.
  guide->requestPresentProgramsWithChannels({}, 0);
  if (!options->guideHost.empty()) {
    settings.registerDefaults(
        {{app::kGuideServiceHostKey, foundation::Value(options->guideHost)},
         {app::kGuideServiceApiKeyKey, foundation::Value(options->guideKey)}});
  }
  guide->setup();
  // The schedule cache of the programmes on air, over this run's guide service.
  std::weak_ptr<app::Control> weakControl;
  auto schedule = std::make_unique<app::KorvelScheduleProgramsManager>(*guide, [&weakControl] {
    std::vector<uint16_t> ids;
    if (auto control = weakControl.lock())
      for (const auto& c : control->channelList().checkedChannelListFullseg())
        if (c) ids.push_back(c->serviceId());
    return ids;
  });

  // The stick on the simulated bus; pictures offscreen, sound in real time to nowhere.
  zusb::setDefaultBackend(zusb::simulatedBackend());
  tunersim::Config stick;
  stick.bitRate = options->bitRate;
  auto sim = std::make_shared<tunersim::TunerSim>(stick);
  for (const auto& [hz, path] : options->stations) sim->setStationFile(hz, path);
  sim->plugIn();
  zeph::test::playSoundInRealTime(nullptr);
  auto video = std::make_unique<zeph::test::OffscreenVideo>();

  int status = 0;
  {
    app::USBManager usb(0, zusb::simulatedBackend());
    app::Control::Environment env;
    env.model.usbManager = &usb;
    std::shared_ptr<app::Control> control = app::Control::create(std::move(env));
    loadChannelList(*control);
    weakControl = control;
    // The process's guide over this facade, observing the receiver's guide data from now on.
    app::setGuideControl(control);
    app::EPGItemManager::sharedInstance();
    schedule->setup();

    // The link: up to 20 s for the stick's connection.
    std::atomic<int> link{0};  // 0 waiting, 1 connected, 2 failed
    auto linkToken = foundation::NotificationCenter::defaultCenter().addObserver(
        app::ControlDeviceNotification, [&](const foundation::Notification& n) {
          auto type = n.userInfo.find(app::ControlDeviceNotificationType);
          if (type == n.userInfo.end()) return;
          if (type->second == foundation::Value(app::ControlDeviceNotification_DeviceConnected))
            link = 1;
          if (type->second ==
              foundation::Value(app::ControlDeviceNotification_DeviceConnectionFail))
            link = 2;
        });
    if (!control->start()) link = 2;
    const auto linkDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (link == 0 && std::chrono::steady_clock::now() < linkDeadline) {
      foundation::mainLoop().pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    linkToken.reset();
    printLine({{"device", link == 1 ? "connected" : "not connected"}});

    bool quitting = false;
    bool initialized = false;
    std::function<void()> quit;
    auto ui = std::make_shared<zeph::bridgerun::StandInUi>(control, printLine, [&] {
      // The initialise action: the model told, every setting but the consent removed, quit.
      foundation::NotificationCenter::defaultCenter().post(app::InitializedNotification);
      initialized = true;
      quit();
    });
    auto model = std::make_shared<bridge::ControlBridgeModel>(control, guide.get());
    bridge::HalmController::Environment bridgeEnv;
    bridgeEnv.model = model;
    bridgeEnv.ui = ui;
    bridgeEnv.guide = std::make_shared<bridge::ModelBridgeGuide>(control, nullptr, schedule.get());
    bridgeEnv.discWriterApp = options->discWriter;
    std::shared_ptr<bridge::HalmController> halm = bridge::HalmController::create(bridgeEnv);

    std::unique_ptr<zeph::bridgerun::PageServer> pages;
    net::WebSocketServerOptions wsOptions;
    wsOptions.port = options->port;
    wsOptions.token = options->token;
    if (options->httpPort) {
      std::filesystem::path root =
          options->htmlRoot.empty() ? foundation::Bundle::main().folder() : options->htmlRoot;
      std::string error;
      pages = zeph::bridgerun::PageServer::start(root, *options->httpPort, &error);
      if (!pages) {
        std::fprintf(stderr, "bridge-run: cannot serve the pages: %s\n", error.c_str());
        return 1;
      }
      wsOptions.origins = {pages->origin()};
    }
    std::weak_ptr<bridge::HalmController> weak = halm;
    auto controller = std::make_unique<WebSocketServerController>(
        wsOptions, [weak](const std::string& request) -> WebSocketReply {
          auto self = weak.lock();
          return self ? self->makeSendData(request) : WebSocketReply();
        });
    controller->getServerQueue().sync([] {});
    QNWebSocketServer* server = controller->ws();
    if (!server) {
      std::fprintf(stderr, "bridge-run: the WebSocket server cannot listen\n");
      return 1;
    }
    halm->setBroadcast(
        [c = controller.get()](const std::string& text) { return c->writeWebSocketFrame(text); });
    {
      std::lock_guard lock(gPrint);
      std::printf("port %u token %s", server->port(), server->token().c_str());
      if (pages) std::printf(" http %u", pages->port());
      std::printf("\n");
      std::fflush(stdout);
    }

    quit = [&] {
      if (quitting) return;
      quitting = true;
      foundation::mainLoop().stop();
    };
    std::thread signalThread([&] {
      int received = 0;
      sigwait(&signals, &received);
      if (received == SIGUSR1) return;
      foundation::mainExecutor().post([&] { quit(); });
    });

    auto commands = std::make_unique<Commands>([&](const std::string& line) {
      std::istringstream in(line);
      std::string command, a, b;
      in >> command >> a >> b;
      if (command.empty()) return;
      json result = "done";
      if (command == "quit") {
        quit();
      } else if (command == "fullscreen") {
        ui->setFullScreen(!ui->isFullScreen());
        result = ui->isFullScreen();
      } else if (command == "autosegment") {
        const bool oneseg = a == "1", sub = b == "1";
        // As the player view forwards the receiver's judgement.
        control->setSegmentChange(oneseg, sub);
        foundation::NotificationCenter::defaultCenter().post(
            app::DidAutoSegmentChangeNotification, foundation::Value::fromObject(control),
            {{"isOneseg", oneseg}, {"subDecode", sub}});
      } else if (command == "main-load") {
        const auto busy = std::chrono::milliseconds(std::strtol(a.c_str(), nullptr, 10));
        const auto period = std::chrono::milliseconds(std::strtol(b.c_str(), nullptr, 10));
        foundation::mainExecutor().cancel("main-load");
        if (busy.count() > 0 && period.count() > 0) {
          foundation::mainExecutor().postRepeating(
              period,
              [busy] {
                const auto end = std::chrono::steady_clock::now() + busy;
                while (std::chrono::steady_clock::now() < end) {
                }
              },
              "main-load");
        }
      } else if (command == "volumes") {
        app::MacPDStorageManager::sharedInstance()->workspaceDidVolumeChanged();
      } else if (command == "screen-error") {
        auto errors = control->screenErrorController();
        if (a == "clear") {
          errors->removeAllErros();
        } else {
          const auto code = static_cast<uint32_t>(std::strtoul(a.c_str(), nullptr, 0));
          errors->pushErrorWithMainCode(code, control->getSegmentState());
        }
      } else if (command == "stick") {
        if (a == "silent") {
          sim->setSilent(true);
        } else if (a == "resume") {
          sim->setSilent(false);
        } else if (a == "state") {
          result = {{"frequency", sim->frequency()}, {"streaming", sim->streaming()}};
        } else {
          result = "unknown: " + a;
        }
      } else {
        result = "unknown command";
      }
      printLine({{"command", line}, {"result", result}});
    });

    foundation::mainLoop().run();
    commands.reset();

    // The quit path: the bridge ends its work before the WebSocket controller goes.
    halm->shutdown();
    controller.reset();
    pages.reset();
    halm.reset();
    // The guide as gathered so far is stored (it is otherwise stored 10 s after a change).
    app::EPGItemManager::sharedInstance().saveEpgItemsNow();
    control->stop();
    app::setGuideControl(nullptr);
    if (initialized) settings.removeAllExcept(app::keys::PersistentPrefix);
    settings.synchronize();
    pthread_kill(signalThread.native_handle(), SIGUSR1);
    signalThread.join();
    // Blocks the model left for the main thread (its last references among them).
    foundation::mainLoop().pump();
  }
  sim->unplug();
  video->cleanup();
  app::setUserDefaultsStore(nullptr);
  return status;
}

// Drives the application model's receiver bridge over the whole native stack and a simulated
// tuner stick served through the loopback bridge in this process; prints every notification
// and delegate call of the bridge and every result as one JSON line each:
//   {"time": seconds, "thread": name, "name": ..., "userInfo": {...}}
//   {"time": seconds, "thread": "main", "command": ..., "result": ...}
//
//   model-run [--station HZ=TS ...] [--type T] [--record-dir DIR] [--stick-log FILE]
//             [--caption-out DIR] [--bit-rate BPS] [--now ISO] [--browser PROGRAM]
//             [--receiver-log 1] COMMAND...
// --receiver-log 1 prints every request of the facade's receivers as it returns:
//   {"time": seconds, "thread": name, "receiver": "execute 326 op=0 origin=0 ms=45000",
//    "answer": 0}
// The stick streams at BPS bits per second (a broadcast's rate; 0, the default, as fast as the
// transport reads). Once it has held back some of the stream (its pipe full, or its thread
// late on a starved machine), notification lines carry "heldBack": the seconds held back so far.
// Commands, run in order on the main loop (which runs all the while):
//   connect                start the bridge (stream-source type T, 259 unless given) and wait
//                          for the link's success or failure (20 s at most)
//   select ONID SID CH HZ  select a channel by number (the bridge picks mode 5, 6 or 8)
//   scan WAVES             channel scan of the wave bits, waiting for its end; the list found is
//                          then handed back to the receivers, as the channel list does
//   info                   the tuner's identity, versions, power and battery
//   firmware REQ A B       update the firmware (side request REQ, images from files A and B)
//   call OPERATION ARGS    any request of the bridge ("call help" lists them)
//   remake TYPE            re-create the receiver for another stream-source type
//   stick silent|unplug    the stick stops answering, or leaves the bus
//   wait S                 keep printing for S seconds (fractions too)
//   await NAME S           wait until the notification or delegate call NAME has come (once
//                          since the start), S seconds at most
//   term                   stop the bridge
//   scanlist WAVES AREA [CANCEL_AFTER_S]
//                          the channel-scan controller's scan of the wave bits for the area code,
//                          its progress and the list it stored (cancelled after S seconds when
//                          given)
//   channels FILTER        the channel list's filter of that name ("channels": the list itself)
//   lookup NAME ARGS...    any look-up or filter of the channel list by its name and arguments
//   presets [REGION [PREFECTURE [AREA]]]
//                          the preset table's regions, a region's prefectures, a prefecture's
//                          areas, or an area's code and preset channels
//   load AREA              the stored lists read and the area's list made current, as at launch
//   catalogue              the tuner catalogue's answers for the connected model
//   session                the connection session over a stand-in control facade (which connects
//                          the bridge and posts the device notifications), its state and error as
//                          they change, until connected or failed (30 s at most)
// Recording (after "remake 259", which gives the live item its recorder and library, and a
// "select", which makes the channel the channel list's current one):
//   current ONID SID       make a scanned channel the current one without tuning (as the
//                          segment logic does when it shows the other segment)
//   record [--title T] [--stop-date +S] [--epg]   start a recording (the present programme as
//                          its guide item with --epg); answers the error code, 0 when started
//   direct-record 0|1      one-button recording until the present (0) or following (1) ends
//   stop-record            the facade's stop (its stop timer too)
//   contents               the recorded programmes of the library
//   delete IDX...          delete recordings by programme index
//   protect IDX 0|1        protect a recording or not
//   retitle IDX T          give a recording a new title
//   volumes                the recording volumes, their record folders and the selection
//   select-volume ID       select a volume by id (its record folder goes to the bridge)
//   move-target PATH       choose the volume recordings are moved to
// The control facade (its own receiver bridge, which the commands above then use too):
//   start                  start the facade and wait for the link's success or failure
//   stop                   stop it
//   play ONID SID          as the player view: the channel's item, the channel shown, the
//                          facade's next channel and tune, the view's size
//   switch                 the facade's tune of the next or the last channels
//   segment ONE SUB        show one-segment (1) or full-segment (0), the other decoded (1) or not
//   toggle                 show the other segment
//   viewmode M, segmode M  the view mode (0 automatic, 1 fixed, 2 one-segment only) and the
//                          segment change mode (0 automatic, 1 full-segment, 2 one-segment)
//   autoseg on|off         forward the receiver's segment judgement as the player view does
//   item none|scan W|live ONID SID   set what the player bridge plays
//   volume V, mute 0|1     the audio output's volume (0.0-1.0) and mute
//   zoom 0|1, size W H     the video output's zoom and the player view's size
//   event                  the now-watching programme's name and dictionary
//   state                  the facade's segment states, modes, item and channels
//   stick level N          the stick reports signal level (the C/N the facade judges) N
//   frame FILE             the picture the shown segment's player drew last, as a PPM
//   pcm FILE|none          what is heard from now on (every player's sound mixed, 48 kHz,
//                          stereo, signed 16-bit), or nothing
//   caption KIND SETTING   a caption output of the kind (1 captions, 2 superimposed text) whose
//                          view is the player view's size, with the setting (0 off, 1 first
//                          language, 2 second): every field its view draws is printed in order
//                          ("caption": KIND; "drawn", "shown" and "time" in microseconds of the
//                          receiver's clock, "shown" null for a field a later one dropped; its
//                          sound, areas and cells), and with --caption-out DIR each field shown
//                          is written there as KIND-N-image.png and KIND-N-view.png
// The programme guide over the bridge, its channels the channel list's (tables kept in the
// settings under XDG_CONFIG_HOME):
//   guide [ONID SID]       the day lists of every table (or of one service), a line per day
//   guide-now W            the items on air now of the checked channels of wave W (1
//                          terrestrial, 2 BS, 3 CS, else all)
//   guide-genre G          the items of main genre G (255: all), a line per day
//   guide-word W           the items whose texts hold the word W, a line per day
//   wait-guide S           wait until the guide posts its next reload, S seconds at most
//   guide-reload           post the bridge's guide notification for every channel
//   fiveam                 post the 05:01 notification, as the application does daily
//   until HH:MM:SS         wait until that Japan time of "now"
//   weblink-now            open the web link of the programme on air on the current channel
//   weblink NAME [TEXT]    open the web link of a name and a text
//   playrec IDX            play the recording of that programme index through the facade's
//                          player of recordings (after "start" and an item), as the playback
//                          display does: pause, resume, seek S, jump S, skip f|b, drag X (a
//                          seek-bar fraction), position, playrec-stop, deselect
//   legacy list|sort KEY asc|desc|filter NAME|keyword K|month Y M
//                          the legacy recorded items stored under "recItems"
//   guide-bench R          for each television service of the current channel's stream, the
//                          receiver's schedule query and the guide's items and day table made
//                          of its answer, each timed R times (median seconds)
//   guide-save-bench R     the guide's save (its tables into the settings and the settings
//                          file written) with every table's text to write and with one
//                          table's, beside writing the file's bytes, R times each (median
//                          seconds), and the stored bytes per programme
// --now ISO sets the model's "now" (2026-12-15T10:30:00Z, an offset, or Japan time without
// one), which then runs on; --browser PROGRAM is what opens web links (default xdg-open). Each
// line carries "now", the model's wall-clock time. The player draws on an offscreen video layer
// and plays its sound in real time to nowhere.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/common/Model/Channel/ChannelConversion.h"
#include "app/common/Model/ChannelList/ChannelList.h"
#include "app/common/Model/ChannelScan/ChannelScanController.h"
#include "app/common/Model/ControlModel/ControlModel.h"
#include "app/common/Model/EPG/EPGItemInitializer.h"
#include "app/common/Model/EPG/EPGItemManager.h"
#include "app/common/Model/Storage/MacPDStorageManager.h"
#include "app/common/Model/Tuner/ConnectionEstablishSession.h"
#include "app/common/Model/Tuner/ProductNameManager.h"
#include "app/common/Model/Weblink/WeblinkUtility.h"
#include "app/common/Utilities/ModelNow.h"
#include "app/common/Utilities/UserDefaults.h"
#include "control_session.h"
#include "platform/browser/browser_opener.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/settings_store.h"
#include "platform/text/japan_time.h"
#include "platform/usb/usb_device.h"
#include "recording_session.h"
#include "tools/testsupport/offscreen_av.h"
#include "tools/tuner-sim/tuner_sim.h"

namespace {

using namespace zeph::app;
namespace foundation = zeph::foundation;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const Clock::time_point gStart = Clock::now();
std::mutex gPrint;
// The simulated stick while it is plugged in, for the seconds of stream it held back.
std::atomic<const tunersim::TunerSim*> gSim{nullptr};
std::thread::id gMainThread;

// "main", or the thread's name with a number of its own (in the order threads first print).
std::string threadName() {
  if (std::this_thread::get_id() == gMainThread) return "main";
  static std::mutex m;
  static std::map<std::thread::id, int> numbers;
  int number = 0;
  {
    std::lock_guard g(m);
    auto [it, added] = numbers.emplace(std::this_thread::get_id(), 0);
    if (added) it->second = static_cast<int>(numbers.size());
    number = it->second;
  }
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return std::string(name[0] ? name : "thread") + "/" + std::to_string(number);
}

json channelJson(const Channel& c) {
  json j = {{"channelRefId", c.channelRefId()},
            {"originalNetworkId", c.originalNetworkId()},
            {"transportStreamId", c.transportStreamId()},
            {"serviceId", c.serviceId()},
            {"frequency", c.frequency()},
            {"phyNumber", c.phyNumber()},
            {"threeDigitNumber", c.threeDigitNumbr()},
            {"serviceType", c.serviceType()},
            {"broadcastType", c.broadcastType()},
            {"branchNumber", c.branchNumber()},
            {"remoteControlKeyId", c.remoteControlKeyId()},
            {"checked", c.checked()}};
  if (c.serviceName()) j["serviceName"] = *c.serviceName();
  if (c.tsName()) j["tsName"] = *c.tsName();
  return j;
}

json contentJson(const FileContent& c) {
  json j = {{"programIndex", c.programIndex()},
            {"watched", c.isWatched()},
            {"locked", c.isLocked()},
            {"profile", c.profile()},
            {"duration", c.duration()},
            {"resumeTime", c.resumeTime()},
            {"recordStartTime", c.recordStartTime()},
            {"recordEndTime", c.recordEndTime()},
            {"fileSize", c.fileSize()},
            {"digitalNumber", c.digitalNumber()},
            {"branchNumber", c.branchNumber()},
            {"broadcastType", c.broadcastType()}};
  if (c.title()) j["title"] = *c.title();
  if (c.programName()) j["programName"] = *c.programName();
  if (c.serviceName()) j["serviceName"] = *c.serviceName();
  if (c.path()) j["path"] = *c.path();
  return j;
}

json toJson(const foundation::Value& v) {
  switch (v.kind()) {
    case foundation::Value::Kind::Null:
      return nullptr;
    case foundation::Value::Kind::Bool:
      return *v.asBool();
    case foundation::Value::Kind::Integer:
      return *v.asInteger();
    case foundation::Value::Kind::Double:
      return *v.asDouble();
    case foundation::Value::Kind::String:
      return *v.asString();
    case foundation::Value::Kind::Data: {
      std::string hex;
      char b[3];
      for (uint8_t c : *v.asData()) {
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
      }
      return hex;
    }
    case foundation::Value::Kind::Date:
      return {{"date", v.asDate()->seconds}};
    case foundation::Value::Kind::Array: {
      json a = json::array();
      for (const auto& e : *v.asArray()) a.push_back(toJson(e));
      return a;
    }
    case foundation::Value::Kind::Dictionary: {
      json d = json::object();
      for (const auto& [k, e] : *v.asDictionary()) d[k] = toJson(e);
      return d;
    }
    case foundation::Value::Kind::Object:
      if (auto c = channelFromValue(v)) return channelJson(*c);
      if (auto f = fileContentFromValue(v)) return contentJson(*f);
      if (auto e = epgItemFromValue(v))
        return json{{"eventId", e->eventId()}, {"eventName", e->eventName().value_or("")}};
      if (v.object<ControlModel>()) return "ControlModel";
      return "object";
  }
  return nullptr;
}

void printLine(json line) {
  const double t = std::chrono::duration<double>(Clock::now() - gStart).count();
  json out = {{"time", std::round(t * 1000) / 1000},
              {"now", std::round(modelNow() * 1000) / 1000},
              {"thread", threadName()}};
  out.update(line);
  std::lock_guard g(gPrint);
  std::printf("%s\n", out.dump().c_str());
  std::fflush(stdout);
}

void printEvent(const std::string& name, const foundation::Dictionary& info = {}) {
  json line = {{"name", name}, {"userInfo", toJson(foundation::Value(info))}};
  if (const tunersim::TunerSim* sim = gSim.load()) {
    const double held = sim->heldBackSeconds();
    if (held > 0) line["heldBack"] = std::round(held * 1000) / 1000;
  }
  printLine(std::move(line));
}

void printResult(const std::string& command, json result) {
  printLine({{"command", command}, {"result", std::move(result)}});
}

json resultCode(uint32_t r) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%08X", r);
  return s;
}

const std::vector<std::string>& notificationNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n = {kTunerDeviceNotFoundNotification,
                                  kEventSignalStatusNotification,
                                  kEventBatteryStatusNotification,
                                  ControlModelDidStopPreviewNotification,
                                  kWillSelectChannelNotification,
                                  kDidSelectChannelNotification,
                                  kProgramUpdateWithServiceIdNotification,
                                  kParentalLockNotification,
                                  kEpgNotification,
                                  kFirstFrameDisplayedNotification,
                                  kSdCardInfoOccurredNotification,
                                  kEndOfStreamNotification,
                                  kFilePlayErrorNotification,
                                  kAutoSegmentChangeNotification,
                                  kDetectTsIdDoesNotMatchToSelectedChannel,
                                  kFirmwareUpdateProgressNotification,
                                  kFirmwareUpdateFinishedNotification,
                                  kFirmwareUpdateFailedNotification};
    for (const char* name : kHollisInformationNotifications) n.emplace_back(name);
    for (const char* name :
         {RecorderControllerDidStartRecordingNotification,
          RecorderControllerDidStopRecordingNotification, FileContentLibraryChanged,
          FileContentAddedNotification, FileContentAddedForRecordingNotification,
          FileContentUpdatedNotification, FileContentDeletedNotification,
          MediaContentListUpdatedNotification, DirectRecordStarted, DirectRecordStopped,
          RecVolumeUpdateNotification, SelectedRecVolumeIsUnmount, EpgItemDidReloadNotification,
          EpgTableVeiewReloadNotification})
      n.emplace_back(name);
    return n;
  }();
  return names;
}

json channelsJson(const std::optional<ChannelArray>& channels) {
  if (!channels) return nullptr;
  json out = json::array();
  for (const auto& c : *channels) out.push_back(channelJson(*c));
  return out;
}

json channelJson(const ChannelPtr& c) { return c ? channelJson(*c) : json(nullptr); }

// What the tool waits for before its next command.
enum class Waiting { kNothing, kLink, kScan, kFirmware, kName, kScanList, kSession };

// Names of the commands (a command's optional arguments end where the next command begins).
const std::set<std::string>& commandNames() {
  static const std::set<std::string> names = {"connect",
                                              "select",
                                              "scan",
                                              "info",
                                              "tot",
                                              "firmware",
                                              "call",
                                              "remake",
                                              "stick",
                                              "wait",
                                              "await",
                                              "await-next",
                                              "term",
                                              "scanlist",
                                              "channels",
                                              "lookup",
                                              "presets",
                                              "load",
                                              "catalogue",
                                              "session",
                                              "current",
                                              "record",
                                              "direct-record",
                                              "stop-record",
                                              "contents",
                                              "delete",
                                              "protect",
                                              "retitle",
                                              "volumes",
                                              "select-volume",
                                              "move-target",
                                              "guide",
                                              "guide-now",
                                              "guide-genre",
                                              "guide-word",
                                              "wait-guide",
                                              "guide-reload",
                                              "fiveam",
                                              "until",
                                              "weblink-now",
                                              "weblink",
                                              "guide-bench",
                                              "guide-save-bench"};
  static const std::set<std::string> all = [] {
    std::set<std::string> n = names;
    n.insert(zeph::modelrun::ControlSession::commandNames().begin(),
             zeph::modelrun::ControlSession::commandNames().end());
    return n;
  }();
  return all;
}

class Runner : public DeviceDelegate, public ScanDelegate {
 public:
  Runner(std::vector<std::string> commands, int32_t type, std::string recordDir,
         std::shared_ptr<tunersim::TunerSim> sim, USBManager& usb, const std::string& captionOut,
         bool receiverLog = false)
      : commands_(std::move(commands)),
        type_(type),
        recordDir_(std::move(recordDir)),
        sim_(std::move(sim)),
        usb_(usb),
        facade_(zeph::modelrun::RecordingFacade::create()) {
    for (const auto& name : notificationNames())
      tokens_.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
          name, [this](const foundation::Notification& n) {
            printEvent(n.name, n.userInfo);
            seen(n.name);
            if (n.name == kTunerDeviceNotFoundNotification) done(Waiting::kLink);
            if (n.name == kFirmwareUpdateFinishedNotification ||
                n.name == kFirmwareUpdateFailedNotification)
              done(Waiting::kFirmware);
          }));
    zeph::modelrun::ControlSession::Hooks hooks;
    hooks.result = [](const std::string& command, json result) {
      printResult(command, std::move(result));
    };
    hooks.event = [this](const std::string& name, const foundation::Dictionary& info) {
      printEvent(name, info);
      seen(name);
    };
    hooks.toJson = [](const foundation::Value& v) { return toJson(v); };
    hooks.resume = [this] {
      facadeModel();
      next();
    };
    hooks.failed = [this] { status_ = 1; };
    hooks.line = [](json line) { printLine(std::move(line)); };
    if (receiverLog)
      hooks.receiverCall = [](const std::string& call, uint32_t answer) {
        printLine({{"receiver", call}, {"answer", answer}});
      };
    control_ =
        std::make_unique<zeph::modelrun::ControlSession>(usb_, recordDir_, hooks, captionOut);
  }

  int status() const { return status_; }
  void start() { next(); }

  // The end: the bridge stopped and gone before the stick and the loop.
  void finish() {
    // The guide's tables are kept, also those a save still waited for.
    EPGItemManager::sharedInstance().saveEpgItemsNow();
    userDefaultsStore().synchronize();
    control_->finish();
    scanController_->setControlModel(nullptr);
    ChannelList::sharedInstance().setAvailableBroadcastTypeFunction({});
    sessionTokens_.clear();
    if (session_) session_->session.set(nullptr);
    if (model_) {
      model_->term();
      model_.reset();
    }
    facade_->setModel(nullptr);
    tokens_.clear();
    foundation::mainLoop().stop();
  }

  // DeviceDelegate; with a session running, also the stand-in facade's device notifications.
  void deviceFound() override {
    printEvent("deviceFound");
    seen("deviceFound");
    postDevice("DeviceFound");
  }
  void deviceConnectionSuccessed() override {
    printEvent("deviceConnectionSuccessed");
    seen("deviceConnectionSuccessed");
    done(Waiting::kLink);
    postDevice("DeviceConnected", {{"deviceIndex", 0}});
  }
  void deviceConnectionFailed(int32_t reason) override {
    printEvent("deviceConnectionFailed", {{"reason", reason}});
    done(Waiting::kLink);
    postDevice("DeviceConnectionFail", {{"deviceIndex", 0}, {"Reason", reason}});
  }
  void deviceDisconnected() override {
    printEvent("deviceDisconnected");
    seen("deviceDisconnected");
    postDevice("DeviceDisconnected");
  }
  void deviceUncommunicatable() override {
    printEvent("deviceUncommunicatable");
    seen("deviceUncommunicatable");
    // As the facade does: disconnected now, a connection failure (reason 4) 3 s later.
    postDevice("DeviceDisconnected");
    foundation::mainExecutor().postAfter(std::chrono::seconds(3), [this] {
      postDevice("DeviceConnectionFail", {{"deviceIndex", 0}, {"Reason", 4}});
    });
  }

  // ScanDelegate
  void scanBegan(const foundation::Dictionary& info) override { printEvent("scanBegan", info); }
  void scanScanning(const foundation::Dictionary& info) override {
    printEvent("scanScanning", info);
  }
  void scanFinished(const foundation::Dictionary& info) override {
    printEvent("scanFinished", info);
    done(Waiting::kScan);
  }

 private:
  // Runs the next command on the main loop.
  void next() {
    foundation::mainExecutor().post([this] { step(); });
  }

  // A notification or delegate call came (any thread).
  void seen(const std::string& name) {
    {
      std::lock_guard g(seenMutex_);
      seen_.insert(name);
    }
    foundation::mainExecutor().post([this, name] {
      if (waiting_ == Waiting::kName && name == awaited_) done(Waiting::kName);
    });
  }

  // Called from any thread when what the tool waits for has come.
  void done(Waiting what) {
    foundation::mainExecutor().post([this, what] {
      if (waiting_ != what) return;
      foundation::mainExecutor().cancel("model-run.wait");
      if (what == Waiting::kScan) handBackScannedList();
      if (what == Waiting::kScanList) {
        foundation::mainExecutor().cancel("model-run.cancel");
        if (model_ && !scanCancelled_) handBackLists(scanWaves_);
        printResult(
            "scanlist stored",
            json{{"areaCode", scanArea_},
                 {"channels",
                  channelsJson(ChannelList::sharedInstance().channelListWithAreaCode(scanArea_))}});
      }
      waiting_ = Waiting::kNothing;
      next();
    });
  }

  void waitFor(Waiting what, std::chrono::seconds limit) {
    waiting_ = what;
    foundation::mainExecutor().postAfter(
        limit,
        [this] {
          printResult("wait", "time-out");
          status_ = 1;
          waiting_ = Waiting::kNothing;
          next();
        },
        "model-run.wait");
  }

  std::string arg() { return i_ < commands_.size() ? commands_[i_++] : std::string(); }
  // The next argument, unless it is a command.
  std::optional<std::string> optionalArg() {
    if (i_ >= commands_.size() || commandNames().count(commands_[i_])) return std::nullopt;
    return commands_[i_++];
  }
  long number() { return std::strtol(arg().c_str(), nullptr, 0); }

  // The commands of the bridge go to the facade's once it has one.
  void facadeModel() {
    auto facade = control_->model();
    if (facade && facade != model_ && !model_) model_ = facade;
    if (!facade && model_ && model_ == facadeModel_.lock()) model_.reset();
    facadeModel_ = facade;
  }

  bool needModel(const std::string& command) {
    if (model_) return true;
    printResult(command, "no bridge: connect first");
    status_ = 1;
    return false;
  }

  void step() {
    if (i_ >= commands_.size()) {
      finish();
      return;
    }
    const std::string command = arg();
    if (command == "connect") {
      connect();
      return;
    }
    if (command == "wait") {
      const double seconds = std::max(0.0, std::strtod(arg().c_str(), nullptr));
      foundation::mainExecutor().postAfter(std::chrono::milliseconds(std::llround(seconds * 1000)),
                                           [this] { next(); });
      return;
    }
    if (command == "await" || command == "await-next") {
      // await: one seen since the start will do; await-next: only one that comes from now on.
      awaited_ = arg();
      const long seconds = number();
      bool already = false;
      {
        std::lock_guard g(seenMutex_);
        if (command == "await-next") seen_.erase(awaited_);
        already = seen_.count(awaited_) > 0;
      }
      printResult("await " + awaited_, already ? "came before" : "waiting");
      if (!already) {
        waitFor(Waiting::kName, std::chrono::seconds(seconds));
        return;
      }
      next();
      return;
    }
    if (command == "stick") {
      const std::string what = arg();
      if (what == "silent") {
        sim_->setSilent(true);
      } else if (what == "unplug") {
        sim_->unplug();
      } else if (what == "level") {
        tunersim::TunerState state;
        state.level = static_cast<int8_t>(number());
        sim_->setTunerState(state);
      } else {
        printResult("stick", "unknown: " + what);
        status_ = 2;
      }
      printResult("stick " + what, "done");
    } else if (command == "select" && needModel(command)) {
      ChannelInfo info;
      info.originalNetworkId = static_cast<uint16_t>(number());
      info.serviceId = static_cast<uint16_t>(number());
      info.phyNumber = static_cast<int32_t>(number());
      info.frequency = static_cast<int32_t>(number());
      // The channel shown: the scanned one of these ids, else one made of the selection.
      ChannelPtr shown;
      for (const auto& c : scanned_)
        if (c->originalNetworkId() == info.originalNetworkId && c->serviceId() == info.serviceId)
          shown = c;
      ChannelList::sharedInstance().setCurrentChannel(
          shown ? shown : Channel::channelWithChannelInfo(info));
      printResult("select", resultCode(model_->switchChannel(info)));
    } else if (command == "scan" && needModel(command)) {
      scanWaves_ = static_cast<int32_t>(number());
      model_->setChannelScanDelegate(this);
      const uint32_t r = model_->channelScan(scanWaves_, -1);
      printResult("scan", resultCode(r));
      if (r == 0) {
        waitFor(Waiting::kScan, std::chrono::seconds(300));
        return;
      }
    } else if (command == "info" && needModel(command)) {
      info();
    } else if (command == "tot" && needModel(command)) {
      // The last TOT times the model was told (seconds since 1970), newest first.
      json times = json::array();
      for (uint32_t t : model_->totTimes()) times.push_back(t);
      printResult("tot", times);
    } else if (command == "firmware" && needModel(command)) {
      const auto request = static_cast<uint16_t>(number());
      const foundation::Data a = readFile(arg()), b = readFile(arg());
      printResult("firmware", resultCode(model_->updateFirmware(request, a, b)));
      waitFor(Waiting::kFirmware, std::chrono::seconds(300));
      return;
    } else if (command == "call" && needModel(command)) {
      call(arg());
    } else if (command == "remake" && needModel(command)) {
      printResult("remake", model_->remakeReceiverControlWithStreamSourceType(
                                static_cast<int32_t>(number())));
    } else if (command == "term" && needModel(command)) {
      model_->term();
      printResult("term", "done");
    } else if (command == "scanlist" && needModel(command)) {
      if (scanList()) return;
    } else if (command == "channels") {
      lookup(arg(), true);
    } else if (command == "lookup") {
      lookup(arg(), false);
    } else if (command == "presets") {
      presets();
    } else if (command == "load") {
      load(static_cast<uint64_t>(number()));
    } else if (command == "catalogue") {
      catalogue();
    } else if (command == "session") {
      if (startSession()) return;
    } else if (isRecordingCommand(command)) {
      recording(command);
    } else if (zeph::modelrun::ControlSession::commandNames().count(command)) {
      if (control_->run(command, [this] { return arg(); })) return;
      facadeModel();
    } else if (command == "wait-guide") {
      const long seconds = number();
      {
        std::lock_guard g(seenMutex_);
        seen_.erase(EpgItemDidReloadNotification);
      }
      awaited_ = EpgItemDidReloadNotification;
      waitFor(Waiting::kName, std::chrono::seconds(seconds));
      return;
    } else if (command == "until") {
      until(arg());
      return;
    } else if (isGuideCommand(command)) {
      guideCommand(command);
    } else if (!commandNames().count(command)) {
      printResult(command, "unknown command");
      status_ = 2;
      finish();
      return;
    }
    next();
  }

  void connect() {
    if (model_) {
      printResult("connect", "already connected");
      next();
      return;
    }
    if (!startModel()) {
      status_ = 1;
      next();
      return;
    }
    waitFor(Waiting::kLink, std::chrono::seconds(20));
  }

  // The bridge, as the control facade starts it: the channel list's look-up for its
  // transport-stream check, and its waves for the list's filters.
  bool startModel() {
    ControlModelOptions options;
    options.usbManager = &usb_;
    options.playerBridgeFactory = facade_->bridgeFactory();
    options.channelWithId = [](uint32_t id) {
      return ChannelList::sharedInstance().channelWithId(id);
    };
    model_ = ControlModel::initWithStreamSourceType(type_, false, this, options);
    facade_->setModel(model_);
    printResult("connect", model_ ? json("started") : json("refused"));
    if (!model_) return false;
    std::weak_ptr<ControlModel> weak = model_;
    ChannelList::sharedInstance().setAvailableBroadcastTypeFunction([weak]() -> int64_t {
      auto model = weak.lock();
      return model ? model->availableBroadcastType() : 0;
    });
    model_->setChannelScanDelegate(this);
    model_->setRecordPath(recordDir_);
    model_->setRecordPathList({recordDir_});
    const RectPoint whole{0, 0, 1280, 720};
    model_->setVideoOutputPosition(zeph::test::OffscreenVideo::surface(), whole, whole, whole, 0,
                                   false);
    return true;
  }

  // The lists of the waves scanned go back to the receivers, as the channel list of the area
  // does.
  void handBackLists(int64_t waves) {
    for (uint8_t wave : {1, 2, 4, 8}) {
      if (!(waves & wave)) continue;
      CReceiverChannelList list;
      list.waves = wave;
      if (model_->getChannelList(&list) != 0) continue;
      printResult("scanlist set", resultCode(model_->setChannelList(
                                      list.channels, static_cast<int32_t>(list.count))));
    }
  }

  // The list found goes back to the receivers, as the channel list of the area does.
  void handBackScannedList() {
    CReceiverChannelList list;
    list.waves = static_cast<uint8_t>(scanWaves_);
    if (model_->getChannelList(&list) != 0) return;
    json channels = json::array();
    for (uint32_t k = 0; k < list.count; ++k)
      if (auto c = channelWithReceiverParamChannel(&list.channels[k])) {
        channels.push_back(channelJson(*c));
        scanned_.push_back(c);
      }
    printResult("scan list", channels);
    printResult("scan set", resultCode(model_->setChannelList(list.channels,
                                                              static_cast<int32_t>(list.count))));
  }

  void info() {
    json out = toJson(foundation::Value(model_->tunerInfo()));
    uint16_t protocol = 0, firmware = 0;
    if (model_->getProtocolVersion(&protocol) == 0) out["protocolVersion"] = protocol;
    if (model_->getFirmwareVersion(&firmware) == 0) out["firmwareVersion"] = firmware;
    out["serialNumber"] = model_->tunerSerialNumber();
    bool powered = false;
    if (model_->getUsbPowerStatusOfTuner(&powered) == 0) out["usbPower"] = powered;
    uint32_t percent = 0;
    bool charging = false;
    int32_t milliVolt = 0;
    if (model_->getBatteryPercent(&percent, &charging, &milliVolt) == 0)
      out["battery"] = {{"percent", percent}, {"charging", charging}, {"milliVolt", milliVolt}};
    out["availableBroadcastType"] = model_->availableBroadcastType();
    printResult("info", out);
  }

  static foundation::Data readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return foundation::Data((std::istreambuf_iterator<char>(in)), {});
  }

  void call(const std::string& operation);
  bool scanList();
  void lookup(const std::string& name, bool filterOnly);
  void presets();
  void load(uint64_t area);
  void catalogue();
  bool startSession();
  void postDevice(const std::string& type, foundation::Dictionary info = {});

  // The scan controller's reports, printed; the end lets the tool go on.
  class ScanPrinter : public ScanDelegate {
   public:
    explicit ScanPrinter(Runner& runner) : runner_(runner) {}
    void scanBegan(const foundation::Dictionary&) override { printEvent("scanlist began"); }
    void scanScanning(const foundation::Dictionary& info) override {
      const auto& found = info.count("channelList") ? info.at("channelList") : foundation::Value();
      printEvent("scanlist progress",
                 {{"progress", info.count("progress") ? info.at("progress") : foundation::Value()},
                  {"found", found.asArray() ? static_cast<int64_t>(found.asArray()->size()) : 0}});
    }
    void scanFinished(const foundation::Dictionary&) override {
      printEvent("scanlist finished");
      runner_.done(Waiting::kScanList);
    }

   private:
    Runner& runner_;
  };

  // The control facade as the connection session sees it: its start connects the bridge, and
  // the bridge's device reports come as its "ControlDeviceNotification"s.
  class StandInControl : public ConnectionControl {
   public:
    explicit StandInControl(Runner& runner) : runner_(runner) {}
    bool hasStarted() override { return runner_.model_ != nullptr; }
    bool start() override { return runner_.startModel(); }
    void startConnection(uint32_t index, double interval, int32_t retry) override {
      printEvent("facade startConnection",
                 {{"deviceIndex", index}, {"retryInterval", interval}, {"retry", retry}});
    }
    void disconnect() override { printEvent("facade disconnect"); }
    std::optional<foundation::Dictionary> connectedDeviceInformation() override {
      return std::nullopt;
    }
    foundation::Value notificationObject() override { return foundation::Value::fromObject(id_); }

   private:
    Runner& runner_;
    std::shared_ptr<int> id_ = std::make_shared<int>(0);
  };
  void recording(const std::string& command);

  // ---- the guide
  static bool isGuideCommand(const std::string& command) {
    static const std::set<std::string> names = {
        "guide",        "guide-now",   "guide-genre", "guide-word",  "fiveam",
        "guide-reload", "weblink-now", "weblink",     "guide-bench", "guide-save-bench"};
    return names.count(command) > 0;
  }
  bool nextIsNumber() const {
    return i_ < commands_.size() && !commands_[i_].empty() &&
           std::isdigit(static_cast<unsigned char>(commands_[i_][0]));
  }
  void guideCommand(const std::string& command);
  void until(const std::string& time);
  void guideBench(int repeats);
  void guideSaveBench(int repeats);

 public:
  // The bridge (main thread).
  std::shared_ptr<ControlModel> model() const { return model_; }

 private:
  static bool isRecordingCommand(const std::string& command);

  std::vector<std::string> commands_;
  size_t i_ = 0;
  const int32_t type_;
  const std::string recordDir_;
  std::shared_ptr<tunersim::TunerSim> sim_;
  USBManager& usb_;
  std::shared_ptr<ControlModel> model_;
  std::shared_ptr<zeph::modelrun::RecordingFacade> facade_;
  std::unique_ptr<zeph::modelrun::ControlSession> control_;
  std::weak_ptr<ControlModel> facadeModel_;
  std::vector<ChannelPtr> scanned_;
  std::vector<foundation::ObserverToken> tokens_;
  Waiting waiting_ = Waiting::kNothing;
  std::string awaited_;
  std::mutex seenMutex_;
  std::set<std::string> seen_;
  int32_t scanWaves_ = 1;
  int status_ = 0;
  std::shared_ptr<ChannelScanController> scanController_ = ChannelScanController::create();
  std::shared_ptr<ScanPrinter> scanPrinter_ = std::make_shared<ScanPrinter>(*this);
  uint8_t scanArea_ = 0;
  bool scanCancelled_ = false;
  std::unique_ptr<ConnectionEstablishSession> session_;
  std::shared_ptr<StandInControl> standIn_;
  std::vector<foundation::ObserverToken> sessionTokens_;
};

// ---- The guide's commands

// The item's own fields (its info dictionary), its end and main genre, and for an event what
// it shows: its texts and attributes, a shared event's those of the event it refers to.
json epgItemJson(const EPGItem& item) {
  json shown;
  if (item.exist()) {
    // Read first: a shared event finds the event it refers to, which its info then lists.
    shown = {{"genres", toJson(foundation::Value(item.genres()))},
             {"rating", item.rating()},
             {"ca_pay_service", item.ca_pay_service()}};
    auto put = [&shown](const char* key, const auto& value) {
      if (value) shown[key] = toJson(foundation::Value(*value));
    };
    put("eventName", item.eventName());
    put("eventDescription", item.eventDescription());
    put("component_video", item.component_video());
    put("component_audio", item.component_audio());
    put("component_subtitle", item.component_subtitle());
    put("items", item.items());
  }
  json j = toJson(foundation::Value(item.info()));
  j["genre"] = item.genre();
  if (auto end = item.endTime()) j["endTime"] = *end;
  if (item.exist()) j["shown"] = shown;
  return j;
}

json epgItemsJson(const EPGItemList& items) {
  json list = json::array();
  for (const EPGItemPtr& item : items) list.push_back(epgItemJson(*item));
  return list;
}

// The extended items as the now-watching programme carries them: each named item's text.
std::string extendedText(const EPGItem& item) {
  std::string out;
  const auto items = item.items();
  if (!items) return out;
  for (const foundation::Value& entry : *items) {
    const std::string* name = entry["name"].asString();
    const std::string* text = entry["text"].asString();
    if (name && text) out += "\n\n***" + *name + "***\n" + *text;
  }
  if (!out.empty()) out += "\n";
  return out;
}

void Runner::guideCommand(const std::string& command) {
  EPGItemManager& guide = EPGItemManager::sharedInstance();
  if (command == "guide") {
    std::optional<std::pair<uint16_t, uint16_t>> one;
    if (nextIsNumber()) {
      const auto onid = static_cast<uint16_t>(number());
      one = std::make_pair(onid, static_cast<uint16_t>(number()));
    }
    for (const EPGItemsPtr& table : guide.epgItems()) {
      if (one && (table->originalNetworkId() != one->first || table->serviceId() != one->second))
        continue;
      const auto days = table->epgItemsPerIndex();
      for (size_t d = 0; d < days.size(); ++d)
        printResult("guide", {{"originalNetworkId", table->originalNetworkId()},
                              {"serviceId", table->serviceId()},
                              {"day", d},
                              {"items", epgItemsJson(days[d])}});
    }
    return;
  }
  if (command == "guide-now") {
    printResult("guide-now", epgItemsJson(guide.currentEpgItemsWithBroadcastWaveIndex(number())));
    return;
  }
  if (command == "guide-genre") {
    const auto days = guide.epgItemsWithGenre(static_cast<uint8_t>(number()));
    for (size_t d = 0; d < days.size(); ++d)
      printResult("guide-genre", {{"day", d}, {"items", epgItemsJson(days[d])}});
    return;
  }
  if (command == "guide-word") {
    const std::string word = arg();
    const auto days = guide.allEpgItems();
    for (size_t d = 0; d < days.size(); ++d)
      printResult("guide-word",
                  {{"day", d},
                   {"items", epgItemsJson(filterByWord(days[d], word).value_or(EPGItemList()))}});
    return;
  }
  if (command == "fiveam") {
    foundation::NotificationCenter::defaultCenter().post(EPGItemManager::kFiveAMNotification);
    printResult("fiveam", "posted");
    return;
  }
  if (command == "guide-bench") {
    guideBench(static_cast<int>(number()));
    return;
  }
  if (command == "guide-save-bench") {
    guideSaveBench(static_cast<int>(number()));
    return;
  }
  if (command == "guide-reload") {
    foundation::NotificationCenter::defaultCenter().post(EPGItemManager::kEpgNotification);
    printResult("guide-reload", "posted");
    return;
  }
  if (command == "weblink") {
    const std::string name = arg();
    const std::optional<std::string> text = optionalArg();
    const auto url = WeblinkUtility::urlForEventName(name, text);
    const bool opened = WeblinkUtility::openWebForEventName(name, text);
    printResult("weblink", {{"url", url ? json(*url) : json(nullptr)}, {"opened", opened}});
    return;
  }
  // weblink-now: the programme on air on the channel list's current channel.
  const EPGItemPtr item =
      guide.currentEpgItemWithChannel(ChannelList::sharedInstance().currentChannel());
  if (!item || !item->exist()) {
    printResult("weblink-now", {{"url", nullptr}, {"opened", false}});
    return;
  }
  Event event;
  event.eventId = item->eventId();
  event.eventName = item->eventName();
  event.startDate = item->startTime();
  event.duration = static_cast<double>(item->duration());
  event.eventDescription = item->eventDescription();
  event.extendedDescription = extendedText(*item);
  const std::string detail = event.eventDescription.value_or("") + *event.extendedDescription;
  const auto url = WeblinkUtility::urlForEventName(event.eventName, detail);
  const bool opened = WeblinkUtility::openWebForEvent(&event);
  printResult("weblink-now", {{"eventId", item->eventId()},
                              {"url", url ? json(*url) : json(nullptr)},
                              {"opened", opened}});
}

namespace {

template <class F>
double medianSeconds(int repeats, F f) {
  std::vector<double> times;
  for (int r = 0; r < std::max(repeats, 1); ++r) {
    const auto t0 = Clock::now();
    f();
    times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

void Runner::guideBench(int repeats) {
  const ChannelPtr current = ChannelList::sharedInstance().currentChannel();
  const auto channels = ChannelList::sharedInstance().channels();
  if (!model_ || !current || !channels) {
    printResult("guide-bench", "no channel");
    status_ = 1;
    return;
  }
  for (const ChannelPtr& c : *channels) {
    if (c->originalNetworkId() != current->originalNetworkId() || !c->isTvService()) continue;
    uint32_t events = 0;
    const double query = medianSeconds(repeats, [&] {
      CReceiverProgramList list;
      list.serviceId = c->serviceId();
      list.windowSpan = 0xFFFFFFFF;
      model_->withReceiver([&](IReceiverControl& rc) { return rc.get(&list); },
                           ControlModel::kNoReceiver);
      events = list.count;
    });
    CReceiverProgramList list;
    list.serviceId = c->serviceId();
    list.windowSpan = 0xFFFFFFFF;
    model_->withReceiver([&](IReceiverControl& rc) { return rc.get(&list); },
                         ControlModel::kNoReceiver);
    const double build = medianSeconds(repeats, [&] {
      EPGItemList items;
      items.reserve(list.count);
      for (uint32_t k = 0; list.programs && k < list.count; ++k)
        items.push_back(epgItemWithReseiverParamProgram(list.programs[k], c));
      EPGItems table(c->originalNetworkId(), c->serviceId(), items);
    });
    printResult("guide-bench", {{"serviceId", c->serviceId()},
                                {"events", events},
                                {"query", query},
                                {"build", build},
                                {"ratio", query > 0 ? build / query : 0.0}});
  }
}

void Runner::guideSaveBench(int repeats) {
  EPGItemManager& guide = EPGItemManager::sharedInstance();
  const std::vector<EPGItemsPtr> all = guide.epgItems();
  size_t programmes = 0;
  for (const EPGItemsPtr& table : all) {
    for (const EPGItemList& day : table->epgItemsPerIndex())
      for (const EPGItemPtr& item : day) programmes += item->exist() ? 1 : 0;
  }
  // Each timed save after the tables' days were arranged again (untimed): every table's text
  // written, as at the first save; then after one table's only, as after a service's rebuild.
  double tablesPart = 0;
  const auto timedSave = [&](size_t rearranged) {
    std::vector<double> times, parts;
    for (int r = 0; r < std::max(repeats, 1); ++r) {
      for (size_t t = 0; t < std::min(rearranged, all.size()); ++t) all[t]->reloadData();
      const auto t0 = Clock::now();
      guide.saveEpgItemsNow();
      parts.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      userDefaultsStore().synchronize();
      times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    std::sort(parts.begin(), parts.end());
    tablesPart = parts[parts.size() / 2];
    return times[times.size() / 2];
  };
  const double save = timedSave(all.size());
  const double allTablesPart = tablesPart;
  const double saveOne = timedSave(1);
  size_t stored = 0;
  if (const auto* entries = UDObject(kEpgItemsKey).asArray())
    for (const auto& entry : *entries)
      if (const auto* data = entry.asData()) stored += data->size();
  std::ifstream in(userDefaultsStore().path(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const auto copy = userDefaultsStore().path().parent_path() / "guide-bench-copy.json";
  const double write =
      medianSeconds(repeats, [&] { foundation::writeFileAtomically(copy, bytes); });
  std::error_code ignored;
  std::filesystem::remove(copy, ignored);
  printResult("guide-save-bench",
              {{"tables", all.size()},
               {"programmes", programmes},
               {"save", save},
               {"tablesPart", allTablesPart},
               {"saveOneRebuilt", saveOne},
               {"write", write},
               {"ratio", write > 0 ? save / write : 0.0},
               {"ratioOneRebuilt", write > 0 ? saveOne / write : 0.0},
               {"fileBytes", bytes.size()},
               {"storedBytes", stored},
               {"bytesPerProgramme", programmes ? static_cast<double>(stored) / programmes : 0.0}});
}

void Runner::until(const std::string& time) {
  int h = 0, m = 0, sec = 0;
  if (std::sscanf(time.c_str(), "%d:%d:%d", &h, &m, &sec) < 2) {
    printResult("until", "not a time: " + time);
    status_ = 2;
    next();
    return;
  }
  // The next moment of that Japan time from now.
  const double now = modelNow();
  zeph::text::CivilTime t = zeph::text::JapanTime::fromUnix(static_cast<int64_t>(std::floor(now)));
  t.hour = h;
  t.minute = m;
  t.second = sec;
  double at = static_cast<double>(zeph::text::JapanTime::toUnix(t));
  if (at < now) at += 86400;
  printResult("until", {{"at", at}});
  foundation::mainExecutor().postAfter(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(at - now)),
      [this] { next(); });
}

// What the guide asks of the facade, answered by the bridge (on the main thread); the
// now-watching dictionary is the facade's own and none here.
class BridgeGuideControl : public GuideControl {
 public:
  explicit BridgeGuideControl(const Runner& runner) : runner_(runner) {}
  std::optional<foundation::Dictionary> eventInfo() override { return std::nullopt; }
  std::optional<EPGItemList> EPGItemsByEITPFAfterForChannel(const ChannelPtr& channel) override {
    auto model = runner_.model();
    return model ? model->EPGItemsByEITPFAfterForChannel(channel) : std::nullopt;
  }
  std::optional<EPGItemList> EPGItemsByEITScheduleForChannel(const ChannelPtr& channel) override {
    auto model = runner_.model();
    return model ? model->EPGItemsByEITScheduleForChannel(channel) : std::nullopt;
  }

 private:
  const Runner& runner_;
};

// Starts the scan; true while the tool waits for its end.
bool Runner::scanList() {
  const auto waves = static_cast<int64_t>(number());
  scanWaves_ = static_cast<int32_t>(waves);
  scanCancelled_ = false;
  scanArea_ = static_cast<uint8_t>(number());
  std::optional<long> cancelAfter;
  if (auto a = optionalArg()) cancelAfter = std::strtol(a->c_str(), nullptr, 0);
  scanController_->setControlModel(model_);
  const int32_t r = scanController_->startScanWithDelegate(scanPrinter_, waves, scanArea_);
  printResult("scanlist", r);
  if (r != 0) {
    status_ = 1;
    return false;
  }
  if (cancelAfter) {
    foundation::mainExecutor().postAfter(
        std::chrono::seconds(*cancelAfter),
        [this] {
          scanCancelled_ = true;
          printResult("scanlist cancel",
                      resultCode(static_cast<uint32_t>(scanController_->cancelScan())));
          printResult("scanlist result", channelsJson(scanController_->scanResult()));
          done(Waiting::kScanList);
        },
        "model-run.cancel");
  }
  waitFor(Waiting::kScanList, std::chrono::seconds(300));
  return true;
}

void Runner::lookup(const std::string& name, bool filterOnly) {
  ChannelList& list = ChannelList::sharedInstance();
  using Filter = std::function<std::optional<ChannelArray>()>;
  const std::map<std::string, Filter> filters = {
      {"channels", [&] { return list.channels(); }},
      {"filteredChannelListALL", [&] { return list.filteredChannelListALL(); }},
      {"filteredChannelListTR", [&] { return list.filteredChannelListTR(); }},
      {"filteredThreeDigitChannelListTR", [&] { return list.filteredThreeDigitChannelListTR(); }},
      {"filteredChannelListBS", [&] { return list.filteredChannelListBS(); }},
      {"filteredChannelListCS", [&] { return list.filteredChannelListCS(); }},
      {"filteredChannelListFullseg", [&] { return list.filteredChannelListFullseg(); }},
      {"filteredChannelListOneseg", [&] { return list.filteredChannelListOneseg(); }},
      {"checkedChannelListALL", [&] { return list.checkedChannelListALL(); }},
      {"checkedChannelListTR", [&] { return list.checkedChannelListTR(); }},
      {"checkedChannelListBS", [&] { return list.checkedChannelListBS(); }},
      {"checkedChannelListCS", [&] { return list.checkedChannelListCS(); }},
      {"checkedChannelListTmm", [&] { return list.checkedChannelListTmm(); }},
      {"checkedChannelListFullseg", [&] { return list.checkedChannelListFullseg(); }},
      {"checkedChannelListOneseg", [&] { return list.checkedChannelListOneseg(); }},
  };
  if (auto it = filters.find(name); it != filters.end()) {
    printResult((filterOnly ? "channels " : "lookup ") + name, channelsJson(it->second()));
    return;
  }
  auto n = [this] { return number(); };
  using Lookup = std::function<json()>;
  const std::map<std::string, Lookup> lookups = {
      {"channelWithId", [&] { return channelJson(list.channelWithId(n())); }},
      {"channelWithServiceName", [&] { return channelJson(list.channelWithServiceName(arg())); }},
      {"channelWithServiceId",
       [&] {
         const auto sid = static_cast<uint16_t>(n());
         return channelJson(list.channelWithServiceId(sid, static_cast<uint16_t>(n())));
       }},
      {"ChannelWithAnotherSegment",
       [&] {
         auto c = list.channelWithId(n());
         return c ? channelJson(list.ChannelWithAnotherSegment(*c)) : json(nullptr);
       }},
      {"channelListWithIndex",
       [&] { return channelsJson(list.channelListWithIndex(static_cast<uint32_t>(n()))); }},
      {"channelsWith",
       [&] {
         const auto three = static_cast<uint16_t>(n());
         return channelsJson(list.channelsWith(three, static_cast<uint64_t>(n())));
       }},
      {"channelWith",
       [&] {
         const auto three = static_cast<uint16_t>(n());
         const auto branch = static_cast<uint8_t>(n());
         return channelJson(list.channelWith(three, branch, static_cast<uint32_t>(n())));
       }},
      {"lastChannelFullseg", [&] { return channelJson(list.lastChannelFullseg()); }},
      {"lastChannelOneseg", [&] { return channelJson(list.lastChannelOneseg()); }},
      {"lastChanneWithSegment", [&] { return channelJson(list.lastChanneWithSegment(n() != 0)); }},
      {"filteredChannelListWithSegment",
       [&] { return channelsJson(list.filteredChannelListWithSegment(n() != 0)); }},
      {"checkedChannelListWithSegment",
       [&] { return channelsJson(list.checkedChannelListWithSegment(n() != 0)); }},
      {"checkedChannelListWithBroadcastType",
       [&] { return channelsJson(list.checkedChannelListWithBroadcastType(n())); }},
      {"filteredChannelListWithIndex",
       [&] { return channelsJson(list.filteredChannelListWithIndex(static_cast<uint64_t>(n()))); }},
      {"filteredThreeDigitChannelListWithIndex",
       [&] {
         return channelsJson(
             list.filteredThreeDigitChannelListWithIndex(static_cast<uint32_t>(n())));
       }},
      {"channelListWithAreaCode",
       [&] { return channelsJson(list.channelListWithAreaCode(static_cast<uint64_t>(n()))); }},
      {"currentChannel", [&] { return channelJson(list.currentChannel()); }},
  };
  auto it = lookups.find(name);
  if (filterOnly || it == lookups.end()) {
    printResult((filterOnly ? "channels " : "lookup ") + name, "unknown filter or look-up");
    status_ = 2;
    return;
  }
  printResult("lookup " + name, it->second());
}

void Runner::presets() {
  ChannelList& list = ChannelList::sharedInstance();
  const auto region = optionalArg();
  const auto prefecture = region ? optionalArg() : std::nullopt;
  const auto area = prefecture ? optionalArg() : std::nullopt;
  if (!region) {
    printResult("presets", list.regions());
  } else if (!prefecture) {
    printResult("presets " + *region, list.prefecturesWithRegion(*region));
  } else if (!area) {
    printResult("presets " + *region + " " + *prefecture,
                list.areasWithRegion(*region, *prefecture));
  } else {
    printResult("presets " + *region + " " + *prefecture + " " + *area,
                json{{"areaCode", list.areaCodeWithRegion(*region, *prefecture, *area)},
                     {"channels", channelsJson(list.presetChannelListWithRegion(
                                      *region, *prefecture, *area, 15))}});
  }
}

void Runner::load(uint64_t area) {
  ChannelList& list = ChannelList::sharedInstance();
  list.loadChannelList();
  list.setChannelList(list.channelListWithAreaCode(area), area);
  printResult("load", json{{"areaCode", area}, {"channels", channelsJson(list.channels())}});
}

void Runner::catalogue() {
  const ProductNameManager& m = ProductNameManager::sharedInstance();
  auto name = [](const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); };
  printResult("catalogue",
              json{{"connectedTunerModelName", name(m.connectedTunerModelName())},
                   {"connectedTunerShownName", name(m.connectedTunerShownName())},
                   {"recordable", m.connectedTunerRecordable()},
                   {"recordingQualitySettable", m.connectedTunerRecordingQualitySettable()},
                   {"remotable", m.connectedTunerRemotable()},
                   {"varsatilable", m.connectedTunerVarsatilable()},
                   {"hasWiFi", m.connectedTunerHasWiFi()},
                   {"isRetail", m.connectedTunerIsRetail()},
                   {"hasAttenuator", m.connectedTunerHasAttenuator()},
                   {"discBurnable", m.connectedTunerDiscBurnable()},
                   {"isNollet", m.connectedTunerIsNollet()},
                   {"tunerCount", m.connectedTunerTunerCount()},
                   {"maxContents", m.maxContents()},
                   {"maxReservations", m.maxReservations()},
                   {"recRsvOptionName", m.recRsvOptionName()},
                   {"useRecRsvOption", m.useRecRsvOption()},
                   {"maxRecordMinutes", m.maxRecordMinutes()},
                   {"isManualRecEnabled", m.isManualRecEnabled()},
                   {"isMultiRecSupported", m.isMultiRecSupported()},
                   {"models", m.modelNameSet()}});
}

// Starts the session; true while the tool waits for it to end.
bool Runner::startSession() {
  if (!session_) {
    session_ = std::make_unique<ConnectionEstablishSession>();
    standIn_ = std::make_shared<StandInControl>(*this);
    session_->setControlProvider([standIn = standIn_] { return standIn; });
    sessionTokens_.push_back(session_->state.observe([this](const int32_t& state) {
      const auto error = session_->error.get();
      printEvent("session",
                 {{"state", state},
                  {"error", error ? foundation::Value(foundation::Dictionary{
                                        {"domain", error->domain}, {"code", error->code}})
                                  : foundation::Value()}});
      if (state == ConnectionEstablishSession::kStateConnected ||
          state == ConnectionEstablishSession::kStateFailed) {
        done(Waiting::kSession);
      }
    }));
  }
  const bool started = session_->start();
  printResult("session", started);
  if (!started) return false;
  waitFor(Waiting::kSession, std::chrono::seconds(30));
  return true;
}

// Posts the stand-in facade's device notification on the main thread (while a session runs).
void Runner::postDevice(const std::string& type, foundation::Dictionary info) {
  if (!standIn_) return;
  info["ControlDeviceNotificationType"] = "ControlDeviceNotification_" + type;
  foundation::mainExecutor().post([object = standIn_->notificationObject(), info] {
    foundation::NotificationCenter::defaultCenter().post(ControlDeviceNotification, object, info);
  });
}

json programJson(const IReceiverParam::Program& p) {
  return {
      {"eventId", p.eventId}, {"start", p.start}, {"duration", p.duration}, {"exists", p.exists}};
}

bool Runner::isRecordingCommand(const std::string& command) {
  static const std::set<std::string> names = {
      "current", "record",  "direct-record", "stop-record", "contents",   "delete",
      "protect", "retitle", "select-volume", "volumes",     "move-target"};
  return names.count(command) > 0;
}

void Runner::recording(const std::string& command) {
  auto storage = MacPDStorageManager::sharedInstance;
  if (command == "volumes") {
    auto manager = storage();
    json paths = json::array();
    for (const auto& p : manager->recVolumePathList()) paths.push_back(p);
    printResult("volumes", {{"recVolumeList", toJson(foundation::Value(manager->recVolumeList()))},
                            {"recVolumePathList", paths},
                            {"selectedVolumeId", manager->selectedVolumeId()},
                            {"moveTempVolume", MacPDStorageManager::moveTempVolume()}});
    return;
  }
  if (command == "select-volume") {
    // As the facade selects: the record folder to the bridge, then the selection.
    const auto id = static_cast<uint32_t>(std::strtoul(arg().c_str(), nullptr, 0));
    auto manager = storage();
    foundation::Dictionary volume;
    uint32_t r = manager->volumeWithVolumeId(id, &volume);
    if (r == 0) {
      if (model_) model_->setRecordPath(*volume.at(kRecordPathKey).asString());
      r = manager->selectVolumeWithVolumeId(id);
    }
    printResult("select-volume", r);
    return;
  }
  if (command == "move-target") {
    printResult("move-target", storage()->selectMoveTempVolume(arg()));
    return;
  }
  if (command == "current") {
    const auto onid = static_cast<uint16_t>(number());
    const auto sid = static_cast<uint16_t>(number());
    ChannelPtr found;
    for (const auto& c : scanned_)
      if (c->originalNetworkId() == onid && c->serviceId() == sid) found = c;
    if (found) ChannelList::sharedInstance().setCurrentChannel(found);
    printResult("current", found ? channelJson(*found) : json("not scanned"));
    return;
  }
  if (!needModel(command)) return;
  // After "start" the facade records, lists and deletes, as the application does; else the
  // receiver bridge's recording part.
  const std::shared_ptr<zeph::app::Control> control = control_->facade();
  zeph::app::RecordingHost& host =
      control ? static_cast<zeph::app::RecordingHost&>(*control) : *facade_;
  auto library = host.fileContentLibrary();
  // A recording by its index, or "last": the newest.
  auto content = [&](const std::string& index) -> FileContentPtr {
    if (!library) return nullptr;
    if (index != "last")
      return library->fileContentWithProgramIndex(std::strtoll(index.c_str(), nullptr, 0));
    FileContentPtr newest;
    if (auto all = library->allFileContents())
      for (const auto& c : *all)
        if (!newest || c->programIndex() > newest->programIndex()) newest = c;
    return newest;
  };
  if (command == "record") {
    foundation::Dictionary options;
    while (i_ < commands_.size() && commands_[i_].rfind("--", 0) == 0) {
      const std::string flag = arg();
      if (flag == "--title") {
        options[RecordingOptionTitle] = foundation::Value(arg());
      } else if (flag == "--stop-date") {
        const double seconds = std::strtod(arg().c_str(), nullptr);
        options[RecordingOptionStopDate] =
            foundation::Value(foundation::Date{modelNow() + seconds});
      } else if (flag == "--epg") {
        auto items = host.EPGItemsByEITPFAfterForChannel(host.currentChannel());
        if (items && !items->empty())
          options[RecordingOptionEPGItem] = epgItemValue(items->front());
      }
    }
    auto recorder = host.recorderController();
    if (!recorder) {
      printResult("record", "no live item: remake 259 first");
      status_ = 1;
      return;
    }
    OptionalKVCError error;
    recorder->recordWithOptions(options, 0, &error, [](const OptionalKVCError&) {});
    printResult("record", error ? error->code : 0);
  } else if (command == "direct-record") {
    const bool on = number() != 0;
    auto& direct = control ? *control->directRecordController() : facade_->directRecordController();
    printResult("direct-record", direct.startRecording(on));
  } else if (command == "stop-record") {
    printResult("stop-record", control ? control->stopRecord(true) : facade_->stopRecord(true));
  } else if (command == "contents") {
    json list = json::array();
    if (auto all = library ? library->allFileContents() : nullptr)
      for (const auto& c : *all) list.push_back(contentJson(*c));
    printResult("contents", list);
  } else if (command == "delete") {
    FileContentArray contents;
    while (i_ < commands_.size() && !commands_[i_].empty() &&
           (std::isdigit(static_cast<unsigned char>(commands_[i_][0])) || commands_[i_] == "last"))
      if (auto c = content(arg())) contents.push_back(c);
    printResult("delete", library ? library->removeFileContents(contents) : false);
  } else if (command == "protect" || command == "retitle") {
    auto c = content(arg());
    const std::string value = arg();
    if (!c || !library) {
      printResult(command, "no such recording");
      status_ = 1;
      return;
    }
    auto copy = c->mutableCopy();
    if (command == "protect") {
      copy->setLocked(value != "0");
    } else {
      copy->setTitle(value);
    }
    printResult(command, library->commitEditingForFileContent(copy));
  }
}

void Runner::call(const std::string& operation) {
  ControlModel& m = *model_;
  auto n = [this] { return number(); };
  auto s = [this] { return arg(); };
  auto code = [](uint32_t r) { return resultCode(r); };
  const RectPoint whole{0, 0, 1280, 720};
  using Call = std::function<json()>;
  const std::map<std::string, Call> calls = {
      {"setAreaCode", [&] { return code(m.setAreaCode(static_cast<uint8_t>(n()))); }},
      {"setSegmentChange",
       [&] {
         const auto state = static_cast<int32_t>(n());
         return code(m.setSegmentChange(state, n() != 0));
       }},
      {"setMute",
       [&] {
         const bool mute = n() != 0;
         return code(m.setMute(mute, static_cast<int32_t>(n())));
       }},
      {"setAudioDelay", [&] { return code(m.setAudioDelay(static_cast<int32_t>(n()))); }},
      {"setVolume",
       [&] {
         const float volume = std::strtof(s().c_str(), nullptr);
         return code(m.setVolume(volume, static_cast<int32_t>(n())));
       }},
      {"setFont",
       [&] {
         const auto kind = static_cast<int32_t>(n());
         const std::string path = s();
         return code(m.setFont(kind, path.c_str()));
       }},
      {"setFilePath",
       [&] {
         const auto kind = static_cast<int32_t>(n());
         const std::string path = s();
         return code(m.setFilePath(kind, path.c_str(), static_cast<uint32_t>(path.size())));
       }},
      {"setVideoOutputPosition",
       [&] {
         return code(m.setVideoOutputPosition(zeph::test::OffscreenVideo::surface(), whole, whole,
                                              whole, 0, n() != 0));
       }},
      {"setPlayEsIndexOnMultiVideoEs",
       [&] { return code(m.setPlayEsIndexOnMultiVideoEs(static_cast<int32_t>(n()))); }},
      {"setPlayEsIndexOnMultiAudioEs",
       [&] { return code(m.setPlayEsIndexOnMultiAudioEs(static_cast<int32_t>(n()))); }},
      {"setDualMonoMode", [&] { return code(m.setDualMonoMode(static_cast<int32_t>(n()))); }},
      {"setSubtitleSetting", [&] { return code(m.setSubtitleSetting(static_cast<int32_t>(n()))); }},
      {"setTextSuperSetting",
       [&] { return code(m.setTextSuperSetting(static_cast<int32_t>(n()))); }},
      {"getSubtitleInfo",
       [&] {
         CReceiverSubtitleInfo info;
         return code(m.getSubtitleInfo(&info));
       }},
      {"getTextSuperInfo",
       [&] {
         CReceiverTextSuperInfo info;
         return code(m.getTextSuperInfo(&info));
       }},
      {"setParentalPin", [&] { return code(m.setParentalPin(static_cast<int16_t>(n()))); }},
      {"getParentalPin",
       [&] {
         int16_t pin = -1;
         const uint32_t r = m.getParentalPin(&pin);
         return json{{"result", code(r)}, {"pin", pin}};
       }},
      {"clearParentalPin", [&] { return code(m.clearParentalPin()); }},
      {"setParentalAge", [&] { return code(m.setParentalAge(static_cast<int8_t>(n()))); }},
      {"getParentalAge",
       [&] {
         int8_t age = -1;
         const uint32_t r = m.getParentalAge(&age);
         return json{{"result", code(r)}, {"age", age}};
       }},
      {"clearParentalAge", [&] { return code(m.clearParentalAge()); }},
      {"unlockParental",
       [&] {
         const uint32_t r = m.unlockParental(static_cast<int16_t>(n()));
         return json{{"result", code(r)}, {"parentalUnlocked", m.parentalUnlocked()}};
       }},
      {"startPreview", [&] { return code(m.startPreview()); }},
      {"stopPreview", [&] { return code(m.stopPreview()); }},
      {"getPcr",
       [&] {
         uint64_t pcr = 0;
         const uint32_t r = m.getPcr(&pcr);
         return json{{"result", code(r)}, {"pcr", pcr}};
       }},
      {"getNowWatchingProgramInfo",
       [&] {
         IReceiverParam::Program present;
         int16_t nextEvent = 0;
         const bool oneseg = n() != 0;
         const uint32_t r = m.getNowWatchingProgramInfo(&present, &nextEvent, &oneseg);
         return json{{"result", code(r)},
                     {"program", programJson(present)},
                     {"nextEventId", static_cast<uint16_t>(nextEvent)}};
       }},
      {"getProgramInfo",
       [&] {
         std::unique_ptr<CReceiverProgram> programs;
         const uint32_t r = m.getProgramInfo(&programs, nullptr);
         json list = json::array();
         for (uint32_t k = 0; programs && k < programs->count; ++k)
           list.push_back(programJson(programs->programs[k]));
         return json{{"result", code(r)}, {"programs", list}};
       }},
      {"getChannelList",
       [&] {
         CReceiverChannelList list;
         list.waves = static_cast<uint8_t>(n());
         const uint32_t r = m.getChannelList(&list);
         json channels = json::array();
         for (uint32_t k = 0; k < list.count; ++k)
           if (auto c = channelWithReceiverParamChannel(&list.channels[k]))
             channels.push_back(channelJson(*c));
         return json{{"result", code(r)}, {"channels", channels}};
       }},
      {"getLastChannel",
       [&] {
         CReceiverChannel last;
         const uint32_t r = m.getLastChannel(&last);
         json channels = json::array();
         for (uint32_t k = 0; k < last.count && k < CReceiverChannel::kMaxChannels; ++k)
           if (auto c = channelWithReceiverParamChannel(&last.channels[k]))
             channels.push_back(channelJson(*c));
         return json{{"result", code(r)}, {"channels", channels}};
       }},
      {"getFixedChannelList",
       [&] {
         const IReceiverParam::Channel* records = nullptr;
         int32_t count = 0;
         const uint32_t r = m.getFixedChannelList(&records, &count);
         return json{{"result", code(r)}, {"count", count}};
       }},
      {"channelScan",
       [&] {
         const auto type = static_cast<int32_t>(n());
         return code(m.channelScan(type, static_cast<int32_t>(n())));
       }},
      {"finishChannelScan", [&] { return code(m.finishChannelScan()); }},
      {"abortChannelScan", [&] { return code(m.abortChannelScan()); }},
      {"switchChannelWithFrequencyOfChannel",
       [&] {
         const auto onid = n(), sid = n(), hz = n(), sub = n();
         const bool oneseg = n() != 0;
         auto channel = [&](long id) {
           return Channel::channelWithInfo(
               {{"originalNetworkId", onid}, {"serviceId", id}, {"frequency", hz}});
         };
         return code(m.switchChannelWithFrequencyOfChannel(channel(sid), channel(sub), oneseg));
       }},
      {"setIntervalOfTunerSignalStateEvent",
       [&] { return code(m.setIntervalOfTunerSignalStateEvent(static_cast<uint16_t>(n()))); }},
      {"setIntervalOfTunerBatteryStateEvent",
       [&] { return code(m.setIntervalOfTunerBatteryStateEvent(static_cast<uint16_t>(n()))); }},
      {"getProtocolVersion",
       [&] {
         uint16_t v = 0;
         const uint32_t r = m.getProtocolVersion(&v);
         return json{{"result", code(r)}, {"version", v}};
       }},
      {"getFirmwareVersion",
       [&] {
         uint16_t v = 0;
         const uint32_t r = m.getFirmwareVersion(&v);
         return json{{"result", code(r)}, {"version", v}};
       }},
      {"getTunerSystemVersion",
       [&] {
         std::string v;
         const uint32_t r = m.getTunerSystemVersion(&v);
         return json{{"result", code(r)}, {"version", v}};
       }},
      {"getTunerModelName",
       [&] {
         std::string v;
         const uint32_t r = m.getTunerModelName(&v);
         return json{{"result", code(r)}, {"name", v}};
       }},
      {"tunerSerialNumber", [&] { return json(m.tunerSerialNumber()); }},
      {"getThumbnail",
       [&] {
         const std::string path = s();
         auto data = m.getThumbnail(path, n());
         return data ? json{{"bytes", data->size()}} : json(nullptr);
       }},
      {"getBatteryStatus",
       [&] {
         uint32_t percent = 0;
         bool charging = false;
         const uint32_t r = m.getBatteryStatus(&percent, &charging);
         return json{{"result", code(r)}, {"percent", percent}, {"charging", charging}};
       }},
      {"getUsbPowerStatusOfTuner",
       [&] {
         bool powered = false;
         const uint32_t r = m.getUsbPowerStatusOfTuner(&powered);
         return json{{"result", code(r)}, {"powered", powered}};
       }},
      {"setOneSegOnlyMode", [&] { return code(m.setOneSegOnlyMode(n() != 0)); }},
      {"availableBroadcastType", [&] { return json(m.availableBroadcastType()); }},
      {"tunerInfo", [&] { return toJson(foundation::Value(m.tunerInfo())); }},
      {"rebootTuner",
       [&] {
         m.rebootTuner();
         return json("done");
       }},
      {"isRecording", [&] { return json(m.isRecording()); }},
      {"stopRecordDirectly",
       [&] {
         m.stopRecordDirectly();
         return json("done");
       }},
      {"doTest", [&] { return json(m.doTest()); }},
      {"setTunerObject", [&] { return code(m.setTunerObject()); }},
      {"isBmlDataReceiving", [&] { return json(m.isBmlDataReceiving()); }},
      {"setBml", [&] { return code(m.setBml(static_cast<int32_t>(n()))); }},
      {"setStoragePath",
       [&] {
         const std::string a = s(), b = s();
         return code(m.setStoragePath(a.c_str(), b.c_str()));
       }},
      {"setRecordPath",
       [&] {
         m.setRecordPath(s());
         return json(m.recordPath());
       }},
      {"totTime", [&] { return json(m.totTime()); }},
      {"totTimes",
       [&] {
         const auto t = m.totTimes();
         return json(std::vector<uint32_t>(t.begin(), t.end()));
       }},
      {"nitChannels",
       [&] {
         json channels = json::array();
         for (const auto& r : m.nitChannels())
           if (auto c = channelWithReceiverParamChannel(&r)) channels.push_back(channelJson(*c));
         return json{{"segmentSelectMode", m.segmentSelectMode()}, {"channels", channels}};
       }},
      {"signalStatus", [&] { return toJson(foundation::Value(m.signalStatus())); }},
      {"currentStreamSourceType", [&] { return json(m.currentStreamSourceType()); }},
      {"updatedServiceIds",
       [&] {
         return json{{"fs", m.updatedFSServiceId()},
                     {"os", m.updatedOSServiceId()},
                     {"mc", m.updatedMCServiceId()}};
       }},
      {"isChannelScanning", [&] { return json(m.isChannelScanning()); }},
  };
  if (operation == "help") {
    json names = json::array();
    for (const auto& [name, fn] : calls) names.push_back(name);
    printResult("call help", names);
    return;
  }
  auto it = calls.find(operation);
  if (it == calls.end()) {
    printResult("call " + operation, "unknown operation");
    status_ = 2;
    return;
  }
  printResult("call " + operation, it->second());
}

int usage() {
  std::fprintf(stderr,
               "usage: model-run [--station HZ=TS ...] [--type T] [--record-dir DIR] "
               "[--stick-log FILE] [--caption-out DIR] [--bit-rate BPS] [--now ISO] "
               "[--browser PROGRAM] [--receiver-log 1] COMMAND...\n");
  return 2;
}

// "YYYY-MM-DDTHH:MM:SS" with "Z" or "+HH:MM"/"-HH:MM", or Japan time without either; seconds
// since 1970.
std::optional<double> parseIsoTime(const std::string& text) {
  zeph::text::CivilTime t;
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &t.year, &t.month, &t.day, &t.hour,
                  &t.minute, &t.second, &consumed) != 6)
    return std::nullopt;
  const std::string zone = text.substr(static_cast<size_t>(consumed));
  // As Japan time, then moved by the difference of the zone given to Japan's.
  int64_t seconds = zeph::text::JapanTime::toUnix(t);
  if (zone.empty()) return static_cast<double>(seconds);
  int sign = 0, hours = 0, minutes = 0;
  if (zone == "Z") {
    sign = 1;
  } else if ((zone[0] == '+' || zone[0] == '-') &&
             std::sscanf(zone.c_str() + 1, "%2d:%2d", &hours, &minutes) == 2) {
    sign = zone[0] == '+' ? 1 : -1;
  } else {
    return std::nullopt;
  }
  seconds += zeph::text::JapanTime::kOffsetSeconds - sign * (hours * 3600 + minutes * 60);
  return static_cast<double>(seconds);
}

}  // namespace

int main(int argc, char** argv) {
  gMainThread = std::this_thread::get_id();
  int32_t type = 259;
  std::vector<std::pair<uint32_t, std::string>> stations;
  std::string recordDir = "/tmp";
  std::string stickLog;
  std::string captionOut;
  uint64_t bitRate = 0;
  std::string browser = "xdg-open";
  bool receiverLog = false;
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--type") {
      type = static_cast<int32_t>(std::strtol(v.c_str(), nullptr, 10));
    } else if (a == "--station") {
      const size_t eq = v.find('=');
      if (eq == std::string::npos) return usage();
      stations.emplace_back(static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10)),
                            v.substr(eq + 1));
    } else if (a == "--record-dir") {
      recordDir = v;
    } else if (a == "--stick-log") {
      stickLog = v;
    } else if (a == "--caption-out") {
      captionOut = v;
    } else if (a == "--bit-rate") {
      bitRate = std::strtoull(v.c_str(), nullptr, 10);
    } else if (a == "--now") {
      const auto now = parseIsoTime(v);
      if (!now) return usage();
      setModelNow(*now);
    } else if (a == "--browser") {
      browser = v;
    } else if (a == "--receiver-log") {
      receiverLog = v != "0";
    } else {
      return usage();
    }
  }
  if (i >= argc) return usage();
  std::vector<std::string> commands(argv + i, argv + argc);

  // The stick on the simulated bus and the USB manager's bridge on a free loopback port.
  zusb::setDefaultBackend(zusb::simulatedBackend());
  tunersim::Config config;
  config.bitRate = bitRate;
  auto sim = std::make_shared<tunersim::TunerSim>(config);
  for (auto& [hz, path] : stations) sim->setStationFile(hz, path);
  sim->plugIn();
  gSim = sim.get();
  zeph::modelrun::ControlSession::installHeardSound();
  auto video = std::make_unique<zeph::test::OffscreenVideo>();
  if (!video->drawable()) std::fprintf(stderr, "model-run: the video layer has no frame buffer\n");

  int status = 0;
  {
    USBManager usb(0, zusb::simulatedBackend());
    Runner runner(std::move(commands), type, recordDir, sim, usb, captionOut, receiverLog);
    // The guide over the bridge.
    WeblinkUtility::setUrlOpener([opener = zeph::browser::BrowserOpener(browser)](
                                     const std::string& url) { return opener.open(url); });
    setGuideControl(std::make_shared<BridgeGuideControl>(runner));
    EPGItemManager::sharedInstance();
    runner.start();
    foundation::mainLoop().run();
    status = runner.status();
    setGuideControl(nullptr);
    // Blocks the bridge left for the main thread (its last references among them).
    foundation::mainLoop().pump();
  }
  gSim = nullptr;
  sim->unplug();
  if (!stickLog.empty()) {
    // The commands the stick received, one a line: id and parameter bytes in hex.
    if (FILE* f = std::fopen(stickLog.c_str(), "w")) {
      for (const auto& c : sim->commands()) {
        std::fprintf(f, "0x%04x", c.id);
        for (uint8_t b : c.params) std::fprintf(f, " %02x", b);
        std::fprintf(f, "\n");
      }
      std::fclose(f);
    }
  }
  video->cleanup();
  return status;
}

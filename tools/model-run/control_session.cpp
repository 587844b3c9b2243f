/*
 * Runs the tool's text commands against one Control facade on the main executor and reports
 * through the hooks. run() picks the command: start() makes the facade and waits for the device
 * link, and most other commands need that facade started. A command that returns true is still
 * open and ends with hooks_.resume(). Observers pass the facade's notifications on, while caption
 * taps print what the caption views draw. The last graph, the sound mix and its file are shared by
 * the whole process, and finish() takes everything down in a fixed order.
 */
#include "control_session.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "app/common/Model/ChannelList/ChannelList.h"
#include "app/common/Model/ChannelScan/ChannelScanController.h"
#include "app/common/Model/Storage/MacPDStorageManager.h"
#include "native/control/PD/common/SLClient/SLClientBuilder.h"
#include "native/stream/src/AVPlayer/AVDeviceFactory.h"
#include "platform/canvas/canvas.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/notification_center.h"
#include "tools/caption-driver/CaptionOutputDriver.h"
#include "tools/testsupport/heard_sound.h"
#include "tools/testsupport/offscreen_av.h"
#include "tools/testsupport/receiver_fakes.h"

namespace zeph::modelrun {

using namespace app;
using foundation::Dictionary;
using foundation::Value;
using nlohmann::json;

namespace {

// Names under which tasks wait in the main executor, so that they can be cancelled: the time-out
// of start and the repeated flush of the sound mix.
constexpr char kWaitTag[] = "model-run.control";
constexpr char kFlushTag[] = "model-run.heard";

// The facade records where the tool was told to: one volume, the record folder.
class OneVolume : public RecordVolumes {
 public:
  explicit OneVolume(std::string folder) : folder_(std::move(folder)) {}
  // The id 1 given here must match selectedVolumeId() and the checks in the two methods taking an
  // id.
  foundation::Array recVolumeList() override {
    return {Dictionary{{kVolumeIdKey, Value(1)}, {kRecordPathKey, Value(folder_)}}};
  }
  std::vector<std::string> recVolumePathList() override { return {folder_}; }
  uint32_t selectedVolumeId() override { return 1; }
  // Fills in the record path for id 1 and returns 0; another id returns 6 and leaves the
  // dictionary untouched.
  uint32_t volumeWithVolumeId(uint32_t id, Dictionary* volume) override {
    if (id != 1) return 6;
    (*volume)[kRecordPathKey] = folder_;
    return 0;
  }
  uint32_t selectVolumeWithVolumeId(uint32_t id) override { return id == 1 ? 0 : 6; }

 private:
  const std::string folder_;
};

// The graph the receivers' layer made last, for reading back what its players drew.
std::atomic<IStream*> gGraph{nullptr};
// Stands in for the graph factory from the constructor on. It notes a plain pointer without owning
// the graph, so frame() holds the client builder while it reads; a failed creation leaves the
// earlier pointer.
uint32_t recordGraph(StreamLayerMode mode, IStream** stream) {
  const uint32_t r = IStream::CreateInstance(mode, stream);
  if (IsStreamSuccess(r)) gGraph = *stream;
  return r;
}

// What is heard: every player's sound mixed, written from a "pcm" command on.
zeph::test::HeardSound& heard() {
  // Made on first use and kept until the process ends, so audio sinks and the flush task share one
  // mix. It starts with no file.
  static zeph::test::HeardSound sound(nullptr, 0);
  return sound;
}
// Held while the output file is switched in pcm() or closed in finish().
std::mutex gPcmMutex;
FILE* gPcm = nullptr;

// Microseconds of the sink clock as seconds: 2,500,000 gives 2.5. The flush task and restart()
// both take their times from here.
double nowSeconds() { return zeph::test::RealTimeSink::NowUs() / 1e6; }

// Notifications of the facade and the player bridge.
const std::vector<std::string>& facadeNames() {
  // The constructor observes the names in this list and passes each notification to the event
  // hook; a further one must be added here to be reported.
  static const std::vector<std::string> names = {ControlDeviceNotification,
                                                 WillChangeSegmentNotification,
                                                 DidChangeSegmentNotification,
                                                 DidAutoSegmentChangeNotification,
                                                 ViewModeDidChangeNotification,
                                                 SwitchesSegmentAutomaticallyDidChangeNotification,
                                                 HollisPlayerWillChangePlayerItemNotification,
                                                 HollisPlayerDidChangeReceiverControlNotification,
                                                 HollisPlayerDidChangePlayerItemNotification,
                                                 WillSelectMediaContentNotification,
                                                 DidSelectMediaContentNotification,
                                                 WillDeselectMediaContentNotification,
                                                 FileContentPlayerControllerDidStartNotification,
                                                 FileContentPlayerControllerDidResumeNotification,
                                                 FileContentPlayerControllerDidPauseNotification,
                                                 FileContentPlayerControllerDidSeekNotification,
                                                 FileContentPlayerControllerDidStopNotification};
  return names;
}

json itemJson(const PlayerItemPtr& item) {
  if (!item) return nullptr;
  return {{"playerItemType", item->playerItemType()},
          {"streamSourceType", item->streamSourceType()}};
}

}  // namespace

// Each field a caption view draws, as a line in the order drawn: when drawn and shown on the
// receiver's clock (microseconds; "shown" null for one a later field dropped before its time),
// its time, sound, areas and cells; each field shown as PNGs in the caption folder.
class ControlSession::CaptionTap : public SubtitleViewTap {
 public:
  CaptionTap(int64_t kind, std::shared_ptr<CaptionOutput> output, std::string folder,
             std::function<void(json)> print)
      : kind_(kind), output_(std::move(output)), folder_(std::move(folder)), print_(print) {}

  // Nothing is printed yet: whether the field gets shown is not known, so its line waits in drawn_
  // under the record's serial. The line is built before the lock is taken, which keeps the lock
  // short.
  void fieldDrawn(const SubtitleField& field, const SubtitleTiming& timing,
                  const SubtitleUpdateRecord& record) override {
    json line = {{"caption", kind_},
                 {"drawn", clock()},
                 {"time", record.clock},
                 {"sound", record.internalSound},
                 {"plane", {record.planeSize.width, record.planeSize.height}},
                 {"display",
                  {record.displayPosition.width, record.displayPosition.height,
                   record.displaySize.width, record.displaySize.height}},
                 {"cells", lines(caption_driver::DumpField(field, timing, true))}};
    std::lock_guard lock(mutex_);
    drawn_[record.serial] = std::move(line);
  }

  // Prints the shown field and the earlier ones still waiting. With serials 5, 6 and 7 drawn and 7
  // shown, 5 and 6 come out with "shown" null and 7 with the time. This relies on serials growing
  // in drawing order.
  void recordShown(const SubtitleUpdateRecord& record) override {
    std::vector<json> out;
    {
      std::lock_guard lock(mutex_);
      auto it = drawn_.find(record.serial);
      // A serial no longer waiting was printed before, so a second call for it adds nothing.
      if (it == drawn_.end()) return;
      // The lines are moved out and their entries erased under the lock; drawing, file writing and
      // printing follow after it is released, so fieldDrawn() is not held up.
      for (auto e = drawn_.begin(); e != std::next(it); ++e) out.push_back(std::move(e->second));
      drawn_.erase(drawn_.begin(), std::next(it));
    }
    // The range ends with the shown record, so the last line is its own. Setting its time before
    // the loop lets the loop put null in the others.
    out.back()["shown"] = clock();
    for (json& line : out) {
      line["field"] = ++fields_;
      if (!line.contains("shown")) line["shown"] = nullptr;
    }
    if (!folder_.empty()) {
      // After the loop fields_ is the number of the shown field, so kind 1 and field 3 give names
      // starting with "1-3" that match the printed line.
      const std::string base =
          folder_ + "/" + std::to_string(kind_) + "-" + std::to_string(fields_);
      if (const auto png = record.image ? record.image.encodePng() : std::vector<uint8_t>();
          !png.empty()) {
        if (FILE* f = std::fopen((base + "-image.png").c_str(), "wb")) {
          const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
          // fclose stands first so that the file is closed even after a short write. The path is
          // printed only when both succeeded.
          if (std::fclose(f) == 0 && ok) out.back()["image"] = base + "-image.png";
        }
      }
      SubtitleView* view = output_->view();
      const auto size = view->frameSize();
      const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
      // The size is cut to whole pixels, so 0.5 becomes 0 and draws nothing. The upper limits keep
      // a huge frame size from asking for a huge canvas.
      if (w > 0 && h > 0 && w <= 7680 && h <= 4320) {
        zeph::canvas::Canvas canvas(w, h);
        view->drawRect({0, 0, size.width, size.height}, canvas);
        if (canvas.writePng(base + "-view.png")) out.back()["view"] = base + "-view.png";
      }
    }
    for (json& line : out) print_(std::move(line));
  }

  // The fields drawn and not shown when the tap is let go.
  void finish() {
    // Called once the view no longer has this tap. The waiting lines are swapped out under the
    // lock and printed without it, in serial order and with "shown" null.
    std::map<uint64_t, json> rest;
    {
      std::lock_guard lock(mutex_);
      rest.swap(drawn_);
    }
    for (auto& [serial, line] : rest) {
      line["field"] = ++fields_;
      line["shown"] = nullptr;
      print_(std::move(line));
    }
  }

 private:
  // Gives -1 when the engine has no view clock to read, so a line still gets a number.
  int64_t clock() const {
    int64_t now = -1;
    if (output_->engine()->GetViewClock(&now) != 0) now = -1;
    return now;
  }
  // A closing newline adds no empty line, but an empty line inside is kept: "a\nb\n" gives a and
  // b, while "a\n\nb" gives a, an empty string and b.
  static json lines(const std::string& text) {
    json out = json::array();
    for (size_t pos = 0; pos < text.size();) {
      size_t eol = text.find('\n', pos);
      if (eol == std::string::npos) eol = text.size();
      out.push_back(text.substr(pos, eol - pos));
      pos = eol + 1;
    }
    return out;
  }

  const int64_t kind_;
  // Shared so that the view and engine used by recordShown() and clock() live as long as the tap.
  const std::shared_ptr<CaptionOutput> output_;
  const std::string folder_;
  const std::function<void(json)> print_;
  std::mutex mutex_;
  // Lines drawn but not yet printed, by record serial; guarded by mutex_. The order of the keys is
  // the order of printing.
  std::map<uint64_t, json> drawn_;
  int fields_ = 0;  // main executor only
};

// A new command needs its name here and a branch in run(), or for a playback command an entry in
// isPlaybackCommand() and a branch in playback(). run() returns without an answer for a word it
// has no branch for.
const std::set<std::string>& ControlSession::commandNames() {
  static const std::set<std::string> names = {
      "start",   "stop",    "play",          "switch", "segment",  "toggle",       "viewmode",
      "segmode", "autoseg", "item",          "volume", "mute",     "zoom",         "size",
      "event",   "state",   "frame",         "pcm",    "playrec",  "pause",        "resume",
      "seek",    "jump",    "skip",          "drag",   "position", "playrec-stop", "deselect",
      "legacy",  "caption", "until-position"};
  return names;
}

// Each audio output made from now on gets a sink of its own that feeds the shared mix. The factory
// is process-wide, so it has to be set before the players open their outputs.
void ControlSession::installHeardSound() {
  zeph::avplayer::setAudioOutputFactory(
      [](const zeph::audio::PcmFormat& format, zeph::audio::OutputCallback callback) {
        return std::make_unique<zeph::audio::OutputQueue>(
            format, std::move(callback), std::make_unique<zeph::test::HeardSink>(format, &heard()));
      });
}

ControlSession::ControlSession(USBManager& usb, std::string recordDir, Hooks hooks,
                               std::string captionOut)
    : usb_(usb),
      recordDir_(std::move(recordDir)),
      hooks_(std::move(hooks)),
      captionOut_(std::move(captionOut)) {
  // Set before start() can make the facade, so that the first graph is noted too.
  SLClientBuilder::setGraphFactory(&recordGraph);
  auto& center = foundation::NotificationCenter::defaultCenter();
  for (const auto& name : facadeNames())
    tokens_.push_back(center.addObserver(name, [this](const foundation::Notification& n) {
      hooks_.event(n.name, n.userInfo);
      if (n.name != ControlDeviceNotification) return;
      // A notification without the type key gives an empty value, which matches neither type
      // below.
      const Value& type = n.userInfo.count(ControlDeviceNotificationType)
                              ? n.userInfo.at(ControlDeviceNotificationType)
                              : Value();
      // A failed connection ends the wait of start just as a good one does; the event hook above
      // has already told which it was. The rest is posted so that it runs on the main executor,
      // where the time-out runs too.
      if (type == Value(ControlDeviceNotification_DeviceConnected) ||
          type == Value(ControlDeviceNotification_DeviceConnectionFail))
        foundation::mainExecutor().post([this] {
          // A link that comes later, with no start waiting or after its time-out, must not resume
          // the commands a second time.
          if (!waitingForLink_) return;
          waitingForLink_ = false;
          foundation::mainExecutor().cancel(kWaitTag);
          hooks_.resume();
        });
    }));
  // The receiver's own segment judgement, which the player view forwards.
  tokens_.push_back(
      center.addObserver(kAutoSegmentChangeNotification,
                         [this](const foundation::Notification& n) { forwardAutoSegment(n); }));
  // Every 100 ms the mix is flushed up to half a second behind the clock: at 20.0 the call gets
  // 19.5. The delay leaves late sound time to be mixed in.
  foundation::mainExecutor().postRepeating(
      std::chrono::milliseconds(100), [] { heard().flush(nowSeconds() - 0.5); }, kFlushTag);
}

ControlSession::~ControlSession() {
  // finish() may have run already. It empties the pointers and maps it lets go, so a second pass
  // skips them.
  finish();
  SLClientBuilder::setGraphFactory(nullptr);
}

// The order matters: the timers and observers that call into this object go first, then the
// captions while the facade can still destroy their outputs, then the facade, and the sound file
// last, once the players have been stopped.
void ControlSession::finish() {
  if (playControl_) playControl_->dispose();
  playControl_.reset();
  foundation::mainExecutor().cancel(kFlushTag);
  foundation::mainExecutor().cancel(kWaitTag);
  tokens_.clear();
  if (!captions_.empty()) {
    // Packets are cut off first, then the taps are taken off the views, and only then are the
    // waiting lines printed, so no new field should join them meanwhile.
    installCaptionHandOff(nullptr);
    for (auto& [kind, output] : captions_) output->view()->setTap(nullptr);
    for (auto& [kind, tap] : captionTaps_) tap->finish();
    // Without a facade or a caption controller there is nobody to destroy the outputs; the maps
    // below are emptied all the same.
    if (auto controller = std::dynamic_pointer_cast<CaptionController>(
            control_ ? control_->captionController() : nullptr))
      for (auto& [kind, output] : captions_) controller->destroyCaptionOutputForType(kind);
    captions_.clear();
    captionTaps_.clear();
  }
  if (control_) control_->stop();
  control_.reset();
  std::lock_guard l(gPcmMutex);
  heard().flush(-1);
  // The mix is turned away from the file before the file is closed; otherwise a later flush could
  // write to a closed file.
  heard().restart(nullptr, 0);
  if (gPcm) std::fclose(gPcm);
  gPcm = nullptr;
}

std::shared_ptr<ControlModel> ControlSession::model() const {
  return control_ ? control_->controlModel() : nullptr;
}

// Null after a stop as well: the stop command keeps control_ for the next start, so testing the
// pointer alone would not do.
std::shared_ptr<Control> ControlSession::facade() const {
  return control_ && control_->hasStarted() ? control_ : nullptr;
}

// Prints the failure itself, so a caller just returns when this gives false.
bool ControlSession::needControl(const std::string& command) {
  if (control_ && control_->hasStarted()) return true;
  hooks_.result(command, "no facade: start first");
  hooks_.failed();
  return false;
}

// Both ids must match, and the first such channel in the list is taken; null when there is no list
// or no match.
ChannelPtr ControlSession::channelOf(uint16_t network, uint16_t service) const {
  if (auto list = ChannelList::sharedInstance().channels())
    for (const auto& c : *list)
      if (c->originalNetworkId() == network && c->serviceId() == service) return c;
  return nullptr;
}

// Each arg() call takes the next word, so the order of the calls is the order of the words. True
// tells the caller to wait for hooks_.resume(), false that the command is done.
bool ControlSession::run(const std::string& command, const std::function<std::string()>& arg) {
  // Base 0 accepts hexadecimal ids: "0x7FE0" reads as 32736. A word that is no number reads as 0.
  auto number = [&] { return std::strtol(arg().c_str(), nullptr, 0); };
  if (command == "start") {
    start();
    // False when start was refused, since no wait began and nothing would resume the commands.
    return waitingForLink_;
  }
  if (command == "stop") {
    // Stopping with no facade counts as done. The facade is kept, and a later start uses it again.
    hooks_.result("stop", control_ ? control_->stop() : true);
    return false;
  }
  if (command == "frame") {
    frame(arg());
    return false;
  }
  if (command == "pcm") {
    pcm(arg());
    return false;
  }
  if (command == "size") {
    // The size may be set before start: it is kept, and play() and caption() apply it later. A
    // facade and caption views already there get it at once.
    width_ = std::strtod(arg().c_str(), nullptr);
    height_ = std::strtod(arg().c_str(), nullptr);
    if (control_) control_->videoOutputController()->setPlayerViewSize(width_, height_);
    for (auto& [kind, output] : captions_) output->view()->setFrameSize({width_, height_});
    hooks_.result("size", json{width_, height_});
    return false;
  }
  if (command == "autoseg") {
    // Any word but "on" switches it off. forwardAutoSegment() reads the flag when its task runs,
    // so a change also holds for a notification still queued.
    autoSegment_ = arg() == "on";
    hooks_.result("autoseg", autoSegment_);
    return false;
  }
  if (command == "legacy") {
    legacy(arg);
    return true;
  }
  // The commands above work without a started facade; the ones below use control_ unchecked, so a
  // new one that needs it belongs after this line.
  if (!needControl(command)) return false;
  if (isPlaybackCommand(command)) return playback(command, arg);
  auto code = [](uint32_t r) {
    // Ten characters and the end mark fit the 16 bytes; 5 prints as 0x00000005.
    char s[16];
    std::snprintf(s, sizeof s, "0x%08X", r);
    return json(s);
  };
  if (command == "play") {
    // Read in a statement of its own because C++ leaves the order of call arguments open; two
    // number() calls inside one call could swap network and service. The segment and caption
    // commands do the same.
    const auto network = static_cast<uint16_t>(number());
    play(network, static_cast<uint16_t>(number()));
  } else if (command == "switch") {
    hooks_.result("switch", code(control_->switchChannel()));
  } else if (command == "segment") {
    const bool oneseg = number() != 0;
    hooks_.result("segment", control_->setSegmentChange(oneseg, number() != 0));
  } else if (command == "toggle") {
    hooks_.result("toggle", control_->toggleSegmentChange());
  } else if (command == "viewmode") {
    control_->setViewMode(number());
    // Read back from the facade instead of echoing the word, so the line shows what the facade
    // made of the request; segmode and zoom do likewise.
    hooks_.result("viewmode", control_->viewMode());
  } else if (command == "segmode") {
    control_->setSegmentChangeMode(static_cast<uint64_t>(number()));
    hooks_.result("segmode", control_->getSegmentChangeMode());
  } else if (command == "item") {
    item(arg(), arg);
  } else if (command == "volume") {
    const float volume = std::strtof(arg().c_str(), nullptr);
    hooks_.result("volume", code(control_->audioOutputController()->setAudioVolume(volume)));
  } else if (command == "mute") {
    hooks_.result("mute", code(control_->audioOutputController()->setMute(number() != 0)));
  } else if (command == "zoom") {
    control_->videoOutputController()->setZoomed(number() != 0);
    hooks_.result("zoom", control_->videoOutputController()->zoomed());
  } else if (command == "event") {
    event();
  } else if (command == "state") {
    state();
  } else if (command == "caption") {
    const int64_t kind = number();
    caption(kind, static_cast<int>(number()));
  }
  return false;
}

void ControlSession::start() {
  if (!control_) {
    Control::Environment env;
    env.model.usbManager = &usb_;
    env.volumes = std::make_shared<OneVolume>(recordDir_);
    // With a call hook, the real receiver factory is wrapped in one that reports to it. The hook
    // is copied into the lambda, which therefore does not depend on this session's hooks_. A null
    // real factory is passed on as null.
    if (hooks_.receiverCall)
      env.model.receiverFactory = [sink =
                                       hooks_.receiverCall]() -> std::unique_ptr<ReceiverFactory> {
        auto real = makeClientMainControlFactory();
        if (!real) return nullptr;
        return std::make_unique<cmtest::LoggingReceiverFactory>(std::move(real), sink);
      };
    control_ = Control::create(std::move(env));
  }
  if (control_->hasStarted()) {
    hooks_.result("start", "already started");
    return;
  }
  const bool started = control_->start();
  hooks_.result("start", started ? json("started") : json("refused"));
  if (!started) {
    hooks_.failed();
    return;
  }
  // The link notification and this 20-second time-out both end the wait, and whichever comes first
  // clears the flag. A link after 3 seconds cancels the time-out; with none, "time-out" is printed
  // and counts as failed. Either way the commands resume once.
  waitingForLink_ = true;
  foundation::mainExecutor().postAfter(
      std::chrono::seconds(20),
      [this] {
        if (!waitingForLink_) return;
        waitingForLink_ = false;
        hooks_.result("start", "time-out");
        hooks_.failed();
        hooks_.resume();
      },
      kWaitTag);
}

void ControlSession::play(uint16_t network, uint16_t service) {
  const ChannelPtr channel = channelOf(network, service);
  auto bridge = control_->hollisPlayer();
  // Both are checked before anything changes, so a failed play leaves the item, the current
  // channel and the tuning alone.
  if (!channel || !bridge) {
    hooks_.result("play", !channel ? "no such channel" : "no player bridge");
    hooks_.failed();
    return;
  }
  // As the player view: the item, the channel shown, the tune through the facade and the
  // picture's place.
  bridge->setPlayerItem(std::make_shared<ChannelPlayerItem>(channel));
  ChannelList::sharedInstance().setCurrentChannel(channel);
  // switchChannel() takes no channel, so the next one has to be set before it is called.
  control_->setNextChannel(channel);
  const uint32_t r = control_->switchChannel();
  control_->videoOutputController()->setPlayerViewSize(width_, height_);
  char s[16];
  std::snprintf(s, sizeof s, "0x%08X", r);
  hooks_.result("play", json{{"result", s}, {"item", itemJson(bridge->playerItem())}});
}

void ControlSession::item(const std::string& kind, const std::function<std::string()>& arg) {
  auto bridge = control_->hollisPlayer();
  if (!bridge) {
    hooks_.result("item", "no player bridge");
    hooks_.failed();
    return;
  }
  // Stays null for "none", which hands the bridge an empty item; an unknown word returns before
  // the bridge is touched.
  PlayerItemPtr next;
  if (kind == "scan") {
    next = std::make_shared<ChannelScanPlayerItem>(std::strtol(arg().c_str(), nullptr, 0));
  } else if (kind == "live") {
    const auto network = static_cast<uint16_t>(std::strtol(arg().c_str(), nullptr, 0));
    const ChannelPtr channel =
        channelOf(network, static_cast<uint16_t>(std::strtol(arg().c_str(), nullptr, 0)));
    if (!channel) {
      hooks_.result("item", "no such channel");
      hooks_.failed();
      return;
    }
    next = std::make_shared<ChannelPlayerItem>(channel);
  } else if (kind != "none") {
    hooks_.result("item", "unknown: " + kind);
    hooks_.failed();
    return;
  }
  bridge->setPlayerItem(next);
  hooks_.result(
      "item", json{{"item", itemJson(bridge->playerItem())}, {"sourceType", bridge->sourceType()}});
}

// The two values are copied out of the notification because the judgement runs later as a task on
// the main executor.
void ControlSession::forwardAutoSegment(const foundation::Notification& n) {
  const Value oneseg = n.userInfo.count("isOneseg") ? n.userInfo.at("isOneseg") : Value();
  const Value sub = n.userInfo.count("subDecode") ? n.userInfo.at("subDecode") : Value();
  foundation::mainExecutor().post([this, oneseg, sub] {
    // The flag and the facade are tested when the task runs, since both can change after posting.
    // The asBool() tests ask whether a value is there, not whether it is true: isOneseg false
    // still goes through and switches back.
    if (!autoSegment_ || !control_ || !oneseg.asBool() || !sub.asBool()) return;
    // As the player view: only without a scan, for a channel with a partner, in view mode 0.
    auto scan = control_->channelScanController();
    const ChannelPtr last = control_->lastChannel();
    if ((scan && scan->isChannelScanning()) || !last ||
        !ChannelList::sharedInstance().ChannelWithAnotherSegment(*last) ||
        control_->viewMode() != 0)
      return;
    control_->setSegmentChange(*oneseg.asBool(), *sub.asBool());
  });
}

// Without a player bridge the item prints as null and the source type as 0; a missing next or
// current channel prints as null.
void ControlSession::state() {
  auto bridge = control_->hollisPlayer();
  json out = {{"hasStarted", control_->hasStarted()},
              {"currentSegmentState", control_->currentSegmentState()},
              {"beforSegmentState", control_->beforSegmentState()},
              {"segmentIsOneseg", control_->getSegmentState()},
              {"viewMode", control_->viewMode()},
              {"segmentChangeMode", control_->getSegmentChangeMode()},
              {"availableBroadcastType", control_->availableBroadcastType()},
              {"muted", control_->audioOutputController()->isMuted.get()},
              {"volume", control_->audioOutputController()->volume()},
              {"zoomed", control_->videoOutputController()->zoomed()},
              {"item", itemJson(bridge ? bridge->playerItem() : nullptr)},
              {"sourceType", bridge ? bridge->sourceType() : 0}};
  const auto next = control_->nextChannel();
  out["nextChannel"] = next ? hooks_.toJson(channelValue(next)) : json(nullptr);
  const auto current = ChannelList::sharedInstance().currentChannel();
  out["currentChannel"] = current ? hooks_.toJson(channelValue(current)) : json(nullptr);
  hooks_.result("state", out);
}

// No event gives an empty name and null info, and does not count as failed.
void ControlSession::event() {
  json out = {{"eventName", control_->eventName().value_or("")}};
  auto info = control_->eventInfo();
  out["eventInfo"] = info ? hooks_.toJson(Value(*info)) : json(nullptr);
  hooks_.result("event", out);
}

void ControlSession::frame(const std::string& path) {
  // The shown segment's player: the one-segment one is the graph's second player.
  const bool oneseg = control_ && control_->getSegmentState();
  auto builder = SLClientBuilder::getInstance();  // keeps the graph while it is read
  // The noted graph is used only while a builder exists, because the plain pointer may outlive its
  // graph.
  IStream* graph = builder ? gGraph.load() : nullptr;
  IStreamPlayer* player = nullptr;
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  // In the one-segment state the second player is asked for first; if that fails or gives null,
  // the first player is used. Otherwise the test ends at !oneseg and goes straight to the first.
  if (graph && (!oneseg || !IsStreamSuccess(graph->GetStreamPlayer(&player, true)) || !player))
    graph->GetStreamPlayer(&player, false);
  if (player) rgba = zeph::test::readPicture(player, &w, &h);
  // Without a player the picture is empty and its sizes are 0. A picture that cannot be written is
  // answered with "none" and does not count as failed.
  if (!zeph::test::writePpm(path, rgba, w, h)) {
    hooks_.result("frame", "none");
    return;
  }
  hooks_.result("frame", json{{"width", w}, {"height", h}});
}

void ControlSession::pcm(const std::string& path) {
  std::lock_guard l(gPcmMutex);
  // Flushed before the switch, while the mix still belongs to the file in use.
  heard().flush(-1);
  FILE* file = path == "none" ? nullptr : std::fopen(path.c_str(), "wb");
  // When the new file cannot be opened, this returns before restart(), so the previous file stays
  // open and in use.
  if (path != "none" && !file) {
    hooks_.result("pcm", "cannot write " + path);
    hooks_.failed();
    return;
  }
  // The mix moves to the new file, or to none, before the old one is closed, so it never holds a
  // closed file.
  heard().restart(file, nowSeconds());
  if (gPcm) std::fclose(gPcm);
  gPcm = file;
  hooks_.result("pcm", path == "none" ? json("none") : json({{"start", nowSeconds()}}));
}

void ControlSession::caption(int64_t kind, int setting) {
  auto controller = std::dynamic_pointer_cast<CaptionController>(control_->captionController());
  // The kind is checked here because the code below treats all but 1 as the second kind.
  if (!controller || (kind != 1 && kind != 2)) {
    hooks_.result("caption", !controller ? "no caption controller" : "kind is 1 or 2");
    hooks_.failed();
    return;
  }
  // Output and tap are made on the first call for a kind and kept until finish(); a later call for
  // that kind changes the setting alone.
  if (!captions_.count(kind)) {
    if (!captionOut_.empty()) std::filesystem::create_directories(captionOut_);
    auto output = controller->createCaptionOutputForType(kind);
    output->view()->setFrameSize({width_, height_});
    auto tap = std::make_shared<CaptionTap>(kind, output, captionOut_, hooks_.line);
    output->view()->setTap(tap);
    captions_[kind] = output;
    captionTaps_[kind] = tap;
    // The receivers' caption packets come to this facade's outputs.
    installCaptionHandOff(controller);
  }
  // Applied after the output exists, so the first setting already finds a view with its size and
  // tap in place.
  const int r = kind == 1 ? controller->setSubtitleSetting(setting)
                          : controller->setTextSuperSetting(setting);
  hooks_.result("caption", json{{"kind", kind}, {"setting", setting}, {"result", r}});
}

}  // namespace zeph::modelrun

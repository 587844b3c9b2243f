// The hand-off of recordings to the disc writer, a sibling program on the session bus: found by
// its bus name, started from the resource folder when it does not run, told the recordings by a
// distributed notification, and watched every 5 s while it runs.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "HalmController.h"
#include "HalmRequest.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"

// Hands chosen recordings to the disc writer and reports whether that program is running. A writer
// already on the bus is sent the entries at once. Otherwise they wait in
// contentsForDidLaunchDiscBurnApp_ while the program is started, and go out when it announces its
// main window. Both paths lead to watchDiscBurnAppProcess, which schedules itself again while the
// writer runs and sends an event when the state changes. writerMutex_ guards the bus, the
// notification center, the waiting entries and the observer.
extern char** environ;

namespace zeph::bridge {

namespace {

using Outcome = HalmController::Outcome;

// "file://" and the path, each byte outside the unreserved characters and "/" percent-encoded.
std::string fileUrl(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Read as unsigned, since std::isalnum must not be given a negative value and the shift below
  // needs 0 to 255.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::shared_ptr<foundation::Bus> HalmController::writerBus() {
  std::lock_guard lock(writerMutex_);
  if (!sessionBus_) sessionBus_ = foundation::Bus::session();
  return sessionBus_;
}

foundation::DistributedNotificationCenter& HalmController::distributed() {
  // Fetched before the lock, because writerBus takes the same mutex.
  std::shared_ptr<foundation::Bus> bus = writerBus();
  std::lock_guard lock(writerMutex_);
  if (!distributed_)
    distributed_ = std::make_unique<foundation::DistributedNotificationCenter>(
        std::move(bus), foundation::busNamePrefix());
  return *distributed_;
}

bool HalmController::isDiscBurnAppLaunched() {
  return foundation::nameHasOwner(foundation::busNamePrefix() + kWriterNameSuffix, writerBus());
}

std::optional<foundation::Array> HalmController::contentsForDidLaunchDiscBurnApp() const {
  std::lock_guard lock(writerMutex_);
  return contentsForDidLaunchDiscBurnApp_;
}

void HalmController::setContentsForDidLaunchDiscBurnApp(std::optional<foundation::Array> c) {
  std::lock_guard lock(writerMutex_);
  contentsForDidLaunchDiscBurnApp_ = std::move(c);
}

foundation::Dictionary HalmController::discWriterEntry(const app::FileContentPtr& content,
                                                       bool isRecording) {
  const double start = content->recordStartTime();
  // Missing texts are sent as empty strings. The end time is derived: a start of 1000 and a
  // duration of 1800 give 2800. Profile 3 is labelled "DR以外" (other than DR), any other profile
  // "DR".
  return foundation::Dictionary{
      {"Url", fileUrl(content->path().value_or(""))},
      {"BroadcastType", static_cast<int64_t>(content->broadcastType())},
      {"DirectSelectionNumber", static_cast<int64_t>(content->digitalNumber())},
      {"ServiceName", content->serviceName().value_or("")},
      {"Title", content->title().value_or("")},
      {"RecordStartTime", start},
      {"RecordEndTime", start + content->duration()},
      {"FileBytes", static_cast<int64_t>(content->fileSize())},
      // The library keeps neither a genre nor a detail text.
      {"GenreMainName", std::string()},
      {"EventDetailInfo", std::string()},
      {"TempVolumePath",
       UDStringWithDefault(app::keys::MoveTempVolumePath, std::string("/")).value_or("/")},
      {"VideoQuality", std::string(content->profile() == 3 ? "DR以外" : "DR")},
      {"IsRecording", isRecording},
  };
}

int HalmController::postContentsToWriter(const foundation::Array& contents) {
  const int r =
      distributed().postNotificationName(foundation::busNamePrefix() + kContentsNotificationSuffix,
                                         foundation::Dictionary{{"contents", contents}});
  if (r < 0) TQLog("fail to post the contents notification: %d", r);
  return r;
}

bool HalmController::launchDiscWriter(int* error) {
  const std::string program = discWriterApp_.string();
  // argv needs writable characters, so it points into this copy.
  std::string name = program;
  char* argv[] = {name.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself and does not report through errno, so r is what
  // the caller passes to strerror. The path is used as given, without a PATH search.
  const int r = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (r != 0) {
    *error = r;
    return false;
  }
  // Not awaited: reaped whenever it ends.
  std::thread([pid] {
    int status = 0;
    // Waits again when a signal interrupts it; without the wait the ended writer would stay a
    // zombie. The thread holds nothing but the pid, so it may outlive the bridge.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

bool HalmController::addDiscBurnSelectedContents(const Json* objectIds) {
  std::optional<app::FileContentArray> found = contentsOf(objectIds, nullptr);
  if (!found) return false;
  foundation::Array contents;
  onMain([&] {
    const std::optional<foundation::Dictionary> info = model_->currentRecordingInfo();
    // Stays empty when no recording runs or its index is not a number; then no entry is marked as
    // recording.
    std::optional<int64_t> recording;
    if (info) {
      auto index = info->find("programIndex");
      if (index != info->end() && index->second.isNumber())
        recording = app::integerValue(index->second);
    }
    for (const auto& content : *found)
      contents.emplace_back(
          discWriterEntry(content, recording && *recording == content->programIndex()));
  });
  if (isDiscBurnAppLaunched()) {
    // Bringing another program's windows to the front is the desktop's business.
    TQLog("the disc writer runs: activation left to the desktop");
    postContentsToWriter(contents);
    postToMain([](HalmController& self) { self.watchDiscBurnAppProcess(); });
    return true;
  }
  // Taken before the lock below, because distributed() locks writerMutex_ itself.
  foundation::DistributedNotificationCenter& center = distributed();
  {
    std::lock_guard lock(writerMutex_);
    if (shutdown_) return false;
    // One observer serves all requests made before the window appears.
    if (!mainWindowObserver_) {
      std::weak_ptr<HalmController> weak = weak_from_this();
      mainWindowObserver_ = center.addObserver(
          foundation::busNamePrefix() + kMainWindowNotificationSuffix, foundation::mainExecutor(),
          [weak](const std::string&, const foundation::Dictionary&) {
            auto self = weak.lock();
            if (self && !self->shutdown_) self->oskaDidShowMainWindow();
          });
    }
    // Entries waiting already go first.
    foundation::Array waiting = contentsForDidLaunchDiscBurnApp_.value_or(foundation::Array());
    // With A waiting and B chosen now, the writer gets A, B in a single notification.
    waiting.insert(waiting.end(), contents.begin(), contents.end());
    contentsForDidLaunchDiscBurnApp_ = std::move(waiting);
  }
  int error = 0;
  // Started after the observer and the entries are in place, so the window announcement cannot
  // come before there is someone to hear it.
  const bool launched = launchDiscWriter(&error);
  TQLog("ra: %s", launched ? discWriterApp_.c_str() : "(null)");
  if (!launched) {
    TQLog("ra == nil, err = %s", std::strerror(error));
    return false;
  }
  return true;
}

void HalmController::oskaDidShowMainWindow() {
  std::optional<foundation::Array> waiting;
  foundation::ObserverToken observer;
  {
    std::lock_guard lock(writerMutex_);
    // Taken and cleared in one step under the lock, so a second announcement finds nothing to send
    // again.
    waiting = std::exchange(contentsForDidLaunchDiscBurnApp_, std::nullopt);
    observer = std::move(mainWindowObserver_);
  }
  if (waiting) postContentsToWriter(*waiting);
  // Dropped after the lock is released. With the member empty, the next launch registers a new
  // observer.
  observer.reset();
  watchDiscBurnAppProcess();
}

void HalmController::watchDiscBurnAppProcess() {
  if (shutdown_) return;
  const bool running = isDiscBurnAppLaunched();
  // The exchange gives the previous state, so the event goes out on a change and not at every
  // check.
  if (running != discBurnAppLaunchedState_.exchange(running)) notifyRepWriterStateChanged(running);
  // One chain of checks: a watch started again replaces the pending check.
  foundation::Executor& main = foundation::mainExecutor();
  main.cancel(tag_);
  // The chain ends here when the writer has gone; the next hand-off starts it again.
  if (!running) return;
  std::weak_ptr<HalmController> weak = weak_from_this();
  main.postAfter(
      kWriterWatchInterval,
      [weak] {
        auto self = weak.lock();
        if (self && !self->shutdown_) self->watchDiscBurnAppProcess();
      },
      tag_);
}

void HalmController::notifyRepWriterStateChanged(bool running) {
  // The same codes as in reqWriterState: 2 running, 1 not running.
  sendEvent("repWriterStateChanged", Json{{"state", running ? 2 : 1}});
}

Outcome HalmController::reqStartWriter(Request& r) {
  const bool ok = addDiscBurnSelectedContents(r.reader.any("objectIds"));
  // The data goes back as it came, whether or not the hand-off worked; the result flag tells
  // which. A request without data gets no reply.
  return {r.echo(), ok, {}};
}

Outcome HalmController::reqWriterState(Request&) {
  // Asks the bus afresh and leaves discBurnAppLaunchedState_ alone, so the watch still notices the
  // change itself.
  return {Json{{"state", isDiscBurnAppLaunched() ? 2 : 1}}, true, {}};
}

}  // namespace zeph::bridge

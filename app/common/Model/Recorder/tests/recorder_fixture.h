// The recorder's tests' fixture: a fake receiver, a fake facade (the stop timer working as the
// facade's), a library and the one-button controller, the main executor a manual one on a test
// clock that also runs the model's "now".
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DirectRecordController.h"
#include "RecorderController.h"
#include "app/common/Model/ChannelList/ChannelList.h"
#include "app/common/Model/FileContent/tests/fake_receiver.h"
#include "app/common/Utilities/ModelNow.h"
#include "platform/foundation/executor.h"
#include "platform/sync/clock.h"
#include "zeph_test.h"

namespace zeph::app::testing_recorder {

namespace fs = std::filesystem;
using fake::entry;
using fake::FakeReceiver;
using foundation::Date;
using foundation::Dictionary;
using foundation::Notification;
using foundation::Value;

constexpr double kT0 = 1717200000;  // 2024-06-01 00:00:00 UTC

// Channels made here differ only in network, service and name; the other numbers are fixed, so a
// test can expect them in the start request.
inline ChannelPtr channel(uint16_t onid, uint16_t sid, const char* name) {
  return Channel::channelWithInfo({{"originalNetworkId", onid},
                                   {"transportStreamId", 0x7FE1},
                                   {"serviceId", sid},
                                   {"threeDigitNumber", 11},
                                   {"branchNumber", 2},
                                   {"remoteControlKeyId", 3},
                                   {"serviceName", name}});
}

// The default network is that of full_ and oneseg_; an item meant for tmm_ needs 0x0200 passed.
inline EPGItemPtr item(uint16_t sid, double start, int64_t duration, const std::string& name,
                       uint16_t onid = 0x7FE0) {
  return EPGItem::epgItemWithInfo(Dictionary{{"startTime", Date{start}},
                                             {"duration", duration},
                                             {"exist", true},
                                             {"eventId", 1},
                                             {"share", false},
                                             {"eventName", name},
                                             {"originalNetworkId", onid},
                                             {"serviceId", sid}});
}

// The facade, the player bridge and the channel list as the recorder sees them. The stop timer
// works as the facade's: one-shot on the main executor, stopping the recording through the
// one-button controller.
class FakeHost : public RecordingHost {
 public:
  bool isRecording() override { return deviceRecording; }
  std::shared_ptr<FileContentLibrary> fileContentLibrary() override { return library; }
  std::shared_ptr<RecorderController> recorderController() override { return recorder; }
  int64_t sourceType() override { return source; }
  std::string recordPath() override { return path; }
  uint16_t updatedFSServiceId() override { return fsId; }
  uint16_t updatedOSServiceId() override { return osId; }
  uint16_t updatedMCServiceId() override { return mcId; }
  void setTimerForStopRecord(double stopDate) override {
    // Each requested date is kept, even one in the past that arms nothing, so tests can tell a
    // request from a timer that fired (timerStops).
    timers.push_back(stopDate);
    const double interval = stopDate - modelNow();
    // With now at kT0, a date of kT0 + 60 fires after 60 seconds of the test clock, and kT0 - 1 is
    // only recorded.
    if (interval < 0) return;
    foundation::mainExecutor().postAfter(
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(interval)),
        [this] {
          ++timerStops;
          if (direct) direct->stopRecording(0);
        },
        "stopRecordTimer");
  }
  void stopTimerForStopRecord() override {
    // Counts each call, whether or not a timer was armed; a stop of the running recording adds
    // one.
    ++disarms;
    foundation::mainExecutor().cancel("stopRecordTimer");
  }
  void updateCurrentRecordingInfo(const std::optional<Dictionary>& info) override {
    // An empty entry marks the clearing at a stop, a filled one the description sent once the new
    // content is known.
    infos.push_back(info);
  }
  std::optional<std::string> eventName() override { return name; }
  std::optional<EPGItemList> EPGItemsByEITPFAfterForChannel(const ChannelPtr&) override {
    return items;
  }
  std::optional<uint32_t> currentScreenErrorMainCode() override { return screenError; }
  ChannelPtr currentChannel() override { return current; }

  bool deviceRecording = false;
  std::shared_ptr<FileContentLibrary> library;
  std::shared_ptr<RecorderController> recorder;
  std::shared_ptr<DirectRecordController> direct;
  // 1 makes a one-segment start read osId; set it to 2 to have mcId read.
  int64_t source = 1;
  // The free-space check reads the volume of this folder, so the path has to lead to one with room
  // for a start to pass.
  std::string path = fs::temp_directory_path().string();
  // 0 stands for no update yet, so start requests carry the channel's own service id.
  uint16_t fsId = 0, osId = 0, mcId = 0;
  std::vector<double> timers;
  int disarms = 0;
  int timerStops = 0;
  std::vector<std::optional<Dictionary>> infos;
  std::optional<std::string> name = "Now on air";
  std::optional<EPGItemList> items;
  std::optional<uint32_t> screenError;
  ChannelPtr current;
};

// Posts of the recording's names, with their threads.
struct Posts {
  explicit Posts(foundation::NotificationCenter& center) {
    for (const char* n :
         {RecorderControllerDidStartRecordingNotification,
          RecorderControllerDidStopRecordingNotification, MediaContentListUpdatedNotification,
          FileContentAddedNotification, FileContentAddedForRecordingNotification,
          FileContentUpdatedNotification, DirectRecordStarted, DirectRecordStopped}) {
      // Posts can come from several threads, hence the lock. Both vectors grow together, so
      // threads[i] is the thread that posted list[i].
      tokens.push_back(center.addObserver(n, [this](const Notification& note) {
        std::lock_guard lock(m);
        list.push_back(note);
        threads.push_back(std::this_thread::get_id());
      }));
    }
  }
  std::vector<std::string> names() {
    std::lock_guard lock(m);
    std::vector<std::string> out;
    for (const auto& n : list) out.push_back(n.name);
    return out;
  }
  Notification last(const char* name) {
    std::lock_guard lock(m);
    // Searched from the end to find the newest post of that name; a default notification comes
    // back when there was none.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      if (it->name == name) return *it;
    return {};
  }
  void clear() {
    std::lock_guard lock(m);
    list.clear();
    threads.clear();
  }
  std::mutex m;
  std::vector<Notification> list;
  std::vector<std::thread::id> threads;
  // Declared last and so destroyed first: the observers are gone before the lists and the mutex
  // they write to.
  std::vector<foundation::ObserverToken> tokens;
};

// Wires the real library, recorder and one-button controller to the fake receiver and host. Time
// moves only with the test clock, so timed checks and stop timers run under the test's control.
class Recorder : public ::testing::Test {
 protected:
  void SetUp() override {
    host_->current = full_;
    ChannelList::sharedInstance().setChannels(ChannelArray{full_, oneseg_, tmm_});
    // The store: a started recording appears in the lists, as the recorders' do.
    receiver_.onRecord = [this](const FakeReceiver::Record& r) {
      if (r.action == 0 && receiver_.startResult == 0)
        receiver_.lists[0].push_back(entry(next_++, 1000, "new"));
    };
    // The library is made before the recorder, so it gets a function that looks the recorder up at
    // each call; a pointer taken now would be null.
    host_->library = FileContentLibrary::initWithReceiverControl(
        directReceiverAccess(&receiver_), [this] { return host_->recorder; }, &center_);
    // Passing the host and the center keeps the recorder off the process-wide ones. It holds the
    // host weakly, so host_ owning the recorder makes no cycle.
    host_->recorder = RecorderController::initWithReceiverControl(directReceiverAccess(&receiver_),
                                                                  {host_, &center_});
    host_->direct = DirectRecordController::create({host_, &center_});
    host_->library->setUp();
  }
  void TearDown() override {
    host_->library->tearDown();
    // The channel list is shared by the whole process; left filled, it would carry over into the
    // next test.
    ChannelList::sharedInstance().setChannels(std::nullopt);
  }

  // Starts with the options; the error code (0: started).
  KVCError start(const Dictionary& options, int64_t trigger = 0,
                 RecorderController::CompletionHandler handler = {}) {
    // Starts with a made-up error, so a successful start that failed to clear it is caught by the
    // comparison below.
    OptionalKVCError error = errorWithKVCError(99);
    const bool ok = recorder().recordWithOptions(options, trigger, &error, std::move(handler));
    EXPECT_EQ(ok, !error.has_value());
    return error ? error->code : 0;
  }
  RecorderController& recorder() { return *host_->recorder; }

  // The order of these members matters: the executor uses the clock, and what is declared first is
  // destroyed last.
  sync::TestClock clock_;
  sync::ClockOverride clockOverride_{clock_};
  foundation::ManualExecutor main_{clock_};
  foundation::ScopedMainExecutor scopedMain_{main_};
  ScopedModelNow now_{kT0};
  foundation::NotificationCenter center_;
  Posts posts_{center_};
  FakeReceiver receiver_;
  uint32_t next_ = 500;
  // Declared after the executor, the center and the receiver, so it goes before them: the recorder
  // it owns still cancels its checks and drops its observer while being destroyed.
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
  ChannelPtr full_ = channel(0x7FE0, 0x0400, "Full");
  ChannelPtr oneseg_ = channel(0x7FE0, 0x0588, "One");
  ChannelPtr tmm_ = channel(0x0200, 0x1000, "Tmm");
};

}  // namespace zeph::app::testing_recorder

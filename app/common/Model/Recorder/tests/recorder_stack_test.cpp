// Recording over the whole stack: the control facade, the player bridge with the live item's
// recorder and library, the combined live receiver of the receiver bridge, the transport and the
// recorders writing into a real record folder, a simulated stick in this process playing a
// generated station (a full-segment service and a one-segment service on PMT
// 0x1FC8 with pictures and sound of their own, the present and following events in Japanese).
// Each recording is checked for the order and threads of its posts, the new programme index in
// the recorder's and the facade's descriptions, its stop without error, the library's report of
// it as changed, ffprobe's reading of its stream (service and duration), and its texts, times
// and profile in the store's XML index as python3 reads them. The recording being made is also
// played while it grows (chasing).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/common/Model/Channel/ChannelConversion.h"
#include "app/common/Model/ChannelList/ChannelList.h"
#include "app/common/Model/Control/Control.h"
#include "app/common/Model/ControlModel/tests/control_model_fakes.h"
#include "app/common/Model/Playback/RecPlayController.h"
#include "app/common/Model/Player/HollisPlayer.h"
#include "app/common/Model/Recorder/DirectRecordController.h"
#include "app/common/Model/Recorder/RecorderController.h"
#include "app/common/Model/Storage/MacPDStorageManager.h"
#include "app/common/Utilities/ModelNow.h"
#include "platform/foundation/executor.h"
#include "platform/text/japan_time.h"
#include "tools/testsupport/offscreen_av.h"
#include "tools/testsupport/station_builder.h"

namespace zeph::app {
namespace {

namespace fs = std::filesystem;
using foundation::Dictionary;
using foundation::Notification;
using foundation::Value;
using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

constexpr uint32_t kFrequency = 521142857;  // channel 21
constexpr uint16_t kStream = 32736;
constexpr uint16_t kFullService = 1024;
constexpr uint16_t kOneService = 0x0580;

std::string python() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

zeph::test::StationSpec station() {
  zeph::test::StationSpec s;
  s.frequency = kFrequency;
  s.transportStreamId = kStream;
  s.serviceId = kFullService;
  s.serviceName = "総合";
  s.oneSegServiceId = kOneService;
  s.oneSegServiceName = "総合ワンセグ";
  s.oneSegMedia = true;
  s.colour = "green";
  s.seconds = 120;  // no recording runs over the loop of the file
  s.remoteControlKeyId = 1;
  s.events = {{100, {2026, 12, 15, 10, 0, 0}, {0, 30, 8}, "ニュース", "今日の出来事"},
              {101, {2026, 12, 15, 10, 30, 8}, {0, 30, 0}, "天気予報", "明日の天気"}};
  s.tot = {2026, 12, 15, 10, 29, 40};
  return s;
}

// Posts of the recording's names with their threads.
struct Posts {
  Posts() {
    for (const char* n :
         {RecorderControllerDidStartRecordingNotification,
          RecorderControllerDidStopRecordingNotification, MediaContentListUpdatedNotification,
          FileContentAddedNotification, FileContentAddedForRecordingNotification,
          FileContentUpdatedNotification, FileContentDeletedNotification, DirectRecordStarted,
          DirectRecordStopped}) {
      tokens.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
          n, [this](const Notification& note) {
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
  std::optional<Notification> find(const char* name) {
    std::lock_guard lock(m);
    for (const auto& n : list)
      if (n.name == name) return n;
    return std::nullopt;
  }
  size_t count(const char* name) {
    std::lock_guard lock(m);
    size_t c = 0;
    for (const auto& n : list) c += n.name == name;
    return c;
  }
  void clear() {
    std::lock_guard lock(m);
    list.clear();
    threads.clear();
  }
  std::mutex m;
  std::vector<Notification> list;
  std::vector<std::thread::id> threads;
  std::vector<foundation::ObserverToken> tokens;
};

// Runs the main loop's ready blocks and due timers until the condition holds.
template <class Pred>
bool pump(foundation::LoopExecutor& main, Pred pred,
          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = SteadyClock::now() + limit;
  for (;;) {
    main.pump();
    if (pred()) return true;
    if (SteadyClock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void pumpFor(foundation::LoopExecutor& main, std::chrono::milliseconds span) {
  pump(
      main, [] { return false; }, span);
}

// The index and meta files of a recording as python3's xml.etree reads them.
json storeFiles(const fs::path& folder, int64_t number) {
  const char* script = R"(
import json, sys
import xml.etree.ElementTree as ET
def text(hexed):
  b = bytes.fromhex(hexed or '')
  return b.split(b'\0')[0].decode('utf-8')
folder, n = sys.argv[1], sys.argv[2]
index = ET.parse(f'{folder}/rec{n}.xml').getroot()
meta = ET.parse(f'{folder}/rec{n}.mta').getroot()
print(json.dumps({
  'service': int(index.findtext('ServiceId'), 16),
  'profile': int(index.findtext('Profile'), 16),
  'title': text(index.findtext('TitleName')),
  'program': text(index.findtext('ProgramName')),
  'station': text(index.findtext('StationName')),
  'start': int(index.findtext('RecordStartTime'), 16),
  'end': int(index.findtext('RecordEndTime'), 16),
  'metaTitle': text(meta.findtext('TitleName')),
  'protected': int(meta.findtext('WriteProtect')),
}))
)";
  const auto r = zeph::test::run({python(), "-c", script, folder.string(), std::to_string(number)});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.status == 0 ? json::parse(r.out) : json();
}

// ffprobe's programmes of a stream and its duration.
struct Probe {
  std::vector<int> programs;
  double duration = 0;
  std::vector<std::string> codecs;
};
Probe probe(const fs::path& file) {
  const auto r = zeph::test::run({"ffprobe", "-v", "error", "-show_entries",
                                  "format=duration:program=program_id:stream=codec_name", "-of",
                                  "json", file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  Probe p;
  if (r.status != 0) return p;
  const json j = json::parse(r.out);
  for (const auto& program : j.value("programs", json::array()))
    p.programs.push_back(program.value("program_id", 0));
  for (const auto& stream : j.value("streams", json::array()))
    p.codecs.push_back(stream.value("codec_name", ""));
  if (j.contains("format") && j["format"].contains("duration"))
    p.duration = std::stod(j["format"]["duration"].get<std::string>());
  return p;
}

// The record folder of the test as the one volume.
class OneVolume : public RecordVolumes {
 public:
  explicit OneVolume(std::string folder) : folder_(std::move(folder)) {}
  foundation::Array recVolumeList() override {
    return {Dictionary{{"partitionId", Value(1)}, {"path", Value("test")}}};
  }
  std::vector<std::string> recVolumePathList() override { return {folder_}; }
  uint32_t selectedVolumeId() override { return 1; }
  uint32_t volumeWithVolumeId(uint32_t id, Dictionary* volume) override {
    if (id != 1) return 6;
    (*volume)[kRecordPathKey] = Value(folder_);
    return 0;
  }
  uint32_t selectVolumeWithVolumeId(uint32_t id) override { return id == 1 ? 0 : 6; }

 private:
  std::string folder_;
};

class RecorderStack : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEPH_REQUIRE_TOOL("ffmpeg");
    ZEPH_REQUIRE_TOOL("ffprobe");
    stationFile_ = zeph::test::buildStation(station());
    ASSERT_FALSE(stationFile_.empty());
    tunersim::Config config;
    config.bitRate = station().bitRate;  // the broadcast's rate
    stick_ = std::make_unique<cmtest::Stick>(config);
    stick_->sim->setStationFile(kFrequency, stationFile_.string());
    zeph::test::playSoundInRealTime(nullptr);
    video_ = std::make_unique<zeph::test::OffscreenVideo>();
    usb_ = std::make_unique<USBManager>(0, zusb::simulatedBackend());

    // The facade over the receiver bridge, recording into the test's folder.
    folder_ = sandbox_.path() / "volume" / "Zeph Mobile" / "Rec";
    fs::create_directories(folder_);
    Control::Environment env;
    env.model.usbManager = usb_.get();
    env.volumes = std::make_shared<OneVolume>(folder_.string());
    control_ = Control::create(env);
    bool connected = false;
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
        ControlDeviceNotification, [&](const Notification& n) {
          if (n.userInfo.at(ControlDeviceNotificationType) ==
              Value(ControlDeviceNotification_DeviceConnected))
            connected = true;
        });
    ASSERT_TRUE(control_->start());
    ASSERT_TRUE(pump(main_, [&] { return connected; }));
    model_ = control_->controlModel();
    ASSERT_TRUE(model_ && control_->hollisPlayer());
    const RectPoint whole{0, 0, 1280, 720};
    model_->setVideoOutputPosition(zeph::test::OffscreenVideo::surface(), whole, whole, whole, 0,
                                   false);

    // The station's two services, as a scan lists them, stored as the area's channel list.
    model_->setChannelScanDelegate(&scans_);
    ASSERT_EQ(model_->channelScan(1, -1), 0u);
    ASSERT_TRUE(pump(
        main_,
        [&] {
          std::lock_guard l(scans_.m);
          return !scans_.events.empty() && scans_.events.back().name == "finished";
        },
        std::chrono::seconds(180)));
    CReceiverChannelList list;
    list.waves = 1;
    ASSERT_EQ(model_->getChannelList(&list), 0u);
    ChannelArray channels;
    for (uint32_t i = 0; i < list.count; ++i)
      if (auto c = channelWithReceiverParamChannel(&list.channels[i])) channels.push_back(c);
    // The area the facade restores on each receiver (23 unless stored).
    ChannelList::sharedInstance().setChannelList(channels, 23);
    full_ = ChannelList::sharedInstance().channelWithId(Channel::refIdOf(kStream, kFullService));
    one_ = ChannelList::sharedInstance().channelWithId(Channel::refIdOf(kStream, kOneService));
    ASSERT_TRUE(full_ && one_);
    ASSERT_TRUE(one_->isOneseg());

    // The live item: the receiver made again with its recorder and library, the settings (the
    // record folder, the channels) restored on it.
    control_->hollisPlayer()->setPlayerItem(std::make_shared<ChannelPlayerItem>(full_));
    main_.pump();
    ASSERT_TRUE(control_->recorderController());
    ASSERT_TRUE(control_->fileContentLibrary());
    ASSERT_EQ(control_->hollisPlayer()->recordPath(), folder_.string());
    ASSERT_EQ(model_->setChannelList(list.channels, static_cast<int32_t>(list.count)), 0u);

    // The full-segment service shown, the one-segment one decoded behind it.
    ChannelList::sharedInstance().setCurrentChannel(full_);
    ChannelInfo info = full_->channelInfo();
    info.phyNumber = 21;
    ASSERT_EQ(model_->switchChannel(info), 0u);
    ASSERT_EQ(model_->setSegmentChange(12, true), 0u);  // held: no judgment switches it
    ASSERT_TRUE(pump(
        main_,
        [&] {
          auto items = control_->EPGItemsByEITPFAfterForChannel(full_);
          return items && items->size() >= 2 && (*items)[0]->eventName() == "ニュース";
        },
        std::chrono::seconds(60)));
  }

  void TearDown() override {
    if (control_) control_->stop();
    control_.reset();
    model_.reset();
    main_.pump();
    ChannelList::sharedInstance().setChannels(std::nullopt);
    ChannelList::sharedInstance().setCurrentChannel(nullptr);
    usb_.reset();
    if (video_) video_->cleanup();
  }

  RecorderController& recorder() { return *control_->recorderController(); }
  FileContentLibrary& library() { return *control_->fileContentLibrary(); }

  // Checks one recording from its start to its report as changed; answers its content.
  // `stop` ends it (nothing: a stop date ends it); `expected` holds what it should carry.
  struct Expected {
    uint16_t service;
    int32_t profile;
    std::string title, program, station;
    double seconds;  // its length (with `stop`, the least: the stop's own steps add to it)
  };
  FileContentPtr checkRecording(const std::function<void()>& start,
                                const std::function<void()>& stop, const Expected& e) {
    posts_.clear();
    const auto t0 = SteadyClock::now();
    const double startNow = std::trunc(modelNow());
    start();
    const auto started = SteadyClock::now();
    // On the starting thread: the state, the one-button post on it, the start.
    EXPECT_EQ(posts_.names(),
              (std::vector<std::string>{MediaContentListUpdatedNotification, DirectRecordStarted,
                                        RecorderControllerDidStartRecordingNotification}));
    for (const auto& id : posts_.threads) EXPECT_EQ(id, std::this_thread::get_id());
    // The reload on main reports the recording, whose index both descriptions get.
    EXPECT_TRUE(
        pump(main_, [&] { return posts_.count(FileContentAddedForRecordingNotification); }));
    const auto added = posts_.find(FileContentAddedForRecordingNotification);
    if (!added) return nullptr;
    const auto& array = *added->userInfo.at(kContentArrayKey).asArray();
    EXPECT_EQ(array.size(), 1u);
    const auto content = fileContentFromValue(array.at(0));
    EXPECT_EQ(recorder().recordingProgramIndex(), content->programIndex());
    const auto info = control_->currentRecordingInfo();
    EXPECT_TRUE(info && info->count(kProgramIndexKey) &&
                info->at(kProgramIndexKey) == Value(content->programIndex()));
    EXPECT_TRUE(recorder().isRecording());

    // A stopped recording lasts from its start to the stop's return: on a loaded machine the
    // stop's steps (a segment change, say) take longer than their pumps.
    double seconds = e.seconds;
    if (stop) {
      stop();
      seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
      EXPECT_GE(seconds, e.seconds);
    }
    EXPECT_TRUE(pump(
        main_, [&] { return posts_.count(RecorderControllerDidStopRecordingNotification) > 0; },
        std::chrono::seconds(30)));
    const double length = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    const auto stopped = posts_.find(RecorderControllerDidStopRecordingNotification);
    EXPECT_TRUE(stopped && !stopped->userInfo.count(kErrorKey));
    EXPECT_FALSE(recorder().isRecording());
    EXPECT_FALSE(control_->currentRecordingInfo());
    EXPECT_FALSE(model_->isRecording());
    // The library reports it changed: it grew since it was listed.
    EXPECT_TRUE(pump(main_, [&] {
      auto updated = posts_.find(FileContentUpdatedNotification);
      if (!updated) return false;
      for (const auto& v : *updated->userInfo.at(kContentArrayKey).asArray())
        if (fileContentFromValue(v)->programIndex() == content->programIndex()) return true;
      return false;
    }));
    auto listed = library().fileContentWithProgramIndex(content->programIndex());
    EXPECT_TRUE(listed);
    if (!listed) return nullptr;
    EXPECT_EQ(listed->profile(), e.profile);
    EXPECT_EQ(listed->title(), e.title);
    EXPECT_EQ(listed->programName(), e.program);
    EXPECT_EQ(listed->serviceName(), e.station);
    EXPECT_NEAR(listed->recordStartTime(), startNow, 1.0);
    EXPECT_NEAR(listed->duration(), seconds, 1.0);
    EXPECT_EQ(listed->path(), folder_.string());

    // The stream as ffprobe reads it, and the store's files as python3 reads them.
    const auto p = probe(folder_ / ("rec" + std::to_string(listed->programIndex()) + ".bin"));
    EXPECT_NE(std::find(p.programs.begin(), p.programs.end(), e.service), p.programs.end())
        << testing::PrintToString(p.programs);
    EXPECT_NEAR(p.duration, seconds, 1.0);
    EXPECT_NEAR(p.duration, length, 1.5);
    const json store = storeFiles(folder_, listed->programIndex());
    EXPECT_EQ(store.value("service", 0), e.service);
    EXPECT_EQ(store.value("profile", 0), e.profile);
    EXPECT_EQ(store.value("title", ""), e.title);
    EXPECT_EQ(store.value("program", ""), e.program);
    EXPECT_EQ(store.value("station", ""), e.station);
    EXPECT_EQ(static_cast<double>(store.value("start", int64_t{0})), listed->recordStartTime());
    EXPECT_EQ(static_cast<double>(store.value("end", int64_t{0})), listed->recordEndTime());
    EXPECT_NEAR(store.value("end", int64_t{0}) - store.value("start", int64_t{0}), seconds, 1.0);
    return listed;
  }

  cmtest::Sandbox sandbox_;
  foundation::LoopExecutor main_;
  foundation::ScopedMainExecutor scopedMain_{main_};
  fs::path stationFile_;
  std::unique_ptr<cmtest::Stick> stick_;
  std::unique_ptr<zeph::test::OffscreenVideo> video_;
  std::unique_ptr<USBManager> usb_;
  fs::path folder_;
  std::shared_ptr<Control> control_;
  cmtest::RecordingScanDelegate scans_;
  std::shared_ptr<ControlModel> model_;
  ChannelPtr full_, one_;
  Posts posts_;
};

TEST_F(RecorderStack, RecordsFullSegmentOneSegmentAndOneButton) {
  // Full-segment with a stop date 6 s ahead: the facade's timer stops it.
  checkRecording(
      [&] {
        OptionalKVCError error;
        EXPECT_TRUE(recorder().recordWithOptions(
            {{RecordingOptionTitle, Value("全録テスト")},
             {RecordingOptionStopDate, Value(foundation::Date{modelNow() + 6})}},
            0, &error, {}));
      },
      {}, {kFullService, FileContent::kProfileFullseg, "全録テスト", "", "総合", 6});

  // One-segment, stopped by the user after 6 s.
  ChannelList::sharedInstance().setCurrentChannel(one_);
  checkRecording(
      [&] {
        OptionalKVCError error;
        EXPECT_TRUE(recorder().recordWithOptions({{RecordingOptionTitle, Value("ワンセグ")}}, 0,
                                                 &error, {}));
      },
      [&] {
        pumpFor(main_, std::chrono::seconds(6));
        EXPECT_TRUE(control_->stopRecord(true));
      },
      {kOneService, FileContent::kProfileOneseg, "ワンセグ", "", "総合ワンセグ", 6});

  // One button until the present programme's end, 8 s ahead of the model's "now".
  ChannelList::sharedInstance().setCurrentChannel(full_);
  const auto items = control_->EPGItemsByEITPFAfterForChannel(full_);
  ASSERT_TRUE(items && !items->empty());
  const double end = *(*items)[0]->endTime();
  const text::CivilTime civil = text::JapanTime::fromUnix(static_cast<int64_t>(end));
  EXPECT_EQ(civil.hour * 3600 + civil.minute * 60 + civil.second, 10 * 3600 + 30 * 60 + 8);
  ScopedModelNow now(end - 8);
  checkRecording(
      [&] {
        EXPECT_EQ(control_->directRecordController()->startRecording(false), 0);
        const auto started = posts_.find(RecorderControllerDidStartRecordingNotification);
        ASSERT_TRUE(started);
        EXPECT_EQ(started->userInfo.at(RecordingOptionStopDate), Value(foundation::Date{end}));
        EXPECT_EQ(started->userInfo.at(kTriggerKey), Value(0));
        EXPECT_EQ(epgItemFromValue(started->userInfo.at(RecordingOptionEPGItem))->eventName(),
                  "ニュース");
      },
      {}, {kFullService, FileContent::kProfileFullseg, "ニュース", "ニュース", "総合", 8});
}

// A switch to one-segment while a full-segment recording runs: the stop is still the
// full-segment recorder's, which ends the recording (a one-segment stop left it running unseen).
TEST_F(RecorderStack, AFullSegmentRecordingEndsAfterASwitchToOneSegment) {
  ChannelList::sharedInstance().setCurrentChannel(full_);
  checkRecording(
      [&] {
        OptionalKVCError error;
        EXPECT_TRUE(
            recorder().recordWithOptions({{RecordingOptionTitle, Value("切替")}}, 0, &error, {}));
      },
      [&] {
        pumpFor(main_, std::chrono::seconds(3));
        // The segment logic shows one-segment only and makes its channel the current one.
        ASSERT_EQ(model_->setSegmentChange(10, true), 0u);
        ChannelList::sharedInstance().setCurrentChannel(one_);
        pumpFor(main_, std::chrono::seconds(3));
        EXPECT_TRUE(model_->isRecording());
        EXPECT_TRUE(control_->stopRecord(true));
        EXPECT_FALSE(model_->isRecording());
      },
      {kFullService, FileContent::kProfileFullseg, "切替", "", "総合", 6});
}

// The library on the real store: protection and titles land in the recording's meta file, a
// protected recording's deletion is refused and it stays, an unprotected one goes with its files, a
// copy taken before the recording grew is refused.
TEST_F(RecorderStack, EditsAndDeletionsOnTheStore) {
  ChannelList::sharedInstance().setCurrentChannel(full_);
  FileContentPtr early;
  auto a = checkRecording(
      [&] {
        OptionalKVCError error;
        EXPECT_TRUE(
            recorder().recordWithOptions({{RecordingOptionTitle, Value("一")}}, 0, &error, {}));
      },
      [&] {
        pumpFor(main_, std::chrono::seconds(3));
        early = library().fileContentWithProgramIndex(*recorder().recordingProgramIndex());
        EXPECT_TRUE(control_->stopRecord(true));
      },
      {kFullService, FileContent::kProfileFullseg, "一", "", "総合", 3});
  ASSERT_TRUE(a && early);
  pumpFor(main_, std::chrono::seconds(2));  // a second number for the next recording
  auto b = checkRecording(
      [&] {
        OptionalKVCError error;
        EXPECT_TRUE(
            recorder().recordWithOptions({{RecordingOptionTitle, Value("二")}}, 0, &error, {}));
      },
      [&] {
        pumpFor(main_, std::chrono::seconds(3));
        EXPECT_TRUE(control_->stopRecord(true));
      },
      {kFullService, FileContent::kProfileFullseg, "二", "", "総合", 3});
  ASSERT_TRUE(b);

  // Protect the first, retitle the second.
  auto protect = a->mutableCopy();
  protect->setLocked(true);
  auto retitle = b->mutableCopy();
  retitle->setTitle("新しい題名");
  EXPECT_TRUE(library().commitEditingForFileContents({protect, retitle}));
  EXPECT_EQ(storeFiles(folder_, a->programIndex()).value("protected", 0), 1);
  const json bStore = storeFiles(folder_, b->programIndex());
  EXPECT_EQ(bStore.value("metaTitle", ""), "新しい題名");
  EXPECT_EQ(bStore.value("title", ""), "二") << "the index keeps the title it was recorded with";
  EXPECT_TRUE(library().fileContentWithProgramIndex(a->programIndex())->isLocked());
  EXPECT_EQ(library().fileContentWithProgramIndex(b->programIndex())->title(), "新しい題名");
  // A copy taken while the recording was smaller.
  auto stale = early->mutableCopy();
  stale->setTitle("遅い");
  EXPECT_FALSE(library().commitEditingForFileContent(stale));

  const auto files = [&](const FileContentPtr& c) {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder_))
      n += entry.path().filename().string().rfind("rec" + std::to_string(c->programIndex()) + ".",
                                                  0) == 0;
    return n;
  };
  ASSERT_GE(files(a), 4u);
  ASSERT_GE(files(b), 4u);
  posts_.clear();
  EXPECT_FALSE(
      library().removeFileContents({library().fileContentWithProgramIndex(a->programIndex()),
                                    library().fileContentWithProgramIndex(b->programIndex())}))
      << "the protected one is refused";
  EXPECT_GE(files(a), 4u) << "protected";
  EXPECT_EQ(files(b), 0u);
  EXPECT_TRUE(library().fileContentWithProgramIndex(a->programIndex()));
  EXPECT_FALSE(library().fileContentWithProgramIndex(b->programIndex()));
  const auto deleted = posts_.find(FileContentDeletedNotification);
  ASSERT_TRUE(deleted);
}

// Chasing: the full-segment recording being made is played through the facade's player of
// recordings while it grows (its length the seconds since its start), the recordings' receiver
// made for it; the recording ends in the device and the player keeps chasing until deselected.
TEST_F(RecorderStack, PlaysTheRecordingBeingMadeWhileItGrows) {
  ChannelList::sharedInstance().setCurrentChannel(full_);
  posts_.clear();
  OptionalKVCError error;
  ASSERT_TRUE(
      recorder().recordWithOptions({{RecordingOptionTitle, Value("追っかけ")}}, 0, &error, {}));
  ASSERT_TRUE(pump(main_, [&] { return posts_.count(FileContentAddedForRecordingNotification); }));
  const auto added = posts_.find(FileContentAddedForRecordingNotification);
  const auto content = fileContentFromValue(added->userInfo.at(kContentArrayKey).asArray()->at(0));
  ASSERT_TRUE(content);
  pumpFor(main_, std::chrono::seconds(3));

  auto rec = control_->recPlayController();
  ASSERT_TRUE(rec);
  ASSERT_EQ(rec->selectFileContentToPlay(content), 0);
  main_.pump();
  EXPECT_EQ(control_->hollisPlayer()->sourceType(), 4) << "the recordings' receiver";
  auto playControl = rec->createPlayControl();
  ASSERT_TRUE(playControl);
  EXPECT_TRUE(rec->isChasing());
  const double before = rec->duration();
  EXPECT_GE(before, 2.5);
  EXPECT_LE(before, 5.5);
  pumpFor(main_, std::chrono::seconds(5));
  EXPECT_NEAR(rec->duration() - before, 5, 0.5) << "the length grows with the clock";
  EXPECT_GE(rec->currentPosition(), 0);

  // The recording ends (in the device, the live receiver gone): the content played is
  // replaced by the library's, with its final length; chasing holds until the recording is
  // deselected.
  const double chased = rec->duration();
  EXPECT_TRUE(control_->stopRecord(true));
  pumpFor(main_, std::chrono::seconds(1));
  EXPECT_TRUE(rec->isChasing());
  const auto ended = rec->playingContent();
  ASSERT_TRUE(ended);
  EXPECT_NE(ended, content);
  EXPECT_EQ(ended->programIndex(), content->programIndex());
  // The chased length counts from the start time kept in whole seconds (up to a second more
  // than was recorded), and a loaded machine's writer may trail the clock by a second or two.
  EXPECT_LE(ended->duration(), chased + 1.0) << "the stopped recording's length";
  EXPECT_GE(ended->duration(), chased - 2.5) << "the stopped recording's length";
  rec->deselectFileContent();
  EXPECT_FALSE(rec->isChasing());
  EXPECT_FALSE(rec->playingContent());
  playControl->dispose();
}

}  // namespace
}  // namespace zeph::app

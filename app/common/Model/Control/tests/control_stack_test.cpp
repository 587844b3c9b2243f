// The control facade over the whole native stack and a simulated stick in this process, with a
// station whose full-segment service sounds 997 Hz and whose one-segment service (320x180)
// sounds 440 Hz, and whose present event has extended items and content:
// - the start links, a scan runs on a channel-scan item, a channel item makes the recorder and
//   the library in order, the tune selects, the first picture comes and only the full-segment
//   tone is heard (ffmpeg measures the mix of every output); the fixed one-segment mode shows
//   the 320x180 picture and only the 440 Hz tone is heard; the fixed full-segment mode back;
// - the now-watching dictionary equals libdvbpsi's and libaribb24's reading of the broadcast
//   EIT, its start python3's zoneinfo, whatever the process's zone;
// - a fresh facade tunes both last channels: one-segment at once, sub-decoding at 1.0 s, and at
//   6.0 s the stick's C/N judged (19: one-segment, 20: full-segment).
// clang-format off
#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include "tools/testsupport/libdvbpsi.h"
// clang-format on
extern "C" {
#include <aribb24/aribb24.h>
#include <aribb24/decoder.h>
}

#include <regex>

#include "app/common/Model/ChannelScan/ChannelScanController.h"
#include "app/common/Model/Control/Control.h"
#include "app/common/Model/Player/tests/player_fakes.h"
#include "native/control/PD/common/SLClient/SLClientBuilder.h"
#include "native/stream/src/AVPlayer/AVDeviceFactory.h"
#include "tools/testsupport/heard_sound.h"
#include "tools/testsupport/offscreen_av.h"
#include "tools/testsupport/station_builder.h"

namespace {

using namespace playertest;
using foundation::Array;
using foundation::Dictionary;
using foundation::Value;
using std::chrono::milliseconds;
using std::chrono::seconds;
using V = std::vector<std::string>;
namespace fs = std::filesystem;

zeph::test::StationSpec station() {
  zeph::test::StationSpec s;
  s.frequency = 521142857;  // channel 21
  s.transportStreamId = 32736;
  s.serviceId = 1024;
  s.serviceName = "総合";
  s.oneSegServiceId = 0x0588;
  s.oneSegServiceName = "総合ワンセグ";
  s.oneSegMedia = true;
  s.toneHz = 997;
  s.oneSegToneHz = 440;
  s.colour = "blue";
  s.seconds = 10;
  s.remoteControlKeyId = 1;
  zeph::test::StationEvent present{
      0x9F00, {2026, 12, 15, 10, 0, 0}, {1, 15, 0}, "ニュース７", "全国と各地の出来事"};
  present.items = {{"出演者", "山田太郎"}, {"番組内容", "今日の天気と交通情報"}};
  present.genres = {0x01, 0x31};
  s.events = {present, {0xA001, {2026, 12, 15, 11, 15, 0}, {0, 30, 0}, "天気", "予報"}};
  return s;
}

std::string aribText(const uint8_t* text, size_t n) {
  arib_instance_t* instance = arib_instance_new(nullptr);
  arib_decoder_t* decoder = arib_get_decoder(instance);
  arib_initialize_decoder(decoder);
  std::string out(4 * n + 16, '\0');
  const size_t length = arib_decode_buffer(decoder, text, n, out.data(), out.size());
  arib_finalize_decoder(decoder);
  arib_instance_destroy(instance);
  out.resize(length);
  return out;
}

// The present event of the service as libdvbpsi reads the station's EIT and libaribb24 its
// texts: name, text, items (description, text) and content bytes.
struct BroadcastEvent {
  uint16_t id = 0;
  std::string name, text;
  std::vector<std::pair<std::string, std::string>> items;
  std::vector<uint8_t> content;
  bool found = false;
};

BroadcastEvent presentEventOf(const fs::path& ts, uint16_t service) {
  struct Out {
    uint16_t service;
    BroadcastEvent event;
  } out{service, {}};
  dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  dvbpsi_AttachDemux(
      h,
      [](dvbpsi_t* handle, uint8_t table, uint16_t extension, void* data) {
        if (table == 0x4E)
          dvbpsi_eit_attach(
              handle, table, extension,
              [](void* data, dvbpsi_eit_t* eit) {
                auto* o = static_cast<Out*>(data);
                if (!o->event.found && eit->i_extension == o->service && eit->p_first_event) {
                  const dvbpsi_eit_event_t* e = eit->p_first_event;
                  BroadcastEvent& b = o->event;
                  b.found = true;
                  b.id = e->i_event_id;
                  for (dvbpsi_descriptor_t* d = e->p_first_descriptor; d; d = d->p_next) {
                    if (d->i_tag == 0x4D)
                      if (auto* s = dvbpsi_DecodeShortEventDr(d)) {
                        b.name = aribText(s->i_event_name, s->i_event_name_length);
                        b.text = aribText(s->i_text, s->i_text_length);
                      }
                    if (d->i_tag == 0x4E)
                      if (auto* x = dvbpsi_DecodeExtendedEventDr(d))
                        for (int i = 0; i < x->i_entry_count; ++i)
                          b.items.push_back(
                              {aribText(x->i_item_description[i], x->i_item_description_length[i]),
                               aribText(x->i_item[i], x->i_item_length[i])});
                    if (d->i_tag == 0x54)
                      if (auto* c = dvbpsi_DecodeContentDr(d))
                        for (int i = 0; i < c->i_contents_number; ++i)
                          b.content.push_back(c->p_content[i].i_type);
                  }
                }
                dvbpsi_eit_delete(eit);
              },
              data);
      },
      &out);
  const std::string bytes = zeph::test::read_text(ts);
  for (size_t i = 0; i + 188 <= bytes.size() && !out.event.found; i += 188) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + i);
    if (p[0] == 0x47 && ((p[1] & 0x1F) << 8 | p[2]) == 0x12)
      dvbpsi_packet_push(h, const_cast<uint8_t*>(p));
  }
  dvbpsi_DetachDemux(h);
  dvbpsi_delete(h);
  return out.event;
}

// ffmpeg's mean level (dB) of a heard-sound file within a narrow band around a frequency.
double bandLevel(const fs::path& pcm, int hz) {
  const auto r = zeph::test::run({"ffmpeg", "-nostdin", "-hide_banner", "-f", "s16le", "-ar",
                                  "48000", "-ac", "2", "-i", pcm.string(), "-af",
                                  "bandpass=f=" + std::to_string(hz) + ":t=q:w=30,volumedetect",
                                  "-f", "null", "-"});
  std::smatch m;
  static const std::regex mean("mean_volume: (-?[0-9.]+|-inf) dB");
  if (!std::regex_search(r.err, m, mean)) {
    ADD_FAILURE() << "no level: " << r.err;
    return 0;
  }
  return m[1] == "-inf" ? -200 : std::stod(m[1]);
}

// The graph the receivers' layer made last, for reading back what its players drew.
std::atomic<IStream*> gGraph{nullptr};
uint32_t recordGraph(StreamLayerMode mode, IStream** stream) {
  const uint32_t r = IStream::CreateInstance(mode, stream);
  if (IsStreamSuccess(r)) gGraph = *stream;
  return r;
}

// The size of the picture the one-segment (sub) or full-segment (main) player drew last.
std::pair<int, int> pictureSize(bool oneseg) {
  auto builder = SLClientBuilder::getInstance();
  IStream* graph = builder ? gGraph.load() : nullptr;
  IStreamPlayer* player = nullptr;
  if (!graph || !IsStreamSuccess(graph->GetStreamPlayer(&player, oneseg)) || !player) return {};
  int w = 0, h = 0;
  zeph::test::readPicture(player, &w, &h);
  return {w, h};
}

class ScanEnd : public ScanDelegate {
 public:
  std::atomic<bool> finished{false};
  void scanBegan(const Dictionary&) override {}
  void scanScanning(const Dictionary&) override {}
  void scanFinished(const Dictionary&) override { finished = true; }
};

class ControlStack : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEPH_REQUIRE_TOOL("ffmpeg");
    file = zeph::test::buildStation(station());
    ASSERT_FALSE(file.empty());
    tunersim::Config config;
    config.bitRate = station().bitRate;
    stick = std::make_unique<Stick>(config);
    stick->sim->setStationFile(station().frequency, file.string());
    SLClientBuilder::setGraphFactory(&recordGraph);
    zeph::avplayer::setAudioOutputFactory(
        [this](const zeph::audio::PcmFormat& format, zeph::audio::OutputCallback callback) {
          return std::make_unique<zeph::audio::OutputQueue>(
              format, std::move(callback), std::make_unique<zeph::test::HeardSink>(format, &heard));
        });
    video = std::make_unique<zeph::test::OffscreenVideo>();
    usb = std::make_unique<USBManager>(0, zusb::simulatedBackend());
  }
  void TearDown() override {
    if (control) control->stop();
    control.reset();
    main.runPending();
    usb.reset();
    zeph::avplayer::setAudioOutputFactory(nullptr);
    SLClientBuilder::setGraphFactory(nullptr);
    if (video) video->cleanup();
    heard.restart(nullptr, 0);
  }
  std::shared_ptr<Control> makeControl() {
    Control::Environment env;
    env.model.usbManager = usb.get();
    env.channels = &list;
    env.interfaces = interfaces.makers();
    env.queue = &main;  // receiver work and delayed steps on the test clock
    return Control::create(std::move(env));
  }
  void startLinked() {
    bool connected = false;
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
        ControlDeviceNotification, [&](const foundation::Notification& n) {
          if (n.userInfo.at(ControlDeviceNotificationType) ==
              Value(ControlDeviceNotification_DeviceConnected))
            connected = true;
        });
    ASSERT_TRUE(control->start());
    ASSERT_TRUE(pumpUntil(main, [&] { return connected; }));
  }
  // What is heard over the next two seconds, with its level at 997 Hz and at 440 Hz.
  std::pair<double, double> listen(const std::string& name) {
    const fs::path pcm = sandbox.path() / (name + ".pcm");
    FILE* f = std::fopen(pcm.c_str(), "wb");
    heard.restart(f, zeph::test::RealTimeSink::NowUs() / 1e6);
    pumpFor(seconds(3));
    heard.flush(zeph::test::RealTimeSink::NowUs() / 1e6 - 0.5);
    heard.restart(nullptr, 0);
    std::fclose(f);
    return {bandLevel(pcm, 997), bandLevel(pcm, 440)};
  }
  void pumpFor(milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    pumpUntil(
        main, [&] { return std::chrono::steady_clock::now() >= end; }, d + seconds(1));
  }

  Sandbox sandbox;
  zeph::sync::TestClock clock;  // the main executor's own: the stack runs in real time
  foundation::ManualExecutor main{clock};
  foundation::ScopedMainExecutor scoped{main};
  fs::path file;
  std::unique_ptr<Stick> stick;
  zeph::test::HeardSound heard{nullptr, 0};
  std::unique_ptr<zeph::test::OffscreenVideo> video;
  std::unique_ptr<USBManager> usb;
  ChannelList list{foundation::NotificationCenter::defaultCenter(),
                   std::filesystem::path("/nonexistent")};
  Interfaces interfaces;
  std::shared_ptr<Control> control;
};

TEST_F(ControlStack, PlaysShowsAndHearsTheShownSegmentAndJudgesTheReceptionAfterATune) {
  Notifications notes({kDidSelectChannelNotification, kFirstFrameDisplayedNotification,
                       DidChangeSegmentNotification, DidAutoSegmentChangeNotification});
  control = makeControl();
  ASSERT_NO_FATAL_FAILURE(startLinked());

  // The scan readies its receiver with a channel-scan item and stores the area's list.
  auto scanEnd = std::make_shared<ScanEnd>();
  ASSERT_EQ(control->channelScanController()->startScanWithDelegate(scanEnd, 1, 23), 0);
  EXPECT_EQ(control->hollisPlayer()->playerItem()->playerItemType(), PlayerItem::kTypeChannelScan);
  ASSERT_TRUE(pumpUntil(
      main, [&] { return scanEnd->finished.load(); }, seconds(120)));
  main.runPending();
  const ChannelPtr full = list.channelWithId(Channel::refIdOf(32736, 1024));
  const ChannelPtr one = list.channelWithId(Channel::refIdOf(32736, 0x0588));
  ASSERT_TRUE(full && one);

  // As the player view: the item (the recorder, then the library), the tune.
  interfaces.log->take();
  control->hollisPlayer()->setPlayerItem(std::make_shared<ChannelPlayerItem>(full));
  EXPECT_EQ(control->controlModel()->currentStreamSourceType(), 259);
  EXPECT_EQ(interfaces.log->take(), (V{"tearDown library", "make recorder", "make library",
                                       "setUp recorder", "setUp library"}))
      << "the scan's library goes, then the channel's interfaces come in order";
  control->videoOutputController()->setPlayerViewSize(1280, 720);
  notes.take();
  control->setNextChannel(full);
  EXPECT_EQ(control->switchChannel(), 0u);
  bool selected = false;
  for (const auto& e : notes.events())
    if (e.name == kDidSelectChannelNotification) selected = e.info.at("err") == Value(0);
  EXPECT_TRUE(selected);
  ASSERT_TRUE(pumpUntil(
      main, [&] { return notes.count(kFirstFrameDisplayedNotification) > 0; }, seconds(30)));
  pumpFor(seconds(2));
  auto [full997, full440] = listen("full");
  EXPECT_GT(full997, -40) << "the full-segment tone";
  EXPECT_LT(full440, full997 - 30) << "only the full-segment tone";

  // The fixed one-segment mode.
  control->setSegmentChangeMode(2);
  pumpFor(seconds(3));
  auto [one997, one440] = listen("one");
  EXPECT_GT(one440, -40) << "the one-segment tone";
  EXPECT_LT(one997, one440 - 30) << "only the one-segment tone";
  EXPECT_EQ(pictureSize(true), (std::pair<int, int>{320, 180}));
  // And back to full-segment.
  control->setSegmentChangeMode(1);
  pumpFor(seconds(3));
  auto [back997, back440] = listen("back");
  EXPECT_GT(back997, -40);
  EXPECT_LT(back440, back997 - 30);

  // The now-watching programme as the broadcast carries it, whatever the process's zone.
  const BroadcastEvent broadcast = presentEventOf(file, 1024);
  ASSERT_TRUE(broadcast.found);
  const auto start = zeph::test::run(
      {"python3", "-c",
       "from datetime import datetime; from zoneinfo import ZoneInfo; "
       "print(int(datetime(2026, 12, 15, 10, 0, 0, tzinfo=ZoneInfo('Asia/Tokyo')).timestamp()))"});
  ASSERT_EQ(start.status, 0) << start.err;
  const char* previousZone = std::getenv("TZ");
  const std::string keptZone = previousZone ? previousZone : "";
  for (const char* zone : {"UTC", "America/New_York"}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    tzset();
    std::optional<Dictionary> info;
    pumpUntil(
        main, [&] { return (info = control->eventInfo()).has_value(); }, seconds(20));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->at("ProgramEventId"), Value(broadcast.id));
    EXPECT_EQ(info->at("ProgramEventName"), Value(broadcast.name));
    EXPECT_EQ(info->at("name"), info->at("ProgramEventName"));
    EXPECT_EQ(info->at("ProgramEventDescription"), Value(broadcast.text));
    EXPECT_EQ(info->at("text"), Value(broadcast.text));
    Array items;
    std::string extended;
    for (const auto& [name, text] : broadcast.items) {
      items.emplace_back(
          Dictionary{{"ProgramExtendItemName", name}, {"ProgramExtendItemText", text}});
      extended += "\n\n***" + name + "***\n" + text;
    }
    EXPECT_EQ(info->at("ProgramExtendItemList"), Value(items));
    EXPECT_EQ(info->at("ProgramEventExtendedDescription"), Value(extended + "\n"));
    Array content;
    for (size_t i = 0; i < 3; ++i) {
      const uint8_t b = i < broadcast.content.size() ? broadcast.content[i] : 0xFF;
      content.emplace_back(
          Dictionary{{"content_nibble_level_1", b >> 4}, {"content_nibble_level_2", b & 15}});
    }
    EXPECT_EQ(info->at("content"), Value(content));
    EXPECT_EQ(info->at("ProgramStartDate"), Value(foundation::Date{std::stod(start.out)}));
    EXPECT_EQ(info->at("ProgramDuration"), Value(4500));
    EXPECT_EQ(info->at("ProgramNextEventId"), Value(0xA001));
    EXPECT_EQ(control->eventName(), std::optional<std::string>(broadcast.name));
  }
  if (previousZone)
    setenv("TZ", keptZone.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();

  // A fresh facade, both last channels stored, view mode 0, one-segment shown last.
  control->stop();
  control.reset();
  main.runPending();
  EXPECT_EQ(list.lastChannelFullseg(), full);
  EXPECT_EQ(list.lastChannelOneseg(), one);
  UDSetInteger(0, keys::viewMode);
  UDSetBool(true, keys::UDKeyForSegmentIsOneseg);
  control = makeControl();
  ASSERT_NO_FATAL_FAILURE(startLinked());
  control->hollisPlayer()->setPlayerItem(std::make_shared<ChannelPlayerItem>(one));
  for (const int cn : {19, 20}) {
    SCOPED_TRACE(cn);
    tunersim::TunerState state;
    state.level = static_cast<int8_t>(cn);
    stick->sim->setTunerState(state);
    notes.take();
    EXPECT_EQ(control->switchChannel(), 0u);
    auto events = notes.take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].name, DidChangeSegmentNotification) << "at once";
    EXPECT_EQ(events[0].info.at("NewViewSegmentIsOnseg"), Value(true));
    // The stick's level reaches the signal status meanwhile (in real time).
    ASSERT_TRUE(pumpUntil(main, [&] {
      const auto status = control->signalStatus();
      auto it = status.find("EventSignalLevelCnrValueInChar");
      return it != status.end() && it->second == Value(cn);
    }));
    auto autos = [&] {
      std::vector<V> out;
      for (const auto& e : notes.take())
        if (e.name == DidAutoSegmentChangeNotification)
          out.push_back({e.info.at("isOneseg") == Value(true) ? "one" : "full",
                         e.info.at("subDecode") == Value(true) ? "sub" : "alone"});
      return out;
    };
    main.advance(milliseconds(999));
    EXPECT_TRUE(autos().empty());
    main.advance(milliseconds(1));
    EXPECT_EQ(autos(), (std::vector<V>{{"one", "sub"}}));
    main.advance(milliseconds(4999));
    EXPECT_TRUE(autos().empty());
    main.advance(milliseconds(1));
    EXPECT_EQ(autos(), (std::vector<V>{{cn < 20 ? "one" : "full", "alone"}}));
  }
}

}  // namespace

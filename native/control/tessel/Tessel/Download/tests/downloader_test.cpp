// The downloader on the engine layer: a terrestrial pass over the engineering service of a
// generated stream (triggers for the common data and the frequency information, two carousels
// whose DDBs partly carry adaptation bytes, TOTs that run the countdowns down): notifications
// 41, 42 and 43 with their values, every module equal to the generator's bytes and read back
// through its reader, a name that matches nothing ending the walk, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "native/control/PD/common/IPDStreamer.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"
#include "native/control/tessel/Tessel/Download/CTesselDownloader.h"
#include "native/control/tessel/Tessel/System/ITesselPreferenceManager.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"
#include "native/control/tessel/Tessel/System/tests/layer_rig.h"
#include "native/control/tessel/lib/base/CUList.h"
#include "zeph_test.h"

namespace layer_test {
namespace {

namespace layer = zeph::layer;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFrequency = 521142857;

template <class T>
struct Held {
  T* p = nullptr;
  ~Held() {
    if (p) p->release();
  }
};

struct DownloadRig : LayerRig {
  Held<ITesselDownloader> downloader;
  Held<ITesselPreferenceManager> preferences;
  std::map<int, Bytes> modules;  // the generator's module bytes by download type
  // pmtLate: the PMT is first sent after the triggers.
  explicit DownloadRig(bool pmtLate = false) {
    // Made per rig: tests running side by side never read a stream another one writes.
    zeph::test::TempDir tmp;
    const auto ts = tmp / "downloader.ts";
    const auto manifest = tmp / "downloader.json";
    const auto r =
        zeph::test::run({"python3",
                         (zeph::test::source_dir() /
                          "native/control/tessel/Tessel/Download/tests/make_download_ts.py")
                             .string(),
                         zeph::test::source_dir().string(), ts.string(), manifest.string(),
                         pmtLate ? "pmt-late" : "pmt-first"});
    EXPECT_EQ(r.status, 0) << r.err;
    const nlohmann::json made = nlohmann::json::parse(zeph::test::read_text(manifest));
    for (auto it = made.begin(); it != made.end(); ++it)
      modules[std::stoi(it.key())] = zeph::test::Hex(it.value().get<std::string>());
    fake.setBitRate(1000000);
    fake.setLoop(false);
    fake.setStream(kFrequency, zeph::test::read_file(ts));
    EXPECT_EQ(layer->queryDownloaderInterface(&downloader.p), 0);
    EXPECT_EQ(layer->queryPreferenceManager(&preferences.p), 0);
    // The stored list holds the engineering service.
    CUList list;
    EXPECT_EQ(list.initialize(true), 0u);
    for (unsigned short id : {0x0400, 0xFFF0}) {
      auto* c = new CTesselChannel;
      c->setNetworkID(0x7FE0);
      c->setTransportStreamID(0x7FE1);
      c->setServiceID(id);
      c->setServiceType(id == 0xFFF0 ? TesselServiceType_Engineering : TesselServiceType_DigitalTV);
      c->setPhysicalFrequency(kFrequency);
      list.addObjectAtLast(c);
    }
    EXPECT_EQ(preferences.p->setChannelList(TesselBroadcastType_TERRESTRIAL, &list), 0);
  }
  CTesselDownloader* impl() { return static_cast<CTesselDownloader*>(downloader.p); }
};

Bytes ModuleBytes(const CDownloadedModule& m) {
  return Bytes(m.getData(), m.getData() + m.getSize());
}

// A terrestrial pass for area 23: notifications 41, 42 and 43 with their values, and every
// announced module equal to the generator's bytes.
void PassTakesEveryAnnouncedModule(DownloadRig& rig) {
  ASSERT_EQ(rig.downloader.p->start(true, TesselBroadcastType_TERRESTRIAL, 0xFFFF, 0xFFFF, 0xFFFF,
                                    0xFFFF, static_cast<eAreaCode>(23), true),
            0);
  ASSERT_TRUE(rig.notes.await(43));
  const auto notes = rig.notes.take();
  std::vector<uint32_t> triggers, modules;
  bool finished = false;
  for (const Note& n : notes) {
    if (n.type < 41 || n.type > 43) continue;
    EXPECT_EQ(n.sender, static_cast<const void*>(rig.downloader.p));
    EXPECT_FALSE(finished) << "nothing after 43";
    if (n.type == 41) triggers.push_back(n.value);
    if (n.type == 42) modules.push_back(n.value);
    if (n.type == 43) {
      EXPECT_EQ(n.value, 0u);
      finished = true;
    }
  }
  // Download level 1, new version 5; each module once, with its slot.
  EXPECT_EQ(triggers, (std::vector<uint32_t>{1u << 8, 1u << 8}));
  std::sort(modules.begin(), modules.end());
  std::vector<uint32_t> want;
  for (uint32_t slot : {6u, 7u, 8u, 10u, 11u}) want.push_back((1u << 8) | slot | (5u << 10));
  EXPECT_EQ(modules, want);
  // The engineering service was tuned and selected.
  const auto tuned = rig.fake.tunedChannels();
  ASSERT_FALSE(tuned.empty());
  EXPECT_EQ(tuned.back().channel.serviceId, 0xFFF0);

  for (const auto& [type, bytes] : rig.modules) {
    SCOPED_TRACE(type);
    CDownloadedModule m(type);
    ASSERT_EQ(rig.downloader.p->getDownloadedModule(type, &m, 0), 0);
    EXPECT_EQ(ModuleBytes(m), bytes);
  }
}

TEST(TesselDownloader, TerrestrialPassTakesEveryAnnouncedModule) {
  DownloadRig rig;
  ASSERT_NO_FATAL_FAILURE(PassTakesEveryAnnouncedModule(rig));
  // The readers give the generator's values.
  CTerrestrialFrequencyInformationModule area(6);
  ASSERT_EQ(rig.downloader.p->getDownloadedModule(6, &area, 0), 0);
  EXPECT_EQ(area.getAreaCode(), 23);
  EXPECT_EQ(area.getNumOfNetworkLoop(), 1);
  EXPECT_EQ(area.getNetworkId(0), 0x7FE0);
  EXPECT_EQ(area.getTerrestrialBroadcasterId(0), 0x0010);
  EXPECT_EQ(area.getNumOfUnchangeTransmitter(0), 1);
  EXPECT_EQ(area.getZipCode(0, 0u), 0x123456u);
  EXPECT_EQ(area.getPhysicalCh(0, 0), 27);
  uint32_t textLength = 0;
  const unsigned char* text = area.getTextChar(0, &textLength);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), textLength), "ab");
  CTerrestrialFrequencyInformationModule wide(7);
  ASSERT_EQ(rig.downloader.p->getDownloadedModule(7, &wide, 0), 0);
  EXPECT_EQ(wide.getAreaCode(), 1);
  EXPECT_EQ(wide.getNumOfUnchangeTransmitter(0), 2);
  EXPECT_EQ(wide.getPhysicalCh(0, 1), 31);
  CCommonTableDataModule genre(8);
  ASSERT_EQ(rig.downloader.p->getDownloadedModule(8, &genre, 0), 0);
  ASSERT_EQ(genre.getNumberOfLoop(), 2);
  uint32_t n = 0;
  const unsigned char* name = genre.getLevel1Name(0, &n);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name), n), "NEWS");
  EXPECT_EQ(genre.getTableCode(1), 0x20);
  CKeywordTableDataModule keyword(10);
  ASSERT_EQ(rig.downloader.p->getDownloadedModule(10, &keyword, 0), 0);
  name = keyword.getNameChar(1, &n);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name), n), "C");
  CLogoDataModuleS logo(11);
  ASSERT_EQ(rig.downloader.p->getDownloadedModule(11, &logo, 0), 0);
  EXPECT_EQ(logo.getLogoId(0), 5);
  EXPECT_EQ(logo.getServiceId(0, 0), 0x0400);
  uint32_t size = 0;
  ASSERT_NE(logo.getLogoData(0, &size), nullptr);
  EXPECT_GT(size, 33u);

  // FEATURE came after a name that matches nothing: never announced.
  CDownloadedModule feature(9);
  EXPECT_EQ(rig.downloader.p->getDownloadedModule(9, &feature, 0), layer::kNoEntry);
  EXPECT_EQ(rig.downloader.p->getDownloadedModule(25, &feature, 0), layer::kUnsupported);
  EXPECT_EQ(rig.downloader.p->stop(), 0);
}

// Triggers that announce carousels before the PMT lists them: the carousels are followed
// once the PMT arrives.
TEST(TesselDownloader, CarouselsAnnouncedBeforeThePmt) {
  DownloadRig rig(true);
  ASSERT_NO_FATAL_FAILURE(PassTakesEveryAnnouncedModule(rig));
  EXPECT_EQ(rig.downloader.p->stop(), 0);
}

// Triggers on PIDs 0x0023 and 0x0028 against the receiver's current versions, with downloading
// off: 41 for a trigger meant for this receiver; a BS trigger that is not leaves no slot
// waiting, so 43 follows.
TEST(TesselDownloader, VersionIndicatorsDecideWhichTriggersAreTaken) {
  struct Case {
    TesselBroadcastType type;
    uint16_t pid, ext;
    unsigned indicator, target;
    uint16_t current;
    bool taken, finished;
  };
  constexpr auto T = TesselBroadcastType_TERRESTRIAL;
  const Case cases[] = {
      {T, 0x23, 0xFFF9, 0, 9, 3, true, false},  // every version
      {T, 0x23, 0xFFF9, 1, 3, 3, true, false},  // the target and later
      {T, 0x28, 0xFFF7, 1, 4, 3, false, false},
      {T, 0x28, 0xFFF7, 2, 3, 3, true, false},  // the target and earlier
      {T, 0x23, 0xFFF9, 2, 2, 3, false, false},
      {T, 0x28, 0xFFF7, 3, 3, 3, true, false},  // the target only
      {T, 0x23, 0xFFF9, 3, 5, 4, false, false},
      {T, 0x28, 0xFFF7, 3, 5, 0xFFFF, true, false},  // no version held: always
      {TesselBroadcastType_BS, 0x23, 0xFFFE, 3, 5, 4, false, true},
  };
  // One generator run for every trigger.
  std::vector<std::string> specs;
  for (const Case& c : cases)
    specs.push_back(R"({"kind":"sdtt","table_id_ext":)" + std::to_string(c.ext) +
                    R"(,"transport_stream_id":32737,"original_network_id":32736,)"
                    R"("service_id":65520,"contents":[{"group":1,"target_version":)" +
                    std::to_string(c.target) +
                    R"(,"new_version":12,"download_level":1,"version_indicator":)" +
                    std::to_string(c.indicator) + "}]}");
  const auto sdtts = section_test::GenMany(specs);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.ext << " indicator " << c.indicator
                                    << " target " << c.target << " current " << c.current);
    LayerRig rig;
    Held<ITesselDownloader> downloader;
    ASSERT_EQ(rig.layer->queryDownloaderInterface(&downloader.p), 0);
    IPDStreamer* streamer = nullptr;
    rig.fake.queryIPDStreamer(&streamer);
    ASSERT_NE(streamer, nullptr);
    streamer->start();
    const bool bs = c.type == TesselBroadcastType_BS;
    const uint16_t other = 7;  // the version held of every other kind
    ASSERT_EQ(
        downloader.p->start(false, c.type, bs ? c.current : other, other,
                            c.pid == 0x23 && !bs ? c.current : other,
                            c.pid == 0x28 ? c.current : other, static_cast<eAreaCode>(23), !bs),
        0);
    rig.fake.injectSection(c.pid, sdtts[static_cast<size_t>(&c - cases)]);
    rig.drain();
    std::vector<uint32_t> got, want;
    for (const Note& n : rig.notes.take())
      if (n.type == 41 || n.type == 43) got.push_back(n.type == 41 ? n.value : 43);
    if (c.taken) want.push_back(1u << 8);
    if (c.finished) want.push_back(43);
    EXPECT_EQ(got, want);
    EXPECT_EQ(downloader.p->stop(), 0);
    streamer->stop();
    streamer->release();
  }
}

TEST(TesselDownloader, RefusedTypesAndMissingEngineeringService) {
  DownloadRig rig;
  EXPECT_EQ(rig.downloader.p->start(true, TesselBroadcastType_MOBILE_MULTIMEDIA, 0, 0, 0, 0,
                                    static_cast<eAreaCode>(23), true),
            layer::kUnsupported);
  // No BS list: nothing to tune.
  EXPECT_EQ(rig.downloader.p->start(true, TesselBroadcastType_BS, 0, 0, 0, 0,
                                    static_cast<eAreaCode>(23), false),
            layer::kNoList);
  EXPECT_TRUE(rig.fake.tunedChannels().empty());
  uint32_t size = 0;
  EXPECT_EQ(rig.impl()->getDownloadedModuleSize(9, &size, 0), layer::kNoEntry);
  // Without downloading only the core component runs: nothing is tuned.
  EXPECT_EQ(rig.downloader.p->start(false, TesselBroadcastType_TERRESTRIAL, 0, 0, 0, 0,
                                    static_cast<eAreaCode>(23), true),
            0);
  EXPECT_TRUE(rig.fake.tunedChannels().empty());
  EXPECT_EQ(rig.downloader.p->stop(), 0);
}

// A trigger the section server already holds reaches the downloader while the core component
// subscribes, inside start: it is judged against the versions this start gives. Rounds
// alternate a receiver without the data (taken, 41) and one whose version 3 is below the
// trigger's target 5 for indicator 1 (not taken), so a judgement against the previous round's
// version shows either way.
TEST(TesselDownloader, ATriggerDeliveredAsTheCoreStartsMeetsThisStartsVersions) {
  const Bytes sdtt = section_test::Gen(
      R"({"kind":"sdtt","table_id_ext":65529,"transport_stream_id":32737,)"
      R"("original_network_id":32736,"service_id":65520,"contents":[{"group":1,)"
      R"("target_version":5,"new_version":12,"download_level":1,"version_indicator":1}]})");
  LayerRig rig;
  Held<ITesselDownloader> downloader;
  ASSERT_EQ(rig.layer->queryDownloaderInterface(&downloader.p), 0);
  IPDStreamer* streamer = nullptr;
  rig.fake.queryIPDStreamer(&streamer);
  ASSERT_NE(streamer, nullptr);
  streamer->start();
  // A subscriber of its own keeps the trigger's manager, and the trigger, between the rounds.
  CSectionServer* server = static_cast<CCoreAribFactory*>(rig.factory())->getSectionServer();
  IEventObserver holder;
  ASSERT_EQ(server->subscribe(TesselSectionType_SDTT, &holder, 0xFFF9), 0u);
  rig.fake.injectSection(0x23, sdtt);
  rig.drain();
  rig.notes.take();
  std::vector<int> misjudged;
  for (int round = 0; round < 200; ++round) {
    const bool wanted = round % 2 == 0;
    ASSERT_EQ(downloader.p->start(false, TesselBroadcastType_TERRESTRIAL, 7, 7, wanted ? 0xFFFF : 3,
                                  7, static_cast<eAreaCode>(23), true),
              0);
    rig.drain();
    size_t taken = 0;
    for (const Note& n : rig.notes.take()) taken += n.type == 41;
    if (taken != (wanted ? 1u : 0u)) misjudged.push_back(round);
    ASSERT_EQ(downloader.p->stop(), 0);
  }
  EXPECT_TRUE(misjudged.empty()) << misjudged.size() << " rounds misjudged, the first "
                                 << misjudged.front();
  EXPECT_EQ(server->unsubscribe(TesselSectionType_SDTT, &holder, 0xFFF9), 0u);
  streamer->stop();
  streamer->release();
}

}  // namespace
}  // namespace layer_test

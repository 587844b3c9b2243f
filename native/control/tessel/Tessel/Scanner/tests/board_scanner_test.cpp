// The board scanner on the engine layer: a pass over the SI-prime transport streams of a CS
// list (one left after ten seconds of broadcast time, one after its board arrived) ending in
// notification 44 with the records of the input, each SI-prime TS visited once, and the
// refusals without a CS list or without SI-prime TS ids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/control/tessel/CoreArib/Collector/CCoreAribTotReceiver.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/Tessel/Preference/CTesselPreferenceManager.h"
#include "native/control/tessel/Tessel/Scan/ITesselChannelScanner.h"
#include "native/control/tessel/Tessel/Scanner/CTesselBoardScanner.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"
#include "native/control/tessel/Tessel/System/tests/layer_rig.h"
#include "native/control/tessel/lib/base/CUList.h"
#include "tools/fake-pd/testing/fake_pd_testing.h"

namespace layer_test {
namespace {

namespace layer = zeph::layer;
using Bytes = std::vector<uint8_t>;

struct Info {
  unsigned id, type;
  std::vector<unsigned> keys;
  std::string title, text;
};

std::string Nbit(bool reference, unsigned version, const std::vector<Info>& infos) {
  std::string list;
  for (const Info& i : infos) {
    std::string keys;
    for (unsigned k : i.keys) keys += (keys.empty() ? "" : ",") + std::to_string(k);
    const std::string body =
        reference ? R"({"kind":"board_information","title":")" + i.title + R"(","text":""})"
                  : R"({"kind":"board_information","title":"","text":")" + i.text + R"("})";
    list += std::string(list.empty() ? "" : ",") + R"({"information_id":)" + std::to_string(i.id) +
            R"(,"information_type":)" + std::to_string(i.type) + R"(,"key_ids":[)" + keys +
            R"(],"descriptors":[)" + body + "]}";
  }
  return R"({"kind":"nbit","original_network_id":6,"version":)" + std::to_string(version) +
         R"(,"table_id":)" + std::to_string(reference ? 0xC6 : 0xC5) + R"(,"informations":[)" +
         list + "]}";
}

std::string Tot(const char* hms) {
  return std::string(R"({"kind":"tot","jst_time":[2026,12,14,)") + hms + "]}";
}

// An SI-prime TS with a board: NBIT reference and message tables, and a TOT that stands still
// after the clock TS's.
Bytes BoardTs(unsigned version, const std::vector<Info>& infos) {
  return zeph::fakepd::testing::Tsgen(
      {"mux", R"({"bitrate":1000000,"duration_ms":600,"streams":[)"
              R"({"pid":37,"interval_ms":200,"offset_ms":100,"sections":[)" +
                  Nbit(true, version, infos) + "," + Nbit(false, version, infos) +
                  R"(]},{"pid":20,"interval_ms":100,"sections":[)" + Tot("12,0,12") + "]}]}"});
}

// An SI-prime TS without a board whose TOTs run on: 5 and then 6 more seconds.
Bytes ClockTs() {
  return zeph::fakepd::testing::Tsgen(
      {"mux", R"({"bitrate":1000000,"duration_ms":600,"streams":[{"pid":20,"interval_ms":100,)"
              R"("cycle":false,"sections":[)" +
                  Tot("12,0,0") + "," + Tot("12,0,5") + "," + Tot("12,0,11") + "]}]}"});
}

CTesselChannel* Cs(unsigned ts, unsigned prime, uint32_t frequency) {
  auto* c = new CTesselChannel;
  c->setNetworkID(6);
  c->setTransportStreamID(static_cast<unsigned short>(ts));
  c->setServiceID(static_cast<unsigned short>(ts + 1));
  c->setSiPrimeTsID(static_cast<unsigned short>(prime));
  c->setPhysicalFrequency(frequency);
  return c;
}

template <class T>
struct Held {
  T* p = nullptr;
  ~Held() {
    if (p) p->release();
  }
};

struct BoardRig : LayerRig {
  Held<ITesselBoardScanner> scanner;
  Held<ITesselPreferenceManager> preferences;
  BoardRig() {
    fake.setBitRate(2000000);
    EXPECT_EQ(layer->queryBoardScannerInterface(&scanner.p), 0);
    EXPECT_EQ(layer->queryPreferenceManager(&preferences.p), 0);
  }
  void setCs(std::vector<CTesselChannel*> channels) {
    CUList list;
    ASSERT_EQ(list.initialize(true), 0u);
    for (CTesselChannel* c : channels) list.addObjectAtLast(c);
    ASSERT_EQ(preferences.p->setChannelList(TesselBroadcastType_CS, &list), 0);
  }
};

constexpr uint32_t kClockFrequency = 12291000, kBoardFrequency = 12331000;

TEST(TesselBoardScanner, VisitsEverySiPrimeTsOnceAndCollectsTheBoards) {
  BoardRig rig;
  const std::vector<Info> infos = {{0x101, 1, {0x10, 0x11}, "TITLE-A", "TEXT OF A"},
                                   {0x102, 2, {}, "TITLE-B", "TEXT OF B"}};
  rig.fake.setStream(kClockFrequency, ClockTs());
  rig.fake.setStream(kBoardFrequency, BoardTs(3, infos));
  rig.fake.setLoop(false);
  // Two services name the clock TS as their SI-prime TS, one names none, and the board TS
  // names itself.
  rig.setCs({Cs(0x4010, 0x4031, 11727000), Cs(0x4011, 0x4031, 11766000),
             Cs(0x4020, 0xFFFF, 11804000), Cs(0x4031, 0x4031, kClockFrequency),
             Cs(0x4032, 0x4032, kBoardFrequency)});
  ASSERT_EQ(rig.scanner.p->start(), 0);
  ASSERT_TRUE(rig.notes.await(TesselNotificationType_BoardScanFinished));
  const auto notes = rig.notes.take();
  unsigned finished = 0;
  for (const Note& n : notes) {
    if (n.type != TesselNotificationType_BoardScanFinished) continue;
    ++finished;
    EXPECT_EQ(n.value, kTesselNotificationNoValue);
    EXPECT_EQ(n.sender, static_cast<const void*>(rig.scanner.p));
  }
  EXPECT_EQ(finished, 1u);

  std::vector<uint32_t> tuned;
  for (const auto& t : rig.fake.tunedChannels()) tuned.push_back(t.channel.frequency);
  EXPECT_EQ(tuned, (std::vector<uint32_t>{kClockFrequency, kBoardFrequency}));

  CUList out;
  ASSERT_EQ(out.initialize(true), 0u);
  ASSERT_EQ(rig.scanner.p->getBoardInformation(&out), 0);
  const auto records = zeph::section::listElements<CTesselBoardInformation>(&out);
  ASSERT_EQ(records.size(), infos.size());
  for (size_t i = 0; i < infos.size(); ++i) {
    SCOPED_TRACE(i);
    const CTesselBoardInformation& r = *records[i];
    EXPECT_EQ(r.original_network_id, 6);
    EXPECT_EQ(r.information_id, infos[i].id);
    EXPECT_EQ(r.information_type, infos[i].type);
    ASSERT_EQ(r.number_of_keys, infos[i].keys.size());
    for (size_t k = 0; k < infos[i].keys.size(); ++k) EXPECT_EQ(r.key_id[k], infos[i].keys[k]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.title), r.title_length), infos[i].title);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.text), r.text_length), infos[i].text);
  }
  EXPECT_EQ(rig.scanner.p->stop(), 0);
  // The records stay until the next start.
  CUList again;
  ASSERT_EQ(again.initialize(true), 0u);
  ASSERT_EQ(rig.scanner.p->getBoardInformation(&again), 0);
  EXPECT_EQ(again.getSize(), infos.size());
}

TEST(TesselBoardScanner, RefusedWithoutCsListOrSiPrimeTs) {
  BoardRig rig;
  EXPECT_EQ(rig.scanner.p->start(), layer::kNoList);
  rig.setCs({Cs(0x4010, 0xFFFF, 11727000)});
  EXPECT_EQ(rig.scanner.p->start(), layer::kNoEntry);
  // An SI-prime TS no channel carries is not tuned either.
  rig.setCs({Cs(0x4010, 0x4099, 11727000)});
  EXPECT_EQ(rig.scanner.p->start(), layer::kNoEntry);
  EXPECT_TRUE(rig.fake.tunedChannels().empty());
  // Each refusal leaves the engine idle.
  eTesselStatus state = eTesselStatus_Started;
  rig.layer->getEngineStatus()->getTesselStatus(&state);
  EXPECT_EQ(state, eTesselStatus_Idle);
}

// Scanners that are not running leave alone what another activity holds: a live stream's
// engine status and the TOT reception it shares with the board scan.
TEST(TesselScanners, AStopOrCancelWhileIdleLeavesARunningStreamAlone) {
  BoardRig rig;
  Held<ITesselChannelScanner> channels;
  ASSERT_EQ(rig.layer->queryChannelScannerInterface(&channels.p), 0);
  auto* tot = Find<ICoreAribTotReceiver>(rig.factory(), 10);
  ASSERT_NE(tot, nullptr);
  // What a live stream's run holds.
  CTesselStatus* engine = rig.layer->getEngineStatus();
  ASSERT_EQ(engine->setTesselStatusToStart(), 0);
  ASSERT_EQ(tot->startReceive(), 0u);
  EXPECT_EQ(channels.p->stop(), layer::kWrongState);
  EXPECT_EQ(channels.p->cancel(), layer::kWrongState);
  EXPECT_EQ(rig.scanner.p->stop(), layer::kWrongState);
  eTesselStatus state = eTesselStatus_Idle;
  engine->getTesselStatus(&state);
  EXPECT_EQ(state, eTesselStatus_Started);
  EXPECT_TRUE(tot->isRunning());
  // Nothing else may start meanwhile.
  EXPECT_EQ(channels.p->start(TesselBroadcastType_BS, true, nullptr, 0), layer::kAlreadyStarted);
  EXPECT_EQ(rig.scanner.p->start(), layer::kAlreadyStarted);
  EXPECT_TRUE(tot->isRunning());
  EXPECT_EQ(tot->stopReceive(), 0u);
  EXPECT_EQ(engine->setTesselStatusToStop(), 0);
}

}  // namespace
}  // namespace layer_test

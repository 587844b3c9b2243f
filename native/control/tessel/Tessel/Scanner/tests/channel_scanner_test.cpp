// The channel scanner on the engine layer: three terrestrial stations and an empty frequency
// scanned into the stored list (against a hand-written table, libdvbpsi's NIT and SDT decode
// and libaribb24's reading of the names), the same scan while the download component keeps
// the SDT manager alive, a cancel that wakes a waiting scan and keeps the stored list, list
// changes refused while a scan runs, and the preference manager's forwarding.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "native/control/tessel/CoreArib/Collector/tests/event_check.h"
#include "native/control/tessel/CoreArib/Download/CCoreAribDownload.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/CoreArib/SectionServer/tests/dvbpsi_decode.h"
#include "native/control/tessel/Tessel/Preference/CTesselPreferenceManager.h"
#include "native/control/tessel/Tessel/Scanner/CTesselChannelScanner.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"
#include "native/control/tessel/Tessel/System/tests/layer_rig.h"
#include "native/control/tessel/lib/base/CUList.h"
#include "tools/fake-pd/testing/fake_pd_testing.h"
#include "tools/testsupport/libdvbpsi.h"

namespace layer_test {
namespace {

namespace layer = zeph::layer;
using Bytes = std::vector<uint8_t>;

struct Service {
  unsigned id, type;  // ARIB service_type
  std::string name;   // empty: not in the SDT
};
struct Station {
  uint32_t frequency;
  unsigned ts, key;
  std::string ts_name;
  unsigned level;
  std::vector<Service> services;
};

// Area 23 lies in wide area 1: services 0x04xx are of the wide area, 0x5Cxx of the area.
const std::vector<Station> kStations = {
    {521142857,
     0x7FE0,
     1,
     "ＮＨＫ総合・東京",
     80,
     {{0x0400, 0x01, "ＮＨＫ総合１・東京"},
      {0x0401, 0x01, "ＮＨＫ総合２・東京"},
      {0x0588, 0xC0, "ＮＨＫワンセグ"},
      {0xFFF0, 0xA4, ""}}},
    {557142857,
     0x7FE1,
     4,
     "日本テレビ",
     60,
     {{0x0408, 0x01, "日本テレビ"}, {0x0409, 0x01, "日本テレビ２"}}},
    {473142857,
     0x5C38,
     4,
     "とちぎテレビ",
     50,
     {{0x5C08, 0x01, "とちぎテレビ"}, {0x5D88, 0xC0, "とちぎワンセグ"}}},
};
constexpr uint32_t kEmptyFrequency = 503142857;

std::string Json(const Station& s, const char* table) {
  const std::string ts = std::to_string(s.ts);
  if (std::string(table) == "nit") {
    std::string list;
    for (const Service& v : s.services)
      list +=
          (list.empty() ? "[" : ",[") + std::to_string(v.id) + "," + std::to_string(v.type) + "]";
    return R"({"kind":"nit","network_id":)" + ts +
           R"(,"transport_streams":[{"transport_stream_id":)" + ts + R"(,"original_network_id":)" +
           ts + R"(,"descriptors":[{"kind":"ts_information","remote_control_key_id":)" +
           std::to_string(s.key) + R"(,"ts_name":{"kind":"arib_text","text":")" + s.ts_name +
           R"("},"transmission_types":[]},{"kind":"service_list","services":[)" + list + "]}]}]}";
  }
  if (std::string(table) == "sdt") {
    std::string list;
    for (const Service& v : s.services) {
      if (v.name.empty()) continue;
      list += std::string(list.empty() ? "" : ",") + R"({"service_id":)" + std::to_string(v.id) +
              R"(,"descriptors":[{"kind":"service","service_type":)" + std::to_string(v.type) +
              R"(,"provider":"P","name":{"kind":"arib_text","text":")" + v.name + R"("}}]})";
    }
    return R"({"kind":"sdt","transport_stream_id":)" + ts + R"(,"original_network_id":)" + ts +
           R"(,"services":[)" + list + "]}";
  }
  return R"({"kind":"bit","original_network_id":)" + ts +
         R"(,"broadcasters":[{"broadcaster_id":1,"descriptors":[{"kind":"extended_broadcaster",)"
         R"("broadcaster_type":1,"terrestrial_broadcaster_id":)" +
         std::to_string(s.ts & 0xFF) + R"(,"affiliation_ids":[3]}]}]})";
}

// NIT, SDT and BIT every 100 ms.
Bytes StationTs(const Station& s) {
  return zeph::fakepd::testing::Tsgen(
      {"mux", R"({"bitrate":1000000,"duration_ms":500,"streams":[)"
              R"({"pid":16,"interval_ms":100,"sections":[)" +
                  Json(s, "nit") + R"(]},{"pid":17,"interval_ms":100,"offset_ms":30,"sections":[)" +
                  Json(s, "sdt") + R"(]},{"pid":36,"interval_ms":100,"offset_ms":60,"sections":[)" +
                  Json(s, "bit") + "]}]}"});
}

// A locked frequency that carries only a PAT.
Bytes EmptyTs() {
  return zeph::fakepd::testing::Tsgen(
      {"mux", R"({"bitrate":1000000,"duration_ms":500,"streams":[{"pid":0,"interval_ms":100,)"
              R"("sections":[{"kind":"pat","transport_stream_id":1,"programs":[]}]}]})"});
}

template <class T>
struct HeldComponent {
  T* p = nullptr;
  ~HeldComponent() {
    if (p) p->release();
  }
};

struct ScanRig : LayerRig {
  HeldComponent<ITesselChannelScanner> scanner;
  HeldComponent<ITesselPreferenceManager> preferences;
  ScanRig() {
    fake.setBitRate(4000000);
    fake.setLoop(true);
    for (const Station& s : kStations) fake.setStream(s.frequency, StationTs(s), true, s.level);
    fake.setStream(kEmptyFrequency, EmptyTs(), true, 90);
    EXPECT_EQ(layer->queryChannelScannerInterface(&scanner.p), 0);
    EXPECT_EQ(layer->queryPreferenceManager(&preferences.p), 0);
    EXPECT_EQ(preferences.p->setAreaCode(static_cast<eAreaCode>(23)), 0);
  }
};

struct Record {
  unsigned id, ts, type, three_digit, branch, remote;
  uint32_t frequency;
  std::string name, ts_name;
  bool operator==(const Record&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Record& r) {
  return o << std::hex << "{" << r.id << " ts " << r.ts << std::dec << " type " << r.type
           << " number " << r.three_digit << "-" << r.branch << " key " << r.remote << " at "
           << r.frequency << " '" << r.name << "' '" << r.ts_name << "'}";
}

std::string Name(const unsigned char* p, unsigned n) {
  return n ? collector_test::AribDecode(p, n) : std::string();
}

std::vector<Record> Stored(ITesselPreferenceManager* preferences) {
  CUList copy;
  EXPECT_EQ(copy.initialize(true), 0u);
  EXPECT_EQ(preferences->copyChannelList(TesselBroadcastType_TERRESTRIAL, &copy), 0);
  std::vector<Record> out;
  for (const CTesselChannel* c : zeph::section::listElements<CTesselChannel>(&copy))
    out.push_back({c->getServiceID(), c->getTransportStreamID(),
                   static_cast<unsigned>(c->getServiceType()), c->get3DigitalNumber(),
                   c->getBranchNumber(), c->getRemoteControlNumber(), c->getPhysicalFrequency(),
                   Name(c->getServiceName(), c->getServiceNameLength()),
                   Name(c->getTSName(), c->getTsNameLength())});
  return out;
}

// Scans the three stations and the empty frequency and stores the result.
std::vector<Record> Scan(ScanRig& rig) {
  ITesselChannelScanner* scanner = rig.scanner.p;
  EXPECT_EQ(scanner->start(TesselBroadcastType_TERRESTRIAL, true, nullptr, 0), 0);
  CUList found;
  EXPECT_EQ(found.initialize(true), 0u);
  size_t expected = 0;
  for (const Station& s : kStations) {
    EXPECT_EQ(scanner->doScan(s.frequency, static_cast<uint16_t>(s.ts), 30000, &found, nullptr), 0)
        << s.frequency;
    expected += s.services.size();
    EXPECT_EQ(found.getSize(), expected);
  }
  // Nothing usable on a locked frequency: 38, and the list found so far stays.
  EXPECT_EQ(scanner->doScan(kEmptyFrequency, 1, 800, &found, nullptr), layer::kScanNothing);
  EXPECT_EQ(found.getSize(), expected);
  EXPECT_EQ(scanner->stop(), 0);
  return Stored(rig.preferences.p);
}

// The stored list of the scan, written out by hand: three-digit numbers are the key times 10,
// plus the service number and 1, plus 200 per service-type bit; the area's own service keeps
// branch 0 of 041 and the wide area's takes 1.
const std::vector<Record> kWant = {
    {0x0400, 0x7FE0, 0, 11, 0, 1, 521142857, "ＮＨＫ総合１・東京", "ＮＨＫ総合・東京"},
    {0x0401, 0x7FE0, 0, 12, 0, 1, 521142857, "ＮＨＫ総合２・東京", "ＮＨＫ総合・東京"},
    {0x0588, 0x7FE0, 2, 611, 0, 1, 521142857, "ＮＨＫワンセグ", "ＮＨＫ総合・東京"},
    {0xFFF0, 0x7FE0, 6, 611, 0, 1, 521142857, "", "ＮＨＫ総合・東京"},
    {0x0408, 0x7FE1, 0, 41, 1, 4, 557142857, "日本テレビ", "日本テレビ"},
    {0x0409, 0x7FE1, 0, 42, 1, 4, 557142857, "日本テレビ２", "日本テレビ"},
    {0x5C08, 0x5C38, 0, 41, 0, 4, 473142857, "とちぎテレビ", "とちぎテレビ"},
    {0x5D88, 0x5C38, 2, 641, 0, 4, 473142857, "とちぎワンセグ", "とちぎテレビ"},
};

// libdvbpsi's reading of a station's NIT: the services of its service list.
std::vector<unsigned> DvbpsiNitServices(const Bytes& section) {
  std::vector<unsigned> out;
  dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  dvbpsi_AttachDemux(
      h,
      [](dvbpsi_t* handle, uint8_t tid, uint16_t ext, void* data) {
        if (tid != 0x40) return;
        dvbpsi_nit_attach(
            handle, tid, ext,
            [](void* o, dvbpsi_nit_t* nit) {
              auto* ids = static_cast<std::vector<unsigned>*>(o);
              if (ids->empty())
                for (auto* ts = nit->p_first_ts; ts; ts = ts->p_next)
                  for (auto* d = ts->p_first_descriptor; d; d = d->p_next)
                    if (d->i_tag == 0x41)
                      if (auto* l = dvbpsi_DecodeServiceListDr(d))
                        for (int i = 0; i < l->i_service_count; ++i)
                          ids->push_back(l->i_service[i].i_service_id);
              dvbpsi_nit_delete(nit);
            },
            data);
      },
      &out);
  int cc = 0;
  dvbpsi_decode::Push(h, 0x10, section, cc);
  dvbpsi_decode::Push(h, 0x10, section, cc);
  dvbpsi_DetachDemux(h);
  dvbpsi_delete(h);
  return out;
}

TEST(TesselChannelScanner, TerrestrialScanStoresTheBuiltList) {
  ScanRig rig;
  const auto stored = Scan(rig);
  EXPECT_EQ(stored, kWant);

  // Ids and names against libdvbpsi's decode of each station's NIT and SDT.
  size_t at = 0;
  for (const Station& s : kStations) {
    const auto sections = section_test::GenMany({Json(s, "nit"), Json(s, "sdt"), Json(s, "bit")});
    const auto ids = DvbpsiNitServices(sections[0]);
    const auto sdt = dvbpsi_decode::DecodeSdt(sections[1]);
    ASSERT_TRUE(sdt.decoded);
    for (unsigned id : ids) {
      ASSERT_LT(at, stored.size());
      EXPECT_EQ(stored[at].id, id);
      std::string name;
      for (const auto& v : sdt.services)
        if (v.id == id)
          name = collector_test::AribDecode(reinterpret_cast<const unsigned char*>(v.name.data()),
                                            v.name.size());
      EXPECT_EQ(stored[at].name, name) << std::hex << id;
      ++at;
    }
  }
  EXPECT_EQ(at, stored.size());
}

// The download component keeps an SDT subscription across the frequencies, so the manager
// holds every station's SDT: each scan still takes the names of its own stream.
TEST(TesselChannelScanner, SameListWhileTheDownloadComponentRuns) {
  ScanRig rig;
  auto* download = Find<ICoreAribDownload>(rig.factory(), 16);
  ASSERT_NE(download, nullptr);
  ASSERT_EQ(download->start(TesselBroadcastType_TERRESTRIAL, false), 0u);
  EXPECT_EQ(Scan(rig), kWant);
  EXPECT_EQ(download->stop(), 0u);
}

TEST(TesselChannelScanner, CancelWakesAWaitingScanAndKeepsTheStoredList) {
  ScanRig rig;
  ASSERT_EQ(Scan(rig), kWant);
  ITesselChannelScanner* scanner = rig.scanner.p;
  ITesselPreferenceManager* preferences = rig.preferences.p;
  ASSERT_EQ(scanner->start(TesselBroadcastType_TERRESTRIAL, true, nullptr, 0), 0);
  // Another activity and list changes are refused while the scan runs.
  EXPECT_EQ(scanner->start(TesselBroadcastType_TERRESTRIAL, true, nullptr, 0),
            layer::kAlreadyStarted);
  CUList one;
  ASSERT_EQ(one.initialize(true), 0u);
  one.addObjectAtLast(new CTesselChannel);
  EXPECT_EQ(preferences->setChannelList(TesselBroadcastType_TERRESTRIAL, &one), layer::kWrongState);

  CUList found;
  ASSERT_EQ(found.initialize(true), 0u);
  ASSERT_EQ(scanner->doScan(kStations[0].frequency, 0x7FE0, 30000, &found, nullptr), 0);
  const auto began = std::chrono::steady_clock::now();
  auto waiting = std::async(std::launch::async, [&] {
    return scanner->doScan(kEmptyFrequency, 1, 120000, &found, nullptr);
  });
  // Wait until the scan is on the empty frequency before cancelling.
  while (rig.fake.tunedChannels().back().channel.frequency != kEmptyFrequency)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(scanner->cancel(), 0);
  EXPECT_EQ(waiting.get(), layer::kScanStopped);
  // Far less than the two minutes of the time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
  EXPECT_EQ(scanner->cancel(), layer::kWrongState);
  EXPECT_EQ(scanner->stop(), layer::kWrongState);
  EXPECT_EQ(Stored(preferences), kWant);
  // Idle again: the list may be replaced.
  EXPECT_EQ(preferences->setChannelList(TesselBroadcastType_TERRESTRIAL, &one), 0);
  EXPECT_EQ(Stored(preferences).size(), 1u);
}

TEST(TesselChannelScanner, RefusedStartsAndArguments) {
  ScanRig rig;
  ITesselChannelScanner* scanner = rig.scanner.p;
  CUList found;
  ASSERT_EQ(found.initialize(true), 0u);
  // Without a stored area a terrestrial scan cannot number its services.
  ASSERT_EQ(rig.preferences.p->setAreaCode(eAreaCode_None), 0);
  EXPECT_EQ(scanner->start(TesselBroadcastType_TERRESTRIAL, true, nullptr, 0),
            layer::kNullArgument);
  eTesselStatus state = eTesselStatus_Started;
  rig.layer->getEngineStatus()->getTesselStatus(&state);
  EXPECT_EQ(state, eTesselStatus_Idle);
  ASSERT_EQ(rig.preferences.p->setAreaCode(static_cast<eAreaCode>(23)), 0);
  // The builder refuses to work without registration.
  EXPECT_EQ(scanner->start(TesselBroadcastType_TERRESTRIAL, false, nullptr, 0), 0xC0030002);
  ASSERT_EQ(scanner->start(TesselBroadcastType_TERRESTRIAL, true, nullptr, 0), 0);
  const size_t tuned = rig.fake.tunedChannels().size();
  EXPECT_EQ(scanner->doScan(kStations[0].frequency, 0x7FE0, 0, &found, nullptr), layer::kMissing);
  EXPECT_EQ(scanner->doScan(kStations[0].frequency, 0x7FE0, 1000, nullptr, nullptr),
            layer::kMissing);
  EXPECT_EQ(rig.fake.tunedChannels().size(), tuned);
  // A frequency without a stream does not lock.
  EXPECT_EQ(scanner->doScan(713142857, 1, 1000, &found, nullptr), layer::kNoSync);
  EXPECT_EQ(scanner->cancel(), 0);
}

TEST(TesselPreferenceManager, ForwardsToTheStorageAndTheSuperimposeHandler) {
  ScanRig rig;
  ITesselPreferenceManager* p = rig.preferences.p;
  eAreaCode area = eAreaCode_None;
  EXPECT_EQ(p->getAreaCode(&area), 0);
  EXPECT_EQ(area, 23);
  EXPECT_EQ(p->getRegionCode(nullptr), layer::kNullArgument);
  eRegionCode region = static_cast<eRegionCode>(5);
  EXPECT_EQ(p->getRegionCode(&region), 0);
  EXPECT_EQ(region, 0);
  EXPECT_EQ(p->setRegionCode(static_cast<eRegionCode>(7)), 0);
  EXPECT_EQ(p->getRegionCode(&region), 0);
  EXPECT_EQ(region, 7);
  EXPECT_EQ(p->setPrefectureCode(static_cast<ePrefectureCode>(13)), 0);
  ePrefectureCode prefecture = ePrefectureCode_None;
  EXPECT_EQ(p->getPrefectureCode(&prefecture), 0);
  EXPECT_EQ(prefecture, 13);

  // An empty stored list copies nothing; a list set is copied record by record.
  CUList out;
  ASSERT_EQ(out.initialize(true), 0u);
  EXPECT_FALSE(p->hasChannelList(TesselBroadcastType_BS));
  EXPECT_EQ(p->copyChannelList(TesselBroadcastType_BS, &out), 0);
  EXPECT_EQ(out.getSize(), 0u);
  CUList two;
  ASSERT_EQ(two.initialize(true), 0u);
  for (unsigned short id : {0x101, 0x102}) {
    auto* c = new CTesselChannel;
    c->setServiceID(id);
    two.addObjectAtLast(c);
  }
  ASSERT_EQ(p->setChannelList(TesselBroadcastType_BS, &two), 0);
  EXPECT_TRUE(p->hasChannelList(TesselBroadcastType_BS));
  EXPECT_EQ(p->copyChannelList(TesselBroadcastType_BS, &out), 0);
  const auto copies = zeph::section::listElements<CTesselChannel>(&out);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[1]->getServiceID(), 0x102);
  const IUList* own = nullptr;
  ASSERT_EQ(p->lockChannelList(TesselBroadcastType_BS), 0);
  EXPECT_EQ(p->getChannelList(TesselBroadcastType_BS, &own), 0);
  EXPECT_EQ(own->getSize(), 2u);
  EXPECT_NE(static_cast<const void*>(own), static_cast<const void*>(&two));
  EXPECT_EQ(p->unlockChannelList(TesselBroadcastType_BS), 0);
  EXPECT_EQ(p->clearChannelList(TesselBroadcastType_BS), 0);
  EXPECT_FALSE(p->hasChannelList(TesselBroadcastType_BS));
}

}  // namespace
}  // namespace layer_test

// The SDT managers: one single-section SDT per transport stream, read through CSdt and
// compared with libdvbpsi's decode of the same sections.
#include <gtest/gtest.h>

#include <map>

#include "dvbpsi_decode.h"
#include "native/control/tessel/CoreArib/SectionServer/CSdtManager.h"
#include "native/control/tessel/CoreArib/SectionServer/SectionResult.h"
#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"
#include "section_test_util.h"

namespace section_server_test {
namespace {

using Obs = RecordingObserver;
namespace sec = zeph::section;

// Builds the generator's JSON for an SDT section with two services, numbered ts * 4 and ts * 4 +
// 1: stream 0x10 gets ids 64 and 65. The index i also sets the present/following flag,
// free_CA_mode and the service type (1, then 0xC0), so a reader that mixes up the two loops is
// caught. The version goes into the names, so a new version differs in its contents too.
std::string Sdt(int ts, int version, int tableId = 0x42, int last = 0) {
  std::string services;
  for (int i = 0; i < 2; ++i)
    services += std::string(i ? "," : "") + R"({"service_id":)" + std::to_string(ts * 4 + i) +
                R"(,"eit_user_defined_flags":5,"eit_schedule_flag":1,)"
                R"("eit_present_following_flag":)" +
                std::to_string(i) + R"(,"running_status":4,"free_ca_mode":)" + std::to_string(i) +
                R"(,"descriptors":[{"kind":"service","service_type":)" +
                std::to_string(i ? 0xC0 : 1) + R"(,"provider":"PROV","name":"SVC-)" +
                std::to_string(ts) + "-" + std::to_string(i) + "-v" + std::to_string(version) +
                R"("}]})";
  return R"({"kind":"sdt","transport_stream_id":)" + std::to_string(ts) +
         R"(,"original_network_id":32736,"table_id":)" + std::to_string(tableId) +
         R"(,"version":)" + std::to_string(version) + R"(,"last_section_number":)" +
         std::to_string(last) + R"(,"services":[)" + services + "]}";
}

constexpr int kStreams = 17;
// The ids run from 0x10 to 0x20, clear of the 0x40 and 0x41 given to the two extra sections.
constexpr int kFirstTs = 0x10;

// 0..16: seventeen transport streams; 17: a new version of stream 4; 18: an SDT of two
// sections; 19: an SDT other.
const std::vector<Bytes>& GeneratedSdts() {
  // The generator runs on the first call only. The tests pick sections by position, so the order
  // of the pushes below must stay as it is.
  static const std::vector<Bytes> all = [] {
    std::vector<std::string> specs;
    for (int i = 0; i < kStreams; ++i) specs.push_back(Sdt(kFirstTs + i, 0));
    specs.push_back(Sdt(kFirstTs + 4, 1));
    specs.push_back(Sdt(0x40, 0, 0x42, 1));
    specs.push_back(Sdt(0x41, 0, 0x46));
    return section_test::GenMany(specs);
  }();
  return all;
}

// What CSdt reads, in libdvbpsi's terms.
dvbpsi_decode::Sdt ReadSdt(const CSdt* sdt) {
  dvbpsi_decode::Sdt out;
  out.decoded = true;
  out.ts = sdt->getTableIdExtension();
  out.onid = sdt->getOriginalNetworkId();
  out.version = sdt->getVersionNumber();
  for (unsigned i = 0; i < sdt->getNumberOfServiceLoopEntities(); ++i) {
    // Each service starts from a fresh handle, so nothing carries over from the service before.
    LoopHandle h = kFreshLoopHandle;
    // EXPECT and not ASSERT: gtest's fatal assertions need a function returning void.
    EXPECT_EQ(sdt->getServiceLoopHandle(i, &h), 0u);
    dvbpsi_decode::Service s;
    s.id = sdt->getServiceId(&h);
    s.running = sdt->getRunningStatus(&h);
    s.free_ca = sdt->getFreeCAMode(&h);
    s.schedule = sdt->getEITScheduleFlag(&h);
    s.present = sdt->getEITPresentFollowingFlag(&h);
    CServiceDescriptor d;
    // A service without a service descriptor keeps the type and name the struct started with.
    if (sdt->getDescriptor(&h, &d) == 0) {
      s.type = d.getServiceType();
      uint8_t n = 0;
      const unsigned char* name = d.getServiceName(&n);
      s.name = section_test::Str(name, n);
    }
    out.services.push_back(s);
  }
  return out;
}

TEST(SdtManager, SeventeenStreamsGrowTheTableAndReadAsLibdvbpsiDecodesThem) {
  // Declared before the engine, so they outlive it: locals are destroyed in reverse order.
  Obs o, late;
  Engine engine;
  // No stream has the id 0x1234, yet updates for all seventeen are expected: this argument must
  // not select by stream.
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_SDT_ACTUAL, &o, 0x1234), 0u);
  for (int i = 0; i < kStreams; ++i) engine.fake.injectSection(0x11, GeneratedSdts()[i]);
  engine.fake.injectSection(0x11, GeneratedSdts()[3]);   // unchanged: dropped
  engine.fake.injectSection(0x11, GeneratedSdts()[17]);  // a new version replaces stream 4's
  engine.fake.injectSection(0x11, GeneratedSdts()[18]);  // two sections: not held
  engine.fake.injectSection(0x11, GeneratedSdts()[19]);  // SDT other: another filter's
  // The layer has to finish with the injected sections before the drain, or an update could still
  // be queued after it.
  ASSERT_TRUE(engine.fake.waitIdle(5000));
  engine.drain();

  // One update per transport stream and version.
  std::map<unsigned short, int> updates;
  for (auto& e : o.events()) {
    EXPECT_EQ(e.kind, Obs::kUpdate);
    ++updates[e.ext];
  }
  // Exactly seventeen ids also shows that 0x40 and 0x41 reached no observer.
  ASSERT_EQ(updates.size(), size_t(kStreams));
  // Stream 0x14 came in versions 0 and 1 and counts two updates; the repeat of stream 0x13 must
  // not raise its count above one.
  for (auto& [ts, n] : updates) EXPECT_EQ(n, ts == kFirstTs + 4 ? 2 : 1) << ts;

  auto* m = static_cast<CSdtManager*>(engine.manager(TesselSectionType_SDT_ACTUAL));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->entryCapacity(), 24u);
  // Still seventeen after eighteen accepted sections: the new version took its predecessor's entry
  // and did not add one.
  EXPECT_EQ(m->entryCount(), unsigned(kStreams));

  const CSdt** sdts = nullptr;
  unsigned int count = 0;
  // An id of 0 asks for every held stream.
  ASSERT_EQ(m->getSection(&sdts, &count, 0, 0), 0u);
  ASSERT_EQ(count, unsigned(kStreams));
  for (unsigned i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    // Entries are expected in order of arrival, with the new version in the old one's place: entry
    // 4 holds section 17, not section 4.
    const Bytes& input = GeneratedSdts()[i == 4 ? 17 : i];
    const unsigned char* data = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(sdts[i]->getSectionData(&data, &length), 0u);
    EXPECT_EQ(Bytes(data, data + length), input);
    const auto expected = dvbpsi_decode::DecodeSdt(input);
    ASSERT_TRUE(expected.decoded);
    const auto read = ReadSdt(sdts[i]);
    EXPECT_EQ(read.ts, expected.ts);
    EXPECT_EQ(read.onid, expected.onid);
    EXPECT_EQ(read.version, expected.version);
    ASSERT_EQ(read.services.size(), expected.services.size());
    for (size_t k = 0; k < read.services.size(); ++k) {
      EXPECT_EQ(read.services[k].id, expected.services[k].id);
      EXPECT_EQ(read.services[k].type, expected.services[k].type);
      EXPECT_EQ(read.services[k].name, expected.services[k].name);
      EXPECT_EQ(read.services[k].running, expected.services[k].running);
      EXPECT_EQ(read.services[k].free_ca, expected.services[k].free_ca);
      EXPECT_EQ(read.services[k].schedule, expected.services[k].schedule);
      EXPECT_EQ(read.services[k].present, expected.services[k].present);
    }
    // The ARIB flags libdvbpsi does not decode: EIT_user_defined_flags 5.
    LoopHandle h = kFreshLoopHandle;
    // The second service, index 1, is enough here: both services are generated with the same
    // flags.
    ASSERT_EQ(sdts[i]->getServiceLoopHandle(1, &h), 0u);
    // 5 is binary 101, which the three getters below split into H = 1, M = 0 and L = 1.
    EXPECT_EQ(sdts[i]->getEITUserDefinedFlags(&h), 5);
    EXPECT_EQ(sdts[i]->getH_EITFlag(&h), 1);
    EXPECT_EQ(sdts[i]->getM_EITFlag(&h), 0);
    EXPECT_EQ(sdts[i]->getL_EITFlag(&h), 1);
    EXPECT_GT(sdts[i]->getDescriptorsLoopLength(&h), 0u);
    CLogoTransmissionDescriptor logo;
    // The loop holds a service descriptor only, so asking for another kind must report that it is
    // not there.
    EXPECT_EQ(sdts[i]->getDescriptor(&h, &logo), sec::kNotHeld);
    // Two services have indexes 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(sdts[i]->getServiceLoopHandle(2, &h), sec::kBadIndex);
  }

  // One stream by its transport_stream_id.
  ASSERT_EQ(m->getSection(&sdts, &count, kFirstTs + 9, 0), 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(sdts[0]->getTableIdExtension(), kFirstTs + 9);
  // The stream is held, but the last argument is now 1 where the calls above pass 0.
  EXPECT_EQ(m->getSection(&sdts, &count, kFirstTs + 9, 1), sec::kOtherTable);
  // 0x40 is the stream of the two-section SDT, which was never stored.
  EXPECT_EQ(m->getSection(&sdts, &count, 0x40, 0), sec::kBadSection);
  // The cast gives the null pointer the SDT type, by which the getSection overload is chosen.
  EXPECT_EQ(m->getSection(static_cast<const CSdt***>(nullptr), &count, 0, 0), sec::kNullArgument);

  // A later subscriber hears of every held stream.
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_SDT_ACTUAL, &late, 0), 0u);
  ASSERT_TRUE(late.await(Obs::kUpdate, kStreams));
  engine.drain();
  // Checked after a drain, since the wait above returns at the seventeenth update and would not
  // notice an eighteenth.
  EXPECT_EQ(late.events().size(), size_t(kStreams));
  for (Obs* x : {&o, &late})
    EXPECT_EQ(engine.server.unsubscribe(TesselSectionType_SDT_ACTUAL, x, 0), 0u);
}

TEST(SdtManager, OtherKeepsTheSdtOtherTable) {
  Obs o;
  Engine engine;
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_SDT_OTHER, &o, 0), 0u);
  engine.fake.injectSection(0x11, GeneratedSdts()[0]);  // actual: not this filter's
  engine.fake.injectSection(0x11, GeneratedSdts()[19]);
  ASSERT_TRUE(o.await(Obs::kUpdate, 1));
  ASSERT_TRUE(engine.fake.waitIdle(5000));
  engine.drain();
  // The await is already met by one update; the idle wait and the drain give a wrongly passed SDT
  // actual time to show up here.
  ASSERT_EQ(o.events().size(), 1u);
  EXPECT_EQ(o.events()[0].ext, 0x41);
  const CSdt** sdts = nullptr;
  unsigned int count = 0;
  ASSERT_EQ(engine.manager(TesselSectionType_SDT_OTHER)->getSection(&sdts, &count, 0x41, 0), 0u);
  EXPECT_EQ(sdts[0]->getTableId(), 0x46);
  EXPECT_EQ(engine.server.unsubscribe(TesselSectionType_SDT_OTHER, &o, 0), 0u);
}

// An entry holds 1024 bytes: a longer section is refused whole, whatever it says of itself.
TEST(SdtManager, RefusesWhatDoesNotFitAnEntry) {
  CEventDispatcher dispatcher;
  ASSERT_EQ(dispatcher.initialize(), 0u);
  // The manager is driven directly, without server or layer, which is why update gets a null
  // filter below.
  CSdtActualManager m(&dispatcher);
  ASSERT_EQ(m.initialize(false), 0u);
  // The two oversized buffers go first and the one that just fits last, so the final count of 1
  // shows that the refused ones left nothing behind.
  for (const unsigned size : {1025u, 4096u, 1024u}) {
    Bytes padded = GeneratedSdts()[size == 1024 ? 1 : 0];
    // Only the buffer grows. The section's own length field still gives the short generated
    // length, so the refusal must come from the size passed in.
    padded.resize(size, 0xFF);
    EXPECT_EQ(m.update(nullptr, padded.data(), size), size > 1024 ? sec::kBadSection : sec::kOk)
        << size;
  }
  EXPECT_EQ(m.entryCount(), 1u);
  // The manager goes first, as it was built on the dispatcher.
  m.finalize();
  dispatcher.finalize();
}

}  // namespace
}  // namespace section_server_test

// The service scanner: a terrestrial NIT, SDT and BIT through the fake layer merged into the
// channel records of a table (three-digit and remote-control numbers, names of the stream's own
// SDT although another stream's came first, broadcaster data), the mobile-multimedia rules on
// the NIT step alone, and a stop that leaves nothing subscribed.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "native/control/tessel/Core/CCoreAribFactory.h"
#include "native/control/tessel/CoreArib/SectionServer/CPsiTables.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/CoreArib/ServiceScanner/CCoreAribServiceScanner.h"
#include "native/control/tessel/CoreArib/tests/core_arib_rig.h"
#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Notes is the first base, so it is built before the rig and destroyed after it, and a
// notification posted during teardown still finds its observer. The destructor body stops the
// scanner while the factory, server and layer of the rig are still there.
struct Engine : core_arib_test::Notes, core_arib_test::Rig {
  ICoreAribServiceScanner* scanner = component<ICoreAribServiceScanner>({0, 3, "any"});

  Engine() {
    EXPECT_TRUE(ready());
    // Observers are attached before the streamer starts, so no notification can slip by unseen.
    EXPECT_TRUE(attach(scanner->getNotificationCenter(), {0, 1}));
    start();
  }
  ~Engine() { scanner->stop(); }
  void drain() { EXPECT_TRUE(settled()); }
};

// The expected record in plain values, compared field by field so that a failure names the field
// that differs.
struct Want {
  unsigned service, ts, type, three_digit, remote;
  std::string ts_name, name;
  unsigned terrestrial_broadcaster;
};

// A null pointer becomes an empty string, so a record without a TS name compares equal to "".
std::string Str(const unsigned char* p, unsigned n) {
  return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

// Sends the NIT, which lists the services, then the SDTs and the BIT, which add to them, and
// compares the finished records after all three have been reported as taken.
TEST(CoreAribServiceScanner, TerrestrialNitSdtAndBitMerged) {
  Engine e;
  ASSERT_EQ(e.scanner->start(TesselBroadcastType_TERRESTRIAL), 0u);
  // The ids are decimal here and hex below: 32736 is 0x7FE0, 32744 is 0x7FE8, 1032 is 0x408, 1416
  // is 0x588 and 1280 is 0x500. Service 1035, of type 153, is listed in the NIT but gets no
  // record, so six listed services give five records.
  const auto s = section_test::GenMany({
      R"({"kind":"nit","network_id":32736,"transport_streams":[)"
      R"({"transport_stream_id":32736,"original_network_id":32736,"descriptors":[)"
      R"({"kind":"ts_information","remote_control_key_id":3,"ts_name":"TSNAME","transmission_types":[]},)"
      R"({"kind":"service_list","services":[[1032,1],[1416,1],[1033,192],[1034,164],[1035,153]]}]},)"
      R"({"transport_stream_id":32744,"original_network_id":32736,"descriptors":[)"
      R"({"kind":"service_list","services":[[1280,1]]}]}]})",
      // Another stream's SDT first: the manager then holds it as its first entry.
      R"({"kind":"sdt","transport_stream_id":32744,"original_network_id":32736,"services":[)"
      R"({"service_id":1280,"descriptors":[{"kind":"service","service_type":1,"provider":"P","name":"OTHER"}]}]})",
      R"({"kind":"sdt","transport_stream_id":32736,"original_network_id":32736,"services":[)"
      R"({"service_id":1032,"descriptors":[{"kind":"service","service_type":1,"provider":"P","name":"ONE"}]},)"
      R"({"service_id":1416,"descriptors":[{"kind":"service","service_type":1,"provider":"P","name":"TWO"}]}]})",
      R"({"kind":"bit","original_network_id":32736,"broadcasters":[{"broadcaster_id":1,"descriptors":[)"
      R"({"kind":"extended_broadcaster","broadcaster_type":1,"terrestrial_broadcaster_id":77,)"
      R"("affiliation_ids":[5,6]}]}]})",
  });
  e.fake.injectSection(0x10, s[0]);
  // The services must be in the list before the tables that complete them are sent.
  ASSERT_TRUE(e.await(0, CCoreAribServiceScanner::kNitTaken));
  e.drain();
  e.fake.injectSection(0x11, s[1]);
  // Without this wait the two SDTs could be handled close together, and the case of another
  // stream's SDT being held first would not be certain.
  e.drain();
  e.fake.injectSection(0x11, s[2]);
  e.fake.injectSection(0x24, s[3]);
  // Notes are kept once posted, so the two waits work whichever of the SDT and the BIT is taken
  // first.
  ASSERT_TRUE(e.await(0, CCoreAribServiceScanner::kSdtActualTaken));
  ASSERT_TRUE(e.await(0, CCoreAribServiceScanner::kBitTaken));

  // 0x408: key 3 gives 31; 0x588 adds 200 x 3. The second stream has no TS information: no
  // key id and no name carry over to it.
  const std::vector<Want> want = {
      {0x408, 0x7FE0, TesselServiceType_DigitalTV, 31, 3, "TSNAME", "ONE", 77},
      {0x588, 0x7FE0, TesselServiceType_DigitalTV, 631, 3, "TSNAME", "TWO", 77},
      {0x409, 0x7FE0, TesselServiceType_Data, 32, 3, "TSNAME", "", 77},
      {0x40A, 0x7FE0, TesselServiceType_Engineering, 33, 3, "TSNAME", "", 77},
      {0x500, 0x7FE8, TesselServiceType_DigitalTV, 401, 0, "", "OTHER", 77},
  };
  // The list is read under the scanner's lock. Numbers and strings are copied into got, so the
  // comparisons after unlock() touch no record.
  ASSERT_EQ(e.scanner->lock(), 0u);
  const auto records = zeph::section::listElements<CTesselChannel>(e.scanner->list());
  std::vector<Want> got;
  for (const CTesselChannel* c : records) {
    got.push_back({c->getServiceID(), c->getTransportStreamID(),
                   static_cast<unsigned>(c->getServiceType()), c->get3DigitalNumber(),
                   c->getRemoteControlNumber(), Str(c->getTSName(), c->getTsNameLength()),
                   Str(c->getServiceName(), c->getServiceNameLength()),
                   c->getTerrestrialBroadcasterID()});
    // Both streams have the original network id that the BIT names, so its two affiliation ids
    // reach every record, also those of stream 0x7FE8.
    EXPECT_EQ(c->getAffiliationIdNum(), 2);
    EXPECT_EQ(c->getNetworkID(), 0x7FE0);
  }
  ASSERT_EQ(e.scanner->unlock(), 0u);
  // Fatal on purpose, since the loop and the name checks index both vectors.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].service, want[i].service);
    EXPECT_EQ(got[i].ts, want[i].ts);
    EXPECT_EQ(got[i].type, want[i].type);
    // The expected numbers fit 200 times bits 7 and 8 of the service id, plus ten times the key,
    // plus the low three bits, plus one. 0x40A with key 3 gives 0 + 30 + 2 + 1 = 33; 0x500 without
    // a key gives 400 + 0 + 0 + 1 = 401.
    EXPECT_EQ(got[i].three_digit, want[i].three_digit);
    EXPECT_EQ(got[i].remote, want[i].remote);
    EXPECT_EQ(got[i].ts_name, want[i].ts_name);
    EXPECT_EQ(got[i].terrestrial_broadcaster, want[i].terrestrial_broadcaster);
  }
  // The names of the SDT of each event's own stream, whichever the manager holds first.
  EXPECT_EQ(got[0].name, "ONE");
  EXPECT_EQ(got[1].name, "TWO");
  EXPECT_EQ(got[2].name, "");

  ASSERT_EQ(e.scanner->stop(), 0u);
  // Stopping a scanner that is already stopped succeeds too; the Engine destructor relies on this
  // when it stops once more.
  EXPECT_EQ(e.scanner->stop(), 0u);
  // Filters are looked at only after the layer has finished disposing of them. Filters on other
  // PIDs may stay; on these three none may be both attached and started.
  EXPECT_TRUE(e.fake.waitDisposed(20000));
  for (auto& f : e.fake.liveFilters())
    EXPECT_FALSE(f.attached && f.started && (f.pid == 0x10 || f.pid == 0x11 || f.pid == 0x24))
        << f.pid;
}

// A section held in the test, read through the manager's wrapper.
struct HeldNit {
  // The order of the members matters: data and length are taken from bytes after the move, and nit
  // is given the addresses of both, so they have to be declared before it.
  Bytes bytes;
  const unsigned char* data;
  unsigned int length;
  CNit nit{&data, &length};
  explicit HeldNit(Bytes b)
      : bytes(std::move(b)), data(bytes.data()), length(static_cast<unsigned>(bytes.size())) {}
};

// Calls nitStep() directly on a scanner of its own, with no section injected, so there is nothing
// to wait for between a step and its check.
TEST(CoreAribServiceScanner, MobileMultimediaNit) {
  Engine e;
  // Made outside the factory, so the test itself calls init() and fin(). Being declared after the
  // engine, it is destroyed first, while the server it was given still exists.
  std::unique_ptr<CCoreComponentBase> owner(CCoreAribServiceScanner::create(nullptr, e.server));
  auto* scanner = static_cast<CCoreAribServiceScanner*>(owner.get());
  ASSERT_EQ(scanner->init(), 0u);
  ASSERT_EQ(scanner->start(TesselBroadcastType_MOBILE_MULTIMEDIA), 0u);
  // Pairs key 7 with service 0x8123, which is where the remote-control number checked below comes
  // from.
  const RemoconTable table[] = {{7, 0x8123}};
  scanner->setRemoconTable(table, 1);
  // The first NIT lists 0x7FFF, 0x9000 and 0x8123, and only the last becomes a record. The second
  // has the broadcasting flag set to 1 and no streams.
  auto nits = section_test::GenMany(
      {R"({"kind":"nit","network_id":1,"network_descriptors":[{"kind":"system_management",)"
       R"("broadcasting_flag":0,"broadcasting_identifier":10,"additional_broadcasting_identification":1}],)"
       R"("transport_streams":[{"transport_stream_id":2,"original_network_id":1,"descriptors":[)"
       R"({"kind":"terrestrial_delivery_system","area_code":1,"guard_interval":1,"transmission_mode":2,"frequencies":[1473]},)"
       R"({"kind":"service_list","services":[[32767,1],[36864,1],[33059,1]]}]}]})",
       R"({"kind":"nit","network_id":1,"network_descriptors":[{"kind":"system_management",)"
       R"("broadcasting_flag":1,"broadcasting_identifier":10,"additional_broadcasting_identification":1}],)"
       R"("transport_streams":[]})"});
  HeldNit good(nits[0]);
  scanner->nitStep(&good.nit);
  ASSERT_EQ(scanner->lock(), 0u);
  auto records = zeph::section::listElements<CTesselChannel>(scanner->list());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->getServiceID(), 0x8123);
  // The descriptor counts in sevenths of a megahertz: 1473 / 7 MHz is 210428571 Hz with the
  // fraction dropped.
  EXPECT_EQ(records[0]->getPhysicalFrequency(), 210428571u);
  // For this broadcast type the number is the service id itself, not one computed from a key.
  EXPECT_EQ(records[0]->get3DigitalNumber(), 0x8123u);
  EXPECT_EQ(records[0]->getRemoteControlNumber(), 7u);
  scanner->unlock();
  HeldNit refused(nits[1]);
  scanner->nitStep(&refused.nit);
  // The record of the first NIT must not survive the second; the list is emptied rather than left
  // as it was.
  EXPECT_EQ(scanner->list()->getSize(), 0u);
  ASSERT_EQ(scanner->stop(), 0u);
  scanner->fin();
}

}  // namespace

// The BIT and SDTT managers through the fake layer: contents read through CBit and CSdtt
// against the generator's input, one filter for all SDTT keys of a PID, and SDTTs of
// another table_id_extension ignored.
#include <gtest/gtest.h>

#include <cstring>

#include "native/control/tessel/CoreArib/SectionServer/CSiManagers.h"
#include "native/control/tessel/CoreArib/SectionServer/SectionResult.h"
#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"
#include "section_test_util.h"

namespace section_server_test {
namespace {

using Obs = RecordingObserver;

// Builds the generator's JSON for one SDTT with two content groups. Only the table_id_extension,
// the version and the first group's new_version vary; the other numbers are the ones the SDTT test
// reads back. Group 1 has two schedules and one raw descriptor, tag 201 (0xC9), while group 2 has
// neither, so the empty loops are covered as well.
std::string Sdtt(int ext, int version, int new_version) {
  return R"({"kind":"sdtt","table_id_ext":)" + std::to_string(ext) +
         R"(,"transport_stream_id":32736,"original_network_id":32737,"service_id":1024,)"
         R"("version":)" +
         std::to_string(version) +
         R"(,"contents":[{"group":1,"target_version":291,"new_version":)" +
         std::to_string(new_version) +
         R"(,"download_level":1,"version_indicator":2,"schedule_timeshift_information":3,)"
         R"("schedules":[[[2024,3,10,3,0,0],[0,30,0]],[[2024,3,11,3,0,0],[1,0,0]]],)"
         R"("descriptors":[{"kind":"raw_descriptor","tag":201,"body":"hex:0102"}]},)"
         R"({"group":2,"target_version":1,"new_version":2,"schedules":[],"descriptors":[]}]})";
}

// Generated once, on first use, and shared by both tests, which pick sections by position: 0 is
// the BIT and 1 to 3 are the SDTTs. Sections 1 and 3 share extension 0xFF01 but move from version
// 0 to 1 and from new_version 0x124 to 0x125, so the later one counts as an update.
const std::vector<Bytes>& GeneratedSiSections() {
  static const std::vector<Bytes> all = section_test::GenMany({
      R"({"kind":"bit","original_network_id":32736,"broadcast_view_propriety":1,)"
      R"("first_descriptors":[{"kind":"si_parameter","parameter_version":1,"update_time":49273,)"
      R"("tables":[[64,"hex:0a"]]}],"broadcasters":[{"broadcaster_id":1,"descriptors":[)"
      R"({"kind":"extended_broadcaster","broadcaster_type":1,"terrestrial_broadcaster_id":4660}]},)"
      R"({"broadcaster_id":2,"descriptors":[]}]})",
      Sdtt(0xFF01, 0, 0x124),
      Sdtt(0xFF03, 0, 0x200),
      Sdtt(0xFF01, 1, 0x125),
  });
  return all;
}

// The same BIT is injected twice and must be reported once; the rest reads the held section
// through CBit.
TEST(BitManager, ContentsThroughTheWrapper) {
  Obs o;
  Engine engine;
  // The key 9 plays no part for a BIT: the manager is later looked up, and the subscription ended,
  // with key 0.
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_BIT, &o, 9), 0u);
  engine.fake.injectSection(0x24, GeneratedSiSections()[0]);
  engine.fake.injectSection(0x24, GeneratedSiSections()[0]);
  ASSERT_TRUE(o.await(Obs::kUpdate, 1));
  // Waiting for one update can't show that a second never comes. The layer must go idle and the
  // stacked events must be delivered before the count means anything.
  ASSERT_TRUE(engine.fake.waitIdle(5000));
  engine.drain();
  EXPECT_EQ(o.count(Obs::kUpdate), 1u);
  EXPECT_EQ(o.events()[0].section, GeneratedSiSections()[0]);
  const CBit* bit = nullptr;
  ASSERT_EQ(engine.manager(TesselSectionType_BIT)->getSection(&bit), 0u);
  EXPECT_EQ(bit->getNumberOfFirstDescriptors(), 1u);
  CSiParameterDescriptor parameter;
  EXPECT_EQ(bit->getDescriptor(&parameter), 0u);
  EXPECT_EQ(parameter.getDescriptorTag(), 0xD7);
  CSiPrimeTsDescriptor prime;
  // A descriptor missing from the first loop gives kBadSection, whereas one missing from a
  // broadcaster's loop gives kNoDescriptor below.
  EXPECT_EQ(bit->getDescriptor(&prime), zeph::section::kBadSection);
  ASSERT_EQ(bit->getNumberOfLoopEntities(), 2u);
  LoopHandle h = kFreshLoopHandle;
  ASSERT_EQ(bit->getLoopHandle(0, &h), 0u);
  EXPECT_EQ(bit->getBroadcasterId(&h), 1);
  CExtendedBroadcasterDescriptor extended;
  EXPECT_EQ(bit->getDescriptor(&h, &extended), 0u);
  CServiceListDescriptor services;
  EXPECT_EQ(bit->getDescriptor(&h, &services), zeph::section::kNoDescriptor);
  // The same handle is moved on from broadcaster 1 to broadcaster 2. With two entries, index 2 is
  // the first one out of range.
  ASSERT_EQ(bit->getLoopHandle(1, &h), 0u);
  EXPECT_EQ(bit->getBroadcasterId(&h), 2);
  EXPECT_EQ(bit->getLoopHandle(2, &h), zeph::section::kBadIndex);
  EXPECT_EQ(engine.server.unsubscribe(TesselSectionType_BIT, &o, 0), 0u);
}

// Three subscriptions on two PIDs: 0xFF01 and 0xFF02 for SDTT, and 0xFF01 for SDTT_STRONG.
// Sections must reach an observer only if both the PID and the table_id_extension match.
TEST(SdttManager, KeysShareOneFilterPerPidAndOtherExtensionsAreIgnored) {
  Obs first, other, strong;
  Engine engine;
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_SDTT, &first, 0xFF01), 0u);
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_SDTT, &other, 0xFF02), 0u);
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_SDTT_STRONG, &strong, 0xFF01), 0u);
  auto live = engine.fake.liveFilters();
  ASSERT_EQ(live.size(), 2u);  // one per PID, whatever the keys
  // The sum checks both PIDs without relying on the order in which the filters are listed.
  EXPECT_EQ(live[0].pid + live[1].pid, 0x23 + 0x28);
  engine.fake.injectSection(0x23, GeneratedSiSections()[1]);
  engine.fake.injectSection(0x23, GeneratedSiSections()[2]);  // table_id_extension 0xFF03: nobody's
  engine.fake.injectSection(0x23, GeneratedSiSections()[3]);
  engine.fake.injectSection(0x28, GeneratedSiSections()[1]);
  ASSERT_TRUE(first.await(Obs::kUpdate, 2));
  ASSERT_TRUE(strong.await(Obs::kUpdate, 1));
  // Needed for the counts below: an event wrongly sent to `other`, or a surplus one for `first`,
  // would have been recorded by the time drain returns.
  ASSERT_TRUE(engine.fake.waitIdle(5000));
  engine.drain();
  EXPECT_EQ(first.count(Obs::kUpdate), 2u);
  EXPECT_EQ(other.count(Obs::kUpdate), 0u);
  EXPECT_EQ(strong.count(Obs::kUpdate), 1u);
  EXPECT_EQ(first.events()[1].section, GeneratedSiSections()[3]);

  ISectionManager* m = engine.server.proxy(TesselSectionType_SDTT_STRONG)->findManager(0xFF01);
  TesselSectionType type{};
  ASSERT_EQ(m->getSectionType(&type), 0u);
  // A manager found through the SDTT_STRONG proxy still reports SDTT, which is why
  // ReadThroughWrapper needs no case of its own for the strong type.
  EXPECT_EQ(type, TesselSectionType_SDTT);
  const CSdtt* sdtt = nullptr;
  ASSERT_EQ(m->getSection(&sdtt), 0u);
  EXPECT_EQ(sdtt->getTransportStreamId(), 32736);
  EXPECT_EQ(sdtt->getOriginalNetworkId(), 32737);
  EXPECT_EQ(sdtt->getServiceId(), 1024);
  ASSERT_EQ(sdtt->getNumberOfLoopEntities(), 2u);
  LoopHandle h = kFreshLoopHandle;
  ASSERT_EQ(sdtt->getLoopHandle(0, &h), 0u);
  EXPECT_EQ(sdtt->getGroupId(&h), 1);
  EXPECT_EQ(sdtt->getTargetVersion(&h), 291);
  // PID 0x28 received only section 1, so its manager still holds 0x124 although the one on PID
  // 0x23 has gone on to 0x125.
  EXPECT_EQ(sdtt->getNewVersion(&h), 0x124);
  EXPECT_EQ(sdtt->getDownloadLevel(&h), 1);
  EXPECT_EQ(sdtt->getVersionIndicator(&h), 2);
  EXPECT_EQ(sdtt->getScheduleTimeShiftInformation(&h), 3);
  ASSERT_EQ(sdtt->getNumberOfScheduleEntries(&h), 2u);
  unsigned int n = 0;
  const unsigned char* start = sdtt->getStartTime(&h, 1, &n);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(n, 5u);
  // The duration is three BCD bytes, so the generator's [0,30,0] reads as 00 30 00. The start time
  // above takes five bytes.
  const unsigned char* duration = sdtt->getDuration(&h, 0, &n);
  ASSERT_NE(duration, nullptr);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(std::memcmp(duration, "\x00\x30\x00", 3), 0);
  // Both an index past the two schedules and a null length pointer give a null result.
  EXPECT_EQ(sdtt->getStartTime(&h, 2, &n), nullptr);
  EXPECT_EQ(sdtt->getStartTime(&h, 0, nullptr), nullptr);
  CDownloadContentDescriptor download;
  EXPECT_EQ(sdtt->getDescriptor(&h, &download, 0), 0u);
  // The last argument picks among matching descriptors. Group 1 holds one, so index 0 succeeds and
  // index 1 is not held; a null output gives kBadIndex.
  EXPECT_EQ(sdtt->getDescriptor(&h, &download, 1), zeph::section::kNotHeld);
  EXPECT_EQ(sdtt->getDescriptor(&h, nullptr, 0), zeph::section::kBadIndex);
  ASSERT_EQ(sdtt->getLoopHandle(1, &h), 0u);
  EXPECT_EQ(sdtt->getNumberOfScheduleEntries(&h), 0u);
  EXPECT_EQ(sdtt->getLoopHandle(2, &h), zeph::section::kBadIndex);

  EXPECT_EQ(engine.server.unsubscribe(TesselSectionType_SDTT, &first, 0xFF01), 0u);
  EXPECT_EQ(engine.server.unsubscribe(TesselSectionType_SDTT, &other, 0xFF02), 0u);
  EXPECT_EQ(engine.server.unsubscribe(TesselSectionType_SDTT_STRONG, &strong, 0xFF01), 0u);
  // Checked without a wait, so both filters must be gone by the time the last unsubscribe returns.
  EXPECT_TRUE(engine.fake.liveFilters().empty());
}

}  // namespace
}  // namespace section_server_test

// The CDT manager: six sections of one download_data_id per version, read through six CCdt.
#include <gtest/gtest.h>

#include "native/control/tessel/CoreArib/SectionServer/CSiManagers.h"
#include "native/control/tessel/CoreArib/SectionServer/SectionResult.h"
#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"
#include "section_test_util.h"

namespace section_server_test {
namespace {

using Obs = RecordingObserver;
namespace sec = zeph::section;

// Builds the JSON spec of one CDT section for the generator. data is pasted in unescaped, so it
// must hold no quote or backslash. Everything but the five arguments is fixed, and the test below
// checks those fixed values again, so change both together.
std::string Cdt(int id, int version, int number, int last, const std::string& data) {
  return R"({"kind":"cdt","download_data_id":)" + std::to_string(id) +
         R"(,"original_network_id":32736,"data_type":1,"version":)" + std::to_string(version) +
         R"(,"section_number":)" + std::to_string(number) + R"(,"last_section_number":)" +
         std::to_string(last) +
         R"(,"descriptors":[{"kind":"raw_descriptor","tag":13,"body":"hex:0102"}],)"
         R"("module":{"logo_type":5,"logo_id":511,"logo_version":291,"data":")" +
         data + R"("}})";
}

// Generates the sections once and shares them. Indexes 0 to 5 equal the section numbers and the
// test picks the rest by position, so add new specs at the end.
const std::vector<Bytes>& GeneratedCdts() {
  static const std::vector<Bytes> all = [] {
    std::vector<std::string> specs;
    for (int n = 0; n < 6; ++n) specs.push_back(Cdt(0x42, 0, n, 5, "logo" + std::to_string(n)));
    specs.push_back(Cdt(0x42, 1, 2, 5, "new"));    // 6: a new version
    specs.push_back(Cdt(0x42, 0, 0, 4, "five"));   // 7: a CDT of five sections
    specs.push_back(Cdt(0x43, 0, 0, 5, "other"));  // 8: another download_data_id
    return section_test::GenMany(specs);
  }();
  return all;
}

TEST(CdtManager, SixSectionsPerVersionPartialThenUpdate) {
  // Declared before the engine, so the observers are destroyed after it.
  Obs o, late;
  Engine engine;
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_CDT, &o, 0x42), 0u);
  // Section 2 is held back and the others come out of order, so the table stays incomplete until
  // index 2 is injected.
  for (int n : {3, 0, 1, 5, 4}) engine.fake.injectSection(0x29, GeneratedCdts()[n]);
  engine.fake.injectSection(0x29, GeneratedCdts()[7]);  // refused
  engine.fake.injectSection(0x29, GeneratedCdts()[8]);  // not this manager's
  engine.fake.injectSection(0x29, GeneratedCdts()[2]);  // completes the table
  engine.fake.injectSection(0x29, GeneratedCdts()[4]);  // a seventh copy: nothing
  ASSERT_TRUE(o.await(Obs::kUpdate, 1));
  // The update alone does not show that the repeated section 4 was handled. Going idle and
  // draining first lets the exact count below catch a surplus event.
  ASSERT_TRUE(engine.fake.waitIdle(5000));
  engine.drain();
  auto events = o.events();
  ASSERT_EQ(events.size(), 6u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(events[i].kind, Obs::kPartial) << i;
  EXPECT_EQ(events[5].kind, Obs::kUpdate);
  EXPECT_EQ(events[5].ext, 0x42);
  // The update carries the number of the section that filled the last gap.
  EXPECT_EQ(events[5].number, 2);

  ISectionManager* m = engine.server.proxy(TesselSectionType_CDT)->findManager(0x42);
  const CCdt** cdts = nullptr;
  // count goes in as the room offered: five is too few for six sections, six is accepted.
  unsigned int count = 5;
  EXPECT_EQ(m->getSection(&cdts, &count), sec::kNullArgument);
  count = 6;
  ASSERT_EQ(m->getSection(&cdts, &count), 0u);
  for (int n = 0; n < 6; ++n) {
    const unsigned char* data = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(cdts[n]->getSectionData(&data, &length), 0u) << n;
    EXPECT_EQ(Bytes(data, data + length), GeneratedCdts()[n]);
    EXPECT_EQ(cdts[n]->getDownloadDataId(), 0x42);
    EXPECT_EQ(cdts[n]->getOriginalNetworkId(), 32736);
    EXPECT_EQ(cdts[n]->getLogoId(), 511);
    EXPECT_EQ(cdts[n]->getLogoVersion(), 291);
    // One tag byte, one length byte and the two body bytes.
    EXPECT_EQ(cdts[n]->getDescriptorsLoopLength(), 4);
    unsigned short logo_length = 0;
    const unsigned char* logo = cdts[n]->getLogoData(&logo_length);
    ASSERT_NE(logo, nullptr);
    // Section 3 was sent first, yet slot 3 must hold "logo3": slots follow section numbers, not
    // arrival.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(logo), logo_length),
              "logo" + std::to_string(n));
  }

  // A late subscriber hears of the complete table at once.
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_CDT, &late, 0x42), 0u);
  ASSERT_TRUE(late.await(Obs::kUpdate, 1));

  // A section of a new version empties the slots of the old one.
  engine.fake.injectSection(0x29, GeneratedCdts()[6]);
  // Counts from the start: five partials from the first fill, and the sixth from this section.
  ASSERT_TRUE(o.await(Obs::kPartial, 6));
  engine.drain();
  count = 6;
  ASSERT_EQ(m->getSection(&cdts, &count), 0u);
  const unsigned char* data = nullptr;
  unsigned int length = 0;
  EXPECT_EQ(cdts[2]->getSectionData(&data, &length), 0u);
  EXPECT_EQ(cdts[2]->getVersionNumber(), 1);
  EXPECT_NE(cdts[0]->getSectionData(&data, &length), 0u);  // emptied
  for (Obs* x : {&o, &late})
    EXPECT_EQ(engine.server.unsubscribe(TesselSectionType_CDT, x, 0x42), 0u);
}

}  // namespace
}  // namespace section_server_test

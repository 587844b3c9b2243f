// Linked descriptions kept per original service id: descriptions read from LDT sections in
// order with at most 16 extended event descriptors each (copies that outlive the sections),
// an entry without any emptying the array, and updates ignored while not scanning.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "native/control/tessel/CoreArib/SectionServer/CLdtManager.h"
#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"
#include "native/control/tessel/Tessel/Scan/CTesselLdtScan.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An LDT section of original service 0x400 with descriptions {id, number of descriptors}.
std::string LdtSpec(int section, int last, std::vector<std::pair<int, int>> descriptions) {
  std::string list;
  for (auto [id, count] : descriptions) {
    std::string ds;
    for (int k = 0; k < count; ++k)
      ds += (k ? "," : "") + (R"({"kind":"extended_event","number":)" + std::to_string(k % 16) +
                              R"(,"items":[["D","T)" + std::to_string(id * 100 + k) + R"("]]})");
    list += (list.empty() ? "" : ",") +
            (R"({"description_id":)" + std::to_string(id) + R"(,"descriptors":[)" + ds + "]}");
  }
  return R"({"kind":"ldt","original_service_id":1024,"transport_stream_id":32736,)"
         R"("original_network_id":32736,"section_number":)" +
         std::to_string(section) + R"(,"last_section_number":)" + std::to_string(last) +
         R"(,"descriptions":[)" + list + "]}";
}

// The sections as the collector hands them over: wrappers valid during the call.
struct Held {
  std::vector<Bytes> bytes;
  std::vector<const unsigned char*> data;
  std::vector<unsigned int> lengths;
  std::vector<std::unique_ptr<CLdt>> ldts;
  std::vector<const CLdt*> list;
  explicit Held(std::vector<Bytes> b) : bytes(std::move(b)) {
    data.resize(bytes.size());
    lengths.resize(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
      data[i] = bytes[i].data();
      lengths[i] = static_cast<unsigned>(bytes[i].size());
      ldts.push_back(std::make_unique<CLdt>(&data[i], &lengths[i]));
      list.push_back(ldts.back().get());
    }
  }
};

class Counter : public CTesselLdtUpdateHandler {
 public:
  void update(unsigned short id) override { ids.push_back(id); }
  std::vector<unsigned short> ids;
};

TEST(TesselLdtScan, DescriptionsInSectionOrderBoundedAndCopied) {
  Counter counter;
  CTesselLdtScan scan(&counter);
  ASSERT_EQ(scan.initialize(), 0);
  auto sections = std::make_unique<Held>(section_test::GenMany(
      {LdtSpec(0, 1, {{1, 1}, {2, 2}, {3, 20}}), LdtSpec(1, 1, {{4, 1}, {5, 1}, {6, 3}})}));
  // Not scanning: nothing is kept and nobody is told.
  scan.update(0x400, sections->list.data(), 2);
  EXPECT_EQ(scan.getLdtArray(0x400), nullptr);
  EXPECT_TRUE(counter.ids.empty());

  scan.setScanning(true);
  scan.update(0x400, sections->list.data(), 2);
  EXPECT_EQ(counter.ids, std::vector<unsigned short>{0x400});
  sections.reset();  // the descriptions hold copies
  scan.setScanning(false);
  CTesselLdtArray* array = scan.getLdtArray(0x400);
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->getCountOfLdtDescription(), 6u);
  const unsigned want_counts[] = {1, 2, 16, 1, 1, 3};
  for (uint32_t i = 0; i < 6; ++i) {
    const CTesselLdtDescription* d = array->getLdtDescriptionAt(i);
    EXPECT_EQ(d->getDescriptionId(), i + 1);
    EXPECT_EQ(d->getCountOfDescriptor(), want_counts[i]);
  }
  const CTesselLdtDescription* d = array->getDescriptionWith(3);
  ASSERT_NE(d, nullptr);
  uint8_t length = 0;
  const unsigned char* text = d->getDescriptorAt(15)->getItemChar(0, &length);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), length), "T315");
  EXPECT_EQ(array->getDescriptionWith(9), nullptr);
  scan.clear();
  EXPECT_EQ(scan.getLdtArray(0x400), nullptr);
}

TEST(TesselLdtScan, AnEntryWithoutDescriptorsLeavesTheArrayEmpty) {
  Held sections(section_test::GenMany({LdtSpec(0, 0, {{1, 2}, {2, 0}})}));
  CTesselLdtArray array(0x400);
  ASSERT_EQ(array.init(), 0);
  EXPECT_EQ(array.set(sections.list.data(), 1), zeph::layer::kWrongState);
  EXPECT_EQ(array.getCountOfLdtDescription(), 0u);
  EXPECT_EQ(array.getDescriptionWith(1), nullptr);
}

}  // namespace

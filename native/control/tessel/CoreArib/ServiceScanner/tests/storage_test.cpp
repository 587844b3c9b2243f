// The stored channel lists: copies by broadcast type, refusals of unknown types, an empty
// source, removal by equality, and the area code.
#include <gtest/gtest.h>

#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/CoreArib/ServiceScanner/CCoreAribServiceDataStorage.h"
#include "native/control/tessel/CoreArib/tests/component_test_util.h"

namespace {

namespace core = zeph::core;
using Storage = core_arib_test::Held<CCoreAribServiceDataStorage, ICoreAribServiceDataStorage>;

// Two calls with the same id give separate but equal records, which is what removal by equality
// needs. The length 4 leaves out the terminating zero of the array.
CTesselChannel Channel(unsigned short service) {
  CTesselChannel c;
  c.setNetworkID(0x7FE0);
  c.setTransportStreamID(0x7FE0);
  c.setServiceID(service);
  const unsigned char name[] = "NAME";
  c.setServiceName(name, 4);
  return c;
}

// Keeps the list's order, so the checks cover position as well as content.
std::vector<unsigned short> Services(IUList* list) {
  std::vector<unsigned short> out;
  for (auto* c : zeph::section::listElements<CTesselChannel>(list))
    out.push_back(c->getServiceID());
  return out;
}

TEST(CoreAribServiceDataStorage, ListsByTypeAreCopies) {
  Storage s;
  CUList given;
  ASSERT_EQ(given.initialize(true), 0u);
  for (unsigned short id : {0x400, 0x401, 0x408})
    given.addObjectAtLast(new CTesselChannel(Channel(id)));
  ASSERT_EQ(s->setChannelList(TesselBroadcastType_TERRESTRIAL, &given), 0u);
  // Emptied before the stored list is read: if the storage shared the source's list, the next
  // check would find no services.
  given.clearAllObjects();  // the stored records are the storage's own
  EXPECT_TRUE(s->hasChannelList(TesselBroadcastType_TERRESTRIAL));
  EXPECT_FALSE(s->hasChannelList(TesselBroadcastType_BS));
  ASSERT_EQ(s->lock(TesselBroadcastType_TERRESTRIAL), 0u);
  EXPECT_EQ(Services(s->getChannelList(TesselBroadcastType_TERRESTRIAL)),
            (std::vector<unsigned short>{0x400, 0x401, 0x408}));
  EXPECT_EQ(s->unlock(TesselBroadcastType_TERRESTRIAL), 0u);

  const CTesselChannel second = Channel(0x401);
  // The record passed in is not the stored object, only equal to it; 0x401 goes and its neighbours
  // keep their order.
  EXPECT_EQ(s->remove(TesselBroadcastType_TERRESTRIAL, &second), 0u);
  const CTesselChannel unknown = Channel(0x999);
  // Removing a record that is not there counts as success and changes nothing.
  EXPECT_EQ(s->remove(TesselBroadcastType_TERRESTRIAL, &unknown), 0u);
  // An added record goes to the end, giving 0x400, 0x408, 0x999.
  EXPECT_EQ(s->add(TesselBroadcastType_TERRESTRIAL, &unknown), 0u);
  EXPECT_EQ(Services(s->getChannelList(TesselBroadcastType_TERRESTRIAL)),
            (std::vector<unsigned short>{0x400, 0x408, 0x999}));

  // An empty source empties the stored list and is refused.
  EXPECT_EQ(s->setChannelList(TesselBroadcastType_TERRESTRIAL, &given), core::kWrongState);
  EXPECT_FALSE(s->hasChannelList(TesselBroadcastType_TERRESTRIAL));
  // A type that never had a list set still accepts a single record.
  EXPECT_EQ(s->add(TesselBroadcastType_CS, &unknown), 0u);
  EXPECT_EQ(s->clear(TesselBroadcastType_CS), 0u);
  EXPECT_FALSE(s->hasChannelList(TesselBroadcastType_CS));
}

// The values 4 and -1 lie outside the known types at either end. The answer depends on the method:
// kWrongState, kNullArgument or kNoComponent, so a caller cannot test for one code.
TEST(CoreAribServiceDataStorage, UnknownTypesAndAreaCode) {
  Storage s;
  const auto bad = static_cast<TesselBroadcastType>(4);
  const CTesselChannel c = Channel(1);
  // Left empty, and an empty source is answered with kWrongState for a known type as well.
  CUList given;
  ASSERT_EQ(given.initialize(true), 0u);
  EXPECT_EQ(s->setChannelList(bad, &given), core::kWrongState);
  EXPECT_FALSE(s->hasChannelList(bad));
  EXPECT_EQ(s->clear(bad), core::kNullArgument);
  EXPECT_EQ(s->lock(bad), core::kNoComponent);
  EXPECT_EQ(s->unlock(bad), core::kNoComponent);
  EXPECT_EQ(s->getChannelList(bad), nullptr);
  EXPECT_EQ(s->add(bad, &c), core::kNoComponent);
  EXPECT_EQ(s->remove(static_cast<TesselBroadcastType>(-1), &c), core::kNoComponent);
  // Starts at a value other than eAreaCode_None, so the check below proves that getAreaCode()
  // wrote the initial code.
  eAreaCode area = eAreaCode_FirstNarrow;
  EXPECT_EQ(s->getAreaCode(nullptr), core::kNullArgument);
  ASSERT_EQ(s->getAreaCode(&area), 0u);
  EXPECT_EQ(area, eAreaCode_None);
  ASSERT_EQ(s->setAreaCode(static_cast<eAreaCode>(23)), 0u);
  ASSERT_EQ(s->getAreaCode(&area), 0u);
  EXPECT_EQ(area, 23);
}

}  // namespace

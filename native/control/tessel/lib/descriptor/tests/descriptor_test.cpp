// Descriptor objects: binding and copying, and the fixed values getters give on failure.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "native/control/tessel/lib/descriptor/CDescriptor.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Works through one life cycle: an empty object, a refused null, a bind, a refused copy, then a
// second object that owns a copy and is rebound. The steps share state, so their order matters.
TEST(CDescriptor, BindCopyAndPrivateData) {
  const Bytes a = {0x52, 1, 0x30};
  Bytes b = {0x52, 1, 0x40};
  CDescriptor d;
  EXPECT_EQ(d.getDescriptorTag(), 0);
  EXPECT_EQ(d.getDescriptorLength(), 0);
  // The null pointer is refused even though the length is non-zero, and the same object can still
  // be bound on the next line.
  EXPECT_EQ(d.bind(nullptr, 3), zeph::tessel::kErrorDescriptorNull);
  ASSERT_EQ(d.bind(a.data(), 3), 0u);
  EXPECT_EQ(d.getDescriptorTag(), 0x52);
  // A bound object refuses a copy and keeps its binding.
  EXPECT_EQ(d.copy(b.data(), 3), zeph::tessel::kErrorDescriptorHeld);
  // Comparing addresses rather than contents is what tells a binding from a copy: the bound object
  // has to hand back the caller's own pointer, with the tag and length bytes counted in the 3.
  const unsigned char* p = nullptr;
  unsigned n = 0;
  ASSERT_EQ(d.getPrivateData(&p, &n), 0u);
  EXPECT_EQ(p, a.data());
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(d.getPrivateData(nullptr, &n), zeph::tessel::kErrorDescriptorNull);

  // A fresh object is needed because d still holds its binding and would refuse the copy.
  CDescriptor c;
  // The refused null must leave the object empty; otherwise the valid copy that follows would be
  // refused as already held.
  EXPECT_EQ(c.copy(nullptr, 3), zeph::tessel::kErrorDescriptorNull);
  ASSERT_EQ(c.copy(b.data(), 3), 0u);
  b[2] = 0x99;  // the copy does not follow its source
  ASSERT_EQ(c.getPrivateData(&p, &n), 0u);
  EXPECT_NE(p, b.data());
  EXPECT_EQ(Bytes(p, p + n), (Bytes{0x52, 1, 0x40}));
  // Binding an owning object releases its copy (the leak checker would see it otherwise).
  ASSERT_EQ(c.bind(a.data(), 3), 0u);
  // The pointer is fetched again because the earlier p pointed into the copy that bind has just
  // released.
  ASSERT_EQ(c.getPrivateData(&p, &n), 0u);
  EXPECT_EQ(p, a.data());
}

// Every getter of an object holding too few bytes gives its failure value.
TEST(CDescriptor, FailureValues) {
  // One byte is a tag without even a length byte, so no typed field can be read. bind still
  // accepts it, which leaves the shortage for the getters to detect.
  const Bytes stub = {0xFF};
  struct Expect {
    const char* what;
    // Wrapping the calls as uint64_t lets getters of different return widths share one table; the
    // unsigned results widen without changing, so 0xFFFF and 0xFFFFFFFF stay distinct.
    std::function<uint64_t()> get;
    uint64_t value;
  };
  CServiceListDescriptor serviceList;
  CSatelliteDeliverySystemDescriptor satellite;
  CServiceDescriptor service;
  CLinkageDescriptor linkage;
  CShortEventDescriptor shortEvent;
  CExtendedEventDescriptor extended;
  CComponentDescriptor component;
  CContentDescriptor content;
  CParentalRateDescriptor rating;
  CHierarchicalTransmissionDescriptor hierarchical;
  CAudioComponentDescriptor audio;
  CTargetRegionDescriptor region;
  CDataContentDescriptor data;
  CDownloadContentDescriptor download;
  CTsInformationDescriptor tsInfo;
  CExtendedBroadcasterDescriptor broadcaster;
  CLogoTransmissionDescriptor logo;
  CEventGroupDescriptor group;
  CSiPrimeTsDescriptor prime;
  CBoardInformationDescriptor board;
  CLdtLinkageDescriptor ldt;
  CTerrestrialDeliverySystemDescriptor terrestrial;
  CDataComponentDescriptor dataComponent;
  CSystemManagementDescriptor management;
  // bind belongs to the base class, so one loop can prepare all these types. The objects reference
  // stub without owning it, which works because stub outlives them. CSiParameterDescriptor is left
  // to its own test, as its basic range falls back to values that depend on the media type.
  CDescriptor* all[] = {&serviceList, &satellite,   &service,       &linkage,   &shortEvent,
                        &extended,    &component,   &content,       &rating,    &hierarchical,
                        &audio,       &region,      &data,          &download,  &tsInfo,
                        &broadcaster, &logo,        &group,         &prime,     &board,
                        &ldt,         &terrestrial, &dataComponent, &management};
  for (CDescriptor* d : all) ASSERT_EQ(d->bind(stub.data(), 1), 0u);
  uint8_t len = 9;
  // Folds the two conditions of a failed pointer getter into one number: null returned and length
  // cleared. len is captured by reference and read after the getter has run, since the getter call
  // is the argument.
  auto isNull = [&](const unsigned char* p) { return p == nullptr && len == 0 ? 1u : 0u; };
  // The second audio language is expected to be 0 here, not 0xFFFFFFFF: the latter reports a
  // descriptor without a second language, not a failed read.
  const Expect expects[] = {
      {"service count", [&] { return serviceList.getNumberOfService(); }, 0xFFFFFFFF},
      {"service id", [&] { return serviceList.getServiceId(0); }, 0xFFFF},
      {"service type", [&] { return serviceList.getServiceType(0); }, 255},
      {"frequency", [&] { return satellite.getFrequency(); }, 0},
      {"orbital position", [&] { return satellite.getOrbitalPosition(); }, 0xFFFF},
      {"west east", [&] { return satellite.getWestEastFlag(); }, 255},
      {"polarization", [&] { return satellite.getPolarization(); }, 255},
      {"modulation", [&] { return satellite.getModulation(); }, 0},
      {"symbol rate", [&] { return satellite.getSymbolRate(); }, 0},
      {"service name", [&] { return isNull(service.getServiceName(&len)); }, 1},
      {"service name length", [&] { return service.getServiceNameLength(); }, 0},
      {"linkage type", [&] { return linkage.getLinkageType(); }, 255},
      {"linkage ts", [&] { return linkage.getTransportStreamId(); }, 0},
      {"event name", [&] { return isNull(shortEvent.getEventName(&len)); }, 1},
      {"item count", [&] { return extended.getLoopCount(); }, 0},
      {"item", [&] { return isNull(extended.getItemChar(0, &len)); }, 1},
      {"component tag", [&] { return component.getComponentTag(); }, 0},
      {"content nibble", [&] { return content.getNibble(0); }, 0},
      {"rating", [&] { return rating.getRating(0); }, 0},
      {"reference pid", [&] { return hierarchical.getReferencePID(); }, 0},
      {"audio language 2", [&] { return audio.getISO639LanguageCode2(); }, 0},
      {"audio main flag", [&] { return audio.getMainComponentFlag() ? 1u : 0u; }, 0},
      {"region spec", [&] { return isNull(region.getBsPrefectureSpec(&len)); }, 1},
      {"data content id", [&] { return data.getContentId(); }, 0},
      {"data languages", [&] { return data.getNumOfLanguages(); }, 0},
      {"download modules", [&] { return download.getNumOfModules(); }, 0},
      {"download compatibility", [&] { return download.getCompatibilityDescriptor() ? 1u : 0u; },
       0},
      {"ts key", [&] { return tsInfo.getRemoteControlKeyId(); }, 255},
      {"ts service", [&] { return tsInfo.getServiceId(0, 0); }, 0xFFFF},
      {"affiliation", [&] { return broadcaster.getAffiliationId(0); }, 255},
      {"logo type", [&] { return logo.getLogoTransmissionType(); }, 255},
      {"logo id", [&] { return logo.getLogoId(); }, 0xFFFF},
      {"group event", [&] { return group.getEventId(0); }, 0},
      {"prime network", [&] { return prime.getNetworkID(); }, 0},
      {"board title", [&] { return isNull(board.getTitle(&len)); }, 1},
      {"ldt service", [&] { return ldt.getOriginalServiceId(); }, 0xFFFF},
      {"ldt type", [&] { return ldt.getDescriptionType(0); }, 255},
      {"ldt entries", [&] { return ldt.getLengthOfDescriptionIdLoop(); }, 0},
      {"area code", [&] { return terrestrial.getAreaCode(); }, 0xFFFF},
      {"guard interval", [&] { return terrestrial.getGuardInterval(); }, 255},
      {"frequencies", [&] { return terrestrial.getNumberOfFrequencies(); }, 0},
      {"data component", [&] { return dataComponent.getDataComponentID(); }, 0},
      {"broadcasting flag", [&] { return management.getBroadcastingFlag(); }, 255},
      {"system management id", [&] { return management.getSystemManagementId(); }, 0xFFFF},
  };
  for (const auto& e : expects) {
    // Restores a non-zero length before the call. Without it, the 0 left by an earlier row would
    // hide a getter that returns null but never writes the length.
    len = 9;
    EXPECT_EQ(e.get(), e.value) << e.what;
  }
}

TEST(CDescriptor, TypedGettersOnRealBytes) {
  // The 6 payload bytes make two entries of 3: a 16-bit id and a type. Entry 1 is 05 A8 C0, giving
  // id 0x5A8; index 2 is one past the end and gives the failure value.
  const Bytes list = {0x41, 6, 0x04, 0x00, 0x01, 0x05, 0xA8, 0xC0};
  CServiceListDescriptor serviceList;
  serviceList.bind(list.data(), 8);
  EXPECT_EQ(serviceList.getNumberOfService(), 2u);
  EXPECT_EQ(serviceList.getServiceId(1), 0x5A8);
  EXPECT_EQ(serviceList.getServiceId(2), 0xFFFF);

  // Length 10 is 3 language bytes, 1 + 3 for the name and 1 + 2 for the text. The name therefore
  // starts at 2 + 3 + 1 = 6, and the text at 6 + 3 + 1 = 10, a position that depends on the name's
  // length.
  const Bytes shortEvent = {0x4D, 10, 'j', 'p', 'n', 3, 'A', 'B', 'C', 2, 'D', 'E'};
  CShortEventDescriptor se;
  se.bind(shortEvent.data(), 12);
  uint8_t n = 0;
  const unsigned char* name = se.getEventName(&n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(name, shortEvent.data() + 6);
  const unsigned char* text = se.getText(&n);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(text, shortEvent.data() + 10);
  EXPECT_EQ(se.getISO639LanguageCode(), 0x6A706Eu);

  // The id comes from 0xFE07: its seven top bits are set but must be dropped to give 7.
  const Bytes logo2 = {0xCF, 3, 0x02, 0xFE, 0x07};
  CLogoTransmissionDescriptor logo;
  logo.bind(logo2.data(), 5);
  EXPECT_EQ(logo.getLogoId(), 7);
  EXPECT_EQ(logo.getLogoVersion(), 0xFFFF);  // type 2 carries no version

  // Length 7 covers the type byte and six map bytes, one short of the 7-byte map, so the getter
  // must refuse it rather than return a partial map.
  const Bytes region9 = {0xC6, 7, 0x01, 0, 0, 0, 0, 0, 0};
  CTargetRegionDescriptor region;
  region.bind(region9.data(), 9);
  uint8_t len = 9;
  EXPECT_EQ(region.getBsPrefectureSpec(&len), nullptr);
  EXPECT_EQ(len, 0);

  // A BML data content: selector fields come through the selector.
  const Bytes bml = {0xC7, 20,   0x00, 0x0C, 0x40, 11,   0x25, 0x1F, 0,   0,   0,
                     0x12, 0x34, 0x56, 0x78, 0x00, 0x02, 0,    'j',  'p', 'n', 0};
  // The 11 selector bytes start at offset 6: 0x25 has the resolution 5 in its low nibble, and the
  // content id and version are the last six bytes. The language lies behind the selector and a
  // zero component count, at 6 + 11 + 1 = 18.
  CDataContentDescriptor data;
  data.bind(bml.data(), static_cast<unsigned>(bml.size()));
  EXPECT_EQ(data.getDataComponentID(), 0x0C);
  EXPECT_EQ(data.getDocumentResolution(), 5);
  EXPECT_EQ(data.getContentIdFlag(), 1);
  EXPECT_EQ(data.getAssociatedContentsFlag(), 1);
  EXPECT_EQ(data.getContentId(), 0x12345678u);
  EXPECT_EQ(data.getContentVersion(), 2);
  EXPECT_EQ(data.getISO639LanguageCode(), 0x6A706Eu);
}

TEST(CSiParameterDescriptor, ScheduleRanges) {
  CSiParameterDescriptor none;
  // The three payload bytes are the fixed part before the table entries, so no entry follows and
  // the defaults apply.
  const Bytes empty = {0xD7, 3, 1, 0xC0, 0x79};
  none.bind(empty.data(), 5);
  EXPECT_EQ(none.get_EIT_ScheduleBasicRange(1), 8);
  EXPECT_EQ(none.get_EIT_ScheduleBasicRange(2), 3);
  EXPECT_EQ(none.get_EIT_ScheduleBasicRange(3), 2);
  EXPECT_EQ(none.get_EIT_ScheduleBasicRange(4), 0);
  EXPECT_EQ(none.get_EIT_ScheduleExtensionRange(1), 0);

  // Table 0x50: media type 2 for 5 days; table 0x58: media type 1 for 4 days.
  const Bytes with = {0xD7, 15, 1, 0xC0, 0x79, 0x50, 4, 0x80, 5, 0, 0, 0x58, 4, 0x40, 4, 0, 0};
  // An entry is a table id, a length and a description whose top two bits are the media type: 0x80
  // gives 2 and 0x40 gives 1. Reaching 0x58 means stepping over the first entry's 2 + 4 bytes.
  CSiParameterDescriptor given;
  given.bind(with.data(), static_cast<unsigned>(with.size()));
  EXPECT_EQ(given.get_EIT_ScheduleBasicRange(2), 5);
  EXPECT_EQ(given.get_EIT_ScheduleBasicRange(1), 8);  // not listed: the default
  EXPECT_EQ(given.get_EIT_ScheduleExtensionRange(1), 4);
  const unsigned char* p = nullptr;
  uint8_t len = 0;
  ASSERT_TRUE(given.getLoopDescription(0x58, &p, &len));
  EXPECT_EQ(len, 4);
  // The byte 0x40 does occur inside the 0x58 description, so this fails as it should only if the
  // search compares table ids and skips description bytes.
  EXPECT_FALSE(given.getLoopDescription(0x40, &p, &len));
}

TEST(CSatelliteDeliverySystemDescriptor, BcdConversions) {
  // The digits read 1172748 units of 10 kHz, or 11.72748 GHz. Subtracting 10.678 GHz leaves
  // 1049480 kHz; the second division by 1000 drops the remainder, giving 1049 rather than 1049.48.
  EXPECT_EQ(CSatelliteDeliverySystemDescriptor::toFrequency(0x01172748, 2), 1049u);
  EXPECT_EQ(CSatelliteDeliverySystemDescriptor::toFrequency(0x01172748, 1), 1049480u);
  EXPECT_EQ(CSatelliteDeliverySystemDescriptor::toDecimal(0x01172748, 8), 1172748u);
  // Digits are counted from the least significant end, so two digits of 0x1234 give 34, not 12.
  EXPECT_EQ(CSatelliteDeliverySystemDescriptor::toDecimal(0x1234, 2), 34u);
  EXPECT_EQ(CSatelliteDeliverySystemDescriptor::toDecimal(0x1234, 0), 0u);
}

}  // namespace

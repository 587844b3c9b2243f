// Programme-guide events and their flattening into fixed records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/control/tessel/SectionParser/SectionParser.h"
#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"
#include "native/control/tessel/lib/epg/CEPGEvent.h"
#include "native/control/tessel/lib/epg/CEPGParser.h"

namespace {

using section_test::Bytes;

// Fills an event from event i of an EIT section, adding every descriptor in loop order.
void FromEit(const Bytes& s, int i, CEPGEvent& event) {
  // GoogleTest's ASSERT macros need a function returning void, and a failure here leaves only this
  // helper: the calling test carries on with a partly filled event.
  ASSERT_EQ(event.initialize(), 0u);
  const unsigned char* p = nullptr;
  unsigned n = 0;
  // p points at the raw coded bytes, five for the start time and three for the duration below,
  // which go into the event undecoded; CEPGParser decodes them later.
  ASSERT_EQ(EIT_getStartTime(s.data(), section_test::Len(s), i, &p, &n), 0);
  event.setStartTime(p);
  ASSERT_EQ(EIT_getDuration(s.data(), section_test::Len(s), i, &p, &n), 0);
  event.setDuration(p);
  unsigned short v = 0;
  ASSERT_EQ(EIT_getEventId(s.data(), section_test::Len(s), i, &v), 0);
  event.setEventId(v);
  // Takes no event index, because the service id belongs to the whole section and not to one
  // event.
  ASSERT_EQ(EIT_getServiceId(s.data(), section_test::Len(s), &v), 0);
  event.setServiceId(v);
  unsigned char ca = 0;
  ASSERT_EQ(EIT_getFreeCAMode(s.data(), section_test::Len(s), i, &ca), 0);
  event.setFreeCAMode(ca);
  // Presence is not taken from the section. It has to be set by hand, or isSourceOfEventShare
  // would return CEPGPARSER_ERROR_MISSING.
  event.setPresence(CEPGEvent::kPresenceEvent);
  for (int k = 0;; ++k) {
    const unsigned char* d = nullptr;
    unsigned dl = 0;
    // The first non-zero result is taken as the end of the descriptor loop.
    if (EIT_getEventLoopDescriptor(s.data(), section_test::Len(s), i, k, &d, &dl) != 0) break;
    event.setDescriptor(d, dl);  // refused tags are skipped, as the collectors do
  }
}

// Takes an explicit length because the parser's text fields carry no terminator.
std::string Text(const unsigned char* p, size_t n) { return std::string(p, p + n); }

// An EIT whose first event carries every kind of descriptor the guide flattens.
const char* kEit = R"({"kind":"eit","service_id":1024,"transport_stream_id":32737,
  "original_network_id":32736,"events":[{"event_id":4660,"start":[2024,3,9,21,0,0],
  "duration":[1,30,0],"free_ca_mode":1,"descriptors":[
    {"kind":"short_event","language":"jpn","name":"NAME","text":"TEXT"},
    {"kind":"extended_event","items":[["A","t1"],["","t2"]],"number":0,"last_number":1},
    {"kind":"extended_event","items":[["","t2b"],["B","t3"]],"number":1,"last_number":1},
    {"kind":"component","stream_content":1,"component_type":179,"component_tag":0,
     "text":"HD VIDEO TEXT LONGER THAN SIXTEEN"},
    {"kind":"component","stream_content":1,"component_type":1,"component_tag":1},
    {"kind":"audio_component","stream_content":2,"component_type":3,"component_tag":16,
     "stream_type":15,"simulcast_group_tag":255,"main_component_flag":1,"quality_indicator":3,
     "sampling_rate":7,"language":"jpn","language2":"eng","text":"BILINGUAL"},
    {"kind":"content","entries":[[49,255],[224,18],[112,255],[32,255],[64,255]]},
    {"kind":"parental_rating","entries":[["USA",9],["JPN",4]]},
    {"kind":"data_content","data_component_id":8,"entry_component":48,
     "selector":{"kind":"caption_selector","languages":[[0,0,"jpn"],[1,0,"eng"],[2,0,"kor"]]},
     "text":"CC"},
    {"kind":"data_content","data_component_id":12,"entry_component":64,
     "selector":{"kind":"data_selector","document_resolution":5,"associated_contents_flag":1,
       "content_id":305419896,"content_version":2},"text":"BML"},
    {"kind":"data_content","data_component_id":99,"entry_component":1},
    {"kind":"event_group","group_type":1,"events":[[1024,4660],[1025,4660]]},
    {"kind":"event_group","group_type":2,"events":[[1032,7]]},
    {"kind":"event_group","group_type":4,"events":[],
     "other_network_events":[[32737,32738,1040,9]]},
    {"kind":"raw_descriptor","tag":88,"body":"hex:00"},
    {"kind":"ldt_linkage","original_service_id":1024,"transport_stream_id":1,
     "original_network_id":2,"descriptions":[[1,2,0]]}]}]})";

// Runs the whole path: JSON to EIT section, section to CEPGEvent, event to CEPGParser fields. The
// event's own counters are checked first, so a failure can be placed before or after the
// flattening.
TEST(CEPGParser, FlattensAnEitEvent) {
  Bytes s = section_test::Gen(kEit);
  CEPGEvent event;
  FromEit(s, 0, event);
  EXPECT_EQ(event.getShortEventCount(), 1);
  // Two descriptors, although their four items end up as two records further down.
  EXPECT_EQ(event.getExtendedEventCount(), 2);
  EXPECT_EQ(event.getComponentCount(), 2);
  // One descriptor each of group types 1, 2 and 4; the counter does not tell them apart.
  EXPECT_EQ(event.getEventGroupCount(), 3);
  EXPECT_EQ(event.getLdtLinkageCount(), 1);
  ASSERT_NE(event.getLdtLinkageDescriptor(), nullptr);
  // The 2 is the middle value of the description [1,2,0] in the fixture.
  EXPECT_EQ(event.getLdtLinkageDescriptor()->getDescriptionType(0), 2);

  CEPGParser parser;
  ASSERT_EQ(parser.setEpgEvent(&event), 0u);
  ASSERT_NE(parser.startDateTime, nullptr);
  // The fixture gives its start as [2024,3,9,21,0,0], so this checks the MJD and BCD decoding end
  // to end.
  EXPECT_EQ(parser.startDateTime->year, 2024);
  EXPECT_EQ(parser.startDateTime->month, 3);
  EXPECT_EQ(parser.startDateTime->day, 9);
  EXPECT_EQ(parser.startDateTime->hour, 21);
  ASSERT_NE(parser.duration, nullptr);
  EXPECT_EQ(parser.duration->hour, 1);
  EXPECT_EQ(parser.duration->minute, 30);
  EXPECT_EQ(parser.serviceId, 1024);
  EXPECT_EQ(parser.eventId, 4660);
  EXPECT_EQ(parser.freeCAMode, 1);
  EXPECT_EQ(Text(parser.eventName, parser.eventNameLength), "NAME");
  EXPECT_EQ(Text(parser.text, parser.textLength), "TEXT");

  // Content: 0x31, user byte 0x12 (0xE0), 0x70, 0x20; the fifth genre has no room.
  EXPECT_EQ(parser.genreLevel1[0], 3);
  // The first entry is 49, or 0x31, whose high nibble is level 1 and low nibble level 2.
  EXPECT_EQ(parser.genreLevel2[0], 1);
  EXPECT_EQ(parser.genreLevel1[1], 7);
  EXPECT_EQ(parser.genreLevel2[1], 0);
  EXPECT_EQ(parser.genreLevel1[2], 2);
  EXPECT_EQ(parser.userNibble[0], 0x12);
  // Only one user byte was present, so the second slot still holds the filler from reset().
  EXPECT_EQ(parser.userNibble[1], 0xFF);
  // The USA entry with rating 9 comes first in the loop and has to be passed over for the JPN one.
  EXPECT_EQ(parser.parentalRating, 4);

  ASSERT_EQ(parser.componentCount, 2);
  EXPECT_EQ(parser.components[0].componentType, 179);
  // The fixture text has 33 bytes, and the record has room for 16.
  EXPECT_EQ(parser.components[0].textLength, 16);
  EXPECT_EQ(Text(parser.components[0].text, 16), "HD VIDEO TEXT LO");
  EXPECT_EQ(parser.components[1].componentTag, 1);
  ASSERT_EQ(parser.audioCount, 1);
  // The letters are packed first to last: 'j' is 0x6A, 'p' is 0x70 and 'n' is 0x6E.
  EXPECT_EQ(parser.audios[0].languageCode, 0x6A706Eu);
  EXPECT_EQ(parser.audios[0].languageCode2, 0x656E67u);
  EXPECT_EQ(parser.audios[0].componentTag, 16);
  EXPECT_EQ(parser.audios[0].esMultiLingualFlag, 1);
  EXPECT_EQ(parser.audios[0].mainComponentFlag, 1);
  EXPECT_EQ(parser.audios[0].qualityIndicator, 3);
  EXPECT_EQ(parser.audios[0].samplingRate, 7);
  EXPECT_EQ(Text(parser.audios[0].text, parser.audios[0].textLength), "BILINGUAL");

  // Captions keep the first two of three languages; the unknown data component is skipped.
  ASSERT_EQ(parser.captionCount, 1);
  EXPECT_EQ(parser.captions[0].numberOfLanguages, 2);
  EXPECT_EQ(parser.captions[0].languageCode[1], 0x656E67u);
  EXPECT_EQ(parser.captions[0].languageTag[1], 1);
  EXPECT_EQ(Text(parser.captions[0].text, parser.captions[0].textLength), "CC");
  // Of the three data content descriptors, id 8 went to the captions and id 99 to neither list,
  // which leaves id 12.
  ASSERT_EQ(parser.dataCount, 1);
  EXPECT_EQ(parser.datas[0].entryComponent, 64);
  EXPECT_EQ(parser.datas[0].documentResolution, 5);
  EXPECT_EQ(parser.datas[0].contentIdFlag, 1);
  EXPECT_EQ(parser.datas[0].associatedContentsFlag, 1);
  // The same number as the content_id in the fixture, 0x12345678 in hexadecimal, so swapped bytes
  // would show.
  EXPECT_EQ(parser.datas[0].contentId, 305419896u);
  EXPECT_EQ(parser.datas[0].contentVersion, 2);
  EXPECT_EQ(Text(parser.datas[0].text, parser.datas[0].textLength), "BML");

  ASSERT_EQ(parser.eventShareCount, 2);
  EXPECT_EQ(parser.eventShares[1].serviceId, 1025);
  ASSERT_EQ(parser.eventGroupCount, 2);
  // Same-network entries come before other-network ones, so type 2 is at index 0 and type 4 at
  // index 1.
  EXPECT_EQ(parser.eventGroups[0].groupType, 2);
  EXPECT_EQ(parser.eventGroups[0].originalNetworkId, 0);
  EXPECT_EQ(parser.eventGroups[0].serviceId, 1032);
  EXPECT_EQ(parser.eventGroups[1].groupType, 4);
  EXPECT_EQ(parser.eventGroups[1].originalNetworkId, 32737);
  EXPECT_EQ(parser.eventGroups[1].transportStreamId, 32738);
  EXPECT_EQ(parser.eventGroups[1].eventId, 9);

  // Items: A with t1, t2 and (from the next descriptor) t2b; then B with t3.
  ASSERT_EQ(parser.extendedItemCount, 2);
  EXPECT_EQ(Text(parser.extendedItems[0].description, parser.extendedItems[0].descriptionLength),
            "A");
  EXPECT_EQ(Text(parser.extendedItems[0].item, parser.extendedItems[0].itemLength), "t1t2t2b");
  EXPECT_EQ(Text(parser.extendedItems[1].description, parser.extendedItems[1].descriptionLength),
            "B");
  EXPECT_EQ(Text(parser.extendedItems[1].item, parser.extendedItems[1].itemLength), "t3");

  bool source = false;
  ASSERT_EQ(parser.isSourceOfEventShare(&source), 0u);
  // The event's service 1024 is itself in the sharing list, which makes it the source.
  EXPECT_TRUE(source);
  // 1025 is only a listed member, yet the answer is true because the event is the source and the
  // list names that service.
  ASSERT_EQ(parser.isSourceOfEventShare(1025, &source), 0u);
  EXPECT_TRUE(source);
  // 1030 is not in the list, so the answer is false although the event is still the source.
  ASSERT_EQ(parser.isSourceOfEventShare(1030, &source), 0u);
  EXPECT_FALSE(source);

  // A second flattening replaces the first.
  CEPGEvent empty;
  ASSERT_EQ(empty.initialize(), 0u);
  // Presence is the only field set, so anything left in the parser from the first event would show
  // in the checks below.
  empty.setPresence(CEPGEvent::kPresenceEvent);
  ASSERT_EQ(parser.setEpgEvent(&empty), 0u);
  EXPECT_EQ(parser.componentCount, 0);
  EXPECT_EQ(parser.extendedItemCount, 0);
  EXPECT_EQ(parser.eventNameLength, 0);
  // Back to the filler value, not 0, which would read as a real genre.
  EXPECT_EQ(parser.genreLevel1[0], 0xFF);
}

// Descriptor bytes built here for the event's own operations.
Bytes Desc(uint8_t tag, Bytes body) {
  // The size is read before the two bytes go in, so the length byte counts the body alone.
  // Component() has a 6-byte body and gives 8 bytes in all, the length the tests pass for it.
  body.insert(body.begin(), {tag, static_cast<uint8_t>(body.size())});
  return body;
}
Bytes ShortEvent(const std::string& name, const std::string& text) {
  // Language code, then the name and the text, each behind its own length byte.
  Bytes b = {'j', 'p', 'n', static_cast<uint8_t>(name.size())};
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(static_cast<uint8_t>(text.size()));
  b.insert(b.end(), text.begin(), text.end());
  return Desc(0x4D, b);
}
// The low nibble of 0xF1 is the stream content, 0xB3 the component type, and the parameter the
// component tag.
Bytes Component(uint8_t tag) { return Desc(0x50, {0xF1, 0xB3, tag, 'j', 'p', 'n'}); }
// An extended event descriptor of n items ("D" / "x"), or with empty descriptions.
Bytes Extended(int n, bool describe) {
  // The last of these five bytes is a placeholder for the length of the item loop, which is known
  // only after the loop has been written.
  Bytes b = {0x00, 'j', 'p', 'n', 0};
  for (int i = 0; i < n; ++i) {
    if (describe)
      b.insert(b.end(), {1, 'D', 1, 'x'});
    else
      b.insert(b.end(), {0, 1, 'x'});
  }
  // Counts the item bytes without the five in front: 15 described items of 4 bytes give 60. The 0
  // pushed next is the length of an empty closing text, which is not part of that count.
  b[4] = static_cast<uint8_t>(b.size() - 5);
  b.push_back(0);
  return Desc(0x4E, b);
}
// An event group descriptor of a type with n events of its own network.
Bytes Group(uint8_t type, int n, uint16_t firstService = 1) {
  // Type and count share one byte, so n can be at most 15. Each event then takes four bytes: a
  // service id that rises by one and the event id 1.
  Bytes b = {static_cast<uint8_t>((type << 4) | n)};
  for (int i = 0; i < n; ++i) {
    uint16_t sid = static_cast<uint16_t>(firstService + i);
    b.insert(b.end(), {static_cast<uint8_t>(sid >> 8), static_cast<uint8_t>(sid), 0, 1});
  }
  return Desc(0xD6, b);
}
// An event group descriptor of type 4 with n other-network events.
Bytes OtherGroup(int n) {
  // Type 4 with a count of 0 for its own network. The other-network events follow as 8 bytes each,
  // so their number comes from the remaining length; 31 of them make a body of 249 bytes, and one
  // more would not fit the length byte.
  Bytes b = {0x40};
  for (int i = 0; i < n; ++i) b.insert(b.end(), {0, 1, 0, 2, 0, 3, 0, static_cast<uint8_t>(i)});
  return Desc(0xD6, b);
}

// Walks the life of one event in order: before initialize(), filling, lookup by kind, tag and
// position, removal, clearing, and finalize(). Later steps depend on what earlier ones left in the
// list.
TEST(CEPGEvent, DescriptorList) {
  CEPGEvent event;
  Bytes c = Component(0);
  // Without initialize() there is no list to add to, and that is reported even for a well-formed
  // descriptor.
  EXPECT_EQ(event.setDescriptor(c.data(), 8), zeph::tessel::kErrorNoList);
  ASSERT_EQ(event.initialize(), 0u);
  EXPECT_EQ(event.setDescriptor(nullptr, 8), zeph::tessel::kErrorInvalidArgument);
  EXPECT_EQ(event.setDescriptor(c.data(), 0), zeph::tessel::kErrorInvalidArgument);
  Bytes offset = Desc(0x58, {1});
  // Tag 0x58 is not among the accepted ones, so a complete 3-byte descriptor is refused and no
  // counter moves.
  EXPECT_EQ(event.setDescriptor(offset.data(), 3), zeph::tessel::kErrorRefused);
  EXPECT_EQ(event.getComponentCount(), 0);
  for (uint8_t tag = 0; tag < 3; ++tag) {
    Bytes d = Component(tag);
    ASSERT_EQ(event.setDescriptor(d.data(), static_cast<unsigned>(d.size())), 0u);
  }
  // Added after the three components, so it takes list position 3 and is the one
  // removeLastObject() drops later.
  Bytes se = ShortEvent("N", "T");
  ASSERT_EQ(event.setDescriptor(se.data(), static_cast<unsigned>(se.size())), 0u);
  EXPECT_EQ(event.getComponentCount(), 3);
  ASSERT_NE(event.getComponentDescriptor(2), nullptr);
  EXPECT_EQ(event.getComponentDescriptor(2)->getComponentTag(), 2);
  EXPECT_EQ(event.getComponentDescriptor(3), nullptr);
  EXPECT_EQ(event.getComponentGroupDescriptor(0), nullptr);
  EXPECT_EQ(event.getSeriesDescriptor(), nullptr);

  CDescriptor* d = nullptr;
  ASSERT_EQ(event.getDescriptorFromTag(0x50, 1, &d), 0u);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(static_cast<CComponentDescriptor*>(d)->getComponentTag(), 1);
  // A tag that is absent from a filled list is no error: the call gives 0 and sets the output to
  // null. The same goes for a position past the end.
  ASSERT_EQ(event.getDescriptorFromTag(0x54, 0, &d), 0u);
  EXPECT_EQ(d, nullptr);
  ASSERT_EQ(event.getDescriptorObject(3, &d), 0u);
  EXPECT_EQ(d->getDescriptorTag(), 0x4D);
  ASSERT_EQ(event.getDescriptorObject(4, &d), 0u);
  EXPECT_EQ(d, nullptr);
  // Copies outlive the bytes they came from.
  se.assign(se.size(), 0);
  uint8_t len = 0;
  ASSERT_NE(event.getShortEventDescriptor(), nullptr);
  EXPECT_EQ(Text(event.getShortEventDescriptor()->getEventName(&len), 1), "N");

  // Removal has to lower the counter of the matching kind too, since CEPGParser sizes its arrays
  // from the counters.
  ASSERT_EQ(event.removeLastObject(), 0u);
  EXPECT_EQ(event.getShortEventDescriptor(), nullptr);
  EXPECT_EQ(event.getShortEventCount(), 0);

  event.setEventId(9);
  event.clearAllEPGEventInfo();
  EXPECT_EQ(event.getComponentCount(), 0);
  EXPECT_EQ(event.getEventId(), 0);
  EXPECT_EQ(event.getDescriptorFromTag(0x50, 0, &d),
            zeph::tessel::kErrorInvalidArgument);  // empty list
  // Works without a second initialize(), because clearing empties the list but keeps it.
  ASSERT_EQ(event.setDescriptor(c.data(), 8), 0u);
  EXPECT_EQ(event.getComponentCount(), 1);
  EXPECT_EQ(event.finalize(), 0u);
  // After finalize() the list is gone, so the error is the same as before initialize().
  EXPECT_EQ(event.removeLastObject(), zeph::tessel::kErrorNoList);
}

TEST(CEPGParser, UndefinedTimesMissingShortEventAndLongName) {
  CEPGEvent event;
  ASSERT_EQ(event.initialize(), 0u);
  const unsigned char undefined[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // BCD hours, minutes and seconds: 0x45 reads as 45 minutes.
  const unsigned char duration[3] = {0x00, 0x45, 0x00};
  event.setStartTime(undefined);
  event.setDuration(duration);
  Bytes c = Component(7);
  ASSERT_EQ(event.setDescriptor(c.data(), 8), 0u);
  CEPGParser parser;
  EXPECT_EQ(parser.setEpgEvent(nullptr), CEPGPARSER_ERROR_ARGUMENT);
  // Succeeds although the event has no short event descriptor; its name length simply stays 0.
  ASSERT_EQ(parser.setEpgEvent(&event), 0u);
  EXPECT_EQ(parser.startDateTime, nullptr);
  ASSERT_NE(parser.duration, nullptr);
  EXPECT_EQ(parser.duration->minute, 45);
  EXPECT_EQ(parser.eventNameLength, 0);
  EXPECT_EQ(parser.componentCount, 1);
  bool source = true;
  EXPECT_EQ(parser.isSourceOfEventShare(&source), CEPGPARSER_ERROR_MISSING);  // presence 0
  // The null check comes before the presence check, so this gives the argument error although
  // presence is still 0.
  EXPECT_EQ(parser.isSourceOfEventShare(nullptr), CEPGPARSER_ERROR_ARGUMENT);

  Bytes longName = ShortEvent(std::string(120, 'n'), std::string(200, 't'));
  ASSERT_EQ(event.setDescriptor(longName.data(), static_cast<unsigned>(longName.size())), 0u);
  ASSERT_EQ(parser.setEpgEvent(&event), 0u);
  EXPECT_EQ(parser.eventNameLength, 96);
  EXPECT_EQ(parser.textLength, 192);
}

// The event's service is 5. A list starting at 4 contains it and one starting at 6 does not, so
// the two rounds give opposite answers.
TEST(CEPGParser, EventShareSource) {
  for (bool listsOwnService : {true, false}) {
    CEPGEvent event;
    ASSERT_EQ(event.initialize(), 0u);
    event.setServiceId(5);
    event.setPresence(CEPGEvent::kPresenceEvent);
    Bytes g = Group(1, 2, listsOwnService ? 4 : 6);  // services 4, 5 or 6, 7
    ASSERT_EQ(event.setDescriptor(g.data(), static_cast<unsigned>(g.size())), 0u);
    CEPGParser parser;
    ASSERT_EQ(parser.setEpgEvent(&event), 0u);
    // Starts as the opposite of the expected answer, so a call that wrote nothing would fail the
    // check.
    bool source = !listsOwnService;
    ASSERT_EQ(parser.isSourceOfEventShare(&source), 0u);
    EXPECT_EQ(source, listsOwnService);
  }
}

// Item and group counts larger than the record's 8-bit counts: the arrays are sized for what
// is written, the counts stop at 255, and nothing is written past an array (the address
// sanitizer run shows it).
TEST(CEPGParser, CountsAboveWhatTheRecordHolds) {
  CEPGEvent event;
  ASSERT_EQ(event.initialize(), 0u);
  event.setPresence(CEPGEvent::kPresenceEvent);
  // 20 descriptors of 15 described items: 300 items, which an 8-bit sum would wrap to 44.
  for (int i = 0; i < 20; ++i) {
    Bytes e = Extended(15, true);
    ASSERT_EQ(event.setDescriptor(e.data(), static_cast<unsigned>(e.size())), 0u);
  }
  // 20 share descriptors of 15 events (300), 10 same-network of 15 (150), 8 other-network
  // of 31 (248): every count above 255.
  for (int i = 0; i < 20; ++i) {
    // The service ids run on from one descriptor to the next, so share record k should hold
    // service 100 + k.
    Bytes g = Group(1, 15, static_cast<uint16_t>(100 + i * 15));
    ASSERT_EQ(event.setDescriptor(g.data(), static_cast<unsigned>(g.size())), 0u);
  }
  for (int i = 0; i < 10; ++i) {
    Bytes g = Group(2, 15);
    ASSERT_EQ(event.setDescriptor(g.data(), static_cast<unsigned>(g.size())), 0u);
  }
  for (int i = 0; i < 8; ++i) {
    Bytes g = OtherGroup(31);
    ASSERT_EQ(event.setDescriptor(g.data(), static_cast<unsigned>(g.size())), 0u);
  }
  CEPGParser parser;
  // The capped entries are not an error; the call still returns 0.
  ASSERT_EQ(parser.setEpgEvent(&event), 0u);
  EXPECT_EQ(parser.extendedItemCount, 255);
  EXPECT_EQ(parser.eventShareCount, 255);
  EXPECT_EQ(parser.eventGroupCount, 255);
  // The 150 same-network entries leave 105 of the 255 places for other-network ones, and index 254
  // is the last of those.
  EXPECT_EQ(parser.eventGroups[254].groupType, 4);  // 150 same-network, then other-network
  // The last kept entry still matches its position, which shows the cap cuts the end and not the
  // middle.
  EXPECT_EQ(parser.eventShares[254].serviceId, 100 + 254);
  EXPECT_EQ(Text(parser.extendedItems[254].item, parser.extendedItems[254].itemLength), "x");

  // Items with empty descriptions all continue one record, cut at 440 bytes.
  CEPGEvent continued;
  ASSERT_EQ(continued.initialize(), 0u);
  for (int i = 0; i < 20; ++i) {
    Bytes e = Extended(40, false);
    ASSERT_EQ(continued.setDescriptor(e.data(), static_cast<unsigned>(e.size())), 0u);
  }
  // Reuses the parser that holds 255 items, so a count of 1 also shows the old result was cleared.
  ASSERT_EQ(parser.setEpgEvent(&continued), 0u);
  EXPECT_EQ(parser.extendedItemCount, 1);
  // 20 descriptors of 40 one-byte items offer 800 bytes to a field of 440.
  EXPECT_EQ(parser.extendedItems[0].itemLength, 440);
}

}  // namespace

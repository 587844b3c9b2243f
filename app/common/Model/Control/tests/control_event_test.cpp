// The now-watching programme's dictionary and name from receiver records: texts in the three
// character codes (Shift_JIS and UTF-16LE bytes made by python3) read from their whole stored
// length, short texts left out, sixteen extended items and the extended description, content
// nibbles, durations, and the following event's id over its whole range; and the segment the
// facade asks the receiver for.
#include <cstring>
#include <sstream>

#include "app/common/Model/Control/EventInfo.h"
#include "control_fixture.h"

namespace {

using namespace controltest;
using Program = IReceiverParam::Program;

// The bytes of texts in a python3 codec, in order.
std::vector<std::string> encoded(const std::vector<std::string>& texts, const char* codec) {
  // The texts follow the program as separate arguments, so they need no python quoting. Each comes
  // back as one line of hex, which carries NUL and newline bytes through the pipe. The codec is
  // pasted into the program text and must be a bare codec name.
  std::vector<std::string> argv = {
      "python3", "-c",
      std::string("import sys\nfor t in sys.argv[1:]: print(t.encode('") + codec + "').hex())"};
  argv.insert(argv.end(), texts.begin(), texts.end());
  const auto r = zeph::test::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out;
  std::istringstream lines(r.out);
  for (std::string hex; std::getline(lines, hex);) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    out.push_back(bytes);
  }
  EXPECT_EQ(out.size(), texts.size());
  // A failed expectation does not leave the function, so the result is brought to the asked size;
  // callers can then index it even when python gave too few lines.
  out.resize(texts.size());
  return out;
}

std::string encoded(const std::string& text, const char* codec) {
  return encoded(std::vector<std::string>{text}, codec)[0];
}

// Copies no more than the field holds and writes no terminator; bytes past the text stay as they
// were. The result is the whole length of the text, not the number of bytes copied, so a text
// longer than the field yields a length beyond it.
template <size_t N>
uint32_t put(uint8_t (&field)[N], const std::string& bytes) {
  const size_t n = std::min(N, bytes.size());
  std::memcpy(field, bytes.data(), n);
  return static_cast<uint32_t>(bytes.size());
}

TEST(EventInfo, TextsInEachCharacterCode) {
  struct Row {
    const char* what;
    uint32_t code;
    const char* codec;
    size_t terminator;  // NUL bytes counted in the length
    const char* charCodeKey;
  };
  // Each row stores the same four texts and expects the same results, so only the code, the bytes
  // and the counted terminator differ. A UTF-16 NUL takes two bytes, hence 2 there against 1 for
  // Shift_JIS.
  const Row rows[] = {
      {"UTF-16LE with the terminator the receiver counts", 2, "utf-16-le", 2, "UTF16"},
      {"UTF-16LE without a terminator", 2, "utf-16-le", 0, "UTF16"},
      {"Shift_JIS", 1, "cp932", 1, "S-JIS"},
      {"UTF-8", 3, "utf-8", 0, "UTF8"},
      {"an unknown code reads as Shift_JIS", 0, "cp932", 0, nullptr},
  };
  // ① and 髙 are in cp932 but not in plain Shift_JIS, so a stricter decoder would fail on them.
  const std::string name = "ニュース７・気象情報", text = "全国と各地のニュース①",
                    itemName = "出演者", itemText = "山田太郎　髙橋";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string term(r.terminator, '\0');
    const auto bytes = encoded({name, text, itemName, itemText}, r.codec);
    auto p = std::make_unique<Program>();
    p->charCode = r.code;
    // In the first row the name has 10 characters, so 20 bytes and 2 of terminator give a length
    // of 22; the expected name still has 10 characters and no NUL.
    p->nameLength = put(p->name, bytes[0] + term);
    p->descriptionLength = put(p->description, bytes[1] + term);
    p->itemCount = 1;
    p->items[0].nameLength = put(p->items[0].name, bytes[2] + term);
    p->items[0].textLength = put(p->items[0].text, bytes[3] + term);
    const Dictionary info = eventInfoOfProgram(*p, 0x1234);
    EXPECT_EQ(info.count("CharCode") ? info.at("CharCode") : Value(),
              r.charCodeKey ? Value(r.charCodeKey) : Value());
    // Every character kept, the last one too.
    EXPECT_EQ(info.at("ProgramEventName"), Value(name));
    EXPECT_EQ(info.at("name"), Value(name));
    EXPECT_EQ(info.at("ProgramEventDescription"), Value(text));
    EXPECT_EQ(info.at("text"), Value(text));
    EXPECT_EQ(Value(info.at("ProgramExtendItemList")),
              Value(Array{Dictionary{{"ProgramExtendItemName", itemName},
                                     {"ProgramExtendItemText", itemText}}}));
    EXPECT_EQ(info.at("ProgramEventExtendedDescription"),
              Value("\n\n***" + itemName + "***\n" + itemText + "\n"));
    EXPECT_EQ(eventNameOfProgram(*p), name);
  }
}

TEST(EventInfo, ShortOddAndOverlongTexts) {
  auto p = std::make_unique<Program>();
  p->charCode = 2;
  const std::string utf16 = encoded("番組", "utf-16-le");  // 4 bytes
  struct Row {
    const char* what;
    uint32_t length;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {"length 0", 0, std::nullopt},
      {"length 1", 1, std::nullopt},
      {"length 2: one character", 2, "番"},
      {"length 3: the odd byte dropped", 3, "番"},
      {"length 4", 4, "番組"},
      {"a length beyond the field: read within it", 100000, "番組"},
  };
  // The four bytes stay in place for every row and only the lengths change, so each result depends
  // on the length alone. With a length beyond the field the text still ends after its two
  // characters.
  put(p->name, utf16);
  put(p->description, utf16);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    p->nameLength = r.length;
    p->descriptionLength = r.length;
    const Dictionary info = eventInfoOfProgram(*p, 0);
    for (const char* key : {"ProgramEventName", "name", "ProgramEventDescription", "text"}) {
      if (r.expected)
        EXPECT_EQ(info.at(key), Value(*r.expected)) << key;
      else
        EXPECT_EQ(info.count(key), 0u) << key;
    }
  }
  // A name of one byte still names the programme.
  p->charCode = 3;
  p->name[0] = 'A';
  p->nameLength = 1;
  EXPECT_EQ(eventNameOfProgram(*p), "A");
  // Under two bytes the dictionary leaves a text out, even in UTF-8 where one byte can be a whole
  // character; eventNameOfProgram has no such limit.
  EXPECT_EQ(eventInfoOfProgram(*p, 0).count("name"), 0u);
  // Bytes that are not text in the code: nothing.
  p->name[0] = 0xFF;
  // 0xFF cannot occur in UTF-8. With a length of 2 the text passes the dictionary's length limit,
  // so it is the failed decoding that leaves the key out.
  p->name[1] = 0xFE;
  p->nameLength = 2;
  EXPECT_EQ(eventNameOfProgram(*p), "");
  EXPECT_EQ(eventInfoOfProgram(*p, 0).count("ProgramEventName"), 0u);
}

TEST(EventInfo, ItemsNumbersAndTheNextEvent) {
  auto p = std::make_unique<Program>();
  p->charCode = 3;
  p->eventId = 0xA001;
  p->start = 1'797'000'000;
  // 5430 s is 1 h, 30 min and 30 s: the hour and minute entries are 1 and 30, and the 30 s left
  // over show only in ProgramDuration.
  p->duration = 5430;
  p->rating = 0x0C;
  // The high four bits are level 1 and the low four level 2: 0x31 gives 3 and 1, 0xE0 gives 14 and
  // 0. 0xFF is listed as 15 and 15, not skipped as a filler.
  p->genres[0] = 0x31;
  p->genres[1] = 0xE0;
  p->genres[2] = 0xFF;
  // Sixteen items (a count beyond them is bounded); item 2 has no text, item 5 no name.
  p->itemCount = 17;
  std::string expected;
  for (int i = 0; i < 16; ++i) {
    const std::string name = "項目" + std::to_string(i), text = "内容" + std::to_string(i);
    if (i != 5) p->items[i].nameLength = put(p->items[i].name, name);
    if (i != 2) p->items[i].textLength = put(p->items[i].text, text);
    // An item needs both parts to appear in the extended description, so items 2 and 5 add nothing
    // to it, while the list keeps all sixteen with the parts they have.
    if (i != 2 && i != 5) expected += "\n\n***" + name + "***\n" + text;
  }
  // An item's text has no line break after it; a single one closes the whole description, after
  // the last item.
  expected += "\n";
  const Dictionary info = eventInfoOfProgram(*p, 0x8000);
  EXPECT_EQ(info.at("ProgramEventId"), Value(0xA001));
  EXPECT_EQ(info.at("ProgramStartDate"), Value(foundation::Date{1'797'000'000}));
  EXPECT_EQ(info.at("ProgramHourOfDuration"), Value(1));
  EXPECT_EQ(info.at("ProgramMinuteOfDuration"), Value(30));
  EXPECT_EQ(info.at("ProgramDuration"), Value(5430));
  EXPECT_EQ(info.at("ProgramParentalRating"), Value(12));
  EXPECT_EQ(
      Value(info.at("content")),
      Value(Array{Dictionary{{"content_nibble_level_1", 3}, {"content_nibble_level_2", 1}},
                  Dictionary{{"content_nibble_level_1", 14}, {"content_nibble_level_2", 0}},
                  Dictionary{{"content_nibble_level_1", 15}, {"content_nibble_level_2", 15}}}));
  ASSERT_EQ(info.at("ProgramExtendItemList").asArray()->size(), 16u);
  EXPECT_EQ(info.at("ProgramExtendItemList")[2],
            Value(Dictionary{{"ProgramExtendItemName", "項目2"}}));
  EXPECT_EQ(info.at("ProgramEventExtendedDescription"), Value(expected));
  EXPECT_EQ(info.count("ProgramEventName"), 0u);

  // No items: an empty extended description and no list.
  p->itemCount = 0;
  // The item fields still hold their texts here; the count alone decides what is read.
  const Dictionary plain = eventInfoOfProgram(*p, 1);
  EXPECT_EQ(plain.count("ProgramExtendItemList"), 0u);
  EXPECT_EQ(plain.at("ProgramEventExtendedDescription"), Value(""));

  // 0 and 0xFFFF give no following event. 0x7FFF and 0x8000 are the two sides of the sign limit: a
  // signed 16-bit read would turn 0x8000 into -32768.
  const std::pair<uint16_t, bool> ids[] = {{0, false},     {1, true},      {0x7FFF, true},
                                           {0x8000, true}, {0xFFFE, true}, {0xFFFF, false}};
  for (const auto& [id, present] : ids) {
    const Dictionary d = eventInfoOfProgram(*p, id);
    if (present)
      EXPECT_EQ(d.at("ProgramNextEventId"), Value(id)) << id;
    else
      EXPECT_EQ(d.count("ProgramNextEventId"), 0u) << id;
  }
}

TEST_F(ControlFixture, TheGuideQueriesGoToTheBridge) {
  make();
  const ChannelPtr channel =
      Channel::channelWithInfo({{"originalNetworkId", 0x7FE0}, {"serviceId", 0x400}});
  EXPECT_FALSE(control->EPGItemsByEITScheduleForChannel(channel));  // no bridge yet
  EXPECT_FALSE(control->EPGItemsByEITPFAfterForChannel(channel));
  {
    std::lock_guard l(log->m);
    // The fill plays the receiver: it writes the answer into the parameter object of the query.
    // The type number decides which class the object is, so each cast must stay under its own type
    // check.
    log->fill = [](IReceiverParam* param) {
      if (param->getType() == 107) {
        auto* q = static_cast<CReceiverProgram*>(param);
        q->count = 1;
        q->programs[0].exists = 1;
        q->programs[0].eventId = 7;
      } else if (param->getType() == 108) {
        auto* list = static_cast<CReceiverProgramList*>(param);
        list->count = 2;
        list->programs = new IReceiverParam::Program[2];  // the list's to free
        list->programs[1].exists = 1;
        list->programs[1].eventId = 9;
      }
    };
  }
  ASSERT_TRUE(control->start());
  const auto present = control->EPGItemsByEITPFAfterForChannel(channel);
  ASSERT_TRUE(present);
  ASSERT_EQ(present->size(), 1u);
  EXPECT_EQ(present->front()->eventId(), 7);
  const auto schedule = control->EPGItemsByEITScheduleForChannel(channel);
  ASSERT_TRUE(schedule);
  ASSERT_EQ(schedule->size(), 2u);
  EXPECT_EQ((*schedule)[1]->eventId(), 9);
  // The fill sets no service id, so this one comes from the channel that was asked for.
  EXPECT_EQ((*schedule)[1]->serviceId(), 0x400);
  {
    std::lock_guard l(log->m);
    log->fill = nullptr;
  }
}

TEST_F(ControlFixture, ProgrammeOfTheShownSegment) {
  make();
  {
    std::lock_guard l(log->m);
    log->fill = [](IReceiverParam* param) {
      if (param->getType() != 107) return;
      auto* q = static_cast<CReceiverProgram*>(param);
      // The first entry is the programme on air and the second the following one, whose id becomes
      // ProgramNextEventId; 0x9000 would be negative if read as signed.
      q->count = 2;
      q->programs[0].charCode = 3;
      q->programs[0].nameLength = put(q->programs[0].name, std::string("ニュース"));
      q->programs[0].eventId = 7;
      q->programs[1].eventId = 0x9000;
    };
  }
  ASSERT_TRUE(control->start());
  log->take();
  UDSetBool(true, keys::UDKeyForSegmentIsOneseg);
  auto info = control->eventInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->at("name"), Value("ニュース"));
  EXPECT_EQ(info->at("ProgramNextEventId"), Value(0x9000));
  EXPECT_EQ(control->eventName(), std::optional<std::string>("ニュース"));
  UDSetBool(false, keys::UDKeyForSegmentIsOneseg);
  control->eventInfo();
  control->eventName();
  EXPECT_EQ(requests("get 107"), (V{"get 107 code=2 oneseg=1", "get 107 code=2 oneseg=1",
                                    "get 107 code=2 oneseg=0", "get 107 code=2 oneseg=0"}));
  // While an ISDB-Tmm channel plays, the name is the one-segment receiver's.
  control->controlModel()->createHollisPlayer();
  // The stored flag is still false, so eventInfo asks with oneseg=0 as before; eventName turns to
  // oneseg=1 because of this item alone.
  control->hollisPlayer()->setPlayerItem(std::make_shared<ChannelPlayerItem>(
      Channel::channelWithInfo({{"originalNetworkId", 512}, {"serviceId", 0x8001}})));
  log->take();
  control->eventInfo();
  control->eventName();
  EXPECT_EQ(requests("get 107"), (V{"get 107 code=2 oneseg=0", "get 107 code=2 oneseg=1"}));
  // A receiver that cannot give the programme: no dictionary, an empty name.
  {
    std::lock_guard l(log->m);
    log->answer = [](char, IReceiverParam*) { return 0x80000003u; };
  }
  EXPECT_FALSE(control->eventInfo());
  // The two methods fail differently: eventInfo gives no value, eventName a value that is empty,
  // which this comparison tells from no value.
  EXPECT_EQ(control->eventName(), std::optional<std::string>(""));
  {
    std::lock_guard l(log->m);
    log->answer = nullptr;
    log->fill = nullptr;
  }
}

}  // namespace

// Guide items: genres, air state, shared events (also chains and loops from broadcast data),
// the info and stored forms, labels against python3's datetime in Japanese and English, items
// from the receiver's programme records, and the now-watching programme.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "app/common/Model/ChannelList/ChannelList.h"
#include "app/common/Model/EPG/EPGItem.h"
#include "app/common/Model/EPG/EPGItemInitializer.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/Utility/Utility.h"
#include "platform/foundation/settings_codec.h"
#include "platform/foundation/settings_store.h"
#include "tools/testsupport/zeph_test.h"

namespace zeph::app {
namespace {

using foundation::Array;
using foundation::Date;
using foundation::Dictionary;
using foundation::Value;

// Sets LC_ALL for the enclosing scope and puts the former state back. The environment belongs to
// the whole process, so a language left behind would change the labels that later tests see.
class ScopedLanguage {
 public:
  explicit ScopedLanguage(const char* lang) {
    // The value is copied into a string because the pointer from getenv may become invalid at the
    // next setenv. An unset variable leaves saved_ empty, and the destructor then unsets it again
    // instead of setting an empty text.
    if (const char* old = std::getenv("LC_ALL")) saved_ = old;
    setenv("LC_ALL", lang, 1);
  }
  ~ScopedLanguage() { saved_ ? setenv("LC_ALL", saved_->c_str(), 1) : unsetenv("LC_ALL"); }

 private:
  std::optional<std::string> saved_;
};

// Installs a look-up over a map of items by (service, event) while alive, counting look-ups.
class ScopedLookup {
 public:
  ScopedLookup() {
    // The installed function captures this object, so it must be removed before the members go
    // away; the destructor body does that with the ticket. The network id is ignored, so tests
    // need distinct service and event pairs. Misses are counted as well as hits.
    ticket_ = installEpgItemLookup([this](uint16_t, uint16_t sid, uint16_t eid) -> EPGItemPtr {
      ++count;
      auto it = items.find({sid, eid});
      return it == items.end() ? nullptr : it->second;
    });
  }
  ~ScopedLookup() { removeEpgItemLookup(ticket_); }
  std::map<std::pair<uint16_t, uint16_t>, EPGItemPtr> items;
  int count = 0;

 private:
  uint64_t ticket_ = 0;
};

// The base record of most tests here: 54 minutes from 21:00 on 5 January 2024 in Japan, with every
// text derived from the name, so an expected text tells which event it came from.
Dictionary event(int sid, int eid, const std::string& name, Array genres) {
  return Dictionary{{"startTime", Date{1704456000}},
                    {"duration", 3240},
                    {"exist", true},
                    {"eventId", eid},
                    {"share", false},
                    {"eventName", name},
                    {"eventDescription", name + " text"},
                    {"genres", std::move(genres)},
                    {"rating", 3},
                    {"ca_pay_service", 1},
                    {"originalNetworkId", 32736},
                    {"serviceId", sid}};
}

Dictionary sharedEvent(int sid, int eid, int referSid, int referEid) {
  // The event's own texts read "own 10" and the like, its own main genre is 7 and its start is an
  // hour later than in event(). An assertion can thus tell an item's own value from one taken over
  // from the referred event.
  Dictionary d = event(sid, eid, "own " + std::to_string(eid), Array{0x71, 0xFF, 0xFF});
  d["share"] = true;
  d["refer_serviceId"] = referSid;
  d["refer_eventId"] = referEid;
  d["startTime"] = Date{1704459600};
  return d;
}

// A genre byte holds the main genre in its upper four bits and the sub genre in its lower four.
// Main values above 11 are skipped, so 0xE0, 0x23 lists just (2, 3). genre() is the first listed
// main genre, or 255 when none is left; 0x00 is a real genre, number 0.
TEST(EPGItemFields, GenresSkipBytesWithoutAMainGenre) {
  struct Case {
    Array bytes;
    std::vector<std::pair<int, int>> listed;
    uint8_t genre;
  } cases[] = {
      {{0x31, 0xFF, 0xFF}, {{3, 1}}, 3},
      {{0xE0, 0x23}, {{2, 3}}, 2},
      {{0xC0, 0xFF, 0x00}, {{0, 0}}, 0},
      {{0xFF, 0xFF, 0xFF}, {}, 255},
      {{}, {}, 255},
  };
  for (const Case& c : cases) {
    EPGItemPtr item = EPGItem::epgItemWithInfo(event(1, 1, "n", c.bytes));
    const Array genres = item->genres();
    ASSERT_EQ(genres.size(), c.listed.size());
    for (size_t i = 0; i < genres.size(); ++i) {
      EXPECT_EQ(genres[i]["main"], Value(c.listed[i].first));
      EXPECT_EQ(genres[i]["sub"], Value(c.listed[i].second));
    }
    EXPECT_EQ(item->genre(), c.genre);
    // The second call goes through the value kept by the first, which must give the same answer,
    // 255 included.
    EXPECT_EQ(item->genre(), c.genre);  // kept
  }
  // Names: above 11 (255 among them) the name of genre 15.
  EXPECT_EQ(EPGItem::epgItemWithInfo(event(1, 1, "n", {0xB0}))->genreString(), genreName(11));
  EXPECT_EQ(EPGItem::epgItemWithInfo(event(1, 1, "n", {}))->genreString(), mainGenreString(15));
  // A placeholder reports main genre 0.
  EPGItemPtr gap = EPGItem::placeholder(100, 60);
  // A placeholder gives 0 here, not the 255 of a programme without genres, so callers have to look
  // at exist() before they take 0 for a genre.
  EXPECT_EQ(gap->genre(), 0);
  EXPECT_FALSE(gap->exist());
}

// The states are 0 before, 1 during and 2 after the programme. The start counts as on air and the
// end does not, so back-to-back programmes are never both on air at their common instant. Without
// a start the state stays 0 and there is no end time, whatever the duration says.
TEST(EPGItemFields, AirStateAtItsBounds) {
  EPGItemPtr item = EPGItem::epgItemWithInfo(event(1, 1, "n", {}));
  const double start = 1704456000;
  EXPECT_EQ(item->onAirStateAt(start - 1), 0);
  EXPECT_EQ(item->onAirStateAt(start), 1);
  EXPECT_EQ(item->onAirStateAt(start + 3239.9), 1);
  EXPECT_EQ(item->onAirStateAt(start + 3240), 2);
  EXPECT_EQ(item->endTime(), start + 3240);
  EPGItemPtr noStart = EPGItem::epgItemWithInfo(Dictionary{{"exist", true}, {"duration", 60}});
  EXPECT_EQ(noStart->onAirStateAt(start), 0);
  EXPECT_FALSE(noStart->endTime());
}

// Texts, genre and rating come from the referred event, while identity and times remain those of
// the referring one. The first accessor makes the look-up, and the following ones use the item it
// found, which leaves the count at 1.
TEST(EPGItemShared, ASharedEventShowsTheReferredEventsTexts) {
  ScopedLookup lookup;
  EPGItemPtr source = EPGItem::epgItemWithInfo(event(2, 20, "source", {0x31, 0xFF, 0xFF}));
  lookup.items[{2, 20}] = source;
  EPGItemPtr shared = EPGItem::epgItemWithInfo(sharedEvent(1, 10, 2, 20));
  EXPECT_EQ(shared->eventName(), "source");
  EXPECT_EQ(shared->eventDescription(), "source text");
  EXPECT_EQ(shared->genre(), 3);
  EXPECT_EQ(shared->rating(), 3);
  // Its own id, start and service stay its own.
  EXPECT_EQ(shared->eventId(), 10);
  EXPECT_EQ(shared->startTime(), 1704459600);
  EXPECT_EQ(shared->serviceId(), 1);
  EXPECT_EQ(lookup.count, 1);  // kept after the first look-up
  EXPECT_EQ(shared->sharedEpgItem()->eventId(), 20);
  // An event whose share flag is false has no referred item.
  EXPECT_FALSE(source->sharedEpgItem());
}

// A failed look-up must not be remembered, since the referred event may arrive later. Each of the
// three accessors asks again, hence 3. Until then the item shows neither its own name nor its own
// genre 7, and the 255 it reports must not be kept either.
TEST(EPGItemShared, ALookUpThatFindsNothingIsRepeated) {
  ScopedLookup lookup;
  EPGItemPtr shared = EPGItem::epgItemWithInfo(sharedEvent(1, 10, 2, 20));
  EXPECT_FALSE(shared->eventName());
  EXPECT_FALSE(shared->sharedEpgItem());
  EXPECT_EQ(shared->genre(), 255);
  EXPECT_EQ(lookup.count, 3);
  lookup.items[{2, 20}] = EPGItem::epgItemWithInfo(event(2, 20, "late", {0x52}));
  EXPECT_EQ(shared->eventName(), "late");
  EXPECT_EQ(shared->genre(), 5);
  // The fourth look-up succeeds and serves both the name and the genre.
  EXPECT_EQ(lookup.count, 4);
}

// A referring item reads the referred item's own stored values and does not follow that item's
// reference. So a shows "own 20" from b, and c, which refers to itself, shows its own name;
// following references further would never end in these loops.
TEST(EPGItemShared, LoopsAndSelfReferencesEndAfterOneLevel) {
  ScopedLookup lookup;
  // A refers to B and B to A; C refers to itself.
  EPGItemPtr a = EPGItem::epgItemWithInfo(sharedEvent(1, 10, 2, 20));
  EPGItemPtr b = EPGItem::epgItemWithInfo(sharedEvent(2, 20, 1, 10));
  EPGItemPtr c = EPGItem::epgItemWithInfo(sharedEvent(3, 30, 3, 30));
  lookup.items[{1, 10}] = a;
  lookup.items[{2, 20}] = b;
  lookup.items[{3, 30}] = c;
  EXPECT_EQ(a->eventName(), "own 20");
  EXPECT_EQ(b->eventName(), "own 10");
  EXPECT_EQ(c->eventName(), "own 30");
  EXPECT_EQ(a->genre(), 7);
  // What the referred item answers through its accessors is one more level, no more.
  EXPECT_EQ(a->sharedEpgItem()->eventName(), "own 10");
  // Items never keep each other alive.
  std::weak_ptr<EPGItem> weakA = a, weakB = b;
  // With the map and both local pointers gone, nothing else may own a or b. Had each kept the
  // other by an owning pointer, the pair would keep itself alive and the weak pointers would not
  // expire.
  lookup.items.clear();
  a.reset();
  b.reset();
  EXPECT_TRUE(weakA.expired());
  EXPECT_TRUE(weakB.expired());
}

TEST(EPGItemForms, TheInfoDictionaryRoundTripsInKeyOrder) {
  Dictionary info = event(1024, 5, "名前", {0x31, 0xFF, 0xFF});
  info["component_video"] = Array{Dictionary{{"type", 179}, {"tag", 0}}};
  info["component_audio"] = Array{Dictionary{{"type", 3}, {"tag", 16}}};
  info["component_subtitle"] = Array{Dictionary{{"languageCount", 2}}};
  info["items"] = Array{Dictionary{{"name", "出演"}, {"text", "誰か"}}, Dictionary{}};
  // A plain string is not a channel, so the item drops it; the key is erased again below before
  // the dictionaries are compared.
  info["channel"] = "ignored";
  EPGItemPtr item = EPGItem::epgItemWithInfo(info);
  info.erase("channel");
  EXPECT_EQ(item->info(), info);
  // The sequence of infoEntries() is part of what is tested, so a new field has to be added at its
  // right place here too. The refer ids are absent because share is false.
  std::vector<std::string> keys;
  for (const auto& [key, value] : item->infoEntries()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "startTime", "duration", "exist", "eventId", "share", "eventName",
                "eventDescription", "component_video", "component_audio", "component_subtitle",
                "items", "genres", "rating", "ca_pay_service", "originalNetworkId", "serviceId"}));
  EXPECT_EQ(EPGItem::epgItemWithInfo(item->info())->info(), info);
  EXPECT_EQ(item->eventName(), "名前");
  EXPECT_TRUE(item->fuzzyEventName());

  // A shared event lists its ids and its kept item; numbers narrow to their widths.
  Dictionary shared = sharedEvent(1, 70000, 2, 20);
  // No look-up is installed in this test, so the name "s" can come only from the item handed over
  // in the dictionary. The event id 70000 keeps its low 16 bits and becomes 4464.
  shared["sharedEpgItem"] = Value::fromObject(EPGItem::epgItemWithInfo(event(2, 20, "s", {})));
  EPGItemPtr s = EPGItem::epgItemWithInfo(shared);
  EXPECT_EQ(s->eventId(), 70000 & 0xFFFF);
  EXPECT_EQ(s->eventName(), "s");
  keys.clear();
  for (const auto& [key, value] : s->infoEntries()) keys.push_back(key);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 8),
            (std::vector<std::string>{"startTime", "duration", "exist", "eventId", "share",
                                      "refer_serviceId", "refer_eventId", "sharedEpgItem"}));
  EXPECT_EQ(s->info()["sharedEpgItem"].object<EPGItem>()->eventId(), 20);

  // A placeholder has only its times.
  EXPECT_EQ(EPGItem::placeholder(10, 20)->info(),
            (Dictionary{{"startTime", Date{10}}, {"duration", 20}, {"exist", false}}));
}

// Reading genre and minuteString first matters: they are derived on demand, and the stored form is
// checked for the derived values. The genre 4 comes from the referred event's 0x42, which costs
// the one look-up counted further down.
TEST(EPGItemForms, TheStoredFormRoundTripsThroughTheSettingsFile) {
  ScopedLookup lookup;
  lookup.items[{2, 20}] = EPGItem::epgItemWithInfo(event(2, 20, "source", {0x42}));
  Dictionary info = sharedEvent(1, 10, 2, 20);
  info["items"] = Array{Dictionary{{"name", "a"}}};
  EPGItemPtr item = EPGItem::epgItemWithInfo(info);
  EXPECT_EQ(item->genre(), 4);
  EXPECT_EQ(item->minuteString(), "00");
  const Dictionary stored = item->encodeWithCoder();
  EXPECT_EQ(stored.at("genre"), Value(4));
  EXPECT_EQ(stored.at("minuteString"), Value("00"));
  // The referred item is stored in full inside the referring one, so the name can be shown after a
  // restart without any look-up. The nested item is not shared itself and has no further level.
  ASSERT_TRUE(stored.at("sharedEpgItem").isDictionary());
  EXPECT_FALSE(stored.at("sharedEpgItem")["eventName"].isNull());
  EXPECT_TRUE(stored.at("sharedEpgItem")["sharedEpgItem"].isNull());
  EXPECT_FALSE(stored.contains("fuzzyEventName"));

  const auto json =
      foundation::decodeSettings(foundation::encodeSettings(Dictionary{{"item", stored}}, false));
  ASSERT_TRUE(json);
  EPGItemPtr back = EPGItem::epgItemWithCoder(json->at("item"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->encodeWithCoder(), stored);
  Dictionary backInfo = back->info(), itemInfo = item->info();
  // In the info form the referred item is an object, and reading back creates a new one. Its
  // contents are therefore compared through info(), and the key is erased from both sides before
  // the rest is compared.
  EXPECT_EQ(backInfo["sharedEpgItem"].object<EPGItem>()->info(),
            itemInfo["sharedEpgItem"].object<EPGItem>()->info());
  backInfo.erase("sharedEpgItem");
  itemInfo.erase("sharedEpgItem");
  EXPECT_EQ(backInfo, itemInfo);
  EXPECT_EQ(back->eventName(), "source");  // from the stored referred item, no look-up
  EXPECT_EQ(lookup.count, 1);
  EXPECT_FALSE(back->fuzzyEventName());  // the fuzzy name is not stored

  // Every number is stored, also for a placeholder; keys are read only when present.
  const Dictionary gap = EPGItem::placeholder(10, 20)->encodeWithCoder();
  for (const char* key : {"eventId", "share", "refer_serviceId", "refer_eventId", "rating",
                          "ca_pay_service", "originalNetworkId", "serviceId", "genre"}) {
    EXPECT_TRUE(gap.contains(key)) << key;
  }
  // A dictionary with few keys still makes an item: the start stays absent and the genre stays
  // unknown at 255. A value that is no dictionary makes none.
  EPGItemPtr sparse = EPGItem::epgItemWithCoder(Value(Dictionary{{"exist", true}}));
  ASSERT_TRUE(sparse);
  EXPECT_FALSE(sparse->startTime());
  EXPECT_EQ(sparse->genre(), 255);
  EXPECT_FALSE(EPGItem::epgItemWithCoder(Value(Array{})));
  // Values of another kind read as absent.
  EPGItemPtr odd = EPGItem::epgItemWithCoder(Value(Dictionary{{"exist", true},
                                                              {"startTime", "x"},
                                                              {"eventName", 5},
                                                              {"genres", "y"},
                                                              {"eventId", 1.9e30}}));
  // One field of the wrong kind must not cost the whole item. The event id 1.9e30 lies far outside
  // any integer type, so narrowing it needs a range check first; the test asks just that reading
  // gets through it.
  ASSERT_TRUE(odd);
  EXPECT_FALSE(odd->startTime());
  EXPECT_FALSE(odd->eventName());
  EXPECT_TRUE(odd->genreBytes().empty());

  // A table's text written straight from its items is the settings text of its stored form:
  // a shared item with its referred one nested, computed caches, placeholders at the gaps,
  // components, texts that need escapes, genres, items read back and items of odd values.
  Dictionary full = event(3, 30, "a \"quoted\"\\name\n", {0xE0, 0x23});
  full["component_video"] = Array{Dictionary{{"type", 179}, {"tag", 0}}};
  full["component_audio"] = Array{Dictionary{{"type", 3}, {"tag", 16}}, Dictionary{}};
  full["component_subtitle"] = Array{Dictionary{{"languageCount", 2}}};
  full["eventDescription"] = "説明\t";
  full["rating"] = 12;
  full["ca_pay_service"] = 1;
  // The half second puts a fractional date into the text, and the call to minuteString() below
  // makes this item carry one derived value but no genre.
  full["startTime"] = Date{1704456000 + 7200.5};
  EPGItemPtr later = EPGItem::epgItemWithInfo(full);
  (void)later->minuteString();
  const EPGItems table(1, 10, {item, back, later, sparse, odd}, 1704456000);
  // Two separate writers produce this text, one straight from the items and one by way of
  // dictionaries. They must agree byte for byte, so a change to a stored key, its order or its
  // number format has to be made in both.
  EXPECT_EQ(table.archiveText(), foundation::encodeSettings(table.encodeWithCoder(), false));
  const EPGItems empty(1, 10, {}, 1704456000);
  EXPECT_EQ(empty.archiveText(), foundation::encodeSettings(empty.encodeWithCoder(), false));

  // The text as data is kept until an item derives a value or the days are arranged again.
  const auto text = [](const Value& v) {
    return std::string(v.asData()->begin(), v.asData()->end());
  };
  Dictionary freshInfo = event(4, 40, "n", {0x31});
  freshInfo["startTime"] = Date{1704456000 + 3600};
  EPGItemPtr fresh = EPGItem::epgItemWithInfo(freshInfo);
  EPGItems kept(1, 10, {fresh}, 1704456000);
  const Value first = kept.archiveData();
  EXPECT_EQ(text(first), kept.archiveText());
  // The comparison is of the two data handles and not of their contents, which is what shows that
  // the second call reused the first result.
  EXPECT_EQ(kept.archiveData().asData(), first.asData());  // the same bytes, not written again
  // Deriving the genre changes what the item would store, so the kept text is out of date from
  // here on. The table has to notice this although none of its own methods was called.
  EXPECT_EQ(fresh->genre(), 3);
  const Value withGenre = kept.archiveData();
  EXPECT_NE(withGenre.asData(), first.asData());
  EXPECT_EQ(text(withGenre), kept.archiveText());
  EXPECT_NE(text(withGenre).find("\"genre\":3"), std::string::npos);
  (void)fresh->minuteString();
  const Value withMinute = kept.archiveData();
  EXPECT_NE(text(withMinute).find("\"minuteString\":\"00\""), std::string::npos);
  // One day later is 21:00 on the 6th, and the programme ended on the 5th at 22:54. The rewritten
  // text must not open its day list with an item.
  kept.reloadDataAt(1704456000 + 86400);  // the programme is past: no days left
  EXPECT_EQ(text(kept.archiveData()), kept.archiveText());
  EXPECT_EQ(kept.archiveText().find("epgItemsPerIndex\":[[{"), std::string::npos);
}

TEST(EPGItemLabels, MatchPython3sJapanTimeInJapaneseAndEnglish) {
  ZEPH_REQUIRE_TOOL("python3");
  // The cases look for edges: an hour across a year's end from 23:30, 59 seconds that count as 0
  // minutes, more than two days giving 2881 minutes, midnight at the start of 2000, the epoch, and
  // a single second from 0:59:59 to 1:00:00 whose label shows 0:59 and 1:00 with 0 minutes.
  const std::vector<std::pair<int64_t, int64_t>> cases = {
      {1704456000, 3240}, {1704033000, 3600},
      {1709143500, 59},   {1719792420, 2 * 86400 + 61},
      {946652400, 5400},  {0, 30},
      {1711900799, 1},
  };
  // The script prints one line per case with five fields split by "|": date with start, start,
  // end, the start's minute, and the length in whole minutes. Hours have no leading zero, minutes
  // have two digits.
  std::ostringstream script;
  script << "from datetime import datetime\nfrom zoneinfo import ZoneInfo\n"
            "tz = ZoneInfo('Asia/Tokyo')\nfor s, d in [";
  for (auto [s, d] : cases) script << "(" << s << "," << d << "),";
  script << "]:\n"
            "    a = datetime.fromtimestamp(s, tz); b = datetime.fromtimestamp(s + d, tz)\n"
            "    w = '月火水木金土日'[a.weekday()]\n"
            "    print(f'{a.year}/{a.month}/{a.day}({w}) {a.hour}:{a.minute:02d}|"
            "{a.hour}:{a.minute:02d}|{b.hour}:{b.minute:02d}|{a.minute:02d}|{d // 60}')\n";
  const auto r = test::run({"python3", "-c", script.str()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  struct Language {
    const char* lang;
    const char* tilde;
    const char* minute;
  } languages[] = {{"ja_JP.UTF-8", "〜", "分"}, {"en_US.UTF-8", "~", " min"}};
  std::vector<std::vector<std::string>> expected;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> parts;
    std::istringstream fields(line);
    for (std::string f; std::getline(fields, f, '|');) parts.push_back(f);
    ASSERT_EQ(parts.size(), 5u) << line;
    expected.push_back(parts);
  }
  // With as many lines as cases, the index used below is valid for both lists.
  ASSERT_EQ(expected.size(), cases.size());
  for (const Language& language : languages) {
    ScopedLanguage scoped(language.lang);
    for (size_t i = 0; i < cases.size(); ++i) {
      const auto& e = expected[i];
      Dictionary info = event(1, 1, "n", {});
      info["startTime"] = Date{static_cast<double>(cases[i].first)};
      info["duration"] = cases[i].second;
      // A new item is made for each language, so nothing kept from the Japanese pass can reach the
      // English one.
      EPGItemPtr item = EPGItem::epgItemWithInfo(info);
      // For the first case this is "2024/1/5(金) 21:00〜21:54(54分)" in Japanese. In English the
      // tilde and the minute word change, but the weekday stays the Japanese character.
      EXPECT_EQ(item->epgItemInfoDateLabelString(),
                e[0] + language.tilde + e[2] + "(" + e[4] + language.minute + ")");
      EXPECT_EQ(item->dateLabelString(), e[1] + language.tilde + e[2]);
      EXPECT_EQ(item->minuteString(), e[3]);
    }
  }
}

TEST(EPGItemLabels, ChannelFieldsComeFromTheSharedChannelList) {
  ScopedLanguage scoped("ja_JP.UTF-8");
  ChannelList& list = ChannelList::sharedInstance();
  // The list is one instance shared by the whole process, so its channels are saved here and put
  // back at the end. The checks in between use EXPECT, since a failed ASSERT would leave the test
  // before that step.
  const auto saved = list.channels();
  list.setChannels(ChannelArray{Channel::channelWithInfo(Dictionary{{"originalNetworkId", 32736},
                                                                    {"serviceId", 1024},
                                                                    {"threeDigitNumber", 11},
                                                                    {"serviceType", 1},
                                                                    {"serviceName", "総合"}})});
  EPGItemPtr item = EPGItem::epgItemWithInfo(event(1024, 1, "n", {}));
  EXPECT_EQ(item->threeDigitNumber(), 11);
  EXPECT_EQ(item->serviceName(), "総合");
  EXPECT_EQ(item->broadcastWaveIndex(), 0);
  // The label pads the channel number to three digits, so 11 appears as 011.
  EXPECT_EQ(item->epgItemInfoDateServiceLabelString(), "地上デジタル 011 総合");
  EPGItemPtr other = EPGItem::epgItemWithInfo(event(1025, 1, "n", {}));
  EXPECT_FALSE(other->channel());
  // Service 1025 is not in the list. Without a channel the whole label is empty, not a partial
  // text.
  EXPECT_EQ(other->epgItemInfoDateServiceLabelString(), "");
  list.setChannels(saved);
}

TEST(EPGItemLabels, TheCheckedGenreSettingDecidesWhatIsDrawn) {
  test::TempDir dir;
  foundation::SettingsStore store(dir / "settings.json");
  setUserDefaultsStore(&store);
  EPGItemPtr news = EPGItem::epgItemWithInfo(event(1, 1, "n", {0x01}));
  EPGItemPtr drama = EPGItem::epgItemWithInfo(event(1, 1, "n", {0x31}));
  // As long as no setting is stored, every genre is drawn. Once the list holds just 3, the genre 0
  // of the first item is out; the same items give the new answer, so the decision is not kept in
  // them.
  EXPECT_TRUE(news->drawsGenre());
  EXPECT_TRUE(drama->drawsGenre());
  UDSetObject(Array{3}, "EpgCheckedGenre");
  EXPECT_FALSE(news->drawsGenre());
  EXPECT_TRUE(drama->drawsGenre());
  // The store is a local object, so it has to be taken out of use before it is destroyed at the
  // end of the test.
  setUserDefaultsStore(nullptr);
}

// ---- Items of the receiver's records

void setText(uint8_t* field, uint32_t& length, const std::u16string& text, uint32_t claimed) {
  // Writes UTF-16 with the low byte first. The claimed length is stored apart from the text, so a
  // case can claim a stray odd byte or far more than was written.
  for (size_t i = 0; i < text.size(); ++i) {
    field[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
    field[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  length = claimed;
}

TEST(EPGItemRecords, TextsAreReadWithinTheirFields) {
  using Program = IReceiverParam::Program;
  // Lengths are in bytes, two per UTF-16 unit: "ニュース" is 8, or 10 with its terminator. A claim of
  // 5 reads as 4, and a claim of 1 leaves nothing. A lone surrogate discards the whole text,
  // including the valid "A" before it. In the last case 1000 is cut to the 81 characters of the
  // name field.
  struct Case {
    const char* name;
    std::u16string text;
    uint32_t claimed;
    std::optional<std::string> expected;
  } cases[] = {
      {"as claimed", u"ニュース", 8, "ニュース"},
      {"with its terminator", std::u16string(u"ニュース") + u'\0', 10, "ニュース"},
      {"a trailing odd byte dropped", u"AB", 5, "AB"},
      {"one byte is no text", u"A", 1, std::nullopt},
      {"nothing", u"", 0, std::nullopt},
      {"only a terminator", std::u16string(1, u'\0'), 2, std::nullopt},
      {"a lone surrogate", u"A\xD800", 4, std::nullopt},
      {"more than the field holds", std::u16string(81, u'あ'), 1000,
       [] {
         std::string s;
         for (int i = 0; i < 81; ++i) s += "あ";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = std::make_unique<Program>();
    record->exists = 1;
    setText(record->name, record->nameLength, c.text, c.claimed);
    // The claim is limited to the field's size here, so for the long case the text has to end at
    // the first terminator after its 81 characters, not at the claimed length.
    setText(record->description, record->descriptionLength, c.text,
            std::min<uint32_t>(c.claimed, Program::kDescriptionBytes));
    record->itemCount = 1;
    setText(record->items[0].name, record->items[0].nameLength, c.text.substr(0, 17),
            std::min<uint32_t>(c.claimed, 34));
    EPGItemPtr item = epgItemWithReseiverParamProgram(*record, nullptr);
    EXPECT_EQ(item->eventName(), c.expected);
    EXPECT_EQ(item->eventDescription(), c.expected);
    const Array items = *item->items();
    ASSERT_EQ(items.size(), 1u);
    // An item's name is limited to 17 characters or 34 bytes here, so the long case is cut before
    // it is written and its expected text does not apply.
    if (c.claimed <= 34 && c.text.size() <= 17) {
      EXPECT_EQ(items[0]["name"], c.expected ? Value(*c.expected) : Value());
    }
    // The item's text was never set, and a text of length 0 reads as null, not as an empty string.
    EXPECT_TRUE(items[0]["text"].isNull());
  }
}

TEST(EPGItemRecords, FieldsOfAPresentEvent) {
  auto r = std::make_unique<IReceiverParam::Program>();
  r->exists = 1;
  r->eventId = 0xA001;
  r->shared = 1;
  r->referredServiceId = 0x0409;
  r->referredEventId = 0x1234;
  r->start = 1704456000;
  r->duration = 3240;
  r->videoPresent = 1;
  r->videoComponentType = 0xB3;
  r->videoComponentTag = 0;
  r->audioCount = 200;  // more than the record holds: its eight
  // Type and tag both depend on the index, so the last entry, type 8 with tag 0x17, shows that all
  // eight were read in order. The claimed 200 is capped at that number, as the 99 items are at
  // sixteen.
  for (uint8_t i = 0; i < 8; ++i) r->audio[i] = {static_cast<uint32_t>(i + 1), uint8_t(0x10 + i)};
  r->captionsPresent = 1;
  r->captionLanguageCount = 2;
  r->itemCount = 99;  // likewise sixteen
  r->genres[0] = 0x31;
  r->genres[1] = 0xFF;
  r->genres[2] = 0xE0;
  r->freeCA = 1;
  r->rating = 4;
  // The network and service ids in the result come from this channel, as no such ids are set on
  // the record.
  ChannelPtr channel = Channel::channelWithInfo(
      Dictionary{{"originalNetworkId", 32736}, {"serviceId", 1024}, {"threeDigitNumber", 11}});
  const Dictionary info = infoWithReceiverParamProgram(*r, channel);
  EXPECT_EQ(info.at("startTime"), Value(Date{1704456000}));
  EXPECT_EQ(info.at("duration"), Value(3240));
  EXPECT_EQ(info.at("exist"), Value(true));
  EXPECT_EQ(info.at("eventId"), Value(0xA001));
  EXPECT_EQ(info.at("share"), Value(true));
  EXPECT_EQ(info.at("refer_serviceId"), Value(0x0409));
  EXPECT_EQ(info.at("refer_eventId"), Value(0x1234));
  EXPECT_EQ(info.at("component_video"), Value(Array{Dictionary{{"type", 0xB3}, {"tag", 0}}}));
  ASSERT_EQ(info.at("component_audio").asArray()->size(), 8u);
  EXPECT_EQ(info.at("component_audio")[7], Value(Dictionary{{"type", 8}, {"tag", 0x17}}));
  EXPECT_EQ(info.at("component_subtitle"), Value(Array{Dictionary{{"languageCount", 2}}}));
  EXPECT_EQ(info.at("items").asArray()->size(), 16u);
  // The info form keeps the genre bytes as they are, with 0xFF and 0xE0 included. Skipping those
  // without a main genre is left to the item's genres().
  EXPECT_EQ(info.at("genres"), Value(Array{0x31, 0xFF, 0xE0}));
  EXPECT_EQ(info.at("rating"), Value(4));
  EXPECT_EQ(info.at("ca_pay_service"), Value(1));
  EXPECT_EQ(channelFromValue(info.at("channel")), channel);
  EXPECT_EQ(info.at("originalNetworkId"), Value(32736));
  EXPECT_EQ(info.at("serviceId"), Value(1024));
  EXPECT_FALSE(info.contains("eventName"));
  EPGItemPtr item = EPGItem::epgItemWithInfo(info);
  EXPECT_EQ(item->refer_eventId(), 0x1234);
  EXPECT_EQ(item->originalNetworkId(), 32736);

  // An absent event: its times and presence only.
  auto absent = std::make_unique<IReceiverParam::Program>(*r);
  // Everything else in the copy is still filled in, so this shows that the presence flag alone
  // decides: names, components and ids are left out even though the record has them.
  absent->exists = 0;
  EXPECT_EQ(infoWithReceiverParamProgram(*absent, channel),
            (Dictionary{{"startTime", Date{1704456000}}, {"duration", 3240}, {"exist", false}}));
  // Components and items left out when the record has none.
  auto bare = std::make_unique<IReceiverParam::Program>();
  // A component key is missing rather than an empty list, the refer ids need the shared flag, and
  // the network id needs a channel. The rating is present nevertheless, as 255.
  bare->exists = 1;
  const Dictionary plain = infoWithReceiverParamProgram(*bare, nullptr);
  for (const char* key : {"component_video", "component_audio", "component_subtitle", "items",
                          "refer_serviceId", "originalNetworkId", "channel"}) {
    EXPECT_FALSE(plain.contains(key)) << key;
  }
  EXPECT_EQ(plain.at("rating"), Value(255));
}

// ---- The now-watching programme

TEST(EventRecord, ReadsAndWritesItsDictionary) {
  const Dictionary d = {{"ProgramEventId", 0xA001},
                        {"ProgramEventName", "名前"},
                        {"ProgramStartDate", Date{1704456000}},
                        {"ProgramDuration", 3240},
                        {"ProgramEventDescription", "短い"},
                        {"ProgramEventExtendedDescription", "長い"},
                        {"ProgramParentalRating", 4},
                        {"ProgramNextEventId", 0xA002},
                        {"ProgramGenre", foundation::Data{0x31, 0xFF}}};
  const Event e(d);
  EXPECT_EQ(e.eventId, 0xA001);
  EXPECT_EQ(e.duration, 3240.0);
  EXPECT_EQ(e.mainGenre, genreName(3));
  Dictionary written = d;
  // Genre bytes go in but the genre's name comes out, so the written form differs from the read
  // one in this key. Reading accepts both kinds, and the second round trip therefore gives an
  // equal event.
  written["ProgramGenre"] = *genreName(3);
  EXPECT_EQ(e.dictionalize(), written);
  // The written form reads back the same; a copy is equal and independent.
  EXPECT_EQ(Event(e.dictionalize()), e);
  Event copy = e;
  // Changing the copy must leave the original alone, so an event has to own its texts.
  copy.eventName = "other";
  EXPECT_EQ(e.eventName, "名前");
  // Only the duration is always written.
  EXPECT_EQ(Event().dictionalize(), (Dictionary{{"ProgramDuration", 0}}));
}

TEST(EventRecord, TheMainGenreFromEachForm) {
  // The byte forms follow the same rule as guide items: 0xE0 is passed over and 0x52 gives genre
  // 5. A string is taken as the name unchanged. In the content form, level 1 is the main genre,
  // and an entry of 15 is skipped in favour of the next; if none is left the genre is absent,
  // because falling back to 0 would name a real genre.
  struct Case {
    const char* name;
    Dictionary d;
    std::optional<std::string> genre;
  } cases[] = {
      {"bytes as a list", {{"ProgramGenre", Array{0xE0, 0x52}}}, genreName(5)},
      {"bytes without a main genre",
       {{"ProgramGenre", foundation::Data{0xFF, 0xFF}}},
       std::nullopt},
      {"a name", {{"ProgramGenre", "何か"}}, "何か"},
      {"the now-watching dictionary's content",
       {{"content",
         Array{Dictionary{{"content_nibble_level_1", 15}, {"content_nibble_level_2", 15}},
               Dictionary{{"content_nibble_level_1", 2}, {"content_nibble_level_2", 1}}}}},
       genreName(2)},
      {"content without a genre is none, not news",
       {{"content", Array{Dictionary{{"content_nibble_level_1", 15}}}}},
       std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Event(c.d).mainGenre, c.genre) << c.name;
  }
}

}  // namespace
}  // namespace zeph::app

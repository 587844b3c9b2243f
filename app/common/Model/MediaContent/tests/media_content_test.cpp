// Legacy recorded items: stored items written by python3's plistlib (one XML property list per
// item, as "$data" in the settings file) read key by key, mistyped and absent keys neutral,
// broken entries skipped; our stored form read back by plistlib with each key of its kind; the
// item dictionary's conversions, the error texts, the keyword search against python3's NFKC and
// lower case, copies, look-ups, filters and the play-position clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "app/common/Model/MediaContent/MediaContentList.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/localizer.h"
#include "platform/foundation/settings_store.h"
#include "zeph_test.h"

namespace zeph::app {
namespace {

using foundation::Array;
using foundation::Data;
using foundation::Dictionary;
using foundation::Value;
using nlohmann::json;

// The fixed path is preferred when it exists and is executable, so the tests do not depend on the
// search path there. Otherwise the bare name is returned and finding the program is left to
// whatever starts it.
std::string pythonProgram() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// A settings file of its own, the main executor a manual one.
class StoreFixture : public ::testing::Test {
 protected:
  // Only the tool check belongs here. The store is not opened yet because the test first has
  // python3 write the settings file and then calls open() itself.
  void SetUp() override { ZEPH_REQUIRE_TOOL("python3"); }
  // Call this after the settings file has its content. It builds the store over that file and
  // installs it as the one the user defaults use, so it must also come before any list is created.
  void open() {
    store_ = std::make_unique<foundation::SettingsStore>(file());
    setUserDefaultsStore(store_.get());
  }
  // The order matters: the installed raw pointer is cleared before the store it points to is
  // destroyed, so no user of the defaults is left with a dangling pointer.
  void TearDown() override {
    setUserDefaultsStore(nullptr);
    store_.reset();
  }
  std::filesystem::path file() const { return dir_ / "settings.json"; }

  // Members are destroyed in reverse order of declaration, and that order is relied on. scoped_
  // refers to main_, so it is declared after it and goes first, and the directory goes last, after
  // the store whose file lies in it.
  zeph::test::TempDir dir_;
  std::unique_ptr<foundation::SettingsStore> store_;
  foundation::ManualExecutor main_;
  foundation::ScopedMainExecutor scoped_{main_};
};

// The stored items as python3 writes them, from the archive's keys and kinds.
constexpr char kWriter[] = R"(
import base64, datetime, json, plistlib, sys
full = {
  '_object_id': 'obj-1', '_dc_title': '夜のニュース', '_res': 'http://127.0.0.1:8080/1.ts',
  '_res_duration': 3600, '_originalMpeg2': 1, '_eventId': 0xBEEF,
  '_eventName': 'ニュース', '_eventDescription': '今日の出来事',
  '_eventExtendedDescriptions': ['番組内容', '出演者'],
  '_broadcastType': 1, '_serviceName': 'ＮＨＫ総合', '_serviceId': 1024,
  '_originalNetworkId': 32736, '_channelNumber': 11, '_channelBranch': 2,
  '_startDate': datetime.datetime(2026, 12, 15, 11, 0, 0),
  '_endDate': datetime.datetime(2026, 12, 15, 12, 0, 0),
  '_genreMain': 3, '_genreSub': 1, '_videoInfo': {'component': 179},
  '_audioInfo': {'languages': ['jpn']}, '_subtitleInfo': {'present': True},
  '_parentalControlInfo': 200, '_caPayService': True, '_labelText': 'お気に入り',
  '_numberOfThumbnails': 4, '_thumbnailInterval': 2.5, '_recordedState': 3,
  '_recordError': 'stored text', '_hasRecordError': True, '_startOffset': 4294967295,
  '_resumeOffset': 1000, '_playbackState': -2, '_checked': True, '_isRecording': True,
  '_isProtected': True, '_recordedSize': 2**40, '_recordedTotalSize': 2**41,
  '_recordedFileSize': 2**62,
}
# Every key with a value of another kind, or out of its range.
mistyped = {k: ('text' if not isinstance(v, str) else 7) for k, v in full.items()}
mistyped.update({'_object_id': 'obj-2', '_eventId': 70000, '_serviceId': -1,
                 '_parentalControlInfo': 256, '_startOffset': 2**32, '_recordedState': 2**31,
                 '_originalMpeg2': 2, '_caPayService': 1, '_checked': 0,
                 '_eventExtendedDescriptions': ['a', 1], '_startDate': 5})
items = [plistlib.dumps(full), b'not a property list', plistlib.dumps(mistyped),
         plistlib.dumps(['not', 'a', 'dictionary']), plistlib.dumps({'_object_id': 'obj-3'})]
stored = [{'$data': base64.b64encode(x).decode()} for x in items] + ['not data']
with open(sys.argv[1], 'w') as f:
  json.dump({'recItems': stored}, f)
)";

// The stored items as python3 reads them: each key's kind and value.
constexpr char kReader[] = R"(
import base64, datetime, json, plistlib, sys
with open(sys.argv[1]) as f:
  stored = json.load(f)['recItems']
out = []
for entry in stored:
  item = plistlib.loads(base64.b64decode(entry['$data']))
  def plain(v):
    if isinstance(v, datetime.datetime): return v.isoformat()
    if isinstance(v, (bytes, bytearray)): return list(v)
    return v
  out.append({k: [type(v).__name__, plain(v)] for k, v in item.items()})
print(json.dumps(out, ensure_ascii=False))
)";

// This test makes a full round trip through one settings file: python3 writes it, the list loads
// and later saves it, and a second python3 script reads it back. Both directions are thus judged
// by plistlib and not only by our own reader and writer.
TEST_F(StoreFixture, ReadsItemsPlistlibWroteAndItsOwnSaveReadsBackInPlistlib) {
  // With "-c", the argument after the script text becomes sys.argv[1], which is how both scripts
  // get the path of the settings file.
  auto r = zeph::test::run({pythonProgram(), "-c", kWriter, file().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  open();
  // The executor is manual, so the loaded items wait in its queue until runPending(). The zero
  // count just below proves that create() does not add them synchronously.
  auto list = MediaContentList::create({nullptr, &main_});
  EXPECT_EQ(list->count(), 0u) << "added on the main executor";
  main_.runPending();
  // Six entries were written: three usable dictionaries, one run of bytes that is no property
  // list, one archived array, and one plain string without "$data". A bad entry must not stop the
  // loading of those after it, since obj-2 and obj-3 both follow the broken one.
  ASSERT_EQ(list->count(), 3u) << "the broken entry, the array and the string are skipped";

  const auto full = list->mediaContentHoldsMediaContentList("obj-1");
  ASSERT_TRUE(full);
  const MediaContent::Fields f = full->fields();
  EXPECT_EQ(f.dc_title, "夜のニュース");
  EXPECT_EQ(f.res, "http://127.0.0.1:8080/1.ts");
  EXPECT_EQ(f.res_duration, 3600u);
  EXPECT_TRUE(f.originalMpeg2);
  EXPECT_EQ(f.eventId, 0xBEEF);
  EXPECT_EQ(f.eventName, "ニュース");
  EXPECT_EQ(f.eventDescription, "今日の出来事");
  EXPECT_EQ(f.eventExtendedDescriptions, (Array{"番組内容", "出演者"}));
  EXPECT_EQ(f.broadcastType, 1u);
  EXPECT_EQ(f.serviceName, "ＮＨＫ総合");
  EXPECT_EQ(f.serviceId, 1024);
  EXPECT_EQ(f.originalNetworkId, 32736);
  EXPECT_EQ(f.channelNumber, 11u);
  EXPECT_EQ(f.channelBranch, 2u);
  // The writer's datetime carries no zone and plistlib stores it as UTC, so 11:00 must come back
  // as 11:00Z whatever the zone of the machine. The end is one hour later, 1797332400 + 3600 =
  // 1797336000.
  EXPECT_EQ(f.startDate, 1797332400.0);  // 2026-12-15T11:00:00Z
  EXPECT_EQ(f.endDate, 1797336000.0);
  EXPECT_EQ(f.genreMain, 3);
  EXPECT_EQ(f.genreSub, 1);
  EXPECT_EQ(f.videoInfo, (Dictionary{{"component", 179}}));
  EXPECT_EQ(f.audioInfo, (Dictionary{{"languages", Array{"jpn"}}}));
  EXPECT_EQ(f.subtitleInfo, (Dictionary{{"present", true}}));
  EXPECT_EQ(f.parentalControlInfo, 200);
  EXPECT_TRUE(f.caPayService);
  EXPECT_EQ(f.labelText, "お気に入り");
  EXPECT_EQ(f.numberOfThumbnails, 4);
  EXPECT_EQ(f.thumbnailInterval, 2.5);
  EXPECT_EQ(f.recordedState, 3);
  EXPECT_EQ(f.recordError, "stored text");
  EXPECT_TRUE(f.hasRecordError);
  // This is 2^32 - 1, the largest value 32 bits can hold, so it checks that the upper limit itself
  // is still accepted and is not read as a signed number.
  EXPECT_EQ(f.startOffset, 4294967295u);
  EXPECT_EQ(f.resumeOffset, 1000u);
  EXPECT_EQ(f.playbackState, -2);
  EXPECT_TRUE(f.checked);
  EXPECT_TRUE(f.isRecording);
  EXPECT_TRUE(f.isProtected);
  EXPECT_EQ(f.recordedSize, uint64_t{1} << 40);
  EXPECT_EQ(f.recordedTotalSize, uint64_t{1} << 41);
  EXPECT_EQ(f.recordedFileSize, uint64_t{1} << 62);
  // The writer stores no key for this mark, so it is set by reading from the list, not by the
  // archive. The quality and the three optional texts below also have no key in the archive and
  // stay at their neutral values.
  EXPECT_TRUE(f.cashed);
  EXPECT_EQ(f.recordedQuality, 0);
  EXPECT_FALSE(f.thumbnailURL || f.relatedTwitterHashTag || f.relatedWebURL);

  // Mistyped and absent keys leave the neutral values.
  for (const char* id : {"obj-2", "obj-3"}) {
    SCOPED_TRACE(id);
    const auto item = list->mediaContentHoldsMediaContentList(id);
    ASSERT_TRUE(item);
    // A default-constructed Fields serves as the expected result. Only the id and the mark set by
    // loading differ from it, for obj-2, where the keys are present but wrong, as for obj-3, where
    // they are absent.
    MediaContent::Fields neutral;
    neutral.object_id = id;
    neutral.cashed = true;
    const MediaContent::Fields g = item->fields();
    EXPECT_EQ(g.dc_title, neutral.dc_title);
    EXPECT_EQ(g.res_duration, 0u);
    // For obj-2 the stored number is 2. This key is an integer in the archive but stands for a yes
    // or no, and a value other than 0 and 1 is not taken as true.
    EXPECT_FALSE(g.originalMpeg2);
    // Out-of-range numbers are refused, not cut. The stored 70000 does not fit 16 bits, and
    // cutting it would have given 70000 - 65536 = 4464 instead of 0. The item dictionary's
    // conversions, tested further down, do cut.
    EXPECT_EQ(g.eventId, 0);
    // One element of the wrong kind discards the whole array: ['a', 1] gives no value, not an
    // array holding just "a".
    EXPECT_FALSE(g.eventExtendedDescriptions);
    EXPECT_EQ(g.serviceId, 0);
    EXPECT_FALSE(g.startDate);
    EXPECT_FALSE(g.videoInfo);
    EXPECT_EQ(g.parentalControlInfo, 0);
    // The archive is strict about kinds here: obj-2 stores the integer 1, which is not a property
    // list boolean, and it reads as false.
    EXPECT_FALSE(g.caPayService);
    EXPECT_EQ(g.thumbnailInterval, 0);
    EXPECT_EQ(g.recordedState, 0);
    EXPECT_FALSE(g.recordError);
    EXPECT_EQ(g.startOffset, 0u);
    EXPECT_FALSE(g.checked);
    EXPECT_FALSE(g.isProtected);
    EXPECT_EQ(g.recordedSize, 0u);
    EXPECT_TRUE(g.cashed);
  }

  // Saved (10 s after the last addition, on the background queue) and read by plistlib: the
  // archive's keys with their kinds and values.
  main_.advance(std::chrono::seconds(10));
  // Moving the manual clock makes the delayed save due, and this call runs it. synchronize() then
  // has to succeed before the reader starts, because python3 sees only the file and not the store
  // in memory.
  main_.runPending();
  ASSERT_TRUE(store_->synchronize());
  r = zeph::test::run({pythonProgram(), "-c", kReader, file().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const json stored = json::parse(r.out);
  // Three items, not six: the entries skipped on loading are not carried over into the saved list.
  ASSERT_EQ(stored.size(), 3u);
  json first;
  // The item is picked by its id so that the check does not depend on the order of the saved list.
  // The reader emits each key as a pair, with the Python type name at index 0 and the value at
  // index 1.
  for (const auto& item : stored)
    if (item["_object_id"][1] == "obj-1") first = item;
  // The map is compared as a whole, so a missing key, an extra key and a changed kind all fail.
  // Note that _originalMpeg2 must stay an integer while _caPayService and the other marks are real
  // booleans. A new archived key has to be added here and to the writer script.
  const std::map<std::string, std::string> kinds = {{"_object_id", "str"},
                                                    {"_dc_title", "str"},
                                                    {"_res", "str"},
                                                    {"_res_duration", "int"},
                                                    {"_originalMpeg2", "int"},
                                                    {"_eventId", "int"},
                                                    {"_eventName", "str"},
                                                    {"_eventDescription", "str"},
                                                    {"_eventExtendedDescriptions", "list"},
                                                    {"_broadcastType", "int"},
                                                    {"_serviceName", "str"},
                                                    {"_serviceId", "int"},
                                                    {"_originalNetworkId", "int"},
                                                    {"_channelNumber", "int"},
                                                    {"_channelBranch", "int"},
                                                    {"_startDate", "datetime"},
                                                    {"_endDate", "datetime"},
                                                    {"_genreMain", "int"},
                                                    {"_genreSub", "int"},
                                                    {"_videoInfo", "dict"},
                                                    {"_audioInfo", "dict"},
                                                    {"_subtitleInfo", "dict"},
                                                    {"_parentalControlInfo", "int"},
                                                    {"_caPayService", "bool"},
                                                    {"_labelText", "str"},
                                                    {"_numberOfThumbnails", "int"},
                                                    {"_thumbnailInterval", "float"},
                                                    {"_recordedState", "int"},
                                                    {"_recordError", "str"},
                                                    {"_hasRecordError", "bool"},
                                                    {"_startOffset", "int"},
                                                    {"_resumeOffset", "int"},
                                                    {"_playbackState", "int"},
                                                    {"_checked", "bool"},
                                                    {"_isRecording", "bool"},
                                                    {"_isProtected", "bool"},
                                                    {"_recordedSize", "int"},
                                                    {"_recordedTotalSize", "int"},
                                                    {"_recordedFileSize", "int"}};
  std::map<std::string, std::string> seen;
  for (const auto& [key, kindAndValue] : first.items()) seen[key] = kindAndValue[0];
  EXPECT_EQ(seen, kinds);
  EXPECT_EQ(first["_startDate"][1], "2026-12-15T11:00:00");
  EXPECT_EQ(first["_startOffset"][1], 4294967295u);
  EXPECT_EQ(first["_recordedFileSize"][1], uint64_t{1} << 62);
  EXPECT_EQ(first["_eventExtendedDescriptions"][1], json({"番組内容", "出演者"}));
  EXPECT_EQ(first["_playbackState"][1], -2);
  EXPECT_EQ(first["_originalMpeg2"][1], 1);

  // And our stored form reads back whole.
  const Data archived = full->archivedData();
  const auto again = MediaContent::unarchive(archived);
  ASSERT_TRUE(again);
  MediaContent::Fields a = again->fields(), b = full->fields();
  EXPECT_EQ(a.eventExtendedDescriptions, b.eventExtendedDescriptions);
  EXPECT_EQ(a.startDate, b.startDate);
  EXPECT_EQ(a.recordedFileSize, b.recordedFileSize);
  EXPECT_EQ(again->description(), full->description());
}

// The item dictionary of the receiver: conversions, the error text of the bits, the genre
// nibbles, the end from the start and the length, the recording state.
TEST(MediaContentInfo, ConversionsAndDerivedValues) {
  const Value dcDate = Value(foundation::Date{1797332400});  // 20:00 JST
  // Each row gives the outer dictionary, the nested program dictionary and the checks for the item
  // built from them. The loop at the end joins the two dictionaries, so a row must not put the
  // program key into top itself.
  struct Row {
    const char* name;
    Dictionary top;
    Dictionary program;
    std::function<void(const MediaContent&)> check;
  };
  auto error = [](const char* key) { return foundation::localizedString(key); };
  // One error text is chosen by a fixed priority, neither lowest nor highest bit first. 0x224 is
  // 0x200 + 0x20 + 0x4 and yields the text of 0x20, while 0x144 is 0x100 + 0x40 + 0x4 and yields
  // that of 0x100. Bits outside the table, such as 0x1000, give the same text as no bit at all.
  const std::vector<Row> rows = {
      {"error bits 0x3 give CB-EM-002",
       {{"recordedState", 3}},
       {},
       [&](const MediaContent& m) {
         EXPECT_EQ(m.recordError(), error("CB-EM-002"));
         // Comparing two look-ups of the same key would also hold if the look-up merely returned
         // the key. This line rules that out, so the comparisons in the other rows mean something.
         EXPECT_NE(error("CB-EM-002"), "CB-EM-002") << "a translated text";
         EXPECT_TRUE(m.hasRecordError());
         // The state combines two inputs: 1 while recording, even with an error bit set, 2 when
         // not recording with an error, and 0 when not recording without one.
         EXPECT_EQ(m.recordingState(), 2);
       }},
      {"no error bit gives CB-EM-011",
       {{"recordedState", 0}},
       {},
       [&](const MediaContent& m) {
         EXPECT_EQ(m.recordError(), error("CB-EM-011"));
         EXPECT_FALSE(m.hasRecordError());
         EXPECT_EQ(m.recordingState(), 0);
       }},
      {"bit order: 0x20 before 0x200, 0x4 last",
       {{"recordedState", 0x224}},
       {},
       [&](const MediaContent& m) { EXPECT_EQ(m.recordError(), error("CB-EM-006")); }},
      {"0x100 before 0x40",
       {{"recordedState", 0x144}},
       {},
       [&](const MediaContent& m) { EXPECT_EQ(m.recordError(), error("CB-EM-009")); }},
      {"unknown bits",
       {{"recordedState", 0x1000}},
       {},
       [&](const MediaContent& m) { EXPECT_EQ(m.recordError(), error("CB-EM-011")); }},
      {"recording with an error is recording",
       {{"recordingState", true}, {"recordedState", 4}},
       {},
       [](const MediaContent& m) { EXPECT_EQ(m.recordingState(), 1); }},
      {"genre 0x31",
       {},
       {{"genre", Data{0x31, 0x50}}},
       [](const MediaContent& m) {
         // The first byte holds both numbers: 0x31 has 3 in its high four bits and 1 in its low
         // four. The second byte, 0x50, does not influence the result.
         EXPECT_EQ(m.genreMain(), 3);
         EXPECT_EQ(m.genreSub(), 1);
       }},
      {"empty genre data",
       {},
       {{"genre", Data{}}},
       [](const MediaContent& m) {
         // There is no first byte to split here, so the length has to be checked before reading,
         // and both parts stay 0.
         EXPECT_EQ(m.genreMain(), 0);
         EXPECT_EQ(m.genreSub(), 0);
       }},
      {"end from start and length",
       {{"dc_date", dcDate}, {"res_duration", 3600}},
       {},
       [](const MediaContent& m) {
         EXPECT_EQ(m.startDate(), 1797332400.0);
         EXPECT_EQ(m.endDate(), 1797336000.0);  // 21:00 JST
       }},
      {"no date: no start and no end",
       {{"res_duration", 3600}},
       {},
       [](const MediaContent& m) { EXPECT_FALSE(m.startDate() || m.endDate()); }},
      {"16-bit and 8-bit values wrap as they are cut",
       {{"serviceId", 0x10401}, {"threeDigitNumber", 70011}, {"resumeOffset", int64_t{1} << 32}},
       {{"rating", 300}, {"eventId", -1}},
       [](const MediaContent& m) {
         // Unlike the archive reader, this path keeps the low bits: 0x10401 becomes 0x0401, 70011
         // becomes 4475, 2^32 becomes 0, 300 becomes 44, and -1 becomes 0xFFFF.
         EXPECT_EQ(m.serviceId(), 0x0401);
         EXPECT_EQ(m.channelNumber(), 70011u & 0xFFFF);
         EXPECT_EQ(m.resumeOffset(), 0u);
         EXPECT_EQ(m.parentalControlInfo(), 300 & 0xFF);
         EXPECT_EQ(m.eventId(), 0xFFFF);
       }},
      {"reals and booleans as numbers, texts not",
       {{"res_duration", 12.9},
        {"original_mpeg2", true},
        {"viewingState", "2"},
        {"protection", 0.5},
        {"recordingState", "YES"}},
       {{"ca.pay_service", NAN}},
       [](const MediaContent& m) {
         // A real is truncated, not rounded, when an integer is wanted, so 12.9 gives 12. For a
         // boolean the test is on the real itself: 0.5 is true although it would truncate to 0.
         // NaN must be false, which a plain comparison with zero would not give, since NaN is
         // unequal to 0.
         EXPECT_EQ(m.res_duration(), 12u);
         EXPECT_TRUE(m.originalMpeg2());
         EXPECT_EQ(m.playbackState(), 0);
         EXPECT_TRUE(m.isProtected()) << "a boolean of any non-zero number";
         EXPECT_FALSE(m.isRecording());
         EXPECT_FALSE(m.caPayService());
       }},
      {"fresh values",
       {{"object_id", "x"}},
       {},
       [](const MediaContent& m) {
         // An item built from a dictionary does not have the mark that items loaded from the
         // stored list get, which is what tells the two apart.
         EXPECT_FALSE(m.cashed());
         EXPECT_FALSE(m.checked());
         EXPECT_EQ(m.numberOfThumbnails(), 0);
         EXPECT_FALSE(m.audioInfo());
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Dictionary top = r.top;
    // The program dictionary is always present, even when a row leaves it empty, so these rows do
    // not cover an item without one.
    top[MediaContent::kProgramKey] = Value(r.program);
    auto item = MediaContent::initWithInfo(Value(top));
    ASSERT_TRUE(item);
    r.check(*item);
  }
  EXPECT_EQ(MediaContent::initWithInfo(Value("not a dictionary")), nullptr);

  auto item =
      MediaContent::initWithInfo(Value(Dictionary{{"object_id", "o"},
                                                  {"dc_title", "t"},
                                                  {"res", "http://127.0.0.1:80/a"},
                                                  {"res_duration", 90},
                                                  {"serviceId", 0x400},
                                                  {"originalNetworkId", 0x7FE0},
                                                  {"original_mpeg2", 1},
                                                  {"program", Dictionary{{"eventId", 10}}}}));
  // The text mixes bases: the length is decimal, while the three ids are four-digit lower-case
  // hexadecimal, so event 10 prints as 000a and service 0x400 as 0400.
  EXPECT_EQ(item->description(),
            "object_id=o, dc_title=t, res=http://127.0.0.1:80/a, res_duration=90, eventId=000a, "
            "serviceId=0400, originalNetworkId=7fe0, originalMpeg2=1");
  // Copies: independent marks, not read from the list, the port replaced when asked.
  item->setCheck();
  item->setCashed(true);
  // The second argument is the new port, with 0 meaning that the address stays as it is. The
  // checked mark is copied but the cashed mark is not, and unchecking the copy leaves the source
  // checked.
  auto copy = MediaContent::mediaContentWithMediaContent(*item, 8080);
  EXPECT_TRUE(copy->checked());
  EXPECT_FALSE(copy->cashed());
  EXPECT_EQ(copy->res(), "http://127.0.0.1:8080/a");
  copy->setUncheck();
  EXPECT_TRUE(item->checked());
  EXPECT_EQ(MediaContent::mediaContentWithMediaContent(*item, 0)->res(), "http://127.0.0.1:80/a");
}

// Keyword search: the keyword and the texts lower-cased and made half-width, as python3's NFKC
// and lower case match them, on ASCII and katakana.
TEST(MediaContentInfo, KeywordsMatchAsNfkcLowerCase) {
  ZEPH_REQUIRE_TOOL("python3");
  const std::vector<std::string> texts = {"NHK総合", "ｎｈｋニュース", "ﾆｭｰｽ７", "テレビ東京",
                                          "Ｅテレ",  "ガイド",         "ﾃﾚﾋﾞ"};
  // Texts and keywords mix full-width and half-width forms on purpose. The hard case is "ｶﾞ", two
  // characters in half-width form, which has to match the single character "ガ" in "ガイド".
  const std::vector<std::string> keywords = {"nhk",      "ＮＨＫ", "ニュース", "ﾆｭｰｽ", "７",
                                             "7",        "ｅﾃﾚ",   "ガ",       "ｶﾞ",   "テレビ",
                                             "ﾃﾚﾋﾞ東京", "zz",     "ｘ"};
  // Because cases is an array, the braced pair is appended as a two-element array and not as a key
  // with its value. The 7 texts and 13 keywords give 91 pairs.
  json cases = json::array();
  for (const auto& t : texts)
    for (const auto& k : keywords) cases.push_back({t, k});
  const char* script = R"(
import json, sys, unicodedata
n = lambda s: unicodedata.normalize('NFKC', s).lower()
print(json.dumps([n(k) in n(t) for t, k in json.loads(sys.stdin.read())]))
)";
  // The pairs go to the script's standard input as JSON and the answers come back in the same
  // order, so expected[i] belongs to cases[i].
  auto r = zeph::test::run({pythonProgram(), "-c", script}, cases.dump());
  ASSERT_EQ(r.status, 0) << r.err;
  const json expected = json::parse(r.out);
  int matches = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string text = cases[i][0], keyword = cases[i][1];
    SCOPED_TRACE(text + " / " + keyword);
    // Each place the search looks: the name, the description, the service, an extended text.
    for (int where = 0; where < 4; ++where) {
      Dictionary program;
      Dictionary top;
      if (where == 0) program["eventName"] = text;
      if (where == 1) program["eventDescription"] = text;
      if (where == 2) top["serviceName"] = text;
      // The text is the second element, so a search that looked only at the first extended
      // description would fail. In each of the four rounds the text sits in one place only, which
      // shows that each place is searched by itself.
      if (where == 3) program["eventExtendedDescriptions"] = Array{"--", text};
      top["program"] = Value(program);
      EXPECT_EQ(MediaContent::initWithInfo(Value(top))->containsKeyword(keyword),
                expected[i].get<bool>());
    }
    matches += expected[i].get<bool>();
  }
  // This guards against a comparison that passes because both sides always say no. Of the 91
  // pairs, 16 should match.
  EXPECT_GT(matches, 10);
  auto empty = MediaContent::initWithInfo(Value(Dictionary{}));
  // An empty keyword matches even an item with no texts at all, so an empty search field filters
  // nothing out.
  EXPECT_TRUE(empty->containsKeyword(""));
  EXPECT_FALSE(empty->containsKeyword("a"));
}

// The channel and guide item are kept once found and looked for again while not.
TEST(MediaContentInfo, LookupsKeepOnlyWhatWasFound) {
  // The counters show how often the item really asks, and the two empty pointers make the first
  // look-up of each kind fail. All are captured by reference, so the test can change the answers
  // later.
  int channelAsks = 0, guideAsks = 0;
  ChannelPtr channel;
  EPGItemPtr guide;
  // The two callbacks take their ids in different orders: service then network for the channel,
  // network then service then event for the guide item. The ids are all different, so a swapped
  // argument is noticed.
  setMediaContentLookups({[&](uint16_t sid, uint16_t onid) {
                            ++channelAsks;
                            EXPECT_EQ(sid, 0x400);
                            EXPECT_EQ(onid, 0x7FE0);
                            return channel;
                          },
                          [&](uint16_t onid, uint16_t sid, uint16_t eid) {
                            ++guideAsks;
                            EXPECT_EQ(onid, 0x7FE0);
                            EXPECT_EQ(sid, 0x400);
                            EXPECT_EQ(eid, 10);
                            return guide;
                          }});
  auto item =
      MediaContent::initWithInfo(Value(Dictionary{{"serviceId", 0x400},
                                                  {"originalNetworkId", 0x7FE0},
                                                  {"program", Dictionary{{"eventId", 10}}}}));
  EXPECT_EQ(item->channel(), nullptr);
  EXPECT_EQ(item->epgItem(), nullptr);
  // Both can be found from now on. The item must ask a second time, because the earlier empty
  // answer may not be remembered.
  channel = Channel::channelWithInfo({{"serviceId", 0x400}, {"originalNetworkId", 0x7FE0}});
  guide = EPGItem::epgItemWithInfo({});
  EXPECT_EQ(item->channel(), channel);
  EXPECT_EQ(item->epgItem(), guide);
  // Dropping the test's own pointers makes the look-ups answer with nothing again. The item can
  // still return both only because it holds on to what it found.
  channel.reset();
  guide.reset();
  EXPECT_TRUE(item->channel());
  EXPECT_TRUE(item->epgItem());
  // Two asks each: one that failed and one that succeeded. The reads after the success must not
  // ask again.
  EXPECT_EQ(channelAsks, 2);
  EXPECT_EQ(guideAsks, 2);
  // The installed callbacks refer to local variables of this test, so they have to be removed
  // before it returns, or a later look-up would use dead references.
  setMediaContentLookups({});
}

// Filters: labels by text, genres by main genre only (a set keeps one of equal ones), viewing
// states and everything.
TEST(MediaContentInfo, Filters) {
  auto item = MediaContent::initWithInfo(Value(Dictionary{
      {"label", "家族"}, {"viewingState", 2}, {"program", Dictionary{{"genre", Data{0x52}}}}}));
  EXPECT_TRUE(MediaContentLabel("家族").pass(*item));
  EXPECT_FALSE(MediaContentLabel("家").pass(*item));
  EXPECT_EQ(MediaContentLabel("家族").name(), "家族");
  // The genre byte 0x52 means main 5 and sub 2, yet a filter with sub 9 passes, since only the
  // main part counts.
  EXPECT_TRUE(MediaContentGenre(5, 9).pass(*item));
  EXPECT_FALSE(MediaContentGenre(4, 2).pass(*item));
  EXPECT_TRUE(MediaContentGenre(5, 1).isEqual(MediaContentGenre(5, 2)));
  // Equal filters must have equal hashes, or a hashed set would keep both. The sub genre therefore
  // may not enter the hash, just as it is ignored by isEqual.
  EXPECT_EQ(MediaContentGenre(5, 1).hash(), MediaContentGenre(5, 2).hash());
  EXPECT_FALSE(MediaContentGenre(5, 1).isEqual(MediaContentGenre(6, 1)));
  auto state = MediaContentPlaybackState::mediaContentWithPlaybackState(1);
  EXPECT_FALSE(state->pass(*item));
  // The filter can be changed in place: the same object rejects the item while set to 1 and
  // accepts it once set to the item's state, 2.
  state->setPlaybackState(2);
  EXPECT_TRUE(state->pass(*item));
  EXPECT_FALSE(state->name());
  EXPECT_TRUE(MediaContentAll::mediaContentAll()->pass(*item));
}

// The play-position clock: unseen until the first clock value, then from it plus the offset,
// modulo 2^33 across the clock's wrap; the offset modulo 2^32.
TEST(MediaContentClockTest, Positions) {
  MediaContentClock clock(7, 100);
  EXPECT_EQ(clock.currentPosition(), MediaContentClock::kUnseen);
  EXPECT_EQ(clock.seconds(), -1.0);
  clock.setCurrentPCR(1000);
  EXPECT_EQ(clock.playStartPCR(), 1000u);
  // The position is the current clock value minus the first one, plus the offset: 1000 - 1000 +
  // 100 = 100, and after the next value 91000 - 1000 + 100 = 90100.
  EXPECT_EQ(clock.currentPosition(), 100u);
  clock.setCurrentPCR(91000);
  EXPECT_EQ(clock.currentPosition(), 90100u);
  // The clock runs at 90000 ticks a second, so 90100 ticks are about 1.0011 seconds. Before the
  // first value the result is -1 instead of a time.
  EXPECT_NEAR(clock.seconds(), 1.0011111, 1e-6);
  EXPECT_EQ(clock.playStartPCR(), 1000u) << "only the first value starts";

  const uint64_t wrap = uint64_t{1} << 33;
  MediaContentClock wrapped(0, 100);
  wrapped.setCurrentPCR(wrap - 1000);
  wrapped.setCurrentPCR(500);
  // The clock passed its 33-bit limit between the two values. It advanced 1000 ticks to the limit
  // and 500 beyond it, and 1500 plus the offset of 100 is 1600. A plain 64-bit subtraction would
  // give a huge number.
  EXPECT_EQ(wrapped.currentPosition(), 1600u);
  wrapped.incrementPlayStartOffset(0xFFFFFFFFu);
  // 100 + 0xFFFFFFFF is 2^32 + 99, which leaves 99 in 32 bits, so adding the largest value works
  // as a step back by one.
  EXPECT_EQ(wrapped.playStartOffset(), 99u);
  EXPECT_EQ(wrapped.contentStartPosition(), 0u);
}

}  // namespace
}  // namespace zeph::app

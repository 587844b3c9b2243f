// The channel list: the preset table against a python3 reader written from the table's rules
// (a fixture python3 writes, and the shipped table), the stored lists in settings.json as
// python3's json reads them, filters and look-ups over a fixed list, readers beside a writer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "ChannelList.h"
#include "UserDefaults.h"
#include "UserDefaultsKeys.h"
#include "platform/foundation/resources.h"
#include "platform/foundation/settings_store.h"
#include "zeph_test.h"

namespace zeph::app {
namespace {

using foundation::Dictionary;
using foundation::Value;
using json = nlohmann::json;

// The table's rules in python3: reads a preset table and prints every dictionary, the region
// tree with each area's code and its preset channels (network id, service id, three-digit
// number) for several wave masks.
constexpr char kPythonReader[] = R"(
import json, re, sys
HEX = '0123456789abcdefABCDEF'
def hexscan(s):
    i = 0
    while i < len(s) and s[i] in ' \t\n\r': i += 1
    if s[i:i+2] in ('0x', '0X') and s[i+2:i+3] and s[i+2] in HEX: i += 2
    j = i
    while j < len(s) and s[j] in HEX: j += 1
    return None if j == i else min(int(s[i:j], 16), 0xFFFFFFFF)
def dec(s):
    m = re.match(r'[ \t\n\r]*([+-]?)([0-9]*)', s)
    v = int(m.group(2) or '0') * (-1 if m.group(1) == '-' else 1)
    return max(-2**31, min(2**31 - 1, v))
def read(text):
    infos = []
    for line in text.split('\r\n'):
        f = line.split(',')
        if len(f) < 14: continue
        a, b = hexscan(f[8]) or 0, hexscan(f[9]) or 0
        if not a and not b: continue
        onid, key = hexscan(f[7]), dec(f[3])
        three = lambda sid: 0 if onid == 0x200 else key*10 + 1 + (sid & 7) + ((sid >> 7) & 3)*200
        common = {'region': f[0], 'prefecture': f[1], 'area': f[2], 'remoteControlKeyId': key,
                  'phyNumber': dec(f[4]), 'frequency': dec(f[5]), 'tsName': f[6],
                  'areaCode': dec(f[10]), 'serviceName': f[12],
                  'transportStreamId': hexscan(f[13]) or 0, 'intensity': 100,
                  'branchNumber': 0, 'checked': True}
        if onid is not None: common['originalNetworkId'] = onid
        for sid, kind in ((a, 1), (b, 192)):
            if sid: infos.append(dict(common, serviceId=sid, serviceType=kind, threeDigitNumber=three(sid)))
    return infos
def distinct(rows, key):
    out = []
    for r in rows:
        if r[key] and r[key] not in out: out.append(r[key])
    return out
def narrow(rows, key, value):
    return [r for r in rows if r.get('originalNetworkId') == 0x200 or r[key] == value]
def wave(onid):
    return {4: 2, 6: 4, 7: 4, 0x200: 8}.get(onid, 1)
infos = read(open(sys.argv[1], encoding='utf-8', newline='').read())
tree = []
for region in distinct(infos, 'region'):
    rr = narrow(infos, 'region', region)
    prefs = []
    for pref in distinct(rr, 'prefecture'):
        pr = narrow(rr, 'prefecture', pref)
        areas = []
        for area in distinct(pr, 'area'):
            ar = narrow(pr, 'area', area)
            codes = [r['areaCode'] for r in ar]
            code = next((c for c in codes if 10 <= c <= 62), next((c for c in codes if 1 <= c <= 6), -1))
            presets = {}
            for mask in (1, 8, 9, 15):
                chosen = [r for r in ar if wave(r.get('originalNetworkId', 0) & 0xFFFF) & mask]
                chosen.sort(key=lambda r: (r['threeDigitNumber'] & 0xFFFF, 0))
                presets[str(mask)] = [[r.get('originalNetworkId', 0) & 0xFFFF, r['serviceId'] & 0xFFFF,
                                       r['threeDigitNumber'] & 0xFFFF] for r in chosen]
            areas.append({'area': area, 'areaCode': code, 'presets': presets})
        prefs.append({'prefecture': pref, 'areas': areas})
    tree.append({'region': region, 'prefectures': prefs})
print(json.dumps({'infos': infos, 'tree': tree}, ensure_ascii=False))
)";

// Covers the three value types the python reader prints for a row. Another type records a failure
// and becomes null, so the test goes on and the comparison with the reader fails as well.
json toJson(const Value& v) {
  if (const bool* b = v.asBool()) return *b;
  if (const int64_t* i = v.asInteger()) return *i;
  if (const std::string* s = v.asString()) return *s;
  ADD_FAILURE() << "unexpected value " << v.debugString();
  return nullptr;
}

// What the list makes of a table, in the python reader's form.
json listView(const ChannelList& list) {
  // The array is flat and in table order. The tree below nests regions, prefectures and areas
  // under the key names the python reader prints, so the two documents can be compared with a
  // plain equality.
  json infos = json::array();
  for (const auto& d : list.presetChannelInfos()) {
    json o = json::object();
    for (const auto& [k, v] : d) o[k] = toJson(v);
    infos.push_back(o);
  }
  json tree = json::array();
  for (const auto& region : list.regions()) {
    json prefs = json::array();
    for (const auto& pref : list.prefecturesWithRegion(region)) {
      json areas = json::array();
      for (const auto& area : list.areasWithRegion(region, pref)) {
        json presets = json::object();
        // Wave masks as the python reader numbers them: 1 terrestrial, 2 network 4, 4 networks 6
        // and 7, 8 network 0x200. So 9 takes terrestrial and ISDB-Tmm rows together and 15 takes
        // every wave. The masks must match the tuple in the script, or the presets objects differ.
        for (int mask : {1, 8, 9, 15}) {
          json chosen = json::array();
          for (const auto& c : list.presetChannelListWithRegion(region, pref, area, mask)) {
            // The element order is that of the script: network id, service id, three-digit number.
            chosen.push_back({c->originalNetworkId(), c->serviceId(), c->threeDigitNumbr()});
          }
          // JSON object keys are strings, so the mask is written as text, like str(mask) in the
          // script.
          presets[std::to_string(mask)] = chosen;
        }
        areas.push_back({{"area", area},
                         {"areaCode", list.areaCodeWithRegion(region, pref, area)},
                         {"presets", presets}});
      }
      prefs.push_back({{"prefecture", pref}, {"areas", areas}});
    }
    tree.push_back({{"region", region}, {"prefectures", prefs}});
  }
  return {{"infos", infos}, {"tree", tree}};
}

json pythonView(const std::filesystem::path& table) {
  // The script gets the table path as sys.argv[1]. The check on its status is non-fatal because a
  // function that returns a value cannot use ASSERT; the script's error text goes into the failure
  // message.
  auto r = test::run({"python3", "-c", kPythonReader, table.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return json::parse(r.out);
}

// Settings in a temporary store for the test's life.
struct ScopedStore {
  // Declared before the store, which builds its path from it. Members are destroyed in reverse
  // order, so the store is gone before its directory is.
  test::TempDir dir;
  std::unique_ptr<foundation::SettingsStore> store =
      std::make_unique<foundation::SettingsStore>(dir / "settings.json");
  ScopedStore() { setUserDefaultsStore(store.get()); }
  // The global pointer does not own the store, so it is cleared before the members are destroyed;
  // otherwise later UD calls would reach a dead object.
  ~ScopedStore() { setUserDefaultsStore(nullptr); }
  // Imitates a restart of the app. The order matters: the data goes to the file first, then the
  // global pointer is dropped, and the new store is constructed on the same file before the
  // assignment destroys the old one.
  void reopen() {
    store->synchronize();
    setUserDefaultsStore(nullptr);
    store = std::make_unique<foundation::SettingsStore>(dir / "settings.json");
    setUserDefaultsStore(store.get());
  }
};

TEST(ChannelListPresetTest, FixtureReadsAsThePythonReaderReadsIt) {
  test::TempDir dir;
  const auto table = dir / "channellist.csv";
  // Rows: a full table row; "0x" forms; a 13-field line; both ids 0; "zz" and empty hex; an
  // ISDB-Tmm row (network 200); extra columns; a prefecture name shared by two regions; area
  // codes 5 and 0 in one area, 5 then 23 in another; an unparsable network id.
  auto w = test::run({"python3", "-c", R"(
import sys
rows = [
 ['関東', '東京都', '東京全域', '1', '27', '557142857', 'ゼフTS', '7FE0', '400', '5A8', '23', 'x', 'ゼフ1', '7FE0'],
 ['関東', '東京都', '東京全域', '3', '28', '563142857', 'ゼフTS3', '0x7FE1', '0x408', '', '23', '', 'ゼフ3', '0x7FE1'],
 ['関東', '東京都', '東京全域', '4', '29', '569142857', 'ゼフTS4', '7FE2', '410', '590', '23', '', 'ゼフ4'],
 ['関東', '東京都', '東京全域', '5', '30', '575142857', 'ゼフTS5', '7FE3', '0', 'zz', '23', '', 'ゼフ5', '7FE3'],
 ['関東', '神奈川県', '横浜', '6', '31', '581142857', 'ゼフTS6', '7FE4', 'zz', '5A8', '5', '', 'ゼフ6', ''],
 ['関東', '神奈川県', '横浜', '8', '32', '587142857', 'ゼフTS8', '7FE5', '418', '0', '0', '', 'ゼフ8', 'zz'],
 ['', '', '', '0', '33', '207857143', 'マルチ', '200', '8001', '8181', '3', '', 'マルチ1', '8001'],
 ['北陸', '新潟県', '上越', '2', '34', '593142857', 'ゼフTS2', '7FE6', '420', '5A0', '5', '', 'ゼフ2', '7FE6', 'extra', 'more'],
 ['甲信越', '新潟県', '中越', '9', '35', '599142857', 'ゼフTS9', 'zz', '428', '5B8', '0', '', 'ゼフ9', '7FE7'],
 ['北陸', '新潟県', '上越', '10', '36', '605142857', 'ゼフTS10', '7FE8', '430', '', '23', '', 'ゼフ10', '7FE8'],
 ['甲信越', '新潟県', '中越', ' 12', '37', '611142857', 'ゼフTS12', ' 0X7FE9', '438', '5C0', '33', '', 'ゼフ12', '7FE9'],
]
open(sys.argv[1], 'w', encoding='utf-8', newline='').write(''.join(','.join(r) + '\r\n' for r in rows))
)",
                      table.string()});
  // Without the fixture file there is nothing to compare, so the test stops here.
  ASSERT_EQ(w.status, 0) << w.err;
  // Declared before the list and so outlives it, since the list observes this center.
  foundation::NotificationCenter center;
  ChannelList list(center, table);
  // Of the eleven rows, the one with 13 fields and the one without a usable service id drop out.
  // Five of the other nine have two service ids and four have one, which makes 5 * 2 + 4 = 14
  // entries.
  const json mine = listView(list);
  const json python = pythonView(table);
  // The two parts are compared separately, so a failure tells whether the rows were read
  // differently or the selection by region, prefecture and area.
  EXPECT_EQ(mine["infos"], python["infos"]);
  EXPECT_EQ(mine["tree"], python["tree"]);

  // What the rows above are there for.
  EXPECT_EQ(list.presetChannelInfos().size(), 14u);
  // The ISDB-Tmm row has an empty region name, which does not count as a region. The order is that
  // of first appearance in the table.
  EXPECT_EQ(list.regions(), (std::vector<std::string>{"関東", "北陸", "甲信越"}));
  const auto a = list.presetChannelInfos()[0], b = list.presetChannelInfos()[1];
  EXPECT_EQ(a.at("serviceId"), Value(0x400));
  // Key 1 gives 1 * 10 + 1 = 11. The low three bits of 0x400 are 0, and so are its bits 7 and 8,
  // so nothing is added.
  EXPECT_EQ(a.at("threeDigitNumber"), Value(11));
  EXPECT_EQ(a.at("serviceType"), Value(1));
  EXPECT_EQ(b.at("serviceId"), Value(0x5A8));
  // Same key, but bits 7 and 8 of 0x5A8 are both set, which adds 3 * 200: 11 + 600 = 611. This
  // keeps one-segment numbers apart from the full-segment ones.
  EXPECT_EQ(b.at("threeDigitNumber"), Value(611));
  EXPECT_EQ(b.at("serviceType"), Value(192));
  // The rows for this area carry 5 and 0, and the ISDB-Tmm row, which belongs to every area, adds
  // 3. None lies in 10 to 62, so the first code in 1 to 6 is taken.
  EXPECT_EQ(list.areaCodeWithRegion("関東", "神奈川県", "横浜"), 5);
  // The candidates in table order are 3, 5 and 23. A code in 10 to 62 is preferred over smaller
  // ones that come earlier.
  EXPECT_EQ(list.areaCodeWithRegion("北陸", "新潟県", "上越"), 23);
  EXPECT_EQ(list.areaCodeWithRegion("北陸", "新潟県", "無い"), 3);  // the ISDB-Tmm row's
  // An unknown region still selects the ISDB-Tmm rows, since they pass the narrowing whatever name
  // is asked for. Their one table row has two service ids, hence two entries.
  for (const auto& d : list.presetChannelInfoWithRegion("無い")) {
    EXPECT_EQ(d.at("originalNetworkId"), Value(0x200));
    EXPECT_EQ(d.at("threeDigitNumber"), Value(0));
  }
  EXPECT_EQ(list.presetChannelInfoWithRegion("無い").size(), 2u);
  EXPECT_EQ(list.prefecturesWithRegion("北陸"), std::vector<std::string>{"新潟県"});
  // The prefecture name stands under two regions, so the area list has to respect the region too:
  // 上越 belongs to 北陸 and must not show up here.
  EXPECT_EQ(list.areasWithRegion("甲信越", "新潟県"), std::vector<std::string>{"中越"});
}

TEST(ChannelListPresetTest, ShippedTableReachesEveryAreaCode) {
  const auto table = foundation::Bundle::main().resource("channellist.csv");
  ASSERT_TRUE(std::filesystem::exists(table)) << table;
  foundation::NotificationCenter center;
  // No path is given, so the list finds the table by itself. The comparison with python holds only
  // if it reads the same rows as the bundled file.
  ChannelList list(center);
  const json mine = listView(list);
  EXPECT_EQ(mine, pythonView(table));
  // A set, because several areas may share a code. Compared with 10 to 62 at the end, it shows
  // both that each of the 53 codes is reached and that no area ends with -1 or a code of 1 to 6.
  std::set<int64_t> codes;
  for (const auto& region : list.regions()) {
    for (const auto& pref : list.prefecturesWithRegion(region)) {
      for (const auto& area : list.areasWithRegion(region, pref)) {
        codes.insert(list.areaCodeWithRegion(region, pref, area));
        // Each area has preset terrestrial channels, and the multimedia ones.
        EXPECT_FALSE(list.presetChannelListWithRegion(region, pref, area, 1).empty()) << area;
        EXPECT_FALSE(list.presetChannelListWithRegion(region, pref, area, 8).empty()) << area;
      }
    }
  }
  std::set<int64_t> all;
  for (int64_t c = 10; c <= 62; ++c) all.insert(c);
  EXPECT_EQ(codes, all);
}

TEST(ChannelListPresetTest, HexScan) {
  // The scan skips leading blanks and a 0x prefix, then reads up to the first character that is
  // not a hex digit, so 5A8zz gives 0x5A8. A prefix with no hex digit after it is not taken as
  // one: 0x and 0xzz read the digit 0 and succeed. A minus sign is refused, and nine F digits stop
  // at UINT32_MAX instead of wrapping.
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  } cases[] = {{"400", true, 0x400},
               {"0x400", true, 0x400},
               {"0X5a8", true, 0x5A8},
               {"5A8zz", true, 0x5A8},
               {" 12", true, 0x12},
               {"zz", false, 7},
               {"", false, 7},
               {"0x", true, 0},
               {"0xzz", true, 0},
               {"-1", false, 7},
               {"FFFFFFFFF", true, UINT32_MAX}};
  for (const auto& c : cases) {
    // A marker value: the failing cases expect 7 back, so the scan must leave its output alone
    // when it finds no digit.
    uint32_t v = 7;
    EXPECT_EQ(ChannelList::tryParseHexFromString(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

// Builds a channel from a dictionary, the form preset rows have too. Frequency and physical number
// are fixed because no test here selects by them.
ChannelPtr channel(uint16_t onid, uint16_t tsid, uint16_t sid, uint8_t type, uint16_t three,
                   uint8_t branch, bool checked, const char* name = nullptr) {
  Dictionary d{{"originalNetworkId", onid}, {"transportStreamId", tsid}, {"serviceId", sid},
               {"serviceType", type},       {"threeDigitNumber", three}, {"branchNumber", branch},
               {"checked", checked},        {"frequency", 473142857},    {"phyNumber", 13}};
  // The key is left out when there is no name, so channels without one can be tested as well.
  if (name) d["serviceName"] = name;
  return Channel::channelWithInfo(d);
}

TEST(ChannelListStoreTest, AreaListsReachSettingsJsonAndReadBackEqual) {
  ScopedStore settings;
  foundation::NotificationCenter center;
  // The path does not exist, so there are no preset rows; the stored lists do not depend on the
  // table.
  ChannelList list(center, std::filesystem::path("/nonexistent"));
  // Two named terrestrial channels, an unnamed one on BS, and one whose fields are mostly at or
  // near the top of their range, where a wrong narrowing would show.
  const ChannelArray stored{
      channel(0x7FE0, 0x7FE0, 0x0400, 1, 11, 0, true, "ゼフ総合"),
      channel(0x7FE0, 0x7FE0, 0x0588, 192, 611, 0, false, "ゼフ１セグ"),
      channel(4, 0x4010, 101, 1, 101, 0, true),
      channel(0xFFFF, 0xFFFF, 0xFFFD, 0xFF, 999, 255, true),
  };
  // 23 is a valid area code, while 9 and 63 lie just outside 10 to 62. Neither of those may leave
  // a key in the settings, which the key list read by python confirms below.
  list.setChannelList(stored, 23);
  list.setChannelList(stored, 9);
  list.setChannelList(stored, 63);
  EXPECT_FALSE(list.channels());  // out of range: cleared
  // Set again, because the refused code has emptied the current list.
  list.setChannelList(stored, 23);
  ASSERT_TRUE(list.channels());
  // Sorted by sortId: BS first.
  EXPECT_EQ(list.channels()->front()->serviceId(), 101);
  // Python reads the file itself, so the values have to be written out first.
  ASSERT_TRUE(settings.store->synchronize());

  auto r = test::run({"python3", "-c", R"(
import json, sys
d = json.load(open(sys.argv[1], encoding='utf-8'))
print(json.dumps({'keys': sorted(d), 'list': d.get('ChannelListWithAreaCode_23')}, ensure_ascii=False))
)",
                      (settings.dir / "settings.json").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const json seen = json::parse(r.out);
  EXPECT_EQ(seen["keys"], json::array({"ChannelListWithAreaCode_23"}));
  // The file keeps the order given to setChannelList, not the sorted one, so element i belongs to
  // stored[i].
  ASSERT_EQ(seen["list"].size(), stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    SCOPED_TRACE(i);
    const json& a = seen["list"][i];
    const Channel& c = *stored[i];
    std::set<std::string> keys;
    for (const auto& [k, v] : a.items()) keys.insert(k);
    // The exact keys of a stored channel, spelled as the file holds them. Changing one here and in
    // the coder together would pass the test but leave lists already stored under the old key
    // unread.
    std::set<std::string> want{"intensity",         "channelRefId",       "freqency",
                               "phyNumber",         "threeDigitNumbr",    "branchNumber",
                               "originalNetworkId", "transportStreamId",  "serviceId",
                               "serviceType",       "remoteControlKeyId", "checked"};
    // The last two channels have no name, and their entries must lack the key rather than hold a
    // null.
    if (c.serviceName()) want.insert("serviceName");
    EXPECT_EQ(keys, want);
    // Numbers are 32-bit integers; the fields read them back narrowed to their widths.
    for (const char* k : {"intensity", "channelRefId", "freqency", "phyNumber"}) {
      EXPECT_TRUE(a[k].is_number_integer());
      EXPECT_GE(a[k].get<int64_t>(), INT32_MIN);
      EXPECT_LE(a[k].get<int64_t>(), INT32_MAX);
    }
    // The reference id is an unsigned 32-bit number stored as a signed one, so an id from
    // 0x80000000 up is negative in the file. The cast brings the bits back: -3 becomes 0xFFFFFFFD.
    EXPECT_EQ(static_cast<uint32_t>(a["channelRefId"].get<int64_t>()), c.channelRefId());
    EXPECT_EQ(a["freqency"].get<int64_t>(), c.frequency());
    EXPECT_EQ(a["threeDigitNumbr"].get<int64_t>(), c.threeDigitNumbr());
    EXPECT_EQ(a["serviceId"].get<int64_t>(), c.serviceId());
    EXPECT_EQ(a["checked"].get<bool>(), c.checked());
    if (c.serviceName()) {
      EXPECT_EQ(a["serviceName"].get<std::string>(), *c.serviceName());
    }
  }

  // A new store on the same file reads the list back equal.
  settings.reopen();
  // A second list object, since the first still has its lists in memory and would prove nothing
  // about the file.
  ChannelList again(center, std::filesystem::path("/nonexistent"));
  again.loadChannelList();
  auto back = again.channelListWithAreaCode(23);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    // Decoding makes new objects, so the descriptions are compared instead of the pointers.
    EXPECT_EQ((*back)[i]->description(), stored[i]->description());
  }
  // 24 was not stored at all, and 9 was refused as out of range.
  EXPECT_FALSE(again.channelListWithAreaCode(24));
  EXPECT_FALSE(again.channelListWithAreaCode(9));
  EXPECT_FALSE(again.channels());  // loading does not choose an area
}

TEST(ChannelListStoreTest, UndecodableValuesAreSkippedAndInitialisingRemovesEveryList) {
  ScopedStore settings;
  foundation::NotificationCenter center;
  ChannelList list(center, std::filesystem::path("/nonexistent"));
  const ChannelArray one{channel(0x7FE0, 0x7FE0, 0x0400, 1, 11, 0, true)};
  // Fills all 53 areas, so the count and the removals below cover the whole range.
  for (uint64_t code = 10; code <= 62; ++code) list.setChannelList(one, code);
  // A string where an array belongs makes the whole value unreadable, so area 30 ends up without a
  // list.
  UDSetObject(Value("not a list"), ChannelList::storeKey(30));
  // Inside an array, bad elements are dropped one by one: the number 5 and the dictionary with a
  // text serviceId go, and the good channel between them stays.
  UDSetObject(Value(foundation::Array{Value(5), Value(one[0]->encodeWithCoder()),
                                      Value(Dictionary{{"serviceId", "x"}})}),
              ChannelList::storeKey(31));
  // This key lies outside the area range: loading must not count it, and initialising must leave
  // it in place.
  UDSetObject(Value(foundation::Array{}), ChannelList::storeKey(9));

  // The first list already has all areas in memory; a new one depends on what the settings hold.
  ChannelList reader(center, std::filesystem::path("/nonexistent"));
  reader.loadChannelList();
  EXPECT_FALSE(reader.channelListWithAreaCode(30));
  auto kept = reader.channelListWithAreaCode(31);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 1u);
  // The 53 areas less area 30. Area 31 counts with its one channel, and the key for 9 does not
  // count.
  EXPECT_EQ(reader.channelLists().size(), 52u);

  // Gives the notification something to clear in memory too: a current channel and a current list.
  list.setCurrentChannel(one[0]);
  list.setChannelList(one, 23);
  // The checks follow directly, so both lists must have finished clearing when post returns.
  center.post(InitializedNotification);
  for (uint64_t code = 10; code <= 62; ++code) {
    EXPECT_TRUE(UDObject(ChannelList::storeKey(code)).isNull()) << code;
  }
  EXPECT_FALSE(UDObject(ChannelList::storeKey(9)).isNull());  // not an area's
  EXPECT_FALSE(list.channels());
  EXPECT_TRUE(list.channelLists().empty());
  EXPECT_EQ(list.currentChannel(), nullptr);
  // The reader observes the same center: emptied too.
  EXPECT_TRUE(reader.channelLists().empty());
}

TEST(ChannelListStoreTest, CheckMarksAreStoredUnderTheStoredAreaCode) {
  ScopedStore settings;
  foundation::NotificationCenter center;
  ChannelList list(center, std::filesystem::path("/nonexistent"));
  list.setChannelList(ChannelArray{channel(0x7FE0, 0x7FE0, 0x0400, 1, 11, 0, true)}, 40);
  // The channel objects are shared with the list, so this changes the mark that the save below
  // writes.
  list.channels()->front()->setChecked(false);
  // The save takes its area code from this setting, not from the call to setChannelList, so it has
  // to be set first.
  UDSetInteger(40, keys::UDKeyForAreaCode);
  list.saveChannelCheckedInfo();
  ChannelList reader(center, std::filesystem::path("/nonexistent"));
  reader.loadChannelList();
  ASSERT_TRUE(reader.channelListWithAreaCode(40));
  EXPECT_FALSE(reader.channelListWithAreaCode(40)->front()->checked());
  // Without a stored area code (0) nothing is stored and the list is cleared.
  UDRemoveObject(keys::UDKeyForAreaCode);
  // 41 is in range, so there is a current list again, and the check below can show that the save
  // with code 0 cleared it.
  list.setChannelList(ChannelArray{channel(0x7FE0, 0x7FE0, 0x0400, 1, 11, 0, true)}, 41);
  list.saveChannelCheckedInfo();
  EXPECT_FALSE(list.channels());
}

// A fixed list: terrestrial full- and one-segment services of three streams, a temporary video
// and a data service, an out-of-range service id, branches, BS 290 and 899, CS and ISDB-Tmm.
struct FixedList {
  // Comes first, so the temporary store is in place before the list is built and still there when
  // the list is destroyed.
  ScopedStore settings;
  foundation::NotificationCenter center;
  ChannelList list{center, std::filesystem::path("/nonexistent")};
  int64_t mask = 0;
  // The number after each entry is its index, which the expectations below use. This array keeps
  // its order, while the list sorts its own copy; adding an entry in the middle would renumber the
  // expectations.
  ChannelArray all{
      channel(0x7FE0, 0x7FE0, 0x0400, 1, 11, 0, true, "ゼフ総合"),       // 0 T1 full
      channel(0x7FE0, 0x7FE0, 0x0401, 1, 12, 0, false, "ゼフ総合2"),     // 1 T1 sub
      channel(0x7FE0, 0x7FE0, 0x0588, 192, 611, 0, true, "ゼフ1seg"),    // 2 T1 one-seg
      channel(0x7FE0, 0x7FE0, 0x0589, 192, 612, 0, false),               // 3 T1 one-seg 2
      channel(0x7FE1, 0x7FE1, 0x0411, 1, 21, 0, true, "ひかり"),         // 4 T2 full number 1
      channel(0x7FE1, 0x7FE1, 0x0598, 192, 621, 0, true, "ひかり1seg"),  // 5 T2 one-seg
      channel(0x7FE0, 0x7FE0, 0x0402, 161, 13, 0, true, "臨時"),         // 6 temporary video
      channel(0x7FE0, 0x7FE0, 0x0403, 1, 11, 1, true, "ゼフ総合-1"),     // 7 branch 1
      channel(0x7FE0, 0x7FE0, 0xFFF0, 1, 14, 0, true),                   // 8 out of range
      channel(0x7FE0, 0x7FE0, 0x0404, 192, 15, 0, true),                 // 9 data service
      channel(4, 0x4010, 290, 1, 290, 0, false),                         // 10 BS 290
      channel(4, 0x4010, 899, 1, 899, 0, true),                          // 11 BS 899
      channel(4, 0x4011, 101, 192, 101, 0, true),                        // 12 BS data
      channel(6, 0x6001, 55, 1, 55, 0, true),                            // 13 CS
      channel(7, 0x7001, 300, 2, 300, 0, false),                         // 14 CS audio
      channel(0x200, 0x8001, 0x8001, 0, 0, 0, true, "マルチ1"),          // 15 Tmm video
      channel(0x200, 0x8001, 0x8002, 0, 0, 0, false, "マルチ2"),         // 16 Tmm unchecked
      channel(0x200, 0x8001, 0x1001, 0, 0, 0, true),                     // 17 Tmm not video
      channel(0x7FE2, 0x7FE2, 0x0410, 1, 31, 0, true),                   // 18 T3 full, no one-seg
  };
  FixedList() {
    // The lambda captures this, so the object must not be copied or moved. The mask is read when a
    // filter runs, which lets a test change it between calls.
    list.setAvailableBroadcastTypeFunction([this] { return mask; });
    list.setChannelList(all, 23);
  }
  std::vector<int> indices(const ChannelArray& got) const {
    std::vector<int> out;
    for (const auto& c : got) {
      // Compares pointers, not contents: a filter has to return the stored channel objects
      // themselves, and a copy would give -1.
      auto it = std::find(all.begin(), all.end(), c);
      out.push_back(it == all.end() ? -1 : static_cast<int>(it - all.begin()));
    }
    return out;
  }
};

TEST(ChannelListFilterTest, EveryFilterOverAFixedList) {
  FixedList f;
  // The order of `channels` is python3's sort by sortId.
  std::string input;
  for (const auto& c : f.all) {
    // One line per channel with the three numbers the sort id is made of: network, three-digit
    // number and branch.
    input += std::to_string(c->originalNetworkId()) + " " + std::to_string(c->threeDigitNumbr()) +
             " " + std::to_string(c->branchNumber()) + "\n";
  }
  auto r = test::run({"python3", "-c", R"(
import sys
rows = [tuple(map(int, l.split())) for l in sys.stdin.read().splitlines()]
def sort_id(r):
    onid, three, branch = r[1][0], r[1][1], r[1][2]
    wave = {4: 2, 6: 4, 7: 4, 0x200: 8}.get(onid, 1)
    return (0x80000000 if wave in (1, 4) else 0) | ((three * 1000 + branch) & 0xFFFFFFFF)
print(' '.join(str(i) for i, _ in sorted(enumerate(rows), key=sort_id)))
)"},
                     input);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<int> order;
  std::istringstream in(r.out);
  for (int i; in >> i;) order.push_back(i);
  const auto channels = f.list.channels();
  ASSERT_TRUE(channels);
  const std::vector<int> sorted = f.indices(*channels);
  // The three ISDB-Tmm channels share sort id 0 and python's sort is stable, so equal ids must
  // keep their given order: 15, 16, 17. BS follows with 101000, 290000 and 899000, then the ids
  // with the top bit set, where index 0 (11000) is followed by its branch, index 7 (11001).
  EXPECT_EQ(sorted, order);

  // Each filter's channels, in `channels` order.
  auto inOrder = [&](std::vector<int> want) {
    std::vector<int> out;
    // Walks the sorted list, so an expected set may be written in any order: {0, 1, 2, 3, 4, 5, 7,
    // 18} becomes 0, 7, 1, 4, 18, 2, 3, 5.
    for (int i : sorted) {
      if (std::find(want.begin(), want.end(), i) != want.end()) out.push_back(i);
    }
    return out;
  };
  // The terrestrial filter leaves out 6 (temporary video), 8 (service id out of range) and 9 (data
  // service), while the three-digit one admits 6; BS leaves out the data service 12.
  // channelListWithIndex goes by wave alone, so 8, 9, 12 and 17 come back there. Its index n from
  // 0 to 3 means wave 1 << n, and 7 acts like 0, whereas channelsWith finds nothing for index 5.
  struct Case {
    const char* name;
    std::function<ChannelArray()> filter;
    std::vector<int> want;
  } cases[] = {
      {"ALL with mask 0", [&] { return f.list.filteredChannelListALL(); }, {}},
      {"TR", [&] { return f.list.filteredChannelListTR(); }, {0, 1, 2, 3, 4, 5, 7, 18}},
      {"three-digit TR",
       [&] { return f.list.filteredThreeDigitChannelListTR(); },
       {0, 1, 2, 3, 4, 5, 6, 7, 18}},
      {"BS", [&] { return f.list.filteredChannelListBS(); }, {10, 11}},
      {"CS", [&] { return f.list.filteredChannelListCS(); }, {13, 14}},
      {"full-seg", [&] { return f.list.filteredChannelListFullseg(); }, {0, 1, 4, 7, 18}},
      {"one-seg", [&] { return f.list.filteredChannelListOneseg(); }, {2, 3, 5}},
      {"segment one", [&] { return f.list.filteredChannelListWithSegment(true); }, {2, 3, 5}},
      {"checked ALL (mask 0)", [&] { return f.list.checkedChannelListALL(); }, {}},
      {"checked TR", [&] { return f.list.checkedChannelListTR(); }, {0, 2, 4, 5, 7, 18}},
      {"checked BS", [&] { return f.list.checkedChannelListBS(); }, {11}},
      {"checked CS", [&] { return f.list.checkedChannelListCS(); }, {13}},
      {"checked Tmm", [&] { return f.list.checkedChannelListTmm(); }, {15}},
      {"checked full-seg", [&] { return f.list.checkedChannelListFullseg(); }, {0, 4, 7, 18}},
      {"checked one-seg", [&] { return f.list.checkedChannelListOneseg(); }, {2, 5}},
      {"checked segment full",
       [&] { return f.list.checkedChannelListWithSegment(false); },
       {0, 4, 7, 18}},
      {"checked wave 8", [&] { return *f.list.checkedChannelListWithBroadcastType(8); }, {15}},
      {"checked wave 2", [&] { return *f.list.checkedChannelListWithBroadcastType(2); }, {11}},
      {"index 0 (wave 1)",
       [&] { return f.list.channelListWithIndex(0); },
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 18}},
      {"index 1 (wave 2)", [&] { return f.list.channelListWithIndex(1); }, {10, 11, 12}},
      {"index 2 (wave 4)", [&] { return f.list.channelListWithIndex(2); }, {13, 14}},
      {"index 3 (wave 8)", [&] { return f.list.channelListWithIndex(3); }, {15, 16, 17}},
      {"index 7 (wave 1)",
       [&] { return f.list.channelListWithIndex(7); },
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 18}},
      {"numbered 11 on index 0", [&] { return f.list.channelsWith(11, 0); }, {0, 7}},
      {"numbered 11 on index 1", [&] { return f.list.channelsWith(11, 1); }, {}},
      {"numbered 11 on index 5", [&] { return f.list.channelsWith(11, 5); }, {}},
  };
  // The mask is still 0 here. That empties the two ALL filters, while the filters for a single
  // wave give their channels regardless of it.
  for (const auto& c : cases) {
    EXPECT_EQ(f.indices(c.filter()), inOrder(c.want)) << c.name;
  }
  // Waves 1 and 2 together: terrestrial and BS channels, with CS and ISDB-Tmm left out.
  f.mask = 1 | 2;
  EXPECT_EQ(f.indices(f.list.filteredChannelListALL()), inOrder({0, 1, 2, 3, 4, 5, 7, 18, 10, 11}));
  // Of the channels above, 1, 3 and 10 are unchecked and drop out.
  EXPECT_EQ(f.indices(f.list.checkedChannelListALL()), inOrder({0, 2, 4, 5, 7, 18, 11}));
  f.mask = 8;
  // 16 is unchecked but still counts for this filter; 17 is missing because its service id 0x1001
  // is not a video one.
  EXPECT_EQ(f.indices(f.list.filteredChannelListALL()), inOrder({15, 16}));

  // The argument has to be exactly one wave. 3 combines two and 0 names none, so there is no list
  // at all, which a caller must tell apart from an empty list.
  EXPECT_FALSE(f.list.checkedChannelListWithBroadcastType(3));
  EXPECT_FALSE(f.list.checkedChannelListWithBroadcastType(0));
  // Indexes 1 and 2 give a list with nothing in it, while index 3 gives no list, so the result
  // must be tested before it is dereferenced.
  EXPECT_TRUE(f.list.filteredChannelListWithIndex(1)->empty());
  EXPECT_TRUE(f.list.filteredChannelListWithIndex(2)->empty());
  EXPECT_FALSE(f.list.filteredChannelListWithIndex(3));
  EXPECT_TRUE(f.list.filteredThreeDigitChannelListWithIndex(2)->empty());
  EXPECT_FALSE(f.list.filteredThreeDigitChannelListWithIndex(3));
}

TEST(ChannelListFilterTest, LookUps) {
  FixedList f;
  const auto& all = f.all;
  EXPECT_EQ(f.list.channelWithId(all[11]->channelRefId()), all[11]);
  // As a 64-bit value, -1 is larger than any 32-bit reference id, so it matches no channel.
  EXPECT_EQ(f.list.channelWithId(static_cast<uint64_t>(-1)), nullptr);
  EXPECT_EQ(f.list.channelWithServiceName("ゼフ総合"), all[0]);  // the first in list order
  // Part of a name is enough: the text begins ひかり1seg at index 5, while the shorter ひかり at index 4
  // does not contain it.
  EXPECT_EQ(f.list.channelWithServiceName("ひかり1"), all[5]);
  EXPECT_EQ(f.list.channelWithServiceName("無い"), nullptr);
  EXPECT_EQ(f.list.channelWithServiceName(std::nullopt), nullptr);
  // The arguments are the service id and then the network id.
  EXPECT_EQ(f.list.channelWithServiceId(55, 6), all[13]);
  EXPECT_EQ(f.list.channelWithServiceId(300, 7), all[14]);
  EXPECT_EQ(f.list.channelWithServiceId(899, 4), all[11]);
  EXPECT_EQ(f.list.channelWithServiceId(101, 4), nullptr);    // not visible
  EXPECT_EQ(f.list.channelWithServiceId(0x0400, 5), all[0]);  // any other network: terrestrial
  // The service exists at index 15, yet asking for it by its own network gives nothing.
  EXPECT_EQ(f.list.channelWithServiceId(0x8001, 0x200), nullptr);

  // Partners on the other segment: the service number 0 of the same stream.
  EXPECT_EQ(f.list.ChannelWithAnotherSegment(*all[0]), all[2]);
  // Index 3 is the second one-segment service of its stream, but its partner is still the first
  // full-segment one, index 0, not index 1.
  EXPECT_EQ(f.list.ChannelWithAnotherSegment(*all[3]), all[0]);
  EXPECT_EQ(f.list.ChannelWithAnotherSegment(*all[2]), all[0]);
  EXPECT_EQ(f.list.ChannelWithAnotherSegment(*all[5]), nullptr);  // full-seg has number 1 only
  // The relation is not symmetric. Service 0x598 has number 0 in its low three bits and can be a
  // partner, while 0x411 has number 1, so 4 leads to 5 but 5 leads nowhere.
  EXPECT_EQ(f.list.ChannelWithAnotherSegment(*all[4]), all[5]);
  EXPECT_EQ(f.list.ChannelWithAnotherSegment(*all[18]), nullptr);

  // The last match, as a copy.
  auto copy = f.list.channelWith(11, 1, 0);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy, all[7]);
  EXPECT_EQ(copy->description(), all[7]->description());
  // The temporary video service is left out by the plain terrestrial filter but can still be
  // reached by its number.
  EXPECT_EQ(f.list.channelWith(13, 0, 0)->channelRefId(), all[6]->channelRefId());  // playable
  EXPECT_EQ(f.list.channelWith(11, 2, 0), nullptr);
  // Index 1 is the BS wave, which has no number 11.
  EXPECT_EQ(f.list.channelWith(11, 0, 1), nullptr);

  // Last channels as stored (the low 32 bits of the reference id; -1 none).
  EXPECT_EQ(f.list.lastChannelFullseg(), nullptr);
  // The cast may make the stored number negative; the look-up has to match it with the unsigned
  // reference id again.
  UDSetInteger(static_cast<int32_t>(all[0]->channelRefId()), keys::UDKeyForLastChannelFull);
  UDSetInteger(static_cast<int32_t>(all[2]->channelRefId()), keys::UDKeyForLastChannelOne);
  EXPECT_EQ(f.list.lastChannelFullseg(), all[0]);
  EXPECT_EQ(f.list.lastChanneWithSegment(true), all[2]);
  UDSetInteger(-1, keys::UDKeyForLastChannelOne);
  EXPECT_EQ(f.list.lastChannelOneseg(), nullptr);
}

TEST(ChannelListThreadsTest, ReadersBesideAWriter) {
  ScopedStore settings;
  foundation::NotificationCenter center;
  ChannelList list(center, std::filesystem::path("/nonexistent"));
  // All four waves are available, so the ALL filter has channels to return from both arrays.
  list.setAvailableBroadcastTypeFunction([] { return 15; });
  // The arrays differ in size, 2 against 1, so the size at the end tells which one was set last.
  ChannelArray a{channel(0x7FE0, 0x7FE0, 0x0400, 1, 11, 0, true),
                 channel(0x7FE0, 0x7FE0, 0x0588, 192, 611, 0, true)};
  ChannelArray b{channel(4, 0x4010, 101, 1, 101, 0, true)};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      // i % 53 keeps the area code in 10 to 62, so no call clears the list as an invalid code
      // would. Odd rounds set a, and the last round, 299, is odd.
      list.setChannelList(i % 2 ? a : b, 10 + static_cast<uint64_t>(i % 53));
      // Clears everything during rounds 0, 50 and so on up to 250, while the others read. None
      // falls on the final round, so a current list exists at the end.
      if (i % 50 == 0) center.post(InitializedNotification);
    }
    // Set after the last write; both reading loops end on it.
    stop = true;
  });
  // Reads the lists by area while they are replaced and cleared. The results are thrown away,
  // since their contents depend on timing.
  std::thread reader([&] {
    while (!stop) {
      (void)list.channelListWithAreaCode(23);
      (void)list.channelLists();
    }
  });
  // The main thread is a second reader, on the filters of the current list. The channel passed to
  // the segment look-up stays alive through a, even while the list holds b.
  while (!stop) {
    (void)list.filteredChannelListALL();
    (void)list.checkedChannelListTR();
    (void)list.ChannelWithAnotherSegment(*a[0]);
  }
  // Both threads must have ended before the result is checked and before the objects they refer to
  // are destroyed.
  writer.join();
  reader.join();
  auto channels = list.channels();
  ASSERT_TRUE(channels);
  EXPECT_EQ(channels->size(), a.size());  // the writer's last list
}

}  // namespace
}  // namespace zeph::app

/*
 * Checks PresetLocationTree against a small channel table written to a temporary CSV file.
 * fixtureTree() loads that file through a ChannelList, builds a tree and hands back its regions,
 * from which most tests construct their own tree. The tests then follow the running area ids
 * through the nesting, through the look-ups by id and region index, and through the dictionary
 * form. The last test builds from a list whose file does not exist.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ChannelList.h"
#include "PresetLocationTree.h"
#include "platform/foundation/notification_center.h"
#include "zeph_test.h"

namespace zeph::app {
namespace {

using foundation::Value;

// Three regions; the prefecture "新潟県" belongs to two of them, and one region has two
// prefectures, so the running ids cross both kinds of boundary.
std::vector<PresetRegion> fixtureTree() {
  test::TempDir dir;
  const auto table = dir / "channellist.csv";
  {
    // Binary mode keeps the explicit "\r\n" ends as written, and the inner scope closes the
    // stream, so the rows are on disk before ChannelList is given the path.
    std::ofstream out(table, std::ios::binary);
    const char* rows[] = {
        "関東,東京都,東京全域,1,27,557142857,TS1,7FE0,400,5A8,23,,S1,7FE0",
        "関東,東京都,八丈島,1,28,563142857,TS2,7FE1,408,5B0,23,,S2,7FE1",
        "関東,神奈川県,横浜,3,29,569142857,TS3,7FE2,410,5B8,23,,S3,7FE2",
        "北陸,新潟県,上越,2,34,593142857,TS4,7FE6,420,5A0,5,,S4,7FE6",
        "甲信越,新潟県,中越,9,35,599142857,TS5,7FE7,428,5C8,33,,S5,7FE7",
        "甲信越,新潟県,下越,9,36,605142857,TS6,7FE8,430,5D0,33,,S6,7FE8",
    };
    for (const char* r : rows) out << r << "\r\n";
  }
  foundation::NotificationCenter center;
  ChannelList list(center, table);
  return PresetLocationTree::build(list).regions();
}

TEST(PresetLocationTreeTest, IdsRunAcrossPrefecturesAndRegions) {
  const PresetLocationTree tree(fixtureTree());
  ASSERT_EQ(tree.regions().size(), 3u);
  std::vector<std::pair<std::string, int32_t>> seen;
  for (const auto& r : tree.regions())
    for (const auto& p : r.prefectures)
      for (const auto& a : p.areas)
        seen.emplace_back(r.name + "/" + p.name + "/" + a.name, a.presetAreaId);
  // A prefecture name shared by two regions is not merged: 新潟県 holds id 3 under 北陸 and starts
  // again with 4 and 5 under 甲信越. Ids follow table order and do not restart at a boundary.
  const std::vector<std::pair<std::string, int32_t>> expected = {
      {"関東/東京都/東京全域", 0}, {"関東/東京都/八丈島", 1}, {"関東/神奈川県/横浜", 2},
      {"北陸/新潟県/上越", 3},     {"甲信越/新潟県/中越", 4}, {"甲信越/新潟県/下越", 5}};
  EXPECT_EQ(seen, expected);
}

TEST(PresetLocationTreeTest, LookUpsByIdAndRegion) {
  const PresetLocationTree tree(fixtureTree());
  struct Case {
    const char* name;
    int64_t id;
    int64_t region;  // -1: none
    const char* path;
  };
  // Six areas make 5 the last valid id, so 6 tests the first one past the end.
  const Case cases[] = {
      {"first", 0, 0, "関東/東京都/東京全域"},
      {"second prefecture", 2, 0, "関東/神奈川県/横浜"},
      {"shared prefecture, first region", 3, 1, "北陸/新潟県/上越"},
      {"shared prefecture, second region", 5, 2, "甲信越/新潟県/下越"},
      {"past the end", 6, -1, nullptr},
      {"negative", -1, -1, nullptr},
      {"stored default with a small table", 33, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tree.regionIndexOf(c.id), c.region);
    // Filled beforehand so that a failed find() which wrote to its output would show.
    PresetLocation found{"kept", "kept", "kept"};
    const bool ok = tree.find(c.id, &found);
    EXPECT_EQ(ok, c.path != nullptr);
    if (c.path) {
      EXPECT_EQ(found.region + "/" + found.prefecture + "/" + found.area, c.path);
    } else {
      EXPECT_EQ(found.region, "kept");  // the caller's values stay
    }
  }
}

TEST(PresetLocationTreeTest, FlattenedRegionsAndTheDictionaryForm) {
  const PresetLocationTree tree(fixtureTree());
  const auto kanto = tree.areasOfRegion(0);
  // 関東 has two areas in one prefecture and one in the next; flattening gives 2 + 1 = 3 and keeps
  // the table order.
  ASSERT_EQ(kanto.size(), 3u);
  EXPECT_EQ(kanto[2].presetAreaId, 2);
  EXPECT_EQ(kanto[2].presetAreaName, "横浜");
  EXPECT_EQ(kanto[2].prefectureName, "神奈川県");
  // Flattened areas keep their tree-wide ids: the regions before index 2 hold 3 + 1 areas, so its
  // first id is 4.
  EXPECT_EQ(tree.areasOfRegion(2).front().presetAreaId, 4);
  // Index 3 is one past the last region, and -1 is what regionIndexOf gives for an unknown id;
  // both yield an empty list.
  EXPECT_TRUE(tree.areasOfRegion(3).empty());
  EXPECT_TRUE(tree.areasOfRegion(-1).empty());

  // Held in a local so that the dictionary outlives the references taken from it below.
  const auto d = tree.toDictionary();
  const auto& regions = *d.at("regions").asArray();
  ASSERT_EQ(regions.size(), 3u);
  const auto& hokuriku = *regions[1].asDictionary();
  EXPECT_EQ(hokuriku.at("name"), Value("北陸"));
  const auto& pref = *hokuriku.at("prefectures").asArray()->at(0).asDictionary();
  EXPECT_EQ(pref.at("name"), Value("新潟県"));
  const auto& area = *pref.at("areas").asArray()->at(0).asDictionary();
  EXPECT_EQ(area.at("name"), Value("上越"));
  EXPECT_EQ(area.at("presetAreaId"), Value(3));
}

TEST(PresetLocationTreeTest, EmptyTableGivesAnEmptyTree) {
  foundation::NotificationCenter center;
  test::TempDir dir;
  ChannelList list(center, dir / "missing.csv");
  const auto tree = PresetLocationTree::build(list);
  EXPECT_TRUE(tree.regions().empty());
  // Id 0 is the first area of a filled tree, yet it is unknown here. The dictionary still has its
  // "regions" key, with an empty array.
  EXPECT_EQ(tree.regionIndexOf(0), -1);
  EXPECT_TRUE(tree.toDictionary().at("regions").asArray()->empty());
}

}  // namespace
}  // namespace zeph::app

/*
 * Turns the preset table behind a channel list into a tree of regions, prefectures and areas, then
 * answers look-ups on it. One counter numbers the areas during the build, so an area's place in
 * the tree decides its id: an area added early in the table shifts the ids after it, and ids
 * stored before that name other areas. The look-ups walk the tree from the front and change
 * nothing, and the dictionary form carries the same ids.
 */
#include "PresetLocationTree.h"

#include "ChannelList.h"

namespace zeph::app {

PresetLocationTree PresetLocationTree::build(const ChannelList& list) {
  std::vector<PresetRegion> regions;
  // Not reset between prefectures or regions: with 2 areas in the first region, the second region
  // starts at id 2.
  int32_t next = 0;
  for (const std::string& region : list.regions()) {
    PresetRegion r{region, {}};
    for (const std::string& prefecture : list.prefecturesWithRegion(region)) {
      PresetPrefecture p{prefecture, {}};
      for (const std::string& area : list.areasWithRegion(region, prefecture))
        p.areas.push_back(PresetArea{next++, area});
      r.prefectures.push_back(std::move(p));
    }
    regions.push_back(std::move(r));
  }
  return PresetLocationTree(std::move(regions));
}

std::vector<PresetAreaEntry> PresetLocationTree::areasOfRegion(int64_t regionIndex) const {
  std::vector<PresetAreaEntry> entries;
  // The -1 of regionIndexOf may be passed straight in and gives an empty list.
  if (regionIndex < 0 || regionIndex >= static_cast<int64_t>(regions_.size())) return entries;
  for (const PresetPrefecture& p : regions_[static_cast<size_t>(regionIndex)].prefectures)
    for (const PresetArea& a : p.areas)
      entries.push_back(PresetAreaEntry{a.presetAreaId, a.name, p.name});
  return entries;
}

int64_t PresetLocationTree::regionIndexOf(int64_t presetAreaId) const {
  for (size_t r = 0; r < regions_.size(); ++r)
    for (const PresetPrefecture& p : regions_[r].prefectures)
      for (const PresetArea& a : p.areas)
        if (a.presetAreaId == presetAreaId) return static_cast<int64_t>(r);
  return -1;
}

bool PresetLocationTree::find(int64_t presetAreaId, PresetLocation* location) const {
  for (const PresetRegion& r : regions_)
    for (const PresetPrefecture& p : r.prefectures)
      for (const PresetArea& a : p.areas)
        if (a.presetAreaId == presetAreaId) {
          // A null location makes this a plain test of whether the id exists.
          if (location) *location = PresetLocation{r.name, p.name, a.name};
          return true;
        }
  return false;
}

foundation::Dictionary PresetLocationTree::toDictionary() const {
  foundation::Array regions;
  for (const PresetRegion& r : regions_) {
    foundation::Array prefectures;
    for (const PresetPrefecture& p : r.prefectures) {
      foundation::Array areas;
      for (const PresetArea& a : p.areas)
        areas.push_back(
            foundation::Dictionary{{"name", a.name}, {"presetAreaId", int64_t{a.presetAreaId}}});
      prefectures.push_back(foundation::Dictionary{{"name", p.name}, {"areas", std::move(areas)}});
    }
    regions.push_back(
        foundation::Dictionary{{"name", r.name}, {"prefectures", std::move(prefectures)}});
  }
  return foundation::Dictionary{{"regions", std::move(regions)}};
}

}  // namespace zeph::app

// The preset location tree: the preset table's regions, their prefectures and their areas, in
// the table's order, each area with a running id counted from 0 over the whole tree (across
// prefectures and regions). The id is the "preset location id" the control facade stores, and
// the same tree with the same ids is what the channel scan page and the HTML bridge offer, so
// both build it here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace zeph::app {

class ChannelList;

struct PresetArea {
  int32_t presetAreaId = 0;
  std::string name;
};

struct PresetPrefecture {
  std::string name;
  std::vector<PresetArea> areas;
};

struct PresetRegion {
  std::string name;
  std::vector<PresetPrefecture> prefectures;
};

// One area of a region's flattened list, with the names of its prefecture.
struct PresetAreaEntry {
  int32_t presetAreaId = 0;
  std::string presetAreaName;
  std::string prefectureName;
};

struct PresetLocation {
  std::string region;
  std::string prefecture;
  std::string area;
};

class PresetLocationTree {
 public:
  PresetLocationTree() = default;
  explicit PresetLocationTree(std::vector<PresetRegion> regions) : regions_(std::move(regions)) {}

  // The tree of the list's preset table (`regions`, `prefecturesWithRegion`, `areasWithRegion`).
  static PresetLocationTree build(const ChannelList& list);

  const std::vector<PresetRegion>& regions() const { return regions_; }

  // Every area of the region at `regionIndex`, prefecture by prefecture; empty outside the tree.
  std::vector<PresetAreaEntry> areasOfRegion(int64_t regionIndex) const;
  // The index of the region holding the id; -1 when no region does.
  int64_t regionIndexOf(int64_t presetAreaId) const;
  // The names of the first area with the id; false when none has it.
  bool find(int64_t presetAreaId, PresetLocation* location) const;

  // {"regions": [{"name", "prefectures": [{"name", "areas": [{"name", "presetAreaId"}]}]}]}
  foundation::Dictionary toDictionary() const;

 private:
  std::vector<PresetRegion> regions_;
};

}  // namespace zeph::app

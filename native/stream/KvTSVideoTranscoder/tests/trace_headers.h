// ffmpeg's trace_headers output read into units of named fields, per packet.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "zeph_test.h"

namespace zeph::tsv::test {

// Runs ffmpeg's trace_headers filter over a stream copy and turns its stderr into packets, each
// holding units of named integer fields. Parsing goes line by line and relies on log order: a
// packet line opens a packet, a title line opens a unit in the latest packet, and a field line
// lands in the latest unit. Lines that fit none of these are skipped.
struct TraceUnit {
  std::string title;
  std::map<std::string, int64_t> fields;  // first occurrence of each name
  bool Has(const std::string& name) const { return fields.count(name) != 0; }
  // An absent name gives -1, the same as a field that holds -1; Has tells the two apart.
  int64_t Get(const std::string& name) const {
    auto it = fields.find(name);
    return it == fields.end() ? -1 : it->second;
  }
};

struct TracePacket {
  size_t size = 0;
  std::vector<TraceUnit> units;
};

// Units whose title is one of `titles` start a new unit; other titles are sub-headers.
inline std::vector<TracePacket> TraceHeaders(const std::string& file,
                                             const std::vector<std::string>& titles) {
  auto r = zeph::test::run({"ffmpeg", "-v", "trace", "-nostdin", "-i", file, "-c", "copy", "-bsf:v",
                            "trace_headers", "-f", "null", "-"});
  std::vector<TracePacket> packets;
  std::istringstream in(r.err);
  std::string line;
  while (std::getline(in, line)) {
    const auto at = line.find("[trace_headers @ ");
    if (at == std::string::npos) continue;
    const auto close = line.find("] ", at);
    if (close == std::string::npos) continue;
    const std::string text = line.substr(close + 2);
    if (text.rfind("Packet: ", 0) == 0) {
      TracePacket p;
      // The prefix "Packet: " is 8 characters long, and stoul stops at the first non-digit, so
      // text after the size is ignored.
      p.size = std::stoul(text.substr(8));
      packets.push_back(p);
      continue;
    }
    if (packets.empty()) continue;  // extradata
    bool is_title = false;
    for (const auto& t : titles) is_title |= text == t;
    if (is_title) {
      packets.back().units.push_back(TraceUnit{text, {}});
      continue;
    }
    std::istringstream f(text);
    std::string pos, name, bits, eq;
    int64_t value = 0;
    // A line such as "24 width 0101 = 5" stores 5 under width. Fields seen before the packet's
    // first unit are dropped, since there is no unit to hold them.
    if (!(f >> pos >> name >> bits >> eq >> value) || eq != "=" || packets.back().units.empty())
      continue;
    packets.back().units.back().fields.emplace(name, value);
  }
  return packets;
}

}  // namespace zeph::tsv::test

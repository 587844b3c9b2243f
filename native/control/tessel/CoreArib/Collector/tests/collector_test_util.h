// The engine core on a streaming fake layer for the collector tests, a recorder of the
// notifications a component posts, and EIT sections made by the generator.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "native/control/tessel/CoreArib/tests/core_arib_rig.h"
#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"
#include "native/control/tessel/lib/base/IUNotification.h"

namespace collector_test {

using Bytes = std::vector<uint8_t>;

struct Engine : core_arib_test::Rig {
  // `no_demuxer`: the layer has no section demultiplexer to give.
  explicit Engine(TesselStandard standard = 0, bool no_demuxer = false)
      : Rig(standard, no_demuxer) {
    EXPECT_EQ(initialized, 0u);
    start();
  }
  template <class I>
  I* get(const CCoreComponentType& type) {
    I* c = component<I>(type);
    EXPECT_NE(c, nullptr);
    return c;
  }
  // Every section injected so far is delivered and every event it raised has gone out.
  void settle() { ASSERT_TRUE(settled()); }
  void inject(uint16_t pid, const Bytes& section) {
    fake.injectSection(pid, section);
    settle();
  }
};

using Notes = core_arib_test::Notes;

// One event of a generated EIT: start as [y, m, d, h, min, s], duration as [h, m, s], the
// title as UTF-8 (coded with the generator's arib_text) and optional extended items.
struct Ev {
  int id;
  std::vector<int> start;
  std::vector<int> duration;
  std::string title;
  std::string extended = "";  // an extended event descriptor's item text when not empty
  std::string json() const {
    auto list = [](const std::vector<int>& v) {
      std::string s = "[";
      for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
      return s + "]";
    };
    std::string d =
        R"({"kind":"short_event","language":"jpn","name":{"kind":"arib_text","text":")" + title +
        R"("},"text":""})";
    if (!extended.empty())
      d += R"(,{"kind":"extended_event","items":[["D",{"kind":"arib_text","text":")" + extended +
           R"("}]]})";
    return R"({"event_id":)" + std::to_string(id) + R"(,"start":)" + list(start) +
           R"(,"duration":)" + list(duration) + R"(,"running_status":1,"descriptors":[)" + d + "]}";
  }
};

// An EIT section: table, service, section number, last and segment-last section numbers.
inline std::string EitJson(int table_id, int service, int number, int last, int segment_last,
                           int version, const std::vector<Ev>& events, int last_table_id = -1) {
  std::string list;
  for (size_t i = 0; i < events.size(); ++i) list += (i ? "," : "") + events[i].json();
  return R"({"kind":"eit","service_id":)" + std::to_string(service) +
         R"(,"transport_stream_id":32736,"original_network_id":32736,"table_id":)" +
         std::to_string(table_id) + R"(,"section_number":)" + std::to_string(number) +
         R"(,"last_section_number":)" + std::to_string(last) +
         R"(,"segment_last_section_number":)" + std::to_string(segment_last) +
         R"(,"last_table_id":)" + std::to_string(last_table_id < 0 ? table_id : last_table_id) +
         R"(,"version":)" + std::to_string(version) + R"(,"events":[)" + list + "]}";
}

}  // namespace collector_test

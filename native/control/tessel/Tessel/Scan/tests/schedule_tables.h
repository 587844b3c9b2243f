// Programme tables for scanner tests: EIT schedule sections of a data service made by the
// generator, libdvbpsi's reading of them, and a table with a listener that counts what the
// table tells.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "native/control/tessel/CoreArib/Collector/tests/collector_test_util.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/CoreArib/SectionServer/tests/dvbpsi_decode.h"
#include "native/control/tessel/Tessel/CTesselChannel.h"
#include "native/control/tessel/lib/epg/CEPGEvent.h"
#include "native/control/tessel/lib/program/CTesselProgramTable.h"

namespace schedule_test {

constexpr int kSegments = 16;  // two days: what a data service's judge waits for

// The EIT schedule sections (table 0x50, or `table` 0x60 for another stream's) of a data
// service: one section of one event per segment, segments `first` to `last` of the two days
// from January `day`.
inline std::vector<std::string> ScheduleSpecs(int service, int day = 1, int version = 0,
                                              int first = 0, int last = kSegments - 1,
                                              int table = 0x50) {
  std::vector<std::string> specs;
  for (int s = first; s <= last; ++s) {
    collector_test::Ev ev{(service & 0xFF) * 64 + (day - 1) * kSegments + s,
                          {2024, 1, day + s / 8, (s % 8) * 3, 0, 0},
                          {1, 0, 0},
                          "番組" + std::to_string(s)};
    specs.push_back(
        collector_test::EitJson(table, service, s * 8, (kSegments - 1) * 8, s * 8, version, {ev}));
  }
  return specs;
}

inline std::string Join(const std::vector<std::string>& specs) {
  std::string out;
  for (const std::string& s : specs) out += (out.empty() ? "" : ",") + s;
  return out;
}

// A table's receiver: the table marks a segment collected once someone heard of it. Counts
// the segments heard and the clearings.
class Listener : public ITesselProgramTableObserver {
 public:
  bool operator==(IUContainerContent const& other) const override { return this == &other; }
  void notify(ITesselProgramSegment* segment, eTesselProgramTableEvent event,
              ITesselProgramTable*) override {
    std::lock_guard<std::mutex> g(mutex_);
    heard_.emplace_back(segment ? segment->getSegmentNumber() : 0xFFFFFFFF, event);
    cv_.notify_all();
  }
  void clearTable() override {
    std::lock_guard<std::mutex> g(mutex_);
    ++clears_;
  }
  // Waits until a segment was heard of (up to 20 s).
  bool awaitHeard() {
    std::unique_lock<std::mutex> g(mutex_);
    return cv_.wait_for(g, std::chrono::seconds(20), [&] { return !heard_.empty(); });
  }
  int clears() {
    std::lock_guard<std::mutex> g(mutex_);
    return clears_;
  }
  // Waits until `n` segments were heard of with basic events (up to 20 s).
  bool awaitBasic(size_t n) {
    std::unique_lock<std::mutex> g(mutex_);
    return cv_.wait_for(g, std::chrono::seconds(20), [&] {
      std::set<uint32_t> segments;
      for (auto [segment, event] : heard_)
        if (event == eTesselProgramTableEvent_BASIC) segments.insert(segment);
      return segments.size() >= n;
    });
  }
  // The segments heard of with extended events.
  std::vector<uint32_t> extended() {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<uint32_t> out;
    for (auto [segment, event] : heard_)
      if (event == eTesselProgramTableEvent_EXTENDED) out.push_back(segment);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<uint32_t, eTesselProgramTableEvent>> heard_;
  int clears_ = 0;
};

struct ProgramTable {
  ITesselProgramTable* table = nullptr;
  CTesselChannel channel;
  Listener listener;
  ProgramTable(unsigned short ts, unsigned short sid, unsigned frequency,
               TesselBroadcastType type = TesselBroadcastType_TERRESTRIAL, bool extension = false) {
    EXPECT_EQ(TesselProgramTableAllocate(type, ts, sid, eTesselProgramTableDuration_FIRST,
                                         extension, &table),
              0u);
    channel.setTransportStreamID(ts);
    channel.setServiceID(sid);
    channel.setServiceType(TesselServiceType_Data);
    channel.setPhysicalFrequency(frequency);
    table->addObserver(&listener);
  }
  ~ProgramTable() {
    table->removeObserver(&listener);
    TesselProgramTableDeallocate(table);
  }
  // Event ids per segment, section 0.
  std::vector<std::vector<uint16_t>> ids() {
    std::vector<std::vector<uint16_t>> out;
    for (int s = 0; s < kSegments; ++s) {
      ITesselProgramSegment* seg = table->getSegmentFor(static_cast<uint32_t>(s));
      seg->lock();
      std::vector<uint16_t> list;
      for (const CEPGEvent* e :
           zeph::section::listElements<CEPGEvent>(seg->getSectionAt(0)->events()))
        list.push_back(e->getEventId());
      seg->unlock();
      out.push_back(list);
    }
    return out;
  }
};

// What libdvbpsi reads from the generated sections: event ids per section.
inline std::vector<std::vector<uint16_t>> DecodedIds(const std::vector<std::string>& specs) {
  std::vector<std::vector<uint16_t>> out;
  for (const std::vector<uint8_t>& section : section_test::GenMany(specs)) {
    std::vector<uint16_t> list;
    for (auto& e : dvbpsi_decode::DecodeEitSection(section).events) list.push_back(e.id);
    out.push_back(list);
  }
  return out;
}
inline std::vector<std::vector<uint16_t>> DecodedIds(int service) {
  return DecodedIds(ScheduleSpecs(service));
}

}  // namespace schedule_test

// The section path under load: sections of a generated stream (gathered by libdvbpsi) go out at
// about 2,000 a second while four threads create, start, stop and destroy filters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "native/control/PD/common/PdLayer/CPDComponents.h"
#include "native/control/PD/tests/pd_fixture.h"
#include "tools/fake-pd/testing/fake_pd_testing.h"

namespace zeph::pd::testing {
namespace {

using zeph::fakepd::testing::DvbpsiGather;
using zeph::fakepd::testing::Tsgen;

std::string PatJson(int version) {
  return R"({"kind":"pat","transport_stream_id":1,"version":)" + std::to_string(version) +
         R"(,"programs":[[1,496],[2,497]]})";
}
std::string PmtJson(int program, int version) {
  return R"({"kind":"pmt","program_number":)" + std::to_string(program) +
         R"(,"pcr_pid":511,"version":)" + std::to_string(version) +
         R"(,"streams":[{"stream_type":2,"pid":273}]})";
}

// One engine filter's observer: counts deliveries and flags any that should not happen.
struct Watch : IPDFilterObserver {
  uint16_t pid = 0;
  uint8_t table_id = 0;
  std::atomic<bool> stopped{false};
  std::atomic<int> calls{0};
  std::atomic<int> wrong{0};
  uint32_t update(const IPDSectionFilter*, const unsigned char* data, unsigned int) override {
    if (stopped.load() || data[0] != table_id) ++wrong;
    ++calls;
    return 0;
  }
};

TEST_F(ScriptedTest, SectionPathUnderLoad) {
  // The sections, as libdvbpsi gathers them from the generated packets.
  std::vector<std::pair<uint16_t, Bytes>> sections;
  struct Source {
    uint16_t pid;
    std::vector<std::string> args;
  } sources[] = {
      {0x0000, {"ts", "--pid", "0x0", PatJson(1), PatJson(2)}},
      {0x01F0, {"ts", "--pid", "0x1f0", PmtJson(1, 1), PmtJson(1, 2)}},
      {0x01F1, {"ts", "--pid", "0x1f1", PmtJson(2, 5)}},
  };
  for (const Source& s : sources)
    for (auto& section : DvbpsiGather(Tsgen(s.args), s.pid)) sections.push_back({s.pid, section});
  ASSERT_EQ(sections.size(), 5u);

  Layer l;
  ASSERT_EQ(l.init(Param(258, 1)), 0u);
  ScriptedStream* graph = graphs().last();
  IPDSectionDemuxer* demux = l.query(&IPDLayer::queryIPDSectionDemuxer);
  IPDStreamer* streamer = l.query(&IPDLayer::queryIPDStreamer);
  ASSERT_EQ(streamer->start(), 0u);
  graph->main.startDelivery(sections, 500);

  struct Kind {
    uint16_t pid;
    uint8_t table_id;
  } kinds[] = {{0x0000, 0x00}, {0x01F0, 0x02}, {0x01F1, 0x02}, {0x01F0, 0x40}};
  std::atomic<int> cycles{0}, wrong{0};
  auto worker = [&](unsigned seed) {
    std::mt19937 random(seed);
    // At least 1.5 s and at least 15 cycles per thread: a starved machine runs longer, not less.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (int mine = 0; mine < 15 || std::chrono::steady_clock::now() < until; ++mine) {
      const Kind& k = kinds[random() % 4];
      auto watch = std::make_unique<Watch>();
      watch->pid = k.pid;
      watch->table_id = k.table_id;
      unsigned char match[16] = {k.table_id}, mask[16] = {0xFF}, mode[16] = {0xFF};
      IPDSectionFilter* f = nullptr;
      ASSERT_EQ(
          demux->createFilter(watch.get(), match, mask, mode,
                              k.table_id == 0 ? TesselSectionType_PAT : TesselSectionType_PMT, &f),
          0u);
      ASSERT_LE(demux->startFilter(f, k.pid, true), 0x3FFFFFFFu);
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
      ASSERT_EQ(demux->stopFilter(f), 0u);
      watch->stopped = true;  // nothing may arrive from here on
      ASSERT_EQ(demux->destroyFilter(f), 0u);
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 1000));
      wrong += watch->wrong.load();
      ++cycles;
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < 4; ++i) threads.emplace_back(worker, 1000 + i);
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(cycles.load(), 40);

  // A steady set: every delivered round reaches exactly the matching started filters.
  graph->main.stopDelivery();
  std::vector<std::unique_ptr<Watch>> watches;
  std::vector<IPDSectionFilter*> filters;
  for (const Kind& k : kinds) {
    auto watch = std::make_unique<Watch>();
    watch->pid = k.pid;
    watch->table_id = k.table_id;
    unsigned char match[16] = {k.table_id}, mask[16] = {0xFF}, mode[16] = {0xFF};
    IPDSectionFilter* f = nullptr;
    ASSERT_EQ(demux->createFilter(watch.get(), match, mask, mode, TesselSectionType_PMT, &f), 0u);
    ASSERT_LE(demux->startFilter(f, k.pid, true), 0x3FFFFFFFu);
    watches.push_back(std::move(watch));
    filters.push_back(f);
  }
  for (int round = 0; round < 10; ++round)
    for (auto& s : sections) graph->main.deliver(s.first, s.second);
  int expected[] = {20, 20, 10, 0};  // two PATs, two PMTs on 0x1f0, one on 0x1f1, no 0x40
  for (size_t i = 0; i < watches.size(); ++i) EXPECT_EQ(watches[i]->calls.load(), expected[i]);
  for (auto* f : filters) {
    demux->stopFilter(f);
    demux->destroyFilter(f);
  }
  streamer->stop();
  streamer->release();
  demux->release();
  l.layer->release();  // joins the disposal thread: every filter is gone
  l.layer = nullptr;

  // Section handling was prepared by a first start and dropped by a last stop, in turn.
  int open = 0;
  for (auto& call : log().calls()) {
    if (call == "Main.CreateSectionFilter") {
      EXPECT_EQ(open++, 0);
    }
    if (call == "Main.TerminateSectionFilter") {
      EXPECT_EQ(--open, 0);
    }
  }
  EXPECT_EQ(open, 0);
}

// A filter deleted by the disposal thread while its section is being delivered: the deletion
// waits for the delivery to end.
TEST_F(ScriptedTest, DisposalWaitsForADeliveryInFlight) {
  Layer l;
  ASSERT_EQ(l.init(Param(258, 1)), 0u);
  ScriptedStream* graph = graphs().last();
  IPDSectionDemuxer* demux = l.query(&IPDLayer::queryIPDSectionDemuxer);
  IPDStreamer* streamer = l.query(&IPDLayer::queryIPDStreamer);
  ASSERT_EQ(streamer->start(), 0u);

  struct Slow : IPDFilterObserver {
    std::atomic<bool> in{false}, out{false}, release{false};
    uint32_t update(const IPDSectionFilter*, const unsigned char*, unsigned int) override {
      in = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      out = true;
      return 0;
    }
  } slow;
  unsigned char match[16] = {0x02}, mask[16] = {0xFF}, mode[16] = {0xFF};
  IPDSectionFilter* f = nullptr;
  ASSERT_EQ(demux->createFilter(&slow, match, mask, mode, TesselSectionType_PMT, &f), 0u);
  ASSERT_EQ(demux->startFilter(f, 0x1F0, true), 0u);
  std::thread delivery([&] { graph->main.deliver(0x1F0, {0x02, 0xB0, 0x0D}); });
  while (!slow.in) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    demux->stopFilter(f);
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(stopped.load());  // stop waits for the delivery in flight
  slow.release = true;
  stopper.join();
  EXPECT_TRUE(slow.out.load());
  delivery.join();
  EXPECT_EQ(demux->destroyFilter(f), 0u);
  streamer->stop();
  streamer->release();
  demux->release();
}

}  // namespace
}  // namespace zeph::pd::testing

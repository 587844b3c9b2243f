// The data-carousel component on the fake platform-device layer: complete modules equal to
// what the generator wrote and to libdvbpsi's gathering of the same stream, module versions
// announced by a new DII, carousel PIDs following the PMT, and PMT changes while blocks flow.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "native/control/tessel/Core/CCoreAribFactory.h"
#include "native/control/tessel/CoreArib/Dsmcc/CCoreAribDsmcc.h"
#include "native/control/tessel/CoreArib/SectionServer/CFilterObserverProxy.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/CoreArib/tests/core_arib_rig.h"
#include "native/control/tessel/SectionParser/DsmccParser.h"
#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"
#include "tools/fake-pd/testing/fake_pd_testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr unsigned short kPmtPid = 0x1F0;

// The PID form of the overloads that also take a component tag.
constexpr unsigned short Pid(int pid) { return static_cast<unsigned short>(pid); }

using Note = core_arib_test::Notes::Note;

// The engine core with its data-carousel component on a streaming fake layer, and every
// notification the component posted.
struct Engine : core_arib_test::Notes, core_arib_test::Rig {
  ICoreAribDsmcc* dsmcc = component<ICoreAribDsmcc>({0, 15, "any name"});

  Engine() {
    EXPECT_TRUE(ready());
    EXPECT_TRUE(attach(dsmcc->getNotificationCenter(), {0, 1, 2, 3}));
    start();
  }
  ~Engine() { dsmcc->stop(); }
  // Every section injected so far has been delivered and its events handled.
  void drain() { EXPECT_TRUE(settled()); }
  Bytes module(unsigned short pid, unsigned short id) {
    uint32_t size = 0;
    if (dsmcc->getDsmccDdbSize(&size, pid, id) != 0) return {};
    Bytes out(size);
    uint32_t length = size;
    if (dsmcc->copyDsmccDdbData(out.data(), &length, pid, id) != 0) return {};
    return out;
  }
  // Filters delivering on pid, by table_id.
  std::set<uint8_t> filters(uint16_t pid) {
    std::set<uint8_t> out;
    for (auto& f : fake.liveFilters())
      if (f.pid == pid && f.attached && f.started) out.insert(f.table_id);
    return out;
  }
};

uint32_t ModuleNote(unsigned short id, unsigned short pid) { return (uint32_t{id} << 16) | pid; }

// The block data of a run of whole DDB sections, one behind the other.
Bytes BlockData(const Bytes& sections) {
  Bytes out;
  size_t pos = 0;
  while (pos + 3 <= sections.size()) {
    const size_t length = 3 + (((sections[pos + 1] & 0x0F) << 8) | sections[pos + 2]);
    if (pos + length > sections.size() || length < 12) break;
    const unsigned char* m = sections.data() + pos + 8;
    const unsigned n = static_cast<unsigned>(length - 12);
    DsmPtr data = nullptr;
    unsigned int dataLength = 0;
    if (DDB_getBlockData(m, n, &data, &dataLength) == 0)
      out.insert(out.end(), data, data + dataLength);
    pos += length;
  }
  return out;
}

struct ModuleSpec {
  unsigned short id;
  int version;
  int size;
};

// Four modules, one of 300 blocks, shuffled and repeated, some with adaptation bytes in the
// DSM-CC header and in the packets.
TEST(CoreAribDsmcc, ModulesEqualTheGeneratorsAndLibdvbpsisSections) {
  constexpr unsigned short kPid = 0x440;
  const ModuleSpec specs[] = {{1, 3, 300 * 200}, {2, 1, 1000}, {3, 0, 1}, {0x7F, 7, 4500}};
  std::string modules;
  for (const ModuleSpec& m : specs)
    modules += std::string(modules.empty() ? "" : ",") + R"({"module_id":)" + std::to_string(m.id) +
               R"(,"module_version":)" + std::to_string(m.version) + R"(,"size":)" +
               std::to_string(m.size) + R"(,"seed":)" + std::to_string(m.id) + "}";
  zeph::test::TempDir tmp;
  const auto script = zeph::test::source_dir() / "tools" / "tsgen" / "tsgen.py";
  auto r = zeph::test::run(
      {"python3", script.string(), "carousel",
       R"({"pid":1088,"transaction_id":2147483650,"download_id":9,"block_size":200,"modules":[)" +
           modules +
           R"(],"shuffle_seed":5,"repeat":2,"adaptation_every":3,"ts_adaptation_every":4,)"
           R"("dii_every":40})",
       "--payload-dir", tmp.path().string(), "-o", (tmp / "carousel.ts").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes ts = zeph::test::read_file(tmp / "carousel.ts");

  // libdvbpsi's sections of the stream: the DII, and per module its blocks by number.
  Bytes dii;
  std::map<unsigned short, std::map<unsigned short, Bytes>> reference;
  for (const Bytes& s : zeph::fakepd::testing::DvbpsiGather(ts, kPid)) {
    if (s[0] == 0x3B) dii = s;
    if (s[0] != 0x3C) continue;
    const unsigned char* m = s.data() + 8;
    unsigned short id = 0, block = 0;
    ASSERT_EQ(DDB_getModuleId(m, static_cast<unsigned>(s.size() - 12), &id), 0);
    ASSERT_EQ(DDB_getBlockNumber(m, static_cast<unsigned>(s.size() - 12), &block), 0);
    reference[id][block] = s;
  }
  ASSERT_FALSE(dii.empty());
  ASSERT_EQ(reference.size(), 4u);
  ASSERT_EQ(reference[1].size(), 300u);

  Engine e;
  ASSERT_EQ(e.dsmcc->start(), 0u);
  ASSERT_EQ(e.dsmcc->subscribe(kPid), 0u);
  // The module table first, so that every block finds its module announced.
  e.fake.injectSection(kPid, dii);
  ASSERT_TRUE(e.await(CCoreAribDsmcc::kDiiArrived, kPid));
  e.fake.setStream(0, ts);
  e.fake.tune(0);
  for (const ModuleSpec& m : specs)
    ASSERT_TRUE(e.await(2, ModuleNote(m.id, kPid)))
        << "module " << m.id << " " << e.fake.deliveredSections(kPid, 0x3C);
  e.drain();

  for (const ModuleSpec& m : specs) {
    SCOPED_TRACE(m.id);
    EXPECT_EQ(e.count(CCoreAribDsmcc::kModuleTaken, ModuleNote(m.id, kPid)), 1u);
    Bytes expected;
    for (auto& [block, section] : reference[m.id])
      expected.insert(expected.end(), section.begin(), section.end());
    const Bytes held = e.module(kPid, m.id);
    EXPECT_TRUE(held == expected);
    char name[32];
    std::snprintf(name, sizeof name, "module-%04x-v%d.bin", m.id, m.version);
    EXPECT_TRUE(BlockData(held) == zeph::test::read_file(tmp / name));
  }

  // A buffer one byte short: nothing copied, the size given back.
  const Bytes big = e.module(kPid, 1);
  Bytes buffer(big.size(), 0);
  uint32_t length = static_cast<uint32_t>(big.size() - 1);
  EXPECT_EQ(e.dsmcc->copyDsmccDdbData(buffer.data(), &length, kPid, 1), 0xC0030004u);
  EXPECT_EQ(length, big.size());
  EXPECT_EQ(buffer, Bytes(big.size(), 0));
  uint32_t size = 0;
  EXPECT_EQ(e.dsmcc->getDsmccDiiSize(&size, kPid), 0u);
  EXPECT_EQ(size, dii.size());

  // The DDB manager answers only the first index.
  ISectionManager* ddb = e.server->proxy(TesselSectionType_DSMCC_DDB)->findManager(kPid);
  const CDsmccDdb** blocks = nullptr;
  unsigned int count = 0;
  EXPECT_EQ(ddb->getSection(&blocks, &count, 1, 1), 0xC0020001u);
  EXPECT_EQ(ddb->getSection(&blocks, &count, 1, 0), 0u);
  EXPECT_EQ(count, 300u);
}

std::string Dii(unsigned transaction, int version, int size) {
  return R"({"kind":"dii_section","message":{"kind":"dii","transaction_id":)" +
         std::to_string(transaction) +
         R"(,"download_id":9,"block_size":4,"modules":[{"module_id":1,"module_size":)" +
         std::to_string(size) + R"(,"module_version":)" + std::to_string(version) + "}]}}";
}

std::string Ddb(int version, int block, int last, const std::string& data) {
  return R"({"kind":"ddb_section","message":{"kind":"ddb","download_id":9,"module_id":1,)"
         R"("module_version":)" +
         std::to_string(version) + R"(,"block_number":)" + std::to_string(block) + R"(,"data":")" +
         data + R"("},"version":)" + std::to_string(version) + R"(,"section_number":)" +
         std::to_string(block) + R"(,"last_section_number":)" + std::to_string(last) + "}";
}

// A DII announcing a new version of a module frees the data held; no module notification
// comes until the new version's blocks are complete, also while old blocks repeat.
TEST(CoreAribDsmcc, ANewModuleVersionFreesTheDataUntilItArrives) {
  constexpr unsigned short kPid = 0x441;
  const auto s = section_test::GenMany({
      Dii(1, 1, 8), Ddb(1, 0, 1, "1111"), Ddb(1, 1, 1, "2222"),  // 0-2: version 1
      Dii(2, 2, 6), Ddb(2, 0, 1, "abcd"), Ddb(2, 1, 1, "ef"),    // 3-5: version 2
  });
  Engine e;
  ASSERT_EQ(e.dsmcc->start(), 0u);
  ASSERT_EQ(e.dsmcc->subscribe(kPid), 0u);
  e.fake.injectSection(kPid, s[0]);
  ASSERT_TRUE(e.await(CCoreAribDsmcc::kDiiArrived, kPid));
  uint32_t size = 0;
  EXPECT_EQ(e.dsmcc->getDsmccDdbSize(&size, kPid, 1), 0u);
  EXPECT_EQ(size, 8u);  // announced, not yet held
  e.fake.injectSection(kPid, s[1]);
  e.fake.injectSection(kPid, s[2]);
  ASSERT_TRUE(e.await(CCoreAribDsmcc::kModuleTaken, ModuleNote(1, kPid)));
  EXPECT_EQ(BlockData(e.module(kPid, 1)), Bytes({'1', '1', '1', '1', '2', '2', '2', '2'}));

  e.fake.injectSection(kPid, s[3]);
  ASSERT_TRUE(e.await(CCoreAribDsmcc::kDiiArrived, kPid, 2));
  e.drain();
  EXPECT_EQ(e.dsmcc->getDsmccDdbSize(&size, kPid, 1), 0u);
  EXPECT_EQ(size, 6u);
  Bytes buffer(64);
  uint32_t length = 64;
  EXPECT_EQ(e.dsmcc->copyDsmccDdbData(buffer.data(), &length, kPid, 1), 0xC0030004u);
  for (int i : {1, 2, 1, 2}) e.fake.injectSection(kPid, s[i]);  // old blocks repeat
  e.drain();
  EXPECT_EQ(e.count(CCoreAribDsmcc::kModuleTaken, ModuleNote(1, kPid)), 1u);
  e.fake.injectSection(kPid, s[5]);
  e.fake.injectSection(kPid, s[4]);
  ASSERT_TRUE(e.await(CCoreAribDsmcc::kModuleTaken, ModuleNote(1, kPid), 2));
  e.drain();
  EXPECT_EQ(e.count(CCoreAribDsmcc::kModuleTaken, ModuleNote(1, kPid)), 2u);
  EXPECT_EQ(BlockData(e.module(kPid, 1)), Bytes({'a', 'b', 'c', 'd', 'e', 'f'}));
}

// A PMT spec with the given elementary streams: [stream_type, pid, data_component_id or -1].
std::string Pmt(int version, const std::vector<std::array<int, 3>>& streams) {
  std::string list;
  for (auto& [type, pid, component] : streams) {
    list += std::string(list.empty() ? "" : ",") + R"({"stream_type":)" + std::to_string(type) +
            R"(,"pid":)" + std::to_string(pid) + R"(,"descriptors":[)" +
            R"({"kind":"stream_identifier","component_tag":)" + std::to_string(pid & 0xFF) + "}";
    if (component >= 0)
      list += R"(,{"kind":"data_component","data_component_id":)" + std::to_string(component) + "}";
    list += "]}";
  }
  return R"({"kind":"pmt","program_number":1,"pcr_pid":511,"version":)" + std::to_string(version) +
         R"(,"streams":[)" + list + "]}";
}

std::string SimpleDii(unsigned transaction) { return Dii(transaction, 0, 4); }

TEST(CoreAribDsmcc, CarouselPidsFollowThePmt) {
  std::vector<std::array<int, 3>> forty;
  for (int i = 0; i < 40; ++i) forty.push_back({0x0D, 0x500 + i, -1});
  const auto s = section_test::GenMany({
      Pmt(0, {{0x0D, 0x440, -1},      // no data_component_descriptor: a carousel
              {0x0D, 0x441, 0x0008},  // captions: refused
              {0x0D, 0x442, 0x000C},  // data broadcasting
              {0x06, 0x443, -1}}),
      Pmt(1, {{0x0D, 0x440, -1}, {0x0D, 0x444, 0x0007}}),  // drops 0x442, adds 0x444
      Pmt(2, forty),
      SimpleDii(1),
  });
  Engine e;
  ASSERT_EQ(e.dsmcc->startCollect(), 0x40030006u);  // not running
  ASSERT_EQ(e.dsmcc->start(), 0u);
  ASSERT_EQ(e.dsmcc->start(), 0xC0030006u);
  ASSERT_EQ(e.server->setPmtPid(kPmtPid), 0u);
  e.fake.injectSection(kPmtPid, s[0]);
  ASSERT_TRUE(e.await(CCoreAribDsmcc::kPmtTaken, 0));
  e.drain();
  EXPECT_EQ(e.fake.recorderPids(4, false), (std::vector<uint16_t>{0x440, 0x442}));
  uint32_t size = 0;
  EXPECT_EQ(e.dsmcc->getPmtSize(&size, 0), 0u);
  EXPECT_EQ(size, s[0].size());
  EXPECT_EQ(e.dsmcc->getPmtSize(&size, 1), 0xC0030004u);  // the PMT manager's key is 0
  EXPECT_TRUE(e.filters(0x440).empty());                  // not collecting yet

  ASSERT_EQ(e.dsmcc->startCollect(), 0u);
  const std::set<uint8_t> three{0x3B, 0x3C, 0x3D};
  EXPECT_EQ(e.filters(0x440), three);
  EXPECT_EQ(e.filters(0x442), three);
  EXPECT_TRUE(e.filters(0x441).empty());
  EXPECT_EQ(e.dsmcc->subscribe(static_cast<unsigned short>(0x450)), 0x40030006u);  // collecting
  for (unsigned short pid : {0x440, 0x442}) e.fake.injectSection(pid, s[3]);
  ASSERT_TRUE(e.await(CCoreAribDsmcc::kDiiArrived, 0x442));
  ASSERT_TRUE(e.await(CCoreAribDsmcc::kDiiArrived, 0x440));

  e.fake.injectSection(kPmtPid, s[1]);
  ASSERT_TRUE(e.await(CCoreAribDsmcc::kPmtTaken, 0, 2));
  e.drain();
  EXPECT_EQ(e.filters(0x440), three);
  EXPECT_TRUE(e.filters(0x442).empty());
  EXPECT_EQ(e.filters(0x444), three);
  EXPECT_EQ(e.dsmcc->getDsmccDiiSize(&size, Pid(0x440)), 0u);  // kept
  EXPECT_EQ(size, s[3].size());
  EXPECT_EQ(e.dsmcc->getDsmccDiiSize(&size, Pid(0x442)), 0xC0030004u);
  EXPECT_EQ(e.dsmcc->getDsmccDiiSize(&size, Pid(0x444)), 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(e.dsmcc->getDsmccDiiSize(&size, static_cast<unsigned char>(0x40)), 0u);  // by tag
  EXPECT_EQ(size, s[3].size());
  EXPECT_EQ(e.fake.recorderPids(4, false), (std::vector<uint16_t>{0x440, 0x444}));

  e.fake.injectSection(kPmtPid, s[2]);
  ASSERT_TRUE(e.await(CCoreAribDsmcc::kPmtTaken, 0, 3));
  e.drain();
  const auto pids = e.fake.recorderPids(4, false);
  ASSERT_EQ(pids.size(), 31u);
  EXPECT_EQ(pids.back(), 0x500 + 30);
  EXPECT_EQ(e.filters(0x500 + 30), three);
  EXPECT_TRUE(e.filters(0x500 + 31).empty());
  EXPECT_TRUE(e.filters(0x440).empty());

  EXPECT_EQ(e.dsmcc->stop(), 0u);
  for (unsigned short pid : {0x440, 0x444, 0x500}) EXPECT_TRUE(e.filters(pid).empty());
  EXPECT_EQ(e.dsmcc->getDsmccDiiSize(&size, Pid(0x500)), 0x40030006u);
}

// Tags subscribed before any PMT lists them: their carousels are followed once one does,
// unless unsubscribed meanwhile or asked for while the component was stopped.
TEST(CoreAribDsmcc, TagsSubscribedBeforeThePmtAreFollowedWhenItListsThem) {
  const auto s = section_test::GenMany(
      {Pmt(0, {{0x0D, 0x440, -1}, {0x0D, 0x442, 0x000C}, {0x0D, 0x443, -1}}), SimpleDii(1)});
  const auto tag = [](int t) { return static_cast<unsigned char>(t); };
  Engine e;
  EXPECT_EQ(e.dsmcc->subscribe(tag(0x43)), 0x40030006u);  // stopped: not remembered
  ASSERT_EQ(e.dsmcc->start(), 0u);
  ASSERT_EQ(e.server->setPmtPid(kPmtPid), 0u);
  EXPECT_EQ(e.dsmcc->subscribe(tag(0x40)), 0x40030006u);
  EXPECT_EQ(e.dsmcc->subscribe(tag(0x42)), 0x40030006u);
  EXPECT_EQ(e.dsmcc->unsubscribe(tag(0x42)), 0x40030006u);
  EXPECT_TRUE(e.filters(0x440).empty());
  e.fake.injectSection(kPmtPid, s[0]);
  ASSERT_TRUE(e.await(CCoreAribDsmcc::kPmtTaken, 0));
  e.drain();
  EXPECT_EQ(e.filters(0x440), (std::set<uint8_t>{0x3B, 0x3C, 0x3D}));
  EXPECT_TRUE(e.filters(0x442).empty());
  EXPECT_TRUE(e.filters(0x443).empty());
  e.fake.injectSection(0x440, s[1]);
  ASSERT_TRUE(e.await(CCoreAribDsmcc::kDiiArrived, 0x440));
  uint32_t size = 0;
  EXPECT_EQ(e.dsmcc->getDsmccDiiSize(&size, tag(0x40)), 0u);
  EXPECT_EQ(size, s[1].size());
  EXPECT_EQ(e.dsmcc->subscribe(tag(0x40)), 0u);  // listed already
  EXPECT_EQ(e.dsmcc->stop(), 0u);
  EXPECT_TRUE(e.filters(0x440).empty());
}

TEST(CoreAribDsmcc, ManualSubscriptionsAreBoundedAndNeedARunningComponent) {
  Engine e;
  struct Case {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t result;
  };
  const Case stopped[] = {
      {"subscribe", [&] { return e.dsmcc->subscribe(static_cast<unsigned short>(0x600)); },
       0x40030006u},
      {"unsubscribe", [&] { return e.dsmcc->unsubscribe(static_cast<unsigned short>(0x600)); },
       0x40030006u},
      {"stopCollect", [&] { return e.dsmcc->stopCollect(); }, 0x40030006u},
      {"copy",
       [&] {
         uint32_t n = 0;
         return e.dsmcc->copyDsmccDiiData(nullptr, &n, static_cast<unsigned short>(0x600));
       },
       0x40030006u},
      {"stop", [&] { return e.dsmcc->stop(); }, 0u},
  };
  for (const Case& c : stopped) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.result);
  }
  ASSERT_EQ(e.dsmcc->start(), 0u);
  for (unsigned short pid = 0x600; pid < 0x600 + 31; ++pid) ASSERT_EQ(e.dsmcc->subscribe(pid), 0u);
  EXPECT_EQ(e.dsmcc->subscribe(static_cast<unsigned short>(0x600)), 0u);  // listed already
  EXPECT_EQ(e.dsmcc->subscribe(static_cast<unsigned short>(0x600 + 31)), 0xC0030004u);
  EXPECT_TRUE(e.filters(0x600 + 31).empty());
  EXPECT_EQ(e.dsmcc->unsubscribe(static_cast<unsigned short>(0x700)), 0x40030004u);
  EXPECT_EQ(e.dsmcc->unsubscribe(static_cast<unsigned short>(0x600)), 0u);
  EXPECT_TRUE(e.filters(0x600).empty());
  EXPECT_EQ(e.dsmcc->subscribe(static_cast<unsigned char>(0x12)), 0x40030006u);  // no such tag
  EXPECT_EQ(e.dsmcc->subscribe(static_cast<unsigned short>(0x600 + 31)), 0u);
}

// PMT versions that drop and add carousel PIDs while blocks flow on all of them, with a
// reader copying modules beside; at the end the filters are those of the last PMT.
TEST(CoreAribDsmcc, PmtChangesWhileBlocksFlow) {
  const std::vector<unsigned short> pids{0x440, 0x441, 0x442};
  std::vector<std::string> specs{Pmt(0, {{0x0D, 0x440, -1}, {0x0D, 0x441, -1}}),
                                 Pmt(1, {{0x0D, 0x441, -1}, {0x0D, 0x442, -1}}), Dii(1, 1, 8),
                                 Ddb(1, 0, 1, "1111"), Ddb(1, 1, 1, "2222")};
  const auto s = section_test::GenMany(specs);
  Engine e;
  std::atomic<int> copies{0};
  e.hook = [&](const Note& n) {
    // A copy from inside the notification, on the dispatch thread.
    if (n.type == CCoreAribDsmcc::kModuleTaken && !e.module(n.value & 0xFFFF, 1).empty()) ++copies;
  };
  ASSERT_EQ(e.dsmcc->start(), 0u);
  ASSERT_EQ(e.server->setPmtPid(kPmtPid), 0u);
  ASSERT_EQ(e.dsmcc->startCollect(), 0u);
  std::atomic<bool> done{false};
  // Blocks flow as fast as the layer delivers them: each round waits until the previous one
  // is out, so the PMTs never queue behind an ever longer backlog (on a slow machine they
  // waited longer than the test does).
  std::thread blocks([&] {
    while (!done) {
      for (unsigned short pid : pids)
        for (int i = 2; i < 5; ++i) e.fake.injectSection(pid, s[i]);
      e.fake.waitIdle(1000);
    }
  });
  std::thread reader([&] {
    while (!done) {
      uint32_t size = 0;
      for (unsigned short pid : pids) e.dsmcc->getDsmccDdbSize(&size, pid, 1);
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 20; ++round) {
    Bytes pmt = s[round % 2];
    pmt[5] = static_cast<uint8_t>(0xC1 | ((round & 31) << 1));  // a new version each time
    section_test::FixCrc(pmt);
    e.fake.injectSection(kPmtPid, pmt);
    ASSERT_TRUE(e.await(CCoreAribDsmcc::kPmtTaken, 0, round + 1));
    if (round == 10) {
      EXPECT_EQ(e.dsmcc->stopCollect(), 0u);
      EXPECT_EQ(e.dsmcc->startCollect(), 0u);
    }
  }
  // 0x441 is in every PMT: its module completes while the PMTs change around it.
  EXPECT_TRUE(e.await(CCoreAribDsmcc::kModuleTaken, ModuleNote(1, 0x441)));
  done = true;
  blocks.join();
  reader.join();
  e.drain();
  EXPECT_GT(copies.load(), 0);
  const std::set<uint8_t> three{0x3B, 0x3C, 0x3D};
  EXPECT_TRUE(e.filters(0x440).empty());  // the last PMT (round 19) lists 0x441 and 0x442
  EXPECT_EQ(e.filters(0x441), three);
  EXPECT_EQ(e.filters(0x442), three);
}

}  // namespace

// The bulletin-board component and the linked-description collector: board records equal to
// the NBIT tables written by the generator (references paired with messages, bounds of titles,
// texts, keys and entries), the SI prime TS of the BIT, and LDT deliveries on the fake layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "native/control/tessel/Core/CCoreAribFactory.h"
#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/Board/CCoreAribBoard.h"
#include "native/control/tessel/CoreArib/SectionServer/CLdtManager.h"
#include "native/control/tessel/CoreArib/SectionServer/CNbitManager.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/CoreArib/tests/core_arib_rig.h"
#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"
#include "native/control/tessel/lib/base/CUList.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace core = zeph::core;

// The linked descriptions in these tests are injected on kNbitPid too.
constexpr uint16_t kBitPid = 0x24, kNbitPid = 0x25;

// A rig with both components and a counter of board notifications. Each test, or each case of a
// table, builds its own, so no tables or counts carry over.
struct Engine : core_arib_test::Rig {
  ICoreAribBoard* board = component<ICoreAribBoard>({0, 17, "any"});
  ICoreAribLdtCollector* ldt = component<ICoreAribLdtCollector>({0, 18, "any"});
  std::mutex mutex;
  std::condition_variable cv;
  int notes = 0;

  Engine() {
    EXPECT_TRUE(ready());
    // The observer is in place before the rig starts, so no notification of a test can be missed.
    board->getNotificationCenter()->addObserver(&Engine::onNote, this, 0);
    start();
  }
  // The results are ignored because a component that a test never started, or has already stopped,
  // refuses the stop.
  ~Engine() {
    board->stopNBIT();
    board->stopBIT();
    ldt->stop();
  }
  static void onNote(void* self, IUNotification* n) {
    auto* e = static_cast<Engine*>(self);
    EXPECT_EQ(n->getValue(), 0xFFFFFFFFu);
    // The counter is shared between the thread that posts the notification and the test thread,
    // which reads it through noteCount().
    std::lock_guard<std::mutex> g(e->mutex);
    ++e->notes;
    e->cv.notify_all();
  }
  int noteCount() {
    std::lock_guard<std::mutex> g(mutex);
    return notes;
  }
  void drain() { EXPECT_TRUE(settled()); }
};

// Writes two lower-case digits for each byte behind the prefix: {0x2F, 0x01} becomes hex:2f01, and
// no bytes give the bare prefix.
std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s = "hex:";
  for (uint8_t c : b) s += {digits[c >> 4], digits[c & 15]};
  return s;
}

struct Info {
  unsigned id;
  unsigned type;
  std::vector<unsigned> keys;
  std::vector<std::pair<Bytes, Bytes>> boards;  // title, text of each descriptor
};

// Builds the generator's JSON for one table by hand. A comma goes in front of each element but the
// first, so empty key or descriptor lists come out as []. Table id 0xC6 carries the references and
// 0xC5 the messages.
std::string Nbit(bool reference, unsigned onid, const std::vector<Info>& infos) {
  std::string list;
  for (const Info& i : infos) {
    std::string keys, descs;
    for (unsigned k : i.keys) keys += (keys.empty() ? "" : ",") + std::to_string(k);
    for (const auto& [title, text] : i.boards)
      descs += std::string(descs.empty() ? "" : ",") + R"({"kind":"board_information","title":")" +
               Hex(title) + R"(","text":")" + Hex(text) + R"("})";
    list += std::string(list.empty() ? "" : ",") + R"({"information_id":)" + std::to_string(i.id) +
            R"(,"information_type":)" + std::to_string(i.type) + R"(,"key_ids":[)" + keys +
            R"(],"descriptors":[)" + descs + "]}";
  }
  return R"({"kind":"nbit","original_network_id":)" + std::to_string(onid) + R"(,"table_id":)" +
         std::to_string(reference ? 0xC6 : 0xC5) + R"(,"informations":[)" + list + "]}";
}

// Counts up from the seed, so Text(3, 0x40) is 40 41 42. Since neighbouring bytes differ, a text
// cut or joined at the wrong place fails the comparison.
Bytes Text(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i);
  return b;
}

// keys is the number the board reports, while key_ids holds both slots of the record, so an unused
// slot is expected as 0.
struct Record {
  unsigned id, type, keys;
  std::vector<unsigned> key_ids;
  Bytes title, text;
};

// Copies the bytes out by their lengths, so the result does not depend on the list, which ends
// with this function. The network id 4 is the one given to the tables below.
std::vector<Record> Records(ICoreAribBoard* board) {
  CUList list;
  EXPECT_EQ(list.initialize(true), 0u);
  EXPECT_EQ(board->getBoardInformation(&list), 0u);
  std::vector<Record> out;
  for (auto* r : zeph::section::listElements<CTesselBoardInformation>(&list)) {
    EXPECT_EQ(r->original_network_id, 4);
    out.push_back({r->information_id,
                   r->information_type,
                   r->number_of_keys,
                   {r->key_id[0], r->key_id[1]},
                   Bytes(r->title, r->title + r->title_length),
                   Bytes(r->text, r->text + r->text_length)});
  }
  return out;
}

// A table of board passes through the fake layer: what is kept, paired and announced.
TEST(CoreAribBoard, ReferencesPairedWithMessages) {
  struct Case {
    const char* name;
    std::vector<Info> references, messages;
    bool notified;
    std::vector<Record> want;
  };
  const Bytes title = Text(40, 0x21), long_title = Text(41, 0x21);
  std::vector<Info> many_refs, many_msgs;
  std::vector<Record> many_want;
  // Sixty entries go in, but the board keeps 50, so ids 100 to 149 are expected. Of three keys two
  // are kept, and they must be 1 and 2 from the reference, not 7 and 8 from the message.
  for (unsigned i = 0; i < 60; ++i) {
    many_refs.push_back({100 + i, 1, {1, 2, 3}, {{Text(2, 0x30), Bytes{}}}});
    many_msgs.push_back({100 + i, 1, {7, 8, 9}, {{Bytes{}, Text(3, 0x40)}}});
    if (i < 50) many_want.push_back({100 + i, 1, 2, {1, 2}, Text(2, 0x30), Text(3, 0x40)});
  }
  // In the first case the title of 41 bytes exceeds the limit of 40 and its reference is dropped.
  // That leaves two references for two messages; the second case shows that three against two
  // would pair nothing. Types and keys come from the reference, texts from the message, and the
  // records follow the order of the references although the messages arrive as 3, 1.
  const std::vector<Case> cases = {
      {"kept, dropped and cut",
       {{1, 2, {5}, {}}, {2, 3, {}, {{long_title, Bytes{}}}}, {3, 4, {6, 7}, {{title, Bytes{}}}}},
       {{3, 1, {}, {{Bytes{}, Text(250, 1)}, {Bytes{}, Text(10, 9)}}}, {1, 1, {}, {}}},
       true,
       {{1, 2, 1, {5, 0}, {}, {}},
        {3,
         4,
         2,
         {6, 7},
         title,
         [] {
           // Each descriptor adds at most 200 bytes: of the 250 the first 200 stay, then the 10 of
           // the second descriptor follow, 210 in all.
           Bytes t = Text(200, 1);
           Bytes tail = Text(10, 9);
           t.insert(t.end(), tail.begin(), tail.end());
           return t;
         }()}}},
      {"counts differ",
       {{1, 0, {}, {}}, {2, 0, {}, {}}, {3, 0, {}, {}}},
       {{1, 0, {}, {}}, {2, 0, {}, {}}},
       false,
       {}},
      {"only the second pairs",
       {{1, 0, {}, {}}, {2, 0, {}, {}}},
       {{2, 0, {}, {{Bytes{}, Text(4, 0x50)}}}, {9, 0, {}, {}}},
       true,
       {{2, 0, 0, {0, 0}, {}, Text(4, 0x50)}}},
      {"sixty entries of three keys", many_refs, many_msgs, true, many_want},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    ASSERT_EQ(e.board->startNBIT(), 0u);
    // s[0] is the reference table and s[1] the message table. They are injected one at a time to
    // show that references alone announce nothing.
    const auto s = section_test::GenMany({Nbit(true, 4, c.references), Nbit(false, 4, c.messages)});
    e.fake.injectSection(kNbitPid, s[0]);
    e.drain();
    EXPECT_EQ(e.noteCount(), 0);
    e.fake.injectSection(kNbitPid, s[1]);
    e.drain();
    EXPECT_EQ(e.noteCount(), c.notified ? 1 : 0);
    const auto got = Records(e.board);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].id, c.want[i].id);
      EXPECT_EQ(got[i].type, c.want[i].type);
      EXPECT_EQ(got[i].keys, c.want[i].keys);
      EXPECT_EQ(got[i].key_ids, c.want[i].key_ids);
      EXPECT_EQ(got[i].title, c.want[i].title);
      EXPECT_EQ(got[i].text, c.want[i].text);
    }
    ASSERT_EQ(e.board->stopNBIT(), 0u);
    EXPECT_TRUE(Records(e.board).empty()) << "stopping empties the tables";
  }
}

TEST(CoreAribBoard, SiPrimeTsOfTheBit) {
  Engine e;
  unsigned short network = 0, ts = 0;
  // Without a running BIT there is no answer, and a stop without a start is refused.
  EXPECT_EQ(e.board->getSIPrimeTSInfomation(&network, &ts), core::kDownloadNotAvailable);
  EXPECT_EQ(e.board->stopBIT(), core::kWrongState);
  ASSERT_EQ(e.board->startBIT(), 0u);
  EXPECT_EQ(e.board->startBIT(), core::kWrongState);
  const auto s = section_test::GenMany(
      {R"({"kind":"bit","original_network_id":4,"broadcasters":[],"first_descriptors":[)"
       R"({"kind":"si_prime_ts","parameter_version":1,"update_time":1,"network_id":6,)"
       R"("transport_stream_id":29}]})",
       R"({"kind":"bit","original_network_id":4,"version":1,"broadcasters":[]})"});
  e.fake.injectSection(kBitPid, s[0]);
  e.drain();
  ASSERT_EQ(e.board->getSIPrimeTSInfomation(&network, &ts), 0u);
  EXPECT_EQ(network, 6);
  EXPECT_EQ(ts, 29);
  e.fake.injectSection(kBitPid, s[1]);  // without the descriptor: the values stay
  e.drain();
  EXPECT_EQ(e.board->getSIPrimeTSInfomation(&network, &ts), 0u);
  ASSERT_EQ(e.board->stopBIT(), 0u);
  // Stopping drops the values, so a later reader cannot get the identifiers of an earlier run.
  EXPECT_EQ(e.board->getSIPrimeTSInfomation(&network, &ts), core::kDownloadNotAvailable);
}

// Two threads start the BIT at once, round after round: one start wins, the other is refused,
// and the one stop that follows leaves no BIT filter behind (a second subscription would).
TEST(CoreAribBoard, ConcurrentBitStartsSubscribeOnce) {
  Engine e;
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> ready{0};
    uint32_t results[2] = {};
    // Each thread counts itself in and spins until both are there, which brings the two startBIT
    // calls as close together as possible. Each writes its own element of results, read only after
    // both joins.
    auto starter = [&](int i) {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      results[i] = e.board->startBIT();
    };
    std::thread a(starter, 0), b(starter, 1);
    a.join();
    b.join();
    std::vector<uint32_t> got(std::begin(results), std::end(results));
    // Either thread may win, so the results are sorted before the comparison; success is 0 and
    // comes first.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<uint32_t>{0u, core::kWrongState}));
    ASSERT_EQ(e.board->stopBIT(), 0u);
    for (const auto& f : e.fake.liveFilters())
      ASSERT_FALSE(f.pid == kBitPid && f.attached) << "a BIT filter outlived the stop";
  }
}

// Keeps just the service id and the section count, because the section pointers are valid only
// during the call. The mutex covers calls, which the dispatch thread fills and the test reads.
struct LdtObserver : CCoreAribLdtCollectionObserver {
  std::mutex mutex;
  std::vector<std::pair<unsigned short, uint32_t>> calls;
  uint32_t update(unsigned short id, const CLdt** sections, uint32_t count) override {
    EXPECT_NE(sections, nullptr);
    std::lock_guard<std::mutex> g(mutex);
    calls.push_back({id, count});
    return 0;
  }
};

TEST(CoreAribLdtCollector, DeliversTheCompleteSetsOfItsTransportStream) {
  Engine e;
  LdtObserver observer;
  // The key is the transport stream id, not a service id. A second start is refused even for
  // another stream, as one collector follows one stream at a time.
  ASSERT_EQ(e.ldt->start(0x7FE0, &observer), 0u);
  EXPECT_TRUE(e.ldt->isRunning());
  EXPECT_EQ(e.ldt->start(0x7FE1, &observer), core::kWrongState);
  auto ldt = [](unsigned service, unsigned ts, int number, int last) {
    return R"({"kind":"ldt","original_service_id":)" + std::to_string(service) +
           R"(,"transport_stream_id":)" + std::to_string(ts) +
           R"(,"original_network_id":4,"section_number":)" + std::to_string(number) +
           R"(,"last_section_number":)" + std::to_string(last) +
           R"(,"descriptions":[{"description_id":)" + std::to_string(number + 1) + "}]}";
  };
  // Service 0x400 needs sections 0 and 1 and is delivered once, with a count of 2. Service 0x401
  // is complete with its single section. Service 0x402 belongs to stream 0x7FE1, which is not
  // followed, so it must not show up.
  const auto s = section_test::GenMany({ldt(0x400, 0x7FE0, 0, 1), ldt(0x400, 0x7FE0, 1, 1),
                                        ldt(0x401, 0x7FE0, 0, 0), ldt(0x402, 0x7FE1, 0, 0)});
  for (const Bytes& b : s) e.fake.injectSection(kNbitPid, b);
  e.drain();
  {
    std::lock_guard<std::mutex> g(observer.mutex);
    EXPECT_EQ(observer.calls,
              (std::vector<std::pair<unsigned short, uint32_t>>{{0x400, 2}, {0x401, 1}}));
  }
  ASSERT_EQ(e.ldt->stop(), 0u);
  EXPECT_FALSE(e.ldt->isRunning());
  EXPECT_EQ(e.ldt->stop(), core::kWrongState);
}

}  // namespace

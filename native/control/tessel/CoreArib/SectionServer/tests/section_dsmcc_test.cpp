// The data-carousel managers: the DII kept by transactionId, DDB blocks gathered per module
// until the announced version is complete, the descriptor list, and the bounds that keep a
// carousel's broadcast values from growing the block store without limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>

#include "native/control/tessel/CoreArib/SectionServer/CDsmccManagers.h"
#include "native/control/tessel/CoreArib/SectionServer/SectionResult.h"
#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"
#include "section_test_util.h"

namespace section_server_test {
namespace {

using Obs = RecordingObserver;
using section_test::FixCrc;
using section_test::Len;

constexpr unsigned short kPid = 0x440;

std::string Ddb(int module, int version, int block, int last, const std::string& data,
                const std::string& adaptation = "") {
  return R"({"kind":"ddb_section","message":{"kind":"ddb","download_id":7,"module_id":)" +
         std::to_string(module) + R"(,"module_version":)" + std::to_string(version) +
         R"(,"block_number":)" + std::to_string(block) + R"(,"data":")" + data +
         R"(","adaptation":")" + adaptation + R"("},"version":)" + std::to_string(version & 31) +
         R"(,"section_number":)" + std::to_string(block & 255) + R"(,"last_section_number":)" +
         std::to_string(last) + "}";
}

std::string Dii(unsigned transaction, const std::string& modules) {
  return R"({"kind":"dii_section","message":{"kind":"dii","transaction_id":)" +
         std::to_string(transaction) +
         R"(,"download_id":268435463,"block_size":4,"compatibility":"hex:0000",)"
         R"("private_data":"PD","modules":)" +
         modules + "}}";
}

// Drives one manager directly with a dispatcher of its own.
template <class Manager>
struct Direct {
  CEventDispatcher dispatcher;
  Manager m{&dispatcher, Manager::kCapacity, TesselSectionType_PAT, kPid};
  Obs o;
  Direct() {
    EXPECT_EQ(dispatcher.initialize(), 0u);
    EXPECT_EQ(m.initialize(false), 0u);
    EXPECT_EQ(m.addObserver(&o), 0u);
  }
  ~Direct() {
    m.removeObserver(&o);
    m.finalize();
    dispatcher.finalize();
  }
  uint32_t put(const Bytes& s) { return m.update(nullptr, s.data(), Len(s)); }
  // Delivers what is queued and gives the update events since the last call.
  size_t updates() {
    IEventObserver marker;
    dispatcher.removeEventAtEventObserver(&marker);
    const size_t n = o.count(Obs::kUpdate);
    const size_t fresh = n - seen;
    seen = n;
    return fresh;
  }
  size_t seen = 0;
};

TEST(DsmccDiiManager, KeepsTheLatestTransactionAndReadsTheModuleLoop) {
  const auto s = section_test::GenMany({
      Dii(0x80000002, R"([{"module_id":1,"module_size":10,"module_version":3,"module_info":"AB"},)"
                      R"({"module_id":9,"module_size":70000,"module_version":1}])"),
      Dii(0x80000004, "[]"),
  });
  Direct<CDsmccDiiManager> d;
  EXPECT_EQ(d.put(s[0]), 0u);
  EXPECT_EQ(d.put(s[0]), 0u);  // same transactionId: dropped
  EXPECT_EQ(d.updates(), 1u);
  const auto events = d.o.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].ext, 0x0002);  // low half of the transactionId

  const CDsmccDii* dii = nullptr;
  ASSERT_EQ(d.m.getSection(&dii), 0u);
  EXPECT_EQ(dii->getTransactionId(), 0x80000002u);
  EXPECT_EQ(dii->getDownloadId(), 268435463u);
  EXPECT_EQ(dii->getDataEventId(), 1);
  EXPECT_EQ(dii->getBlockSize(), 4);
  ASSERT_EQ(dii->getNumberOfModules(), 2);
  EXPECT_EQ(dii->getModuleId(0), 1);
  EXPECT_EQ(dii->getModuleSize(0), 10u);
  EXPECT_EQ(dii->getModuleVersion(0), 3);
  unsigned char infoLength = 0;
  const unsigned char* info = dii->getModuleInfoByte(0, &infoLength);
  EXPECT_EQ(section_test::Str(info, infoLength), "AB");
  EXPECT_EQ(dii->getModuleInfoLength(0), 2);
  EXPECT_EQ(dii->getModuleId(1), 9);
  EXPECT_EQ(dii->getModuleSize(1), 70000u);
  EXPECT_EQ(dii->getModuleId(2), 0);  // beyond the loop
  unsigned short pdLength = 0;
  const unsigned char* pd = dii->getPrivateDataByte(&pdLength);
  EXPECT_EQ(section_test::Str(pd, pdLength), "PD");
  uint32_t compatLength = 0;
  EXPECT_NE(dii->getCompatibilityDescriptor(&compatLength), nullptr);
  EXPECT_EQ(compatLength, 4u);  // its length field and two bytes
  unsigned short messageLength = 0;
  const unsigned char* message = dii->getDownloadInfoIndication(&messageLength);
  EXPECT_EQ(Bytes(message, message + messageLength), Bytes(s[0].begin() + 8, s[0].end() - 4));

  EXPECT_EQ(d.put(s[1]), 0u);  // a new transaction
  EXPECT_EQ(d.updates(), 1u);
  EXPECT_EQ(dii->getNumberOfModules(), 0);

  // Refused: a broken CRC, a section longer than the buffer, an empty one.
  Bytes bad = s[0];
  bad[bad.size() - 1] ^= 1;
  EXPECT_EQ(d.put(bad), zeph::section::kBadSection);
  EXPECT_EQ(d.m.update(nullptr, s[0].data(), 0), zeph::section::kEmptySection);
  Bytes big(4097, 0);
  EXPECT_EQ(d.m.update(nullptr, big.data(), Len(big)), zeph::section::kBadSection);
  EXPECT_EQ(d.updates(), 0u);
  EXPECT_EQ(dii->getTransactionId(), 0x80000004u);
}

// Holds the dispatch thread in a delivery until released.
struct Blocker : IEventObserver {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  uint32_t timeout(ISectionManager*, unsigned short, unsigned char) override {
    released.wait();
    return 0;
  }
};

// DIIs that come faster than their events go out are each delivered in turn: a carousel
// hears of every module table, not only of the latest.
TEST(DsmccDiiManager, EachNewTransactionIsDeliveredInTurn) {
  std::vector<std::string> specs;
  for (unsigned t = 2; t <= 8; t += 2) specs.push_back(Dii(0x80000000u + t, "[]"));
  const auto s = section_test::GenMany(specs);
  Direct<CDsmccDiiManager> d;
  std::vector<uint32_t> seen;
  d.o.setHook([&](const Obs::Event&) {
    const CDsmccDii* dii = nullptr;
    if (d.m.getSection(&dii) == 0 && dii) seen.push_back(dii->getTransactionId());
  });
  Blocker blocker;
  d.dispatcher.stackEvent(CEventDispatcher::EVENT_TIMEOUT, &blocker, &d.m, 0, 0);
  for (const Bytes& section : s) EXPECT_EQ(d.put(section), 0u);
  blocker.release.set_value();
  EXPECT_EQ(d.updates(), 4u);
  d.o.setHook(nullptr);
  EXPECT_EQ(seen, (std::vector<uint32_t>{0x80000002u, 0x80000004u, 0x80000006u, 0x80000008u}));
  // A late subscriber is handed the latest.
  Obs late;
  std::vector<uint32_t> lateSeen;
  late.setHook([&](const Obs::Event&) {
    const CDsmccDii* dii = nullptr;
    if (d.m.getSection(&dii) == 0 && dii) lateSeen.push_back(dii->getTransactionId());
  });
  ASSERT_EQ(d.m.addObserver(&late), 0u);
  d.updates();
  EXPECT_EQ(lateSeen, std::vector<uint32_t>{0x80000008u});
  d.m.removeObserver(&late);
}

TEST(DsmccDescriptorListManager, DeliversEverySection) {
  Bytes s = section_test::Gen(R"({"kind":"section","table_id":61,"body":"hex:0102",)"
                              R"("table_id_ext":7,"private_indicator":0})");
  Direct<CDsmccDescriptorListManager> d;
  EXPECT_EQ(d.put(s), 0u);
  EXPECT_EQ(d.put(s), 0u);
  EXPECT_EQ(d.updates(), 2u);
  const CDsmccDescriptorList* list = nullptr;
  ASSERT_EQ(d.m.getSection(&list), 0u);
  EXPECT_EQ(list->getTableIdExtension(), 7);
}

// Module 1 of three blocks of version 4, and the same module again at version 5.
const std::vector<Bytes>& Blocks() {
  static const auto all = section_test::GenMany({
      Ddb(1, 4, 0, 2, "aaaa"), Ddb(1, 4, 1, 2, "bbbb", "hex:0100"), Ddb(1, 4, 2, 2, "cc"),
      Ddb(1, 5, 0, 2, "AAAA"), Ddb(1, 5, 1, 2, "BBBB"), Ddb(1, 5, 2, 2, "C"),
      Ddb(2, 0, 0, 0, "x"),  // 6: a module of one block
  });
  return all;
}

std::vector<Bytes> HeldBlocks(CDsmccDdbManager& m, unsigned short module, uint32_t* r) {
  const CDsmccDdb** blocks = nullptr;
  unsigned int count = 0;
  *r = m.getSection(&blocks, &count, module, 0);
  std::vector<Bytes> out;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned char* data = nullptr;
    unsigned int length = 0;
    if (blocks[i]->getSectionData(&data, &length) == 0) out.emplace_back(data, data + length);
  }
  return out;
}

TEST(DsmccDdbManager, AModuleCompletesOncePerAnnouncedVersion) {
  const auto& b = Blocks();
  Direct<CDsmccDdbManager> d;
  DsmccModule v4[] = {{1, 4, 10}, {2, 0, 1}};
  ASSERT_EQ(d.m.setModuleInfo(v4, 2, 4), 0u);
  uint32_t r = 0;
  EXPECT_EQ(d.put(b[0]), 0u);
  EXPECT_EQ(d.put(b[2]), 0u);
  EXPECT_EQ(d.updates(), 0u);
  EXPECT_TRUE(HeldBlocks(d.m, 1, &r).empty());
  EXPECT_TRUE(zeph::section::failed(r));  // nothing complete yet
  EXPECT_EQ(d.put(b[1]), 0u);
  EXPECT_EQ(d.updates(), 1u);
  EXPECT_EQ(d.o.events().back().ext, 1);
  EXPECT_EQ(HeldBlocks(d.m, 1, &r), (std::vector<Bytes>{b[0], b[1], b[2]}));
  EXPECT_EQ(r, 0u);
  {
    const CDsmccDdb** blocks = nullptr;
    unsigned int count = 0;
    ASSERT_EQ(d.m.getSection(&blocks, &count, 1, -1), 0u);
    ASSERT_EQ(count, 3u);
    for (unsigned i = 0; i < 3; ++i) {
      EXPECT_EQ(blocks[i]->getBlockNumber(), i);
      EXPECT_EQ(blocks[i]->getModuleId(), 1);
      EXPECT_EQ(blocks[i]->getModuleVersion(), 4);
    }
    EXPECT_EQ(d.m.getSection(&blocks, &count, 1, 1), 0xC0020001u);
    EXPECT_EQ(d.m.getSection(static_cast<const CDsmccDdb***>(nullptr), &count, 1, 0), 0xC0020004u);
    EXPECT_EQ(d.m.getSection(&blocks, &count, 7, 0), 0x40020000u);  // not in the table
    EXPECT_EQ(d.m.getSection(&blocks, &count, 2, 0), 0xC0020004u);  // listed, nothing held
  }

  // Repeats of a notified module raise nothing.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(d.put(b[i]), 0u);
  EXPECT_EQ(d.updates(), 0u);

  // A new version announced: the old blocks no longer complete it; the first block of
  // version 5 drops them, and the module completes again.
  DsmccModule v5[] = {{1, 5, 9}, {2, 0, 1}};
  ASSERT_EQ(d.m.setModuleInfo(v5, 2, 4), 0u);
  EXPECT_EQ(d.put(b[1]), 0u);
  EXPECT_EQ(d.updates(), 0u);
  EXPECT_EQ(d.put(b[4]), 0u);
  EXPECT_EQ(d.put(b[3]), 0u);
  EXPECT_EQ(d.put(b[2]), 0u);  // a late block of version 4 starts the row over again
  EXPECT_EQ(d.put(b[3]), 0u);
  EXPECT_EQ(d.put(b[4]), 0u);
  EXPECT_EQ(d.updates(), 0u);
  EXPECT_EQ(d.put(b[5]), 0u);
  EXPECT_EQ(d.updates(), 1u);
  EXPECT_EQ(HeldBlocks(d.m, 1, &r), (std::vector<Bytes>{b[3], b[4], b[5]}));

  // The one-block module, and a late subscriber hearing of both complete modules.
  EXPECT_EQ(d.put(b[6]), 0u);
  EXPECT_EQ(d.updates(), 1u);
  Obs late;
  ASSERT_EQ(d.m.addObserver(&late), 0u);
  d.updates();
  EXPECT_EQ(late.count(Obs::kUpdate), 2u);
  EXPECT_EQ(d.o.count(Obs::kUpdate), 3u);
  d.m.removeObserver(&late);

  // A table that no longer lists module 1: nothing of it is handed out any more.
  DsmccModule only2[] = {{2, 0, 1}};
  ASSERT_EQ(d.m.setModuleInfo(only2, 1, 4), 0u);
  EXPECT_TRUE(HeldBlocks(d.m, 1, &r).empty());
  EXPECT_EQ(r, 0x40020000u);
  EXPECT_EQ(HeldBlocks(d.m, 2, &r), (std::vector<Bytes>{b[6]}));
  EXPECT_EQ(d.m.flush(1, 0), zeph::section::kNotHeld);
}

// Blocks that come before the table announcing their version are kept, whatever the table
// held before says of the module; the table that announces them completes the module at once
// (a carousel need not send the blocks again). Version 5 of module 1 has five blocks where
// version 4 had three.
TEST(DsmccDdbManager, BlocksBeforeTheirTableCompleteWhenItComes) {
  const auto& b = Blocks();
  const auto v5 = section_test::GenMany({Ddb(1, 5, 0, 4, "AAAA"), Ddb(1, 5, 1, 4, "BBBB"),
                                         Ddb(1, 5, 2, 4, "CCCC"), Ddb(1, 5, 3, 4, "DDDD"),
                                         Ddb(1, 5, 4, 4, "EE")});
  Direct<CDsmccDdbManager> d;
  // Not listed yet: kept, not complete.
  for (int i : {0, 1, 2, 6}) EXPECT_EQ(d.put(b[i]), 0u);
  EXPECT_EQ(d.updates(), 0u);
  DsmccModule v4[] = {{1, 4, 10}, {2, 0, 1}};
  ASSERT_EQ(d.m.setModuleInfo(v4, 2, 4), 0u);
  EXPECT_EQ(d.updates(), 2u);  // both, the one-block module too
  uint32_t r = 0;
  EXPECT_EQ(HeldBlocks(d.m, 1, &r), (std::vector<Bytes>{b[0], b[1], b[2]}));
  EXPECT_EQ(HeldBlocks(d.m, 2, &r), (std::vector<Bytes>{b[6]}));
  EXPECT_EQ(d.put(b[1]), 0u);  // a repeat: nothing new
  EXPECT_EQ(d.updates(), 0u);
  // The next version's blocks, beyond the three the table still announces, come first.
  for (const Bytes& block : v5) EXPECT_EQ(d.put(block), 0u);
  EXPECT_EQ(d.updates(), 0u);
  DsmccModule next[] = {{1, 5, 18}, {2, 0, 1}};
  ASSERT_EQ(d.m.setModuleInfo(next, 2, 4), 0u);
  EXPECT_EQ(d.updates(), 1u);
  EXPECT_EQ(HeldBlocks(d.m, 1, &r), v5);
  EXPECT_EQ(d.m.droppedBlocks(), 0u);
}

// A completed version's event still queued when the next version's blocks restart the module
// hands the observer the version that completed.
TEST(DsmccDdbManager, AQueuedCompletionKeepsItsVersionWhenTheNextOneStarts) {
  const auto& b = Blocks();
  Direct<CDsmccDdbManager> d;
  DsmccModule v4[] = {{1, 4, 10}};
  ASSERT_EQ(d.m.setModuleInfo(v4, 1, 4), 0u);
  // Holds the dispatch thread in an earlier delivery while the blocks come.
  Blocker blocker;
  std::vector<std::vector<Bytes>> seen;
  d.o.setHook([&](const Obs::Event& e) {
    uint32_t r = 0;
    if (e.kind == Obs::kUpdate) seen.push_back(HeldBlocks(d.m, 1, &r));
  });
  d.dispatcher.stackEvent(CEventDispatcher::EVENT_TIMEOUT, &blocker, &d.m, 0, 0);
  for (int i : {0, 1, 2, 3, 4}) EXPECT_EQ(d.put(b[i]), 0u);  // 4 complete, 5 begun
  blocker.release.set_value();
  EXPECT_EQ(d.updates(), 1u);
  d.o.setHook(nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (std::vector<Bytes>{b[0], b[1], b[2]}));
}

TEST(DsmccDdbManager, RefusesBlocksThatDoNotFit) {
  const auto& b = Blocks();
  Direct<CDsmccDdbManager> d;
  DsmccModule v4[] = {{1, 4, 10}};
  ASSERT_EQ(d.m.setModuleInfo(v4, 1, 4), 0u);
  struct Case {
    const char* what;
    int block;
    int section;
    uint32_t result;
  } cases[] = {
      {"section number is not the block number's low byte", 1, 2, 0x40020004u},
      {"block number beyond the announced count", 3, 3, 0xC0020004u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes s = b[0];
    const size_t h = 8 + 12 + s[8 + 9];
    s[h + 4] = static_cast<uint8_t>(c.block >> 8);
    s[h + 5] = static_cast<uint8_t>(c.block);
    s[6] = static_cast<uint8_t>(c.section);
    s[7] = 3;  // last_section_number
    FixCrc(s);
    EXPECT_EQ(d.put(s), c.result);
  }
  // Once the row holds blocks, a block beyond its slots needs the announced count.
  ASSERT_EQ(d.put(b[0]), 0u);
  Bytes s = b[0];
  const size_t h = 8 + 12 + s[8 + 9];
  s[h + 5] = 3;
  s[6] = 3;
  s[7] = 3;
  FixCrc(s);
  EXPECT_EQ(d.put(s), 0xC0020002u);
  DsmccModule many[] = {{1, 4, 400}};
  ASSERT_EQ(d.m.setModuleInfo(many, 1, 4), 0u);
  EXPECT_EQ(d.put(s), 0u);  // grown to the announced 100 blocks
  EXPECT_EQ(d.m.setModuleInfo(nullptr, 257, 4), 0xC0020002u);
  EXPECT_EQ(d.updates(), 0u);
}

// A DDB section of `size` bytes (at most 4096) for module/block, CRC made right.
Bytes MakeDdb(unsigned short module, unsigned short block, size_t size) {
  Bytes s(size, 0x5A);
  const size_t sl = size - 3;
  s[0] = 0x3C;
  s[1] = static_cast<uint8_t>(0xB0 | (sl >> 8));
  s[2] = static_cast<uint8_t>(sl);
  s[3] = static_cast<uint8_t>(module >> 8);
  s[4] = static_cast<uint8_t>(module);
  s[5] = 0xC1;
  s[6] = static_cast<uint8_t>(block);
  s[7] = 0xFF;
  const uint8_t head[] = {0x11, 0x03, 0x10, 0x03, 0, 0, 0, 7, 0xFF, 0};
  std::copy(std::begin(head), std::end(head), s.begin() + 8);
  const size_t message = size - 8 - 4 - 12;
  s[18] = static_cast<uint8_t>(message >> 8);
  s[19] = static_cast<uint8_t>(message);
  s[20] = static_cast<uint8_t>(module >> 8);
  s[21] = static_cast<uint8_t>(module);
  s[22] = 0;
  s[23] = 0xFF;
  s[24] = static_cast<uint8_t>(block >> 8);
  s[25] = static_cast<uint8_t>(block);
  FixCrc(s);
  return s;
}

// Broadcast values cannot make the store grow without bound: rows stop at 512 module
// versions, a row's slots at what the table announces, and all blocks and slots at 32 MiB,
// each block counted by its own length; what does not fit is dropped and counted.
TEST(DsmccDdbManager, RowsSlotsAndBytesAreBounded) {
  CEventDispatcher dispatcher;
  CDsmccDdbManager m{&dispatcher, 0, TesselSectionType_DSMCC_DDB, kPid};
  ASSERT_EQ(m.initialize(true), 0u);  // no shadow needed here

  // 600 modules of one block each: the rows past 512 are dropped.
  for (unsigned short id = 0; id < 600; ++id) {
    const Bytes s = MakeDdb(id, 0, 64);
    m.update(nullptr, s.data(), Len(s));
  }
  const uint64_t rows = CDsmccDdbManager::kMaxRows;
  EXPECT_EQ(m.droppedBlocks(), 600u - rows);
  // A table announcing the last of them: the rows that came before and that it does not
  // list go.
  DsmccModule last[] = {{static_cast<unsigned short>(rows - 1), 0, 1}};
  ASSERT_EQ(m.setModuleInfo(last, 1, 4066), 0u);
  EXPECT_LT(m.heldBytes(), 8192u);  // one row: 256 slots (last_section_number 255) and a block

  // A module announced as 4 GiB in one-byte blocks: its slots would pass the byte bound.
  DsmccModule huge[] = {{1, 0, 0xFFFFFFFFu}};
  ASSERT_EQ(m.setModuleInfo(huge, 1, 1), 0u);
  const Bytes first = MakeDdb(1, 0, 64);
  EXPECT_EQ(m.update(nullptr, first.data(), Len(first)), zeph::section::kNoMemory);
  EXPECT_EQ(m.droppedBlocks(), 600u - rows + 1);

  // 40 MiB announced in full-size blocks: what fits within 32 MiB is kept.
  const unsigned blocks = 40 * 1024 * 1024 / 4066;
  DsmccModule big[] = {{2, 0, blocks * 4066u}};
  ASSERT_EQ(m.setModuleInfo(big, 1, 4066), 0u);
  uint64_t dropped = 0;
  for (unsigned n = 0; n < blocks; ++n) {
    const Bytes s = MakeDdb(2, static_cast<unsigned short>(n), 4096);
    if (m.update(nullptr, s.data(), Len(s)) == zeph::section::kNoMemory) ++dropped;
  }
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(m.droppedBlocks(), 600u - rows + 1 + dropped);
  EXPECT_LE(m.heldBytes(), CDsmccDdbManager::kMaxHeldBytes);
  EXPECT_GT(m.heldBytes(), CDsmccDdbManager::kMaxHeldBytes - 8192);

  // A section longer than a slot is refused.
  Bytes longer = MakeDdb(2, 0, 4096);
  longer.push_back(0);
  EXPECT_EQ(m.update(nullptr, longer.data(), Len(longer)), zeph::section::kBadSection);
  m.finalize();
  EXPECT_EQ(m.heldBytes(), 0u);
}

// The byte bound counts what a block holds: a 9 MiB module of 1 KiB blocks fits in it.
TEST(DsmccDdbManager, AModuleOfSmallBlocksIsCountedByItsBytes) {
  Direct<CDsmccDdbManager> d;
  constexpr unsigned kBlocks = 9 * 1024;
  DsmccModule module[] = {{3, 0, kBlocks * 1024u}};
  ASSERT_EQ(d.m.setModuleInfo(module, 1, 1024), 0u);
  for (unsigned n = 0; n < kBlocks; ++n) {
    const Bytes s = MakeDdb(3, static_cast<unsigned short>(n), 1024 + 30);
    ASSERT_EQ(d.put(s), 0u) << "block " << n;
  }
  EXPECT_EQ(d.updates(), 1u);
  EXPECT_EQ(d.m.droppedBlocks(), 0u);
  EXPECT_LT(d.m.heldBytes(), 12u << 20);
  uint32_t r = 0;
  EXPECT_EQ(HeldBlocks(d.m, 3, &r).size(), kBlocks);
}

// Through the section server: the three managers of one PID each have a filter of their own
// on that PID, and setModuleInfo reaches the DDB manager of the key.
TEST(DsmccManagers, OwnFiltersOnTheCarouselPidAndModuleInfoByKey) {
  const auto& b = Blocks();
  Obs dii, ddb, list;
  Engine engine;
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_DSMCC_DII, &dii, kPid), 0u);
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_DSMCC_DDB, &ddb, kPid), 0u);
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_DSMCC_DESCRIPTOR_LIST, &list, kPid), 0u);
  std::vector<std::pair<uint16_t, uint8_t>> filters;
  for (auto& f : engine.fake.liveFilters())
    if (f.started) filters.emplace_back(f.pid, f.table_id);
  std::sort(filters.begin(), filters.end());
  EXPECT_EQ(filters,
            (std::vector<std::pair<uint16_t, uint8_t>>{{kPid, 0x3B}, {kPid, 0x3C}, {kPid, 0x3D}}));
  DsmccModule v4[] = {{1, 4, 10}};
  ASSERT_EQ(engine.server.setModuleInfo(kPid, v4, 1, 4), 0u);
  for (int i : {2, 0, 1}) engine.fake.injectSection(kPid, b[i]);
  ASSERT_TRUE(ddb.await(Obs::kUpdate, 1));
  ASSERT_TRUE(engine.fake.waitIdle(5000));
  engine.drain();
  EXPECT_EQ(ddb.count(Obs::kUpdate), 1u);
  uint32_t r = 0;
  auto* m = static_cast<CDsmccDdbManager*>(
      engine.server.proxy(TesselSectionType_DSMCC_DDB)->findManager(kPid));
  EXPECT_EQ(HeldBlocks(*m, 1, &r), (std::vector<Bytes>{b[0], b[1], b[2]}));
  engine.server.unsubscribe(TesselSectionType_DSMCC_DII, &dii, kPid);
  engine.server.unsubscribe(TesselSectionType_DSMCC_DDB, &ddb, kPid);
  engine.server.unsubscribe(TesselSectionType_DSMCC_DESCRIPTOR_LIST, &list, kPid);
  for (auto& f : engine.fake.liveFilters()) EXPECT_FALSE(f.attached && f.pid == kPid);
}

}  // namespace
}  // namespace section_server_test

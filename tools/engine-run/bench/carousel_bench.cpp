// A data carousel through one of two gatherers, for carousel_bench.sh to time as whole
// processes:
//   carousel-bench engine FILE PID   the fake layer, the section server, the carousel managers
//                                    and the data-carousel component, each module copied out
//   carousel-bench dvbpsi FILE PID   libdvbpsi's section gathering, each module's blocks kept
//                                    by number and copied out once all have arrived
// Prints what was gathered (modules completed, bytes) on one line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "native/control/PD/common/IPDStreamer.h"
#include "native/control/tessel/Core/CCoreAribFactory.h"
#include "native/control/tessel/CoreArib/Dsmcc/CCoreAribDsmcc.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/SectionParser/DsmccParser.h"
#include "tools/fake-pd/fake_pd_layer.h"
#include "tools/testsupport/libdvbpsi.h"

namespace {

// Shared between runEngine and onModule through the observer's context pointer. dsmcc has to be
// set before the observer is added, because the callback uses it without a check.
struct Counts {
  ICoreAribDsmcc* dsmcc = nullptr;
  unsigned long long modules = 0, bytes = 0;
};

// The notification value packs two numbers: the PID in the low 16 bits and the module id above
// them. A value of 0x00050140 gives PID 0x140 and module 5.
void onModule(void* context, IUNotification* n) {
  auto* c = static_cast<Counts*>(context);
  const auto pid = static_cast<unsigned short>(n->getValue() & 0xFFFF);
  const auto id = static_cast<unsigned short>(n->getValue() >> 16);
  uint32_t size = 0;
  // The size is asked for first so that the buffer can be allocated to fit. A module with no data,
  // or one whose copy fails, is left out of both totals.
  if (c->dsmcc->getDsmccDdbSize(&size, pid, id) != 0 || size == 0) return;
  std::vector<unsigned char> data(size);
  if (c->dsmcc->copyDsmccDdbData(data.data(), &size, pid, id) != 0) return;
  ++c->modules;
  c->bytes += size;
}

int runEngine(std::vector<uint8_t> ts, unsigned short pid) {
  zeph::fakepd::FakePdLayer fake;
  fake.setStream(0, std::move(ts));
  ICoreFactory* factory = createCoreAribFactory(0);
  if (!factory || factory->initialize() != 0 || factory->setPDLayer(&fake) != 0) return 1;
  ICoreComponentBase* component = nullptr;
  factory->getCoreComponentInterfaceWithType(CCoreAribDsmcc::s_componentType_, &component);
  Counts counts;
  counts.dsmcc = static_cast<ICoreAribDsmcc*>(component);
  const unsigned int key = CCoreAribDsmcc::kModuleTaken;
  // The observer is in place before the component starts and the stream is tuned, so the first
  // completed module is counted too.
  counts.dsmcc->getNotificationCenter()->addObserver(&onModule, &counts, key);
  counts.dsmcc->start();
  counts.dsmcc->subscribe(pid);
  IPDStreamer* streamer = nullptr;
  fake.queryIPDStreamer(&streamer);
  streamer->start();
  fake.tune(0);
  while (!fake.waitIdle(1000)) {
  }
  // The marker was not registered anywhere; removing it is done for its side effect, which is that
  // events already stacked are delivered first. Without it the totals could be printed while
  // modules are still on their way to onModule.
  IEventObserver marker;
  static_cast<CCoreAribFactory*>(factory)->getSectionServer()->removeEventAtEventObserver(&marker);
  std::printf("engine: %llu modules completed, %llu bytes\n", counts.modules, counts.bytes);
  counts.dsmcc->stop();
  // counts lives on this stack frame, so the observer has to go before the function returns.
  counts.dsmcc->getNotificationCenter()->removeObserver(&onModule, &counts, key);
  streamer->stop();
  streamer->release();
  factory->unsetPDLayer();
  factory->finalize();
  factory->release();
  return 0;
}

// Blocks by module and number, as libdvbpsi hands whole sections over; the module table of
// the DII says how many blocks make a module.
struct Gatherer {
  // The inner map is ordered by block number, so blocks may arrive in any order and still be
  // copied out in sequence. A repeated block replaces its entry, which makes size() the number of
  // distinct blocks held.
  std::map<unsigned short, std::map<unsigned short, std::vector<uint8_t>>> blocks;
  // Blocks needed per module, filled from the DII. A module with no entry here cannot complete.
  std::map<unsigned short, unsigned> expected;
  std::map<unsigned short, bool> done;
  unsigned long long modules = 0, bytes = 0;
  // Twelve bytes are framing: eight of section header in front and four of CRC behind. A section
  // of 100 bytes therefore has a message of 88, and a shorter one than 12 would make n wrap
  // around.
  void take(const uint8_t* s, size_t length) {
    if (length < 12) return;
    const unsigned char* m = s + 8;
    const auto n = static_cast<unsigned>(length - 12);
    if (s[0] == 0x3B) {
      unsigned short count = 0, blockSize = 0;
      // The block size is the divisor below, so zero is refused along with a table that cannot be
      // parsed.
      if (DII_getNumberOfModules(m, n, &count) != 0 || DII_getBlockSize(m, n, &blockSize) != 0 ||
          blockSize == 0)
        return;
      for (int i = 0; i < count; ++i) {
        unsigned short id = 0;
        unsigned int size = 0;
        // Rounds up, since the last block may be partly filled: 10000 bytes in blocks of 4066 give
        // 14065 / 4066 = 3 blocks.
        if (DII_getModuleId(m, n, i, &id) == 0 && DII_getModuleSize(m, n, i, &size) == 0)
          expected[id] = (size + blockSize - 1) / blockSize;
      }
      return;
    }
    unsigned short id = 0, number = 0;
    // The order of the tests matters: done[id] is looked up after the id has been read. Blocks of
    // a finished module are dropped here, so a carousel that repeats counts it once.
    if (s[0] != 0x3C || DDB_getModuleId(m, n, &id) != 0 || DDB_getBlockNumber(m, n, &number) != 0 ||
        done[id])
      return;
    // The whole section is stored, header and CRC included, so the byte total is larger than the
    // block data alone.
    blocks[id][number].assign(s, s + length);
    auto e = expected.find(id);
    // Blocks that come before their DII are kept. Completion is tested when a block arrives, not
    // when the table does, so such a module finishes at its next block.
    if (e == expected.end() || blocks[id].size() < e->second) return;
    std::vector<uint8_t> data;
    for (auto& [k, b] : blocks[id]) data.insert(data.end(), b.begin(), b.end());
    done[id] = true;
    ++modules;
    bytes += data.size();
  }
};

int runDvbpsi(std::vector<uint8_t> ts, unsigned short pid) {
  struct Decoder {
    DVBPSI_DECODER_COMMON
  };
  Gatherer g;
  dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  h->p_sys = &g;
  auto* d = static_cast<Decoder*>(dvbpsi_decoder_new(
      [](dvbpsi_t* handle, dvbpsi_psi_section_t* s) {
        auto* gatherer = static_cast<Gatherer*>(handle->p_sys);
        // i_length counts the bytes after the length field, so the three bytes up to and including
        // that field are added back. The callback owns the section list and frees it once take has
        // copied what it needs.
        for (auto* x = s; x; x = x->p_next) gatherer->take(x->p_data, 3 + x->i_length);
        dvbpsi_DeletePSISections(s);
      },
      4096, true, sizeof(Decoder)));
  h->p_decoder = reinterpret_cast<dvbpsi_decoder_t*>(d);
  // Steps through whole 188-byte packets and ignores a partial one at the end. The PID is 13 bits
  // over two bytes: 0x41 and 0x40 give 0x140 once the flag bits are masked off.
  for (size_t pos = 0; pos + 188 <= ts.size(); pos += 188) {
    uint8_t* p = ts.data() + pos;
    if ((((p[1] & 0x1F) << 8) | p[2]) == pid) dvbpsi_packet_push(h, p);
  }
  // The decoder is deleted and its pointer cleared first, because dvbpsi_delete expects a handle
  // with no decoder attached.
  dvbpsi_decoder_delete(h->p_decoder);
  h->p_decoder = nullptr;
  dvbpsi_delete(h);
  std::printf("dvbpsi: %llu modules completed, %llu bytes\n", g.modules, g.bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: carousel-bench engine|dvbpsi FILE PID\n");
    return 2;
  }
  std::ifstream f(argv[2], std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "carousel-bench: cannot read %s\n", argv[2]);
    return 1;
  }
  // The file is in memory before either gatherer starts, so both pay the same reading cost in a
  // whole-process timing.
  std::vector<uint8_t> ts((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Base 0 lets the PID be written as 0x140 or as 320.
  const auto pid = static_cast<unsigned short>(std::strtoul(argv[3], nullptr, 0));
  if (std::strcmp(argv[1], "engine") == 0) return runEngine(std::move(ts), pid);
  if (std::strcmp(argv[1], "dvbpsi") == 0) return runDvbpsi(std::move(ts), pid);
  std::fprintf(stderr, "carousel-bench: unknown gatherer %s\n", argv[1]);
  return 2;
}

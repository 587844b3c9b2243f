// Fuzz target: one input is one visit to a service: a flag byte, then whole sections one behind
// the other, the PMT (table_id 0x02) to the PMT PID and every other section to the carousel
// PID, through the fake device layer into the data-carousel component. The component either
// follows the carousels of the PMT (collecting) or has the carousel PID subscribed by hand;
// once every section is delivered, the PMT, DII, descriptor list and modules are copied out.
// One engine serves the whole process; the component is stopped and started again between
// inputs, which drops its carousels and the section managers behind them.
//
// Flag byte: bit 0 writes each section's CRC_32 right first (so that sections get past the
// check), bit 1 chooses the second carousel PID, bit 2 chooses collecting.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "native/control/tessel/CoreArib/Dsmcc/CCoreAribDsmcc.h"
#include "native/control/tessel/CoreArib/tests/core_arib_rig.h"
#include "native/control/tessel/SectionParser/DsmccParser.h"
#include "native/control/tessel/lib/base/KV_Crc.h"

namespace {

constexpr unsigned short kPmtPid = 0x1F0;
constexpr unsigned short kCarouselPids[2] = {0x440, 0x441};

struct Engine : core_arib_test::Rig {
  ICoreAribDsmcc* dsmcc = component<ICoreAribDsmcc>({0, 15, "any name"});
  std::vector<unsigned char> copy;

  Engine() { start(); }
  ~Engine() { dsmcc->stop(); }

  void drain() { settled(); }

  // Copies out what a size query announces, as a reader of the component would.
  template <typename Size, typename Copy>
  void read(Size size_of, Copy copy_to) {
    uint32_t size = 0;
    if (size_of(&size) != 0 || size > (1u << 24)) return;
    copy.assign(size + 1, 0);
    uint32_t length = size;
    copy_to(copy.data(), &length);
  }

  void readBack(unsigned short pid, const std::set<unsigned short>& modules) {
    read([&](uint32_t* s) { return dsmcc->getPmtSize(s, 0); },
         [&](unsigned char* b, uint32_t* n) { return dsmcc->copyPmtData(b, n, 0); });
    read([&](uint32_t* s) { return dsmcc->getDsmccDiiSize(s, pid); },
         [&](unsigned char* b, uint32_t* n) { return dsmcc->copyDsmccDiiData(b, n, pid); });
    read([&](uint32_t* s) { return dsmcc->getDsmccDescriptorListSize(s, pid); },
         [&](unsigned char* b, uint32_t* n) {
           return dsmcc->copyDsmccDescriptorListData(b, n, pid);
         });
    const auto tag = static_cast<unsigned char>(pid & 0xFF);
    read([&](uint32_t* s) { return dsmcc->getDsmccDiiSize(s, tag); },
         [&](unsigned char* b, uint32_t* n) { return dsmcc->copyDsmccDiiData(b, n, tag); });
    for (unsigned short id : modules) {
      read([&](uint32_t* s) { return dsmcc->getDsmccDdbSize(s, pid, id); },
           [&](unsigned char* b, uint32_t* n) { return dsmcc->copyDsmccDdbData(b, n, pid, id); });
      read([&](uint32_t* s) { return dsmcc->getDsmccDdbSize(s, tag, id); },
           [&](unsigned char* b, uint32_t* n) { return dsmcc->copyDsmccDdbData(b, n, tag, id); });
    }
  }

  void run(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const uint8_t flags = data[0];
    const unsigned short pid = kCarouselPids[(flags >> 1) & 1];
    const bool collecting = flags & 4;
    dsmcc->stop();
    if (dsmcc->start() != 0) return;
    server->setPmtPid(kPmtPid);
    if (collecting) {
      dsmcc->startCollect();
    } else {
      dsmcc->subscribe(pid);
    }
    std::set<unsigned short> modules{0, 1};
    size_t pos = 1;
    while (pos + 3 <= size) {
      const size_t length = 3 + ((size_t(data[pos + 1] & 0x0F) << 8) | data[pos + 2]);
      if (pos + length > size) break;
      std::vector<uint8_t> section(data + pos, data + pos + length);
      pos += length;
      if ((flags & 1) && length >= 7) {
        const uint32_t crc =
            KV_ComputeCrc32(0xFFFFFFFF, section.data(), static_cast<uint32_t>(length - 4));
        for (int i = 0; i < 4; ++i)
          section[length - 4 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
      }
      if (section[0] == 0x3C && length >= 12) {
        unsigned short id = 0;
        if (DDB_getModuleId(section.data() + 8, static_cast<unsigned>(length - 12), &id) == 0)
          modules.insert(id);
      }
      fake.injectSection(section[0] == 0x02 ? kPmtPid : pid, section);
    }
    drain();
    readBack(pid, modules);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Engine engine;
  engine.run(data, size);
  return 0;
}

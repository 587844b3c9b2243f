// Fuzz target: one input is one run of the common-download component: a flag byte, then whole
// sections one behind the other, each sent to the PID of its table (SDT, SDTT, CDT) through
// the fake device layer. Every SDT is delivered before the next section goes, so that the CDT
// filters it asks for are in place. Afterwards the download triggers and every logo the CDT
// sections name are copied out. One engine serves the whole process; the component is
// stopped and started again between inputs, which drops its triggers, logos and filters.
//
// Flag byte: bit 0 writes each section's CRC_32 right first (so that sections get past the
// check), bits 1-2 the broadcast type (terrestrial, BS, CS, terrestrial), bit 3 the start
// flag, bit 4 sends SDTTs to the PID of the strong triggers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "native/control/tessel/CoreArib/Download/CCoreAribDownload.h"
#include "native/control/tessel/CoreArib/tests/core_arib_rig.h"
#include "native/control/tessel/lib/base/KV_Crc.h"

// Keeps what is read back alive for the optimiser.
unsigned g_sink;

namespace {

constexpr uint16_t kSdtPid = 0x11, kSdttPid = 0x23, kSdttStrongPid = 0x28, kCdtPid = 0x29;
constexpr TesselBroadcastType kTypes[4] = {TesselBroadcastType_TERRESTRIAL, TesselBroadcastType_BS,
                                           TesselBroadcastType_CS, TesselBroadcastType_TERRESTRIAL};

struct Engine : core_arib_test::Rig {
  ICoreAribDownload* download = component<ICoreAribDownload>({0, 16, "any"});

  Engine() { start(); }
  ~Engine() { download->stop(); }

  void drain() { settled(); }

  void readBack(TesselBroadcastType type, bool flag, const std::set<unsigned short>& logos) {
    for (bool f : {flag, !flag}) {
      CDownloadTriggerInfo* out = nullptr;
      if (download->getDownloadTriggerInfo(type, f, &out) != 0 || !out) continue;
      const std::unique_ptr<CDownloadTriggerInfo> info(out);  // the caller deletes the record
      g_sink += info->getLength();
      if (info->getLength() && info->getData()) g_sink += info->getData()[info->getLength() - 1];
    }
    for (unsigned short id : logos) {
      for (TesselDownloadType t = 0; t < 6; ++t) {
        uint32_t size = 0;
        if (download->getDownloadedModuleSize(t, &size, id) != 0) continue;
        CLogoDataModuleT module(t);
        if (module.initialize(size) != 0) continue;
        if (download->getDownloadedModule(t, &module, id) == 0 && module.getSize())
          g_sink += module.getData()[module.getSize() - 1];
      }
    }
  }

  void run(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const uint8_t flags = data[0];
    const TesselBroadcastType type = kTypes[(flags >> 1) & 3];
    const bool flag = flags & 8;
    download->stop();
    if (download->start(type, flag) != 0) return;
    std::set<unsigned short> logos;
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
      const uint8_t table = section[0];
      if (table == 0x42 || table == 0x46) {
        fake.injectSection(kSdtPid, section);
        drain();
      } else if (table == 0xC3) {
        fake.injectSection((flags & 0x10) ? kSdttStrongPid : kSdttPid, section);
      } else {
        // The logo id of a CDT's data module.
        if (length >= 17)
          logos.insert(static_cast<unsigned short>((section[14] & 1) << 8 | section[15]));
        fake.injectSection(kCdtPid, section);
      }
    }
    drain();
    readBack(type, flag, logos);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Engine engine;
  engine.run(data, size);
  return 0;
}

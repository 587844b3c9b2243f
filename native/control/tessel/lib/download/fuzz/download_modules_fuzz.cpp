// Every module reader and the trigger record over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "native/control/tessel/lib/descriptor/CDescriptor.h"
#include "native/control/tessel/lib/download/CDownloadData.h"

namespace {

template <class M>
bool Fill(M& m, const uint8_t* data, size_t size) {
  return m.initialize(static_cast<uint32_t>(size)) == 0 &&
         (size == 0 || m.copy(data, static_cast<uint32_t>(size), 0) == 0);
}

// Mixes what the readers give into one value, touching every byte handed out.
uint64_t Mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001b3ull; }
uint64_t ReadSpan(uint64_t h, const unsigned char* p, uint32_t n) {
  if (!p) return Mix(h, ~0ull);
  for (uint32_t i = 0; i < n; ++i) h = Mix(h, p[i]);
  return h;
}
volatile uint64_t g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  const uint8_t which = data[0] % 6;
  ++data;
  --size;
  uint64_t h = which;
  uint32_t n = 0;
  switch (which) {
    case 0: {
      CLogoDataModuleT m;
      if (!Fill(m, data, size)) return 0;
      for (unsigned i = 0; i < 3; ++i) h = Mix(h, m.getServiceId(i));
      h = Mix(h, m.getLogoType() + m.getLogoId() + m.getLogoVersion());
      h = ReadSpan(h, m.getLogoData(&n), n);
      if (m.convertLogoDataToPng(nullptr, &n) == 0) {
        auto png = std::make_unique<unsigned char[]>(n);
        if (m.convertLogoDataToPng(png.get(), &n) == 0) h = ReadSpan(h, png.get(), n);
      }
      break;
    }
    case 1: {
      CLogoDataModuleS m;
      if (!Fill(m, data, size)) return 0;
      for (unsigned k = 0; k < 4; ++k) {
        h = Mix(h, m.getLoopHeadOffset(k));
        h = Mix(h, m.getLogoId(k) + m.getNumberOfServices(k) + m.getServiceId(k, 1));
        h = ReadSpan(h, m.getLogoData(k, &n), n);
      }
      break;
    }
    case 2: {
      CCommonTableDataModule m;
      if (!Fill(m, data, size)) return 0;
      for (unsigned k = 0; k < 4; ++k) {
        h = Mix(h, m.getTableCode(k));
        h = ReadSpan(h, m.getLevel1Name(k, &n), n);
        h = ReadSpan(h, m.getLevel2Name(k, &n), n);
      }
      break;
    }
    case 3: {
      CKeywordTableDataModule m;
      if (!Fill(m, data, size)) return 0;
      for (unsigned k = 0; k < 4; ++k) h = ReadSpan(h, m.getNameChar(k, &n), n);
      break;
    }
    case 4: {
      CTerrestrialFrequencyInformationModule m;
      if (!Fill(m, data, size)) return 0;
      h = Mix(h, m.getAreaCode() + m.getNumOfNetworkLoop());
      for (unsigned e = 0; e < 3; ++e) {
        h = Mix(h, m.getNetworkId(e) + m.getAffiliationId(e, 1));
        for (unsigned k = 0; k < 2; ++k)
          h = Mix(h, m.getStartDate(e, k) + m.getTransmitterId(e, k, 1) +
                         m.getNewTransmissionPower(e, k, 0));
        h = Mix(h, m.getNumOfUnchangeTransmitter(e) + m.getZipCode(e, 2));
        h = ReadSpan(h, m.getTextChar(e, &n), n);
      }
      break;
    }
    default: {
      CDownloadTriggerInfo t;
      if (t.assign(data, static_cast<uint32_t>(size)) != 0) return 0;
      h = Mix(h, t.getServiceId() + t.getNewVersion() + t.getVersionIndicator());
      CDownloadContentDescriptor d;
      for (unsigned i = 0; i < 3; ++i)
        if (t.getDownloadContentDescriptor(i, &d) == 0)
          h = Mix(h, d.getComponentTag() + d.getNumOfModules());
      break;
    }
  }
  g_sink = h;
  return 0;
}

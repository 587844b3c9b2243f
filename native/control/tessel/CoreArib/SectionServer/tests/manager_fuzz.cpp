// Arbitrary sections into the PAT, PMT, NIT, TOT, BIT, SDTT, CDT and NBIT managers, read back
// through their wrappers. The first byte chooses whether the input's CRC_32 is made right first
// (bit 0), so that sections reach the wrappers and not only the checks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "native/control/tessel/CoreArib/SectionServer/CNbitManager.h"
#include "native/control/tessel/CoreArib/SectionServer/CPsiManagers.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/CoreArib/SectionServer/CSiManagers.h"
#include "native/control/tessel/lib/base/KV_Crc.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"

// Keeps what the wrappers read alive for the optimiser.
unsigned g_sink;

namespace {

struct Managers {
  CEventDispatcher dispatcher;
  CPatManager pat{&dispatcher};
  CPmtManager pmt{&dispatcher};
  CNitManager nit{&dispatcher};
  CTotManager tot{&dispatcher};
  CBitManager bit{&dispatcher};
  CSdttManager sdtt{&dispatcher, CSdttManager::kCapacity, TesselSectionType_SDTT, 0xFF01};
  CCdtManager cdt{&dispatcher, 0, TesselSectionType_CDT, 0x0042};
  CNbitManager nbit_message{&dispatcher, 0, TesselSectionType_NBIT_MESSAGE, 0};
  CNbitManager nbit_reference{&dispatcher, 0, TesselSectionType_NBIT_REFERENCE, 0};
  Managers() {
    dispatcher.initialize();
    for (CSectionManager* m : all()) m->initialize(false);
  }
  ~Managers() {
    for (CSectionManager* m : all()) m->finalize();
    dispatcher.finalize();
  }
  std::vector<CSectionManager*> all() {
    return {&pat, &pmt, &nit, &tot, &bit, &sdtt, &cdt, &nbit_message, &nbit_reference};
  }
};

void ReadHeader(const CSection* s) {
  const unsigned char* d = nullptr;
  unsigned int n = 0;
  g_sink += s->getTableId() + s->getTableIdExtension() + s->getVersionNumber() +
            s->getSectionNumber() + s->getLastSectionNumber() + s->getPrivateSectionLength();
  if (s->getPrivateData(&d, &n) == 0 && n) g_sink += d[n - 1];
  if (s->getSectionData(&d, &n) == 0 && n) g_sink += d[n - 1];
}

void Read(Managers& m) {
  const CPat* pat = nullptr;
  if (m.pat.getSection(&pat) == 0) {
    ReadHeader(pat);
    for (unsigned i = 0; i < pat->getNumberOfLoopEntities() && i < 300; ++i) {
      LoopHandle h = kFreshLoopHandle;
      if (pat->getProgramLoopHandle(i, &h) == 0)
        g_sink += pat->getProgramNumber(&h) + pat->getPID(&h);
    }
  }
  const CPmt* pmt = nullptr;
  if (m.pmt.getSection(&pmt) == 0) {
    ReadHeader(pmt);
    g_sink += pmt->getPCRPID() + pmt->getParentalRate() + pmt->getMmbiParentalRate();
    for (unsigned i = 0; i < pmt->getNumberOfLoopEntities() && i < 300; ++i) {
      LoopHandle h = kFreshLoopHandle;
      if (pmt->getEsLoopHandle(i, &h) != 0) continue;
      g_sink += pmt->getStreamType(&h) + pmt->getElementaryPID(&h) + pmt->getComponentTag(&h);
      CHierarchicalTransmissionDescriptor a;
      CTargetRegionDescriptor b;
      CDataComponentDescriptor c;
      g_sink += pmt->getDescriptor(&h, &a) + pmt->getDescriptor(&h, &b) +
                pmt->getDescriptor(&h, &c) + a.getDescriptorLength() + b.getDescriptorLength() +
                c.getDescriptorLength();
    }
  }
  const CNit* nit = nullptr;
  if (m.nit.getSection(&nit) == 0) {
    ReadHeader(nit);
    CNetworkNameDescriptor name;
    CSystemManagementDescriptor management;
    g_sink += nit->getNetworkDescriptorLength() + nit->getNumberOfNetworkDescriptors() +
              nit->getDescriptor(&name) + nit->getDescriptor(&management);
    for (unsigned i = 0; i < nit->getNumberOfLoopEntities() && i < 300; ++i) {
      LoopHandle h = kFreshLoopHandle;
      if (nit->getLoopHandle(i, &h) != 0) continue;
      CServiceListDescriptor a;
      CTsInformationDescriptor b;
      CTerrestrialDeliverySystemDescriptor c;
      CSatelliteDeliverySystemDescriptor d;
      g_sink += nit->getTransportStreamId(&h) + nit->getOriginalNetworkId(&h) +
                nit->getDescriptor(&h, &a) + nit->getDescriptor(&h, &b) +
                nit->getDescriptor(&h, &c) + nit->getDescriptor(&h, &d);
    }
  }
  const CBit* bit = nullptr;
  if (m.bit.getSection(&bit) == 0) {
    ReadHeader(bit);
    CSiParameterDescriptor parameter;
    CSiPrimeTsDescriptor prime;
    g_sink += bit->getFirstDescriptorsLength() + bit->getNumberOfFirstDescriptors() +
              bit->getDescriptor(&parameter) + bit->getDescriptor(&prime);
    for (unsigned i = 0; i < bit->getNumberOfLoopEntities() && i < 300; ++i) {
      LoopHandle h = kFreshLoopHandle;
      if (bit->getLoopHandle(i, &h) != 0) continue;
      CSiParameterDescriptor a;
      CExtendedBroadcasterDescriptor b;
      CServiceListDescriptor c;
      g_sink += bit->getBroadcasterId(&h) + bit->getDescriptor(&h, &a) +
                bit->getDescriptor(&h, &b) + bit->getDescriptor(&h, &c);
    }
  }
  const CSdtt* sdtt = nullptr;
  if (m.sdtt.getSection(&sdtt) == 0) {
    ReadHeader(sdtt);
    g_sink += sdtt->getTransportStreamId() + sdtt->getOriginalNetworkId() + sdtt->getServiceId();
    for (unsigned i = 0; i < sdtt->getNumberOfLoopEntities() && i < 300; ++i) {
      LoopHandle h = kFreshLoopHandle;
      if (sdtt->getLoopHandle(i, &h) != 0) continue;
      g_sink += sdtt->getGroupId(&h) + sdtt->getTargetVersion(&h) + sdtt->getNewVersion(&h) +
                sdtt->getDownloadLevel(&h) + sdtt->getVersionIndicator(&h) +
                sdtt->getScheduleTimeShiftInformation(&h);
      for (unsigned j = 0; j < sdtt->getNumberOfScheduleEntries(&h) && j < 300; ++j) {
        unsigned int n = 0;
        if (const unsigned char* t = sdtt->getStartTime(&h, j, &n)) g_sink += t[n - 1];
        if (const unsigned char* t = sdtt->getDuration(&h, j, &n)) g_sink += t[n - 1];
      }
      CDownloadContentDescriptor d;
      g_sink += sdtt->getDescriptor(&h, &d, 0);
    }
  }
  const CCdt** cdts = nullptr;
  unsigned int six = 6;
  if (m.cdt.getSection(&cdts, &six) == 0) {
    for (unsigned i = 0; i < six; ++i) {
      ReadHeader(cdts[i]);
      unsigned short n = 0;
      g_sink += cdts[i]->getDownloadDataId() + cdts[i]->getOriginalNetworkId() +
                cdts[i]->getDataType() + cdts[i]->getDescriptorsLoopLength() +
                cdts[i]->getLogoType() + cdts[i]->getLogoId() + cdts[i]->getLogoVersion();
      if (const unsigned char* d = cdts[i]->getDataModuleByte(&n); d && n) g_sink += d[n - 1];
      if (const unsigned char* d = cdts[i]->getLogoData(&n); d && n) g_sink += d[n - 1];
      if (const unsigned char* d = cdts[i]->getDescriptor()) g_sink += d[0];
    }
  }
  for (CNbitManager* manager : {&m.nbit_message, &m.nbit_reference}) {
    const CNbit* nbit = nullptr;
    if (manager->getSection(&nbit) != 4) continue;
    g_sink += nbit->getSectionSyntaxIndicator() + nbit->getSectionLength() +
              nbit->getOriginalNetworkID() + nbit->getCurrentNextIndicator();
    for (unsigned i = 0; i < nbit->getNumberOfLoopEntities() && i < 300; ++i) {
      LoopHandle h = kFreshLoopHandle;
      if (nbit->getLoopHandle(i, &h) != 0) continue;
      g_sink += nbit->getInformationID(&h) + nbit->getInformationType(&h) +
                nbit->getDescriptionBodyLocation(&h);
      for (unsigned k = 0; k < nbit->getNumberOfKeys(&h); ++k) {
        LoopHandle key = kFreshLoopHandle;
        if (nbit->getKeyLoopHandle(&h, k, &key) == 0) g_sink += nbit->getKeyID(&h, &key);
      }
      CBoardInformationDescriptor d;
      g_sink += nbit->getDescriptor(&h, &d, 0);
    }
  }
  const CTot* tot = nullptr;
  if (m.tot.getSection(&tot) == 0) {
    ReadHeader(tot);
    unsigned char n = 0;
    if (const unsigned char* t = tot->getJstTime(&n)) g_sink += t[n - 1];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Managers managers;
  if (size < 1) return 0;
  std::vector<uint8_t> section(data + 1, data + size);
  if ((data[0] & 1) && section.size() >= 4) {
    const uint32_t crc =
        KV_ComputeCrc32(0xFFFFFFFF, section.data(), static_cast<uint32_t>(section.size() - 4));
    for (int i = 0; i < 4; ++i) section[section.size() - 4 + i] = uint8_t(crc >> (24 - 8 * i));
  }
  const unsigned char number = section.size() > 6 ? section[6] : 0;
  const unsigned short ext = section.size() > 4 ? (section[3] << 8) | section[4] : 0;
  for (CSectionManager* m : managers.all()) {
    m->update(nullptr, section.data(), static_cast<unsigned>(section.size()));
    m->flush(ext, number);
  }
  Read(managers);
  return 0;
}

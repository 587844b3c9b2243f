// Arbitrary sections into the PAT, PMT, NIT, SDT, EIT, TOT, BIT, SDTT, CDT, LDT, NBIT and
// data-carousel managers (the DII's module table handed to the DDB manager), read back through
// their wrappers. The first byte chooses whether the input's CRC_32 is made right first (bit 0),
// so that sections reach the wrappers and not only the checks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "native/control/tessel/CoreArib/SectionServer/CDsmccManagers.h"
#include "native/control/tessel/CoreArib/SectionServer/CEitManager.h"
#include "native/control/tessel/CoreArib/SectionServer/CLdtManager.h"
#include "native/control/tessel/CoreArib/SectionServer/CNbitManager.h"
#include "native/control/tessel/CoreArib/SectionServer/CPsiManagers.h"
#include "native/control/tessel/CoreArib/SectionServer/CSdtManager.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/CoreArib/SectionServer/CSiManagers.h"
#include "native/control/tessel/lib/base/KV_Crc.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"

// Keeps what the wrappers read alive for the optimiser.
unsigned g_sink;

namespace {

// One set of managers on one dispatcher, kept for the whole run. What an earlier input left in
// them is still there for the next one. The dispatcher is declared first because the managers hold
// its address: members are destroyed in reverse order, so it outlives them.
struct Managers {
  CEventDispatcher dispatcher;
  CPatManager pat{&dispatcher};
  CPmtManager pmt{&dispatcher};
  CNitManager nit{&dispatcher};
  CTotManager tot{&dispatcher};
  CBitManager bit{&dispatcher};
  // Only sections whose table_id_extension is 0xFF01 get past this manager's update, so an input
  // needs the bytes FF 01 at offsets 3 and 4 to reach the wrapper.
  CSdttManager sdtt{&dispatcher, CSdttManager::kCapacity, TesselSectionType_SDTT, 0xFF01};
  // The capacity is 0 because this manager keeps six slots of its own instead of the base buffer.
  CCdtManager cdt{&dispatcher, 0, TesselSectionType_CDT, 0x0042};
  CNbitManager nbit_message{&dispatcher, 0, TesselSectionType_NBIT_MESSAGE, 0};
  CNbitManager nbit_reference{&dispatcher, 0, TesselSectionType_NBIT_REFERENCE, 0};
  CSdtActualManager sdt{&dispatcher};
  CEitManager eit_pf{&dispatcher, 0, TesselSectionType_EIT_PF_ACTUAL, 0x0001};
  CMEitManager m_eit{&dispatcher, 0, TesselSectionType_M_EIT, 0x0001};
  CEitScheduleManager schedule{&dispatcher, 0, TesselSectionType_EIT_SCHEDULE_FIRST, 0x0001};
  // Held by pointer because freshLdt replaces it during the run.
  std::unique_ptr<CLdtManager> ldt;
  unsigned ldt_inputs = 0;
  // This and last_segment are set for each input before delivery and tell Read which service and
  // which schedule segment to ask for.
  unsigned short last_ldt_service = 0;
  unsigned char last_segment = 0;
  // The three carousel managers share the key 0x440, as Read passes the module table of the DII
  // manager to the DDB manager.
  CDsmccDiiManager dii{&dispatcher, 0, TesselSectionType_DSMCC_DII, 0x440};
  CDsmccDdbManager ddb{&dispatcher, 0, TesselSectionType_DSMCC_DDB, 0x440};
  CDsmccDescriptorListManager list{&dispatcher, 0, TesselSectionType_DSMCC_DESCRIPTOR_LIST, 0x440};
  Managers() {
    // The dispatcher is started before the managers that use it, and the destructor stops it after
    // them.
    dispatcher.initialize();
    for (CSectionManager* m : all()) m->initialize(false);
    freshLdt();
  }
  ~Managers() {
    for (CSectionManager* m : all()) m->finalize();
    // The LDT manager is not in all(), so it needs its own finalize here.
    ldt->finalize();
    dispatcher.finalize();
  }
  // The LDT manager keeps an array for every original_service_id it has seen while it lives:
  // a fresh one now and then keeps the run within the fuzzer's memory.
  void freshLdt() {
    // The first call comes from the constructor, when there is no manager yet. Later calls
    // finalize the old one before the assignment below destroys it.
    if (ldt) ldt->finalize();
    ldt = std::make_unique<CLdtManager>(&dispatcher, 0, TesselSectionType_LDT, 0x7FE0);
    ldt->initialize(false);
    ldt_inputs = 0;
  }
  // The LDT manager is left out: the constructor walks this list before freshLdt has made one, and
  // the pointer changes later. Each step applied to this list has to be repeated for ldt by hand.
  std::vector<CSectionManager*> all() {
    return {&pat, &pmt,    &nit,   &tot,      &bit, &sdtt, &cdt, &nbit_message, &nbit_reference,
            &sdt, &eit_pf, &m_eit, &schedule, &dii, &ddb,  &list};
  }
};

// Reads what all wrappers share through CSection; s must not be null.
void ReadHeader(const CSection* s) {
  const unsigned char* d = nullptr;
  unsigned int n = 0;
  g_sink += s->getTableId() + s->getTableIdExtension() + s->getVersionNumber() +
            s->getSectionNumber() + s->getLastSectionNumber() + s->getPrivateSectionLength();
  // Touching the last byte makes a length that runs past the buffer show up as a bad read. The
  // test of n matters: with n at 0, n - 1 would wrap to 0xFFFFFFFF.
  if (s->getPrivateData(&d, &n) == 0 && n) g_sink += d[n - 1];
  if (s->getSectionData(&d, &n) == 0 && n) g_sink += d[n - 1];
}

// Asks each manager for its section and skips the table when it has none to give. Values and
// result codes alike are added to g_sink; the sum means nothing and, being unsigned, may wrap.
// Most loops stop at 300 entries so that a large count cannot make a single input slow. Every
// entry gets a new handle set to kFreshLoopHandle.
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
      // New descriptor objects for each stream, so none carries a binding over from the stream
      // before.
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
    // Both getDescriptor calls add their result codes, so a missing descriptor is simply another
    // value in the sum.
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
      // Start time and duration are separate lookups with the same index j, and either may fail
      // alone.
      for (unsigned j = 0; j < sdtt->getNumberOfScheduleEntries(&h) && j < 300; ++j) {
        unsigned int n = 0;
        // A pointer that is not null comes with a length of at least 1: 5 for the start time, so
        // t[4] is read, and 3 for the duration, so t[2].
        if (const unsigned char* t = sdtt->getStartTime(&h, j, &n)) g_sink += t[n - 1];
        if (const unsigned char* t = sdtt->getDuration(&h, j, &n)) g_sink += t[n - 1];
      }
      CDownloadContentDescriptor d;
      g_sink += sdtt->getDescriptor(&h, &d, 0);
    }
  }
  const CCdt** cdts = nullptr;
  // The count is an input as well: the CDT manager refuses any value other than 6 with 0xC0020005.
  unsigned int six = 6;
  if (m.cdt.getSection(&cdts, &six) == 0) {
    for (unsigned i = 0; i < six; ++i) {
      // All six wrappers are read, whichever slot this input's section_number chose.
      ReadHeader(cdts[i]);
      unsigned short n = 0;
      g_sink += cdts[i]->getDownloadDataId() + cdts[i]->getOriginalNetworkId() +
                cdts[i]->getDataType() + cdts[i]->getDescriptorsLoopLength() +
                cdts[i]->getLogoType() + cdts[i]->getLogoId() + cdts[i]->getLogoVersion();
      // A present field may still be empty, so both the pointer and the length are tested before n
      // - 1 is used.
      if (const unsigned char* d = cdts[i]->getDataModuleByte(&n); d && n) g_sink += d[n - 1];
      if (const unsigned char* d = cdts[i]->getLogoData(&n); d && n) g_sink += d[n - 1];
      if (const unsigned char* d = cdts[i]->getDescriptor()) g_sink += d[0];
    }
  }
  for (CNbitManager* manager : {&m.nbit_message, &m.nbit_reference}) {
    const CNbit* nbit = nullptr;
    // For the two NBIT managers the result to go on with is 4, not the 0 tested for the other
    // tables.
    if (manager->getSection(&nbit) != 4) continue;
    g_sink += nbit->getSectionSyntaxIndicator() + nbit->getSectionLength() +
              nbit->getOriginalNetworkID() + nbit->getCurrentNextIndicator();
    for (unsigned i = 0; i < nbit->getNumberOfLoopEntities() && i < 300; ++i) {
      LoopHandle h = kFreshLoopHandle;
      if (nbit->getLoopHandle(i, &h) != 0) continue;
      g_sink += nbit->getInformationID(&h) + nbit->getInformationType(&h) +
                nbit->getDescriptionBodyLocation(&h);
      // Keys are a loop inside the information entry, so a key is named by two handles, h for the
      // entry and key for its place in it.
      for (unsigned k = 0; k < nbit->getNumberOfKeys(&h); ++k) {
        LoopHandle key = kFreshLoopHandle;
        if (nbit->getKeyLoopHandle(&h, k, &key) == 0) g_sink += nbit->getKeyID(&h, &key);
      }
      CBoardInformationDescriptor d;
      g_sink += nbit->getDescriptor(&h, &d, 0);
    }
  }
  const CSdt** sdts = nullptr;
  unsigned int sdt_count = 0;
  if (m.sdt.getSection(&sdts, &sdt_count, 0, 0) == 0) {
    for (unsigned i = 0; i < sdt_count; ++i) {
      ReadHeader(sdts[i]);
      g_sink += sdts[i]->getOriginalNetworkId();
      for (unsigned k = 0; k < sdts[i]->getNumberOfServiceLoopEntities() && k < 300; ++k) {
        LoopHandle h = kFreshLoopHandle;
        if (sdts[i]->getServiceLoopHandle(k, &h) != 0) continue;
        CServiceDescriptor service;
        CLogoTransmissionDescriptor logo;
        g_sink += sdts[i]->getServiceId(&h) + sdts[i]->getEITUserDefinedFlags(&h) +
                  sdts[i]->getH_EITFlag(&h) + sdts[i]->getEITScheduleFlag(&h) +
                  sdts[i]->getEITPresentFollowingFlag(&h) + sdts[i]->getRunningStatus(&h) +
                  sdts[i]->getFreeCAMode(&h) + sdts[i]->getDescriptorsLoopLength(&h) +
                  sdts[i]->getDescriptor(&h, &service) + sdts[i]->getDescriptor(&h, &logo);
      }
    }
  }
  // The schedule manager keeps one manager per segment, and the one for this input's segment may
  // not exist; the loop checks for null.
  CEitManager* eits[3] = {&m.eit_pf, &m.m_eit, m.schedule.segmentManager(m.last_segment)};
  for (CEitManager* manager : eits) {
    const CEit* slots[8] = {};
    // The EIT manager fills the caller's array, where the SDT and CDT managers hand out one of
    // their own. The extra variable is needed because getSection takes the address of a pointer.
    const CEit** array = slots;
    unsigned int held = 0;
    if (!manager || manager->getSection(&array, &held) != 0) continue;
    // The bound is the manager's maximum and not held, so that maximum must not exceed the 8
    // entries of slots.
    for (unsigned i = 0; i < manager->getMaximumCountOfSections(); ++i) {
      const CEit* eit = slots[i];
      ReadHeader(eit);
      g_sink += eit->getServiceId() + eit->getTransportStreamId() + eit->getOriginalNetworkId() +
                eit->getSegmentLastSectionNumber() + eit->getLastTableId();
      for (unsigned e = 0; e < eit->getNumberOfLoopEntities() && e < 300; ++e) {
        LoopHandle h = kFreshLoopHandle;
        if (eit->getLoopHandle(e, &h) != 0) continue;
        unsigned char n = 0;
        if (const unsigned char* t = eit->getStartTime(&h, &n)) g_sink += t[n - 1];
        if (const unsigned char* t = eit->getDuration(&h, &n)) g_sink += t[n - 1];
        g_sink += eit->getEventId(&h) + eit->getRunningStatus(&h) + eit->getFreeCAMode(&h);
        unsigned int count = 0;
        if (eit->getLengthOfDescriptorsLoopInEvent(&h, &count) != 0) continue;
        for (unsigned k = 0; k < count && k < 300; ++k) {
          const unsigned char* d = nullptr;
          unsigned int length = 0;
          const unsigned char* found = nullptr;
          unsigned int found_length = 0;
          // These two calls answer true for success, unlike the result codes around them. The tag
          // searched for is d[0], the one the set itself begins with, so the search has something
          // to find.
          if (eit->getDescriptorSet(&h, k, &d, &length) &&
              eit->findDescriptorInDescriptorSet(&h, 0, d, length, d[0], &found, &found_length))
            g_sink += found_length;
        }
        CShortEventDescriptor a;
        CComponentDescriptor b;
        CAudioComponentDescriptor c;
        g_sink += eit->bindDescriptor(&h, 0, &a) + eit->bindDescriptor(&h, 0, &b) +
                  eit->bindDescriptor(&h, 1, &c);
      }
    }
  }
  const CLdt** ldts = nullptr;
  unsigned int ldt_count = 0;
  // Asks for the service named by the current input's table_id_extension. The array can be null
  // even on success, so it is tested too.
  if (m.ldt->getSection(&ldts, &ldt_count, m.last_ldt_service) == 0 && ldts) {
    for (unsigned i = 0; i < ldt_count; ++i) {
      // Entries without a section are null and are passed over.
      if (!ldts[i]) continue;
      ReadHeader(ldts[i]);
      g_sink += ldts[i]->getTransportStreamId() + ldts[i]->getOriginalNetworkId();
      for (unsigned e = 0; e < ldts[i]->getNumberOfLoopEntities() && e < 300; ++e) {
        LoopHandle h = kFreshLoopHandle;
        if (ldts[i]->getLoopHandle(e, &h) != 0) continue;
        CExtendedEventDescriptor d;
        g_sink += ldts[i]->getDescriptionId(&h) + ldts[i]->getDescriptor(&h, &d, 0);
      }
    }
  }
  const CDsmccDii* dii = nullptr;
  if (m.dii.getSection(&dii) == 0) {
    ReadHeader(dii);
    // The length types follow the accessors: 32 bits for the compatibility descriptor, 16 for the
    // private data and 8 for a module's info.
    unsigned short n16 = 0;
    uint32_t n32 = 0;
    g_sink += dii->getTransactionId() + dii->getDownloadId() + dii->getTCDownloadScenario() +
              dii->getDataEventId() + dii->getBlockSize() + dii->getPrivateDataLength();
    if (const unsigned char* p = dii->getCompatibilityDescriptor(&n32); p && n32) g_sink += p[0];
    if (const unsigned char* p = dii->getPrivateDataByte(&n16); p && n16) g_sink += p[n16 - 1];
    // The module table as the carousel component hands it on.
    DsmccModule modules[256];
    const unsigned count = dii->getNumberOfModules();
    // The second limit protects the array: with 300 modules announced, only the first 256 are
    // copied.
    for (unsigned i = 0; i < count && i < 256; ++i) {
      const auto k = static_cast<unsigned short>(i);
      unsigned char n8 = 0;
      modules[i] = {dii->getModuleId(k), dii->getModuleVersion(k), dii->getModuleSize(k)};
      g_sink += dii->getModuleInfoLength(k);
      if (const unsigned char* p = dii->getModuleInfoByte(k, &n8); p && n8) g_sink += p[n8 - 1];
    }
    // A count above 256 is passed as 257, which keeps it recognisably too large; a plain cast
    // would turn 65537 into 1. The array has 256 entries, so the manager must not read a 257th.
    m.ddb.setModuleInfo(modules, static_cast<unsigned short>(count > 256 ? 257 : count),
                        dii->getBlockSize());
    for (unsigned i = 0; i < count && i < 256; ++i) {
      const CDsmccDdb** blocks = nullptr;
      unsigned int n = 0;
      // Blocks are asked for by module_id, not by position in the table. This input was delivered
      // before Read ran, so a DDB section meets the module table that an earlier input handed
      // over.
      if (m.ddb.getSection(&blocks, &n, modules[i].module_id, 0) != 0) continue;
      for (unsigned b = 0; b < n; ++b) {
        ReadHeader(blocks[b]);
        g_sink +=
            blocks[b]->getModuleId() + blocks[b]->getBlockNumber() + blocks[b]->getModuleVersion();
      }
    }
  }
  const CDsmccDescriptorList* list = nullptr;
  if (m.list.getSection(&list) == 0) ReadHeader(list);
  const CTot* tot = nullptr;
  if (m.tot.getSection(&tot) == 0) {
    ReadHeader(tot);
    unsigned char n = 0;
    if (const unsigned char* t = tot->getJstTime(&n)) g_sink += t[n - 1];
  }
}

}  // namespace

// Byte 0 holds the option bit and the rest is one section. The managers are static, so a result
// can depend on the inputs before it, and repeating it may take the whole sequence.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Managers managers;
  if (size < 1) return 0;
  // A copy, because the input is const and its CRC may be rewritten below.
  std::vector<uint8_t> section(data + 1, data + size);
  // Without the size test, size() - 4 would wrap for a section shorter than its CRC.
  if ((data[0] & 1) && section.size() >= 4) {
    const uint32_t crc =
        KV_ComputeCrc32(0xFFFFFFFF, section.data(), static_cast<uint32_t>(section.size() - 4));
    // The CRC goes in with its high byte first: shifts of 24, 16, 8 and 0 store 0x12345678 as 12
    // 34 56 78.
    for (int i = 0; i < 4; ++i) section[section.size() - 4 + i] = uint8_t(crc >> (24 - 8 * i));
  }
  // Header fields are read only when the section reaches them: section_number is byte 6, and
  // table_id_extension is bytes 3 and 4, so 7F E0 gives 0x7FE0. Shorter inputs use 0.
  const unsigned char number = section.size() > 6 ? section[6] : 0;
  const unsigned short ext = section.size() > 4 ? (section[3] << 8) | section[4] : 0;
  managers.last_ldt_service = ext;
  // A segment is eight sections, so section 19 belongs to segment 2.
  managers.last_segment = static_cast<unsigned char>(number / 8);
  // The 4096th input since the last change goes to the new manager, as the exchange comes before
  // delivery.
  if (++managers.ldt_inputs == 4096) managers.freshLdt();
  // Every manager is offered every section, whatever its table. flush has to follow update and
  // come before Read, because getSection reads the copy that flush takes.
  for (CSectionManager* m : managers.all()) {
    m->update(nullptr, section.data(), static_cast<unsigned>(section.size()));
    m->flush(ext, number);
  }
  // The same two steps for the LDT manager, which all() does not list.
  managers.ldt->update(nullptr, section.data(), static_cast<unsigned>(section.size()));
  managers.ldt->flush(ext, number);
  // A schedule section is kept by the manager of its segment.
  if (CEitScheduleManager* segment = managers.schedule.segmentManager(managers.last_segment))
    segment->flush(ext, number);
  Read(managers);
  return 0;
}

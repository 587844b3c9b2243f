/*
 * Three switches over the section type decide how a subscription is served: whether its manager
 * filters by itself, which key it is filed under, and which class is created. sectionKey folds the
 * keys of some tables to 0, so that subscribers with different keys meet at one (type, key) pair.
 * createSectionManager then builds the manager for such a pair through the make template. A type
 * added to one switch has to be considered in the other two, whose defaults answer false, the
 * unchanged key, or kNoManager outside the EIT schedule range.
 */
#include "SectionTypeTable.h"

#include <new>

#include "CDsmccManagers.h"
#include "CEitManager.h"
#include "CLdtManager.h"
#include "CNbitManager.h"
#include "CPsiManagers.h"
#include "CSdtManager.h"
#include "CSiManagers.h"
#include "SectionResult.h"

namespace zeph::section {

bool hasOwnFilters(TesselSectionType type) {
  switch (type) {
    case TesselSectionType_DSMCC_DII:
    case TesselSectionType_DSMCC_DDB:
    case TesselSectionType_DSMCC_DESCRIPTOR_LIST:
    case TesselSectionType_NBIT_REFERENCE:
    case TesselSectionType_NBIT_MESSAGE:
      return true;
    default:
      return false;
  }
}

unsigned short sectionKey(TesselSectionType type, unsigned short key) {
  switch (type) {
    // A PMT subscription with key 0x0400 is filed under 0, together with every other PMT
    // subscription. An SDTT key such as 0xFF01 falls to the default and stays, giving each key a
    // manager of its own.
    case TesselSectionType_PAT:
    case TesselSectionType_PMT:
    case TesselSectionType_NIT:
    case TesselSectionType_SDT_ACTUAL:
    case TesselSectionType_SDT_OTHER:
    case TesselSectionType_TOT:
    case TesselSectionType_BIT:
    case TesselSectionType_NBIT_REFERENCE:
    case TesselSectionType_NBIT_MESSAGE:
      return 0;
    default:
      return key;
  }
}

namespace {
// Manager needs a kCapacity and a constructor taking dispatcher, capacity, type and key in this
// order. result is written on both paths and must not be null.
template <class Manager>
ISectionManager* make(CEventDispatcher* dispatcher, uint32_t* result, TesselSectionType type,
                      unsigned short key) {
  // The nothrow form turns a failed allocation of the object into null, which the next line
  // reports as kNoMemory.
  auto* m = new (std::nothrow) Manager(dispatcher, Manager::kCapacity, type, key);
  *result = m ? kOk : kNoMemory;
  return m;
}
}  // namespace

ISectionManager* createSectionManager(TesselSectionType type, unsigned short key,
                                      CEventDispatcher* dispatcher, uint32_t* result) {
  switch (type) {
    case TesselSectionType_PAT:
      return make<CPatManager>(dispatcher, result, type, key);
    case TesselSectionType_PMT:
      return make<CPmtManager>(dispatcher, result, type, key);
    case TesselSectionType_NIT:
      return make<CNitManager>(dispatcher, result, type, key);
    case TesselSectionType_SDT_ACTUAL:
      return make<CSdtActualManager>(dispatcher, result, type, key);
    case TesselSectionType_SDT_OTHER:
      return make<CSdtOtherManager>(dispatcher, result, type, key);
    // Both types share one class; the type passed on is what tells the two managers apart.
    case TesselSectionType_EIT_PF_ACTUAL:
    case TesselSectionType_EIT_PF_OTHER:
      return make<CEitManager>(dispatcher, result, type, key);
    case TesselSectionType_TOT:
      return make<CTotManager>(dispatcher, result, type, key);
    case TesselSectionType_BIT:
      return make<CBitManager>(dispatcher, result, type, key);
    case TesselSectionType_SDTT:
      return make<CSdttManager>(dispatcher, result, type, key);
    // Differs from the SDTT manager in its PID, 0x0028 in place of 0x0023.
    case TesselSectionType_SDTT_STRONG:
      return make<CSdttStrongManager>(dispatcher, result, type, key);
    case TesselSectionType_CDT:
      return make<CCdtManager>(dispatcher, result, type, key);
    case TesselSectionType_LDT:
      return make<CLdtManager>(dispatcher, result, type, key);
    case TesselSectionType_DSMCC_DII:
      return make<CDsmccDiiManager>(dispatcher, result, type, key);
    case TesselSectionType_DSMCC_DDB:
      return make<CDsmccDdbManager>(dispatcher, result, type, key);
    case TesselSectionType_DSMCC_DESCRIPTOR_LIST:
      return make<CDsmccDescriptorListManager>(dispatcher, result, type, key);
    case TesselSectionType_NBIT_REFERENCE:
    case TesselSectionType_NBIT_MESSAGE:
      return make<CNbitManager>(dispatcher, result, type, key);
    case TesselSectionType_L_EIT:
      return make<CLEitManager>(dispatcher, result, type, key);
    case TesselSectionType_N_EIT:
      return make<CNEitManager>(dispatcher, result, type, key);
    case TesselSectionType_M_EIT:
      return make<CMEitManager>(dispatcher, result, type, key);
    case TesselSectionType_W_EIT:
      return make<CWEitManager>(dispatcher, result, type, key);
    default:
      // The schedule types form a range, inclusive at both ends, so they are tested here and not
      // listed as cases.
      if (type >= TesselSectionType_EIT_SCHEDULE_FIRST &&
          type <= TesselSectionType_EIT_SCHEDULE_LAST)
        return make<CEitScheduleManager>(dispatcher, result, type, key);
      *result = kNoManager;
      // Null is also what make returns when memory runs out, so a caller needs *result to know
      // which of the two happened.
      return nullptr;
  }
}

}  // namespace zeph::section

// How components receive sections: the observer interface, the table-manager interface
// and the event kinds the section server delivers.
#pragma once

#include <cstdint>

#include "native/control/tessel/Core/TesselTypes.h"
#include "native/control/tessel/lib/base/IUContainer.h"

class IPDLayer;
class ISectionManager;
class CPat;
class CPmt;
class CNit;
class CSdt;
class CTot;
class CBit;
class CSdtt;
class CCdt;
class CEit;
class CDsmccDii;
class CDsmccDdb;
class CDsmccDescriptorList;
class CNbit;
class CLdt;
struct DsmccModule;

// A component's receiver of section events, called on the dispatch thread one event at a
// time. The manager's getSection reads the copy taken for the delivery in progress.
class IEventObserver : public IUContainerContent {
 public:
  ~IEventObserver() override {}
  virtual uint32_t update(ISectionManager* manager, unsigned short tableIdExtension,
                          unsigned char sectionNumber) {
    return 0;
  }
  virtual uint32_t timeout(ISectionManager* manager, unsigned short tableIdExtension,
                           unsigned char sectionNumber) {
    return 0;
  }
  virtual uint32_t recovery(ISectionManager* manager, unsigned short tableIdExtension,
                            unsigned char sectionNumber) {
    return 0;
  }
  virtual uint32_t partial(ISectionManager* manager, unsigned short tableIdExtension,
                           unsigned char sectionNumber) {
    return 0;
  }
};

// A table manager: one (section type, key) pair, created by the section server.
class ISectionManager : public ITesselUnknown, public IUContainerContent {
 public:
  ~ISectionManager() override {}
  virtual uint32_t initialize(bool shadow) = 0;
  virtual uint32_t finalize() = 0;
  virtual uint32_t setPDLayer(IPDLayer* layer) = 0;
  virtual uint32_t unsetPDLayer() = 0;
  virtual uint32_t setService(unsigned short serviceId) = 0;
  virtual uint32_t setPid(unsigned short pid) = 0;
  virtual uint32_t flush(unsigned short tableIdExtension, unsigned char sectionNumber) = 0;
  virtual uint32_t getSectionType(TesselSectionType* out) = 0;
  // One overload per table; a manager answers 0xC0020001 for the tables it does not hold.
  virtual uint32_t getSection(const CPat** out) = 0;
  virtual uint32_t getSection(const CPmt** out) = 0;
  virtual uint32_t getSection(const CNit** out) = 0;
  virtual uint32_t getSection(const CSdt*** out, unsigned int* count, unsigned short id,
                              int index) = 0;
  virtual uint32_t getSection(const CTot** out) = 0;
  virtual uint32_t getSection(const CBit** out) = 0;
  virtual uint32_t getSection(const CSdtt** out) = 0;
  virtual uint32_t getSection(const CCdt*** out, unsigned int* count) = 0;
  virtual uint32_t getSection(const CEit*** out, unsigned int* count) = 0;
  virtual uint32_t getSection(const CDsmccDii** out) = 0;
  virtual uint32_t getSection(const CDsmccDdb*** out, unsigned int* count, unsigned short id,
                              int index) = 0;
  virtual uint32_t getSection(const CDsmccDescriptorList** out) = 0;
  virtual uint32_t getSection(const CNbit** out) = 0;
  virtual uint32_t getSection(const CLdt*** out, unsigned int* count, unsigned short id) = 0;
  virtual uint32_t addObserver(IEventObserver* observer) = 0;
  virtual uint32_t removeObserver(IEventObserver* observer) = 0;
  virtual uint32_t setModuleInfo(DsmccModule* module, unsigned short a, unsigned short b) = 0;
  virtual unsigned short key() = 0;
};

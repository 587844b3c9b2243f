// Managers of the PAT, PMT, NIT and TOT: one section each, read through CPat, CPmt, CNit
// and CTot. The key is always 0, so all subscribers of a type share one manager.
#pragma once

#include "CPsiTables.h"
#include "CSectionManager.h"

class CPatManager : public CSectionManagerT<CPatManager> {
 public:
  static constexpr uint32_t kCapacity = 1024;
  CPatManager(CEventDispatcher* dispatcher, uint32_t capacity = kCapacity,
              TesselSectionType type = TesselSectionType_PAT, unsigned short key = 0)
      : CSectionManagerT(dispatcher, capacity, type, 0) {}
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t getSection(const CPat** out) override;
  using CSectionManager::getSection;
  bool run(ePriority priority) override { return CLThread::run(priority); }

 private:
  CPat pat_{const_cast<const unsigned char* const*>(&buffer_), &length_};
};

class CPmtManager : public CSectionManagerT<CPmtManager> {
 public:
  static constexpr uint32_t kCapacity = 1024;
  CPmtManager(CEventDispatcher* dispatcher, uint32_t capacity = kCapacity,
              TesselSectionType type = TesselSectionType_PMT, unsigned short key = 0)
      : CSectionManagerT(dispatcher, capacity, type, 0) {}
  // Filters table_id 0x02 on the PID; the section and version held from the previous PID
  // are forgotten, so the new service's PMT is taken whatever its version.
  uint32_t setPid(unsigned short pid) override;
  uint32_t getSection(const CPmt** out) override;
  using CSectionManager::getSection;
  bool run(ePriority priority) override { return CLThread::run(priority); }

 private:
  CPmt pmt_{const_cast<const unsigned char* const*>(&buffer_), &length_};
};

class CNitManager : public CSectionManagerT<CNitManager> {
 public:
  static constexpr uint32_t kCapacity = 1024;
  CNitManager(CEventDispatcher* dispatcher, uint32_t capacity = kCapacity,
              TesselSectionType type = TesselSectionType_NIT, unsigned short key = 0)
      : CSectionManagerT(dispatcher, capacity, type, 0) {}
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t getSection(const CNit** out) override;
  using CSectionManager::getSection;

 private:
  CNit nit_{const_cast<const unsigned char* const*>(&buffer_), &length_};
};

class CTotManager : public CSectionManagerT<CTotManager> {
 public:
  static constexpr uint32_t kCapacity = 1024;
  static constexpr uint32_t kTimeoutMs = 10000;
  CTotManager(CEventDispatcher* dispatcher, uint32_t capacity = kCapacity,
              TesselSectionType type = TesselSectionType_TOT, unsigned short key = 0)
      : CSectionManagerT(dispatcher, capacity, type, 0) {
    timeout_ = kTimeoutMs;
  }
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t getSection(const CTot** out) override;
  using CSectionManager::getSection;
  bool run(ePriority priority) override { return CLThread::run(priority); }
  // Every valid TOT is delivered: it carries no version.
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* data,
                  unsigned int length) override;
  bool isAcceptable(const unsigned char* data, unsigned int length) const override;

 private:
  CTot tot_{const_cast<const unsigned char* const*>(&buffer_), &length_};
};

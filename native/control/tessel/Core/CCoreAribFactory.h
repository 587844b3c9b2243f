// The ARIB core factory: builds the section server, then each component of its create
// table in order, and tears all of it down again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "native/control/tessel/Core/ICoreFactory.h"

class CSectionServer;
class CCoreAribFactory;

// Holds the component slots and the platform-device layer.
class CCoreFactoryBase : public ICoreFactory {
 public:
  enum eCoreType : int32_t { CORE_TYPE_ARIB = 0 };

  CCoreFactoryBase(TesselStandard standard, eCoreType coreType, uint32_t count)
      : standard_(standard), core_type_(coreType), count_(count) {}
  ~CCoreFactoryBase() override;

  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;
  TesselStandard getTesselStandard() override { return standard_; }
  uint32_t getCoreComponentInterfaceWithType(const CCoreComponentType& type,
                                             ICoreComponentBase** out) override;

 protected:
  bool allocateCoreComponentHolder();
  void deallocateCoreComponentHolder();
  void setCoreComponentAtIndex(uint32_t index, CCoreComponentBase* component);
  CCoreComponentBase* getCoreComponentAtIndex(uint32_t index) const;
  uint32_t count() const { return count_; }

  TesselStandard standard_;
  eCoreType core_type_;
  IPDLayer* layer_ = nullptr;

 private:
  uint32_t count_;
  CCoreComponentBase** holder_ = nullptr;
};

class CCoreAribFactory : public CCoreFactoryBase {
 public:
  // Creates one component with the factory and the section server; null when memory ran out.
  typedef CCoreComponentBase* (*CreateFunc)(CCoreAribFactory* factory, CSectionServer* server);

  // The components of the ARIB core, created in this order.
  static std::span<const CreateFunc> createTable();

  // A factory over another create table (tests register components of their own).
  CCoreAribFactory(TesselStandard standard, std::span<const CreateFunc> table);
  ~CCoreAribFactory() override;

  void release() override;
  uint32_t initialize() override;
  void finalize() override;
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;

  CSectionServer* getSectionServer() const { return section_server_; }

 private:
  // Fins and releases every component, frees the holder and the section server.
  void tearDown(CCoreComponentBase* failed);

  std::span<const CreateFunc> create_funcs_;
  CSectionServer* section_server_ = nullptr;
  bool initialized_ = false;
};

// A new ARIB core factory over the create table of this system; null when memory ran out.
ICoreFactory* createCoreAribFactory(TesselStandard standard);
// The same over a table of the caller's (tests).
ICoreFactory* createCoreAribFactory(TesselStandard standard,
                                    std::span<const CCoreAribFactory::CreateFunc> table);

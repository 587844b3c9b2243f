// The stored channel lists: one owning list of channel records per broadcast type, each with
// its own lock, and the viewer's area code.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "native/control/tessel/Core/CCoreComponentBase.h"
#include "native/control/tessel/Tessel/CTesselChannel.h"
#include "native/control/tessel/lib/base/CLMutex.h"
#include "native/control/tessel/lib/base/CUList.h"

class CCoreAribFactory;
class CSectionServer;

// What other components see of the storage. The list from getChannelList is not theirs to delete
// and should be used between lock and unlock.
class ICoreAribServiceDataStorage : public ICoreComponentBase {
 public:
  virtual uint32_t setChannelList(TesselBroadcastType type, const IUList* list) = 0;
  virtual bool hasChannelList(TesselBroadcastType type) = 0;
  virtual uint32_t clear(TesselBroadcastType type) = 0;
  virtual uint32_t lock(TesselBroadcastType type) = 0;
  virtual IUList* getChannelList(TesselBroadcastType type) = 0;
  virtual uint32_t add(TesselBroadcastType type, const CTesselChannel* channel) = 0;
  virtual uint32_t remove(TesselBroadcastType type, const CTesselChannel* channel) = 0;
  virtual uint32_t unlock(TesselBroadcastType type) = 0;
  virtual uint32_t setAreaCode(eAreaCode code) = 0;
  virtual uint32_t getAreaCode(eAreaCode* code) = 0;
};

class CCoreAribServiceDataStorage : public CCoreComponentBase {
 public:
  static const CCoreComponentType s_componentType_;
  // Valid broadcast types run from 0 to kTypes - 1, so 4 itself is already refused. It also sizes
  // lists_.
  static constexpr int kTypes = 4;

  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);
  explicit CCoreAribServiceDataStorage(CCoreAribFactory* factory);
  ~CCoreAribServiceDataStorage() override;

  uint32_t init() override;
  uint32_t fin() override;
  // Deletes the object, so it must have come from new, as in create, and must not be touched
  // afterwards.
  void release() override { delete this; }

  uint32_t setChannelList(TesselBroadcastType type, const IUList* list);
  bool hasChannelList(TesselBroadcastType type);
  uint32_t clear(TesselBroadcastType type);
  uint32_t lock(TesselBroadcastType type);
  IUList* getChannelList(TesselBroadcastType type);
  uint32_t add(TesselBroadcastType type, const CTesselChannel* channel);
  uint32_t remove(TesselBroadcastType type, const CTesselChannel* channel);
  uint32_t unlock(TesselBroadcastType type);
  uint32_t setAreaCode(eAreaCode code);
  uint32_t getAreaCode(eAreaCode* code);

 private:
  // The lock guards both the pointer and the records behind it. The pointer is null before init
  // and after fin, so check it after locking.
  struct Stored {
    CLMutex lock;
    std::unique_ptr<CUList> list;  // owning
  };
  // Null for an unknown type, which the callers report differently: setChannelList as kWrongState,
  // clear as kNullArgument, and lock, unlock, add and remove as kNoComponent.
  Stored* stored(TesselBroadcastType type);

  [[maybe_unused]] CCoreAribFactory* factory_;
  // Atomic so that it can be read and set without one of the list locks. Holds eAreaCode_None
  // until setAreaCode is called.
  std::atomic<int32_t> area_code_{eAreaCode_None};
  // Indexed by the numeric value of the broadcast type.
  std::array<Stored, kTypes> lists_;
};

// Adds no state of its own: each call goes on to the component. The two static functions are
// handed to the component's base constructor, which is why they take base types.
class CCoreAribServiceDataStorageInterface
    : public CCoreComponentInterfaceT<ICoreAribServiceDataStorage, CCoreAribServiceDataStorage> {
 public:
  using CCoreComponentInterfaceT::CCoreComponentInterfaceT;
  static ICoreComponentBase* createInterface(CCoreComponentBase* component);
  static uint32_t destroyInterface(ICoreComponentBase* object);
  uint32_t setChannelList(TesselBroadcastType type, const IUList* list) override;
  bool hasChannelList(TesselBroadcastType type) override;
  uint32_t clear(TesselBroadcastType type) override;
  uint32_t lock(TesselBroadcastType type) override;
  IUList* getChannelList(TesselBroadcastType type) override;
  uint32_t add(TesselBroadcastType type, const CTesselChannel* channel) override;
  uint32_t remove(TesselBroadcastType type, const CTesselChannel* channel) override;
  uint32_t unlock(TesselBroadcastType type) override;
  uint32_t setAreaCode(eAreaCode code) override;
  uint32_t getAreaCode(eAreaCode* code) override;
};

// The service list builder: turns the channel records a scan collects, frequency after
// frequency, into the channel list of one broadcast type, through one delegate per type.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "native/control/tessel/Core/CCoreComponentBase.h"
#include "native/control/tessel/Tessel/CTesselChannel.h"
#include "native/control/tessel/lib/base/CLMutex.h"
#include "native/control/tessel/lib/base/CUList.h"

class CCoreAribFactory;
class CSectionServer;

// BS and CS keep the first record of each service.
class CCoreAribServiceListBuilderDelegate {
 public:
  virtual ~CCoreAribServiceListBuilderDelegate() = default;
  virtual uint32_t init();
  virtual uint32_t fin();
  virtual uint32_t setup(bool enable, eAreaCode first, eAreaCode second);
  virtual uint32_t setup(bool unbranched);
  virtual uint32_t buildup(IUList** out);
  virtual uint32_t clear();
  virtual uint32_t add(CTesselChannel* channel);

 protected:
  // The first listed record of the service; null when none (lock held).
  CTesselChannel* find(unsigned short serviceId);
  // Appends a copy; 0xC004000A when it cannot be made (lock held).
  uint32_t append(const CTesselChannel& channel);

  eAreaCode first_area_ = eAreaCode_None;
  eAreaCode second_area_ = eAreaCode_None;
  std::unique_ptr<CUList> result_;  // owning
  CLMutex lock_;
  bool set_up_ = false;
  bool unbranched_ = false;
};

// Mobile multimedia: a record with a service name replaces the listed one.
class CCoreAribServiceListBuilderDelegateTMM : public CCoreAribServiceListBuilderDelegate {
 public:
  uint32_t add(CTesselChannel* channel) override;
};

class CCoreAribServiceListBuilderDelegateBS : public CCoreAribServiceListBuilderDelegate {};
class CCoreAribServiceListBuilderDelegateCS : public CCoreAribServiceListBuilderDelegate {};

// Terrestrial: the stronger signal wins, and services sharing a remote-control key and a
// three-digit number get branch numbers.
class CCoreAribServiceListBuilderDelegateTR : public CCoreAribServiceListBuilderDelegate {
 public:
  static constexpr unsigned kKeys = 12;
  static constexpr unsigned kBuckets = 11;
  uint32_t init() override;
  uint32_t fin() override;
  uint32_t setup(bool enable, eAreaCode first, eAreaCode second) override;
  using CCoreAribServiceListBuilderDelegate::setup;
  uint32_t buildup(IUList** out) override;
  uint32_t clear() override;
  uint32_t add(CTesselChannel* channel) override;

 private:
  void emptyBuckets();
  void branch();
  void rebranch(uint32_t threeDigitNumber);

  // Records of the result list by key and bucket, made by the branching.
  std::array<std::array<std::vector<CTesselChannel*>, kBuckets>, kKeys> buckets_;
  std::vector<uint32_t> numbers_;  // three-digit numbers in order of first appearance
};

class ICoreAribServiceListBuilder : public ICoreComponentBase {
 public:
  virtual uint32_t setBroadcastType(TesselBroadcastType type) = 0;
  virtual uint32_t setup(bool enable, eAreaCode first, eAreaCode second) = 0;
  virtual uint32_t setup(bool unbranched) = 0;
  virtual uint32_t buildup(IUList** out) = 0;
  virtual uint32_t clear() = 0;
  virtual uint32_t add(CTesselChannel* channel) = 0;
};

class CCoreAribServiceListBuilder : public CCoreComponentBase {
 public:
  static const CCoreComponentType s_componentType_;
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);
  CCoreAribServiceListBuilder();
  ~CCoreAribServiceListBuilder() override;
  uint32_t init() override;
  uint32_t fin() override;
  void release() override { delete this; }
  // The delegate of a broadcast type; null above 3.
  CCoreAribServiceListBuilderDelegate* delegate(TesselBroadcastType type);

 private:
  CCoreAribServiceListBuilderDelegateTR tr_;
  CCoreAribServiceListBuilderDelegateTMM tmm_;
  CCoreAribServiceListBuilderDelegateBS bs_;
  CCoreAribServiceListBuilderDelegateCS cs_;
};

// Holds the delegate that setBroadcastType selected.
class CCoreAribServiceListBuilderInterface
    : public CCoreComponentInterfaceT<ICoreAribServiceListBuilder, CCoreAribServiceListBuilder> {
 public:
  using CCoreComponentInterfaceT::CCoreComponentInterfaceT;
  static ICoreComponentBase* createInterface(CCoreComponentBase* component);
  static uint32_t destroyInterface(ICoreComponentBase* object);
  uint32_t setBroadcastType(TesselBroadcastType type) override;
  uint32_t setup(bool enable, eAreaCode first, eAreaCode second) override;
  uint32_t setup(bool unbranched) override;
  uint32_t buildup(IUList** out) override;
  uint32_t clear() override;
  uint32_t add(CTesselChannel* channel) override;

 private:
  CCoreAribServiceListBuilderDelegate* selected_ = nullptr;
};

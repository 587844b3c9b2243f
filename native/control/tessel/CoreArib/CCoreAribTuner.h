// Tuning to a channel record through the platform-device tuner, with its signal level and
// lock state.
#pragma once

#include <cstdint>

#include "native/control/tessel/Core/CCoreComponentBase.h"
#include "native/control/tessel/Tessel/CTesselChannel.h"

class CCoreAribFactory;
class CSectionServer;
class IPDTuner;

class ICoreAribTuner : public ICoreComponentBase {
 public:
  // Tunes to the record's frequency, TS id and service id for the broadcast type given.
  virtual uint32_t setChannel(TesselBroadcastType type, const CTesselChannel* channel,
                              bool scan) = 0;
  // The callback is never called: the tuner reports nothing by itself.
  virtual uint32_t start(void (*callback)(void*, bool, long), void* context,
                         unsigned int interval) = 0;
  virtual uint32_t stop() = 0;
  virtual uint32_t getSignalIntensity(unsigned int* level) = 0;
  virtual uint32_t getSyncState(bool& locked) = 0;
};

class CCoreAribTuner : public CCoreComponentBase {
 public:
  static const CCoreComponentType kType;  // {0, 1, "CoreArib::Tuner"}
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);

  void release() override { delete this; }
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;

  uint32_t setChannel(TesselBroadcastType type, const CTesselChannel* channel, bool scan);
  uint32_t getSignalIntensity(unsigned int* level);
  uint32_t getSyncState(bool& locked);

 private:
  CCoreAribTuner(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribTuner() override;

  [[maybe_unused]] CCoreAribFactory* factory_;
  [[maybe_unused]] CSectionServer* server_;
  IPDTuner* tuner_ = nullptr;  // one reference while held; guarded by the component lock
};

class CCoreAribTunerInterface : public CCoreComponentInterfaceT<ICoreAribTuner, CCoreAribTuner> {
 public:
  using CCoreComponentInterfaceT::CCoreComponentInterfaceT;
  static ICoreComponentBase* createInterface(CCoreComponentBase* component);
  static uint32_t destroyInterface(ICoreComponentBase* object);

  uint32_t setChannel(TesselBroadcastType type, const CTesselChannel* channel, bool scan) override {
    return component_->setChannel(type, channel, scan);
  }
  uint32_t start(void (*)(void*, bool, long), void*, unsigned int) override { return 0; }
  uint32_t stop() override { return 0; }
  uint32_t getSignalIntensity(unsigned int* level) override {
    return component_->getSignalIntensity(level);
  }
  uint32_t getSyncState(bool& locked) override { return component_->getSyncState(locked); }
};

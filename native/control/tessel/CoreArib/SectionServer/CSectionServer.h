// The one place where components obtain sections: a component subscribes an observer for a
// section type and a key; the server finds or makes the table manager, attaches it to the
// platform and delivers its events on the dispatch thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "CEventDispatcher.h"
#include "ISectionManager.h"

class IPDLayer;
class IUVector;
class CFilterObserverProxy;

class CSectionServer : public CEventDispatcher {
 public:
  CSectionServer();
  ~CSectionServer() override;

  uint32_t initialize();
  uint32_t finalize();
  uint32_t setPDLayer(IPDLayer* layer);
  uint32_t unsetPDLayer();
  uint32_t subscribe(TesselSectionType type, IEventObserver* observer, unsigned short key);
  uint32_t unsubscribe(TesselSectionType type, IEventObserver* observer, unsigned short key);
  uint32_t setService(unsigned short serviceId);
  uint32_t setPid(unsigned short pid, TesselSectionType type);
  uint32_t setPmtPid(unsigned short pid);
  uint32_t setModuleInfo(unsigned short key, DsmccModule* module, unsigned short a,
                         unsigned short b);

  // The proxy of a type (tests look at its managers); null outside 0..34.
  CFilterObserverProxy* proxy(TesselSectionType type) const;

 private:
  IUVector* proxies_ = nullptr;
  // Written by subscription changes on any component thread.
  std::atomic<unsigned short> service_{0};
};

// Stands between the managers of one section type and the platform: towards the managers
// it is their layer and demultiplexer, so all of them share one platform filter; towards
// the platform it is the filter's observer and hands each section to every manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ISectionManager.h"
#include "native/control/PD/common/IPDLayer.h"

class CEventDispatcher;
class IUList;

class CFilterObserverProxy : public IPDFilterObserver,
                             public IPDLayer,
                             public IPDSectionDemuxer,
                             public IUContainerContent {
 public:
  CFilterObserverProxy();
  ~CFilterObserverProxy() override;

  uint32_t addRef() override;
  uint32_t release() override;
  uint32_t getRefCount() const override;

  // ---- towards the server
  uint32_t initialize();
  uint32_t finalize();
  uint32_t setPDLayer(IPDLayer* layer);
  uint32_t unsetPDLayer();
  uint32_t subscribe(TesselSectionType type, IEventObserver* observer, unsigned short key,
                     CEventDispatcher* dispatcher);
  uint32_t unsubscribe(TesselSectionType type, IEventObserver* observer, unsigned short key);
  uint32_t setService(unsigned short serviceId);
  uint32_t setPid(unsigned short pid);
  uint32_t setModuleInfo(unsigned short key, DsmccModule* module, unsigned short a,
                         unsigned short b);
  uint32_t getObserverNum();
  // The manager of a key, without a reference (tests); null when there is none.
  ISectionManager* findManager(unsigned short key);

  // ---- IPDLayer: only the demultiplexer (the proxy itself)
  uint32_t queryIPDStreamer(IPDStreamer**) override;
  uint32_t queryIPDRecorder(IPDRecorder**) override;
  uint32_t queryIPDVideoDecoder(TesselMediaType, IPDVideoDecoder**) override;
  uint32_t queryIPDAudioDecoder(TesselMediaType, IPDAudioDecoder**) override;
  uint32_t queryIPDSubtitleDecoder(IPDSubtitleDecoder**) override;
  uint32_t queryIPDTextSuperDecoder(IPDTextSuperDecoder**) override;
  uint32_t queryIPDSectionDemuxer(IPDSectionDemuxer** out) override;
  uint32_t queryIPDTuner(IPDTuner**) override;
  uint32_t queryIPDVideoOutControl(IPDVideoOutControl**) override;
  uint32_t queryIPDAudioOutControl(IPDAudioOutControl**) override;
  uint32_t queryIPDMpegOutControl(IPDMpegOutControl**) override;

  // ---- IPDSectionDemuxer: the shared filter, made on the first use, stopped when the last
  // started user stops and destroyed when the last user destroys it.
  uint32_t getCrcCheckCapability(bool* capable) override;
  uint32_t createFilter(IPDFilterObserver* observer, const unsigned char* match,
                        const unsigned char* mask, const unsigned char* mode,
                        TesselSectionType type, IPDSectionFilter** out) override;
  uint32_t destroyFilter(IPDSectionFilter* filter) override;
  uint32_t startFilter(IPDSectionFilter* filter, unsigned short pid, bool continuous) override;
  uint32_t stopFilter(IPDSectionFilter* filter) override;
  uint32_t setPcrPid(unsigned short pid) override;
  uint32_t getSectionTimeout(unsigned int& ms) override;

  // ---- IPDFilterObserver: every manager in order, up to the first failing one.
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* data,
                  unsigned int length) override;

 private:
  ISectionManager* findLocked(unsigned short key);
  // The managers with a reference added each, for a walk without the list lock.
  std::vector<ISectionManager*> snapshot();
  // Drops `count` references taken through the proxy; a manager whose last reference goes
  // leaves the list first and is torn down outside the lock.
  void releaseManager(ISectionManager* manager, int count);
  void releaseAll(const std::vector<ISectionManager*>& managers);
  IPDSectionDemuxer* demuxer();

  std::atomic<uint32_t> refs_{1};
  bool own_filters_ = false;
  IUList* managers_ = nullptr;
  IPDLayer* layer_ = nullptr;
  IPDSectionDemuxer* demuxer_ = nullptr;
  IPDSectionFilter* shared_filter_ = nullptr;
  unsigned short service_ = 0;
  uint32_t filter_users_ = 0;
  uint32_t started_users_ = 0;

  // The manager list, the layer fields and every manager's reference count change under
  // list_lock_, which update holds while it walks (never while the platform is called).
  std::mutex list_lock_;
  // Serialises what sets managers up (subscription of a new key, layer, service, PID).
  std::mutex setup_lock_;
  // The shared filter and its user counts.
  std::mutex filter_lock_;
};

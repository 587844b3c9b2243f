// The data-carousel component: follows the carousels of the selected service's PMT, keeps
// copies of the PMT, of each carousel's DII and descriptor list and of every complete module,
// tells its observers what changed through its notification center (keys 0 to 3) and tells
// the recorder which PIDs carry carousels.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "native/control/tessel/Core/CCoreComponentBase.h"
#include "native/control/tessel/CoreArib/SectionServer/CDsmccManagers.h"
#include "native/control/tessel/CoreArib/SectionServer/ISectionManager.h"
#include "native/control/tessel/lib/base/CLMutex.h"
#include "native/control/tessel/lib/base/CUNotificationCenter.h"

class CCoreAribFactory;
class CSectionServer;
class IPDRecorder;

// What the component offers (after the component base's operations).
class ICoreAribDsmcc : public ICoreComponentBase {
 public:
  virtual IUNotificationCenter* getNotificationCenter() = 0;
  virtual uint32_t start() = 0;
  virtual uint32_t stop() = 0;
  virtual uint32_t startCollect() = 0;
  virtual uint32_t stopCollect() = 0;
  virtual uint32_t subscribe(unsigned short pid) = 0;
  virtual uint32_t unsubscribe(unsigned short pid) = 0;
  virtual uint32_t subscribe(unsigned char componentTag) = 0;
  virtual uint32_t unsubscribe(unsigned char componentTag) = 0;
  virtual uint32_t getPmtSize(uint32_t* size, unsigned short programNumber) = 0;
  virtual uint32_t getDsmccDiiSize(uint32_t* size, unsigned short pid) = 0;
  virtual uint32_t getDsmccDdbSize(uint32_t* size, unsigned short pid, unsigned short moduleId) = 0;
  virtual uint32_t getDsmccDescriptorListSize(uint32_t* size, unsigned short pid) = 0;
  virtual uint32_t copyPmtData(unsigned char* buffer, uint32_t* length,
                               unsigned short programNumber) = 0;
  virtual uint32_t copyDsmccDiiData(unsigned char* buffer, uint32_t* length,
                                    unsigned short pid) = 0;
  virtual uint32_t copyDsmccDdbData(unsigned char* buffer, uint32_t* length, unsigned short pid,
                                    unsigned short moduleId) = 0;
  virtual uint32_t copyDsmccDescriptorListData(unsigned char* buffer, uint32_t* length,
                                               unsigned short pid) = 0;
  virtual uint32_t getDsmccDiiSize(uint32_t* size, unsigned char componentTag) = 0;
  virtual uint32_t getDsmccDdbSize(uint32_t* size, unsigned char componentTag,
                                   unsigned short moduleId) = 0;
  virtual uint32_t copyDsmccDiiData(unsigned char* buffer, uint32_t* length,
                                    unsigned char componentTag) = 0;
  virtual uint32_t copyDsmccDdbData(unsigned char* buffer, uint32_t* length,
                                    unsigned char componentTag, unsigned short moduleId) = 0;
};

// The section events the component takes, one slot per table.
class ICoreAribDsmccUpdate {
 public:
  virtual ~ICoreAribDsmccUpdate() {}
  virtual uint32_t updatePmt(ISectionManager* manager, unsigned short value) = 0;
  virtual uint32_t updateDsmccDii(ISectionManager* manager, unsigned short value) = 0;
  virtual uint32_t updateDsmccDdb(ISectionManager* manager, unsigned short value) = 0;
  virtual uint32_t updateDsmccDescriptorList(ISectionManager* manager, unsigned short value) = 0;
};

// Forwards a table's update events to one slot of the component.
template <uint32_t (ICoreAribDsmccUpdate::*Slot)(ISectionManager*, unsigned short)>
class CCoreAribDsmccEventListenerT : public IEventObserver {
 public:
  explicit CCoreAribDsmccEventListenerT(ICoreAribDsmccUpdate* owner) : owner_(owner) {}
  uint32_t update(ISectionManager* manager, unsigned short ext, unsigned char) override {
    return (owner_->*Slot)(manager, ext);
  }

 private:
  ICoreAribDsmccUpdate* owner_;
};
using CCoreAribDsmccPmtEventListener =
    CCoreAribDsmccEventListenerT<&ICoreAribDsmccUpdate::updatePmt>;
using CCoreAribDsmccDsmccDiiEventListener =
    CCoreAribDsmccEventListenerT<&ICoreAribDsmccUpdate::updateDsmccDii>;
using CCoreAribDsmccDsmccDdbEventListener =
    CCoreAribDsmccEventListenerT<&ICoreAribDsmccUpdate::updateDsmccDdb>;
using CCoreAribDsmccDsmccDescriptorListEventListener =
    CCoreAribDsmccEventListenerT<&ICoreAribDsmccUpdate::updateDsmccDescriptorList>;

class CCoreAribDsmcc : public CCoreComponentBase, public ICoreAribDsmccUpdate {
 public:
  static const CCoreComponentType s_componentType_;
  static constexpr unsigned kMaxCarousels = 31;
  static constexpr unsigned short kNoProgram = 0x1FFF;
  // Notification types (the center's keys).
  enum : uint32_t { kPmtTaken = 0, kDiiArrived = 1, kModuleTaken = 2, kDescriptorListArrived = 3 };

  // One module of a carousel.
  struct DdbNode {
    std::unique_ptr<DdbNode> next;
    std::unique_ptr<unsigned char[]> data;  // the module's block sections, or null
    uint32_t size = 0;  // of the data; before it arrives, the announced module size
    unsigned short module_id = 0;
    unsigned char announced_version = 0;
    unsigned char received_version = 0;
  };
  // The modules of a carousel, in the order they became known.
  struct DdbList {
    DdbList() = default;
    DdbList(DdbList&&) = default;
    DdbList& operator=(DdbList&& other);
    ~DdbList() { clear(); }
    void clear();  // iterative: a list may be long
    std::unique_ptr<DdbNode> first;
  };
  // One carousel.
  struct DsmccInfo {
    std::unique_ptr<unsigned char[]> dii;
    uint32_t dii_length = 0;
    DdbList modules;
    uint32_t node_count = 0;
    uint32_t number_of_modules = 0;
    std::unique_ptr<unsigned char[]> descriptor_list;
    uint32_t descriptor_list_length = 0;
    unsigned short pid = 0;
  };

  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);
  CCoreAribDsmcc(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribDsmcc() override;

  // ---- CCoreComponentBase
  uint32_t init() override;
  uint32_t fin() override;
  void release() override { delete this; }
  bool isRunning() override;
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;

  // ---- ICoreAribDsmcc, forwarded by the interface object
  IUNotificationCenter* getNotificationCenter();
  uint32_t start();
  uint32_t stop();
  uint32_t startCollect();
  uint32_t stopCollect();
  uint32_t subscribe(unsigned short pid);
  uint32_t unsubscribe(unsigned short pid);
  uint32_t subscribe(unsigned char componentTag);
  uint32_t unsubscribe(unsigned char componentTag);
  uint32_t getPmtSize(uint32_t* size, unsigned short programNumber);
  uint32_t getDsmccDiiSize(uint32_t* size, unsigned short pid);
  uint32_t getDsmccDdbSize(uint32_t* size, unsigned short pid, unsigned short moduleId);
  uint32_t getDsmccDescriptorListSize(uint32_t* size, unsigned short pid);
  uint32_t copyPmtData(unsigned char* buffer, uint32_t* length, unsigned short programNumber);
  uint32_t copyDsmccDiiData(unsigned char* buffer, uint32_t* length, unsigned short pid);
  uint32_t copyDsmccDdbData(unsigned char* buffer, uint32_t* length, unsigned short pid,
                            unsigned short moduleId);
  uint32_t copyDsmccDescriptorListData(unsigned char* buffer, uint32_t* length, unsigned short pid);
  uint32_t getDsmccDiiSize(uint32_t* size, unsigned char componentTag);
  uint32_t getDsmccDdbSize(uint32_t* size, unsigned char componentTag, unsigned short moduleId);
  uint32_t copyDsmccDiiData(unsigned char* buffer, uint32_t* length, unsigned char componentTag);
  uint32_t copyDsmccDdbData(unsigned char* buffer, uint32_t* length, unsigned char componentTag,
                            unsigned short moduleId);

  // ---- ICoreAribDsmccUpdate (dispatch thread)
  uint32_t updatePmt(ISectionManager* manager, unsigned short value) override;
  uint32_t updateDsmccDii(ISectionManager* manager, unsigned short value) override;
  uint32_t updateDsmccDdb(ISectionManager* manager, unsigned short value) override;
  uint32_t updateDsmccDescriptorList(ISectionManager* manager, unsigned short value) override;

 private:
  struct CarouselEntry {
    unsigned short pid;
    unsigned char component_tag;
  };
  // The listeners of one subscribed carousel. Each carousel has its own, because the section
  // server drops an observer's pending events when it is unsubscribed on the dispatch thread:
  // listeners shared by all carousels would lose the events of the carousels that stay.
  struct CarouselListeners {
    explicit CarouselListeners(ICoreAribDsmccUpdate* owner) : dii(owner), ddb(owner), list(owner) {}
    CCoreAribDsmccDsmccDiiEventListener dii;
    CCoreAribDsmccDsmccDdbEventListener ddb;
    CCoreAribDsmccDsmccDescriptorListEventListener list;
  };
  struct Subscription {
    unsigned short pid;
    std::unique_ptr<CarouselListeners> listeners;
  };

  // Subscribes the DII, DDB and descriptor-list managers of pid; all or none.
  uint32_t subscribeCarousel(unsigned short pid, CarouselListeners* listeners);
  uint32_t unsubscribeCarousel(unsigned short pid, CarouselListeners* listeners);
  // Brings the subscriptions in line with the carousel list, one thread at a time and never
  // with the data lock held. On the dispatch thread it does not wait: when another thread is
  // at it, that thread takes the new list along. Gives the last subscription result.
  uint32_t reconcile();
  // The next subscription to make or drop (data lock held); false when none is left.
  bool nextChange(unsigned short* pid, bool* add);
  // Copies the PMT and rebuilds the carousel table; the fresh carousels go to *list.
  uint32_t takePmt(ISectionManager* manager, std::vector<DsmccInfo>* list);
  DsmccInfo* findCarousel(unsigned short pid);
  DdbNode* findNode(DsmccInfo& info, unsigned short moduleId);
  bool tagPid(unsigned char componentTag, unsigned short* pid);
  void post(uint32_t type, uint32_t value);

  [[maybe_unused]] CCoreAribFactory* factory_;
  CSectionServer* server_;
  CLMutex data_lock_;
  // Everything below is guarded by data_lock_.
  bool running_ = false;
  bool collecting_ = false;
  unsigned short program_number_ = kNoProgram;
  std::unique_ptr<unsigned char[]> pmt_;
  uint32_t pmt_length_ = 0;
  std::vector<CarouselEntry> carousel_table_;
  // Component tags subscribed before a PMT listed them; their carousels are listed (and
  // subscribed) when a PMT does.
  std::bitset<256> awaited_tags_;
  std::vector<DsmccInfo> carousels_;
  std::unique_ptr<CUNotificationCenter> center_;
  std::unique_ptr<CUNotification> notification_;
  IPDRecorder* recorder_ = nullptr;                          // one reference held
  std::vector<Subscription> subscribed_;                     // carousels subscribed now
  std::vector<std::pair<unsigned short, uint32_t>> failed_;  // listed, subscription failed
  // Held while subscriptions change; taken after the data lock is released, never before.
  std::mutex subscription_lock_;
  std::atomic<bool> pending_{false};
  std::unique_ptr<CCoreAribDsmccPmtEventListener> pmt_listener_;
};

// The component's interface object: forwards every call.
class CCoreAribDsmccInterface : public CCoreComponentInterfaceT<ICoreAribDsmcc, CCoreAribDsmcc> {
 public:
  using CCoreComponentInterfaceT::CCoreComponentInterfaceT;
  static ICoreComponentBase* createInterface(CCoreComponentBase* component);
  static uint32_t destroyInterface(ICoreComponentBase* object);

  IUNotificationCenter* getNotificationCenter() override;
  uint32_t start() override;
  uint32_t stop() override;
  uint32_t startCollect() override;
  uint32_t stopCollect() override;
  uint32_t subscribe(unsigned short pid) override;
  uint32_t unsubscribe(unsigned short pid) override;
  uint32_t subscribe(unsigned char componentTag) override;
  uint32_t unsubscribe(unsigned char componentTag) override;
  uint32_t getPmtSize(uint32_t* size, unsigned short programNumber) override;
  uint32_t getDsmccDiiSize(uint32_t* size, unsigned short pid) override;
  uint32_t getDsmccDdbSize(uint32_t* size, unsigned short pid, unsigned short moduleId) override;
  uint32_t getDsmccDescriptorListSize(uint32_t* size, unsigned short pid) override;
  uint32_t copyPmtData(unsigned char* buffer, uint32_t* length,
                       unsigned short programNumber) override;
  uint32_t copyDsmccDiiData(unsigned char* buffer, uint32_t* length, unsigned short pid) override;
  uint32_t copyDsmccDdbData(unsigned char* buffer, uint32_t* length, unsigned short pid,
                            unsigned short moduleId) override;
  uint32_t copyDsmccDescriptorListData(unsigned char* buffer, uint32_t* length,
                                       unsigned short pid) override;
  uint32_t getDsmccDiiSize(uint32_t* size, unsigned char componentTag) override;
  uint32_t getDsmccDdbSize(uint32_t* size, unsigned char componentTag,
                           unsigned short moduleId) override;
  uint32_t copyDsmccDiiData(unsigned char* buffer, uint32_t* length,
                            unsigned char componentTag) override;
  uint32_t copyDsmccDdbData(unsigned char* buffer, uint32_t* length, unsigned char componentTag,
                            unsigned short moduleId) override;
};

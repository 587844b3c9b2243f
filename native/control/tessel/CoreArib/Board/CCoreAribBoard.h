// The bulletin-board component: the SI prime TS from the BIT and the board's references and
// messages from the NBIT, paired by information id and handed out as board records.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "CTesselBoardInformation.h"
#include "native/control/tessel/Core/CCoreComponentBase.h"
#include "native/control/tessel/CoreArib/SectionServer/ISectionManager.h"
#include "native/control/tessel/lib/base/CLMutex.h"
#include "native/control/tessel/lib/base/CUNotificationCenter.h"

class CCoreAribFactory;
class CSectionServer;
class IUList;

class ICoreAribBoard : public ICoreComponentBase {
 public:
  virtual IUNotificationCenter* getNotificationCenter() = 0;
  virtual uint32_t startBIT() = 0;
  virtual uint32_t stopBIT() = 0;
  virtual uint32_t startNBIT() = 0;
  virtual uint32_t stopNBIT() = 0;
  virtual uint32_t getSIPrimeTSInfomation(unsigned short* networkId,
                                          unsigned short* transportStreamId) = 0;
  virtual uint32_t getBoardInformation(IUList* list) = 0;
};

class IBoardEventHandler {
 public:
  virtual ~IBoardEventHandler() {}
  virtual uint32_t updateBit(const CBit* bit) = 0;
  virtual uint32_t updateNbitRef(const CNbit* nbit) = 0;
  virtual uint32_t partialNbitRef(const CNbit* nbit) = 0;
  virtual uint32_t updateNbitMsg(const CNbit* nbit) = 0;
  virtual uint32_t partialNbitMsg(const CNbit* nbit) = 0;
};

struct CoreAribBoardInformationRef {
  unsigned short original_network_id;
  unsigned short information_id;
  unsigned char information_type;
  unsigned char number_of_keys;  // of the key ids held, at most two
  unsigned short key_id[CTesselBoardInformation::kMaxKeys];
  unsigned short title_length;
  unsigned char title[CTesselBoardInformation::kMaxTitle];
};

struct CoreAribBoardInformationMsg {
  unsigned short information_id;
  unsigned char information_type;
  unsigned char number_of_keys;
  unsigned short key_id[CTesselBoardInformation::kMaxKeys];
  unsigned short text_length;
  unsigned char text[CTesselBoardInformation::kMaxText];
};

class CCoreAribBoard : public CCoreComponentBase, public IBoardEventHandler {
 public:
  static const CCoreComponentType s_componentType_;
  static constexpr unsigned kMaxEntries = 50;
  static constexpr unsigned kMaxTextPerDescriptor = 200;

  class CEventListener : public IEventObserver {
   public:
    explicit CEventListener(IBoardEventHandler* handler) : handler_(handler) {}

   protected:
    IBoardEventHandler* handler_;
  };
  class CBitListener : public CEventListener {
   public:
    using CEventListener::CEventListener;
    uint32_t update(ISectionManager* manager, unsigned short, unsigned char) override;
  };
  class CNbitListener : public CEventListener {
   public:
    CNbitListener(IBoardEventHandler* handler, bool reference)
        : CEventListener(handler), reference_(reference) {}
    uint32_t update(ISectionManager* manager, unsigned short, unsigned char) override;
    uint32_t partial(ISectionManager* manager, unsigned short, unsigned char) override;

   private:
    bool reference_;
  };

  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);
  CCoreAribBoard(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribBoard() override;

  uint32_t init() override;
  uint32_t fin() override;
  void release() override { delete this; }
  bool isRunning() override;

  IUNotificationCenter* getNotificationCenter();
  uint32_t startBIT();
  uint32_t stopBIT();
  uint32_t startNBIT();
  uint32_t stopNBIT();
  uint32_t getSIPrimeTSInfomation(unsigned short* networkId, unsigned short* transportStreamId);
  uint32_t getBoardInformation(IUList* list);

  // ---- IBoardEventHandler (dispatch thread)
  uint32_t updateBit(const CBit* bit) override;
  uint32_t updateNbitRef(const CNbit* nbit) override;
  uint32_t partialNbitRef(const CNbit*) override { return 0; }
  uint32_t updateNbitMsg(const CNbit* nbit) override;
  uint32_t partialNbitMsg(const CNbit*) override { return 0; }

 private:
  // Posts the board notification when a reference and a message share an information id
  // (board lock held).
  void notify();
  const CoreAribBoardInformationMsg* findMessage(unsigned short informationId) const;

  [[maybe_unused]] CCoreAribFactory* factory_;
  CSectionServer* server_;
  CBitListener bit_listener_{this};
  CNbitListener reference_listener_{this, true};
  CNbitListener message_listener_{this, false};
  std::unique_ptr<CUNotificationCenter> center_;
  CUNotification notification_;
  // Guards everything below; held while the notification is posted, so an observer may read
  // the board from inside it (the lock is recursive).
  mutable CLMutex board_lock_;
  // Held across the running check and the BIT subscription or unsubscription, so that two
  // starts never both subscribe. The dispatch thread never takes it, so an unsubscription
  // may wait for that thread while holding it (order: BIT lock, then board lock).
  CLMutex bit_lock_;
  bool running_ = false;
  unsigned short prime_network_id_ = 0;
  unsigned short prime_transport_stream_id_ = 0;
  std::unique_ptr<std::array<CoreAribBoardInformationRef, kMaxEntries>> references_;
  unsigned char reference_count_ = 0;
  std::unique_ptr<std::array<CoreAribBoardInformationMsg, kMaxEntries>> messages_;
  unsigned char message_count_ = 0;
};

class CCoreAribBoardInterface : public CCoreComponentInterfaceT<ICoreAribBoard, CCoreAribBoard> {
 public:
  using CCoreComponentInterfaceT::CCoreComponentInterfaceT;
  static ICoreComponentBase* createInterface(CCoreComponentBase* component);
  static uint32_t destroyInterface(ICoreComponentBase* object);

  IUNotificationCenter* getNotificationCenter() override;
  uint32_t startBIT() override;
  uint32_t stopBIT() override;
  uint32_t startNBIT() override;
  uint32_t stopNBIT() override;
  uint32_t getSIPrimeTSInfomation(unsigned short* networkId,
                                  unsigned short* transportStreamId) override;
  uint32_t getBoardInformation(IUList* list) override;
};

// ---- linked descriptions

// Receives every complete set of LDT sections (one per original service id) of the followed
// transport stream, on the dispatch thread; the sections are valid during the call.
class CCoreAribLdtCollectionObserver {
 public:
  virtual uint32_t update(unsigned short originalServiceId, const CLdt** sections,
                          uint32_t count) = 0;
  virtual ~CCoreAribLdtCollectionObserver() {}
};

class ICoreAribLdtCollector : public ICoreComponentBase {
 public:
  // The key is the transport_stream_id of the LDTs to follow.
  virtual uint32_t start(unsigned short originalServiceId,
                         CCoreAribLdtCollectionObserver* observer) = 0;
  virtual uint32_t stop() = 0;
};

class CCoreAribLdtCollector : public CCoreComponentBase {
 public:
  static const CCoreComponentType s_componentType_;
  static constexpr unsigned short kStopped = 0xFFFF;

  class CCoreAribLdtEventListener : public IEventObserver {
   public:
    explicit CCoreAribLdtEventListener(CCoreAribLdtCollector* owner) : owner_(owner) {}
    uint32_t update(ISectionManager* manager, unsigned short ext, unsigned char) override;

   private:
    CCoreAribLdtCollector* owner_;
  };

  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);
  CCoreAribLdtCollector(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribLdtCollector() override;

  uint32_t init() override;
  uint32_t fin() override;
  void release() override { delete this; }
  bool isRunning() override;

  uint32_t start(unsigned short originalServiceId, CCoreAribLdtCollectionObserver* observer);
  uint32_t stop();

 private:
  uint32_t deliver(ISectionManager* manager, unsigned short originalServiceId);

  [[maybe_unused]] CCoreAribFactory* factory_;
  CSectionServer* server_;
  CCoreAribLdtEventListener listener_{this};
  // Observer and key are set before the subscription, so that a delivery made at once finds
  // them; deliveries hold the lock while they call the observer.
  CLMutex lock_;
  CCoreAribLdtCollectionObserver* observer_ = nullptr;
  unsigned short key_ = kStopped;
};

class CCoreAribLdtCollectorInterface
    : public CCoreComponentInterfaceT<ICoreAribLdtCollector, CCoreAribLdtCollector> {
 public:
  using CCoreComponentInterfaceT::CCoreComponentInterfaceT;
  static ICoreComponentBase* createInterface(CCoreComponentBase* component);
  static uint32_t destroyInterface(ICoreComponentBase* object);
  uint32_t start(unsigned short originalServiceId,
                 CCoreAribLdtCollectionObserver* observer) override;
  uint32_t stop() override;
};

// Service selection: turns a channel record into a playing service. It follows the PAT to
// the service's PMT PID, points the section server's PMT filter at it, hands the PMT's PCR
// PID to the section demuxer and applies the PMT's parental rate to the outputs. Progress is
// a six-state machine reported on the component's own notification center.
#pragma once

#include <cstdint>

#include "native/control/tessel/Core/CCoreComponentBase.h"
#include "native/control/tessel/CoreArib/SectionServer/ISectionManager.h"
#include "native/control/tessel/Tessel/CTesselChannel.h"
#include "native/control/tessel/lib/base/CLMutex.h"
#include "native/control/tessel/lib/base/CUNotification.h"

class CCoreAribFactory;
class CSectionServer;
class CUNotificationCenter;
class IUNotificationCenter;
class IPDSectionDemuxer;
class IPDAudioOutControl;
class IPDVideoOutControl;
class CPat;
class CPmt;
class CCoreAribService;

// What a stream gives the service with a channel.
struct AdditionalChannelInformation {
  uint8_t oneSegment;  // the channel is a one-segment service
  uint16_t pmtPid;     // 0 when none is given
};

class ICoreAribService : public ICoreComponentBase {
 public:
  virtual uint32_t submit() = 0;
  virtual uint32_t unsubmit() = 0;
  virtual uint32_t setService(CTesselChannel* channel, AdditionalChannelInformation* info) = 0;
  virtual uint32_t start() = 0;
  virtual uint32_t stop() = 0;
  // The playing channel in Playing, the requested one in Tuning, else null.
  virtual const CTesselChannel* getCurrentService() = 0;
  // The program numbers of the last PAT (room for 48) and their count.
  virtual uint32_t getServicesInPAT(unsigned short* numbers, unsigned int* count) = 0;
  virtual int32_t getCurrentState() = 0;
  virtual uint32_t getError() = 0;
  virtual unsigned short getPcrPid() = 0;
  virtual uint32_t setPcrPid(unsigned short pid) = 0;
  virtual uint32_t setRestrictionRate(unsigned char rate) = 0;
  virtual uint32_t getParentalRate(unsigned char* rate) = 0;
  virtual uint32_t suspendParentalControl(bool suspend) = 0;
  virtual uint32_t isSuspendedParentalControl(bool* suspended) = 0;
  // Null in Tuning and Playing: observers register before the service is started.
  virtual IUNotificationCenter* getNotificationCenter() = 0;
};

// One state of the machine. The base is state 0 ("Invalid") and refuses what its
// subclasses do not override with 0xC0030008.
class CCoreAribServiceState {
 public:
  CCoreAribServiceState(CCoreAribService* service, int32_t number)
      : service_(service), number_(number) {}
  virtual ~CCoreAribServiceState() {}
  virtual uint32_t setPDLayer(IPDLayer* layer);
  virtual uint32_t unsetPDLayer();
  virtual uint32_t submit();
  virtual uint32_t unsubmit();
  virtual uint32_t setService(CTesselChannel* channel);
  virtual uint32_t start();
  virtual uint32_t stop();
  virtual uint32_t updatePAT(const CPat* pat);
  virtual uint32_t updatePMT(const CPmt* pmt);
  virtual uint32_t timeoutPAT();
  virtual uint32_t timeoutPMT();
  virtual uint32_t recoveryPAT();
  virtual uint32_t setRestrictionRate(unsigned char rate);
  virtual uint32_t getParentalRate(unsigned char* rate);
  virtual uint32_t suspendParentalControl(bool suspend);
  virtual const char* getStateName() { return "Invalid"; }
  int32_t number() const { return number_; }

 protected:
  CCoreAribService* service_;
  int32_t number_;
};

class CCoreAribServiceStateNotSubmit : public CCoreAribServiceState {
 public:
  using CCoreAribServiceState::CCoreAribServiceState;
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;
  uint32_t submit() override;
  uint32_t setService(CTesselChannel* channel) override;
  const char* getStateName() override { return "NotSubmit"; }
};

class CCoreAribServiceStateIdle : public CCoreAribServiceState {
 public:
  using CCoreAribServiceState::CCoreAribServiceState;
  uint32_t unsubmit() override;
  uint32_t setService(CTesselChannel* channel) override;
  uint32_t start() override;
  const char* getStateName() override { return "Idle"; }
};

// Tuning and Playing share the parental operations and stop.
class CCoreAribServiceStateActive : public CCoreAribServiceState {
 public:
  using CCoreAribServiceState::CCoreAribServiceState;
  uint32_t stop() override;
  uint32_t setRestrictionRate(unsigned char rate) override;
  uint32_t getParentalRate(unsigned char* rate) override;
  uint32_t suspendParentalControl(bool suspend) override;
};

class CCoreAribServiceStateTuning : public CCoreAribServiceStateActive {
 public:
  using CCoreAribServiceStateActive::CCoreAribServiceStateActive;
  uint32_t updatePAT(const CPat* pat) override;
  uint32_t updatePMT(const CPmt* pmt) override;
  uint32_t timeoutPAT() override;
  uint32_t timeoutPMT() override;
  uint32_t recoveryPAT() override;
  const char* getStateName() override { return "Tuning"; }
};

class CCoreAribServiceStatePlaying : public CCoreAribServiceStateActive {
 public:
  using CCoreAribServiceStateActive::CCoreAribServiceStateActive;
  uint32_t updatePAT(const CPat* pat) override;
  uint32_t updatePMT(const CPmt* pmt) override;
  uint32_t timeoutPAT() override;
  uint32_t timeoutPMT() override;
  const char* getStateName() override { return "Playing"; }
};

class CCoreAribServiceStateServiceNotFound : public CCoreAribServiceState {
 public:
  using CCoreAribServiceState::CCoreAribServiceState;
  uint32_t stop() override;
  const char* getStateName() override { return "NotFound"; }
};

class CCoreAribServicePATEventListener : public IEventObserver {
 public:
  explicit CCoreAribServicePATEventListener(CCoreAribService* service) : service_(service) {}
  uint32_t update(ISectionManager* manager, unsigned short, unsigned char) override;
  uint32_t timeout(ISectionManager* manager, unsigned short, unsigned char) override;
  uint32_t recovery(ISectionManager* manager, unsigned short, unsigned char) override;

 private:
  CCoreAribService* service_;
};

class CCoreAribServicePMTEventListener : public IEventObserver {
 public:
  explicit CCoreAribServicePMTEventListener(CCoreAribService* service) : service_(service) {}
  uint32_t update(ISectionManager* manager, unsigned short, unsigned char) override;
  uint32_t timeout(ISectionManager* manager, unsigned short, unsigned char) override;

 private:
  CCoreAribService* service_;
};

class CCoreAribService : public CCoreComponentBase {
 public:
  static const CCoreComponentType kType;  // {0, 2, "CoreArib::Service"}
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);

  enum eState : int32_t {
    STATE_INVALID = 0,
    STATE_NOT_SUBMIT = 1,
    STATE_IDLE = 2,
    STATE_TUNING = 3,
    STATE_PLAYING = 4,
    STATE_NOT_FOUND = 5,
  };
  // Notification types on the component's center.
  enum eNotification : uint32_t {
    NOTIFY_STATE = 0,
    NOTIFY_PAT = 1,
    NOTIFY_PMT = 2,
    NOTIFY_PARENTAL_RATE = 3,
  };
  static constexpr unsigned kMaxPatServices = 48;

  uint32_t init() override;
  uint32_t fin() override;
  void release() override { delete this; }
  bool isRunning() override;
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;

  // ICoreAribService, each under the component lock.
  uint32_t submit();
  uint32_t unsubmit();
  uint32_t setService(CTesselChannel* channel, AdditionalChannelInformation* info);
  uint32_t start();
  uint32_t stop();
  const CTesselChannel* getCurrentService();
  uint32_t getServicesInPAT(unsigned short* numbers, unsigned int* count);
  int32_t getCurrentState();
  uint32_t getError();
  unsigned short getPcrPid();
  uint32_t setPcrPid(unsigned short pid);
  uint32_t setRestrictionRate(unsigned char rate);
  uint32_t getParentalRate(unsigned char* rate);
  uint32_t suspendParentalControl(bool suspend);
  uint32_t isSuspendedParentalControl(bool* suspended);
  IUNotificationCenter* getNotificationCenter();

  // Section events from the listeners, on the dispatch thread.
  uint32_t onPAT(const CPat* pat);
  uint32_t onPMT(const CPmt* pmt);
  void onPATTimeout();
  void onPATRecovery();
  void onPMTTimeout();

  // The program number and PMT PID of `serviceId` in the PAT (0x1FFF: not there).
  void findServiceInPAT(const CPat* pat, unsigned short serviceId, unsigned short* programNumber,
                        unsigned short* pmtPid) const;

 private:
  friend class CCoreAribServiceState;
  friend class CCoreAribServiceStateNotSubmit;
  friend class CCoreAribServiceStateIdle;
  friend class CCoreAribServiceStateActive;
  friend class CCoreAribServiceStateTuning;
  friend class CCoreAribServiceStatePlaying;
  friend class CCoreAribServiceStateServiceNotFound;

  CCoreAribService(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribService() override;

  CCoreAribServiceState* state() const { return states_[state_ < 0 ? 0 : state_]; }
  // Sets the state and posts it with `value` as type 0.
  void post(int32_t state, uint32_t value);
  void postType(uint32_t type, uint32_t value);
  // Error E, state 5 and its posting, then error 0 and state 3.
  void failThroughNotFound(uint32_t error);
  void recordServices(const CPat* pat);
  // Shows or blocks both outputs for the rate and restriction and stores them; the caller
  // holds the parental lock.
  void updateParentalControl(unsigned char rate, unsigned char restriction);
  // The PMT's parental rate, PCR PID and its notifications.
  void takePMT(const CPmt* pmt);
  // Subscribe and unsubscribe with the component lock released (an unsubscriber waits for
  // the dispatch thread, which may be waiting for the lock).
  uint32_t subscribeUnlocked(TesselSectionType type, IEventObserver* observer);
  uint32_t unsubscribeUnlocked(TesselSectionType type, IEventObserver* observer);
  bool ignoresPat() const { return one_segment_ || pmt_pid_given_; }
  void releaseDevices();

  [[maybe_unused]] CCoreAribFactory* factory_;
  CSectionServer* server_;
  IPDSectionDemuxer* demuxer_ = nullptr;
  CUNotificationCenter* center_ = nullptr;
  CUNotification* notifications_[4] = {};
  CCoreAribServicePATEventListener* pat_listener_ = nullptr;
  CCoreAribServicePMTEventListener* pmt_listener_ = nullptr;
  CCoreAribServiceState* states_[6] = {};
  int32_t state_ = -1;
  uint32_t pat_service_count_ = 0;
  unsigned short pat_services_[kMaxPatServices] = {};
  CTesselChannel playing_;
  CTesselChannel requested_;
  unsigned short pmt_pid_ = 0;
  unsigned short pcr_pid_ = 0xFFFF;
  uint8_t pmt_pid_known_ = 0;
  uint8_t pmt_subscribed_ = 0;
  uint8_t pat_subscribed_ = 0;
  uint8_t one_segment_ = 0;
  uint8_t pmt_pid_given_ = 0;
  unsigned char restriction_rate_ = 0xFF;
  unsigned char parental_rate_ = 0xFF;
  uint8_t suspended_ = 0;
  CLMutex* parental_lock_ = nullptr;
  IPDAudioOutControl* audio_out_ = nullptr;
  IPDVideoOutControl* video_out_ = nullptr;
  uint32_t error_ = 0;
  bool in_event_ = false;  // a section event runs on the dispatch thread
};

class CCoreAribServiceInterface
    : public CCoreComponentInterfaceT<ICoreAribService, CCoreAribService> {
 public:
  using CCoreComponentInterfaceT::CCoreComponentInterfaceT;
  static ICoreComponentBase* createInterface(CCoreComponentBase* component);
  static uint32_t destroyInterface(ICoreComponentBase* object);

  uint32_t submit() override { return component_->submit(); }
  uint32_t unsubmit() override { return component_->unsubmit(); }
  uint32_t setService(CTesselChannel* channel, AdditionalChannelInformation* info) override {
    return component_->setService(channel, info);
  }
  uint32_t start() override { return component_->start(); }
  uint32_t stop() override { return component_->stop(); }
  const CTesselChannel* getCurrentService() override { return component_->getCurrentService(); }
  uint32_t getServicesInPAT(unsigned short* numbers, unsigned int* count) override {
    return component_->getServicesInPAT(numbers, count);
  }
  int32_t getCurrentState() override { return component_->getCurrentState(); }
  uint32_t getError() override { return component_->getError(); }
  unsigned short getPcrPid() override { return component_->getPcrPid(); }
  uint32_t setPcrPid(unsigned short pid) override { return component_->setPcrPid(pid); }
  uint32_t setRestrictionRate(unsigned char rate) override {
    return component_->setRestrictionRate(rate);
  }
  uint32_t getParentalRate(unsigned char* rate) override {
    return component_->getParentalRate(rate);
  }
  uint32_t suspendParentalControl(bool suspend) override {
    return component_->suspendParentalControl(suspend);
  }
  uint32_t isSuspendedParentalControl(bool* suspended) override {
    return component_->isSuspendedParentalControl(suspended);
  }
  IUNotificationCenter* getNotificationCenter() override {
    return component_->getNotificationCenter();
  }
};

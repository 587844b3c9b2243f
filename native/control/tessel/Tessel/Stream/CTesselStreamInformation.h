// The stream information: follows the present/following events of a group of services from
// the core's collector, keeps the TOT's date and time, and re-posts the service's PMT and
// parental-rate events on the layer's center.
#pragma once

#include <atomic>

#include "native/control/tessel/Tessel/Stream/ITesselStreamInformation.h"
#include "native/control/tessel/Tessel/System/CTesselUnknown.h"
#include "native/control/tessel/lib/base/CLMutex.h"
#include "native/control/tessel/lib/base/CUNotification.h"
#include "native/control/tessel/lib/epg/CEPGEvent.h"

class ICoreFactory;
class ICoreAribService;
class ICoreAribEitCollector;
class ICoreAribTotReceiver;
class CUNotificationCenter;
class IUList;
class IUNotification;

// One followed service with its present, next and up to eight following events.
class CCurrentNextEventGroupNode : public IUContainerContent {
 public:
  static constexpr unsigned kFollowing = 8;

  explicit CCurrentNextEventGroupNode(unsigned short serviceId) : service_id_(serviceId) {}
  bool operator==(IUContainerContent const&) const override { return false; }
  bool operator<(IUContainerContent const&) const override { return false; }
  bool operator>(IUContainerContent const&) const override { return false; }

  uint32_t initialize();
  unsigned short serviceId() const { return service_id_; }
  CEPGEvent* current() { return &events_[0]; }
  CEPGEvent* next() { return &events_[1]; }
  CEPGEvent* following() { return &events_[2]; }
  uint32_t followingCount() const { return following_count_; }
  void setFollowingCount(uint32_t n) { following_count_ = n; }
  void clearEvents();

 private:
  unsigned short service_id_;
  uint32_t following_count_ = 0;
  CEPGEvent events_[2 + kFollowing];
};

class CTesselStreamInformation : public ITesselStreamInformation, public CTesselUnknown {
 public:
  explicit CTesselStreamInformation(CTesselStatus* status) : CTesselUnknown(status) {}
  ~CTesselStreamInformation() override;

  TESSEL_UNKNOWN_FORWARD

  // Finds the service, EIT collector and TOT receiver and registers on their centers;
  // 0xC004000A when the service, the collector or memory is missing.
  long initialize(ICoreFactory* factory, CUNotificationCenter* center);
  // Empties the group and forgets the core; events that still arrive are dropped.
  long finalize();

  TesselStandard getTesselStandard() const override;
  unsigned short getCurrentServiceId() const override;
  long getDate(unsigned char* out) const override;
  long getCurrentEventInformation(unsigned short serviceId, CEPGEvent* out) const override;
  long getNextEventInformation(unsigned short serviceId, CEPGEvent* out) const override;
  long getFollowingNextEventInformation(unsigned short serviceId, CEPGEvent* out,
                                        unsigned int capacity, unsigned int* count) const override;
  long setRestrictionRate(unsigned char rate) override;
  long getParentalRate(unsigned char* rate) const override;
  long suspendParentalControl(bool suspend) override;
  long isSuspendedParentalControl(bool* suspended) const override;

  // The service group, used by the streams.
  bool containsServiceInServiceGroup(unsigned short serviceId) const;
  long addServiceToServiceGroup(unsigned short serviceId);
  long removeServiceFromServiceGroup(unsigned short serviceId);

 private:
  static void onService(void* context, IUNotification* notification);
  static void onEit(void* context, IUNotification* notification);
  static void onTot(void* context, IUNotification* notification);
  // The node of a service; under the group lock.
  CCurrentNextEventGroupNode* find(unsigned short serviceId) const;
  long copyEvent(unsigned short serviceId, int which, CEPGEvent* out) const;

  // Written by initialize and finalize on the caller's thread, read on the posting threads.
  std::atomic<ICoreFactory*> factory_{nullptr};
  std::atomic<ICoreAribService*> service_{nullptr};
  std::atomic<ICoreAribEitCollector*> eit_{nullptr};
  std::atomic<ICoreAribTotReceiver*> tot_{nullptr};
  CUNotificationCenter* center_ = nullptr;
  CUNotification events_note_{nullptr, 20, 0};
  CUNotification parental_note_{nullptr, 22, 0};
  CUNotification date_note_{nullptr, 23, 0xFFFFFFFF};
  CUNotification pmt_note_{nullptr, 24, 0};
  mutable CLMutex group_lock_;  // guards the group, its nodes and the date
  IUList* group_ = nullptr;
  unsigned char date_[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
};

/*
 * Stores the time bytes of each complete TOT and posts a notification for it, or for a timeout.
 * The listener forwards section events to onTot() and onTimeout(), which run on the dispatch
 * thread, while other threads start, stop and read. state_lock_ covers starting and stopping, and
 * record_lock_ covers the stored bytes. They are separate because stopReceive() holds state_lock_
 * while it waits for a running delivery, which needs record_lock_.
 */
#include "CCoreAribTotReceiver.h"

#include <cstring>
#include <new>

#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/CoreAribComponentUtil.h"
#include "native/control/tessel/CoreArib/SectionServer/CPsiTables.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"

namespace core = zeph::core;

const CCoreComponentType CCoreAribTotReceiver::kType{0, 10, "CoreArib::TotReceiver"};

uint32_t CCoreAribTotEventListener::update(ISectionManager* manager, unsigned short,
                                           unsigned char) {
  return owner_->onTot(manager);
}

uint32_t CCoreAribTotEventListener::timeout(ISectionManager*, unsigned short, unsigned char) {
  return owner_->onTimeout();
}

CCoreComponentBase* CCoreAribTotReceiver::create(CCoreAribFactory* factory,
                                                 CSectionServer* server) {
  return new (std::nothrow) CCoreAribTotReceiver(factory, server);
}

CCoreAribTotReceiver::CCoreAribTotReceiver(CCoreAribFactory* factory, CSectionServer* server)
    : CCoreComponentBase(
          kType, &core::createInterfaceOf<CCoreAribTotReceiverInterface, CCoreAribTotReceiver>,
          &core::destroyInterfaceObject),
      factory_(factory),
      server_(server) {}

CCoreAribTotReceiver::~CCoreAribTotReceiver() { fin(); }

uint32_t CCoreAribTotReceiver::init() {
  listener_.reset(new (std::nothrow) CCoreAribTotEventListener(this));
  center_.reset(new (std::nothrow) core::LockedNotificationCenter);
  notification_.reset(new (std::nothrow) CUNotification);
  // The three allocations are checked together, and the base class is initialised only when the
  // center is ready. If a step does not give kOk, all three objects are freed again.
  uint32_t r = listener_ && center_ && notification_ ? center_->initialize(2, 0) : core::kNoMemory;
  if (r == core::kOk) r = CCoreComponentBase::init();
  if (r != core::kOk) {
    listener_.reset();
    center_.reset();
    notification_.reset();
    return core::failed(r) ? core::kNoMemory : r;
  }
  {
    CLLocker lock(&record_lock_);
    // Back to all 0xFF, so a component initialised again does not show the time of its earlier
    // run.
    record_ = CCoreAribDateTimeInformation{};
  }
  notification_->setSender(getInterface());
  return core::kOk;
}

uint32_t CCoreAribTotReceiver::fin() {
  // A subscription left behind would deliver to a freed listener.
  if (running_) stopReceive();
  const uint32_t r = CCoreComponentBase::fin();
  listener_.reset();
  center_.reset();
  notification_.reset();
  return r;
}

uint32_t CCoreAribTotReceiver::startReceive() {
  CLLocker lock(&state_lock_);
  if (running_) return core::kWrongState;
  if (!listener_ || !server_) return core::kWrongState;
  const uint32_t r = server_->subscribe(TesselSectionType_TOT, listener_.get(), 0);
  if (core::failed(r)) return r;
  running_ = true;
  return r;
}

uint32_t CCoreAribTotReceiver::stopReceive() {
  CLLocker lock(&state_lock_);
  if (!running_) return core::kWrongState;
  // Waits until no delivery to the listener runs.
  const uint32_t r = server_->unsubscribe(TesselSectionType_TOT, listener_.get(), 0);
  // After a failed unsubscribe the receiver still counts as running, so stopReceive() can be tried
  // again.
  if (!core::failed(r)) running_ = false;
  return r;
}

// Gives kOk before the first TOT as well, with all bytes 0xFF, so callers must look at the bytes
// to know whether a time has arrived.
uint32_t CCoreAribTotReceiver::getLatestDateTimeInformation(CCoreAribDateTimeInformation* out) {
  if (!out) return core::kNullPointer;
  CLLocker lock(&record_lock_);
  *out = record_;
  return core::kOk;
}

uint32_t CCoreAribTotReceiver::onTot(ISectionManager* manager) {
  const CTot* tot = nullptr;
  if (!manager || manager->getSection(&tot) != 0 || !tot) return core::kOk;
  unsigned char length = 0;
  const unsigned char* time = tot->getJstTime(&length);
  // A TOT without its whole JST_time leaves the stored time and tells nobody.
  if (!time || length < sizeof record_.bytes) return core::kOk;
  {
    CLLocker lock(&record_lock_);
    // Takes the first five bytes; a length of 4 was turned away above.
    std::memcpy(record_.bytes, time, sizeof record_.bytes);
  }
  // Posted after the record is written and its lock released, so an observer that reads the time
  // gets this TOT or a later one.
  post(NOTIFY_RECEIVED);
  return core::kOk;
}

// The stored time stays as it was.
uint32_t CCoreAribTotReceiver::onTimeout() {
  post(NOTIFY_TIMEOUT);
  return core::kOk;
}

// One notification object serves both types, so its type holds only until the next post.
void CCoreAribTotReceiver::post(uint32_t type) {
  if (!center_ || !notification_) return;
  notification_->setType(type);
  center_->postNotification(notification_.get());
}

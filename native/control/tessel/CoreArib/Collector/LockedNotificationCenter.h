// A notification center whose observers may be added and removed on one thread while another
// posts: every operation holds the center's own recursive lock, so an observer removed is
// never called once removeObserver has returned.
#pragma once

#include "native/control/tessel/lib/base/CLMutex.h"
#include "native/control/tessel/lib/base/CUNotificationCenter.h"

namespace zeph::core {

class LockedNotificationCenter : public CUNotificationCenter {
 public:
  uint32_t addObserver(CUNotificationCallback callback, void* context,
                       unsigned int const& key) override {
    CLLocker lock(&lock_);
    return CUNotificationCenter::addObserver(callback, context, key);
  }
  uint32_t removeObserver(CUNotificationCallback callback, void* context,
                          unsigned int const& key) override {
    CLLocker lock(&lock_);
    return CUNotificationCenter::removeObserver(callback, context, key);
  }
  bool hasObserver(CUNotificationCallback callback, void* context,
                   unsigned int const& key) const override {
    CLLocker lock(&lock_);
    return CUNotificationCenter::hasObserver(callback, context, key);
  }
  uint32_t postNotification(CUNotification* notification) override {
    CLLocker lock(&lock_);
    return CUNotificationCenter::postNotification(notification);
  }

 private:
  mutable CLMutex lock_;
};

}  // namespace zeph::core

// A posted notification and the keyed notification center interface.
#pragma once

#include <cstdint>

class IUNotification {
 public:
  virtual ~IUNotification() {}
  virtual const void* getSender() const = 0;
  virtual uint32_t getType() const = 0;
  virtual uint32_t getValue() const = 0;
};

// The context is an untyped pointer, so the callback must know what type was registered with it.
typedef void (*CUNotificationCallback)(void* context, IUNotification* notification);

// A declaration is enough here, since the center passes it by pointer.
class CUNotification;

class IUNotificationCenter {
 public:
  virtual ~IUNotificationCenter() {}
  virtual uint32_t addObserver(CUNotificationCallback callback, void* context,
                               unsigned int const& key) = 0;
  // Takes the same callback, context and key as addObserver, so a caller must keep these three to
  // withdraw a registration.
  virtual uint32_t removeObserver(CUNotificationCallback callback, void* context,
                                  unsigned int const& key) = 0;
  virtual bool hasObserver(CUNotificationCallback callback, void* context,
                           unsigned int const& key) const = 0;
  virtual uint32_t postNotification(CUNotification* notification) = 0;
};

// The object a poster fills and posts; the poster owns it and may reuse it.
#pragma once

#include "IUContainer.h"
#include "IUNotification.h"

// Carries a sender, a type and a value to the observers. The type selects which observers a
// notification center calls; the sender is kept as a bare pointer that is never dereferenced or
// freed here.
class CUNotification : public IUContainerContent, public IUNotification {
 public:
  CUNotification() = default;
  CUNotification(const void* sender, uint32_t type, uint32_t value)
      : sender_(sender), type_(type), value_(value) {}

  const void* getSender() const override { return sender_; }
  uint32_t getType() const override { return type_; }
  uint32_t getValue() const override { return value_; }
  void setSender(const void* sender) { sender_ = sender; }
  void setType(uint32_t type) { type_ = type; }
  void setValue(uint32_t value) { value_ = value; }

  // With every comparison false, a CUList can find a notification only by its address.
  bool operator==(IUContainerContent const&) const override { return false; }
  bool operator<(IUContainerContent const&) const override { return false; }
  bool operator>(IUContainerContent const&) const override { return false; }

 private:
  const void* sender_ = nullptr;
  uint32_t type_ = 0;
  uint32_t value_ = 0;
};

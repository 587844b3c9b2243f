/*
 * Makes and destroys a component's interface object through the function pointers given at
 * construction; fin() nulls interface_, so the destructor's repeat call does nothing.
 */
#include "CCoreComponentBase.h"

#include "CoreResult.h"

CCoreComponentBase::~CCoreComponentBase() { fin(); }

uint32_t CCoreComponentBase::init() {
  interface_ = create_ ? create_(this) : nullptr;
  return interface_ ? zeph::core::kOk : zeph::core::kNoInterface;
}

uint32_t CCoreComponentBase::fin() {
  if (interface_) {
    if (destroy_) destroy_(interface_);
    interface_ = nullptr;
  }
  return zeph::core::kOk;
}

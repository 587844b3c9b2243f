// One core component on the fake platform-device layer, made, initialised and torn down as
// the factory would.
#pragma once

#include <gtest/gtest.h>

#include "native/control/tessel/Core/CCoreComponentBase.h"
#include "tools/fake-pd/fake_pd_layer.h"

class CCoreAribFactory;
class CSectionServer;

namespace core_arib_test {

template <class Component, class Interface>
struct Held {
  CCoreComponentBase* component = nullptr;

  explicit Held(CSectionServer* server = nullptr) {
    component = Component::create(nullptr, server);
    EXPECT_NE(component, nullptr);
    EXPECT_EQ(component->init(), 0u);
  }
  ~Held() {
    component->fin();
    component->release();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  Interface* operator->() const { return dynamic_cast<Interface*>(component->getInterface()); }
  Component* impl() const { return static_cast<Component*>(component); }
};

}  // namespace core_arib_test

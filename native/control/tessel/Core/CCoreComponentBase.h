// The frame every engine component lives in: its type record, the interface object callers
// receive, and the component lock.
#pragma once

#include <cstdint>

#include "native/control/tessel/Core/TesselTypes.h"
#include "native/control/tessel/lib/base/CLMutex.h"

class IPDLayer;

// One static record per component class. Two records denote the same component when
// standard and index are equal; the name is never compared.
struct CCoreComponentType {
  int32_t standard;
  int32_t index;
  const char* name;

  bool sameComponent(const CCoreComponentType& other) const {
    return standard == other.standard && index == other.index;
  }
};

// Base of every component's interface object; the operations of the specific interface
// follow in its subclasses.
class ICoreComponentBase {
 public:
  virtual const CCoreComponentType& type() = 0;
  virtual bool isRunning() = 0;
  virtual ILockObject* getLock() = 0;
  virtual ~ICoreComponentBase() {}
};

class CCoreComponentBase {
 public:
  typedef ICoreComponentBase* (*CreateInterfaceFunc)(CCoreComponentBase* component);
  typedef uint32_t (*DestroyInterfaceFunc)(ICoreComponentBase* object);

  CCoreComponentBase(const CCoreComponentType& type, CreateInterfaceFunc create,
                     DestroyInterfaceFunc destroy)
      : type_(type), create_(create), destroy_(destroy) {}
  CCoreComponentBase(const CCoreComponentBase&) = delete;
  CCoreComponentBase& operator=(const CCoreComponentBase&) = delete;

  // Makes the interface object; 0xC004000A when none was made.
  virtual uint32_t init();
  // Frees the interface object.
  virtual uint32_t fin();
  // Each component frees itself here; the base does nothing.
  virtual void release() {}
  virtual bool isRunning() { return false; }
  virtual uint32_t setPDLayer(IPDLayer* layer) { return 0; }
  virtual uint32_t unsetPDLayer() { return 0; }
  virtual ILockObject* getLock() { return &lock_; }
  virtual ~CCoreComponentBase();

  const CCoreComponentType& type() const { return type_; }
  ICoreComponentBase* getInterface() const { return interface_; }

 private:
  CCoreComponentType type_;
  CreateInterfaceFunc create_;
  DestroyInterfaceFunc destroy_;
  ICoreComponentBase* interface_ = nullptr;
  CLMutex lock_;
};

// The interface object of component class C: forwards type, isRunning and getLock to it.
// Interface classes derive from this and from their specific interface.
template <class Interface, class Component>
class CCoreComponentInterfaceT : public Interface {
 public:
  explicit CCoreComponentInterfaceT(Component* component) : component_(component) {}
  const CCoreComponentType& type() override { return component_->type(); }
  bool isRunning() override { return component_->isRunning(); }
  ILockObject* getLock() override { return component_->getLock(); }

 protected:
  Component* component_;
};

/*
 * Builds a set of components from a table of create functions and gives them one shared section
 * server. initialize() creates the server first, then creates and initialises each component
 * before storing it in the holder slot of its table index. tearDown() undoes a full or partial
 * build, components before server. The base class keeps the holder, looks components up by type
 * and passes the PD layer to them; setPDLayer() needs initialize() to have succeeded, since the
 * server must take the layer first.
 */
#include "CCoreAribFactory.h"

#include <new>

#include "CoreResult.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"

namespace core = zeph::core;

// ---- CCoreFactoryBase

CCoreFactoryBase::~CCoreFactoryBase() { deallocateCoreComponentHolder(); }

bool CCoreFactoryBase::allocateCoreComponentHolder() {
  deallocateCoreComponentHolder();
  // The trailing parentheses null every slot, which lets tearDown() walk a holder that is only
  // partly filled.
  holder_ = new (std::nothrow) CCoreComponentBase*[count_ ? count_ : 1]();
  return holder_ != nullptr;
}

// Frees the pointer array alone. The components in it must already have been released, as
// tearDown() does.
void CCoreFactoryBase::deallocateCoreComponentHolder() {
  delete[] holder_;
  holder_ = nullptr;
}

void CCoreFactoryBase::setCoreComponentAtIndex(uint32_t index, CCoreComponentBase* component) {
  if (holder_ && index < count_) holder_[index] = component;
}

CCoreComponentBase* CCoreFactoryBase::getCoreComponentAtIndex(uint32_t index) const {
  return holder_ && index < count_ ? holder_[index] : nullptr;
}

uint32_t CCoreFactoryBase::setPDLayer(IPDLayer* layer) {
  for (uint32_t i = 0; i < count_; ++i)
    if (CCoreComponentBase* c = getCoreComponentAtIndex(i)) c->setPDLayer(layer);
  layer_ = layer;
  return core::kOk;
}

uint32_t CCoreFactoryBase::unsetPDLayer() {
  for (uint32_t i = 0; i < count_; ++i)
    if (CCoreComponentBase* c = getCoreComponentAtIndex(i)) c->unsetPDLayer();
  layer_ = nullptr;
  return core::kOk;
}

// The first match in slot order wins. When nothing matches, the caller's pointer is set to null.
uint32_t CCoreFactoryBase::getCoreComponentInterfaceWithType(const CCoreComponentType& type,
                                                             ICoreComponentBase** out) {
  if (!out) return core::kNoComponent;
  for (uint32_t i = 0; i < count_; ++i) {
    CCoreComponentBase* c = getCoreComponentAtIndex(i);
    if (c && c->type().sameComponent(type)) {
      *out = c->getInterface();
      return core::kOk;
    }
  }
  *out = nullptr;
  return core::kNoComponent;
}

// ---- CCoreAribFactory

CCoreAribFactory::CCoreAribFactory(TesselStandard standard, std::span<const CreateFunc> table)
    : CCoreFactoryBase(standard, CORE_TYPE_ARIB, static_cast<uint32_t>(table.size())),
      create_funcs_(table) {}

CCoreAribFactory::~CCoreAribFactory() { finalize(); }

// The object must come from new, as in createCoreAribFactory(), and must not be used after this
// call.
void CCoreAribFactory::release() { delete this; }

uint32_t CCoreAribFactory::initialize() {
  if (initialized_) return core::kAlreadyInitialized;
  if (!allocateCoreComponentHolder()) return core::kNoMemory;
  // Every failure below goes through tearDown(), which clears this flag again, so initialize() can
  // be retried.
  initialized_ = true;
  section_server_ = new (std::nothrow) CSectionServer;
  if (!section_server_) {
    tearDown(nullptr);
    return core::kNoMemory;
  }
  uint32_t r = section_server_->initialize();
  if (r != 0) {
    tearDown(nullptr);
    return r;
  }
  for (uint32_t i = 0; i < create_funcs_.size(); ++i) {
    // An empty table entry is treated like a failed creation and ends the whole build with
    // kNoMemory.
    CCoreComponentBase* c = create_funcs_[i] ? create_funcs_[i](this, section_server_) : nullptr;
    if (!c) {
      tearDown(nullptr);
      return core::kNoMemory;
    }
    r = c->init();
    if (core::failed(r)) {
      // This component is not in the holder yet, so it is handed over separately; otherwise it
      // would leak.
      tearDown(c);
      return r;
    }
    setCoreComponentAtIndex(i, c);
  }
  return core::kOk;
}

// The server goes last because the components were given its pointer when created. A component
// whose init() failed still gets fin() before release().
void CCoreAribFactory::tearDown(CCoreComponentBase* failed) {
  for (uint32_t i = 0; i < count(); ++i) {
    if (CCoreComponentBase* c = getCoreComponentAtIndex(i)) {
      c->fin();
      c->release();
      setCoreComponentAtIndex(i, nullptr);
    }
  }
  if (failed) {
    failed->fin();
    failed->release();
  }
  deallocateCoreComponentHolder();
  initialized_ = false;
  if (section_server_) {
    section_server_->finalize();
    delete section_server_;
    section_server_ = nullptr;
  }
}

void CCoreAribFactory::finalize() {
  if (initialized_) {
    tearDown(nullptr);
    return;
  }
  if (section_server_) {
    section_server_->finalize();
    delete section_server_;
    section_server_ = nullptr;
  }
}

uint32_t CCoreAribFactory::setPDLayer(IPDLayer* layer) {
  const uint32_t r = section_server_ ? section_server_->setPDLayer(layer) : core::kNoComponent;
  if (r != 0) {
    // If the server refuses the layer, both sides are unset and the server's error code is
    // returned.
    unsetPDLayer();
    return r;
  }
  return CCoreFactoryBase::setPDLayer(layer);
}

// Detaches in the reverse order of setPDLayer(): components first, then the server, whose result
// is the one returned.
uint32_t CCoreAribFactory::unsetPDLayer() {
  CCoreFactoryBase::unsetPDLayer();
  return section_server_ ? section_server_->unsetPDLayer() : core::kOk;
}

// Returns null when allocation fails. The new factory holds no components until initialize() is
// called.
ICoreFactory* createCoreAribFactory(TesselStandard standard,
                                    std::span<const CCoreAribFactory::CreateFunc> table) {
  return new (std::nothrow) CCoreAribFactory(standard, table);
}

ICoreFactory* createCoreAribFactory(TesselStandard standard) {
  return createCoreAribFactory(standard, CCoreAribFactory::createTable());
}

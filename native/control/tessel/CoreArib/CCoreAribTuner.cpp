/*
 * Tunes a platform tuner to a channel record and reads back its signal level and lock state. The
 * tuner comes from the layer given to setPDLayer() and is given back by unsetPDLayer() or the
 * destructor. Tuning and both readings need it and give kWrongState without one. They take the
 * same component lock as the layer changes, so the tuner cannot be exchanged in the middle of a
 * call.
 */
#include "CCoreAribTuner.h"

#include "CoreAribComponentUtil.h"
#include "native/control/PD/common/IPDLayer.h"
#include "native/control/tessel/Core/CoreResult.h"

namespace core = zeph::core;

const CCoreComponentType CCoreAribTuner::kType{0, 1, "CoreArib::Tuner"};

ICoreComponentBase* CCoreAribTunerInterface::createInterface(CCoreComponentBase* component) {
  return core::createInterfaceOf<CCoreAribTunerInterface, CCoreAribTuner>(component);
}
uint32_t CCoreAribTunerInterface::destroyInterface(ICoreComponentBase* object) {
  return core::destroyInterfaceObject(object);
}

CCoreAribTuner::CCoreAribTuner(CCoreAribFactory* factory, CSectionServer* server)
    : CCoreComponentBase(kType, &CCoreAribTunerInterface::createInterface,
                         &CCoreAribTunerInterface::destroyInterface),
      factory_(factory),
      server_(server) {}

CCoreAribTuner::~CCoreAribTuner() { core::releaseHeld(tuner_); }

CCoreComponentBase* CCoreAribTuner::create(CCoreAribFactory* factory, CSectionServer* server) {
  // The nothrow form gives null when memory runs out, so the caller has to test the result.
  return new (std::nothrow) CCoreAribTuner(factory, server);
}

uint32_t CCoreAribTuner::setPDLayer(IPDLayer* layer) {
  CLLocker lock(getLock());
  // The reference to the previous tuner is given back before the new layer is asked, so two are
  // never held at once.
  core::releaseHeld(tuner_);
  IPDTuner* tuner = nullptr;
  // The pointer is stored only when the query gives 0. A null layer or a failed query is not
  // reported: the method still answers kOk.
  if (layer && layer->queryIPDTuner(&tuner) == 0) tuner_ = tuner;
  return core::kOk;
}

uint32_t CCoreAribTuner::unsetPDLayer() {
  CLLocker lock(getLock());
  core::releaseHeld(tuner_);
  return core::kOk;
}

uint32_t CCoreAribTuner::setChannel(TesselBroadcastType type, const CTesselChannel* channel,
                                    bool scan) {
  CLLocker lock(getLock());
  // Tested before the channel, so a null channel without a tuner gives kWrongState, not
  // kNullArgument.
  if (!tuner_) return core::kWrongState;
  if (!channel) return core::kNullArgument;
  PdChannel pd{static_cast<uint32_t>(type), channel->getPhysicalFrequency(),
               channel->getTransportStreamID(), channel->getServiceID()};
  return tuner_->setChannel(&pd, scan);
}

uint32_t CCoreAribTuner::getSignalIntensity(unsigned int* level) {
  CLLocker lock(getLock());
  return tuner_ ? tuner_->getIntensity(level) : core::kWrongState;
}

uint32_t CCoreAribTuner::getSyncState(bool& locked) {
  CLLocker lock(getLock());
  return tuner_ ? tuner_->getSynchronous(locked) : core::kWrongState;
}

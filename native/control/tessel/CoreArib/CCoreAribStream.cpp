/*
 * Runs two platform devices, a streamer and a recorder, through two components of the same shape.
 * Each obtains its device from the platform layer in setPDLayer, so that call has to come before
 * start or stop, which otherwise return kWrongState. Start and stop forward to the device and keep
 * a running flag, which isRunning reports without asking the device. The component lock covers the
 * device pointer and the flag in these calls. The two components differ in how setPDLayer treats a
 * null layer and a failed query.
 */
#include "CCoreAribStream.h"

#include "CoreAribComponentUtil.h"
#include "native/control/PD/common/IPDLayer.h"
#include "native/control/tessel/Core/CoreResult.h"

namespace core = zeph::core;

// ---- stream

const CCoreComponentType CCoreAribStream::kType{0, 0, "CoreArib::Stream"};

ICoreComponentBase* CCoreAribStreamInterface::createInterface(CCoreComponentBase* component) {
  return core::createInterfaceOf<CCoreAribStreamInterface, CCoreAribStream>(component);
}
uint32_t CCoreAribStreamInterface::destroyInterface(ICoreComponentBase* object) {
  return core::destroyInterfaceObject(object);
}

CCoreAribStream::CCoreAribStream(CCoreAribFactory* factory, CSectionServer* server)
    : CCoreComponentBase(kType, &CCoreAribStreamInterface::createInterface,
                         &CCoreAribStreamInterface::destroyInterface),
      factory_(factory),
      server_(server) {}

CCoreAribStream::~CCoreAribStream() { core::releaseHeld(streamer_); }

CCoreComponentBase* CCoreAribStream::create(CCoreAribFactory* factory, CSectionServer* server) {
  // Allocation failure gives null instead of an exception, so the caller has to check the result.
  return new (std::nothrow) CCoreAribStream(factory, server);
}

bool CCoreAribStream::isRunning() {
  CLLocker lock(getLock());
  return running_ != 0;
}

uint32_t CCoreAribStream::setPDLayer(IPDLayer* layer) {
  CLLocker lock(getLock());
  // Released before the layer is checked, so a null layer or a failed query also gives up the
  // previous streamer.
  core::releaseHeld(streamer_);
  if (!layer) return core::kNoLayer;
  IPDStreamer* streamer = nullptr;
  const uint32_t r = layer->queryIPDStreamer(&streamer);
  if (r == 0) streamer_ = streamer;
  return r;
}

uint32_t CCoreAribStream::unsetPDLayer() {
  CLLocker lock(getLock());
  core::releaseHeld(streamer_);
  return core::kOk;
}

uint32_t CCoreAribStream::start() {
  CLLocker lock(getLock());
  if (!streamer_) return core::kWrongState;
  // Called with the lock held, so setPDLayer and unsetPDLayer cannot release the streamer during
  // the call.
  const uint32_t r = streamer_->start();
  // On failure the flag keeps its earlier value; any code that does not count as failed is
  // returned as kOk.
  if (core::failed(r)) return r;
  running_ = 1;
  return core::kOk;
}

uint32_t CCoreAribStream::stop() {
  CLLocker lock(getLock());
  if (!streamer_) return core::kWrongState;
  const uint32_t r = streamer_->stop();
  // Cleared even when the device reports an error; the caller still gets that error in r.
  running_ = 0;
  return r;
}

// ---- record

const CCoreComponentType CCoreAribRecord::kType{0, 9, "CoreArib::Record"};

ICoreComponentBase* CCoreAribRecordInterface::createInterface(CCoreComponentBase* component) {
  return core::createInterfaceOf<CCoreAribRecordInterface, CCoreAribRecord>(component);
}
uint32_t CCoreAribRecordInterface::destroyInterface(ICoreComponentBase* object) {
  return core::destroyInterfaceObject(object);
}

CCoreAribRecord::CCoreAribRecord(CCoreAribFactory* factory, CSectionServer* server)
    : CCoreComponentBase(kType, &CCoreAribRecordInterface::createInterface,
                         &CCoreAribRecordInterface::destroyInterface),
      factory_(factory),
      server_(server) {}

CCoreAribRecord::~CCoreAribRecord() { core::releaseHeld(recorder_); }

CCoreComponentBase* CCoreAribRecord::create(CCoreAribFactory* factory, CSectionServer* server) {
  return new (std::nothrow) CCoreAribRecord(factory, server);
}

bool CCoreAribRecord::isRunning() {
  CLLocker lock(getLock());
  return running_ != 0;
}

uint32_t CCoreAribRecord::setPDLayer(IPDLayer* layer) {
  // Unlike the stream, a null layer is refused before anything is released, so the current
  // recorder stays held.
  if (!layer) return core::kNoLayer;
  CLLocker lock(getLock());
  core::releaseHeld(recorder_);
  IPDRecorder* recorder = nullptr;
  // A failed query is not reported here: the result is kOk either way, and start is where a
  // missing recorder shows.
  if (layer->queryIPDRecorder(&recorder) == 0) recorder_ = recorder;
  return core::kOk;
}

uint32_t CCoreAribRecord::unsetPDLayer() {
  CLLocker lock(getLock());
  core::releaseHeld(recorder_);
  return core::kOk;
}

uint32_t CCoreAribRecord::start() {
  CLLocker lock(getLock());
  if (!recorder_) return core::kWrongState;  // an error: there is nothing to record with
  const uint32_t r = recorder_->start();
  if (core::failed(r)) return r;
  running_ = 1;
  return core::kOk;
}

uint32_t CCoreAribRecord::stop() {
  CLLocker lock(getLock());
  if (!recorder_) return core::kWrongState;
  const uint32_t r = recorder_->stop();
  // As in the stream, the flag drops whatever the recorder's stop returned.
  running_ = 0;
  return r;
}

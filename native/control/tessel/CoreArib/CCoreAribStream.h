// Starting and stopping the transport-stream flow, and the platform-device recorder.
#pragma once

#include <cstdint>

#include "native/control/tessel/Core/CCoreComponentBase.h"

class CCoreAribFactory;
class CSectionServer;
class IPDStreamer;
class IPDRecorder;

// The view callers get of the stream component; CCoreAribStreamInterface implements it by
// forwarding to the component.
class ICoreAribStream : public ICoreComponentBase {
 public:
  virtual uint32_t start() = 0;
  virtual uint32_t stop() = 0;
};

class ICoreAribRecord : public ICoreComponentBase {
 public:
  virtual uint32_t start() = 0;
  virtual uint32_t stop() = 0;
};

// Holds the streamer that start() and stop() work on, taken from a platform layer through
// setPDLayer() and given up through unsetPDLayer(). The constructor and destructor are private, so
// outside code makes one with create() and ends it with release().
class CCoreAribStream : public CCoreComponentBase {
 public:
  static const CCoreComponentType kType;  // {0, 0, "CoreArib::Stream"}
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);

  // Deletes the object itself, so it must live on the heap, and no member may be touched after
  // this call.
  void release() override { delete this; }
  bool isRunning() override;
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;
  // Without a streamer both give 0xC0030008.
  uint32_t start();
  uint32_t stop();

 private:
  CCoreAribStream(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribStream() override;

  [[maybe_unused]] CCoreAribFactory* factory_;
  [[maybe_unused]] CSectionServer* server_;
  // Null from construction on, so a start() before any streamer is held gives 0xC0030008.
  IPDStreamer* streamer_ = nullptr;  // guarded by the component lock
  uint8_t running_ = 0;
};

// Built like the stream component but with its own recorder, lock state and running flag, so
// recording and streaming are started and stopped independently of each other here.
class CCoreAribRecord : public CCoreComponentBase {
 public:
  static const CCoreComponentType kType;  // {0, 9, "CoreArib::Record"}
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);

  void release() override { delete this; }
  bool isRunning() override;
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;
  // Without a recorder both give 0xC0030008.
  uint32_t start();
  uint32_t stop();

 private:
  CCoreAribRecord(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribRecord() override;

  [[maybe_unused]] CCoreAribFactory* factory_;
  [[maybe_unused]] CSectionServer* server_;
  IPDRecorder* recorder_ = nullptr;  // guarded by the component lock
  uint8_t running_ = 0;
};

// Keeps no state and takes no lock of its own: both calls go straight to the component, and its
// result comes back unchanged.
class CCoreAribStreamInterface : public CCoreComponentInterfaceT<ICoreAribStream, CCoreAribStream> {
 public:
  using CCoreComponentInterfaceT::CCoreComponentInterfaceT;
  // Static, like destroyInterface(), so that it can be passed as a plain function pointer when a
  // component is constructed.
  static ICoreComponentBase* createInterface(CCoreComponentBase* component);
  static uint32_t destroyInterface(ICoreComponentBase* object);
  uint32_t start() override { return component_->start(); }
  uint32_t stop() override { return component_->stop(); }
};

class CCoreAribRecordInterface : public CCoreComponentInterfaceT<ICoreAribRecord, CCoreAribRecord> {
 public:
  using CCoreComponentInterfaceT::CCoreComponentInterfaceT;
  static ICoreComponentBase* createInterface(CCoreComponentBase* component);
  static uint32_t destroyInterface(ICoreComponentBase* object);
  uint32_t start() override { return component_->start(); }
  uint32_t stop() override { return component_->stop(); }
};

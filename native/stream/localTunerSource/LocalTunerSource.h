// The live tuner source: the stream source the live players read and the tuner the receiver
// tunes, over one UsbTuner. LocalTuner is the receiver's ILocalTuner over such a source.
#pragma once

#include <cstdint>

#include "native/stream/src/MediaSample/RefCountedObject.h"
#include "native/stream/src/Stream/StreamInterfaces.h"
#include "native/stream/src/UsbTuner/UsbTuner.h"
#include "native/stream/src/kvl_thread_lib/KvlThreadLib.h"

// Reference counting, interface queries, the recorded settings and the defaults of a live
// tuner source; the tuner itself belongs to a subclass.
class LocalTunerSource : public ILocalTunerSource, public IStreamSource, public RefCountedObject {
 public:
  // A LocalTunerSourceUsb with one reference; null when memory runs out.
  static LocalTunerSource* CreateInstance();

  uint32_t QueryInterface(GUID const& iid, void** out) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  // ILocalTunerSource
  uint32_t ChangeSegment(TunerSegment segment, int32_t value) override;
  uint32_t GetSignalLevel(uint32_t* level) override;
  uint32_t SetChannel(ILocalTunerChannelMode mode, int32_t channel, bool flag,
                      int32_t frequency) override;
  uint32_t SetRS(bool on) override;
  uint32_t SetLog(bool on) override;
  uint32_t SetAntenna(ILocalTunerAntennaType type) override;
  uint32_t GetAntenna(ILocalTunerAntennaType* type) override;
  uint32_t SetExtLNA(ILocalTunerLNAMode mode) override;
  uint32_t GetExtLNA(ILocalTunerLNAMode* mode) override;
  uint32_t SetMainSegmentMode(bool main) override;
  uint32_t EnableTsXfer(bool on) override;
  uint32_t GetExternalAntennaExisting(bool* exists) override;
  bool IsStreamSourceSupported(StreamLayerMode mode) override;
  uint32_t GetTunerDriverHandle(void** handle) override;

  // IStreamSource
  uint32_t Init() override;
  uint32_t Terminate() override;
  uint32_t SetCallBack(StreamLayerEventCallback callback, void* user) override;
  uint32_t GetStream(uint8_t* buffer, uint32_t size, uint32_t* length, void* reader) override;
  uint32_t StartStreaming() override;
  uint32_t StopStreaming() override;
  // Both faces share the subclass's transport setter.
  uint32_t SetTunerOptionalObject(void* tuner) override = 0;

 protected:
  LocalTunerSource();
  ~LocalTunerSource() override = default;

  KvlThreadLib::KvlRecursiveMutex mutex_;
  int32_t channel_ = 13;
  bool flag_ = false;
  bool main_segment_ = true;
  bool ts_xfer_ = true;
  void* driver_handle_ = nullptr;  // no driver module in this system
};

class LocalTunerSourceUsb : public LocalTunerSource {
 public:
  LocalTunerSourceUsb() = default;
  ~LocalTunerSourceUsb() override;

  uint32_t GetSyncState(int32_t* state) override;
  uint32_t GetTunerInfo(ILocalTunerInfo* info) override;
  uint32_t SetChannel(ILocalTunerChannelMode mode, int32_t channel, bool flag,
                      int32_t frequency) override;
  uint32_t GetReceivingSensitivityInfo(uint32_t size, uint8_t* buffer, uint32_t* length) override;
  uint32_t SetTunerOptionalObject(void* tuner) override;

  uint32_t Init() override;
  uint32_t Terminate() override;
  uint32_t GetPacketType(TsPacketType* type) override;
  uint32_t GetStream(uint8_t* buffer, uint32_t size, uint32_t* length, void* reader) override;
  uint32_t StartStreaming() override;
  uint32_t StopStreaming() override;

 private:
  // Runs Init when not initialised; answers its result (0x00020000 when already done).
  uint32_t prepareLocked();
  int tunerState(bool* sync, char* level, short* cn, INativeTransport::ErrorRate* ber,
                 INativeTransport::ErrorRate* per);

  UsbTuner tuner_;
  bool initialised_ = false;
  bool streaming_ = false;
  uint32_t packet_size_ = 188;
  uint32_t frequency_ = 0;
};

namespace zeph::stream {
// The tuner-information record of a tuner state.
ILocalTunerInfo tunerInfoOf(char level, const INativeTransport::ErrorRate& ber,
                            const INativeTransport::ErrorRate& per);
}  // namespace zeph::stream

class LocalTuner : public ILocalTuner, public RefCountedObject {
 public:
  // Holds source with a reference (it may be null); one reference for the caller, null when
  // memory runs out.
  static LocalTuner* CreateInstance(ILocalTunerSource* source);

  uint32_t QueryInterface(GUID const& iid, void** out) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  uint32_t Init() override;
  uint32_t Terminate() override;
  uint32_t GetSyncState(int32_t* state) override;
  uint32_t GetSignalLevel(uint32_t* level) override;
  uint32_t GetTunerInfo(ILocalTunerInfo* info) override;
  uint32_t SetChannel(const ILocalTunerChannelInfo& info) override;
  uint32_t GetReceivingSensitivityInfo(uint32_t size, uint8_t* buffer, uint32_t* length) override;
  uint32_t SetRS(bool on) override;
  uint32_t SetLog(bool on) override;
  uint32_t SetAntenna(ILocalTunerAntennaType type) override;
  uint32_t GetAntenna(ILocalTunerAntennaType* type) override;
  uint32_t SetExtLNA(ILocalTunerLNAMode mode) override;
  uint32_t GetExtLNA(ILocalTunerLNAMode* mode) override;
  uint32_t SetMainSegmentMode(bool main) override;
  uint32_t GetExternalAntennaExisting(bool* exists) override;
  uint32_t SetTunerOptionalObject(void* tuner) override;

 private:
  explicit LocalTuner(ILocalTunerSource* source);
  ~LocalTuner() override;
  uint32_t streamSourceCall(uint32_t (IStreamSource::*call)());

  ILocalTunerSource* source_;
};

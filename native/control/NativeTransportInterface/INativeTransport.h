// The tuner transport: the host side of the tuner stick.
#pragma once

#include <cstdint>
#include <functional>

#include "native/control/NativeTransportInterface/NtErrorCode.h"
#include "native/control/NativeTransportInterface/TsQueue/TsQueue.h"

namespace zrl {
class ReadStream;
class WriteStream;
}  // namespace zrl

// The recording writer and its end record belong to the recording store.
class LocalContentsCreater;
struct SdRecordEndInfo;
typedef SdRecordEndInfo FSRecEndInfo;

// How the transport's device recording makes, feeds, finishes and frees its writer.
// The recording store supplies these; without them startRecord refuses.
struct NtRecordWriterOps {
  LocalContentsCreater* (*create)(void* context) = nullptr;
  // Appends stream bytes; 0, or negative when they were not written.
  int (*write)(void* context, LocalContentsCreater* writer, const uint8_t* bytes,
               uint32_t length) = nullptr;
  // Pads and closes the recording with its end record (may be null).
  int (*finish)(void* context, LocalContentsCreater* writer, const FSRecEndInfo* end) = nullptr;
  void (*destroy)(void* context, LocalContentsCreater* writer) = nullptr;
  void* context = nullptr;
};

class INativeTransport {
 public:
  struct ErrorRate {
    double layerA = -1;
    double layerB = -1;
    double layerC = -1;
  };
  typedef uint8_t TunerMode_t;
  typedef uint8_t TunerResetMode_t;

  typedef NtErrorCode_t (*TunerStatusCallBack)(void* context, bool sync, char level, short cn,
                                               ErrorRate ber, ErrorRate per);
  typedef NtErrorCode_t (*BatteryStatusCallBack)(void* context, signed char charging, int percent,
                                                 int milliVolt);
  typedef NtErrorCode_t (*ButtonPushedCallBack)(void* context);
  typedef NtErrorCode_t (*ReceivingStatusCallBack)(void* context, int status, int commandType);
  // A device recording lost data: bytes dropped so far (queue overflow) and whether
  // the writer refused a block.
  typedef void (*RecordErrorCallBack)(void* context, uint64_t droppedBytes, bool writeFailed);

  virtual ~INativeTransport() = default;

  virtual NtErrorCode_t getStreamQueue(iTsQueueOut** out, int readerKey) = 0;
  virtual NtErrorCode_t selectChannel(uint32_t frequencyHz, bool isScan, bool isFullseg,
                                      bool isVHF) = 0;
  virtual NtErrorCode_t GetCurrentMode(TunerMode_t* mode) = 0;
  virtual NtErrorCode_t TunerReset(TunerResetMode_t mode) = 0;
  virtual NtErrorCode_t GetVersionInformation(uint16_t* protocolVersion,
                                              uint16_t* firmwareVersion) = 0;
  virtual NtErrorCode_t GetTunerState(bool* sync, char* level, short* cn, ErrorRate* ber,
                                      ErrorRate* per, bool force, uint16_t queryParam) = 0;
  virtual uint32_t GetPacketSize() = 0;
  virtual NtErrorCode_t StartStreaming() = 0;
  virtual NtErrorCode_t StopStreaming() = 0;
  virtual void setRecInfo(const char* path, uint32_t length) = 0;
  virtual NtErrorCode_t getThumbnail(const char* folder, int64_t programNo, uint8_t** bytes,
                                     uint32_t* length) = 0;
  virtual void setPath(const char* path) = 0;
  virtual LocalContentsCreater* startRecord() = 0;
  virtual LocalContentsCreater* stopRecord(const FSRecEndInfo* end) = 0;
  virtual bool isRecording() = 0;
  virtual void term() = 0;
  virtual NtErrorCode_t setTunerStatusCallBack(void* context, TunerStatusCallBack fn) = 0;
  virtual NtErrorCode_t setBatteryStatusCallBack(void* context, BatteryStatusCallBack fn) = 0;
  virtual NtErrorCode_t setButtonPushedCallback(void* context, ButtonPushedCallBack fn) = 0;
  virtual NtErrorCode_t setReceivingStatusCallBack(void* context, ReceivingStatusCallBack fn) = 0;
  virtual NtErrorCode_t asyncPerfomeOnSendRecvThread(std::function<void()> block) = 0;
  virtual NtErrorCode_t syncPerfomeOnSendRecvThread(const std::function<void()>& block) = 0;
  virtual NtErrorCode_t setStream(zrl::ReadStream* in, zrl::WriteStream* out) = 0;
  virtual void SetOneSegOnlyStatus(bool oneSegOnly) = 0;
  virtual NtErrorCode_t StartSignalMonitoring(uint16_t interval) = 0;
  virtual NtErrorCode_t StopSignalMonitoring() = 0;
  virtual NtErrorCode_t GetBatteryState(uint32_t* percent, bool* charging, int* milliVolt) = 0;
  virtual NtErrorCode_t StartBatteryMonitoring(uint16_t interval) = 0;
  virtual NtErrorCode_t StopBatteryMonitoring() = 0;
  virtual NtErrorCode_t GetUsbPowerState(bool* state) = 0;
  virtual NtErrorCode_t FirmwareUpdateRequest(uint16_t value, bool* sideA) = 0;
  virtual NtErrorCode_t FirmwareUpdateSendBlock(const uint8_t* block, uint32_t length) = 0;
  virtual NtErrorCode_t FirmwareUpdateFinishRequest(const uint8_t* sixteenBytes) = 0;
  virtual NtErrorCode_t FirmwareRebootRequest() = 0;
};

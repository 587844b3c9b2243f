// Builds command frames and writes them to the output stream on the run-loop thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "native/control/NativeTransportInterface/NtErrorCode.h"
#include "platform/runloop/runloop.h"

class SendRecvThread;
class NativeTransportCommander;

class WriteStreamDelegate : public zrl::StreamDelegate {
 public:
  explicit WriteStreamDelegate(NativeTransportCommander* commander) : mCommander(commander) {}
  void handleEvent(zrl::Stream* stream, zrl::StreamEvent event) override;
  NativeTransportCommander* mCommander;
};

// A built frame with its length.
struct EachCommandFactory {
  uint8_t frame[65536];
  uint32_t length = 0;
};

namespace ntproto {
enum CommandId : uint16_t {
  kCmdGetVersionInformation = 0x0000,
  kCmdGetCurrentMode = 0x0101,
  kCmdGetBatteryState = 0x0103,
  kCmdBatteryMonitoring = 0x0104,
  kCmdGetUsbPowerState = 0x0107,
  kCmdTunerReset = 0x0201,
  kCmdSelectChannel = 0x0202,
  kCmdGetTunerState = 0x0203,
  kCmdSignalMonitoring = 0x0204,
  kCmdStreaming = 0x0301,
  kCmdFirmwareUpdateRequest = 0x0401,
  kCmdFirmwareUpdateSendBlock = 0x0402,
  kCmdFirmwareUpdateFinishRequest = 0x0403,
  kCmdFirmwareRebootRequest = 0x0405,
};
enum EventId : uint16_t {
  kEvtBattery = 0x8104,
  kEvtTunerStatus = 0x8204,
};
}  // namespace ntproto

class NativeTransportCommander {
 public:
  NativeTransportCommander() = default;
  virtual ~NativeTransportCommander();
  NativeTransportCommander(const NativeTransportCommander&) = delete;
  NativeTransportCommander& operator=(const NativeTransportCommander&) = delete;

  // Binds (or with null unbinds) the output stream on the thread's loop.
  virtual NtErrorCode_t setStream(zrl::WriteStream* stream, SendRecvThread* thread);

  virtual NtErrorCode_t selectChannel(uint16_t* tag, uint32_t frequencyHz, bool fullseg, bool vhf,
                                      bool scan);
  virtual NtErrorCode_t GetTunerState(uint16_t* tag, uint16_t queryParam);
  virtual NtErrorCode_t GetVersionInformation(uint16_t* tag);
  virtual NtErrorCode_t GetCurrentMode(uint16_t* tag);
  virtual NtErrorCode_t TunerReset(uint16_t* tag, uint8_t resetMode);
  virtual NtErrorCode_t StartStreaming(uint16_t* tag);
  virtual NtErrorCode_t StopStreaming(uint16_t* tag);
  virtual NtErrorCode_t StartSignalMonitoring(uint16_t* tag, uint16_t interval);
  virtual NtErrorCode_t StopSignalMonitoring(uint16_t* tag);
  virtual NtErrorCode_t GetBatteryState(uint16_t* tag);
  virtual NtErrorCode_t StartBatteryMonitoring(uint16_t* tag, uint16_t interval);
  virtual NtErrorCode_t StopBatteryMonitoring(uint16_t* tag);
  virtual NtErrorCode_t GetUsbPowerState(uint16_t* tag);
  virtual NtErrorCode_t FirmwareUpdateRequest(uint16_t* tag, uint16_t value);
  virtual NtErrorCode_t FirmwareUpdateSendBlock(uint16_t* tag, const uint8_t* block,
                                                uint32_t length);
  virtual NtErrorCode_t FirmwareUpdateFinishRequest(uint16_t* tag, const uint8_t* sixteenBytes);
  virtual NtErrorCode_t FirmwareRebootRequest(uint16_t* tag);
  virtual zrl::WriteStream* getStream();

  // Hands a built frame to the writer and runs the write step on the loop thread.
  NtErrorCode_t sendStreamAtSendingThread(const uint8_t* frame, uint32_t length);
  NtErrorCode_t sendStreamAtSendingThread(const EachCommandFactory& factory);

  // Called with each new tag after it is taken and before its frame is written,
  // so the caller can arm its wait for exactly that tag.
  void setBeforeSendHook(std::function<void(uint16_t)> hook) { mBeforeSend = std::move(hook); }
  // True once (and then cleared) after a write to the stream failed and the link was closed.
  bool takeWriteFailure();

  // Write step: writes what is pending; run on the loop thread.
  void writeStep();

 private:
  NtErrorCode_t build(uint16_t* tag, uint16_t id, const uint8_t* params, uint32_t paramLength);
  uint16_t nextTag();

  std::mutex mMutex;  // guards the tag counter, the stream and the pending frames
  uint32_t mTagCounter = 0;
  zrl::WriteStream* mStream = nullptr;
  SendRecvThread* mThread = nullptr;
  WriteStreamDelegate* mDelegate = nullptr;
  // Frames waiting to be written whole, oldest first; the first may be partly written.
  std::deque<std::vector<uint8_t>> mPending;
  uint32_t mWritten = 0;
  bool mWriteFailed = false;
  std::function<void(uint16_t)> mBeforeSend;
};

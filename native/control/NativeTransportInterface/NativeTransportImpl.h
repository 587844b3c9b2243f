// The host side of the tuner stick: commands, responses, events and stream data.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "native/control/NativeTransportInterface/Commander/NativeTransportCommander.h"
#include "native/control/NativeTransportInterface/INativeTransport.h"
#include "native/control/NativeTransportInterface/Receiver/NativeTransportReceiver.h"
#include "native/control/NativeTransportInterface/Thread/SendRecvThread.h"
#include "native/control/NativeTransportInterface/TsQueue/TsQueue.h"
#include "platform/sync/signal.h"

class NativeTransportImpl : public INativeTransport {
 public:
  enum ReceivingStatusType_t { kCommandFailed = 0, kInvalidPacket = 1 };
  enum CommandType_t {
    kCmdTypeGetVersionInformation = 0,
    kCmdTypeGetCurrentMode = 1,
    kCmdTypeTunerReset = 4,
    kCmdTypeSelectChannel = 5,
    kCmdTypeGetTunerState = 6,
    kCmdTypeStartStreaming = 7,
    kCmdTypeStopStreaming = 8,
    kCmdTypeStartSignalMonitoring = 9,
    kCmdTypeStopSignalMonitoring = 10,
    kCmdTypeGetBatteryState = 11,
    kCmdTypeStartBatteryMonitoring = 12,
    kCmdTypeGetUsbPowerState = 13,
    kCmdTypeStopBatteryMonitoring = 14,
    kCmdTypeFirmwareUpdateRequest = 19,
    kCmdTypeFirmwareUpdateSendBlock = 20,
    kCmdTypeFirmwareUpdateFinishRequest = 21,
    kCmdTypeNone = 31,
  };

  static constexpr uint32_t kChunkSize = 3008;
  static constexpr uint32_t kChunkCount = 1024;

  NativeTransportImpl();
  ~NativeTransportImpl() override;
  NativeTransportImpl(const NativeTransportImpl&) = delete;
  NativeTransportImpl& operator=(const NativeTransportImpl&) = delete;

  NtErrorCode_t getStreamQueue(iTsQueueOut** out, int readerKey) override;
  NtErrorCode_t selectChannel(uint32_t frequencyHz, bool isScan, bool isFullseg,
                              bool isVHF) override;
  NtErrorCode_t GetCurrentMode(TunerMode_t* mode) override;
  NtErrorCode_t TunerReset(TunerResetMode_t mode) override;
  NtErrorCode_t GetVersionInformation(uint16_t* protocolVersion,
                                      uint16_t* firmwareVersion) override;
  NtErrorCode_t GetTunerState(bool* sync, char* level, short* cn, ErrorRate* ber, ErrorRate* per,
                              bool force, uint16_t queryParam) override;
  uint32_t GetPacketSize() override { return 188; }
  NtErrorCode_t StartStreaming() override;
  NtErrorCode_t StopStreaming() override;
  void setRecInfo(const char* path, uint32_t length) override;
  NtErrorCode_t getThumbnail(const char* folder, int64_t programNo, uint8_t** bytes,
                             uint32_t* length) override;
  void setPath(const char* path) override {}
  LocalContentsCreater* startRecord() override;
  LocalContentsCreater* stopRecord(const FSRecEndInfo* end) override;
  bool isRecording() override { return mRecording.load(); }
  void term() override;
  NtErrorCode_t setTunerStatusCallBack(void* context, TunerStatusCallBack fn) override;
  NtErrorCode_t setBatteryStatusCallBack(void* context, BatteryStatusCallBack fn) override;
  NtErrorCode_t setButtonPushedCallback(void* context, ButtonPushedCallBack fn) override;
  NtErrorCode_t setReceivingStatusCallBack(void* context, ReceivingStatusCallBack fn) override;
  NtErrorCode_t asyncPerfomeOnSendRecvThread(std::function<void()> block) override;
  NtErrorCode_t syncPerfomeOnSendRecvThread(const std::function<void()>& block) override;
  NtErrorCode_t setStream(zrl::ReadStream* in, zrl::WriteStream* out) override;
  void SetOneSegOnlyStatus(bool oneSegOnly) override;
  NtErrorCode_t StartSignalMonitoring(uint16_t interval) override;
  NtErrorCode_t StopSignalMonitoring() override;
  NtErrorCode_t GetBatteryState(uint32_t* percent, bool* charging, int* milliVolt) override;
  NtErrorCode_t StartBatteryMonitoring(uint16_t interval) override;
  NtErrorCode_t StopBatteryMonitoring() override;
  NtErrorCode_t GetUsbPowerState(bool* state) override;
  NtErrorCode_t FirmwareUpdateRequest(uint16_t value, bool* sideA) override;
  NtErrorCode_t FirmwareUpdateSendBlock(const uint8_t* block, uint32_t length) override;
  NtErrorCode_t FirmwareUpdateFinishRequest(const uint8_t* sixteenBytes) override;
  NtErrorCode_t FirmwareRebootRequest() override;

  // Receive side, called from the receiver's callbacks on the run-loop thread.
  bool isMatchLastCommandTag(uint16_t tag) const { return tag == mLastTag.load(); }
  void notifyReceivedResponce(NativeTransportResponceParser* responce);
  void setReceivedStream(const uint8_t* bytes, uint32_t length);
  void notifyReceivedEvent(NativeTransportEventParser* event);
  void notifyReceivedInvalidPacket();
  void commandTimeout(CommandType_t kind);
  void doStartRecv();

  // How device recordings make their writer (see NtRecordWriterOps).
  void setRecordWriterOps(const NtRecordWriterOps& ops);
  void setRecordErrorCallBack(void* context, RecordErrorCallBack fn);
  // Bytes a device recording lost to queue overflow since it started.
  uint64_t recordDroppedBytes() const { return mRecordDroppedBytes.load(); }
  // The thumbnail path last handed over by the recording writer.
  std::string recInfoPath();
  // Set where the thumbnail path goes on (the thumbnail maker).
  void setRecInfoHook(void (*hook)(void* context, const char* path, uint32_t length),
                      void* context);

  TsQueue* recordQueue() { return &mRecordQueue; }
  bool isStreaming() const { return mStreaming.load(); }
  // Poll period of command waits, 100 ms; tests shorten the time-outs by this factor.
  void setWaitScaleForTest(uint32_t divisor) { mWaitDivisor = divisor == 0 ? 1 : divisor; }

 private:
  // One command: send with the builder, wait for the matching response, check sizes.
  template <typename Build>
  NtErrorCode_t runCommand(CommandType_t kind, const char* name, uint32_t waitMs, Build build);
  NtErrorCode_t commandWait(uint32_t waitMs);
  void reportReceivingStatus(int status, int kind);
  void bufferThreadMain();
  void reportRecordError(bool writeFailed);
  void beforeSend(uint16_t tag);

  // Last response, guarded by mResponseMutex.
  std::mutex mResponseMutex;
  uint8_t mResponseData[65536];
  uint16_t mResponseLength = 0;
  uint16_t mResponseStatus = 0;
  uint16_t mResponseId = 0;

  std::atomic<bool> mTerminated{false};
  std::recursive_mutex mCommandMutex;
  zeph::sync::Signal mResponseSignal;  // auto-reset
  NativeTransportCommander mCommander;
  NativeTransportReceiver mReceiver;
  TsQueue mQueueA{kChunkSize, kChunkCount};
  TsQueue mQueueB{kChunkSize, kChunkCount};
  TsQueue mRecordQueue{kChunkSize, kChunkCount};
  std::mutex mKeyMutex;
  int mReaderKeyA = -1;
  int mReaderKeyB = -1;
  std::atomic<uint16_t> mLastTag{0xFFFF};
  std::atomic<bool> mStreaming{false};

  std::recursive_mutex mCallbackMutex;
  TunerStatusCallBack mTunerStatusCb = nullptr;
  void* mTunerStatusCtx = nullptr;
  BatteryStatusCallBack mBatteryCb = nullptr;
  void* mBatteryCtx = nullptr;
  ButtonPushedCallBack mButtonCb = nullptr;
  void* mButtonCtx = nullptr;
  ReceivingStatusCallBack mReceivingCb = nullptr;
  void* mReceivingCtx = nullptr;
  // The receiving-status callback runs outside mCallbackMutex; its calls in flight are counted
  // under it, and its setter waits for them.
  int mReceivingCalls = 0;
  std::condition_variable_any mReceivingIdle;

  // Cached tuner state, guarded by mCacheMutex.
  std::mutex mCacheMutex;
  bool mSync = false;
  char mLevel = 0;
  short mCN = 0;
  ErrorRate mBer;
  ErrorRate mPer;

  std::atomic<bool> mNoChannelYet{true};
  std::atomic<bool> mSignalMonitoringPending{false};
  std::atomic<uint16_t> mSignalInterval{0};
  std::atomic<bool> mSignalMonitoringOn{false};
  std::atomic<bool> mScanSelection{false};
  std::atomic<bool> mScanSync{false};
  std::atomic<bool> mOneSegOnly{false};
  std::atomic<bool> mReceivingStarted{false};
  std::atomic<uint32_t> mWaitDivisor{1};  // set by tests while commands may run

  // Device recording.
  std::mutex mRecordMutex;
  std::condition_variable mRecordCond;
  std::atomic<bool> mRecording{false};
  bool mStopRequested = true;
  LocalContentsCreater* mWriter = nullptr;
  std::thread mBufferThread;
  NtRecordWriterOps mWriterOps;
  // The record-error callback is called under a lock of its own, never under mRecordMutex, so
  // that it may call back into whoever started the recording; its setter takes that lock, so a
  // cleared callback is not called afterwards.
  std::mutex mRecordErrorMutex;
  RecordErrorCallBack mRecordErrorCb = nullptr;
  void* mRecordErrorCtx = nullptr;
  std::atomic<uint64_t> mRecordDroppedBytes{0};

  std::mutex mRecInfoMutex;
  std::string mRecInfoPath;
  void (*mRecInfoHook)(void*, const char*, uint32_t) = nullptr;
  void* mRecInfoCtx = nullptr;

  // Declared last: the loop thread stops first on destruction.
  SendRecvThread mThread;
};

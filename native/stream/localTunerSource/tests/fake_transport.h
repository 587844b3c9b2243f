// A transport that answers from fields the test sets and records what it was asked.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "native/control/NativeTransportInterface/INativeTransport.h"
#include "native/control/NativeTransportInterface/TsQueue/TsQueue.h"

// Plays the device side for tuner tests: the test sets the answer fields, runs the code, then
// checks what was recorded. Channel selections and reader keys are stored under the mutex, and
// starts and stops are counted atomically, so calls may come from several threads. The answer
// fields are read without a lock and should be set before such calls begin. The remaining methods
// give fixed, empty answers.
struct FakeTransport : INativeTransport {
  struct Selection {
    uint32_t frequency;
    bool scan, fullseg, vhf;
  };
  std::mutex mutex;
  std::vector<Selection> selections;
  std::vector<int> readerKeys;
  // 0 means success. Start and stop share streamResult, so a test that wants only one to fail has
  // to change it between the calls.
  NtErrorCode_t selectResult = 0, stateResult = 0, streamResult = 0;
  bool sync = true;
  // Through tunerInfoOf a level of 40 gives 3 * 40 - 10 = 110, which is cut to 100, so the default
  // also exercises the upper limit.
  char level = 40;
  short cn = 180;
  ErrorRate ber{0.5, 2.75, -1}, per{0, 7.9, -1};
  uint32_t packetSize = 188;
  std::atomic<int> starts{0}, stops{0};
  // 3008 bytes hold exactly 16 packets of 188 bytes, matching the default packetSize; 192 does not
  // divide it evenly.
  TsQueue queue{3008, 8};

  // Every key gets the same queue, so readers are told apart only by readerKeys. The queue belongs
  // to this object, which must outlive its users.
  NtErrorCode_t getStreamQueue(iTsQueueOut** out, int key) override {
    std::lock_guard<std::mutex> lock(mutex);
    readerKeys.push_back(key);
    *out = &queue;
    return 0;
  }
  NtErrorCode_t selectChannel(uint32_t f, bool scan, bool fullseg, bool vhf) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Recorded before the result is returned, so refused selections appear in the list too.
    selections.push_back({f, scan, fullseg, vhf});
    return selectResult;
  }
  NtErrorCode_t GetTunerState(bool* s, char* l, short* c, ErrorRate* b, ErrorRate* p, bool,
                              uint16_t) override {
    // Each output may be null, since a caller can ask for only some of the figures. The values are
    // written even when stateResult is an error.
    if (s) *s = sync;
    if (l) *l = level;
    if (c) *c = cn;
    if (b) *b = ber;
    if (p) *p = per;
    return stateResult;
  }
  uint32_t GetPacketSize() override { return packetSize; }
  NtErrorCode_t StartStreaming() override {
    // Counts attempts, including those that streamResult makes fail.
    ++starts;
    return streamResult;
  }
  NtErrorCode_t StopStreaming() override {
    ++stops;
    return streamResult;
  }

  // From here on, methods with output parameters answer 0 without writing them, so callers see
  // their own starting values.
  NtErrorCode_t GetCurrentMode(TunerMode_t*) override { return 0; }
  NtErrorCode_t TunerReset(TunerResetMode_t) override { return 0; }
  NtErrorCode_t GetVersionInformation(uint16_t*, uint16_t*) override { return 0; }
  void setRecInfo(const char*, uint32_t) override {}
  NtErrorCode_t getThumbnail(const char*, int64_t, uint8_t**, uint32_t*) override { return 0; }
  void setPath(const char*) override {}
  LocalContentsCreater* startRecord() override { return nullptr; }
  LocalContentsCreater* stopRecord(const FSRecEndInfo*) override { return nullptr; }
  bool isRecording() override { return false; }
  void term() override {}
  NtErrorCode_t setTunerStatusCallBack(void*, TunerStatusCallBack) override { return 0; }
  NtErrorCode_t setBatteryStatusCallBack(void*, BatteryStatusCallBack) override { return 0; }
  NtErrorCode_t setButtonPushedCallback(void*, ButtonPushedCallBack) override { return 0; }
  NtErrorCode_t setReceivingStatusCallBack(void*, ReceivingStatusCallBack) override { return 0; }
  // Neither this method nor the next runs the function it is given, though both answer 0.
  NtErrorCode_t asyncPerfomeOnSendRecvThread(std::function<void()>) override { return 0; }
  NtErrorCode_t syncPerfomeOnSendRecvThread(const std::function<void()>&) override { return 0; }
  NtErrorCode_t setStream(zrl::ReadStream*, zrl::WriteStream*) override { return 0; }
  void SetOneSegOnlyStatus(bool) override {}
  NtErrorCode_t StartSignalMonitoring(uint16_t) override { return 0; }
  NtErrorCode_t StopSignalMonitoring() override { return 0; }
  NtErrorCode_t GetBatteryState(uint32_t*, bool*, int*) override { return 0; }
  NtErrorCode_t StartBatteryMonitoring(uint16_t) override { return 0; }
  NtErrorCode_t StopBatteryMonitoring() override { return 0; }
  NtErrorCode_t GetUsbPowerState(bool*) override { return 0; }
  NtErrorCode_t FirmwareUpdateRequest(uint16_t, bool*) override { return 0; }
  NtErrorCode_t FirmwareUpdateSendBlock(const uint8_t*, uint32_t) override { return 0; }
  NtErrorCode_t FirmwareUpdateFinishRequest(const uint8_t*) override { return 0; }
  NtErrorCode_t FirmwareRebootRequest() override { return 0; }
};

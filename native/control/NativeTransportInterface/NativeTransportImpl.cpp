/*
 * Drives a tuner stick over a pair of streams: it sends commands one at a time, spreads the
 * received stream over queues and runs device recordings. A command method takes mCommandMutex and
 * goes through runCommand, which starts the receiver if needed, sends, and sleeps on
 * mResponseSignal. The receiver's callbacks come in on the loop thread, store the matching reply
 * in mResponseData and set that signal, while events go to registered callbacks. Stream bytes
 * enter two reader queues and a record queue, which a separate buffer thread drains into the
 * writer between startRecord and stopRecord. setStream must attach a link before commands can get
 * through.
 */
#include "native/control/NativeTransportInterface/NativeTransportImpl.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "native/control/NativeTransportInterface/ResponceParser/TunerStateCommon.h"
#include "platform/log/log.h"
#include "platform/sync/clock.h"

#define TQLOG(...) zeph::log::writef(zeph::log::Level::Debug, kLogTag, __VA_ARGS__)

namespace {

constexpr const char* kLogTag = "NativeTransport";
// Compared for exact equality in selectChannel: a match turns full-seg off, even for a scan.
// 219428571 matches, 219428570 does not.
constexpr uint32_t kOneSegFrequencies[] = {219000000, 219428571, 219857142, 220285714,
                                           220714285, 221142857, 221571428};
// Longest sleep between two checks for termination and deadline in commandWait, before the test
// divisor is applied.
constexpr uint32_t kPollMs = 100;

// The transport whose receiving-status report runs on this thread: a report whose handler
// issues commands that fail again must not nest without end.
thread_local const NativeTransportImpl* tReporting = nullptr;

// Like the three functions below, this turns a plain callback back into a method call: ctx is the
// this pointer the constructor registered. The result is success in every case, so the receiver
// never learns how the data was handled.
NtErrorCode_t onStreamData(void* ctx, const uint8_t* bytes, uint32_t length) {
  static_cast<NativeTransportImpl*>(ctx)->setReceivedStream(bytes, length);
  return kNtSuccess;
}

NtErrorCode_t onResponce(void* ctx, NativeTransportResponceParser* responce) {
  static_cast<NativeTransportImpl*>(ctx)->notifyReceivedResponce(responce);
  return kNtSuccess;
}

NtErrorCode_t onEvent(void* ctx, NativeTransportEventParser* event) {
  static_cast<NativeTransportImpl*>(ctx)->notifyReceivedEvent(event);
  return kNtSuccess;
}

NtErrorCode_t onInvalid(void* ctx) {
  static_cast<NativeTransportImpl*>(ctx)->notifyReceivedInvalidPacket();
  return kNtSuccess;
}

// Reads four bytes, highest first: 00 00 0E D8 gives 3800. The casts come before the shifts
// because a byte is promoted to signed int, where a shift by 24 could overflow.
uint32_t be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

// The loop thread exists by now, since members are built before this body runs, but no stream is
// attached. The receiver keeps this as its raw context, so the object must stay at its address.
NativeTransportImpl::NativeTransportImpl() {
  mResponseSignal.reset();
  mCommander.setStream(nullptr, &mThread);
  mCommander.setBeforeSendHook([this](uint16_t tag) { beforeSend(tag); });
  mReceiver.setStreamReceiveCallBack(this, onStreamData);
  mReceiver.setResponceReceiveCallBack(this, onResponce);
  mReceiver.setEventReceiveCallBack(this, onEvent);
  mReceiver.setInvalidPacketCallBack(this, onInvalid);
}

// Tear-down starts with the users of the link and ends with the loop thread. The recording goes
// first because its thread reads mRecordQueue and calls into this object; the streams are detached
// before the queues are finished.
NativeTransportImpl::~NativeTransportImpl() {
  term();
  // A joinable thread must not reach the std::thread destructor, which would end the process, so
  // it is checked besides the flag.
  if (mRecording.load() || mBufferThread.joinable()) stopRecord(nullptr);
  mCommander.setStream(nullptr, nullptr);
  mReceiver.setStream(nullptr, nullptr);
  mQueueA.finish();
  mQueueB.finish();
  mRecordQueue.finish();
  mThread.term();
}

// ---- commands ----

void NativeTransportImpl::beforeSend(uint16_t tag) {
  // Armed for exactly this tag before the frame leaves, so a late reply to an
  // earlier command can never be taken as this one's answer.
  mLastTag.store(tag);
  // Reset only after the new tag is stored. In the other order a late reply that still matched the
  // old tag could set the signal between the two steps and wake the new command.
  mResponseSignal.reset();
}

// Starts reading once per attached stream; setStream clears the flag so that the next command
// starts it again. The start itself runs on the loop thread, and this call waits for it.
void NativeTransportImpl::doStartRecv() {
  if (mReceivingStarted.load()) return;
  mThread.syncPerform([this] { mReceiver.startReceivePacket(); });
  mReceivingStarted = true;
}

// Sleeps in short steps until the reply signal, termination or the deadline. With waitMs 500 and
// divisor 10 the limit is 50 ms in steps of 10 ms.
NtErrorCode_t NativeTransportImpl::commandWait(uint32_t waitMs) {
  // The limit is kept on the clock, not counted in polls: a loaded machine's polls overrun.
  const zeph::sync::Deadline deadline =
      zeph::sync::Deadline::fromMilliseconds(waitMs / mWaitDivisor);
  // Integer division gives 0 for a divisor above 100, so the step is held at 1 at least and the
  // loop cannot spin without sleeping.
  const uint32_t step = kPollMs / mWaitDivisor > 0 ? kPollMs / mWaitDivisor : 1;
  for (;;) {
    // The signal is checked before the other two conditions, so a reply that arrives during the
    // last step still counts.
    if (mResponseSignal.waitFor(step)) return kNtSuccess;
    if (mTerminated.load()) return kNtErrTerminated;
    if (deadline.passed()) return kNtErrTimeout;
  }
}

// Copies the callback and its context under the lock, then calls it with the lock released. A
// report raised on a thread that is already inside one is dropped, even if it belongs to another
// transport.
void NativeTransportImpl::reportReceivingStatus(int status, int kind) {
  if (tReporting != nullptr) return;
  ReceivingStatusCallBack fn = nullptr;
  void* context = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(mCallbackMutex);
    if (mReceivingCb == nullptr) return;
    fn = mReceivingCb;
    context = mReceivingCtx;
    // Counted under the same lock that guards the pointer, so a setter either replaces the
    // callback before it is copied or sees this call and waits for it.
    ++mReceivingCalls;
  }
  // Called without the callback lock: the handler sends commands, whose writes wait for the
  // loop thread, and that thread takes the lock to hand over the stick's events.
  tReporting = this;
  fn(context, status, kind);
  tReporting = nullptr;
  std::lock_guard<std::recursive_mutex> lock(mCallbackMutex);
  --mReceivingCalls;
  mReceivingIdle.notify_all();  // under the lock: a setter that sees none left may free this
}

void NativeTransportImpl::commandTimeout(CommandType_t kind) {
  reportReceivingStatus(kCommandFailed, kind);
}

// Returns the builder's error, the wait's error, or else the status the device put in its reply.
// The reply body stays in mResponseData, and the caller may read it after this returns because it
// still holds mCommandMutex, which keeps other commands out.
template <typename Build>
NtErrorCode_t NativeTransportImpl::runCommand(CommandType_t kind, const char* name, uint32_t waitMs,
                                              Build build) {
  // The command mutex is held by the caller.
  doStartRecv();
  // Filled by the builder but not used for matching; the reply is compared with mLastTag, which
  // beforeSend stores.
  uint16_t tag = 0;
  NtErrorCode_t result = build(&tag);
  if (result != kNtSuccess) {
    // Only a failure that the commander flags as a write failure is reported to the callback;
    // other send errors are just returned.
    if (mCommander.takeWriteFailure()) {
      // This drops one level of the recursive mutex. Callers must therefore hold it exactly once,
      // or it would stay locked while the handler runs.
      mCommandMutex.unlock();
      commandTimeout(kind);
      mCommandMutex.lock();
    }
    return result;
  }
  // With no wait, success means only that the command was sent.
  if (waitMs == 0) return kNtSuccess;
  result = commandWait(waitMs);
  // A wait ended by term() takes this path too, so it is logged and reported in the same way as a
  // time-out.
  if (result != kNtSuccess) {
    zeph::log::writef(zeph::log::Level::Warning, kLogTag, "%s command timeout", name);
    // Reported after the command mutex is released (the caller still holds its own
    // recursive lock count, which is released around the report).
    mCommandMutex.unlock();
    commandTimeout(kind);
    // Another thread may have run a command during the report, so the stored reply is no longer
    // ours; the local result is what gets returned.
    mCommandMutex.lock();
    return result;
  }
  std::lock_guard<std::mutex> lock(mResponseMutex);
  return mResponseStatus;
}

// Expects exactly four bytes, two numbers with the high byte first: 01 02 00 05 gives protocol 258
// and firmware 5. The outputs are left untouched on failure.
NtErrorCode_t NativeTransportImpl::GetVersionInformation(uint16_t* protocolVersion,
                                                         uint16_t* firmwareVersion) {
  if (protocolVersion == nullptr || firmwareVersion == nullptr) return kNtErrBadParameter;
  std::lock_guard<std::recursive_mutex> lock(mCommandMutex);
  NtErrorCode_t r = runCommand(kCmdTypeGetVersionInformation, "GetVersionInformation", 15000,
                               [&](uint16_t* t) { return mCommander.GetVersionInformation(t); });
  if (r != kNtSuccess) return r;
  std::lock_guard<std::mutex> rl(mResponseMutex);
  if (mResponseLength != 4) return kNtErrWrongSize;
  *protocolVersion = static_cast<uint16_t>((mResponseData[0] << 8) | mResponseData[1]);
  *firmwareVersion = static_cast<uint16_t>((mResponseData[2] << 8) | mResponseData[3]);
  return kNtSuccess;
}

// The mode is the single byte of the reply; a body of another size is refused and *mode keeps its
// value.
NtErrorCode_t NativeTransportImpl::GetCurrentMode(TunerMode_t* mode) {
  if (mode == nullptr) return kNtErrBadParameter;
  std::lock_guard<std::recursive_mutex> lock(mCommandMutex);
  NtErrorCode_t r = runCommand(kCmdTypeGetCurrentMode, "GetCurrentMode", 15000,
                               [&](uint16_t* t) { return mCommander.GetCurrentMode(t); });
  if (r != kNtSuccess) return r;
  std::lock_guard<std::mutex> rl(mResponseMutex);
  if (mResponseLength != 1) return kNtErrWrongSize;
  *mode = mResponseData[0];
  return kNtSuccess;
}

NtErrorCode_t NativeTransportImpl::TunerReset(TunerResetMode_t mode) {
  std::lock_guard<std::recursive_mutex> lock(mCommandMutex);
  return runCommand(kCmdTypeTunerReset, "TunerReset", 15000,
                    [&](uint16_t* t) { return mCommander.TunerReset(t, mode); });
}

// Stops streaming, tunes, and then starts signal monitoring that was asked for before there was a
// channel. Streaming is not resumed here, so the caller starts it again. A failed tune returns
// early and leaves mNoChannelYet as it was.
NtErrorCode_t NativeTransportImpl::selectChannel(uint32_t frequencyHz, bool isScan, bool isFullseg,
                                                 bool isVHF) {
  TQLOG("ENTER Select Channel frequency = %d, isFullseg = %d, isVHF = %d, isScan = %d", frequencyHz,
        isFullseg, isVHF, isScan);
  std::unique_lock<std::recursive_mutex> lock(mCommandMutex);
  mScanSelection = isScan;
  if (mStreaming.load() && !mRecording.load()) {
    // StopStreaming takes the mutex itself and runCommand gives up only one level, so holding it
    // here would keep it locked during a failure report. The result is not checked: tuning goes on
    // after a failed stop.
    lock.unlock();
    StopStreaming();
    lock.lock();
  }
  // A scan asks for full-seg even in one-seg-only mode; a normal selection needs both the caller's
  // wish and that mode being off. The frequency table below has the last word.
  bool fullseg = isScan || (isFullseg && !mOneSegOnly.load());
  for (uint32_t f : kOneSegFrequencies) {
    TQLOG("Select Channel frequency = %d, check1segfreq = %d", frequencyHz, f);
    if (frequencyHz == f) fullseg = false;
  }
  doStartRecv();
  // A device recording holds the tuner: tuning now would cut the recording, so nothing is sent
  // and the caller is told so; the selection still counts as made (no-channel flag, pending
  // signal monitoring).
  const bool recording = mRecording.load();
  if (!recording) {
    NtErrorCode_t r = runCommand(kCmdTypeSelectChannel, "selectChannel", 10000, [&](uint16_t* t) {
      return mCommander.selectChannel(t, frequencyHz, fullseg, isVHF, isScan);
    });
    if (r != kNtSuccess) return r;
    {
      std::lock_guard<std::mutex> rl(mResponseMutex);
      // For a scan the reply says whether the tuner locked: one nonzero byte means sync, while a
      // zero byte or an empty body means none. GetTunerState uses this to decide whether to ask
      // the device.
      if (isScan && mResponseLength <= 1) {
        mScanSync = mResponseLength == 1 && mResponseData[0] != 0;
        TQLOG(mScanSync.load() ? "Select channel for Scan get Sync"
                               : "Select channel for Scan get no Sync");
      }
    }
    if (!isScan) {
      std::lock_guard<std::mutex> cl(mCacheMutex);
      // The cached level belongs to the former channel, so it is replaced until a new measurement
      // arrives. GetTunerState gives the same 127 when no channel has been selected yet.
      mLevel = 127;
    }
  }
  mNoChannelYet = false;
  // Released first for the same reason as around StopStreaming: StartSignalMonitoring must hold
  // the only lock level.
  lock.unlock();
  if (mSignalMonitoringPending.load()) StartSignalMonitoring(mSignalInterval.load());
  return recording ? kNtErrBusy : kNtSuccess;
}

// Answers from one of three sources: the cache while streaming, fixed values when there is nothing
// to measure, or the device itself. With force set, or after a scan that found sync while not
// streaming, the device is asked. Null output pointers are skipped.
NtErrorCode_t NativeTransportImpl::GetTunerState(bool* sync, char* level, short* cn, ErrorRate* ber,
                                                 ErrorRate* per, bool force, uint16_t queryParam) {
  std::lock_guard<std::recursive_mutex> lock(mCommandMutex);
  if (!force) {
    bool s = false;
    char l = 0;
    if (mNoChannelYet.load()) {
      l = 127;
    } else if (mStreaming.load()) {
      std::lock_guard<std::mutex> cl(mCacheMutex);
      if (sync) *sync = mSync;
      if (level) *level = mLevel;
      if (cn) *cn = mCN;
      if (ber) *ber = mBer;
      if (per) *per = mPer;
      return kNtSuccess;
    }
    // Reached when not streaming or before the first selection. Unless the last selection was a
    // scan with sync, the caller gets no sync, level 127 before the first selection or 0 after it,
    // CN 0 and error rates of 1.0, and nothing is sent.
    if (mNoChannelYet.load() || !(mScanSelection.load() && mScanSync.load())) {
      if (sync) *sync = s;
      if (level) *level = l;
      if (cn) *cn = 0;
      const ErrorRate one{1.0, 1.0, 1.0};
      if (ber) *ber = one;
      if (per) *per = one;
      return kNtSuccess;
    }
  }
  NtErrorCode_t r = runCommand(kCmdTypeGetTunerState, "GetTunerState", 5000, [&](uint16_t* t) {
    return mCommander.GetTunerState(t, queryParam);
  });
  if (r != kNtSuccess) return r;
  // The record is copied out so that decoding and the cache update run without mResponseMutex; the
  // two locks are never nested here.
  uint8_t record[TunerStateCommon::kRecordSize];
  {
    std::lock_guard<std::mutex> rl(mResponseMutex);
    // A longer reply is accepted and only its first kRecordSize bytes are used; a shorter one
    // leaves the cache unchanged.
    if (mResponseLength < TunerStateCommon::kRecordSize) return kNtErrWrongSize;
    std::memcpy(record, mResponseData, sizeof(record));
  }
  std::lock_guard<std::mutex> cl(mCacheMutex);
  mSync = TunerStateCommon::getSync(record);
  mLevel = TunerStateCommon::getLevel(record);
  mCN = TunerStateCommon::getCN(record);
  mBer = {TunerStateCommon::getBitErrorRateInLayer(record, 0),
          TunerStateCommon::getBitErrorRateInLayer(record, 1),
          TunerStateCommon::getBitErrorRateInLayer(record, 2)};
  mPer = {TunerStateCommon::getPckErrorRateInLayer(record, 0),
          TunerStateCommon::getPckErrorRateInLayer(record, 1),
          TunerStateCommon::getPckErrorRateInLayer(record, 2)};
  if (sync) *sync = mSync;
  if (level) *level = mLevel;
  if (cn) *cn = mCN;
  if (ber) *ber = mBer;
  if (per) *per = mPer;
  // A scan's sync is good for one measurement. Later unforced calls get the fixed values again
  // until another scan finds sync.
  mScanSync = false;
  return kNtSuccess;
}

// Does nothing when streaming is already marked as on. A status other than success in the device's
// reply counts as a failed start, just as a time-out does.
NtErrorCode_t NativeTransportImpl::StartStreaming() {
  std::lock_guard<std::recursive_mutex> lock(mCommandMutex);
  if (mStreaming.load()) return kNtSuccess;
  // Drops what an earlier stream left in the reader queues, but not while a recording is running.
  if (!mRecording.load()) {
    mQueueA.reset();
    mQueueB.reset();
  }
  // Set before sending, so stream data that overtakes the response is queued.
  mStreaming = true;
  NtErrorCode_t r = runCommand(kCmdTypeStartStreaming, "StartStreaming", 1500,
                               [&](uint16_t* t) { return mCommander.StartStreaming(t); });
  // A failed start must not leave the flag set, or the next start sends nothing.
  if (r != kNtSuccess && !mRecording.load()) mStreaming = false;
  return r;
}

// During a recording this sends nothing and still returns success, since the recording lives on
// the same stream. If the command fails, the flag stays set and incoming data is still queued.
NtErrorCode_t NativeTransportImpl::StopStreaming() {
  std::lock_guard<std::recursive_mutex> lock(mCommandMutex);
  if (mRecording.load()) {
    TQLOG("%s skip . isRecording:%d", "StopStreaming", 1);
    return kNtSuccess;
  }
  NtErrorCode_t r = runCommand(kCmdTypeStopStreaming, "StopStreaming", 2500,
                               [&](uint16_t* t) { return mCommander.StopStreaming(t); });
  if (r == kNtSuccess) mStreaming = false;
  return r;
}

// Before the first selection only the interval is stored and the request marked as pending;
// success then means accepted, not started. selectChannel sends it later with the last interval
// given.
NtErrorCode_t NativeTransportImpl::StartSignalMonitoring(uint16_t interval) {
  std::lock_guard<std::recursive_mutex> lock(mCommandMutex);
  mSignalInterval = interval;
  if (mNoChannelYet.load()) {
    mSignalMonitoringPending = true;
    return kNtSuccess;
  }
  NtErrorCode_t r =
      runCommand(kCmdTypeStartSignalMonitoring, "StartSignalMonitoring", 500,
                 [&](uint16_t* t) { return mCommander.StartSignalMonitoring(t, interval); });
  if (r == kNtSuccess) mSignalMonitoringOn = true;
  return r;
}

NtErrorCode_t NativeTransportImpl::StopSignalMonitoring() {
  std::lock_guard<std::recursive_mutex> lock(mCommandMutex);
  NtErrorCode_t r = runCommand(kCmdTypeStopSignalMonitoring, "StopSignalMonitoring", 500,
                               [&](uint16_t* t) { return mCommander.StopSignalMonitoring(t); });
  if (r == kNtSuccess) mSignalMonitoringOn = false;
  return r;
}

// Needs at least five bytes: the voltage in millivolts, high byte first, then a charging byte. 00
// 00 0E D8 01 gives 3800 mV and charging true. The percentage is computed here from the voltage,
// and null outputs are skipped.
NtErrorCode_t NativeTransportImpl::GetBatteryState(uint32_t* percent, bool* charging,
                                                   int* milliVolt) {
  std::lock_guard<std::recursive_mutex> lock(mCommandMutex);
  NtErrorCode_t r = runCommand(kCmdTypeGetBatteryState, "GetBatteryState", 15000,
                               [&](uint16_t* t) { return mCommander.GetBatteryState(t); });
  if (r != kNtSuccess) return r;
  std::lock_guard<std::mutex> rl(mResponseMutex);
  if (mResponseLength < 5) return kNtErrWrongSize;
  const uint32_t mv = be32(mResponseData);
  if (milliVolt) *milliVolt = static_cast<int>(mv);
  if (charging) *charging = mResponseData[4] == 1;
  if (percent)
    *percent = static_cast<uint32_t>(TunerStateCommon::convertBatteryVoltageToRemainPercent(mv));
  return kNtSuccess;
}

NtErrorCode_t NativeTransportImpl::StartBatteryMonitoring(uint16_t interval) {
  std::lock_guard<std::recursive_mutex> lock(mCommandMutex);
  return runCommand(kCmdTypeStartBatteryMonitoring, "StartBatteryMonitoring", 15000,
                    [&](uint16_t* t) { return mCommander.StartBatteryMonitoring(t, interval); });
}

NtErrorCode_t NativeTransportImpl::StopBatteryMonitoring() {
  std::lock_guard<std::recursive_mutex> lock(mCommandMutex);
  return runCommand(kCmdTypeStopBatteryMonitoring, "StopBatteryMonitoring", 15000,
                    [&](uint16_t* t) { return mCommander.StopBatteryMonitoring(t); });
}

NtErrorCode_t NativeTransportImpl::GetUsbPowerState(bool* state) {
  std::lock_guard<std::recursive_mutex> lock(mCommandMutex);
  NtErrorCode_t r = runCommand(kCmdTypeGetUsbPowerState, "GetUsbPowerState", 15000,
                               [&](uint16_t* t) { return mCommander.GetUsbPowerState(t); });
  if (r != kNtSuccess) return r;
  std::lock_guard<std::mutex> rl(mResponseMutex);
  // An empty body leaves *state as it was while the call still succeeds, so the value the caller
  // put there beforehand matters.
  if (mResponseLength >= 1 && state != nullptr) *state = mResponseData[0] == 1;
  return kNtSuccess;
}

// The one-byte reply names the side: 0 sets *sideA to true, and other values set it to false.
NtErrorCode_t NativeTransportImpl::FirmwareUpdateRequest(uint16_t value, bool* sideA) {
  if (sideA == nullptr) return kNtErrBadParameter;
  std::lock_guard<std::recursive_mutex> lock(mCommandMutex);
  NtErrorCode_t r =
      runCommand(kCmdTypeFirmwareUpdateRequest, "FirmwareUpdateRequest", 15000,
                 [&](uint16_t* t) { return mCommander.FirmwareUpdateRequest(t, value); });
  if (r != kNtSuccess) return r;
  std::lock_guard<std::mutex> rl(mResponseMutex);
  if (mResponseLength != 1) return kNtErrWrongSize;
  *sideA = mResponseData[0] == 0;
  return kNtSuccess;
}

// Returns when the device has answered this block or the wait has failed, so blocks sent from one
// thread go out strictly in turn.
NtErrorCode_t NativeTransportImpl::FirmwareUpdateSendBlock(const uint8_t* block, uint32_t length) {
  if (block == nullptr || length == 0) return kNtErrBadParameter;
  std::lock_guard<std::recursive_mutex> lock(mCommandMutex);
  return runCommand(
      kCmdTypeFirmwareUpdateSendBlock, "FirmwareUpdateSendBlock", 15000,
      [&](uint16_t* t) { return mCommander.FirmwareUpdateSendBlock(t, block, length); });
}

// No length is passed along, and only null is refused here; the buffer's size is up to the caller.
NtErrorCode_t NativeTransportImpl::FirmwareUpdateFinishRequest(const uint8_t* sixteenBytes) {
  if (sixteenBytes == nullptr) return kNtErrBadParameter;
  std::lock_guard<std::recursive_mutex> lock(mCommandMutex);
  return runCommand(
      kCmdTypeFirmwareUpdateFinishRequest, "FirmwareUpdateFinishRequest", 15000,
      [&](uint16_t* t) { return mCommander.FirmwareUpdateFinishRequest(t, sixteenBytes); });
}

// Sent without waiting for a reply, so success says nothing about the reboot itself. A write
// failure is reported with kCmdTypeNone.
NtErrorCode_t NativeTransportImpl::FirmwareRebootRequest() {
  std::lock_guard<std::recursive_mutex> lock(mCommandMutex);
  return runCommand(kCmdTypeNone, "FirmwareRebootRequest", 0,
                    [&](uint16_t* t) { return mCommander.FirmwareRebootRequest(t); });
}

// ---- link and callbacks ----

NtErrorCode_t NativeTransportImpl::setStream(zrl::ReadStream* in, zrl::WriteStream* out) {
  // Makes the switch wait for a command in progress, which keeps this mutex while it waits for its
  // reply.
  std::lock_guard<std::recursive_mutex> lock(mCommandMutex);
  mCommander.setStream(out, &mThread);
  mReceiver.setStream(in, &mThread);
  mReceivingStarted = false;
  return kNtSuccess;
}

void NativeTransportImpl::term() {
  // Set before the wake, so that the woken command finds it and ends. Nothing clears it: later
  // commands are still sent, but their wait ends after one step without a reply.
  mTerminated = true;
  mResponseSignal.wake();  // a waiting command ends now rather than at its next poll
}

// Takes effect at the next selectChannel; a channel already tuned is not changed.
void NativeTransportImpl::SetOneSegOnlyStatus(bool oneSegOnly) {
  std::lock_guard<std::recursive_mutex> lock(mCommandMutex);
  mOneSegOnly = oneSegOnly;
}

// Events call this callback while holding mCallbackMutex, so once the setter returns on another
// thread the old callback has finished and will not run again. The lock is recursive, which lets
// the callback replace itself.
NtErrorCode_t NativeTransportImpl::setTunerStatusCallBack(void* context, TunerStatusCallBack fn) {
  std::lock_guard<std::recursive_mutex> lock(mCallbackMutex);
  mTunerStatusCb = fn;
  mTunerStatusCtx = context;
  return kNtSuccess;
}

NtErrorCode_t NativeTransportImpl::setBatteryStatusCallBack(void* context,
                                                            BatteryStatusCallBack fn) {
  std::lock_guard<std::recursive_mutex> lock(mCallbackMutex);
  mBatteryCb = fn;
  mBatteryCtx = context;
  return kNtSuccess;
}

NtErrorCode_t NativeTransportImpl::setButtonPushedCallback(void* context, ButtonPushedCallBack fn) {
  std::lock_guard<std::recursive_mutex> lock(mCallbackMutex);
  mButtonCb = fn;
  mButtonCtx = context;
  return kNtSuccess;
}

NtErrorCode_t NativeTransportImpl::setReceivingStatusCallBack(void* context,
                                                              ReceivingStatusCallBack fn) {
  std::unique_lock<std::recursive_mutex> lock(mCallbackMutex);
  mReceivingCb = fn;
  mReceivingCtx = context;
  // Reports in flight on other threads end first, so the old callback is not called after this;
  // one on this thread (the setter called from inside it) is not waited for.
  const int own = tReporting == this ? 1 : 0;
  // The wait gives up the lock, which the reporting threads need to lower the count. The new
  // callback is already in place, so a report that starts meanwhile uses the new one.
  mReceivingIdle.wait(lock, [&] { return mReceivingCalls <= own; });
  return kNtSuccess;
}

// Queues the block and returns at once, so whatever it refers to must outlive the call; use the
// sync form below for references to locals. An empty function is refused because calling it would
// throw.
NtErrorCode_t NativeTransportImpl::asyncPerfomeOnSendRecvThread(std::function<void()> block) {
  if (!block) return kNtErrBadParameter;
  return mThread.asyncPerform(std::move(block)) ? kNtSuccess : kNtErrNoStream;
}

NtErrorCode_t NativeTransportImpl::syncPerfomeOnSendRecvThread(const std::function<void()>& block) {
  if (!block) return kNtErrBadParameter;
  return mThread.syncPerform(block) ? kNtSuccess : kNtErrNoStream;
}

// Runs on the loop thread and hands a reply to the waiting command. Replies whose tag is not that
// of the last command sent, such as one that comes after its time-out, are dropped.
void NativeTransportImpl::notifyReceivedResponce(NativeTransportResponceParser* responce) {
  TQLOG("responceCb responce->getTagValue():%d", responce->getTagValue());
  if (!isMatchLastCommandTag(responce->getTagValue())) return;
  TQLOG("isMatchLastCommandTag");
  {
    std::lock_guard<std::mutex> lock(mResponseMutex);
    uint32_t n = 0;
    // If the body cannot be read, the length becomes 0 but the status is kept and the command is
    // still woken. Methods that need a body then return kNtErrWrongSize.
    if (responce->getResponceBody(mResponseData, sizeof(mResponseData), &n) != kNtSuccess) n = 0;
    mResponseLength = static_cast<uint16_t>(n);
    mResponseId = responce->getResponceId();
    mResponseStatus = responce->getStatusValue();
  }
  // Set only after the reply is stored, since the woken command reads status and body straight
  // away.
  mResponseSignal.set();
}

// Puts the bytes into all three queues so that two readers and a recording progress independently.
// The record queue fills even when nothing is being recorded, which is why startRecord empties it.
void NativeTransportImpl::setReceivedStream(const uint8_t* bytes, uint32_t length) {
  if (!mStreaming.load() || bytes == nullptr || length == 0) return;
  mQueueA.addData(bytes, length, true);
  mQueueB.addData(bytes, length, true);
  mRecordQueue.addData(bytes, length, true);
}

// Holds mCallbackMutex throughout, handlers included, so a slow handler delays the loop thread as
// well as every callback setter.
void NativeTransportImpl::notifyReceivedEvent(NativeTransportEventParser* event) {
  std::lock_guard<std::recursive_mutex> lock(mCallbackMutex);
  uint8_t data[256];
  uint32_t n = 0;
  const uint32_t bodyLength = event->getEventBodyLength();
  switch (event->getEventId()) {
    case ntproto::kEvtTunerStatus: {
      // A report too short to hold the record changes nothing.
      if (bodyLength < TunerStateCommon::kRecordSize) return;
      std::vector<uint8_t> record(bodyLength);
      if (event->getEventBody(record.data(), bodyLength, &n) != kNtSuccess) return;
      const ErrorRate ber{TunerStateCommon::getBitErrorRateInLayer(record.data(), 0),
                          TunerStateCommon::getBitErrorRateInLayer(record.data(), 1),
                          TunerStateCommon::getBitErrorRateInLayer(record.data(), 2)};
      const ErrorRate per{TunerStateCommon::getPckErrorRateInLayer(record.data(), 0),
                          TunerStateCommon::getPckErrorRateInLayer(record.data(), 1),
                          TunerStateCommon::getPckErrorRateInLayer(record.data(), 2)};
      const bool sync = TunerStateCommon::getSync(record.data());
      const char level = TunerStateCommon::getLevel(record.data());
      const short cn = TunerStateCommon::getCN(record.data());
      {
        std::lock_guard<std::mutex> cl(mCacheMutex);
        mBer = ber;
        mPer = per;
      }
      if (mTunerStatusCb != nullptr) {
        // Called without mCacheMutex, which GetTunerState takes. Sync, level and CN enter the
        // cache only after the handler returns; until then the cache holds the former three beside
        // the new error rates.
        mTunerStatusCb(mTunerStatusCtx, sync, level, cn, ber, per);
        std::lock_guard<std::mutex> cl(mCacheMutex);
        mSync = sync;
        mLevel = level;
        mCN = cn;
      }
      break;
    }
    case ntproto::kEvtBattery: {
      if (bodyLength < 5) return;  // too short to report anything
      // When the body cannot be read into the fixed buffer, it is read again into one of its exact
      // length, and only the five bytes used below are kept.
      if (event->getEventBody(data, sizeof(data), &n) != kNtSuccess) {
        std::vector<uint8_t> big(bodyLength);
        if (event->getEventBody(big.data(), bodyLength, &n) != kNtSuccess) return;
        std::memcpy(data, big.data(), 5);
      }
      const uint32_t mv = be32(data);
      const int percent = TunerStateCommon::convertBatteryVoltageToRemainPercent(mv);
      TQLOG("convertBatteryVoltageToRemainPercent: %d (miliVolt) -> %d (percent)", mv, percent);
      // The fifth byte is passed on as a signed number, so FF arrives as -1, whereas
      // GetBatteryState reduces it to a true or false.
      if (mBatteryCb != nullptr)
        mBatteryCb(mBatteryCtx, static_cast<signed char>(data[4]), percent, static_cast<int>(mv));
      break;
    }
    default:
      break;
  }
}

// An invalid packet belongs to no particular command, hence kCmdTypeNone as the kind.
void NativeTransportImpl::notifyReceivedInvalidPacket() {
  reportReceivingStatus(kInvalidPacket, kCmdTypeNone);
}

// ---- queues ----

NtErrorCode_t NativeTransportImpl::getStreamQueue(iTsQueueOut** out, int readerKey) {
  if (out == nullptr) return kNtErrBadParameter;
  std::lock_guard<std::mutex> lock(mKeyMutex);
  // Two slots are bound to reader keys, and -1 marks a free slot, so it is no usable key. With
  // keys 5, 7 and 9 in that order, 5 gets A, 7 gets B, then 9 takes over A and frees B; the next
  // key not bound to A gets B.
  if (readerKey == mReaderKeyA) {
    *out = &mQueueA;
  } else if (readerKey == mReaderKeyB) {
    *out = &mQueueB;
  } else if (mReaderKeyA == -1) {
    mReaderKeyA = readerKey;
    *out = &mQueueA;
  } else if (mReaderKeyB == -1) {
    mReaderKeyB = readerKey;
    *out = &mQueueB;
  } else {
    // Only the binding changes: the queue is not emptied, so the new reader may find data queued
    // before it came.
    mReaderKeyA = readerKey;
    mReaderKeyB = -1;
    *out = &mQueueA;
  }
  return kNtSuccess;
}

// ---- device recording ----

void NativeTransportImpl::setRecordWriterOps(const NtRecordWriterOps& ops) {
  // The buffer thread copies the operations for every chunk, so a change during a recording
  // applies from the next chunk on, and to finish and destroy as well.
  std::lock_guard<std::mutex> lock(mRecordMutex);
  mWriterOps = ops;
}

void NativeTransportImpl::setRecordErrorCallBack(void* context, RecordErrorCallBack fn) {
  std::lock_guard<std::mutex> lock(mRecordErrorMutex);
  mRecordErrorCb = fn;
  mRecordErrorCtx = context;
}

void NativeTransportImpl::reportRecordError(bool writeFailed) {
  // Held during the callback, and not recursive, so the handler must not call
  // setRecordErrorCallBack.
  std::lock_guard<std::mutex> lock(mRecordErrorMutex);
  if (mRecordErrorCb) mRecordErrorCb(mRecordErrorCtx, mRecordDroppedBytes.load(), writeFailed);
}

// Returns the new writer, or null if a recording exists, the operations are incomplete or creation
// fails. The writer still belongs to this object: stopRecord finishes and destroys it, so the
// caller must not use it after that.
LocalContentsCreater* NativeTransportImpl::startRecord() {
  std::unique_lock<std::mutex> lock(mRecordMutex);
  if (mRecording.load() || mBufferThread.joinable()) return nullptr;  // one at a time
  if (mWriterOps.create == nullptr || mWriterOps.write == nullptr) return nullptr;
  // Called with mRecordMutex held, so create must not call startRecord, stopRecord or
  // setRecordWriterOps.
  LocalContentsCreater* writer = mWriterOps.create(mWriterOps.context);
  if (writer == nullptr) return nullptr;
  // The recording starts with the stream from now on, not with what was queued before.
  mRecordQueue.reset();
  mRecordDroppedBytes = 0;
  mWriter = writer;
  mStopRequested = false;
  mRecording = true;
  try {
    // The new thread's first step is to take mRecordMutex, still held here, so it cannot run ahead
    // of the set-up.
    mBufferThread = std::thread([this] { bufferThreadMain(); });
  } catch (const std::system_error&) {
    zeph::log::write(zeph::log::Level::Error, kLogTag, "failed pthread_create ");
    // Puts everything back as it was before the start, so that another attempt is possible and
    // stopRecord finds nothing to stop.
    mRecording = false;
    mStopRequested = true;
    mWriter = nullptr;
    if (mWriterOps.destroy) mWriterOps.destroy(mWriterOps.context, writer);
    return nullptr;
  }
  return writer;
}

// Moves chunks from mRecordQueue to the writer until a stop is requested, then drains what is
// left. During the opening pause the stream collects in the queue, which has room for 1024 chunks
// of 3008 bytes, 3080192 in all.
void NativeTransportImpl::bufferThreadMain() {
  {
    // Give the recorder a moment to prepare the writer; a stop ends the pause early.
    std::unique_lock<std::mutex> lock(mRecordMutex);
    mRecordCond.wait_for(lock, std::chrono::seconds(1), [this] { return mStopRequested; });
  }
  // Larger than kChunkSize, so a whole chunk of 3008 bytes fits.
  std::vector<uint8_t> buffer(3840);
  uint64_t droppedSeen = mRecordQueue.droppedChunks();
  bool writeFailedReported = false;
  auto writeChunk = [&](uint32_t length) {
    NtRecordWriterOps ops;
    LocalContentsCreater* writer;
    {
      // Only the copies are made under the lock. The write runs without it, so a slow writer does
      // not block stopRecord from setting its request.
      std::lock_guard<std::mutex> lock(mRecordMutex);
      ops = mWriterOps;
      writer = mWriter;
    }
    if (writer == nullptr || ops.write == nullptr) return;
    // A negative result means failure. It is reported once per recording, and later chunks are
    // still offered to the writer.
    if (ops.write(ops.context, writer, buffer.data(), length) < 0 && !writeFailedReported) {
      writeFailedReported = true;
      reportRecordError(true);
    }
  };
  auto checkOverflow = [&] {
    const uint64_t dropped = mRecordQueue.droppedChunks();
    if (dropped != droppedSeen) {
      // The queue counts lost chunks, not bytes: if the count goes from 2 to 5, 3 times 3008, or
      // 9024 bytes, are added. Unlike write failures, each new rise is reported.
      mRecordDroppedBytes += (dropped - droppedSeen) * kChunkSize;
      droppedSeen = dropped;
      zeph::log::writef(zeph::log::Level::Warning, kLogTag,
                        "recording lost %llu bytes to queue overflow",
                        static_cast<unsigned long long>(mRecordDroppedBytes.load()));
      reportRecordError(false);
    }
  };
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mRecordMutex);
      if (mStopRequested) break;
    }
    uint32_t length = 0;
    NtErrorCode_t r = mRecordQueue.getData(buffer.data(), static_cast<uint32_t>(buffer.size()),
                                           &length, true, 200);
    checkOverflow();
    if (r <= 2 && length > 0) writeChunk(length);
  }
  // Whole chunks that were already queued at the stop still belong to the recording.
  for (;;) {
    uint32_t length = 0;
    NtErrorCode_t r = mRecordQueue.getData(buffer.data(), static_cast<uint32_t>(buffer.size()),
                                           &length, false, 0);
    if (r > 2 || length == 0) break;
    writeChunk(length);
  }
  // Catches chunks lost since the last check in the main loop; the drain above does not look for
  // them.
  checkOverflow();
}

// Ends the recording in a fixed order: request the stop, join the buffer thread, finish the
// writer, destroy it. The result is null on both paths. It must not be called on the buffer
// thread, such as from the writer's write or the record-error callback, because a thread cannot
// join itself.
LocalContentsCreater* NativeTransportImpl::stopRecord(const FSRecEndInfo* end) {
  {
    std::lock_guard<std::mutex> lock(mRecordMutex);
    // True before the first start and after a stop, so a needless or second stop returns here. A
    // second caller may return before the first has finished the writer.
    if (mStopRequested) return nullptr;
    mRecording = false;
    mStopRequested = true;
  }
  mRecordCond.notify_all();
  // Joined without mRecordMutex, which the buffer thread still needs for its last chunks. After
  // this nobody else uses the writer.
  if (mBufferThread.joinable()) mBufferThread.join();
  NtRecordWriterOps ops;
  LocalContentsCreater* writer;
  {
    std::lock_guard<std::mutex> lock(mRecordMutex);
    ops = mWriterOps;
    writer = mWriter;
    mWriter = nullptr;
  }
  if (writer != nullptr) {
    // The end information is passed on unchanged and is null when the destructor stops the
    // recording, so finish has to accept that.
    if (ops.finish) ops.finish(ops.context, writer, end);
    if (ops.destroy) ops.destroy(ops.context, writer);
  }
  mRecordQueue.reset();
  return nullptr;
}

// ---- thumbnails ----

void NativeTransportImpl::setRecInfo(const char* path, uint32_t length) {
  if (path == nullptr) return;
  std::lock_guard<std::mutex> lock(mRecInfoMutex);
  // Copies up to the first zero byte or length bytes, whichever comes first, so the path needs no
  // terminator: "a.dat" with length 64 stores 5 characters.
  mRecInfoPath.assign(path, strnlen(path, length));
  // Called with mRecInfoMutex held, so the hook must not call setRecInfo or recInfoPath. The
  // pointer refers to the stored string and may become invalid at the next setRecInfo, so the hook
  // has to copy what it keeps.
  if (mRecInfoHook) mRecInfoHook(mRecInfoCtx, mRecInfoPath.c_str(), mRecInfoPath.size());
}

std::string NativeTransportImpl::recInfoPath() {
  std::lock_guard<std::mutex> lock(mRecInfoMutex);
  return mRecInfoPath;
}

void NativeTransportImpl::setRecInfoHook(void (*hook)(void*, const char*, uint32_t),
                                         void* context) {
  std::lock_guard<std::mutex> lock(mRecInfoMutex);
  mRecInfoHook = hook;
  mRecInfoCtx = context;
}

// Loads the whole thumbnail file; folder "/data" and number 42 give "/data/rec42.dat". A missing,
// unreadable or empty file is still a success, with *bytes null and *length 0. Otherwise the
// caller owns the buffer and must free it with delete[].
NtErrorCode_t NativeTransportImpl::getThumbnail(const char* folder, int64_t programNo,
                                                uint8_t** bytes, uint32_t* length) {
  if (folder == nullptr || bytes == nullptr || length == nullptr) return kNtErrBadParameter;
  *bytes = nullptr;
  *length = 0;
  char path[4097];
  int n = std::snprintf(path, sizeof(path), "%s/rec%lld.dat", folder,
                        static_cast<long long>(programNo));
  // snprintf returns the length the full path would have had, so a cut-off path shows as 4097 or
  // more and is refused rather than opening a different file.
  if (n < 0 || n >= static_cast<int>(sizeof(path))) return kNtErrBadParameter;
  std::ifstream in(path, std::ios::binary);
  if (!in) return kNtSuccess;
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
  if (in.bad() || data.empty()) return kNtSuccess;
  *bytes = new uint8_t[data.size()];
  std::memcpy(*bytes, data.data(), data.size());
  *length = static_cast<uint32_t>(data.size());
  return kNtSuccess;
}

#undef TQLOG

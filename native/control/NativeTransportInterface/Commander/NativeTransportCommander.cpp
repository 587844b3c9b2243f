/*
 * Turns each tuner command into a frame and writes it to the output stream on the run-loop thread.
 * A command method packs its parameters, build() adds header and tag, and
 * sendStreamAtSendingThread() queues the frame and runs writeStep() on the loop thread. When the
 * stream takes no more, the rest stays in mPending until the delegate reports space. mMutex guards
 * the stream, the queue and the tag counter, and is released before waiting for the loop thread.
 * setStream() has to bind a stream first; until then commands return kNtErrNoStream.
 */
#include "native/control/NativeTransportInterface/Commander/NativeTransportCommander.h"

#include <cstdio>
#include <cstring>

#include "native/control/NativeTransportInterface/DataFormatParser/NativeTransportDataFormatParser.h"
#include "native/control/NativeTransportInterface/Thread/SendRecvThread.h"
#include "platform/log/log.h"

// Resumes a frame that writeStep() had to leave when the stream was full.
void WriteStreamDelegate::handleEvent(zrl::Stream* stream, zrl::StreamEvent event) {
  if (event == zrl::StreamEvent::kHasSpaceAvailable && mCommander != nullptr)
    mCommander->writeStep();
}

NativeTransportCommander::~NativeTransportCommander() { setStream(nullptr, mThread); }

NtErrorCode_t NativeTransportCommander::setStream(zrl::WriteStream* stream,
                                                  SendRecvThread* thread) {
  zrl::WriteStream* old;
  WriteStreamDelegate* oldDelegate;
  SendRecvThread* loop;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // A null thread keeps the earlier one, so a caller can unbind without naming it.
    if (thread != nullptr) mThread = thread;
    loop = mThread;
    old = mStream;
    oldDelegate = mDelegate;
    // From here writeStep() finds no stream and does nothing, while the old one is taken down
    // below. Frames queued for it are dropped, never sent on the new stream.
    mStream = nullptr;
    mDelegate = nullptr;
    mPending.clear();
    mWritten = 0;
    mWriteFailed = false;
  }
  // Stream calls wait for the loop thread, so no lock is held across them.
  if (old != nullptr) {
    old->close();
    old->removeFromRunLoop();
    old->setDelegate(nullptr);
  }
  // Deleted only after the stream has been closed, taken off the loop and told to forget it,
  // because events are delivered through this object.
  delete oldDelegate;
  if (stream != nullptr && loop != nullptr) {
    auto* delegate = new WriteStreamDelegate(this);
    stream->setDelegate(delegate);
    stream->scheduleInRunLoop(loop->getRunLoop());
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mDelegate = delegate;
      mStream = stream;
    }
    // Opened last, once mStream is set, so that a space-available event finds the stream
    // writeStep() needs.
    stream->open();
  }
  return kNtSuccess;
}

zrl::WriteStream* NativeTransportCommander::getStream() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mStream;
}

// Reads and clears the flag under one lock, so one failure is reported to one caller only.
bool NativeTransportCommander::takeWriteFailure() {
  std::lock_guard<std::mutex> lock(mMutex);
  const bool failed = mWriteFailed;
  mWriteFailed = false;
  return failed;
}

uint16_t NativeTransportCommander::nextTag() {
  // Tags run 1, 2, ... 65535, then 0, then 1 again. The caller must hold mMutex.
  mTagCounter = mTagCounter < 0xFFFF ? mTagCounter + 1 : 0;
  return static_cast<uint16_t>(mTagCounter);
}

// Frame layout, high bytes first: start code, total length (2), type, id (2), inner length (2),
// tag (2), two zeros, then the parameters. Two parameter bytes give a total of 14 (00 0E) and an
// inner length of 10 (00 0A). At most 65523 parameter bytes fit.
NtErrorCode_t NativeTransportCommander::build(uint16_t* tag, uint16_t id, const uint8_t* params,
                                              uint32_t paramLength) {
  const uint32_t total = 12 + paramLength;
  if (tag == nullptr || total > ntproto::kMaxFrameSize) return kNtErrBadParameter;
  // The object holds a 64 KiB frame, so it lives on the heap rather than on the caller's stack.
  EachCommandFactory* f = new EachCommandFactory;
  uint16_t t;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStream == nullptr) {
      delete f;
      return kNtErrNoStream;
    }
    t = nextTag();
  }
  uint8_t* p = f->frame;
  p[0] = ntproto::kStartCode;
  p[1] = static_cast<uint8_t>(total >> 8);
  p[2] = static_cast<uint8_t>(total);
  p[3] = ntproto::kTypeCommand;
  p[4] = static_cast<uint8_t>(id >> 8);
  p[5] = static_cast<uint8_t>(id);
  // Counts everything after the 4-byte header, which includes this field itself.
  p[6] = static_cast<uint8_t>((total - 4) >> 8);
  p[7] = static_cast<uint8_t>(total - 4);
  p[8] = static_cast<uint8_t>(t >> 8);
  p[9] = static_cast<uint8_t>(t);
  p[10] = 0;
  p[11] = 0;
  if (paramLength > 0) std::memcpy(p + 12, params, paramLength);
  f->length = total;
  *tag = t;
  // Runs before the frame is queued, so the caller's wait for this tag is armed before a reply can
  // arrive. mMutex is not held during the call.
  if (mBeforeSend) mBeforeSend(t);
  NtErrorCode_t result = sendStreamAtSendingThread(*f);
  delete f;
  return result;
}

NtErrorCode_t NativeTransportCommander::sendStreamAtSendingThread(const EachCommandFactory& f) {
  return sendStreamAtSendingThread(f.frame, f.length);
}

// Success means that the frame was queued and no write has failed, not that all its bytes have
// gone out: a full stream leaves the rest for writeStep() to send later.
NtErrorCode_t NativeTransportCommander::sendStreamAtSendingThread(const uint8_t* frame,
                                                                  uint32_t length) {
  if (frame == nullptr || length == 0) return kNtErrBadParameter;
  SendRecvThread* thread;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStream == nullptr || mThread == nullptr) return kNtErrNoStream;
    // Frames queue behind one another; a frame still being written is never replaced.
    mPending.emplace_back(frame, frame + length);
    thread = mThread;
  }
  // Called without the lock, since writeStep() takes mMutex on the loop thread while this thread
  // waits; holding it here would block both.
  if (!thread->syncPerform([this] { writeStep(); })) return kNtErrNoStream;
  std::lock_guard<std::mutex> lock(mMutex);
  if (mWriteFailed) return kNtErrNoStream;
  return kNtSuccess;
}

void NativeTransportCommander::writeStep() {
  std::lock_guard<std::mutex> lock(mMutex);
  while (mStream != nullptr && !mPending.empty()) {
    const std::vector<uint8_t>& frame = mPending.front();
    // Continues where the last write stopped. If 10 of 14 bytes were taken, mWritten is 10 and the
    // next call offers the last 4.
    long n = mStream->write(frame.data() + mWritten, frame.size() - mWritten);
    if (n < 0) {
      // The link is broken: drop what is pending and close it, so that the peer
      // sees the end and later commands fail at once.
      zeph::log::write(zeph::log::Level::Error, "NativeTransportCommander",
                       "write failed, closing the link");
      mWriteFailed = true;
      mPending.clear();
      mWritten = 0;
      mStream->close();
      // With no stream, build() refuses further commands until setStream() binds a new one.
      mStream = nullptr;
      return;
    }
    if (n == 0) return;  // resumed at the next space-available report
    mWritten += static_cast<uint32_t>(n);
    if (mWritten >= frame.size()) {
      // This ends the life of the vector behind frame, so the loop fetches the front again on each
      // pass.
      mPending.pop_front();
      mWritten = 0;
    }
  }
}

namespace {
// High byte first: 0x1234 is stored as 12 34.
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
}  // namespace

NtErrorCode_t NativeTransportCommander::selectChannel(uint16_t* tag, uint32_t frequencyHz,
                                                      bool fullseg, bool vhf, bool scan) {
  // The frequency goes out high byte first, so 473142857 Hz becomes 1C 33 96 49. Three flag bytes
  // and two zeros follow, which makes a 21-byte frame.
  uint8_t p[9] = {static_cast<uint8_t>(frequencyHz >> 24),
                  static_cast<uint8_t>(frequencyHz >> 16),
                  static_cast<uint8_t>(frequencyHz >> 8),
                  static_cast<uint8_t>(frequencyHz),
                  fullseg ? uint8_t{1} : uint8_t{0},
                  vhf ? uint8_t{1} : uint8_t{0},
                  scan ? uint8_t{1} : uint8_t{0},
                  0,
                  0};
  return build(tag, ntproto::kCmdSelectChannel, p, sizeof(p));
}

NtErrorCode_t NativeTransportCommander::GetTunerState(uint16_t* tag, uint16_t queryParam) {
  uint8_t p[2];
  put16(p, queryParam);
  return build(tag, ntproto::kCmdGetTunerState, p, 2);
}

NtErrorCode_t NativeTransportCommander::GetVersionInformation(uint16_t* tag) {
  return build(tag, ntproto::kCmdGetVersionInformation, nullptr, 0);
}

NtErrorCode_t NativeTransportCommander::GetCurrentMode(uint16_t* tag) {
  return build(tag, ntproto::kCmdGetCurrentMode, nullptr, 0);
}

NtErrorCode_t NativeTransportCommander::TunerReset(uint16_t* tag, uint8_t resetMode) {
  // Passing the address of a parameter is fine because build() copies the bytes into its frame
  // before it returns.
  return build(tag, ntproto::kCmdTunerReset, &resetMode, 1);
}

NtErrorCode_t NativeTransportCommander::StartStreaming(uint16_t* tag) {
  const uint8_t on = 1;
  return build(tag, ntproto::kCmdStreaming, &on, 1);
}

NtErrorCode_t NativeTransportCommander::StopStreaming(uint16_t* tag) {
  const uint8_t off = 0;
  return build(tag, ntproto::kCmdStreaming, &off, 1);
}

NtErrorCode_t NativeTransportCommander::StartSignalMonitoring(uint16_t* tag, uint16_t interval) {
  uint8_t p[2];
  put16(p, interval);
  return build(tag, ntproto::kCmdSignalMonitoring, p, 2);
}

NtErrorCode_t NativeTransportCommander::StopSignalMonitoring(uint16_t* tag) {
  // Interval 0 is what tells the tuner to stop, so a caller of StartSignalMonitoring() must not
  // pass 0 to mean a default.
  return StartSignalMonitoring(tag, 0);
}

NtErrorCode_t NativeTransportCommander::GetBatteryState(uint16_t* tag) {
  return build(tag, ntproto::kCmdGetBatteryState, nullptr, 0);
}

NtErrorCode_t NativeTransportCommander::StartBatteryMonitoring(uint16_t* tag, uint16_t interval) {
  uint8_t p[2];
  put16(p, interval);
  return build(tag, ntproto::kCmdBatteryMonitoring, p, 2);
}

NtErrorCode_t NativeTransportCommander::StopBatteryMonitoring(uint16_t* tag) {
  return StartBatteryMonitoring(tag, 0);
}

NtErrorCode_t NativeTransportCommander::GetUsbPowerState(uint16_t* tag) {
  return build(tag, ntproto::kCmdGetUsbPowerState, nullptr, 0);
}

NtErrorCode_t NativeTransportCommander::FirmwareUpdateRequest(uint16_t* tag, uint16_t value) {
  uint8_t p[2];
  put16(p, value);
  return build(tag, ntproto::kCmdFirmwareUpdateRequest, p, 2);
}

NtErrorCode_t NativeTransportCommander::FirmwareUpdateSendBlock(uint16_t* tag, const uint8_t* block,
                                                                uint32_t length) {
  // An empty block is refused here, because build() would accept it and send a frame without
  // parameters.
  if (block == nullptr || length == 0) return kNtErrBadParameter;
  return build(tag, ntproto::kCmdFirmwareUpdateSendBlock, block, length);
}

NtErrorCode_t NativeTransportCommander::FirmwareUpdateFinishRequest(uint16_t* tag,
                                                                    const uint8_t* sixteenBytes) {
  // Exactly 16 bytes are read from the pointer, so the caller must supply that many.
  if (sixteenBytes == nullptr) return kNtErrBadParameter;
  return build(tag, ntproto::kCmdFirmwareUpdateFinishRequest, sixteenBytes, 16);
}

NtErrorCode_t NativeTransportCommander::FirmwareRebootRequest(uint16_t* tag) {
  return build(tag, ntproto::kCmdFirmwareRebootRequest, nullptr, 0);
}

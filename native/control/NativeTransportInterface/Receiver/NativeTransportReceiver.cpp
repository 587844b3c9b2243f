/*
 * Turns the bytes of an input stream into whole frames and passes each to the callback registered
 * for its type. Stream events arrive through a delegate made by setStream; readAvailable asks the
 * parser how much it needs, reads at most that, and processRead feeds the parser until a frame can
 * be dispatched. One mutex guards the stream pointer and a recursive one the callbacks.
 * startReceivePacket must follow setStream, which makes the receiver drop input again.
 */
#include "native/control/NativeTransportInterface/Receiver/NativeTransportReceiver.h"

#include <cstdio>
#include <cstring>

#include "native/control/NativeTransportInterface/Thread/SendRecvThread.h"
#include "platform/log/log.h"

namespace {
constexpr const char* kReceiverLogTag = "ReceiverThread";
}  // namespace

void ReadStreamDelegate::handleEvent(zrl::Stream* stream, zrl::StreamEvent event) {
  if (mReceiver == nullptr) return;
  switch (event) {
    case zrl::StreamEvent::kHasBytesAvailable:
      mReceiver->readAvailable();
      break;
    case zrl::StreamEvent::kEndEncountered:
      mReceiver->streamEnded(false);
      break;
    case zrl::StreamEvent::kErrorOccurred:
      mReceiver->streamEnded(true);
      break;
    default:
      break;
  }
}

NativeTransportReceiver::~NativeTransportReceiver() { setStream(nullptr, nullptr); }

NtErrorCode_t NativeTransportReceiver::setStream(zrl::ReadStream* stream, SendRecvThread* thread) {
  zrl::ReadStream* old;
  ReadStreamDelegate* oldDelegate;
  {
    // The pointers are taken out under the lock but the stream is closed outside it, because
    // readAvailable needs the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(mStreamMutex);
    old = mStream;
    oldDelegate = mDelegate;
    mStream = nullptr;
    mDelegate = nullptr;
  }
  // The stream is closed, unscheduled and detached before the delegate is deleted, since it holds
  // a bare pointer to it. The destructor passes two nulls to run just this part.
  if (old != nullptr) {
    old->close();
    old->removeFromRunLoop();
    old->setDelegate(nullptr);
  }
  delete oldDelegate;
  if (stream != nullptr && thread != nullptr) {
    // The assembler is only touched on the loop thread.
    thread->syncPerform([this] { mParser.clean(); });
    mStarted = false;
    auto* delegate = new ReadStreamDelegate(this);
    stream->setDelegate(delegate);
    stream->scheduleInRunLoop(thread->getRunLoop());
    {
      std::lock_guard<std::mutex> lock(mStreamMutex);
      mStream = stream;
      mDelegate = delegate;
    }
    // Opened last, so that the delegate and mStream are in place for the first event; with mStream
    // still null, readAvailable would return without reading.
    stream->open();
  }
  return kNtSuccess;
}

NtErrorCode_t NativeTransportReceiver::setStreamReceiveCallBack(void* context,
                                                                StreamReceiveCallBack fn) {
  // Waits for a callback running on another thread, so once the setter returns the old function
  // and context are no longer in use there.
  std::lock_guard<std::recursive_mutex> lock(mCallbackMutex);
  mStreamCb = fn;
  mStreamCtx = context;
  return kNtSuccess;
}

NtErrorCode_t NativeTransportReceiver::setResponceReceiveCallBack(void* context,
                                                                  ResponceReceiveCallBack fn) {
  std::lock_guard<std::recursive_mutex> lock(mCallbackMutex);
  mResponceCb = fn;
  mResponceCtx = context;
  return kNtSuccess;
}

NtErrorCode_t NativeTransportReceiver::setEventReceiveCallBack(void* context,
                                                               EventReceiveCallBack fn) {
  std::lock_guard<std::recursive_mutex> lock(mCallbackMutex);
  mEventCb = fn;
  mEventCtx = context;
  return kNtSuccess;
}

NtErrorCode_t NativeTransportReceiver::setInvalidPacketCallBack(void* context,
                                                                InvalidPacketCallBack fn) {
  std::lock_guard<std::recursive_mutex> lock(mCallbackMutex);
  mInvalidCb = fn;
  mInvalidCtx = context;
  return kNtSuccess;
}

NtErrorCode_t NativeTransportReceiver::startReceivePacket() {
  mStarted = true;
  return kNtSuccess;
}

uint32_t NativeTransportReceiver::requiredLength(bool* waitingHeader) const {
  return mParser.getRequiredDataLength(waitingHeader);
}

// Only logs: the stream stays set and a partly assembled frame stays in the parser.
void NativeTransportReceiver::streamEnded(bool error) {
  if (error) {
    zeph::log::write(zeph::log::Level::Warning, kReceiverLogTag,
                     "Error at CFReadStream of request");
  } else {
    zeph::log::write(zeph::log::Level::Warning, kReceiverLogTag,
                     "zero CFReadStream of request, may be disconnected");
  }
}

void NativeTransportReceiver::readAvailable() {
  zrl::ReadStream* stream;
  {
    std::lock_guard<std::mutex> lock(mStreamMutex);
    stream = mStream;
  }
  if (stream == nullptr) return;
  while (stream->hasBytesAvailable()) {
    bool waitingHeader = false;
    uint32_t need = mParser.getRequiredDataLength(&waitingHeader);
    if (need == 0 || need == ntproto::kBadState) {  // cannot happen after processRead; recover
      mParser.clean();
      continue;
    }
    // Reading no more than the parser asks for keeps the start of the next frame out of this one.
    long n = stream->read(mReadBuffer, need);
    if (n <= 0) {
      streamEnded(n < 0);
      return;
    }
    if (!mStarted) continue;  // input before the first command is dropped
    // False ends the pass even if the stream still has bytes.
    if (!processRead(mReadBuffer, static_cast<uint32_t>(n), waitingHeader)) return;
  }
}

bool NativeTransportReceiver::processRead(const uint8_t* bytes, uint32_t length,
                                          bool waitingHeaderBefore) {
  if (bytes == nullptr || length == 0) return true;
  // Resynchronise: a frame starts with the start code.
  if (mParser.held() == 0 && bytes[0] != ntproto::kStartCode) {
    const void* found = std::memchr(bytes, ntproto::kStartCode, length);
    if (found == nullptr) {
      zeph::log::write(zeph::log::Level::Warning, kReceiverLogTag,
                       "StartCode not found maybe data drop");
      reportInvalid();
      return false;
    }
    const uint32_t skip = static_cast<uint32_t>(static_cast<const uint8_t*>(found) - bytes);
    bytes += skip;
    length -= skip;
  }
  if (mParser.addData(bytes, length) != kNtSuccess) {
    mParser.clean();
    return true;
  }
  const int state = mParser.parse();
  if (state == NativeTransportDataFormatParser::kBadLength) {
    // A header whose length leaves no body: drop it and look for the next frame.
    mParser.clean();
    reportInvalid();
    return true;
  }
  // waitingHeaderBefore tells what the read was for; only a read made for the body can finish a
  // frame here.
  if (!waitingHeaderBefore && state == NativeTransportDataFormatParser::kComplete) {
    dispatchFrame();
    mParser.clean();
  }
  return true;
}

void NativeTransportReceiver::reportInvalid() {
  std::lock_guard<std::recursive_mutex> lock(mCallbackMutex);
  if (mInvalidCb != nullptr) mInvalidCb(mInvalidCtx);
}

void NativeTransportReceiver::dispatchFrame() {
  uint32_t bodyLength = 0;
  // A body over kMaxDispatchBody (16384 bytes) is dropped without the invalid-packet callback, and
  // processRead then clears the parser.
  if (mParser.getMessageBody(mBody, sizeof(mBody), &bodyLength) != kNtSuccess) return;  // too big
  const uint8_t type = mParser.getMessageType();
  // Held during the callback; being recursive, it lets a callback replace callbacks from the same
  // thread.
  std::lock_guard<std::recursive_mutex> lock(mCallbackMutex);
  switch (type) {
    case ntproto::kTypeResponse: {
      // Lives on the stack, so a callback must not keep the pointer after it returns. The
      // stream-data pointer is likewise short-lived: mBody is overwritten by the next frame.
      NativeTransportResponceParser responce(mBody, bodyLength);
      if (!responce.isValid()) {
        if (mInvalidCb != nullptr) mInvalidCb(mInvalidCtx);
        break;
      }
      if (mResponceCb != nullptr) mResponceCb(mResponceCtx, &responce);
      break;
    }
    case ntproto::kTypeEvent: {
      NativeTransportEventParser event(mBody, bodyLength);
      if (!event.isValid()) {
        if (mInvalidCb != nullptr) mInvalidCb(mInvalidCtx);
        break;
      }
      if (mEventCb != nullptr) mEventCb(mEventCtx, &event);
      break;
    }
    case ntproto::kTypeStreamData:
      if (mStreamCb != nullptr) mStreamCb(mStreamCtx, mBody, bodyLength);
      break;
    // Frames of other types are ignored without a report.
    default:
      break;
  }
}

// Reads the input stream on the run-loop thread, reassembles frames and dispatches them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "native/control/NativeTransportInterface/DataFormatParser/NativeTransportDataFormatParser.h"
#include "native/control/NativeTransportInterface/EventParser/NativeTransportEventParser.h"
#include "native/control/NativeTransportInterface/NtErrorCode.h"
#include "native/control/NativeTransportInterface/ResponceParser/NativeTransportResponceParser.h"
#include "platform/runloop/runloop.h"

class SendRecvThread;
class NativeTransportReceiver;

class ReadStreamDelegate : public zrl::StreamDelegate {
 public:
  explicit ReadStreamDelegate(NativeTransportReceiver* receiver) : mReceiver(receiver) {}
  void handleEvent(zrl::Stream* stream, zrl::StreamEvent event) override;
  NativeTransportReceiver* mReceiver;
};

class NativeTransportReceiver {
 public:
  typedef NtErrorCode_t (*StreamReceiveCallBack)(void* context, const uint8_t* bytes,
                                                 uint32_t length);
  typedef NtErrorCode_t (*ResponceReceiveCallBack)(void* context,
                                                   NativeTransportResponceParser* responce);
  typedef NtErrorCode_t (*EventReceiveCallBack)(void* context, NativeTransportEventParser* event);
  typedef NtErrorCode_t (*InvalidPacketCallBack)(void* context);

  static constexpr uint32_t kMaxDispatchBody = 16384;

  NativeTransportReceiver() = default;
  virtual ~NativeTransportReceiver();
  NativeTransportReceiver(const NativeTransportReceiver&) = delete;
  NativeTransportReceiver& operator=(const NativeTransportReceiver&) = delete;

  virtual NtErrorCode_t setStream(zrl::ReadStream* stream, SendRecvThread* thread);
  virtual NtErrorCode_t setStreamReceiveCallBack(void* context, StreamReceiveCallBack fn);
  virtual NtErrorCode_t setResponceReceiveCallBack(void* context, ResponceReceiveCallBack fn);
  virtual NtErrorCode_t setEventReceiveCallBack(void* context, EventReceiveCallBack fn);
  virtual NtErrorCode_t setInvalidPacketCallBack(void* context, InvalidPacketCallBack fn);
  virtual NtErrorCode_t startReceivePacket();

  // Reads and dispatches what the stream holds; run on the loop thread.
  void readAvailable();
  void streamEnded(bool error);
  // Feeds bytes as if they had been read (used by readAvailable; also by tests and
  // fuzzing). Returns false when this pass must end (garbage without a start code).
  bool processRead(const uint8_t* bytes, uint32_t length, bool waitingHeaderBefore);
  uint32_t requiredLength(bool* waitingHeader) const;

 private:
  void dispatchFrame();
  void reportInvalid();

  NativeTransportDataFormatParser mParser;
  std::recursive_mutex mCallbackMutex;  // held while a callback runs
  StreamReceiveCallBack mStreamCb = nullptr;
  void* mStreamCtx = nullptr;
  ResponceReceiveCallBack mResponceCb = nullptr;
  void* mResponceCtx = nullptr;
  EventReceiveCallBack mEventCb = nullptr;
  void* mEventCtx = nullptr;
  InvalidPacketCallBack mInvalidCb = nullptr;
  void* mInvalidCtx = nullptr;
  uint8_t mReadBuffer[65535];
  uint8_t mBody[kMaxDispatchBody];
  std::atomic<bool> mStarted{false};
  std::mutex mStreamMutex;
  zrl::ReadStream* mStream = nullptr;
  ReadStreamDelegate* mDelegate = nullptr;
};

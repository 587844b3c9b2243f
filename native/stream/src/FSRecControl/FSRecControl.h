// The full-segment recorder: records through the tuner transport's own recording (or its own
// writer thread without a transport), lists the recordings of its record folders and plays one
// back as a stream source.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "native/control/NativeTransportInterface/INativeTransport.h"
#include "native/control/RecordingStore/LocalContentsCreater.h"
#include "native/stream/src/FSRecControl/RecordingContents.h"
#include "native/stream/src/MediaSample/RefCountedObject.h"
#include "native/stream/src/Stream/StreamInterfaces.h"

class NativeTransportImpl;

typedef void (*FSRecControlHandler)(void* context, bool recording);
// Told once per recording that data was lost: the store refused bytes (a full disk) or the
// transport's record queue overflowed. Called on the writer's or the transport's recording
// thread; it may call the recorder, but a StopRecord from it is refused (the stop waits for the
// thread the handler runs on).
typedef void (*FSRecErrorHandler)(void* context);

// The count comes first, so that its delete needs no pointer adjustment.
class FSRecControl : public RefCountedObject, public IFSRecControl, public IStreamSource {
 public:
  static FSRecControl* CreateInstance();
  static uint32_t DestroyInstance(FSRecControl* control);

  uint32_t QueryInterface(GUID const& iid, void** out) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  // IFSRecControl
  uint32_t Initialize(FSRecInitInfo* info) override;
  uint32_t UnInitialize() override;
  uint32_t GetDeviceLimitedState(SdCardLimitedInfo* info, SDTargetDevice device) override;
  uint32_t Refresh(SDTargetDevice device) override;
  uint32_t GetDeviceState(SdCardInfo* info) override;
  uint32_t GetNumOfProgram(int* count) override;
  uint32_t GetProgramInfo(uint32_t index, FSRecProgramInfo* info) override;
  uint32_t SetNewTitleName(uint32_t index, SdExtInfo* title) override;
  uint32_t DeleteProgram(uint32_t number, SDTargetDevice device) override;
  uint32_t SetWriteProtect(uint32_t number, SDTargetDevice device, SDWriteProtect protect) override;
  uint32_t SetProgramNo(uint32_t number, SDTargetDevice device, uint16_t* serviceId) override;
  uint32_t StartRecord(FSRecStartInfo* info, int* result, SDTargetDevice device) override;
  uint32_t StopRecord(FSRecEndInfo* info) override;
  uint32_t SetContentPathList(const ContentPathList& folders) override;

  // IStreamSource
  uint32_t Init() override;
  uint32_t Terminate() override;
  uint32_t SetCallBack(StreamLayerEventCallback callback, void* user) override;
  uint32_t GetPacketType(TsPacketType* type) override;
  uint32_t GetStream(uint8_t* buffer, uint32_t size, uint32_t* length, void* reader) override;
  uint32_t StartStreaming() override;
  uint32_t StopStreaming() override;
  uint32_t SetTunerOptionalObject(void* tuner) override;

  // Called by the stream player.
  bool IsInitialized() const { return initialised_ > 0; }
  bool IsWritingState() const { return writing_ > 0; }
  uint32_t WriteTsData(const uint8_t* bytes, uint32_t length);
  uint32_t SeekPosition(uint32_t* milliseconds, bool flag);
  uint32_t GetCurrentPosMsec(uint32_t* milliseconds, void* unused1 = nullptr,
                             void* unused2 = nullptr);
  uint32_t GetDurationMsec(uint32_t* milliseconds);
  // The time stamp (90 kHz) of the open recording's first intra picture; false when unknown.
  bool FirstPictureTime(int64_t* pts);
  // The PCR-index entry a seek to the time reads from: its index time and its clock (90 kHz).
  bool IndexEntryClock(uint32_t milliseconds, uint64_t* time, uint64_t* clock);
  uint32_t GetResumePosMsec(uint32_t* milliseconds);
  uint32_t SetResumePosMsec(uint32_t milliseconds);
  uint32_t SetPcrPid(uint16_t pid);
  uint32_t SetTsId(uint16_t id);
  uint32_t GetSeekPcrPid(uint16_t* pid);
  uint32_t SetRecControlHandler(FSRecControlHandler handler, void* context);
  void InvokeRecControlHandler(bool recording);
  uint32_t SetRecordErrorHandler(FSRecErrorHandler handler, void* context);

 private:
  enum WriterState : uint32_t { kIdle = 0, kWriting = 3, kStopped = 4 };

  FSRecControl() = default;
  ~FSRecControl() override;
  void startWriterThread(LocalContentsCreater* writer);
  void stopWriterThread(std::thread& thread);
  void writerLoop(LocalContentsCreater* writer);
  void reportLoss();
  void syncTransportWatch();
  static void transportLoss(void* context, uint64_t droppedBytes, bool writeFailed);

  std::recursive_mutex mutex_;  // everything below but the handlers and the writer queue
  std::atomic<int32_t> initialised_{0};
  std::atomic<int32_t> writing_{0};
  std::string path_;
  zeph::stream::RecordingContents contents_;
  void* transcoder_ = nullptr;              // TSV handle of the running recording
  LocalContentsCreater* writer_ = nullptr;  // owned unless it came from the transport
  bool writer_from_transport_ = false;
  bool adopted_ = false;   // the transport's recording was running before us
  bool stopping_ = false;  // a StopRecord finishes outside the lock: no start meanwhile
  bool watching_ = false;  // the transport's loss notice is wanted (a transport recording runs)
  std::atomic<INativeTransport*> transport_{nullptr};

  // The transport the loss notice is registered with. The registration is changed under
  // watch_mutex_ and never under mutex_: the transport calls the notice under a lock of its own
  // that its setter takes, and the handler may call the recorder.
  std::mutex watch_mutex_;
  NativeTransportImpl* watched_ = nullptr;

  // The handlers are called under call_mutex_ (never under mutex_ or handler_mutex_, which
  // StartRecord takes in that order), so that a handler may call the recorder and a setter waits
  // for a call in flight. Lock order: call_mutex_, then handler_mutex_.
  std::recursive_mutex call_mutex_;
  std::mutex handler_mutex_;  // the handlers and the loss flag
  FSRecControlHandler handler_ = nullptr;
  void* handler_context_ = nullptr;
  FSRecErrorHandler error_handler_ = nullptr;
  void* error_context_ = nullptr;
  bool loss_reported_ = false;
  std::atomic<std::thread::id> loss_thread_{};  // the thread in the loss handler, if any

  std::mutex queue_mutex_;
  std::condition_variable queue_cond_;
  std::deque<std::vector<uint8_t>> queue_;
  uint64_t queued_bytes_ = 0;
  WriterState state_ = kStopped;
  bool drain_ = false;  // stop once the queue is empty
  std::thread writer_thread_;
};

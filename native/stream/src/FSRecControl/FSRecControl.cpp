/*
 * Records a transport stream and plays recordings back through one object. For recording,
 * StartRecord takes a writer from the transport or makes a local one, WriteTsData queues bytes, a
 * writer thread stores them, and StopRecord drains the queue, ends the recording and rescans the
 * folders. For playback, SetProgramNo opens a recording that GetStream then reads and SeekPosition
 * moves in. Initialize has to come before recording or opening. Recorder state lies under mutex_
 * and the queue under queue_mutex_, while handlers run outside both so that they can call back in.
 */
#include "FSRecControl.h"

#include <cstring>
#include <new>
#include <utility>

#include "native/control/NativeTransportInterface/NativeTransportImpl.h"
#include "native/stream/KvTSVideoTranscoder/KvTSVideoTranscoder.h"
#include "native/stream/src/FSRecControl/FirstPicture.h"
#include "native/stream/src/Stream/StreamResult.h"

namespace {

using Outcome = zeph::stream::RecordingContents::Outcome;
using Read = zeph::stream::RecordingContents::Read;

// Two facilities are in use, and methods of this one object return codes of both, so callers
// should test for success rather than compare with one OK value. kEndOfData and kRecNotRecording
// are built as successes: a caller that looks only for errors misses them.
constexpr uint32_t kOk = MakeStreamSuccess(kStreamFacilitySource, kStreamCodeOk);
constexpr uint32_t kBadArgument = MakeStreamError(kStreamFacilitySource, kStreamCodeBadArgument);
constexpr uint32_t kWrongState = MakeStreamError(kStreamFacilitySource, kStreamCodeWrongState);
constexpr uint32_t kFailure = MakeStreamError(kStreamFacilitySource, kStreamCodeFailure);
constexpr uint32_t kRecording = MakeStreamError(kStreamFacilitySource, kStreamCodeNotInitialised);
constexpr uint32_t kEndOfData = MakeStreamSuccess(kStreamFacilitySource, kStreamCodeEndOfData);
constexpr uint32_t kReadError = MakeStreamError(kStreamFacilitySource, kStreamCodeReadError);
constexpr uint32_t kRecOk = MakeStreamSuccess(kStreamFacilityFSRec, kStreamCodeOk);
constexpr uint32_t kRecNoInterface = MakeStreamError(kStreamFacilityFSRec, kStreamCodeNoInterface);
constexpr uint32_t kRecBadArgument = MakeStreamError(kStreamFacilityFSRec, kStreamCodeBadArgument);
constexpr uint32_t kRecNotReady = MakeStreamError(kStreamFacilityFSRec, kStreamCodeNotReady);
constexpr uint32_t kRecWrongState = MakeStreamError(kStreamFacilityFSRec, kStreamCodeWrongState);
constexpr uint32_t kRecNotRecording =
    MakeStreamSuccess(kStreamFacilityFSRec, kStreamCodeWrongState);

bool sameGuid(GUID const& a, GUID const& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// The transcoder handle every recording carries, configured for the recorded service.
void* newTranscoder(uint16_t serviceId) {
  // Returns null when no handle can be made. StartRecord goes on without one, and StopRecord then
  // answers kRecNotReady even though it has ended the recording.
  TSV_HANDLE handle = nullptr;
  if (TSV_createHandle(&handle, 0) != 0 || handle == nullptr) return nullptr;
  _TSV_VIDEO_FULLSEG_TRANSCODE_PARAMETER p{};
  // The structure travels as an integer holding its address, so the compiler cannot check it at
  // the call; the assertion at least pins its size.
  static_assert(sizeof p == 104);
  p.first_word = 2;
  p.second_word = 2;
  p.output_video_type = TSV_VIDEO_TYPE_H264;
  p.encoder_option = 1;
  p.max_bit_rate = 4000;
  p.average_bit_rate = 3900;
  p.video_profile = 1;
  p.h264_level = 41;
  TSV_setConfigure(handle, 3, 0, 0);
  TSV_setConfigure(handle, 2, serviceId, 0);
  // p is a local: the address handed over here is valid only until this function returns.
  TSV_setConfigure(handle, 4, reinterpret_cast<uintptr_t>(&p), 0);
  TSV_detectConfigure(handle);
  return handle;
}

}  // namespace

// Gives null when memory runs out instead of throwing. The constructor is private, so instances
// are made here.
FSRecControl* FSRecControl::CreateInstance() { return new (std::nothrow) FSRecControl(); }

// Drops one reference, not the object itself: an interface still held from QueryInterface keeps it
// alive. Null is accepted.
uint32_t FSRecControl::DestroyInstance(FSRecControl* control) {
  if (control != nullptr) control->Release();
  return kOk;
}

FSRecControl::~FSRecControl() {
  {
    // The lock covers only the flag. It must be free again before syncTransportWatch, which takes
    // watch_mutex_ first and mutex_ second.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    watching_ = false;
  }
  // The notice holds a bare pointer to this object, so it is withdrawn before anything is torn
  // down. The writer thread is joined next, because it uses writer_ until it ends.
  syncTransportWatch();
  stopWriterThread(writer_thread_);
  // A writer that came from the transport is freed by the transport; deleting it here would free
  // it twice.
  if (!writer_from_transport_) delete writer_;
  if (transcoder_ != nullptr) TSV_deleteHandle(transcoder_);
}

// Each success adds a reference that the caller has to release. The cast to the interface asked
// for matters, since the two bases lie at different addresses and void* carries no type to correct
// that later.
uint32_t FSRecControl::QueryInterface(GUID const& iid, void** out) {
  if (out == nullptr) return kRecBadArgument;
  if (sameGuid(iid, IID_IFSRecControl)) {
    *out = static_cast<IFSRecControl*>(this);
  } else if (sameGuid(iid, IID_IStreamSource)) {
    *out = static_cast<IStreamSource*>(this);
  } else {
    return kRecNoInterface;
  }
  AddRef();
  return kOk;
}

// ---- contents ----

uint32_t FSRecControl::Initialize(FSRecInitInfo* info) {
  if (info == nullptr || info->path == nullptr) return kFailure;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  path_ = info->path;
  // Set to 1, not counted up: after two Initialize calls a single UnInitialize brings it back to
  // 0.
  initialised_ = 1;
  return kRecOk;
}

// Stop a running recording before this call, because StopRecord is refused once the count is 0.
// Extra calls do nothing, so the count cannot go negative.
uint32_t FSRecControl::UnInitialize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (initialised_ > 0) {
    path_.clear();
    --initialised_;
  }
  return kRecOk;
}

uint32_t FSRecControl::GetDeviceLimitedState(SdCardLimitedInfo*, SDTargetDevice) { return kRecOk; }

uint32_t FSRecControl::Refresh(SDTargetDevice) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!IsInitialized()) return kRecWrongState;
  // Replaces the lists with new ones for the same folders; a recording open for playback stays
  // open.
  contents_.rebuild();
  return kRecOk;
}

// Answers from the atomic counter alone, so it needs no lock, and leaves the structure untouched.
uint32_t FSRecControl::GetDeviceState(SdCardInfo*) {
  return IsInitialized() ? kRecOk : kRecWrongState;
}

uint32_t FSRecControl::GetNumOfProgram(int* count) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!IsInitialized()) return kRecWrongState;
  if (count == nullptr) return kRecBadArgument;
  *count = contents_.count();
  return kRecOk;
}

// The index is a position counted across all folders, from 0, while the calls that change or open
// a recording take its program number. That number is in the info filled here.
uint32_t FSRecControl::GetProgramInfo(uint32_t index, FSRecProgramInfo* info) {
  if (info == nullptr) return kBadArgument;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (contents_.programInfo(index, &info->info) != Outcome::kOk) return kBadArgument;
  info->contentType = 0;
  return kOk;
}

// The title goes into the recording's meta file, as the one-segment recorder's does.
uint32_t FSRecControl::SetNewTitleName(uint32_t number, SdExtInfo* title) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!IsInitialized()) return kRecWrongState;
  switch (contents_.setTitle(number, title)) {
    case Outcome::kOk:
      return kOk;
    case Outcome::kWriteFailed:
      return kWrongState;
    // Covers an unknown number, a null title and a recording whose files cannot be opened.
    default:
      return kBadArgument;
  }
}

uint32_t FSRecControl::DeleteProgram(uint32_t number, SDTargetDevice) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Also closes the recording open for playback, whichever it is. On success the lists are
  // rebuilt, so positions used with GetProgramInfo may have shifted.
  return contents_.deleteProgram(number) == Outcome::kOk ? kOk : kBadArgument;
}

uint32_t FSRecControl::SetWriteProtect(uint32_t number, SDTargetDevice, SDWriteProtect protect) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!IsInitialized()) return kRecWrongState;
  // Only the value 1 protects; any other value lifts the protection.
  switch (contents_.setWriteProtect(number, protect == 1)) {
    case Outcome::kOk:
      return kOk;
    // Any recording open for playback makes this busy, even one with a different number.
    case Outcome::kBusy:
    case Outcome::kWriteFailed:
      return kWrongState;
    default:
      return kBadArgument;
  }
}

uint32_t FSRecControl::SetProgramNo(uint32_t number, SDTargetDevice, uint16_t* serviceId) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!IsInitialized() || !contents_.hasLists()) return kRecWrongState;
  // Opens the recording that GetStream, the seeks and the position calls work on. An unknown
  // number leaves the previous one open, but a failure while opening the new one leaves none open.
  switch (contents_.open(number, serviceId)) {
    case Outcome::kOk:
      return kRecOk;
    case Outcome::kNotFound:
      return kBadArgument;
    case Outcome::kNoPath:
      return kRecWrongState;
    default:
      return kRecBadArgument;
  }
}

uint32_t FSRecControl::SetContentPathList(const ContentPathList& folders) {
  // An empty list is refused before anything changes, so the folders set earlier stay in force.
  if (folders.empty()) return kRecBadArgument;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  contents_.setFolders(folders);
  return 0;
}

// ---- recording ----

void FSRecControl::reportLoss() {
  // Held until the handler returns, which makes SetRecordErrorHandler on another thread wait for
  // it. The mutex is recursive so that the handler itself may call the setter.
  std::lock_guard<std::recursive_mutex> call(call_mutex_);
  FSRecErrorHandler handler;
  void* context;
  {
    std::lock_guard<std::mutex> lock(handler_mutex_);
    // The flag is raised even when no handler is set, so a handler installed after the first loss
    // hears nothing until the next recording.
    if (loss_reported_) return;
    loss_reported_ = true;
    handler = error_handler_;
    context = error_context_;
  }
  if (handler == nullptr) return;
  // StopRecord compares this id with its own thread to refuse a call from inside the handler,
  // which would otherwise wait for itself.
  loss_thread_ = std::this_thread::get_id();
  handler(context);
  loss_thread_ = std::thread::id();
}

// Plain function for the transport's callback; the context is the recorder that syncTransportWatch
// registered.
void FSRecControl::transportLoss(void* context, uint64_t, bool) {
  static_cast<FSRecControl*>(context)->reportLoss();
}

// The transport tells of its recording's lost data through its own notice, registered while a
// transport recording runs. Called without the recorder's lock: the setter waits for a notice in
// flight, whose handler may be waiting for that lock.
void FSRecControl::syncTransportWatch() {
  // watching_ says what is wanted and watched_ what is registered; each call brings the second in
  // line with the first. This lock keeps two threads from interleaving their changes.
  std::lock_guard<std::mutex> watch(watch_mutex_);
  NativeTransportImpl* wanted = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A transport of another class gives null here and is left without a loss notice.
    if (watching_) wanted = dynamic_cast<NativeTransportImpl*>(transport_.load());
  }
  if (wanted == watched_) return;
  // The old registration goes first, so the recorder is never registered with two transports at
  // once.
  if (watched_ != nullptr) watched_->setRecordErrorCallBack(nullptr, nullptr);
  if (wanted != nullptr) wanted->setRecordErrorCallBack(this, &FSRecControl::transportLoss);
  watched_ = wanted;
}

uint32_t FSRecControl::StartRecord(FSRecStartInfo* info, int*, SDTargetDevice) {
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  // stopping_ is tested as well because StopRecord lowers writing_ at its start, long before the
  // old recording has been ended.
  if (!IsInitialized() || IsWritingState() || stopping_) return kRecWrongState;
  if (info == nullptr) return kRecNotReady;
  void* transcoder = newTranscoder(info->serviceId);
  INativeTransport* transport = transport_.load();
  LocalContentsCreater* writer = nullptr;
  if (transport != nullptr) {
    writer = transport->startRecord();
  } else {
    writer = new (std::nothrow) LocalContentsCreater();
  }
  // A writer from the transport goes through the same Init as a local one. If it fails, nothing
  // has been stored in the members yet, so only the locals need undoing.
  if (writer != nullptr && writer->Init(path_.c_str(), path_.size(), info)) {
    {
      std::lock_guard<std::mutex> q(queue_mutex_);
      // No writer thread runs at this point, so the new recording starts with an empty queue and a
      // byte count of 0.
      queue_.clear();
      queued_bytes_ = 0;
    }
    {
      std::lock_guard<std::mutex> h(handler_mutex_);
      // Gives the new recording one loss report of its own.
      loss_reported_ = false;
    }
    writer_ = writer;
    writer_from_transport_ = transport != nullptr;
    adopted_ = false;
    transcoder_ = transcoder;
    watching_ = writer_from_transport_;
    // Returns once the thread is running. mutex_ is still held, so WriteTsData cannot see the
    // thread without the raised writing_ count.
    startWriterThread(writer);
    ++writing_;
    lock.unlock();
    syncTransportWatch();
    return kRecOk;
  }
  // The transport's writer may already be fed by its recording thread: the transport ends
  // its recording and frees it.
  if (transport != nullptr && writer != nullptr) {
    transport->stopRecord(nullptr);
  } else {
    delete writer;
  }
  if (transcoder != nullptr) TSV_deleteHandle(transcoder);
  return kRecNotReady;
}

// Holding mutex_ across the check and the push means that a buffer accepted here is queued before
// StopRecord can ask the thread to drain, so it still reaches the writer.
uint32_t FSRecControl::WriteTsData(const uint8_t* bytes, uint32_t length) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!IsInitialized()) return kRecWrongState;
  // An adopted recording counts as writing but has no writer thread, as the transport feeds it;
  // the bytes are turned away with a success code.
  if (!IsWritingState() || writer_thread_.get_id() == std::thread::id()) return kRecNotRecording;
  if (bytes == nullptr || length == 0) return kRecOk;
  {
    std::lock_guard<std::mutex> q(queue_mutex_);
    // The bytes are copied, so the caller may reuse its buffer as soon as this returns.
    queue_.emplace_back(bytes, bytes + length);
    queued_bytes_ += length;
  }
  queue_cond_.notify_all();
  return kRecOk;
}

void FSRecControl::startWriterThread(LocalContentsCreater* writer) {
  {
    std::lock_guard<std::mutex> q(queue_mutex_);
    // Reset before the thread exists: the wait below ends when the loop leaves kStopped, even if
    // that happens before the wait begins.
    state_ = kStopped;
  }
  writer_thread_ = std::thread([this, writer] { writerLoop(writer); });
  std::unique_lock<std::mutex> q(queue_mutex_);
  queue_cond_.wait(q, [this] { return state_ != kStopped; });
}

void FSRecControl::writerLoop(LocalContentsCreater* writer) {
  std::unique_lock<std::mutex> q(queue_mutex_);
  state_ = kIdle;
  queue_cond_.notify_all();
  for (;;) {
    if (!queue_.empty()) {
      // The buffer is moved out and the queue unlocked during the write, so a slow store does not
      // hold up WriteTsData. With buffers of 1880 and 188 bytes queued, queued_bytes_ falls from
      // 2068 to 188 here.
      std::vector<uint8_t> buffer = std::move(queue_.front());
      queue_.pop_front();
      queued_bytes_ -= buffer.size();
      state_ = kWriting;
      q.unlock();
      uint64_t lastPcr = 0;
      const bool ok = writer->setRawStream(buffer.data(), buffer.size(), &lastPcr) == 0;
      if (!ok) reportLoss();  // the recording goes on with the next buffer
      q.lock();
      state_ = kIdle;
      queue_cond_.notify_all();
      continue;
    }
    // Reached only with an empty queue, so everything queued before the stop request is written
    // first.
    if (drain_) break;  // asked to stop once the queue is empty
    // Needs no condition of its own: the loop checks both the queue and drain_ again after any
    // wake-up.
    queue_cond_.wait(q);
  }
  state_ = kStopped;
}

// Takes the thread by reference because the destructor passes the member and StopRecord a local it
// moved the member into. An adopted recording's empty thread returns at once.
void FSRecControl::stopWriterThread(std::thread& thread) {
  if (!thread.joinable()) return;
  {
    std::lock_guard<std::mutex> q(queue_mutex_);
    drain_ = true;
  }
  queue_cond_.notify_all();
  // Joined without queue_mutex_, which the loop must take again to finish.
  thread.join();
  std::lock_guard<std::mutex> q(queue_mutex_);
  // Left set, it would make the next recording's thread end as soon as its queue ran empty.
  drain_ = false;
  queue_.clear();
  queued_bytes_ = 0;
}

uint32_t FSRecControl::StopRecord(FSRecEndInfo* info) {
  // The loss handler runs on the thread the stop waits for.
  if (loss_thread_.load() == std::this_thread::get_id()) return kRecWrongState;
  std::thread writer_thread;
  LocalContentsCreater* writer = nullptr;
  bool from_transport = false, adopted = false;
  void* transcoder = nullptr;
  INativeTransport* transport = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!IsInitialized() || !IsWritingState() || stopping_) return kRecWrongState;
    // From here on WriteTsData turns bytes away, so the queue can only shrink while it is drained.
    --writing_;
    stopping_ = true;
    watching_ = false;
    writer_thread = std::move(writer_thread_);
    // The members are emptied as they are taken over, so the destructor cannot free the same
    // writer or handle again.
    writer = std::exchange(writer_, nullptr);
    from_transport = std::exchange(writer_from_transport_, false);
    adopted = std::exchange(adopted_, false);
    transcoder = std::exchange(transcoder_, nullptr);
    transport = transport_.load();
  }
  // The writer thread is joined and the transport's recording ended outside the recorder's lock:
  // a loss handler on either thread may call the recorder meanwhile.
  stopWriterThread(writer_thread);
  syncTransportWatch();
  if (from_transport || adopted) {
    // The transport both ends the recording and frees the writer, so the local pointer must not be
    // used after this.
    if (transport != nullptr) transport->stopRecord(info);
  } else if (writer != nullptr) {
    // Comes after the join, so the last queued buffers are already in the recording when it is
    // closed.
    writer->finishStream(info);
    delete writer;
  }
  if (transcoder != nullptr) TSV_deleteHandle(transcoder);
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Makes the finished recording appear in the lists before stopping_ lets a new one start.
    contents_.rebuild();
    stopping_ = false;
  }
  // A recording adopted from the transport never had a transcoder handle of ours.
  if (transcoder == nullptr) return adopted ? kRecOk : kRecNotReady;
  return kRecOk;
}

uint32_t FSRecControl::SetTunerOptionalObject(void* tuner) {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Nothing checks this cast: the caller must pass a pointer that was an INativeTransport* when
    // it became void*.
    auto* transport = static_cast<INativeTransport*>(tuner);
    transport_.store(transport);
    // Takes over a recording the transport already runs. There is no writer, thread or transcoder
    // for it here, but StopRecord can end it through the transport.
    if (transport != nullptr && !IsWritingState() && !stopping_ && transport->isRecording()) {
      writing_ = 1;
      adopted_ = true;
      watching_ = true;
      std::lock_guard<std::mutex> h(handler_mutex_);
      loss_reported_ = false;
    }
  }
  syncTransportWatch();
  return kOk;
}

uint32_t FSRecControl::SetPcrPid(uint16_t) { return kRecOk; }
// The id is not stored; the call only reports whether a recording stands in its way.
uint32_t FSRecControl::SetTsId(uint16_t) { return IsWritingState() ? kRecWrongState : kRecOk; }
uint32_t FSRecControl::GetSeekPcrPid(uint16_t*) { return kRecOk; }

uint32_t FSRecControl::SetRecControlHandler(FSRecControlHandler handler, void* context) {
  // Waits for a handler running on another thread, so once this returns that thread no longer uses
  // the old context.
  std::lock_guard<std::recursive_mutex> call(call_mutex_);
  std::lock_guard<std::mutex> lock(handler_mutex_);
  handler_ = handler;
  handler_context_ = context;
  return kRecOk;
}

void FSRecControl::InvokeRecControlHandler(bool recording) {
  std::lock_guard<std::recursive_mutex> call(call_mutex_);
  FSRecControlHandler handler;
  void* context;
  {
    // The pair is copied under this lock so that handler and context match, and the lock is
    // released before the call because the handler may set handlers or start a recording.
    std::lock_guard<std::mutex> lock(handler_mutex_);
    handler = handler_;
    context = handler_context_;
  }
  if (handler != nullptr) handler(context, recording);
}

uint32_t FSRecControl::SetRecordErrorHandler(FSRecErrorHandler handler, void* context) {
  std::lock_guard<std::recursive_mutex> call(call_mutex_);
  std::lock_guard<std::mutex> lock(handler_mutex_);
  error_handler_ = handler;
  error_context_ = context;
  return kRecOk;
}

// ---- playback ----

uint32_t FSRecControl::Init() { return kOk; }

uint32_t FSRecControl::Terminate() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Refused during an adopted recording too, since that also raises writing_.
  if (IsWritingState()) return kRecording;
  contents_.close();
  return kOk;
}

uint32_t FSRecControl::SetCallBack(StreamLayerEventCallback, void*) { return kOk; }

uint32_t FSRecControl::GetPacketType(TsPacketType* type) {
  if (type != nullptr) *type = kTsPacket188;
  return kOk;
}

uint32_t FSRecControl::GetStream(uint8_t* buffer, uint32_t size, uint32_t* length, void*) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!IsInitialized()) {
    // Before Initialize the source behaves as an empty one: success with a length of 0, not an
    // error.
    if (length != nullptr) *length = 0;
    return kOk;
  }
  switch (contents_.read(buffer, size, length)) {
    case Read::kData:
      return kOk;
    case Read::kEnd:
      return kEndOfData;
    case Read::kError:
      // Reported once per failure: the next read gives end of data until a seek or a new open
      // clears that state.
      return kReadError;
    case Read::kNoRecording:
      break;
  }
  return kWrongState;
}

uint32_t FSRecControl::StartStreaming() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (IsInitialized()) {
    // Once initialised, a recording must have been opened with SetProgramNo. Before that the call
    // succeeds, in keeping with GetStream.
    if (!contents_.isOpen()) return kWrongState;
    contents_.restart();
  }
  return kOk;
}

uint32_t FSRecControl::StopStreaming() { return kOk; }

uint32_t FSRecControl::SeekPosition(uint32_t* milliseconds, bool) {
  if (milliseconds == nullptr) return kRecBadArgument;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The position is only read, despite the pointer; it is not written back.
  if (!IsInitialized() || !contents_.seek(*milliseconds)) return kRecWrongState;
  return kOk;
}

uint32_t FSRecControl::GetCurrentPosMsec(uint32_t* milliseconds, void*, void*) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The open check has to precede reader(), whose result is used without a null test.
  if (milliseconds == nullptr || !contents_.isOpen()) return kBadArgument;
  *milliseconds = contents_.reader()->getCurrentPosMsec();
  return kOk;
}

bool FSRecControl::FirstPictureTime(int64_t* pts) {
  std::string path;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (pts == nullptr || !contents_.isOpen()) return false;
    // Only the path is copied under the lock. The scan reads up to 8 MiB of the file, and doing
    // that outside keeps GetStream from waiting for it.
    path = contents_.reader()->dataPath();
  }
  const auto t = zeph::stream::firstPictureTime(path);
  // Left untouched when no intra picture was found.
  if (t) *pts = *t;
  return t.has_value();
}

bool FSRecControl::IndexEntryClock(uint32_t milliseconds, uint64_t* time, uint64_t* clock) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return contents_.isOpen() && contents_.entryClock(milliseconds, time, clock);
}

uint32_t FSRecControl::GetDurationMsec(uint32_t* milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (milliseconds == nullptr || !contents_.isOpen()) return kBadArgument;
  *milliseconds = contents_.reader()->getDurationMsec();
  return kOk;
}

uint32_t FSRecControl::GetResumePosMsec(uint32_t* milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (milliseconds == nullptr || !contents_.isOpen()) return kBadArgument;
  // The reader returns 0 for success, which is turned into a stream code here.
  return contents_.reader()->getResumePosMsec(milliseconds) == 0 ? kOk : kWrongState;
}

uint32_t FSRecControl::SetResumePosMsec(uint32_t milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!contents_.isOpen()) return kWrongState;
  return contents_.reader()->setResumePosMsec(milliseconds) == 0 ? kOk : kWrongState;
}

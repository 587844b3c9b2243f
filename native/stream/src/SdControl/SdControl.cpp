/*
 * Records a transport stream into a local recording and plays recordings back, behind one
 * reference-counted object with two interfaces. Recording runs from StartRecord through
 * WriteTsData to StopRecord, which finishes the writer and rebuilds the list. Playback opens a
 * recording with SetProgramNo, rewinds it with StartStreaming and is then pulled by GetStream. The
 * main mutex guards the writer, the contents and the PMT PIDs; the atomic recording count can be
 * read without it. Store outcomes are turned into stream result codes here, with one facility for
 * contents and playback and another for recording.
 */
#include "SdControl.h"

#include <cstring>
#include <new>

#include "native/stream/src/FSRecControl/FirstPicture.h"
#include "native/stream/src/Stream/StreamResult.h"

namespace {

using Outcome = zeph::stream::RecordingContents::Outcome;
using Read = zeph::stream::RecordingContents::Read;

constexpr uint32_t kOk = MakeStreamSuccess(kStreamFacilitySource, kStreamCodeOk);
constexpr uint32_t kNoInterface = MakeStreamError(kStreamFacilitySource, kStreamCodeNoInterface);
constexpr uint32_t kBadArgument = MakeStreamError(kStreamFacilitySource, kStreamCodeBadArgument);
constexpr uint32_t kWrongState = MakeStreamError(kStreamFacilitySource, kStreamCodeWrongState);
constexpr uint32_t kFailure = MakeStreamError(kStreamFacilitySource, kStreamCodeFailure);
// The end of a recording is a success code, which tells a player that ran out of data from one
// that hit kReadError.
constexpr uint32_t kEndOfData = MakeStreamSuccess(kStreamFacilitySource, kStreamCodeEndOfData);
constexpr uint32_t kReadError = MakeStreamError(kStreamFacilitySource, kStreamCodeReadError);
constexpr uint32_t kRecOk = MakeStreamSuccess(kStreamFacilitySdRec, kStreamCodeOk);
// Bytes arriving while nothing records are no error, so this is a success code; kRecWrongState is
// the error with the same code.
constexpr uint32_t kRecNotRecording =
    MakeStreamSuccess(kStreamFacilitySdRec, kStreamCodeWrongState);
constexpr uint32_t kRecWrongState = MakeStreamError(kStreamFacilitySdRec, kStreamCodeWrongState);
// The store did not take the bytes (a full disk, a write error).
constexpr uint32_t kRecWriteFailed = MakeStreamError(kStreamFacilitySdRec, 0x0050);
// The recording ended without its service: no PMT of it, or no clock (nothing to play).
constexpr uint32_t kRecNothingRecorded = MakeStreamError(kStreamFacilitySdRec, 0x0051);

bool sameGuid(GUID const& a, GUID const& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

}  // namespace

SdControl* SdControl::CreateInstance() { return new (std::nothrow) SdControlPlain(); }

uint32_t SdControl::DestroyInstance(SdControl* control) {
  // Null is accepted and also answers success. The object lives on while others hold references.
  if (control != nullptr) control->Release();
  return kOk;
}

// ---- SdControlCore ----

uint32_t SdControlCore::QueryInterface(GUID const& iid, void** out) {
  if (out == nullptr) return kBadArgument;
  // The casts matter: each interface is a separate base with its own address inside the object,
  // and a void pointer keeps no type to correct it later.
  if (sameGuid(iid, IID_ISdControl)) {
    *out = static_cast<ISdControl*>(this);
  } else if (sameGuid(iid, IID_IStreamSource)) {
    *out = static_cast<IStreamSource*>(this);
  } else {
    // An unknown id takes no reference and leaves the caller's pointer untouched.
    return kNoInterface;
  }
  // The reference belongs to the caller, who must release it through either interface.
  AddRef();
  return kOk;
}

uint32_t SdControlCore::Initialize(const char* path) {
  if (path == nullptr) return kFailure;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const uint32_t r = InitializeCore();
  path_ = path;
  initialised_ = true;
  return r;
}

uint32_t SdControlCore::UnInitialize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Without a prior Initialize, or when called twice, this does nothing and still answers success.
  if (initialised_) {
    UnInitializeCore();
    path_.clear();
    initialised_ = false;
  }
  return kOk;
}

// Hooks for derived classes. Both run with the main mutex held, and the second only when the
// object was initialised.
uint32_t SdControlCore::InitializeCore() { return kOk; }
uint32_t SdControlCore::UnInitializeCore() { return kOk; }

// A null handler turns the calls off. Calls are made under the same lock, so once this returns the
// old handler is not running on another thread and its context can be let go.
uint32_t SdControlCore::SetRecControlHandler(SdRecControlHandler handler, void* context) {
  std::lock_guard<std::recursive_mutex> lock(handler_mutex_);
  handler_ = handler;
  handler_context_ = context;
  return kOk;
}

void SdControlCore::invokeRecControlHandler(bool recording, uint16_t pmtPid) {
  std::lock_guard<std::recursive_mutex> lock(handler_mutex_);
  // Called with the handler lock held, and from StartRecord and StopRecord with the main mutex as
  // well. Both are recursive, so the handler may call back into this object on its own thread, but
  // it must not wait for another thread that needs either lock.
  if (handler_ != nullptr) handler_(handler_context_, recording, pmtPid);
}

// ---- SdControlPlain: contents ----

uint32_t SdControlPlain::GetSDCardLimitedState(SdCardLimitedInfo*, SDTargetDevice) { return kOk; }
uint32_t SdControlPlain::GetSDCardState(SdCardInfo*) { return kOk; }

// The title goes into the recording's meta file (it answered success and changed nothing).
uint32_t SdControlPlain::SetNewTitleName(uint64_t number, SdExtInfo* title) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A failed write is told apart from the other refusals, which all count as a bad argument.
  switch (contents_.setTitle(static_cast<int64_t>(number), title)) {
    case Outcome::kOk:
      return kOk;
    case Outcome::kWriteFailed:
      return kWrongState;
    default:
      return kBadArgument;
  }
}

uint32_t SdControlPlain::Refresh(SDTargetDevice) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  contents_.rebuild();
  return kOk;
}

uint32_t SdControlPlain::GetNumOfProgram(int* count) {
  if (count == nullptr) return kBadArgument;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *count = contents_.count();
  return kOk;
}

uint32_t SdControlPlain::GetProgramInfo(uint32_t index, SdProgramInfo* info) {
  if (info == nullptr) return kBadArgument;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return contents_.programInfo(index, info) == Outcome::kOk ? kOk : kBadArgument;
}

uint32_t SdControlPlain::DeleteProgram(uint32_t number, SDTargetDevice) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return contents_.deleteProgram(number) == Outcome::kOk ? kOk : kBadArgument;
}

uint32_t SdControlPlain::SetWriteProtect(uint32_t number, SDTargetDevice, SDWriteProtect protect) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Only the value 1 protects; any other value lifts the protection. A busy recording or a failed
  // write answers wrong state, so the caller can tell it from a bad number.
  switch (contents_.setWriteProtect(number, protect == 1)) {
    case Outcome::kOk:
      return kOk;
    case Outcome::kBusy:
    case Outcome::kWriteFailed:
      return kWrongState;
    default:
      return kBadArgument;
  }
}

uint32_t SdControlPlain::SetProgramNo(uint32_t number, SDTargetDevice, uint16_t* serviceId) {
  if (serviceId == nullptr) return kBadArgument;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Opening also fills in the service id used below. The low three bits of 0x1FC8 are zero, so the
  // PID lies between 0x1FC8 and 0x1FCF: service id 0x5C2A ends in binary 010 and gives 0x1FCA. A
  // failed open keeps the previous PID.
  if (contents_.open(number, serviceId) != Outcome::kOk) return kBadArgument;
  // Its player reads the recorded service's own PMT.
  played_pmt_pid_ = static_cast<uint16_t>(kRecordPmtPid | (*serviceId & 7));
  return kOk;
}

uint32_t SdControlPlain::SetContentPathList(const ContentPathList& folders) {
  // An empty list is refused, so the folders set before stay in use.
  if (folders.empty()) return kBadArgument;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  contents_.setFolders(folders);
  return kRecOk;
}

// ---- SdControlPlain: recording ----

uint32_t SdControlPlain::StartRecord(SdRecordStartInfo* info, int*, SDTargetDevice) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // One recording at a time: a second start is refused and the running one goes on.
  if (writing_ > 0 || info == nullptr) return kRecWrongState;
  // Built in a local and moved into the member only after Init succeeds, so a failed start leaves
  // the recorder idle. Init gets the path stored by Initialize, which therefore has to come first.
  auto writer = std::make_unique<LocalContentsCreater>();
  if (!writer->Init(path_.c_str(), path_.size(), info)) return kRecWrongState;
  writer_ = std::move(writer);
  ++writing_;
  // The tap keeps the recorded service's own PMT, not only the first one-segment PMT PID.
  record_pmt_pid_ = static_cast<uint16_t>(kRecordPmtPid | (info->serviceId & 7));
  // Told last, when writer, count and PID are in place, so a handler that asks for the PID or
  // writes at once finds the recording running.
  invokeRecControlHandler(true, record_pmt_pid_);
  return kRecOk;
}

uint32_t SdControlPlain::WriteTsData(const uint8_t* bytes, uint32_t length) {
  // Read without the mutex, so that input arriving while nothing records does not wait behind a
  // list rebuild or a read.
  if (writing_ <= 0) return kRecNotRecording;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Looked at again under the lock, because StopRecord may have dropped the writer since the first
  // check.
  if (writer_ == nullptr) return kRecNotRecording;
  if (length == 0) return kRecOk;
  uint64_t lastPcr = 0;
  // A refusal (a full disk) is the caller's to report: the recording lost these bytes.
  return writer_->setRawStream(bytes, length, &lastPcr) == 0 ? kRecOk : kRecWriteFailed;
}

uint32_t SdControlPlain::StopRecord(SdRecordEndInfo* info) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (writing_ <= 0 || writer_ == nullptr) return kRecWrongState;
  // Lowered before the slower work of finishing, so that new WriteTsData calls turn back at once
  // instead of queueing for the mutex.
  --writing_;
  invokeRecControlHandler(false, 0xFFFF);
  // Asked now, because the writer is gone by the time the answer is given.
  const bool recorded = writer_->hasServiceClock();
  writer_->finishStream(info);
  writer_.reset();
  // Comes after the writer has finished, so that the list is read with the new recording complete.
  contents_.rebuild();
  // A recording of nothing playable is kept for the list but is no success.
  return recorded ? kRecOk : kRecNothingRecorded;
}

bool SdControlPlain::IsWritingState(uint16_t*) { return writing_ > 0; }

uint32_t SdControlPlain::GetCurrentPIDList(SdCurrentPIDList* list) {
  if (list != nullptr) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    list->pids[0] = writing_ > 0 ? record_pmt_pid_ : played_pmt_pid_;
    // 0xFFFF marks an unused entry; it cannot be a real PID, since those have 13 bits and end at
    // 0x1FFF.
    for (int i = 1; i < 6; ++i) list->pids[i] = 0xFFFF;
  }
  return kRecWrongState;
}

// ---- SdControlPlain: playback ----

uint32_t SdControlPlain::Init() { return kOk; }

uint32_t SdControlPlain::Terminate() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Closes the recording opened for playback; a running recording is left alone.
  contents_.close();
  return kOk;
}

uint32_t SdControlPlain::SetCallBack(StreamLayerEventCallback callback, void* user) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  callback_ = callback;
  callback_user_ = user;
  return kOk;
}

uint32_t SdControlPlain::GetPacketType(TsPacketType* type) {
  if (type != nullptr) *type = kTsPacket188;
  return kOk;
}

uint32_t SdControlPlain::GetStream(uint8_t* buffer, uint32_t size, uint32_t* length, void*) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // All outcomes but the missing recording return inside the switch; that one falls out of it to
  // wrong state.
  switch (contents_.read(buffer, size, length)) {
    case Read::kData:
      return kOk;
    case Read::kEnd:
      return kEndOfData;
    case Read::kError:
      return kReadError;
    case Read::kNoRecording:
      break;
  }
  return kWrongState;
}

uint32_t SdControlPlain::StartStreaming() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Needs a recording opened by SetProgramNo. Each start goes back to the beginning, so a seek
  // belongs after it.
  if (!contents_.isOpen()) return kWrongState;
  contents_.restart();
  return kOk;
}

// Data moves only when GetStream is called, so there is nothing to halt here.
uint32_t SdControlPlain::StopStreaming() { return kOk; }
uint32_t SdControlPlain::SetTunerOptionalObject(void*) { return kOk; }

uint32_t SdControlPlain::SeekPosition(uint32_t* milliseconds, bool) {
  if (milliseconds == nullptr) return kBadArgument;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The position is only read through the pointer; the place actually reached is not written back.
  return contents_.seek(*milliseconds) ? kOk : kWrongState;
}

uint32_t SdControlPlain::GetCurrentPosMsec(uint32_t* milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The open check comes before the reader is used, as in the other position and duration calls.
  if (milliseconds == nullptr || !contents_.isOpen()) return kBadArgument;
  *milliseconds = contents_.reader()->getCurrentPosMsec();
  return kOk;
}

bool SdControlPlain::FirstPictureTime(int64_t* pts) {
  std::string path;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (pts == nullptr || !contents_.isOpen()) return false;
    // Only the path is taken under the lock. The search through the file runs without it, so
    // playback and recording calls are not held up meanwhile.
    path = contents_.reader()->dataPath();
  }
  const auto t = zeph::stream::firstPictureTime(path);
  // Without a picture the caller's value stays as it was, and false is the only sign.
  if (t) *pts = *t;
  return t.has_value();
}

bool SdControlPlain::IndexEntryClock(uint32_t milliseconds, uint64_t* time, uint64_t* clock) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The index is asked only when a recording is open; otherwise the answer is false.
  return contents_.isOpen() && contents_.entryClock(milliseconds, time, clock);
}

uint32_t SdControlPlain::GetDurationMsec(uint32_t* milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (milliseconds == nullptr || !contents_.isOpen()) return kBadArgument;
  *milliseconds = contents_.reader()->getDurationMsec();
  return kOk;
}

uint32_t SdControlPlain::GetResumePosMsec(uint32_t* milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (milliseconds == nullptr || !contents_.isOpen()) return kBadArgument;
  // With a recording open, wrong state means that the reader had no position to give; without one
  // the answer was already a bad argument.
  return contents_.reader()->getResumePosMsec(milliseconds) == 0 ? kOk : kWrongState;
}

uint32_t SdControlPlain::SetResumePosMsec(uint32_t milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Unlike the getter, this answers wrong state both when nothing is open and when the reader does
  // not take the position.
  if (!contents_.isOpen()) return kWrongState;
  return contents_.reader()->setResumePosMsec(milliseconds) == 0 ? kOk : kWrongState;
}

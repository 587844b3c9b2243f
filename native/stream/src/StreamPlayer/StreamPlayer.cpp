/*
 * Carries a stream from its source to the AV player. The run loop thread fills the demultiplexer's
 * input buffers from the source, onOutput queues the separated samples, and one worker per output
 * hands them to the AV player. Taps pass stream data to the recorders, and events from source, AV
 * player and recorders reach the owner through StreamCallbackInstance. queue_lock_ guards the
 * queues, run_mutex_ the run loop's flags and worker_lock_ the workers' stop flags. Starting goes
 * from consumer to producer; stopping ends the workers before it joins the run loop, then clears
 * the chosen identifiers.
 */
#include "native/stream/src/StreamPlayer/StreamPlayer.h"

#include <chrono>
#include <new>
#include <system_error>

#include "platform/log/log.h"
#include "platform/sync/clock.h"

using namespace stream_player_result;
using KvlThreadLib::AutoLock;

namespace {

constexpr const char* kTag = "StreamPlayer";
// How long a recording read whole waits for its sound or pictures to be chosen before it ends.
constexpr auto kChoiceWait = std::chrono::seconds(3);
constexpr const char* kWorkerNames[StreamPlayer::kOutputs] = {"KT 1210", "KT 1220", "KT 1230",
                                                              "KT 1240", "KT 1250"};

// Results up to 0x3FFFFFFF are successes and those from 0xC0000000 are errors. The range between
// is neither, so !ok(r) and isError(r) are not the same test.
bool ok(uint32_t r) { return r <= 0x3FFFFFFF; }
bool isError(uint32_t r) { return r >= 0xC0000000; }
// The low 16 bits tell what happened within either range: 0xC0010004 gives 4. Successes carry such
// codes too, as the end of data does in runLoop().
uint32_t codeOf(uint32_t r) { return r & 0xFFFF; }

}  // namespace

// ---- construction

uint32_t StreamPlayer::CreateInstance(StreamLayerMode mode, StreamPlayer** player) {
  if (player == nullptr) return kBadArgument;
  auto* p = new (std::nothrow) StreamPlayer(mode);
  if (p == nullptr) return kOutOfMemory;
  const uint32_t r = p->construct();
  if (!ok(r)) {
    // construct() may have stopped at any point, which is why the destructor tests each part
    // before it uses it. *player is written only on success.
    p->Release();
    return r;
  }
  *player = p;
  return r;
}

StreamPlayer::StreamPlayer(StreamLayerMode mode) : mode_(mode) {
  // Each worker gets the address of its record as its thread argument. The array is a member, so
  // the address stays good for as long as the workers run.
  for (int o = 0; o < kOutputs; ++o) records_[o] = {this, o};
}

// Builds the parts in the order of their needs: locks first, then the demultiplexer and the AV
// player with their callbacks crossed, and the workers last, because decode() uses all of these.
// An error leaves the rest unbuilt for the destructor to sort out.
uint32_t StreamPlayer::construct() {
  for (auto* m : {&queue_lock_, &worker_lock_, &pause_lock_, &player_lock_, &output_lock_})
    if (m->Initialize() != 0) return kOutOfMemory;
  demuxer_ = ISDBDemuxer::CreateISDBDemuxer(mode_);
  if (demuxer_ == nullptr) return kOutOfMemory;
  demuxer_->SetNotifyVideoBufferFlushCallback(
      [](void* self) {
        auto* p = static_cast<StreamPlayer*>(self);
        // The demultiplexer is wired up before the AV player exists, and the destructor takes the
        // AV player away first, hence the null test.
        if (p->av_player_) p->av_player_->NotifyVideoBufferFlush();
      },
      this);
  demuxer_->SetNotifyClearVideoSampleCallback(
      [](void* self) { static_cast<StreamPlayer*>(self)->emptyQueue(kIsdbDemuxerOutputVideo); },
      this);
  demuxer_->SetNotifyVideoPesFilterStateCallback(
      [](void* self, bool on) {
        auto* p = static_cast<StreamPlayer*>(self);
        if (p->av_player_) p->av_player_->NotifyVideoPesFilterState(on);
      },
      this);

  av_player_ = AVPlayerFactory::CreateInstance(mode_);
  if (av_player_ == nullptr) return kOutOfMemory;
  av_player_->SetCallBack(&StreamPlayer::funnel, this);
  // The opposite direction: the AV player reports the state of its decoder buffers back to the
  // demultiplexer. The lambdas capture nothing, so they convert to plain function pointers, and
  // this travels as the user argument.
  av_player_->SetNotifyVideoDecoderInputBufferInfoCallback(
      [](int* info, int a, int b, int c, void* self) {
        static_cast<StreamPlayer*>(self)->demuxer_->SetVideoDecoderInputBufferInfo(info, a, b, c);
      },
      this);
  av_player_->SetNotifyVideoCloseCallback(
      [](void* self) { static_cast<StreamPlayer*>(self)->demuxer_->NotifyVideoClose(); }, this);
  av_player_->SetNotifyDmxDrvReleaseBufferFailedCallback(
      [](void* self) {
        static_cast<StreamPlayer*>(self)->demuxer_->NotifyDmxDrvReleaseBufferFailed();
      },
      this);

  demuxer_->Init();
  demuxer_->SetOutputOnesegRecordTS(&StreamPlayer::onesegTap, this);
  demuxer_->SetOutputFullsegRecordTS(&StreamPlayer::fullsegTap, this);

  for (int o = 0; o < kOutputs; ++o) {
    data_events_[o] = std::make_unique<KvlThreadLib::KvlEvent>(false, false);
    ended_events_[o] = std::make_unique<KvlThreadLib::KvlEvent>(true, true);
    workers_[o] = std::make_unique<KvlThreadLib::KvlThread>();
    // Must be cleared before the worker starts, as decode() returns at once when it finds the flag
    // set.
    stop_[o] = false;
    if (workers_[o]->Initialize(&StreamPlayer::decodeWorker) != 0) return kThreadFailed;
    workers_[o]->SetName(kWorkerNames[o]);
    workers_[o]->Start(&records_[o]);
  }
  return kOk;
}

// Ends the threads before the objects they use: first the run loop, then the workers, then the AV
// player, the queued samples and the demultiplexer.
StreamPlayer::~StreamPlayer() {
  terminateFastForwardLoop(true);
  {
    std::lock_guard<std::mutex> l(run_mutex_);
    run_stop_ = 1;
  }
  if (run_thread_.joinable()) {
    // The run loop may be waiting in GetInputSample, where it does not look at run_stop_; without
    // the cancel the join could wait on it.
    if (demuxer_) demuxer_->CancelGetInputSample(true);
    run_thread_.join();
  }
  if (demuxer_) demuxer_->Terminate();
  {
    AutoLock l(worker_lock_);
    for (int o = 0; o < kOutputs; ++o) {
      stop_[o] = true;
      if (data_events_[o]) data_events_[o]->Set();
      if (workers_[o]) workers_[o]->Stop();
    }
  }
  // Done after worker_lock_ is released, since decode() takes that lock in every pass and a join
  // under it would never end.
  for (auto& w : workers_) w.reset();  // joins
  if (av_player_) AVPlayer::Destroy(av_player_);
  emptyQueues();
  if (demuxer_) ISDBDemuxer::DestroyISDBDemuxer(demuxer_);
  if (fs_rec_) {
    // Others may hold references to the recorders and the source, so these can outlive the player
    // and must not keep a pointer to it.
    fs_rec_->SetRecControlHandler(nullptr, nullptr);
    fs_rec_->SetRecordErrorHandler(nullptr, nullptr);
  }
  if (sd_rec_) sd_rec_->SetRecControlHandler(nullptr, nullptr);
  if (source_) source_->SetCallBack(nullptr, nullptr);
}

// Tells whether the run loop should follow the state of the full-segment recorder. Modes not
// listed count as wanting it.
bool StreamPlayer::fsRecorderWanted() const {
  switch (mode_) {
    case kStreamLayerModeNone:
    case kStreamLayerModeOneseg:
    case kStreamLayerModeOnesegFile:
    case kStreamLayerModeOnesegSub:
    case kStreamLayerModeOneseg103:
      return false;
    default:
      return true;
  }
}

// Every interface handed out carries a reference that the caller has to release. The two recorder
// interfaces are found only once SetSdControl or SetFSRecControl has attached a recorder;
// IConfigRecTS is the player itself and shares its reference count.
uint32_t StreamPlayer::QueryInterface(GUID const& iid, void** out) {
  if (out == nullptr) return kBadArgument;
  AutoLock l(player_lock_);
  if (iid == IID_ISdControl && sd_control_) {
    *out = sd_control_.get();
    sd_control_->AddRef();
  } else if (iid == IID_IFSRecControl && fs_control_) {
    *out = fs_control_.get();
    fs_control_->AddRef();
  } else if (iid == IID_IConfigRecTS) {
    *out = static_cast<IConfigRecTS*>(this);
    AddRef();
  } else {
    return kNoInterface;
  }
  return kOk;
}

// ---- attachments

uint32_t StreamPlayer::SetStreamSource(IStreamSource* source) {
  AutoLock l(player_lock_);
  source_ = source;
  // Null detaches the source and counts as success. Without a source StartStreaming starts no run
  // loop.
  return source_ ? source_->SetCallBack(&StreamPlayer::funnel, this) : kOk;
}

uint32_t StreamPlayer::SetDemuxDeviceHandle(DemuxDeviceHandle* handle) {
  AutoLock l(player_lock_);
  demux_handle_ = handle;
  return demuxer_->SetDemuxDeviceHandle(handle);
}

uint32_t StreamPlayer::SetDemuxDeviceHandleForFullsegRec(DemuxDeviceHandle* handle) {
  AutoLock l(player_lock_);
  demux_handle_rec_ = handle;
  return demuxer_->SetDemuxDeviceHandleForFullsegRec(handle);
}

uint32_t StreamPlayer::SetSdControl(SdControl* recorder) {
  AutoLock l(player_lock_);
  if (recorder == nullptr) return kBadArgument;
  ISdControl* control = nullptr;
  const uint32_t r = recorder->QueryInterface(IID_ISdControl, reinterpret_cast<void**>(&control));
  // Attach takes over the reference that QueryInterface has just added, without adding another.
  sd_control_.Attach(ok(r) ? control : nullptr);
  if (ok(r)) {
    sd_rec_ = recorder;
    // The recorder calls this handler when a recording begins or ends, which switches the
    // filtering of recorded packets in the demultiplexer.
    recorder->SetRecControlHandler(&StreamPlayer::onesegRecControl, this);
  }
  return r;
}

uint32_t StreamPlayer::SetFSRecControl(FSRecControl* recorder) {
  AutoLock l(player_lock_);
  if (recorder == nullptr) return kBadArgument;
  IFSRecControl* control = nullptr;
  const uint32_t r =
      recorder->QueryInterface(IID_IFSRecControl, reinterpret_cast<void**>(&control));
  fs_control_.Attach(ok(r) ? control : nullptr);
  if (ok(r)) {
    fs_rec_ = recorder;
    recorder->SetRecControlHandler(&StreamPlayer::fullsegRecControl, this);
    recorder->SetRecordErrorHandler(&StreamPlayer::fullsegRecordError, this);
  }
  return r;
}

uint32_t StreamPlayer::SetCaptionDecoderSegment(int segment) {
  // Without an AV player the answer is 0x00040003, which ok() takes for a success.
  return av_player_ ? av_player_->SetCaptionDecoderSegment(segment) : 0x00040003;
}

uint32_t StreamPlayer::SetTextSuperDecoderSegment(int segment) {
  return av_player_ ? av_player_->SetTextSuperDecoderSegment(segment) : 0x00040003;
}

// ---- events

uint32_t StreamPlayer::SetCallBack(StreamLayerEventCallback callback, void* user) {
  // Events are delivered under this same lock, so when SetCallBack returns on another thread, no
  // call to the former callback is still running. The lock is recursive so that a callback may
  // replace itself or cause a further event on its own thread.
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  callback_ = callback;
  callback_user_ = user;
  return kOk;
}

void StreamPlayer::funnel(void* user, StreamLayerEvenType event, void* payload) {
  static_cast<StreamPlayer*>(user)->StreamCallbackInstance(event, payload);
}

// Every event passes here before it reaches the owner. It goes on only if both a callback and a
// user pointer are set; the player's own picture signal is kept back, and the end of stream is
// told once per start.
void StreamPlayer::StreamCallbackInstance(StreamLayerEvenType event, void* payload) {
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  if (callback_ == nullptr || callback_user_ == nullptr) return;
  // The first picture carries 0; a picture shown at once (the one a seek asked for) carries 1
  // and is the player's own signal.
  if (event == kStreamEventFirstVideoFrame && payload != nullptr &&
      *static_cast<int32_t*>(payload) == 1) {
    picture_event_.Set();
    return;
  }
  if (event == kStreamEventEndOfStream) {
    // The end of a fast forward, marked by the value 1, counts at any time. Any other end counts
    // only while the source is at its end, so an end told by the AV player after new data has
    // arrived is dropped.
    const bool fast_forward_end = payload != nullptr && *static_cast<uint32_t*>(payload) == 1;
    if (!fast_forward_end) {
      // run_mutex_ is taken here inside callback_lock_. Callers must therefore not hold run_mutex_
      // when they raise an event: the mutex is not recursive, and the reverse order could deadlock
      // two threads.
      std::lock_guard<std::mutex> r(run_mutex_);
      if (!end_of_file_) return;
    }
    if (eos_notified_) return;
    eos_notified_ = true;
  }
  callback_(callback_user_, event, payload);
}

void StreamPlayer::raise(StreamLayerEvenType event, uint32_t value) {
  // The payload points to the parameter on this stack frame, so a callback must copy the value
  // before it returns.
  StreamCallbackInstance(event, &value);
}

// ---- recording taps

void StreamPlayer::onesegTap(void* context, const uint8_t* bytes, uint32_t length) {
  auto* p = static_cast<StreamPlayer*>(context);
  switch (p->mode_) {
    case kStreamLayerModeNone:
    case kStreamLayerModeFullseg:
    case kStreamLayerModeFullsegFile:
    case kStreamLayerModeFullseg101:
    case kStreamLayerModeFullseg102:
    case kStreamLayerModeFullseg104:
      return;
    default:
      break;
  }
  SdControl* rec = p->sd_rec_.get();
  if (rec == nullptr || !rec->IsWritingState(nullptr)) return;
  const uint32_t r = rec->WriteTsData(bytes, length);
  // The same bound as ok(). Here even results between 0x40000000 and 0xBFFFFFFF count as a failed
  // write.
  if (r < 0x40000000) return;
  {
    // A refused write loses data until the recording ends: one report per recording.
    std::lock_guard<std::mutex> l(p->record_error_lock_);
    if (p->oneseg_error_reported_) return;
    p->oneseg_error_reported_ = true;
  }
  // Turns the recorder's code into the number the event carries, with 3 for any code not listed. A
  // result of 0xC0000051 has the code 0x0051 and is told as 2. The order is not that of the codes:
  // 0x0051 gives 2 and 0x0052 gives 1.
  uint32_t value = 3;
  switch (codeOf(r)) {
    case 0x0050:
      value = 0;
      break;
    case 0x0051:
      value = 2;
      break;
    case 0x0052:
      value = 1;
      break;
    case 0x0053:
      value = 3;
      break;
    case 0x0054:
      value = 4;
      break;
    default:
      break;
  }
  // Raised after record_error_lock_ is released, because the callback may start a new recording,
  // and onesegRecControl takes that lock.
  p->raise(kStreamEventRecordWriteError, value);
}

void StreamPlayer::fullsegTap(void* context, const uint8_t* bytes, uint32_t length) {
  auto* p = static_cast<StreamPlayer*>(context);
  if (!p->fsRecorderReady() || !p->fs_rec_->IsWritingState()) return;
  const uint32_t r = p->fs_rec_->WriteTsData(bytes, length);
  // Unlike the one-segment tap, this one ignores results between 0x40000000 and 0xBFFFFFFF, and it
  // raises an event for each failed write.
  if (!isError(r)) return;
  const uint32_t code = codeOf(r);
  p->raise(kStreamEventRecordWriteError, code == 0x0050   ? 0
                                         : code == 0x0052 ? 1
                                         : code == 0x0051 ? 2
                                                          : 3);
}

void StreamPlayer::onesegRecControl(void* context, bool on, uint16_t pmt_pid) {
  auto* p = static_cast<StreamPlayer*>(context);
  if (on) {
    std::lock_guard<std::mutex> l(p->record_error_lock_);
    // A new recording may report one error again. This happens before the filter is switched on,
    // so that a failure of its very first write is not swallowed.
    p->oneseg_error_reported_ = false;
  }
  p->demuxer_->SetOnesegTSFilteringState(on, pmt_pid);
}

void StreamPlayer::fullsegRecControl(void* context, bool on) {
  static_cast<StreamPlayer*>(context)->demuxer_->SetFullsegTSFilteringState(on);
}

// The recorder reports lost data once per recording itself.
void StreamPlayer::fullsegRecordError(void* context) {
  // The value 0 is the one both taps use for code 0x0050.
  static_cast<StreamPlayer*>(context)->raise(kStreamEventRecordWriteError, 0);
}

// ---- starting and stopping

uint32_t StreamPlayer::StartStreaming() {
  // The AV player is initialised first, and the demultiplexer learns the packet size of the source
  // before any data flows. A failure of either returns before a worker or the source has been
  // started.
  uint32_t r = av_player_->Init(mode_);
  if (ok(r) && source_) {
    TsPacketType type = kTsPacket188;
    r = source_->GetPacketType(&type);
    if (ok(r)) r = demuxer_->SetTsPacketType(type);
  }
  if (!ok(r)) return r;
  av_player_->StartStreaming();
  // Workers, demultiplexer and source start in this order, so that each finds the part it delivers
  // to already running.
  startWorkers(false);
  demuxer_->StartStreaming();
  if (source_) {
    r = source_->StartStreaming();
    if (!ok(r)) return r;
    streaming_start_ = true;
  }
  bool recorded = false;
  uint32_t start_position = 0;
  // A recording starts at the position its recorder holds, not at zero. The AV player is told that
  // position and the matching index entry before the first sample arrives. In this mode an error
  // from the recorder ends the start.
  if (mode_ == kStreamLayerModeFullsegFile && fsRecorderReady()) {
    uint32_t position = 0, duration = 0;
    uint16_t pid = 0xFFFF;
    r = fs_rec_->GetCurrentPosMsec(&position);
    if (!ok(r)) return r;
    int64_t first_picture = -1;
    // The factor 300 turns a 90 kHz time into 27 MHz units: 90000, one second, becomes 27000000. A
    // value of -1 tells that the first picture's time is not known.
    av_player_->SetPictureOrigin(fs_rec_->FirstPictureTime(&first_picture) ? first_picture * 300
                                                                           : -1);
    av_player_->SetIndexOrigin(indexEntryAt(0).clock);
    av_player_->SetSeekMsec(position, position);
    const IndexEntry entry = indexEntryAt(position);
    av_player_->SetIndexEntry(entry.time, entry.clock);
    r = fs_rec_->GetDurationMsec(&duration);
    if (!ok(r)) return r;
    for (Validation* v : {&video_check_, &audio_check_}) {
      std::lock_guard<std::mutex> l(v->lock);
      v->times.duration = duration;
      // Makes the next sample the new reference point for CheckSampleTime; times from before a
      // stop would otherwise be measured against this start.
      v->times.rebase = true;
    }
    r = fs_rec_->GetSeekPcrPid(&pid);
    if (!ok(r)) return r;
    // 0xFFFF means that the recorder knows no clock PID; the demultiplexer's setting is then left
    // alone.
    if (pid != 0xFFFF) demuxer_->SetPcrPid(pid);
    recorded = true;
    start_position = position;
  } else if (mode_ == kStreamLayerModeOnesegFile && sd_rec_) {
    uint32_t position = 0, duration = 0;
    // The one-segment recorder is treated more leniently: if it gives no position, playback still
    // starts, but without a seek position and without counting as recorded.
    const uint32_t rp = sd_rec_->GetCurrentPosMsec(&position);
    int64_t first_picture = -1;
    av_player_->SetPictureOrigin(sd_rec_->FirstPictureTime(&first_picture) ? first_picture * 300
                                                                           : -1);
    av_player_->SetIndexOrigin(indexEntryAt(0).clock);
    if (ok(rp)) {
      av_player_->SetSeekMsec(position, position);
      const IndexEntry entry = indexEntryAt(position);
      av_player_->SetIndexEntry(entry.time, entry.clock);
      recorded = true;
      start_position = position;
    }
    if (ok(sd_rec_->GetDurationMsec(&duration)) && ok(rp)) {
      for (Validation* v : {&video_check_, &audio_check_}) {
        std::lock_guard<std::mutex> l(v->lock);
        v->times.duration = duration;
        v->times.rebase = true;
      }
    }
  }
  {
    AutoLock q(queue_lock_);
    // onOutput drops all samples while this is set, so it is cleared before the notifier is
    // installed.
    stopping_ = false;
  }
  demuxer_->SetOutputNotifier(&StreamPlayer::onOutput, this);
  {
    // The identifiers chosen before the start are given again before the run loop reads: the AV
    // player's device takes them only once initialised, and a demultiplexer already busy with
    // the stream would keep the start waiting for its lock.
    AutoLock l(player_lock_);
    // Set when a recording starts with neither sound nor pictures chosen. The run loop may then
    // read it to its end before anything can play, and holds back the end of stream for up to
    // kChoiceWait.
    reread_ = recorded && !audio_pid_set_ && !video_pid_set_;
    start_position_ = start_position;
    if (ts_id_set_) SetTsId(ts_id_);
    if (pcr_pid_set_) SetPcrPid(pcr_pid_);
    if (audio_pid_set_) SetAudioPid(audio_pid_);
    if (video_pid_set_) SetVideoPid(video_pid_);
  }
  {
    // Before the run loop starts: a short recording may end before this call returns, and its
    // one end must not be forgotten (then told a second time).
    std::lock_guard<std::recursive_mutex> l(callback_lock_);
    eos_notified_ = false;
  }
  if (source_) {
    AutoLock pause(pause_lock_);
    // Assigning to a std::thread that is still joinable would end the program, so the old thread
    // is joined first even if its loop has long returned.
    if (run_thread_.joinable()) run_thread_.join();  // a run loop already told to stop
    std::lock_guard<std::mutex> l(run_mutex_);
    run_stop_ = 0;
    end_of_file_ = false;
    eos_reported_ = false;
    try {
      run_thread_ = std::thread(&StreamPlayer::runLoop, this);
    } catch (const std::system_error&) {
      // std::thread throws when the system has no thread to give. The flag goes back to 1, its
      // value while no loop runs.
      run_stop_ = 1;
      return kThreadFailed;
    }
  }
  play_state_ = 0;
  streaming_ = true;
  AutoLock l(player_lock_);
  stop_position_ = -1;
  return r;
}

// Winds down in the order that keeps each part alive until its users have gone. stop_source is
// false when the source has to go on running, in which case only this player leaves it.
uint32_t StreamPlayer::StopStreaming(bool stop_source) {
  ++stops_;
  bool run_loop_gone = false;
  if (source_) {
    terminateFastForwardLoop(true);
    {
      AutoLock pause(pause_lock_);
      std::lock_guard<std::mutex> l(run_mutex_);
      // A paused recording may have had its run loop stopped already. It still needs the rest of
      // the teardown, so only the join is skipped. In any other state a set flag means that the
      // player has been stopped before, and there is nothing left to do.
      if (isFilePlayback() && play_state_ == 1) {
        if (run_stop_ == 1)
          run_loop_gone = true;
        else
          run_stop_ = 1;
      } else {
        if (run_stop_ == 1) return kSourceOk;
        run_stop_ = 1;
      }
    }
    uint32_t duration = 0;
    bool recorder = false;
    if (mode_ == kStreamLayerModeOnesegFile && sd_rec_)
      recorder = ok(sd_rec_->GetDurationMsec(&duration));
    else if (mode_ == kStreamLayerModeFullsegFile && fs_rec_)
      recorder = ok(fs_rec_->GetDurationMsec(&duration));
    if (recorder) {
      bool notified;
      {
        std::lock_guard<std::recursive_mutex> l(callback_lock_);
        notified = eos_notified_;
      }
      long long position = 0;
      av_player_->GetCurrentPosition(&position);
      // Playback resumes where it stopped, except after the end was told or when the position is
      // out of range. With a duration of 60000 ms, a stop at 45000 resumes there, while one at
      // 60000 begins again from 0.
      const int64_t resume = notified || position < 0 || position >= duration ? 0 : position;
      if (mode_ == kStreamLayerModeOnesegFile)
        sd_rec_->SetResumePosMsec(static_cast<uint32_t>(resume));
      else
        fs_rec_->SetResumePosMsec(static_cast<uint32_t>(resume));
      AutoLock l(player_lock_);
      stop_position_ = resume;
    }
    if (stop_source) source_->StopStreaming();
  }
  demuxer_->SwitchStreamingState(ISDBDemuxer::kStopped);
  {
    AutoLock q(queue_lock_);
    // From here on onOutput throws away what the demultiplexer still delivers, so the queues
    // cannot fill up again behind the workers.
    stopping_ = true;
  }
  stopWorkers();
  av_player_->ClearBuffers();
  // Setting this event is the last thing decode() does, so after the loop no worker uses the AV
  // player or holds a sample. The wait has no limit.
  for (auto& e : ended_events_) e->Wait(0xFFFFFFFF);
  emptyQueues();
  // With the workers gone nobody would take further output.
  demuxer_->SetOutputNotifier(nullptr, nullptr);
  if (!run_loop_gone && run_thread_.joinable()) {
    // A run loop waiting for an input buffer gives up at once.
    demuxer_->CancelGetInputSample(true);
    run_thread_.join();
    // Takes the cancel back, or the run loop of the next start would get no buffer.
    demuxer_->CancelGetInputSample(false);
  }
  // 0xFFFF stands for no PID. All five filters are cleared, so the next start does not pick up
  // packets of the former channel.
  for (auto set :
       {&ISDBDemuxer::SetAudioPid, &ISDBDemuxer::SetVideoPid, &ISDBDemuxer::SetSubtitlePid,
        &ISDBDemuxer::SetTextSuperPid, &ISDBDemuxer::SetPcrPid})
    (demuxer_->*set)(0xFFFF);
  emptyQueues();
  // Comes only after workers and run loop have ended, since both call the AV player.
  av_player_->StopStreaming();
  av_player_->Terminate();
  demuxer_->StopStreaming();
  emptyQueues();
  play_state_ = 2;
  streaming_ = false;
  AutoLock l(player_lock_);
  // StartStreaming gives back only identifiers whose flag is set. Clearing the flags means that
  // streams have to be chosen again after each stop.
  ts_id_ = 0;
  ts_id_set_ = false;
  video_pid_ = audio_pid_ = pcr_pid_ = 0xFFFF;
  video_pid_set_ = audio_pid_set_ = pcr_pid_set_ = false;
  reread_ = false;
  return kSourceOk;
}

uint32_t StreamPlayer::CancelPresent() {
  av_player_->CancelPresent();
  return kOk;
}

// With video_only just the picture worker is started and the others keep their state. stop_ is
// cleared before Start, because decode() leaves at once when it is set.
void StreamPlayer::startWorkers(bool video_only) {
  AutoLock l(worker_lock_);
  for (int o = 0; o < kOutputs; ++o) {
    if (video_only && o != kIsdbDemuxerOutputVideo) continue;
    stop_[o] = false;
    workers_[o]->Start(&records_[o]);
  }
}

// Only asks the workers to end. Setting the data event wakes one that waits for samples, so that
// it sees its flag. StopStreaming waits for them outside worker_lock_, which decode() needs to
// read that flag.
void StreamPlayer::stopWorkers() {
  AutoLock l(worker_lock_);
  for (int o = 0; o < kOutputs; ++o) {
    stop_[o] = true;
    data_events_[o]->Set();
    workers_[o]->Complete();
  }
}

// ---- run loop

void StreamPlayer::runLoop() {
  std::chrono::steady_clock::time_point read_whole{};
  for (;;) {
    {
      std::lock_guard<std::mutex> l(run_mutex_);
      if (run_stop_ == 1) break;
    }
    IMediaSample* raw = nullptr;
    uint32_t r = demuxer_->GetInputSample(&raw);
    CComPtr<IMediaSample> sample;
    sample.Attach(raw);
    if (!ok(r) || !sample) {
      // Cancelled, or no buffer: ask again (the stop flag ends the loop).
      if (codeOf(r) != kStreamCodeCancelled) usleep(10000);
      continue;
    }
    IMediaBuffer* raw_buffer = nullptr;
    if (!ok(sample->GetBuffer(&raw_buffer)) || raw_buffer == nullptr) continue;
    CComPtr<IMediaBuffer> buffer;
    buffer.Attach(raw_buffer);
    unsigned char* data = nullptr;
    unsigned long max_length = 0, current = 0;
    if (!ok(buffer->Lock(&data, &max_length, &current))) continue;
    uint32_t length = 0;
    r = source_->GetStream(data, static_cast<uint32_t>(max_length), &length,
                           static_cast<zeph::stream::SourceReader*>(this));
    bool feed = false, idle = false;
    if (ok(r)) {
      feed = true;
      // The end of data is a success code and may come with a last piece of data. The first such
      // answer only notes the end and its time; the event can be raised from the second one on,
      // once that last piece has been fed and decoded.
      if (codeOf(r) == kStreamCodeEndOfData) {
        bool report = false;
        {
          std::lock_guard<std::mutex> l(run_mutex_);
          if (!end_of_file_) {
            end_of_file_ = true;
            read_whole = std::chrono::steady_clock::now();
          } else if (!eos_reported_) {
            report = true;
          }
        }
        // A recording read whole before its sound or pictures were chosen has not played yet:
        // it will be read again at the choice. One whose streams are never chosen still ends.
        if (report && reread_ && std::chrono::steady_clock::now() - read_whole < kChoiceWait)
          report = false;
        // The demultiplexer before the queues: it hands its output to the queues before it
        // reads as empty, so that queues read empty after it hold nothing still to come.
        if (report && !fastForwardRunning() && demuxer_->IsEmptyTSInputBuffer() && queuesEmpty()) {
          // While a single picture is being shown, empty queues do not mean that playback is over,
          // so the end waits for a later pass.
          bool presenting;
          {
            AutoLock q(queue_lock_);
            presenting = presenting_one_picture_;
          }
          if (!presenting) {
            // Called without run_mutex_, which StreamCallbackInstance takes itself. eos_reported_
            // is set afterwards and keeps later passes from trying again.
            StreamCallbackInstance(kStreamEventEndOfStream, nullptr);
            std::lock_guard<std::mutex> l(run_mutex_);
            eos_reported_ = true;
          }
        }
        // Nothing more comes: no need to ask the source again at once, nor to hand the
        // demultiplexer an empty buffer, which would make its input read as busy at each check.
        idle = length == 0;
        feed = !idle;
      } else {
        std::lock_guard<std::mutex> l(run_mutex_);
        // Data after the end, for instance once the source has been moved back, opens the stream
        // again, so its next end is noted and reported afresh.
        if (end_of_file_) end_of_file_ = eos_reported_ = false;
      }
    } else {
      if (codeOf(r) == kStreamCodeReadError)
        StreamCallbackInstance(kStreamEventFilePlayError, nullptr);
      // A source that does not stream (another player stopped it) answers at once: ask again
      // after a pause rather than spin.
      idle = true;
    }
    // After a failed read the buffer's content does not count; the length of 0 keeps a stale one
    // from being passed on.
    if (!ok(r)) length = 0;
    // The recording state is settled before the buffer is fed, so the filter already suits the
    // packets in it. The AV player hears only of changes, the demultiplexer gets the state in
    // every pass.
    if (ok(buffer->SetCurrentLength(length)) && fsRecorderReady() && fsRecorderWanted()) {
      const bool writing = fs_rec_->IsWritingState();
      AutoLock l(output_lock_);
      if (writing != record_state_) {
        av_player_->SetRecordState(writing);
        record_state_ = writing;
      }
      demuxer_->SetFullsegTSFilteringState(writing);
    } else {
      AutoLock l(output_lock_);
      // Without a recorder to follow, the AV player must not stay in the recording state, so it is
      // switched off once.
      if (record_state_) {
        record_state_ = false;
        av_player_->SetRecordState(false);
      }
    }
    // The buffer is unlocked before the demultiplexer gets it.
    buffer->Unlock();
    if (feed) demuxer_->InputTsData(sample);
    if (idle) usleep(10000);
  }
}

// ---- PES hand-off and decode workers

void StreamPlayer::onOutput(void* context, IsdbDemuxerOutputType type) {
  auto* p = static_cast<StreamPlayer*>(context);
  // type is used as an index into queues_ and data_events_, so values outside the array are
  // refused first.
  if (type < 0 || type >= kOutputs) return;
  IMediaSample* raw = nullptr;
  switch (type) {
    case kIsdbDemuxerOutputAudio:
      p->demuxer_->GetAudioEs(&raw);
      break;
    case kIsdbDemuxerOutputVideo:
      p->demuxer_->GetVideoEs(&raw);
      break;
    case kIsdbDemuxerOutputSubtitle:
      p->demuxer_->GetSubtitleEs(&raw);
      break;
    case kIsdbDemuxerOutputTextSuper:
      p->demuxer_->GetTextSuperEs(&raw);
      break;
    case kIsdbDemuxerOutputPcr:
      p->demuxer_->GetPcr(&raw);
      break;
  }
  CComPtr<IMediaSample> sample;
  sample.Attach(raw);
  if (!sample) return;
  AutoLock q(p->queue_lock_);
  if (p->stopping_) return;
  if (p->presenting_one_picture_ && type != kIsdbDemuxerOutputVideo) {
    p->queues_[type].clear();  // only the picture matters now
    return;
  }
  p->queues_[type].push_back(sample);
  p->data_events_[type]->Set();
}

void* StreamPlayer::decodeWorker(void* record) {
  auto* r = static_cast<WorkerRecord*>(record);
  r->player->decode(r->output);
  return nullptr;
}

// The loop of one worker: takes a sample from its queue, hands it to the AV player and waits when
// the queue is empty. It checks stop_ after each pass, so samples still queued at a stop are left
// for emptyQueues().
void StreamPlayer::decode(int o) {
  {
    // Reading stop_ and resetting the event under one lock keeps stopWorkers() from slipping in
    // between. A worker that starts late finds the flag set and still signals its end, so
    // StopStreaming does not wait forever.
    AutoLock l(worker_lock_);
    if (stop_[o]) {
      ended_events_[o]->Set();
      return;
    }
    ended_events_[o]->Reset();
  }
  for (;;) {
    CComPtr<IMediaSample> sample;
    bool empty = true;
    size_t left = 0;
    uint64_t generation = 0;
    {
      AutoLock q(queue_lock_);
      if (!queues_[o].empty()) {
        sample = queues_[o].front();
        queues_[o].pop_front();
      }
      // Read under the same lock as the pop, so the number belongs to this very sample.
      generation = queue_generation_;
      left = queues_[o].size();
      empty = left == 0;
    }
    if (sample) {
      bool end_of_file;
      {
        std::lock_guard<std::mutex> l(run_mutex_);
        end_of_file = end_of_file_;
      }
      // A sample is the last one only when nothing can follow it: the source is at its end,
      // the demultiplexer has handed out all its input and every queue is empty. A short queue
      // alone is not enough, as the source may reach its end long before the demultiplexer's
      // output has been decoded (a failing first picture would end the stream early).
      const bool last =
          end_of_file && left == 0 && demuxer_->IsEmptyTSInputBuffer() && queuesEmpty();
      switch (o) {
        case kIsdbDemuxerOutputAudio:
          validate(sample, audio_check_);
          av_player_->SetAudioEs(sample, last);
          break;
        case kIsdbDemuxerOutputVideo: {
          validate(sample, video_check_);
          const uint32_t r = av_player_->SetVideoEs(sample, last);
          // Only a report made keeps the run loop from reporting the drained end itself.
          if (last && (!ok(r) || codeOf(r) == kStreamCodeEndOfStream)) {
            // A picture worker that finds the end itself reports it here; eos_reported_ then keeps
            // the run loop from doing so as well.
            StreamCallbackInstance(kStreamEventEndOfStream, nullptr);
            std::lock_guard<std::mutex> l(run_mutex_);
            eos_reported_ = true;
          }
          break;
        }
        case kIsdbDemuxerOutputSubtitle:
          av_player_->SetSubtitleEs(sample);
          break;
        case kIsdbDemuxerOutputTextSuper:
          av_player_->SetTextSuperEs(sample);
          break;
        default: {
          // Not after the queues were emptied for a seek: the seek's new time base is set then.
          std::lock_guard<std::mutex> g(pcr_lock_);
          bool current;
          {
            AutoLock q(queue_lock_);
            // If the sample was taken at generation 7 and emptyQueues() has since made it 8, the
            // clock value belongs to the old position and is dropped. pcr_lock_ stays held over
            // check and call, so the two act as one step for others taking that lock.
            current = generation == queue_generation_;
          }
          if (current) av_player_->SetPcr(sample);
          break;
        }
      }
    }
    // Let go before the wait, so that an idle worker does not keep hold of a sample.
    sample.Release();
    // The wait is bounded, so the worker looks at its queue and stop flag again even if no signal
    // comes.
    if (empty) data_events_[o]->Wait(250);
    AutoLock l(worker_lock_);
    if (stop_[o]) break;
  }
  ended_events_[o]->Set();
}

// Clears one queue but leaves the generation as it is: a clock sample already in a worker's hands
// still counts, unlike after emptyQueues().
void StreamPlayer::emptyQueue(int output) {
  AutoLock q(queue_lock_);
  queues_[output].clear();
}

void StreamPlayer::emptyQueues() {
  AutoLock q(queue_lock_);
  for (auto& queue : queues_) queue.clear();
  // Marks clock samples that were taken before this point as outdated; decode() compares the
  // number before it calls SetPcr.
  ++queue_generation_;
}

// Looks at all queues under one lock. A sample that a worker has already taken out no longer
// counts, so empty queues do not mean that decoding is done.
bool StreamPlayer::queuesEmpty() {
  AutoLock q(queue_lock_);
  for (auto& queue : queues_)
    if (!queue.empty()) return false;
  return true;
}

// Applies to recordings only. A sample with an implausible time is marked, not dropped, and still
// goes to the AV player. The recorder is asked for its position only when a new reference point is
// due, and a failed answer counts as 0.
void StreamPlayer::validate(IMediaSample* sample, Validation& v) {
  if (!isFilePlayback()) return;
  long long pts = 0;
  if (!ok(sample->GetSampleTime(&pts))) return;
  std::lock_guard<std::mutex> l(v.lock);
  uint32_t position = 0;
  if (v.times.rebase) {
    if (mode_ == kStreamLayerModeOnesegFile && sd_rec_) {
      if (!ok(sd_rec_->GetCurrentPosMsec(&position))) position = 0;
    } else if (mode_ == kStreamLayerModeFullsegFile && fsRecorderReady()) {
      if (!ok(fs_rec_->GetCurrentPosMsec(&position))) position = 0;
    }
  }
  if (CheckSampleTime(v.times, pts, position)) sample->SetUint32(kInvalidSampleTime, 1);
}

// Judges a sample's time by the playing position it implies. After a rebase the first sample gets
// the recorder's position, limited to the duration, and later ones are measured from it. Ten
// implausible times in a row suggest that the reference is wrong, so the next sample sets a new
// one.
bool StreamPlayer::CheckSampleTime(SampleTimes& v, int64_t pts, uint32_t recorder_position) {
  if (v.rebase) {
    v.base_position = std::min(recorder_position, v.duration);
    v.base_pts = pts;
    v.rebase = false;
  }
  // 27000 units make one millisecond. With a base position of 10000 ms, a sample 1458000000 units
  // after the base lies at 54000 + 10000 = 64000 ms. Times far before the base would go negative
  // and are held at 0.
  const int64_t position =
      std::max<int64_t>(0, (pts - v.base_pts) / 27000 + static_cast<int64_t>(v.base_position));
  bool invalid = false;
  // Allows 5 percent beyond the duration: for 60000 ms the limit is 63000, so a position of 64000
  // is invalid while 62000 passes. A single sample within the limit sets the count back to 0.
  if (position > static_cast<int64_t>(v.duration) + v.duration / 20) {
    invalid = true;
    if (++v.late >= 10) {
      v.rebase = true;
      v.late = 0;
    }
  } else {
    v.late = 0;
  }
  // A time before the base is counted but does not make the sample invalid. Only the tenth in a
  // row has an effect, by asking for a new reference point.
  if (pts < v.base_pts) {
    if (++v.backward >= 10) {
      v.rebase = true;
      v.backward = 0;
    }
  } else {
    v.backward = 0;
  }
  return invalid;
}

// ---- live source notices and sources of presentation

uint32_t StreamPlayer::NotifyNearToDropSourceTs() {
  zeph::log::write(zeph::log::Level::Debug, kTag, "source queue near to drop");
  // Only this mode lets the decoder skip work to catch up; in the others the notice is just
  // logged. The counterpart below takes the skipping back.
  if (mode_ == kStreamLayerModeFullseg) av_player_->ChangeDecodeSkipLevel(true);
  return kOk;
}

uint32_t StreamPlayer::NotifyNotNearToDropSourceTs() {
  zeph::log::write(zeph::log::Level::Debug, kTag, "source queue no longer near to drop");
  if (mode_ == kStreamLayerModeFullseg) av_player_->ChangeDecodeSkipLevel(false);
  return kOk;
}

uint32_t StreamPlayer::ChangeAudioSource(AudioSourceType type) {
  return av_player_ ? av_player_->ChangeAudioSource(type) : kNoAvPlayer;
}

uint32_t StreamPlayer::ChangeVideoSource(VideoSourceType type) {
  return av_player_ ? av_player_->ChangeVideoSource(type) : kNoAvPlayer;
}

bool StreamPlayer::IsAudioSourceChangeSupported() {
  // Without an AV player the change is reported as supported, although ChangeAudioSource would
  // then answer kNoAvPlayer.
  return av_player_ ? av_player_->IsAudioSourceChangeSupported() : true;
}

// ---- IConfigRecTS

uint32_t StreamPlayer::SetRecordVideoPids(uint32_t count, const uint16_t* pids) {
  // The recording PIDs are not kept by the player: list and result pass straight through to and
  // from the demultiplexer, as in the four calls below.
  return demuxer_ ? demuxer_->SetRecordVideoPids(count, pids) : kNoComponent;
}
uint32_t StreamPlayer::SetRecordAudioPids(uint32_t count, const uint16_t* pids) {
  return demuxer_ ? demuxer_->SetRecordAudioPids(count, pids) : kNoComponent;
}
uint32_t StreamPlayer::SetRecordSubtitlePids(uint32_t count, const uint16_t* pids) {
  return demuxer_ ? demuxer_->SetRecordSubtitlePids(count, pids) : kNoComponent;
}
uint32_t StreamPlayer::SetRecordTextSuperPids(uint32_t count, const uint16_t* pids) {
  return demuxer_ ? demuxer_->SetRecordTextSuperPids(count, pids) : kNoComponent;
}
uint32_t StreamPlayer::SetRecordDsmccPids(uint32_t count, const uint16_t* pids) {
  return demuxer_ ? demuxer_->SetRecordDsmccPids(count, pids) : kNoComponent;
}

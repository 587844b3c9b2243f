/*
 * Turns transport-stream input into elementary-stream, section and PCR output. InputTsData offers
 * each sample to the recording tap and queues it; the worker in ThreadMain passes it to Process,
 * which cuts it into packets and sends them through the PID filter to the handlers. PES handlers
 * call back into Fragment, which builds the queued samples that a consumer fetches after a
 * notification. Recent packets are remembered, so a PID set a little late is served by CatchUp.
 * Init comes before StartStreaming, and locks nest in the order main, PID, dispatch, handler,
 * output.
 */
#include "ISDBDemuxerImple.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "TsInfo.h"
#include "native/control/tessel/caption/decoder/CaptionDataReaders.h"
#include "native/stream/src/ISDBDemuxer/ts/ts_packet.h"
#include "native/stream/src/Stream/StreamResult.h"

using KvlThreadLib::AutoLock;

const GUID kDemuxUnitOffset = {{0x3F, 0x0E, 0x92, 0x51, 0x7C, 0x1A, 0x4B, 0x6D, 0x9E, 0x02, 0x55,
                                0xC8, 0x61, 0xB4, 0x27, 0x90}};

namespace {

constexpr unsigned long kAlignment = 16;

// Sizes are in bytes. Buffer sizes of the elementary streams are not here: DecideBufferProperty
// fixes them per output, and Init gives every PCR buffer 256 bytes.
struct PoolSizes {
  unsigned long input_count, input_size;
  unsigned long audio_count, video_count;  // 0: no ES pools in this mode
  unsigned long pcr_count;
};

// The two file modes need far less input memory than the others: 16 x 7680 is 122,880 bytes and 2
// x 131072 is 262,144, against 500 x 3840, which is 1,920,000.
PoolSizes SizesFor(StreamLayerMode mode) {
  switch (mode) {
    case kStreamLayerModeOnesegFile:
      return {16, 7680, 80, 80, 10};
    case kStreamLayerModeFullsegFile:
      return {2, 131072, 400, 60, 80};
    case kStreamLayerModeFullseg:
    case kStreamLayerModeFullseg101:
    case kStreamLayerModeFullseg102:
    case kStreamLayerModeFullseg104:
      return {500, 3840, 400, 60, 80};
    case kStreamLayerModeTmm:
      return {500, 3840, 400, 120, 80};
    case kStreamLayerModeNone:
    case kStreamLayerModeOneseg:
    case kStreamLayerModeOnesegSub:
    case kStreamLayerModeOneseg103:
      return {500, 3840, 80, 80, 80};
    // Init still works with the zero counts, but DecideBufferProperty turns them into
    // kBadArgument, so StartStreaming fails in such a mode.
    default:
      return {500, 3840, 0, 0, 80};
  }
}

// Both tests compare against the numeric values of StreamLayerMode, so renumbering that enum
// silently changes which outputs are aligned. Mode 4 aligns audio but not video.
bool AudioAligned(StreamLayerMode m) {
  return m == 1 || m == 4 || m == 51 || m == 101 || m == 102 || m == 104;
}
bool VideoAligned(StreamLayerMode m) {
  return m == 1 || m == 51 || m == 101 || m == 102 || m == 104;
}

// Success codes are folded into kOk, while a failure is passed on unchanged: StartStreaming relies
// on still recognising MEDIA_E_WRONG_STATE.
uint32_t Commit(IMediaAllocator* pool, unsigned long count, unsigned long size) {
  uint32_t r = pool->SetProperties(count, size, kAlignment);
  if (MediaSucceeded(r)) r = pool->Commit();
  return MediaSucceeded(r) ? demux_result::kOk : r;
}

}  // namespace

ISDBDemuxer* ISDBDemuxer::CreateISDBDemuxer(StreamLayerMode mode) {
  return new (std::nothrow) ISDBDemuxerKorvel(mode);
}

uint32_t ISDBDemuxer::DestroyISDBDemuxer(ISDBDemuxer* demuxer) {
  delete demuxer;
  return demux_result::kOk;
}

// Process holds main_lock_ for a whole input, so whoever shares it waits that long. In
// full-segment file mode audio and PCR get locks of their own and can be fetched meanwhile; in the
// other modes both pointers lead to main_lock_.
ISDBDemuxerImple::ISDBDemuxerImple(StreamLayerMode mode)
    : mode_(mode),
      audio_lock_(mode == kStreamLayerModeFullsegFile ? &own_audio_lock_ : &main_lock_),
      pcr_lock_(mode == kStreamLayerModeFullsegFile ? &own_pcr_lock_ : &main_lock_) {
  static const char* const kNames[4] = {"audio", "video", "subtitle", "textsuper"};
  static const char* const kPools[4] = {"audio", "video", "sub", "text"};
  // The index doubles as the output type. The two name tables, DecideBufferProperty and the
  // getters and setters further down all count on the order audio, video, subtitle, superimposed
  // text.
  for (int i = 0; i < 4; ++i) {
    Output& o = outputs_[i];
    o.owner = this;
    o.type = static_cast<IsdbDemuxerOutputType>(i);
    o.pool_name = kPools[i];
    o.handler = std::make_unique<PesHandler>(kNames[i]);
  }
  outputs_[kIsdbDemuxerOutputAudio].aligned = AudioAligned(mode);
  outputs_[kIsdbDemuxerOutputVideo].aligned = VideoAligned(mode);
  time_stamps_.Initialize();
}

// The worker is woken and its thread object destroyed before anything it uses is taken away.
// Queued samples go before Terminate because a pool cannot be decommitted while samples of it are
// held. Called from a destructor, Terminate is this class's version even if a derived class
// overrides it.
ISDBDemuxerImple::~ISDBDemuxerImple() {
  terminate_ = true;
  input_event_.Set();
  thread_.reset();
  ReleaseQueued();
  Terminate();
}

void ISDBDemuxerImple::ReleaseQueued() {
  {
    AutoLock q(queue_lock_);
    for (IMediaSample* s : input_queue_) s->Release();
    input_queue_.clear();
  }
  for (Output& o : outputs_) {
    AutoLock l(OutputLock(o));
    for (IMediaSample* s : o.samples) s->Release();
    o.samples.clear();
  }
}

// This lock covers an output's sample queue, pool, dropping and discontinuity flags. Its pid and
// pending fields belong to pid_lock instead.
KvlThreadLib::KvlRecursiveMutex& ISDBDemuxerImple::OutputLock(const Output& o) {
  return o.type == kIsdbDemuxerOutputAudio ? *audio_lock_ : main_lock_;
}

// ---- set-up

uint32_t ISDBDemuxerImple::Init() {
  // Each resource is created only if it is absent, so the pools, cutters and thread that already
  // exist are kept when Init is called again.
  const PoolSizes sizes = SizesFor(mode_);
  uint32_t r = demux_result::kOk;
  {
    AutoLock l(input_pool_lock_);
    if (!input_pool_) {
      IMediaAllocator* pool = nullptr;
      r = CreateMediaAllocator(&pool, "input");
      if (!MediaSucceeded(r)) return r;
      input_pool_.Attach(pool);
      r = Commit(input_pool_, sizes.input_count, sizes.input_size);
      if (!IsStreamSuccess(r)) return r;
    }
  }
  if (!block_) {
    const uint32_t filter_size = PID_Filter_getMemorySize();
    const uint32_t cutter_size = TS_PacketComposer_getMemorySize();
    // One block holds both objects: the filter at offset 0 and the cutter at offset filter_size.
    // It must outlive them, which is why Terminate deletes the two before it frees the block.
    block_.reset(new (std::nothrow) uint8_t[filter_size + cutter_size]);
    if (!block_) return demux_result::kOutOfMemory;
    filter_ = PID_Filter_create({block_.get(), filter_size, nullptr, nullptr});
    cutter_ = TS_PacketComposer_create("composer in ISDBDemuxer",
                                       {block_.get() + filter_size, cutter_size, nullptr, nullptr});
    if (!filter_ || !cutter_) return demux_result::kOutOfMemory;
  }
  {
    AutoLock tap(tap_lock_);
    if (!record_block_) {
      const uint32_t cutter_size = TS_PacketComposer_getMemorySize();
      record_block_.reset(new (std::nothrow) uint8_t[cutter_size]);
      if (!record_block_) return demux_result::kOutOfMemory;
      // Recording cuts packets on the feeding thread while the worker may be busy with another
      // input, so it needs a cutter with its own state, guarded by tap_lock_.
      record_cutter_ =
          TS_PacketComposer_create("recording composer in ISDBDemuxer",
                                   {record_block_.get(), cutter_size, nullptr, nullptr});
      if (!record_cutter_) return demux_result::kOutOfMemory;
    }
  }
  r = section_.Initialize();
  for (Output& o : outputs_) {
    if (IsStreamSuccess(r)) r = o.handler->Initialize();
  }
  if (!IsStreamSuccess(r)) return r;
  for (Output& o : outputs_) {
    AutoLock l(OutputLock(o));
    // These pools are only created here. StartStreaming commits them, once DecideBufferProperty
    // has set count and size.
    if (o.pool) continue;
    IMediaAllocator* pool = nullptr;
    r = CreateMediaAllocator(&pool, o.pool_name);
    if (!MediaSucceeded(r)) return r;
    o.pool.Attach(pool);
  }
  {
    AutoLock l(*pcr_lock_);
    if (!pcr_pool_) {
      IMediaAllocator* pool = nullptr;
      r = CreateMediaAllocator(&pool, "pcr");
      if (!MediaSucceeded(r)) return r;
      pcr_pool_.Attach(pool);
      // 256 bytes are enough for the adaptation field GetPcr stores: a 188-byte packet has at most
      // 184 bytes after its 4-byte header.
      r = Commit(pcr_pool_, sizes.pcr_count, 256);
      if (!IsStreamSuccess(r)) return r;
    }
  }
  // The thread is prepared but not running; StartStreaming starts it. If the preparation fails the
  // object is dropped, so that a later Init tries again.
  if (!thread_) {
    thread_.reset(new (std::nothrow) KvlThreadLib::KvlThread);
    if (!thread_) return demux_result::kOutOfMemory;
    if (thread_->Initialize(&ISDBDemuxerImple::ThreadMain) != 0) {
      thread_.reset();
      return demux_result::kFailure;
    }
    thread_->SetName("KT 1110");
  }
  return demux_result::kOk;
}

// The thread object stays. Input processed after this finds no filter or cutter and ends with
// kWrongState, until Init has built them again.
uint32_t ISDBDemuxerImple::Terminate() {
  // An input sample in the middle of its processing is finished first: the thread would go on
  // with the handlers, the filter and the cutter taken away here.
  AutoLock main(main_lock_);
  for (Output& o : outputs_) {
    // The handler outside the output's lock, the order the demultiplexing thread keeps.
    o.handler->Dispose();
    AutoLock l(OutputLock(o));
    for (IMediaSample* s : o.samples) s->Release();
    o.samples.clear();
    if (o.pool) o.pool->Decommit();
    o.pool.Release();
  }
  {
    AutoLock d(dispatch_lock_);
    // The cutter and the filter live inside block_, so they are deleted first and the memory goes
    // last.
    TS_PacketComposer_delete(cutter_);
    PID_Filter_delete(filter_);
    cutter_ = nullptr;
    filter_ = nullptr;
    block_.reset();
  }
  {
    AutoLock l(input_pool_lock_);
    if (input_pool_) input_pool_->Decommit();
    input_pool_.Release();
  }
  {
    AutoLock l(*pcr_lock_);
    if (pcr_pool_) pcr_pool_->Decommit();
    pcr_pool_.Release();
  }
  {
    AutoLock tap(tap_lock_);
    TS_PacketComposer_delete(record_cutter_);
    record_cutter_ = nullptr;
    record_block_.reset();
    tap_.Dispose();
  }
  return demux_result::kOk;
}

// Starting sizes: in a full-segment mode audio gets 400 x 1024 = 409,600 bytes and video 60 x
// 65536 = 3,932,160. Buffers of aligned outputs may grow beyond this in AppendAligned.
uint32_t ISDBDemuxerImple::DecideBufferProperty() {
  const PoolSizes sizes = SizesFor(mode_);
  if (sizes.audio_count == 0) return demux_result::kBadArgument;
  outputs_[0].count = sizes.audio_count;
  outputs_[0].size = 1024;
  outputs_[1].count = sizes.video_count;
  outputs_[1].size = 65536;
  for (int i = 2; i < 4; ++i) {
    outputs_[i].count = 10;
    outputs_[i].size = 32768;
  }
  return demux_result::kOk;
}

// ---- streaming

uint32_t ISDBDemuxerImple::StartStreaming() {
  AutoLock main(main_lock_);
  state_ = kStreaming;
  uint32_t r = DecideBufferProperty();
  if (IsStreamSuccess(r) && (!cutter_ || !filter_)) r = demux_result::kWrongState;
  if (IsStreamSuccess(r)) {
    // The cutter returns whole units, and the 188-byte packet begins sync_offset_ bytes into each.
    // Both cutters learn the format only here, so SetTsPacketType has to be called before the
    // start.
    sync_offset_ = TsPacketTypeToSyncOffset(packet_type_);
    if (TS_PacketComposer_setTsPacketFormat(cutter_, TsPacketTypeToLength(packet_type_),
                                            sync_offset_) != 0)
      r = demux_result::kFailure;
    AutoLock tap(tap_lock_);
    record_sync_offset_ = sync_offset_;
    record_cutting_ = false;
    if (!record_cutter_ ||
        TS_PacketComposer_setTsPacketFormat(record_cutter_, TsPacketTypeToLength(packet_type_),
                                            sync_offset_) != 0)
      r = demux_result::kFailure;
  }
  // Packets remembered from an earlier run must not be replayed into this one.
  ForgetRecent();
  for (Output& o : outputs_) {
    if (!IsStreamSuccess(r)) break;
    // The address of the output is the callback's context, and OnFragment casts it back; the
    // outputs must therefore stay where they are while handlers hold it.
    o.handler->SetReceivePesFragmentHandler(&ISDBDemuxerImple::OnFragment, &o);
    AutoLock p(o.pid_lock);
    o.pending = false;
    AutoLock d(dispatch_lock_);
    r = o.handler->SetPid(o.pid, filter_);
  }
  for (Output& o : outputs_) {
    if (!IsStreamSuccess(r)) break;
    AutoLock l(OutputLock(o));
    r = Commit(o.pool, o.count, o.size);
    // A pool left committed by a stop whose samples were still held keeps its blocks.
    if (r == MEDIA_E_WRONG_STATE) r = demux_result::kOk;
    // With dropping off, data that arrives before the first PES header is passed on too, unlike
    // after ClearBuffers.
    o.dropping = false;
    o.discontinuity = false;
  }
  {
    AutoLock p(pcr_pid_lock_);
    AutoLock l(*pcr_lock_);
    pcr_continuity_ = ContinuityState{};
    time_stamps_.Initialize();
  }
  packet_count_ = 0;
  error_count_ = 0;
  processing_ = false;
  if (!IsStreamSuccess(r)) return r;
  // Cleared before the thread starts, because ThreadMain leaves at once when it finds the flag
  // set.
  terminate_ = false;
  if (!thread_ || thread_->Start(this) != 0) return demux_result::kFailure;
  started_ = true;
  if (catch_up_) input_event_.Set();  // a filter set before the start
  return r;
}

// Taking main_lock_ waits for the input in progress, so handlers are not detached in the middle of
// a packet. The first handler failure is kept for the return value, but the stop carries on
// regardless.
uint32_t ISDBDemuxerImple::StopStreaming() {
  state_ = kStreaming;
  uint32_t r = demux_result::kOk;
  {
    AutoLock main(main_lock_);
    started_ = false;
    ApplyDetach();
    ClearBuffers();
    for (Output& o : outputs_) {
      // The handler first, without the output's lock: the demultiplexing thread takes the
      // dispatch lock, then the handler's, then the output's, and this keeps that order.
      o.handler->SetReceivePesFragmentHandler(nullptr, nullptr);
      {
        AutoLock p(o.pid_lock);
        o.pending = false;
        AutoLock d(dispatch_lock_);
        // Only the handler loses its PID. o.pid keeps its value, and the next StartStreaming
        // registers it again.
        const uint32_t m = o.handler->SetPid(kNoPid, filter_);
        if (IsStreamSuccess(r)) r = m;
      }
      AutoLock l(OutputLock(o));
      // Fails while a consumer still holds samples; the pool is then kept for the next start.
      if (o.pool) o.pool->Decommit();
    }
  }
  terminate_ = true;
  {
    AutoLock q(queue_lock_);
    for (IMediaSample* s : input_queue_) s->Release();
    input_queue_.clear();
  }
  if (thread_) thread_->Complete();
  input_event_.Set();
  // Recording PIDs do not survive a stop, unlike the elementary-stream PIDs, so a caller has to
  // set them again.
  ClearRecPids();
  state_ = kStopped;
  return r;
}

// Pausing is not done here: the state changes through SwitchStreamingState.
uint32_t ISDBDemuxerImple::PauseStreaming() { return demux_result::kOk; }
uint32_t ISDBDemuxerImple::PreprocessStreaming() { return demux_result::kOk; }
uint32_t ISDBDemuxerImple::CancelPresent() { return demux_result::kOk; }

// Empties outputs and input alike and prepares for a break in the stream. It waits for the input
// in progress, because Process holds main_lock_ throughout.
uint32_t ISDBDemuxerImple::ClearBuffers() {
  AutoLock main(main_lock_);
  for (Output& o : outputs_) {
    AutoLock l(OutputLock(o));
    for (IMediaSample* s : o.samples) s->Release();
    o.samples.clear();
    // What comes next is read from another place (a seek): the rest of a PES cut there is
    // dropped, and the next PES tells the decoders and the clock that the stream broke.
    o.dropping = true;
    o.discontinuity = true;
  }
  {
    AutoLock q(queue_lock_);
    AutoLock l(input_pool_lock_);
    for (IMediaSample* s : input_queue_) s->Release();
    input_queue_.clear();
  }
  uint32_t expected = kPaused;
  // Only a paused demultiplexer goes back to streaming; a stopped one stays stopped. The thread
  // needs no wake-up here, since the queue is empty and the next InputTsData sets the event.
  state_.compare_exchange_strong(expected, kStreaming);
  {
    AutoLock l(*pcr_lock_);
    time_stamps_.Initialize();
  }
  // Packets from before the break must not reach a PID that is set after it.
  ForgetRecent();
  AutoLock d(dispatch_lock_);
  // The filter's memory of earlier packets goes as well, so the next packet of a PID is not
  // compared with one from the place left behind.
  PID_Filter_clear(filter_);
  return demux_result::kOk;
}

uint32_t ISDBDemuxerImple::SwitchStreamingState(uint32_t state) {
  if (!started_) return demux_result::kWrongState;
  const uint32_t old = state_.exchange(state);
  // A paused worker has left its loop with samples possibly still queued and is waiting on the
  // event. Without this it would sleep until the next input.
  if (old == kPaused && state == kStreaming) input_event_.Set();
  return demux_result::kOk;
}

uint32_t ISDBDemuxerImple::ActivateDecoders(bool on) {
  // Setting the value it already has must not throw away queued data, so only a real change clears
  // the buffers.
  if (decoders_active_.exchange(on) != on) ClearBuffers();
  return demux_result::kOk;
}

// ---- input

uint32_t ISDBDemuxerImple::GetInputSample(IMediaSample** sample) {
  if (!sample) return demux_result::kBadArgument;
  *sample = nullptr;
  for (;;) {
    IMediaBuffer* buffer = nullptr;
    bool cancel;
    uint32_t r;
    {
      AutoLock l(input_pool_lock_);
      // Read together with the attempt below, but looked at only if that attempt fails: a free
      // buffer is handed out even while cancelling.
      cancel = cancel_;
      if (!input_pool_) return demux_result::kWrongState;
      r = input_pool_->GetBuffer(&buffer, false);
    }
    if (MediaSucceeded(r)) {
      r = CreateMediaSample(sample, buffer);
      // The sample keeps the buffer alive from here on, so the local reference is given up whether
      // or not the sample could be made.
      buffer->Release();
      return MediaSucceeded(r) ? demux_result::kOk : r;
    }
    // Slept without the lock, since the worker needs it to return samples to the pool. A cancel
    // set during one sleep is seen at the next attempt and returned after that attempt's own
    // sleep, so after roughly 20 ms at most.
    usleep(10000);
    if (cancel) return demux_result::kCancelled;
  }
}

// A null sample, or one given while terminating, is ignored, yet the result is still kOk.
// Recording runs first and on the caller's thread, so it does not depend on how far the worker has
// got.
uint32_t ISDBDemuxerImple::InputTsData(IMediaSample* sample) {
  if (sample && !terminate_) {
    RecordInput(sample);
    AutoLock q(queue_lock_);
    // The queue owns this reference. ThreadMain releases it after processing, or whoever empties
    // the queue does.
    sample->AddRef();
    input_queue_.push_back(sample);
  }
  input_event_.Set();
  return demux_result::kOk;
}

uint32_t ISDBDemuxerImple::CancelGetInputSample(bool cancel) {
  // Under the same lock as the attempt in GetInputSample, so each attempt sees either the old or
  // the new value together with the state of the pool.
  AutoLock l(input_pool_lock_);
  cancel_ = cancel;
  return demux_result::kOk;
}

// The limit applies to standstill, not to the whole wait. With 500 ms, a worker that cuts a packet
// every 300 ms is waited for as long as it takes, while 500 ms without any progress give kTimeOut.
// Zero checks once and does not sleep.
uint32_t ISDBDemuxerImple::WaitSleepProcessTsPacket(int32_t milliseconds) {
  if (milliseconds < 0) return demux_result::kBadArgument;
  using Clock = std::chrono::steady_clock;
  const auto stall = std::chrono::milliseconds(milliseconds);
  // progress_ grows with every packet cut and every output buffer obtained, so it moves even when
  // one input takes very long.
  uint64_t seen = progress_;
  auto moved = Clock::now();
  std::unique_lock<std::mutex> l(idle_mutex_);
  for (;;) {
    // A slow machine makes this wait long; only a thread that stopped moving ends it early.
    const auto left = std::max(Clock::duration::zero(), moved + stall - Clock::now());
    // The condition is signalled only when the worker goes idle, so the wait wakes at least every
    // 100 ms to look at progress_ itself.
    const auto step = std::min<Clock::duration>(left, std::chrono::milliseconds(100));
    if (idle_.wait_for(l, step, [this] { return !processing_; })) return demux_result::kOk;
    const uint64_t now = progress_;
    if (now != seen) {
      seen = now;
      moved = Clock::now();
    } else if (Clock::now() - moved >= stall) {
      return demux_result::kTimeOut;
    }
  }
}

bool ISDBDemuxerImple::IsEmptyTSInputBuffer() {
  // A PID taken while streaming is owed the packets of it that went by: not empty until the
  // thread has handed them over (it clears the flag only once it is processing).
  if (started_ && catch_up_) return false;
  AutoLock q(queue_lock_);
  return input_queue_.empty() && !processing_;
}

void* ISDBDemuxerImple::ThreadMain(void* arg) {
  auto* self = static_cast<ISDBDemuxerImple*>(arg);
  while (!self->terminate_) {
    self->input_event_.Wait(0xFFFFFFFF);
    // Set before anything leaves the queue. A sample is thus always either queued or covered by
    // this flag, which IsEmptyTSInputBuffer relies on.
    self->processing_ = true;
    // Pausing takes effect between samples and leaves the rest queued. In the stopped state
    // samples are still taken, but Process only cuts and counts them.
    while (self->state_ != kPaused && !self->terminate_) {
      IMediaSample* sample = nullptr;
      {
        AutoLock q(self->queue_lock_);
        if (self->input_queue_.empty()) break;
        sample = self->input_queue_.front();
        self->input_queue_.pop_front();
      }
      self->Process(sample);
      // Dropping the last reference gives the buffer back to the input pool, so it happens under
      // the lock that GetInputSample holds while asking for one.
      AutoLock l(self->input_pool_lock_);
      sample->Release();
    }
    // A PID taken while no input comes (the end of a recording read at once) gets what went by
    // now rather than with an input that may never come.
    if (self->state_ != kPaused && !self->terminate_) self->CatchUpIdle();
    {
      // Changed under the mutex so that a waiter cannot test the flag, miss the notification and
      // then go to sleep.
      std::lock_guard<std::mutex> l(self->idle_mutex_);
      self->processing_ = false;
    }
    self->idle_.notify_all();
  }
  return nullptr;
}

// The same work as InputTsData and the worker, but done on the caller's thread without the queue.
// A null sample is not recorded, and Process rejects it.
uint32_t ISDBDemuxerImple::ProcessInputSample(IMediaSample* sample) {
  if (sample) RecordInput(sample);
  return Process(sample);
}

// Copies the packets of the recorded PIDs to the tap and hands what the tap has produced to the
// callback. It runs under tap_lock_ and does not take main_lock_, so a worker waiting for a free
// output buffer does not hold up recording.
void ISDBDemuxerImple::RecordInput(IMediaSample* sample) {
  AutoLock tap(tap_lock_);
  if (!oneseg_record_ || !record_cutter_ || state_ == kStopped || !tap_.IsRecordState()) {
    record_cutting_ = false;
    return;
  }
  // A recording begins on whole packets: nothing left over from an earlier one.
  if (!record_cutting_) TS_PacketComposer_clear(record_cutter_);
  record_cutting_ = true;
  CComPtr<IMediaBuffer> buffer;
  if (!MediaSucceeded(sample->GetBuffer(&buffer))) return;
  unsigned char* data = nullptr;
  unsigned long max_length = 0, length = 0;
  if (!MediaSucceeded(buffer->Lock(&data, &max_length, &length))) return;
  TS_PacketComposer_setBuffer(record_cutter_, data, static_cast<uint32_t>(length));
  while (const uint8_t* unit = TS_PacketComposer_getTSPacket(record_cutter_)) {
    const uint8_t* packet = unit + record_sync_offset_;
    uint16_t pid = 0;
    // Bit 0x80 of the second byte is the transport error indicator. With it set the PID itself may
    // be damaged, so a packet whose second byte is 0xC1, for instance, is skipped.
    if ((packet[1] & 0x80) || TS_Packet_getPid(packet, kTsPacketSize, &pid) != 0) continue;
    // The PAT always goes with a recording, whose readers find its programme through it:
    // the engine's PAT filter may be closed once the service is selected.
    AutoLock rec(record_lock_);
    if (record_set_[pid] || pid == 0) tap_.InputTSPacket(packet, kTsPacketSize);
  }
  buffer->Unlock();
  const uint8_t* bytes = nullptr;
  uint32_t n = 0;
  // The callback is left out when the tap has nothing ready. Its bytes are valid until the tap's
  // memory is refreshed, hence the order of these steps.
  if (IsStreamSuccess(tap_.GetRecordTSData(&bytes, &n)) && n)
    oneseg_record_(oneseg_context_, bytes, n);
  tap_.RefreshOutputMemory();
}

void ISDBDemuxerImple::CatchUpIdle() {
  AutoLock main(main_lock_);
  // The flag is tested last, so a request that cannot be served yet stays set for a later input.
  if (filter_ && state_ != kStopped && catch_up_.exchange(false)) CatchUp();
}

// Packets with errors are included in the packet count: 100 units of which 3 are damaged give 100
// and 3. Either pointer may be null.
void ISDBDemuxerImple::GetPacketCounters(uint64_t* packets, uint64_t* errors) {
  if (packets) *packets = packet_count_;
  if (errors) *errors = error_count_;
}

// Holds main_lock_ for the whole input, which is what other methods wait on when they take that
// lock. A requested detach of the notifier is applied first, so it takes effect between two
// inputs.
uint32_t ISDBDemuxerImple::Process(IMediaSample* sample) {
  AutoLock main(main_lock_);
  ApplyDetach();
  if (!filter_ || !cutter_) return demux_result::kWrongState;
  if (!sample) return demux_result::kBadArgument;
  CComPtr<IMediaBuffer> buffer;
  uint32_t r = sample->GetBuffer(&buffer);
  if (!MediaSucceeded(r)) return r;
  unsigned char* data = nullptr;
  unsigned long max_length = 0, length = 0;
  r = buffer->Lock(&data, &max_length, &length);
  if (!MediaSucceeded(r)) return r;
  // Read once per input, so a change of state during the loop applies from the next input on.
  const bool dispatching = state_ != kStopped;
  // Replayed before any new packet is cut, so that a late PID gets its packets in stream order.
  // While stopped the request stays pending.
  if (dispatching && catch_up_.exchange(false)) CatchUp();
  TS_PacketComposer_setBuffer(cutter_, data, static_cast<uint32_t>(length));
  while (const uint8_t* unit = TS_PacketComposer_getTSPacket(cutter_)) {
    const uint8_t* packet = unit + sync_offset_;
    ++packet_count_;
    ++progress_;
    uint16_t pid = 0;
    if ((packet[1] & 0x80) || TS_Packet_getPid(packet, kTsPacketSize, &pid) != 0) {
      ++error_count_;
      continue;
    }
    if (!dispatching) continue;
    // The PCR goes before the payload of the same packet, so the clock is up to date when that
    // payload reaches its handler.
    ParsePcrPacket(packet, unit, pid);
    uint64_t offset = 0;
    TS_PacketComposer_getUnitPosition(cutter_, &offset);
    // Dispatch is evaluated as an argument, before Remember runs, so the ring records whether the
    // filter accepted the packet.
    Remember(packet, pid, offset, Dispatch(packet, pid, offset));
  }
  buffer->Unlock();
  return demux_result::kOk;
}

// ---- dispatch, and the packets that went by

bool ISDBDemuxerImple::Dispatch(const uint8_t* packet, uint16_t pid, uint64_t offset) {
  AutoLock d(dispatch_lock_);
  // Bit 0x40 is the payload unit start indicator. Outputs whose PID is still pending are passed
  // over, as their handler does not have it yet; CatchUp registers them and then sends the packets
  // through here again.
  if (packet[1] & 0x40) {
    // The PES this packet may start is told where it began.
    for (Output& o : outputs_)
      if (o.pid == pid && !o.pending) o.handler->SetUnitOffset(offset);
  }
  return PID_Filter_setTSPacket(filter_, packet, kTsPacketSize) == 0;
}

// Keeps the latest packets in a ring, where packet number seq sits in slot seq % size. The memory
// is allocated with the first packet. The delivery table has 8192 entries because a PID has 13
// bits.
void ISDBDemuxerImple::Remember(const uint8_t* packet, uint16_t pid, uint64_t offset,
                                bool delivered) {
  if (recent_.empty()) {
    recent_.resize(kRecentPackets);
    delivered_.assign(8192, 0);
  }
  Recent& r = recent_[next_seq_ % recent_.size()];
  r.offset = offset;
  r.pid = pid;
  std::memcpy(r.packet, packet, kTsPacketSize);
  // Stores the number of the first packet not yet delivered. If packet 41 was accepted the entry
  // is 42, and zero means that nothing on this PID was.
  if (delivered) delivered_[pid] = next_seq_ + 1;
  ++next_seq_;
  recent_count_ = std::min(recent_count_ + 1, recent_.size());
}

void ISDBDemuxerImple::ForgetRecent() {
  AutoLock main(main_lock_);
  // Only the count is reset. Numbering goes on, so the entries in delivered_ stay comparable with
  // the packets that follow.
  recent_count_ = 0;
}

// Registers the pending PIDs and then replays the remembered packets that a PID now handled has
// not had. Callers hold main_lock_, so no new packet gets in between. Delivery is tracked per PID,
// not per handler: a further filter on a PID already served gets nothing again.
void ISDBDemuxerImple::CatchUp() {
  for (Output& o : outputs_) {
    AutoLock p(o.pid_lock);
    if (!o.pending) continue;
    AutoLock d(dispatch_lock_);
    o.handler->SetPid(o.pid, filter_);
    o.pending = false;
  }
  if (recent_count_ == 0) return;
  std::bitset<8192> handled;
  {
    AutoLock d(dispatch_lock_);
    uint16_t pids[kPidFilterMaxHandlers];
    int count = 0;
    // Read after the pending outputs were registered, so their PIDs are in the list. If it cannot
    // be read, nothing is replayed.
    if (PID_Filter_getPIDList(filter_, pids, kPidFilterMaxHandlers, &count) != 0) count = 0;
    for (int i = 0; i < count; ++i)
      if (pids[i] < 8192) handled.set(pids[i]);
  }
  bool replayed = false;
  // From oldest to newest: with next_seq_ at 1000 and 300 packets remembered, it covers 700 to
  // 999.
  for (uint64_t seq = next_seq_ - recent_count_; seq < next_seq_; ++seq) {
    const Recent& r = recent_[seq % recent_.size()];
    if (!handled[r.pid] || seq < delivered_[r.pid]) continue;
    if (Dispatch(r.packet, r.pid, r.offset)) delivered_[r.pid] = seq + 1;
    replayed = true;
  }
  // The packet after these is compared with none of them.
  if (replayed) {
    AutoLock d(dispatch_lock_);
    PID_Filter_clear(filter_);
  }
}

// ---- PCR

void ISDBDemuxerImple::ParsePcrPacket(const uint8_t* packet, const uint8_t* unit, uint16_t pid) {
  // Held to the end, so that SetPcrPid cannot change the PID between the check and the storing of
  // the value.
  AutoLock p(pcr_pid_lock_);
  if (pcr_pid_ == kNoPid || pid != pcr_pid_) return;
  int verdict = -1;
  if (TS_Packet_checkValidity(packet, kTsPacketSize, &verdict) != 0 || verdict != 0) return;
  {
    // Every packet of the PID counts, since the PCR often rides on a PID that carries payload.
    AutoLock l(*pcr_lock_);
    bool brk = false;
    UpdateContinuityCounter(packet, &pcr_continuity_, &brk);
    // A break is kept until GetPcr reports it, even if packets in good order follow or the packet
    // that showed it carries no PCR.
    if (brk) pcr_continuity_.discontinuity = 1;
  }
  const uint8_t* field = nullptr;
  uint32_t size = 0;
  if (TS_Packet_getAdaptationField(packet, kTsPacketSize, &field, &size) != 0) return;
  if (AdaptationField_checkValidity(field, size, &verdict) != 0 || verdict != 0) return;
  uint64_t base = 0;
  uint16_t extension = 0;
  if (AdaptationField_getPCR(field, size, &base, &extension) != 0) return;
  AutoLock l(*pcr_lock_);
  uint64_t out = 0;
  // When the value cannot be related to earlier ones the calculation starts afresh and the raw
  // base is used.
  if (!IsStreamSuccess(time_stamps_.CalcPcr(base, &out))) {
    time_stamps_.Initialize();
    out = base;
  }
  // The base counts at 90 kHz and the extension at 27 MHz. An out of 90000 with extension 150
  // gives 27,000,150 ticks, just over one second. A value not yet fetched is overwritten.
  pcr_ = static_cast<int64_t>(out * 300 + extension);
  pcr_field_length_ = std::min<uint32_t>(size, sizeof pcr_field_);
  std::memcpy(pcr_field_, field, pcr_field_length_);
  time_stamp_valid_ = false;
  // Units of 192 bytes carry a 4-byte time stamp, after the packet or before it. It is copied in
  // the stream's byte order without conversion, and memcpy avoids reading from an unaligned
  // address.
  if (packet_type_ == kTsPacket192TimeStampBehind) {
    std::memcpy(&time_stamp_word_, unit + kTsPacketSize, 4);
    time_stamp_valid_ = true;
  } else if (packet_type_ == kTsPacket192TimeStampInFront) {
    std::memcpy(&time_stamp_word_, unit, 4);
    time_stamp_valid_ = true;
  }
  if (decoders_active_) Notify(kIsdbDemuxerOutputPcr);
}

uint32_t ISDBDemuxerImple::GetPcr(IMediaSample** sample) {
  if (!sample) return demux_result::kBadArgument;
  AutoLock l(*pcr_lock_);
  // Minus one marks that there is no PCR waiting.
  if (pcr_ < 0) return demux_result::kNothing;
  const int64_t pcr = pcr_;
  const bool discontinuity = pcr_continuity_.discontinuity != 0;
  const bool stamped = time_stamp_valid_;
  const uint32_t word = time_stamp_word_;
  // The value, its break flag and its time stamp count as taken from here, even if building the
  // sample fails below.
  pcr_ = -1;
  pcr_continuity_.discontinuity = 0;
  time_stamp_valid_ = false;
  if (!pcr_pool_) return demux_result::kWrongState;
  IMediaBuffer* buffer = nullptr;
  uint32_t r = pcr_pool_->GetBuffer(&buffer, true);
  if (!MediaSucceeded(r)) return r;
  IMediaSample* s = nullptr;
  r = CreateMediaSample(&s, buffer);
  if (MediaSucceeded(r)) {
    s->SetSampleTime(pcr);
    s->SetDiscontinuity(discontinuity);
    if (stamped) s->SetUint32(kPcrTimeStamp, word);
    unsigned char* data = nullptr;
    unsigned long max_length = 0, length = 0;
    if (MediaSucceeded(buffer->Lock(&data, &max_length, &length))) {
      // The adaptation field is an extra: if it does not fit, the sample still goes out with its
      // time and flags.
      if (pcr_field_length_ <= max_length) {
        std::memcpy(data, pcr_field_, pcr_field_length_);
        buffer->Unlock();
        buffer->SetCurrentLength(pcr_field_length_);
      } else {
        buffer->Unlock();
      }
    }
  }
  buffer->Release();
  // A sample that could not be built is reported as the failure it is.
  if (!MediaSucceeded(r)) return r;
  *sample = s;
  return demux_result::kOk;
}

uint32_t ISDBDemuxerImple::SetPcrPid(uint16_t pid) {
  {
    AutoLock main(main_lock_);  // the order of the processing: main, PCR PID, PCR
    AutoLock p(pcr_pid_lock_);
    // Setting the same PID again must not announce a break that did not happen.
    if (pid == pcr_pid_) return demux_result::kOk;
    pcr_pid_ = pid;
    AutoLock l(*pcr_lock_);
    // Another PID may carry another clock, so the next PCR sample is marked as a discontinuity.
    pcr_continuity_.discontinuity = 1;
  }
  // Called after the block has released its locks, so record_lock_ is not taken on top of the PCR
  // locks here.
  return SetRecordPids(kRecPcr, 1, &pid);
}

// ---- notifier and record callbacks

uint32_t ISDBDemuxerImple::SetOutputNotifier(IsdbDemuxerOutputNotifier notifier, void* context) {
  AutoLock l(detach_lock_);
  // Two nulls only request a detach, so this call need not wait for the worker; the old notifier
  // can still be called until ApplyDetach runs. A registration made in the meantime cancels the
  // request.
  if (notifier || context) {
    notifier_ = notifier;
    notifier_context_ = context;
    detach_pending_ = false;
  } else {
    detach_pending_ = true;
  }
  return demux_result::kOk;
}

// Called at the start of Process and from StopStreaming, both holding main_lock_, so a detach does
// not fall in the middle of an input.
void ISDBDemuxerImple::ApplyDetach() {
  AutoLock l(detach_lock_);
  if (!detach_pending_) return;
  notifier_ = nullptr;
  notifier_context_ = nullptr;
  detach_pending_ = false;
}

void ISDBDemuxerImple::Notify(IsdbDemuxerOutputType type) {
  IsdbDemuxerOutputNotifier notifier;
  void* context;
  {
    // The pair is copied under the lock, so a callback never gets the context of another
    // registration. The call itself is made without detach_lock_, though the callers still hold
    // their output or PCR lock.
    AutoLock l(detach_lock_);
    notifier = notifier_;
    context = notifier_context_;
  }
  if (notifier) notifier(context, type);
}

uint32_t ISDBDemuxerImple::SetOutputOnesegRecordTS(IsdbDemuxerRecordCallback callback,
                                                   void* context) {
  // RecordInput runs the callback under tap_lock_. Once this returns, a former callback is
  // therefore no longer running on another thread and will not be called again.
  AutoLock main(main_lock_);
  AutoLock tap(tap_lock_);
  oneseg_record_ = callback;
  oneseg_context_ = context;
  return demux_result::kOk;
}

uint32_t ISDBDemuxerImple::SetOutputFullsegRecordTS(IsdbDemuxerRecordCallback callback,
                                                    void* context) {
  AutoLock main(main_lock_);
  fullseg_record_ = callback;
  fullseg_context_ = context;
  return demux_result::kOk;
}

// ---- elementary-stream outputs

uint32_t ISDBDemuxerImple::OnFragment(const uint8_t* data, uint32_t length,
                                      const PesHeaderInfo& info, void* context) {
  // The context is the output registered in StartStreaming, and its owner leads back to the
  // object.
  auto* o = static_cast<Output*>(context);
  return o->owner->Fragment(*o, data, length, info);
}

// Called with the output's lock held. It may wait for a consumer to release a sample, and counts
// as progress once a buffer has been obtained.
uint32_t ISDBDemuxerImple::NewSample(Output& o, IMediaSample** sample) {
  if (!o.pool) return demux_result::kWrongState;
  IMediaBuffer* buffer = nullptr;
  uint32_t r = o.pool->GetBuffer(&buffer, true);
  if (!MediaSucceeded(r)) return r;
  ++progress_;
  r = CreateMediaSample(sample, buffer);
  buffer->Release();
  if (!MediaSucceeded(r)) return r;
  // The queue takes over the only reference made here. The caller merely borrows the pointer and
  // must not release it.
  o.samples.push_back(*sample);
  return demux_result::kOk;
}

void ISDBDemuxerImple::SetAttributes(Output& o, IMediaSample* s, const PesHeaderInfo& info,
                                     bool whole) {
  if (info.pts_valid) s->SetSampleTime(static_cast<long long>(info.pts));
  s->SetDiscontinuity(info.discontinuity != 0);
  s->SetUint32(kHasPesHeader, info.has_pes_header ? 1 : 0);
  // The conditional binds last, so either flag alone marks the tail.
  s->SetUint32(kHasPesTail, info.has_pes_tail || whole ? 1 : 0);
  if (info.end_of_stream) s->SetUint32(kGUIDEndOfElementaryStream, 1);
  // UINT64_MAX stands for an unknown position, in which case the attribute is left unset.
  if (info.has_pes_header && info.unit_offset != UINT64_MAX)
    s->SetUint64(kDemuxUnitOffset, info.unit_offset);
}

// Appends all of the data or nothing, enlarging the buffer when needed up to kMaxAlignedSample.
uint32_t ISDBDemuxerImple::AppendAligned(Output& o, IMediaSample* sample, const uint8_t* data,
                                         uint32_t length) {
  CComPtr<IMediaBuffer> buffer;
  uint32_t r = sample->GetBuffer(&buffer);
  if (!MediaSucceeded(r)) return r;
  unsigned long current = 0, max_length = 0;
  buffer->GetCurrentLength(&current);
  buffer->GetMaxLength(&max_length);
  const unsigned long need = current + length;
  if (need > max_length) {
    if (need > kMaxAlignedSample) return demux_result::kOutOfRange;
    // Doubling keeps the number of resizes low. With 60,000 of 65,536 bytes used and 10,000 to
    // add, 70,000 are needed and 131,072 are asked for. The cap cannot fall below the need, which
    // was checked just before.
    unsigned long size = std::max(max_length * 2, need);
    size = std::min<unsigned long>(size, kMaxAlignedSample);
    r = buffer->Resize(size);
    if (!MediaSucceeded(r)) return r;
  }
  unsigned char* bytes = nullptr;
  unsigned long cur = 0;
  r = buffer->Lock(&bytes, &max_length, &cur);
  if (!MediaSucceeded(r)) return r;
  std::memcpy(bytes + cur, data, length);
  buffer->Unlock();
  buffer->SetCurrentLength(cur + length);
  return demux_result::kOk;
}

// Called by a PES handler for each piece of a PES. Aligned outputs gather a PES in one growing
// sample, while the others spread it over buffers of fixed size. A sample's end usually shows only
// when the next header arrives, so the newest one stays open at the back of the queue.
uint32_t ISDBDemuxerImple::Fragment(Output& o, const uint8_t* data, uint32_t length,
                                    const PesHeaderInfo& given) {
  AutoLock l(OutputLock(o));
  if (!decoders_active_) return demux_result::kOk;
  {
    AutoLock d(detach_lock_);
    // Without a notifier nobody would fetch the samples, and the pool would run dry and block the
    // worker.
    if (!notifier_) return demux_result::kWrongState;
  }
  if (!data || length == 0) return demux_result::kOk;
  PesHeaderInfo info = given;
  const bool header = info.has_pes_header;
  bool whole = false;
  if (header && (o.type == kIsdbDemuxerOutputSubtitle || o.type == kIsdbDemuxerOutputTextSuper)) {
    uint16_t declared = 0;
    // The declared length leaves out the first 6 bytes of the PES: 100 declared means complete
    // from 106 bytes on. Zero means that no length was given. Captions can be far apart, so a
    // complete one is recognised here without the next header.
    whole = PES_getPacketLength(data, length, &declared) == 0 && declared != 0 &&
            length >= uint32_t{declared} + 6;
  }
  if (header) {
    o.dropping = false;
    // The break noted while data was dropped is reported once, on the first PES that gets through.
    if (o.discontinuity) info.discontinuity = 1;
    o.discontinuity = false;
    // This header proves that the sample before it is finished, provided it has not been fetched
    // yet.
    if (!o.samples.empty()) o.samples.back()->SetUint32(kHasPesTail, 1);
  } else if (o.dropping) {
    return demux_result::kOk;
  }

  if (o.aligned) {
    const bool was_empty = o.samples.empty();
    IMediaSample* sample = nullptr;
    // Data without a header also needs a new sample when the consumer has already taken the one it
    // belongs to.
    if (header || was_empty || whole) {
      const uint32_t r = NewSample(o, &sample);
      if (!IsStreamSuccess(r)) return r;
      SetAttributes(o, sample, info, whole);
    }
    sample = o.samples.back();
    const uint32_t r = AppendAligned(o, sample, data, length);
    if (!IsStreamSuccess(r)) {
      // A PES beyond any picture the broadcast allows (or memory): drop it and tell the next.
      o.samples.pop_back();
      sample->Release();
      o.dropping = true;
      o.discontinuity = true;
      return r;
    }
    // The notification concerns the sample before this one. With an empty queue, PES A causes
    // none; the header of B announces A, and that of C announces B. Only a PES known to be whole
    // is announced at once.
    if (header && (!was_empty || whole)) Notify(o.type);
    return demux_result::kOk;
  }

  bool first = true;
  // Suppose 1024-byte buffers, an empty queue and a fragment of 2500 bytes with a header: it
  // becomes 1024, 1024 and 452 bytes. The first two are announced as full, and the third stays
  // open for more data or the next header.
  while (length) {
    const bool had_samples = !o.samples.empty();
    bool full = false;
    if (had_samples) {
      CComPtr<IMediaBuffer> b;
      unsigned long cur = 0, max_length = 0;
      if (MediaSucceeded(o.samples.back()->GetBuffer(&b))) {
        b->GetCurrentLength(&cur);
        b->GetMaxLength(&max_length);
      }
      // A full sample may still be waiting at the back. Without this test no byte could be copied
      // into it, and the loop would never end.
      full = cur >= max_length;
    }
    if (!had_samples || (header && first) || full) {
      IMediaSample* sample = nullptr;
      const uint32_t r = NewSample(o, &sample);
      if (!IsStreamSuccess(r)) return r;
      // Time, header flag and break belong to the sample that starts the fragment; those that take
      // the overflow get default values.
      SetAttributes(o, sample, first ? info : PesHeaderInfo{}, whole && first);
    }
    CComPtr<IMediaBuffer> buffer;
    uint32_t r = o.samples.back()->GetBuffer(&buffer);
    if (!MediaSucceeded(r)) return r;
    unsigned char* bytes = nullptr;
    unsigned long max_length = 0, cur = 0;
    r = buffer->Lock(&bytes, &max_length, &cur);
    if (!MediaSucceeded(r)) return r;
    const uint32_t n = static_cast<uint32_t>(std::min<unsigned long>(max_length - cur, length));
    std::memcpy(bytes + cur, data, n);
    buffer->Unlock();
    buffer->SetCurrentLength(cur + n);
    data += n;
    length -= n;
    // Either this sample is full, or the header has just closed the one before it.
    const bool ready = cur + n >= max_length || (header && first && had_samples);
    first = false;
    if (ready) Notify(o.type);
  }
  return demux_result::kOk;
}

// The queue's reference passes to the caller. Taking a sample before it was announced can split a
// PES, since the rest then begins a new sample without a header.
uint32_t ISDBDemuxerImple::TakeEs(Output& o, IMediaSample** sample) {
  if (!sample) return demux_result::kBadArgument;
  AutoLock l(OutputLock(o));
  if (o.samples.empty()) return demux_result::kNothing;
  *sample = o.samples.front();
  o.samples.pop_front();
  return demux_result::kOk;
}

uint32_t ISDBDemuxerImple::GetAudioEs(IMediaSample** s) { return TakeEs(outputs_[0], s); }
uint32_t ISDBDemuxerImple::GetVideoEs(IMediaSample** s) { return TakeEs(outputs_[1], s); }
uint32_t ISDBDemuxerImple::GetSubtitleEs(IMediaSample** s) { return TakeEs(outputs_[2], s); }
uint32_t ISDBDemuxerImple::GetTextSuperEs(IMediaSample** s) { return TakeEs(outputs_[3], s); }

uint32_t ISDBDemuxerImple::SetEsPid(Output& o, uint16_t pid) {
  uint16_t old;
  uint32_t r;
  {
    AutoLock p(o.pid_lock);
    old = o.pid;
    // The first PID of sound or pictures while streaming is taken on the demultiplexing thread
    // before its next input, with the packets of it that went by.
    const bool sound_or_pictures =
        o.type == kIsdbDemuxerOutputAudio || o.type == kIsdbDemuxerOutputVideo;
    // A PID that replaces another one goes straight to the handler below and requests no replay.
    if (started_ && old == kNoPid && !o.pending && sound_or_pictures && pid < kNullPid) {
      o.pending = true;
      o.pid = pid;
      // Set after pid and pending, so the worker finds both in place when it acts on the flag.
      catch_up_ = true;
      input_event_.Set();
      return demux_result::kOk;
    }
    o.pending = false;
    o.pid = pid;
    AutoLock d(dispatch_lock_);
    r = o.handler->SetPid(pid, filter_);
  }
  const bool captions =
      o.type == kIsdbDemuxerOutputSubtitle || o.type == kIsdbDemuxerOutputTextSuper;
  if (captions && old != kNoPid && pid == kNoPid) {
    // The end of the caption stream: one zero byte marked as a whole PES.
    AutoLock l(OutputLock(o));
    if (!o.samples.empty()) o.samples.back()->SetUint32(kHasPesTail, 1);
    IMediaSample* sample = nullptr;
    // Without a free buffer or a pool the end mark is left out, and the result of setting the PID
    // is still returned.
    if (IsStreamSuccess(NewSample(o, &sample))) {
      PesHeaderInfo info;
      info.has_pes_header = 1;
      info.has_pes_tail = 1;
      info.end_of_stream = 1;
      SetAttributes(o, sample, info, true);
      const uint8_t zero = 0;
      AppendAligned(o, sample, &zero, 1);
      Notify(o.type);
    }
  }
  return r;
}

uint32_t ISDBDemuxerImple::SetAudioPid(uint16_t pid) { return SetEsPid(outputs_[0], pid); }
uint32_t ISDBDemuxerImple::SetVideoPid(uint16_t pid) { return SetEsPid(outputs_[1], pid); }
uint32_t ISDBDemuxerImple::SetSubtitlePid(uint16_t pid) { return SetEsPid(outputs_[2], pid); }
uint32_t ISDBDemuxerImple::SetTextSuperPid(uint16_t pid) { return SetEsPid(outputs_[3], pid); }

// Returns the PID as it was set, even while it is pending and the handler does not have it yet.
uint32_t ISDBDemuxerImple::GetVideoPid(uint16_t* pid) {
  if (!pid) return demux_result::kBadArgument;
  AutoLock p(outputs_[1].pid_lock);
  *pid = outputs_[1].pid;
  return demux_result::kOk;
}

uint32_t ISDBDemuxerImple::GetAudioPid(uint16_t* pid) {
  if (!pid) return demux_result::kBadArgument;
  AutoLock p(outputs_[0].pid_lock);
  *pid = outputs_[0].pid;
  return demux_result::kOk;
}

// ---- sections

uint32_t ISDBDemuxerImple::CreateSectionFilter() {
  AutoLock main(main_lock_);
  return section_.CreateSectionFilter();
}

uint32_t ISDBDemuxerImple::TerminateSectionFilter() {
  AutoLock main(main_lock_);
  return section_.TerminateSectionFilter();
}

uint32_t ISDBDemuxerImple::SetSectionFilter(const IsdbDemuxerSectionHandlerInfoList& list) {
  AutoLock main(main_lock_);
  uint16_t pids[kPidFilterMaxHandlers];
  int count = 0;
  uint32_t r;
  {
    AutoLock d(dispatch_lock_);
    r = section_.SetSectionFilter(filter_, list);
    // The list covers the filter as a whole, so the PIDs of the PES handlers registered in it are
    // recorded along with the sections.
    if (PID_Filter_getPIDList(filter_, pids, kPidFilterMaxHandlers, &count) != 0) count = 0;
  }
  // A PID filtered now gets its sections that went by (a PMT named by the PAT just before).
  catch_up_ = true;
  // Before the start there is no worker to wake; StartStreaming sets the event itself when it
  // finds the flag.
  if (started_) input_event_.Set();
  SetRecordPids(kRecSection, static_cast<uint32_t>(count), pids);
  return r;
}

// ---- recording

uint32_t ISDBDemuxerImple::SetRecordPids(RecordKind kind, uint32_t count, const uint16_t* pids) {
  if (!pids && count) return demux_result::kBadArgument;
  AutoLock rec(record_lock_);
  // The old current list stays in force for one more call, so packets of a PID just replaced are
  // still recorded. With 0x100 current, setting 0x200 records both, and setting 0x200 again leaves
  // only 0x200. New PIDs already in the previous list are not stored twice.
  record_previous_[kind] = std::move(record_current_[kind]);
  record_current_[kind].clear();
  const auto& previous = record_previous_[kind];
  for (uint32_t i = 0; i < count; ++i) {
    if (std::find(previous.begin(), previous.end(), pids[i]) == previous.end())
      record_current_[kind].push_back(pids[i]);
  }
  return ReconfigRecPidSet();
}

// Builds the set anew from both lists of every kind, so a PID dropped by one kind stays if another
// still names it. SetRecordPids calls this while already holding record_lock_.
uint32_t ISDBDemuxerImple::ReconfigRecPidSet() {
  AutoLock rec(record_lock_);
  record_set_.reset();
  for (int k = 0; k < kRecKinds; ++k) {
    // Values from 8192 up are no real PIDs, and bitset's set would throw for them.
    for (uint16_t pid : record_current_[k])
      if (pid < 8192) record_set_.set(pid);
    for (uint16_t pid : record_previous_[k])
      if (pid < 8192) record_set_.set(pid);
  }
  return demux_result::kOk;
}

void ISDBDemuxerImple::ClearRecPids() {
  AutoLock rec(record_lock_);
  for (int k = 0; k < kRecKinds; ++k) {
    record_current_[k].clear();
    record_previous_[k].clear();
  }
  record_set_.reset();
}

uint32_t ISDBDemuxerImple::SetRecordVideoPids(uint32_t n, const uint16_t* p) {
  return SetRecordPids(kRecVideo, n, p);
}
uint32_t ISDBDemuxerImple::SetRecordAudioPids(uint32_t n, const uint16_t* p) {
  return SetRecordPids(kRecAudio, n, p);
}
uint32_t ISDBDemuxerImple::SetRecordSubtitlePids(uint32_t n, const uint16_t* p) {
  return SetRecordPids(kRecSubtitle, n, p);
}
uint32_t ISDBDemuxerImple::SetRecordTextSuperPids(uint32_t n, const uint16_t* p) {
  return SetRecordPids(kRecTextSuper, n, p);
}
uint32_t ISDBDemuxerImple::SetRecordDsmccPids(uint32_t n, const uint16_t* p) {
  return SetRecordPids(kRecDsmcc, n, p);
}

uint32_t ISDBDemuxerImple::SetOnesegTSFilteringState(bool on, uint16_t pmt_pid) {
  // Switching off is expressed as kNoPid, whatever PMT PID the caller passes.
  tap_.SetRecordPMTPID(on ? pmt_pid : kNoPid);
  return demux_result::kOk;
}

// Only stored: the player's run loop sets it for every chunk, and must not wait for the
// demultiplexer's thread (which may wait for a free sample) to do so.
uint32_t ISDBDemuxerImple::SetFullsegTSFilteringState(bool on) {
  fullseg_filtering_ = on;
  return demux_result::kOk;
}

// Nothing is fetched here: recorded data leaves through the callback in RecordInput.
uint32_t ISDBDemuxerImple::GetRecordTsData() { return demux_result::kOk; }

// ---- the rest

uint32_t ISDBDemuxerImple::SetTsPacketType(TsPacketType type) {
  // The check relies on the enum running from kTsPacket188 to kTsPacket204 without foreign values
  // in between.
  if (type < kTsPacket188 || type > kTsPacket204) return demux_result::kBadArgument;
  AutoLock main(main_lock_);
  packet_type_ = type;
  return demux_result::kOk;
}

uint32_t ISDBDemuxerImple::IsCrcAvailable(bool*) { return demux_result::kOk; }

uint32_t ISDBDemuxerImple::SetDemuxDeviceHandle(DemuxDeviceHandle* handle) {
  // Waits for the input in progress, so the handle does not change while Process is at work.
  AutoLock main(main_lock_);
  device_handle_ = handle;
  return demux_result::kOk;
}

uint32_t ISDBDemuxerImple::SetDemuxDeviceHandleForFullsegRec(DemuxDeviceHandle* handle) {
  AutoLock main(main_lock_);
  fullseg_device_handle_ = handle;
  return demux_result::kOk;
}

// Accepted without effect on the demultiplexer, like the notifications and filter calls below.
uint32_t ISDBDemuxerImple::SetVideoDecoderInputBufferInfo(int*, int, int, int) {
  return demux_result::kOk;
}
uint32_t ISDBDemuxerImple::NotifyVideoClose() { return demux_result::kOk; }
uint32_t ISDBDemuxerImple::NotifyDmxDrvReleaseBufferFailed() { return demux_result::kOk; }
uint32_t ISDBDemuxerImple::StartRegisteredFilters() { return demux_result::kOk; }
uint32_t ISDBDemuxerImple::StopRegisteredFilters() { return demux_result::kOk; }
uint32_t ISDBDemuxerImple::DestroyAndRestartRegisteredFilters() { return demux_result::kOk; }
// This callback and the ones below are neither stored nor called, so a caller must not wait for
// them.
uint32_t ISDBDemuxerImple::SetNotifyVideoBufferFlushCallback(IsdbDemuxerNotifyCallback, void*) {
  return demux_result::kOk;
}
uint32_t ISDBDemuxerImple::SetMute(bool) { return demux_result::kOk; }
uint32_t ISDBDemuxerImple::SetNotifyClearVideoSampleCallback(IsdbDemuxerNotifyCallback, void*) {
  return demux_result::kOk;
}
uint32_t ISDBDemuxerImple::SetNotifyVideoPesFilterStateCallback(IsdbDemuxerFilterStateCallback,
                                                                void*) {
  return demux_result::kOk;
}

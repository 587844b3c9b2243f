/*
 * Turns the transport packets of one PID into PES fragments of at most kOutputSize bytes and
 * passes each to a callback. The PID filter calls HandleTsPacket, whose context is the handler;
 * the packet then goes through the continuity check and the PES composer, which writes into
 * output_. Initialize has to succeed before SetPid registers a PID, and packets are ignored until
 * a callback is set. The mutex is held during the callback and must be recursive, since locked
 * methods call each other.
 */
#include "PesHandler.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "native/control/tessel/caption/decoder/CaptionDataReaders.h"
#include "native/stream/src/ISDBDemuxer/ts/ts_packet.h"

using KvlThreadLib::AutoLock;

void UpdateContinuityCounter(const uint8_t* packet, ContinuityState* state, bool* brk) {
  *brk = false;
  const uint8_t* field = nullptr;
  uint32_t size = 0;
  // An adaptation field of length 0 has no flags byte, so the indicator is read only when the
  // first byte is nonzero.
  if (TS_Packet_getAdaptationField(packet, kTsPacketSize, &field, &size) == 0 && field[0] != 0) {
    uint8_t indicator = 0;
    if (AdaptationField_getDiscontinuityIndicator(field, size, &indicator) == 0)
      *brk = indicator != 0;
  }
  uint8_t cc = 0;
  if (TS_Packet_getContinuityCounter(packet, kTsPacketSize, &cc) != 0) {
    *brk = true;
    state->last = 255;
    return;
  }
  // The counter wraps at 16: after 15 the next expected value is 0. A last of 255 accepts whatever
  // comes.
  if (state->last != 255 && cc != ((state->last + 1) & 0x0F)) {
    const uint8_t* payload = nullptr;
    uint32_t n = 0;
    if (TS_Packet_getPayload(packet, kTsPacketSize, &payload, &n) == 0) *brk = true;
    uint8_t start = 0;
    TS_Packet_getPayloadUnitStartIndicator(packet, kTsPacketSize, &start);
    // After a mismatch, tracking resumes at once only on a unit start; otherwise the next packet
    // is accepted with any counter. With last 7, a continuation packet numbered 9 leaves 255.
    state->last = start ? cc : 255;
    return;
  }
  state->last = cc;
}

PesHandler::PesHandler(const char* name) : name_(name ? name : "") {
  name_.resize(std::min<size_t>(name_.size(), 256));
  mutex_.Initialize();
  time_stamps_.Initialize();
}

PesHandler::~PesHandler() { Dispose(); }

uint32_t PesHandler::Initialize() {
  AutoLock lock(mutex_);
  Dispose();
  output_.reset(new (std::nothrow) uint8_t[kOutputSize]);
  composer_memory_.reset(new (std::nothrow) uint8_t[PES_Composer_getMemorySize()]);
  if (!output_ || !composer_memory_) {
    Dispose();
    return demux_result::kOutOfMemory;
  }
  composer_ = PES_Composer_create(
      name_.c_str(), {composer_memory_.get(), PES_Composer_getMemorySize(), nullptr, nullptr});
  if (!composer_ || PES_Composer_setOutputBuffer(composer_, output_.get(), kOutputSize) != 0) {
    Dispose();
    return demux_result::kFailure;
  }
  initialised_ = true;
  return demux_result::kOk;
}

void PesHandler::Dispose() {
  AutoLock lock(mutex_);
  // The composer lives inside composer_memory_ and writes to output_, so it goes before both.
  PES_Composer_delete(composer_);
  composer_ = nullptr;
  composer_memory_.reset();
  output_.reset();
  continuity_.discontinuity = 1;
  initialised_ = false;
}

uint32_t PesHandler::SetPid(uint16_t pid, PID_Filter* filter) {
  AutoLock lock(mutex_);
  if (!filter) return demux_result::kBadArgument;
  if (!initialised_) return demux_result::kNotInitialised;
  uint32_t r = demux_result::kOk;
  if (pid_ != kNoPid) {
    r = RemoveHandler(pid_, filter);
    if (IsStreamSuccess(r)) pid_ = kNoPid;
  }
  if (pid != kNoPid) {
    r = AddHandler(pid, filter);
    if (IsStreamSuccess(r)) pid_ = pid;
  }
  time_stamps_.Initialize();
  // The fresh state has discontinuity set, so the first PES on the new PID is marked as
  // discontinuous.
  continuity_ = ContinuityState{};
  return r;
}

uint32_t PesHandler::AddHandler(uint16_t pid, PID_Filter* filter) {
  AutoLock lock(mutex_);
  if (PID_Filter_addHandler(filter, pid, &PesHandler::HandleTsPacket, this, name_.c_str()) != 0)
    return demux_result::kFailure;
  int length = 0;
  // Taking the buffer back and lending it again discards bytes gathered from the previous PID.
  if (PES_Composer_releaseOutputBuffer(composer_, &length) < 0 ||
      PES_Composer_setOutputBuffer(composer_, output_.get(), kOutputSize) != 0)
    return demux_result::kFailure;
  return demux_result::kOk;
}

uint32_t PesHandler::RemoveHandler(uint16_t pid, PID_Filter* filter) {
  AutoLock lock(mutex_);
  return PID_Filter_removeHandler(filter, pid, &PesHandler::HandleTsPacket) == 0
             ? demux_result::kOk
             : demux_result::kFailure;
}

void PesHandler::SetReceivePesFragmentHandler(PesFragmentCallback callback, void* context) {
  AutoLock lock(mutex_);
  callback_ = callback;
  context_ = context;
}

uint16_t PesHandler::GetPid() {
  AutoLock lock(mutex_);
  return pid_;
}

void PesHandler::SetUnitOffset(uint64_t offset) {
  AutoLock lock(mutex_);
  PES_Composer_setStartTag(composer_, offset);
}

void PesHandler::HandleTsPacket(const uint8_t* packet, void* context) {
  static_cast<PesHandler*>(context)->OnPacket(packet);
}

void PesHandler::DropPartial() {
  int length = 0;
  PES_Composer_releaseOutputBuffer(composer_, &length);
  PES_Composer_setOutputBuffer(composer_, output_.get(), kOutputSize);
}

void PesHandler::OnPacket(const uint8_t* packet) {
  AutoLock lock(mutex_);
  if (!callback_ || !composer_) return;
  bool brk = false;
  UpdateContinuityCounter(packet, &continuity_, &brk);
  // Only the partial output is lost: the packet that revealed the break is still composed below,
  // and the mark waits for the next PES header.
  if (brk) {
    continuity_.discontinuity = 1;
    DropPartial();
  }
  uint32_t length = 0;
  int r = PES_Composer_compose(composer_, packet, kTsPacketSize, &length);
  // Each pass delivers one filled buffer, lends it again and calls the composer without a packet
  // to continue. The data pointer is therefore good only during the callback.
  while (r == 1) {
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    PesHeaderInfo info;
    if (length > kPesOutputHeaderSize) {
      data = output_.get() + kPesOutputHeaderSize;
      n = length - kPesOutputHeaderSize;
      int32_t head = 0;
      std::memcpy(&head, output_.get(), 4);
      if (head == 1) {
        info.has_pes_header = 1;
        info.unit_offset = PES_Composer_getHandedBackTag(composer_);
        uint64_t pts = 0, out = 0;
        if (PES_getPTS(data, n, &pts) == 0 && IsStreamSuccess(time_stamps_.CalcPts(pts, &out))) {
          // Converts 90 kHz ticks to 27 MHz: 90000 becomes 27000000.
          info.pts = out * 300;
          info.pts_valid = 1;
        } else {
          time_stamps_.Initialize();
        }
        info.discontinuity = continuity_.discontinuity;
        continuity_.discontinuity = 0;
      }
    }
    callback_(data, n, info, context_);
    // The callback may have disposed of this handler on the same thread, hence the new check of
    // composer_.
    if (!composer_ || PES_Composer_setOutputBuffer(composer_, output_.get(), kOutputSize) != 0)
      break;
    r = PES_Composer_compose(composer_, nullptr, 0, &length);
  }
}

/*
 * Cuts elementary-stream payloads into start-code or NAL units and joins those into access units
 * with a time and a random-access mark. setBuffer feeds the chosen codec's list and runs Parse,
 * which leaves the bytes of closed access units in au_bytes_ and a matching AuInfo in queue_;
 * getHeadAu and removeHeadAu take them from the front. Both stores must stay in step, because an
 * access unit is found just by the sizes queued ahead of it. Init must come before setBuffer, and
 * input is discarded until a payload with a time arrives.
 */
#include "VideoDecoder.h"

#include <new>

VideoDecoder::VideoDecoder() { mutex_.Initialize(); }

// Inside a destructor the derived part is already gone, so a stage's own Terminate cannot run from
// here; the qualified call makes that explicit.
VideoDecoder::~VideoDecoder() { VideoDecoder::Terminate(); }

uint32_t VideoDecoder::PreInit(VideoDecoderInitInfo*) { return video_result::kOk; }

// May be called again: a buffer or list that already exists is kept and emptied, and the splitter
// goes back to waiting for a time.
uint32_t VideoDecoder::Init(VideoDecoderInitInfo* info) {
  if (!info) return video_result::kBadArgument;
  if (!au_bytes_) {
    au_bytes_.reset(new (std::nothrow) KvMemBuffer);
    if (!au_bytes_ || au_bytes_->MemReAlloc(0x100000) != 0) {
      // Leaves au_bytes_ null after a failed allocation, so a later Init tries again instead of
      // taking the buffer as ready.
      au_bytes_.reset();
      return video_result::kOutOfMemory;
    }
  }
  au_bytes_->Reset();
  queue_.clear();
  decode_type_ = info->decode_type;
  if (decode_type_ == kVideoDecodeH264) {
    if (!nal_list_) nal_list_.reset(new (std::nothrow) H264::NalUnitList);
    if (!nal_list_) return video_result::kOutOfMemory;
    nal_list_->Init();
  } else if (decode_type_ == kVideoDecodeMpeg2) {
    if (!start_code_list_)
      start_code_list_.reset(new (std::nothrow) MPEG::VIDEO::VideoStartCodeList);
    if (!start_code_list_) return video_result::kOutOfMemory;
    start_code_list_->Init();
  } else if (decode_type_ != kVideoDecodeNoSplitter) {
    return video_result::kBadArgument;
  }
  last_base_time_ = -1;
  running_index_ = -1;
  waiting_for_time_ = true;
  return video_result::kOk;
}

uint32_t VideoDecoder::Terminate() {
  nal_list_.reset();
  start_code_list_.reset();
  au_bytes_.reset();
  queue_.clear();
  return video_result::kOk;
}

uint32_t VideoDecoder::PostTerminate() { return video_result::kOk; }
uint32_t VideoDecoder::BgDecode(IMediaSample*, bool) { return video_result::kOk; }

uint32_t VideoDecoder::SetNotifyVideoDecoderInputBufferInfoCallback(
    VideoDecoderInputBufferInfoCallback callback, void* context) {
  input_info_callback_ = callback;
  input_info_context_ = context;
  return video_result::kOk;
}

uint32_t VideoDecoder::SetNotifyVideoClose(VideoDecoderNotifyCallback callback, void* context) {
  close_callback_ = callback;
  close_context_ = context;
  return video_result::kOk;
}

uint32_t VideoDecoder::SetNotifyDmxDrvReleaseBufferFailedCallback(
    VideoDecoderNotifyCallback callback, void* context) {
  release_failed_callback_ = callback;
  release_failed_context_ = context;
  return video_result::kOk;
}

uint32_t VideoDecoder::NotifyVideoBufferFlush() { return video_result::kOk; }
void VideoDecoder::NotifyVideoPesFilterState(bool) {}

void VideoDecoder::SetNotifyVideoOpenFailedCallback(VideoDecoderNotifyCallback callback,
                                                    void* context) {
  open_failed_callback_ = callback;
  open_failed_context_ = context;
}

uint32_t VideoDecoder::Notify(void*) { return video_result::kOk; }
void VideoDecoder::ChangeDecodeSkipLevel(bool) {}
uint32_t VideoDecoder::SetPlayerOrder(bool) { return video_result::kOk; }
void VideoDecoder::SetRecordState(bool on) { record_state_ = on; }

uint32_t VideoDecoder::DestroyInstance(VideoDecoder* decoder) {
  delete decoder;
  return video_result::kOk;
}

// pes[8] counts the header bytes after the fixed nine. With pes[8] = 5 the payload begins at byte
// 14; a length of 14 then gives 1 with a null payload, and a length of 13 is an error. For a
// stream id outside 0xE0 to 0xEF the outputs are left untouched.
uint32_t VideoDecoder::GetPayload(const uint8_t* pes, uint32_t length, const uint8_t** payload,
                                  uint32_t* payload_length) {
  if (!pes || !payload || !payload_length || length <= 5 || pes[0] != 0 || pes[1] != 0 ||
      pes[2] != 1)
    return 0xFFFFFFFFu;
  if ((pes[3] & 0xF0) != 0xE0) return 1;
  if (length <= 8 || 9u + pes[8] > length) return 0xFFFFFFFFu;
  const uint32_t start = 9u + pes[8];
  if (start == length) {
    *payload = nullptr;
    *payload_length = 0;
    return 1;
  }
  *payload = pes + start;
  *payload_length = length - start;
  return 0;
}

// ---- the splitter

uint32_t VideoDecoder::Count() const {
  return decode_type_ == kVideoDecodeMpeg2 ? start_code_list_->GetCount() : nal_list_->GetCount();
}

// i must be below Count(): GetAt gives null past the end and the result is dereferenced at once.
// The same holds for Opens and RandomAccess.
const KvMemBuffer* VideoDecoder::UnitBytes(uint32_t i) const {
  if (decode_type_ == kVideoDecodeMpeg2) return &start_code_list_->GetAt(i)->GetByteStream();
  return &nal_list_->GetAt(i)->GetByteStream();
}

bool VideoDecoder::Opens(uint32_t i) const {
  if (decode_type_ == kVideoDecodeMpeg2) {
    const uint8_t value = start_code_list_->GetAt(i)->ObjectStartCode();
    return value == 0x00 || value == 0xB3;
  }
  // Type 9 is the access unit delimiter. Without delimiters no unit ever opens, and Parse discards
  // the NAL units it is given.
  return nal_list_->GetAt(i)->ObjectNalUnitType() == 9;
}

bool VideoDecoder::RandomAccess(uint32_t i) const {
  if (decode_type_ == kVideoDecodeMpeg2)
    return start_code_list_->GetAt(i)->ObjectStartCode() == 0xB3;
  H264::NalUnit* unit = nal_list_->GetAt(i);
  const uint8_t type = unit->ObjectNalUnitType();
  if (type == 5) return true;
  if (type == 14 || type == 20) {
    // The top two bits are svc_extension_flag and then the IDR bit, whose sense differs: 0 is MVC
    // with non_idr_flag clear, 3 is SVC with idr_flag set. Both mean an IDR picture.
    const uint8_t top = unit->Extension()[0] >> 6;
    return top == 0 || top == 3;
  }
  return false;
}

void VideoDecoder::RemoveHead() {
  if (decode_type_ == kVideoDecodeMpeg2)
    start_code_list_->RemoveHead();
  else
    nal_list_->RemoveHead();
}

void VideoDecoder::ResetSplitter() {
  if (au_bytes_) au_bytes_->Reset();
  if (nal_list_) nal_list_->Clear();
  if (start_code_list_) start_code_list_->Clear();
}

uint32_t VideoDecoder::setBuffer(const uint8_t* data, uint32_t length, bool discontinuity,
                                 bool time_valid, int64_t time) {
  // Negative times are refused because -1 in last_base_time_ stands for no time yet.
  if (decode_type_ == kVideoDecodeNoSplitter || !data || length == 0 || (time_valid && time < 0))
    return video_result::kBadArgument;
  const bool listed =
      decode_type_ == kVideoDecodeMpeg2 ? start_code_list_ != nullptr : nal_list_ != nullptr;
  if (!listed || !au_bytes_) return video_result::kNotInitialised;
  if (discontinuity) {
    ResetSplitter();
    waiting_for_time_ = true;
    last_base_time_ = -1;
    running_index_ = 0;
  }
  if (waiting_for_time_) {
    // The payload is dropped although the result is kOk, so success does not mean the bytes were
    // kept.
    if (!time_valid) return video_result::kOk;
    waiting_for_time_ = false;
    discontinuity_pending_ = true;
  }
  const int r = decode_type_ == kVideoDecodeMpeg2 ? start_code_list_->AddStream(data, length, false)
                                                  : nal_list_->AddStream(data, length, false);
  if (r != 0) return video_result::kFailure;
  return Parse(time_valid, time);
}

// Walks the listed units from the front. An opener starts an access unit and the next opener
// closes it, so the newest one stays open until more data comes. Its units remain in the list and
// are walked again from the start on the next call.
uint32_t VideoDecoder::Parse(bool time_valid, int64_t time) {
  bool open = false;
  uint32_t opener = 0;
  int32_t open_size = 0;
  for (uint32_t i = 0; i < Count();) {
    const bool opens = Opens(i);
    if (!open) {
      if (!opens) {
        // Before the first opener: never part of a unit, so not kept either.
        RemoveHead();
        continue;
      }
      open = true;
      opener = i;
      open_size = 0;
    } else if (opens) {
      AuInfo au;
      au.size = open_size;
      for (uint32_t k = opener; k < i && !au.random_access; ++k) au.random_access = RandomAccess(k);
      if (last_base_time_ < 0 && time_valid) {
        last_base_time_ = time;
        running_index_ = 0;
      }
      // The closed unit began before this payload's time applied, so it takes the old base, and
      // the new time goes to the unit that follows. If A is open with base 9000 and index 0, and a
      // payload timed 12000 closes A, B and C, they get 9000/0, 12000/0 and 12000/1.
      au.base_time = last_base_time_;
      au.index = running_index_;
      if (time_valid && time != last_base_time_) {
        last_base_time_ = time;
        running_index_ = 0;
      } else {
        ++running_index_;
      }
      queue_.push_back(au);
      // Removes the closed unit's parts but keeps the opener at i, which becomes unit 0 and opens
      // the next access unit on the following pass.
      for (uint32_t k = 0; k < i; ++k) RemoveHead();
      open = false;
      open_size = 0;
      i = 0;
      continue;
    }
    const KvMemBuffer* bytes = UnitBytes(i);
    if (open_size + bytes->Length() > kMaxOpenUnit) {
      // A unit that never closes: drop it and what it holds.
      au_bytes_->CutTail(static_cast<uint32_t>(open_size));
      for (uint32_t k = 0; k <= i; ++k) RemoveHead();
      open = false;
      open_size = 0;
      discontinuity_pending_ = true;
      i = 0;
      continue;
    }
    if (au_bytes_->Push(bytes->Data(), static_cast<uint32_t>(bytes->Length())) != 0)
      return video_result::kFailure;
    open_size += bytes->Length();
    ++i;
  }
  // Takes back the bytes of the still open unit. The next call pushes them again from the list,
  // and without this cut they would appear twice.
  au_bytes_->CutTail(static_cast<uint32_t>(open_size));
  if (last_base_time_ < 0 && time_valid) {
    last_base_time_ = time;
    running_index_ = 0;
  }
  return video_result::kOk;
}

// The returned pointer leads into au_bytes_ and is not a copy, so use it before the next call that
// changes that buffer.
uint32_t VideoDecoder::getHeadAu(const uint8_t** data, int32_t* size, bool* discontinuity,
                                 int64_t* base_time, int32_t* index, bool* random_access) {
  if (!data || !size || !base_time || !index || !random_access) return video_result::kBadArgument;
  if (queue_.empty() || !au_bytes_) return video_result::kNothing;
  const AuInfo& au = queue_.front();
  *data = au_bytes_->Data();
  *size = au.size;
  *base_time = au.base_time;
  *index = au.index;
  *random_access = au.random_access;
  if (discontinuity) *discontinuity = discontinuity_pending_;
  // Cleared even when the caller passed no discontinuity pointer, so the mark is reported at most
  // once.
  discontinuity_pending_ = false;
  return video_result::kOk;
}

bool VideoDecoder::isLastAu() { return queue_.size() == 1; }

void VideoDecoder::removeHeadAu() {
  if (queue_.empty()) return;
  au_bytes_->PopWithMove(static_cast<uint32_t>(queue_.front().size));
  queue_.erase(queue_.begin());
}

// Leaves the lists alone, so an access unit still open there can be completed by later input;
// restartAllAu discards that too.
void VideoDecoder::removeAllAu() {
  queue_.clear();
  if (au_bytes_) au_bytes_->Reset();
}

void VideoDecoder::restartAllAu() {
  ResetSplitter();
  queue_.clear();
  last_base_time_ = -1;
  running_index_ = -1;
  waiting_for_time_ = true;
}

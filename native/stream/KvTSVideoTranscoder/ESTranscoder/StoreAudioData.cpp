/*
 * Stores ADTS frames with a presentation time for each and hands out those that fall in a time
 * window. SetData passes PES bytes through the splitter, times each whole frame from the PES
 * timestamp or from the frame before it, and appends it to frames_ with a matching entry in
 * units_. GetData copies the wanted frames to output_ and removes what it walked past, so windows
 * are expected to move forward in time. Times are kept rising across the 33-bit timestamp wrap by
 * adding 2^33. The manager keeps one such store per pair of PID and stream index.
 */
#include "ESTranscoder/StoreAudioData.h"

#include "Common/TSVResult.h"
#include "TimeStamp/TimeStampManager.h"

namespace TSV_LIB {

namespace {
// 2^33 less about one second at 90 kHz. Only a backward step larger than this counts as a wrap;
// smaller ones are taken as they are.
constexpr int64_t kWrapThreshold = (int64_t{1} << 33) - 90001;
}

// What comes back is a duration, not a timestamp, both as the result and through the out. Null or
// unreadable input gives 0.
int64_t CStoreAudioData::GetOneFramePTS(const uint8_t* frame, uint64_t length, int64_t* duration) {
  uint64_t size = 0;
  uint8_t ch = 0, index = 0, id = 0;
  int64_t d = 0;
  if (frame && ReadADTSFrameHeader(frame, size_t(length), &size, &ch, &index, &id))
    d = AACFrameDuration(index);
  if (duration) *duration = d;
  return d;
}

// Cuts units_ and frames_ together, which keeps the unit sizes adding up to the stored bytes. A
// count beyond the end drops everything.
void CStoreAudioData::DropFront(size_t count) {
  uint64_t bytes = 0;
  for (size_t i = 0; i < count && i < units_.size(); ++i) bytes += units_[i].size;
  units_.erase(units_.begin(),
               units_.begin() + int64_t(count < units_.size() ? count : units_.size()));
  frames_.SetUsedDataSize(bytes);
}

int CStoreAudioData::SetData(int64_t pts, uint64_t offset, const uint8_t* data, uint64_t length) {
  if (!data || length == 0) return TSV_OK;
  if (pts < 0) {
    // A negative pts means the data has no timestamp. Until a first timestamp arrives there is
    // nothing to time frames from, so such data is ignored.
    if (!has_pts_) return TSV_OK;
  } else {
    has_pts_ = 1;
  }
  uint64_t skip = 0;
  // Applies until a first frame is stored. With offset 50 and length 184, the first 50 bytes are
  // skipped and the PES then starts at 0.
  if (!started_) {
    // Bytes before the PES start belong to a PES without a known time.
    skip = offset < length ? offset : length;
    offset = 0;
  }
  // Bytes the splitter keeps from earlier calls come before the new ones.
  const uint64_t held_before = splitter_.GetHeldSize() - splitter_.GetConsumedSize();
  // Must be worked out before InputData changes the splitter. With 1000 bytes held and 700
  // consumed, 300 stay, so a PES start at 20 is at 320 in the buffer that the frame offsets refer
  // to.
  offset += held_before;
  if (int r = splitter_.InputData(data + skip, length - skip)) return r;
  // One growth for all frames of the call rather than one per frame.
  if (splitter_.GetListedSize() != 0) {
    if (int r = frames_.SetMemorySize(frames_.GetUsedSize() + splitter_.GetListedSize())) return r;
  }
  // Starting as true when there is no timestamp makes the frames continue from the previous one.
  bool pes_pts_used = pts < 0;
  for (uint64_t i = 0; i < splitter_.GetFrameCount(); ++i) {
    const uint8_t* frame = nullptr;
    uint64_t size = 0;
    uint8_t ch = 0;
    splitter_.GetFrameData(i, &frame, &size, &ch);
    int64_t duration = 0;
    GetOneFramePTS(frame, size, &duration);
    // Sampling indexes without a frequency give 0, which would leave successive frames at the same
    // time.
    if (duration == 0) duration = default_duration_;
    int64_t frame_pts;
    // The timestamp belongs to the first frame that starts at or after the PES start. A frame
    // begun earlier continues the old timing, and later ones add durations: 90000, 91920, 93840 at
    // 1920 each.
    if (!pes_pts_used && splitter_.GetFrameOffset(i) >= offset) {
      // After a frame at 8589934000, a pts of 500 is taken as a wrap and stored as 8589935092. The
      // flag then stays set for later timestamps.
      if (last_frame_pts_ >= 0 && pts < last_frame_pts_ - kWrapThreshold) pts_wrapped_ = 1;
      frame_pts = pts + (pts_wrapped_ ? (int64_t{1} << 33) : 0);
      pes_pts_used = true;
    } else if (last_frame_pts_ >= 0) {
      frame_pts = last_frame_pts_ + last_duration_;
    } else {
      frame_pts = pts >= 0 ? pts : 0;
    }
    last_duration_ = duration;
    last_frame_pts_ = frame_pts;
    if (int r = frames_.SetData(frame, size, true)) return r;
    units_.push_back(Unit{size, frame_pts, ch});
    started_ = 1;
  }
  // Beyond kMaxBytes the oldest frames go first, so a store nobody reads from stays bounded.
  size_t drop = 0;
  uint64_t held = frames_.GetUsedSize();
  while (held >= kMaxBytes && drop < units_.size()) held -= units_[drop++].size;
  if (drop) DropFront(drop);
  return TSV_OK;
}

// Note that end comes before start in the parameters. The returned pointer leads into output_ and
// holds until the next read from this store.
int CStoreAudioData::GetData(int64_t end, int64_t start, const uint8_t** data, uint64_t* length,
                             uint8_t* channel_configuration, int64_t* first_pts, bool flag,
                             uint8_t* past_end) {
  output_.Refresh();
  if (data) *data = nullptr;
  if (length) *length = 0;
  if (channel_configuration) *channel_configuration = 0;
  if (first_pts) *first_pts = -1;
  // A bound lower than in the previous call is taken as a timestamp wrap. The raw values are
  // remembered, so the next comparison is not affected by the 2^33 added below.
  if (start < last_start_) start_wrapped_ = 1;
  if (end < last_end_) end_wrapped_ = 1;
  last_start_ = start;
  last_end_ = end;
  if (units_.empty() || units_.back().pts < start) return TSV_OK;
  if (start_wrapped_) start += int64_t{1} << 33;
  if (end_wrapped_) end += int64_t{1} << 33;
  if (units_.front().pts > end) {
    // past_end is set here but not cleared, so the caller must initialise it. The frames stay
    // stored for a later window.
    if (flag && past_end) *past_end = 1;
    return TSV_OK;
  }
  size_t walked = 0;
  uint64_t pos = 0;
  bool first = true;
  for (; walked < units_.size(); ++walked) {
    const Unit& u = units_[walked];
    if (u.pts > end) {
      if (flag && past_end) *past_end = 1;
      break;
    }
    if (u.pts >= start) {
      if (int r = output_.SetData(frames_.GetData() + pos, u.size, true)) return r;
      if (first) {
        // Stored times may lie above 2^33, so the value is wrapped before it is handed out.
        if (first_pts) *first_pts = WrapTimeStamp(u.pts);
        if (channel_configuration) *channel_configuration = u.channels;
        first = false;
      }
    }
    // Advances for frames before start as well, since pos must match the place of the next unit in
    // frames_.
    pos += u.size;
  }
  // Removes the frames before start along with the copied ones; the first frame past end, if any,
  // becomes the new front.
  DropFront(walked);
  if (data) *data = output_.GetUsedSize() ? output_.GetData() : nullptr;
  if (length) *length = output_.GetUsedSize();
  return TSV_OK;
}

// Empties the store whatever the frame times are, but keeps the timing state, so later frames
// continue from the last one.
int CStoreAudioData::GetDataWithoutTime(const uint8_t** data, uint64_t* length) {
  output_.Refresh();
  uint64_t bytes = 0;
  for (const Unit& u : units_) bytes += u.size;
  if (int r = output_.SetData(frames_.GetData(), bytes, false)) return r;
  DropFront(units_.size());
  if (data) *data = output_.GetUsedSize() ? output_.GetData() : nullptr;
  if (length) *length = output_.GetUsedSize();
  return TSV_OK;
}

int CStoreAudioDataManager::SetData(uint16_t pid, uint64_t index, int64_t pts, uint64_t offset,
                                    const uint8_t* data, uint64_t length) {
  // For indexes below 8, a PID differing from the last one seen there gets a fresh store. With
  // PIDs 256, 257 and 256 again on index 0, the old store of 256 is discarded on its return.
  // Higher indexes reuse whatever store the pair has.
  if (index >= 8 || last_pid_[index] == pid) {
    const int64_t at = GetIndex(pid, index);
    if (at >= 0) return entries_[size_t(at)].store->SetData(pts, offset, data, length);
  }
  if (index < 8) last_pid_[index] = pid;
  DeleteExistedAudioUnit(pid, index);
  entries_.push_back(Entry{pid, index, std::make_unique<CStoreAudioData>()});
  return entries_.back().store->SetData(pts, offset, data, length);
}

int CStoreAudioDataManager::GetData(uint16_t pid, uint64_t index, int64_t end, int64_t start,
                                    const uint8_t** data, uint64_t* length,
                                    uint8_t* channel_configuration, int64_t* first_pts, bool flag,
                                    uint8_t* past_end) {
  const int64_t at = GetIndex(pid, index);
  // An unknown pair returns before the outs are written, so they keep the caller's values.
  if (at < 0) return TSV_ERR_ARGUMENT;
  return entries_[size_t(at)].store->GetData(end, start, data, length, channel_configuration,
                                             first_pts, flag, past_end);
}

int CStoreAudioDataManager::GetDataWithoutTime(uint16_t pid, uint64_t index, const uint8_t** data,
                                               uint64_t* length) {
  const int64_t at = GetIndex(pid, index);
  if (at < 0) return TSV_ERR_ARGUMENT;
  return entries_[size_t(at)].store->GetDataWithoutTime(data, length);
}

// The position holds only until entries_ changes, as an erase shifts the entries behind it.
int64_t CStoreAudioDataManager::GetIndex(uint16_t pid, uint64_t index) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].pid == pid && entries_[i].index == index) return int64_t(i);
  return -1;
}

// Destroys the store with its frames, so pointers it returned earlier become invalid. A pair that
// is not there is ignored.
void CStoreAudioDataManager::DeleteExistedAudioUnit(uint16_t pid, uint64_t index) {
  const int64_t at = GetIndex(pid, index);
  if (at >= 0) entries_.erase(entries_.begin() + at);
}

}  // namespace TSV_LIB

/*
 * Models a receiver's buffers so that a sender can ask before it writes a packet. SetPCR drains
 * the byte counts up to a 27 MHz time, CheckData answers with a status and a wait in ticks, and
 * InputData charges the packet. CheckData judges the state the last SetPCR left, so SetPCR for the
 * same time has to come first. Video and audio keep one record per PID with a queue of frames,
 * whose bytes leave when their DTS is reached. Time that jumps back clears the state, except close
 * to the end of the PCR range, where it counts as a wrap.
 */
#include "BufferingWatcher/BufferingWatcher.h"

#include <algorithm>

#include "GOPManager/GOPDataContainer.h"

namespace TSV_LIB {

namespace {
constexpr int64_t kHalfSecond = 13500000;
constexpr int64_t kFiveSeconds = 135000000;
constexpr double kTB = 512;

// Signed distance from t to a time stamp, taking the nearer way round the wrap.
int64_t Lead(int64_t stamp, int64_t t) {
  // The wrap is undone only for times less than five seconds apart across it. With stamp 1000 and
  // t 1000 ticks before the modulus, d becomes 2000; wider gaps keep their plain difference.
  int64_t d = stamp - t;
  if (d < -(kPCRModulus - kFiveSeconds)) d += kPCRModulus;
  if (d > kPCRModulus - kFiveSeconds) d -= kPCRModulus;
  return d;
}

bool Reached(int64_t dts, int64_t t) { return Lead(dts, t) <= 0; }

// True when t lies behind the last time seen without wrapping (time went backwards).
bool WentBack(int64_t t, int64_t last) {
  // A negative last means no time has been seen yet. In the last half second of the range a
  // smaller t is taken as a wrap, not as a step back.
  return last >= 0 && t < last && last < kPCRModulus - kHalfSecond;
}

// Ticks until the given bytes have drained at rate bytes per second. The extra tick makes up for
// the fraction the cast cuts off: 40 bytes at 125000 give 8640 + 1.
int64_t Wait(double bytes, double rate) {
  return static_cast<int64_t>(static_cast<float>(bytes) * 27000000.0f / static_cast<float>(rate)) +
         1;
}

// Callers pass only leads above half a second, so the last return covers 0.5 to 0.75 s. A larger
// lead has a smaller code.
uint32_t AheadStatus(int64_t lead) {
  if (lead > 27000000) return TSV_BW_AHEAD_1000MS;
  if (lead > 24300000) return TSV_BW_AHEAD_900MS;
  if (lead > 20250000) return TSV_BW_AHEAD_750MS;
  return TSV_BW_AHEAD_500MS;
}
}  // namespace

WatchedPacket ParseWatchedPacket(const uint8_t* p, bool video) {
  WatchedPacket w;
  const uint8_t afc = (p[3] >> 4) & 3;
  // The payload starts after the 4-byte header, or after the adaptation field and its length byte.
  // The other two control values carry no payload, and 188 stands for that.
  size_t off = afc == 1 ? 4 : afc == 3 ? 5u + p[4] : 188;
  // An adaptation field length of 183 or more also ends here, with payload left at 0.
  if (off >= 188) return w;
  w.payload = 188 - off;
  // The fixed part of a PES header is 9 bytes; with fewer, the packet counts as plain payload.
  if (!(p[1] & 0x40) || w.payload < 9) return w;
  const uint8_t* pes = p + off;
  const uint8_t lo = video ? 0xE0 : 0xC0, hi = video ? 0xEF : 0xDF;
  if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || pes[3] < lo || pes[3] > hi) return w;
  w.pes_start = true;
  const uint8_t flags = pes[7] >> 6;
  // A time stamp is read only when its five bytes lie in the packet.
  if ((flags & 2) && w.payload >= 14) w.pts = CalcPTSField(pes + 9, 5) * 300;
  // The DTS follows the PTS, at bytes 14 to 18 of the PES header, hence 19 bytes. The factor 300
  // turns 90 kHz units into 27 MHz.
  if (flags == 3 && w.payload >= 19) w.dts = CalcPTSField(pes + 14, 5) * 300;
  // This also covers a DTS that is announced but cut off by the packet end. Both stay -1 when no
  // PTS could be read.
  if (w.dts < 0) w.dts = w.pts;
  return w;
}

// Each row gives eb_size, mb_size, rbx and rx in that order. A zero size or rate switches off the
// matching test in CheckData, so an all-zero row leaves only the time stamp checks.
VideoBufferParams VideoWatcherParams(uint32_t video_type, uint32_t profile, uint32_t level,
                                     uint32_t h264_level) {
  if (video_type != 0) {
    switch (h264_level) {
      case 13:
      case 20:
        return {300000, 40000, 1875000, 1800000};
      case 21:
      case 22:
        return {600000, 40000, 1875000, 1800000};
      case 30:
        return {1500000, 40000, 1800000, 2520000};
      case 31:
        return {2100000, 40000, 2100000, 2520000};
      case 32:
        return {3000000, 40000, 2100000, 3600000};
      case 40:
        return {3750000, 40000, 3000000, 6000000};
      // Level 4.1 drains its transport buffer at 6,000,000 bytes/s like level 4.0.
      case 41:
        return {9375000, 40000, 5000000, 6000000};
      default:
        return {150000, 40000, 1875000, 1800000};
    }
  }
  // Unlisted levels of profile 0 get the smallest row, while for the other profiles they get zeros
  // and so no buffer limits.
  if (profile == 0) {
    if (level == 1) return {229376, 10000, 1875000, 2250000};
    if (level == 2) return {1222656, 53333, 10000000, 12000000};
    return {59392, 2666, 500000, 600000};
  }
  if (profile == 1) {
    if (level == 1) return {59392, 13333, 2500000, 3000000};
    if (level == 2) return {380928, 66666, 12500000, 15000000};
    return {0, 0, 0, 0};
  }
  if (level == 1) return {229376, 10000, 1875000, 2250000};
  return {0, 0, 0, 0};
}

// ---------------------------------------------------------------- system

void CSystemBufferingWatcher::Initialize(uint16_t pmt_pid) {
  // Repeating the same PID keeps the fill level. A new PID clears it, and 0 clears it but keeps
  // the PID already set.
  if (pmt_pid != 0 && pmt_pid == pmt_pid_) return;
  fullness_ = 0;
  if (pmt_pid != 0) pmt_pid_ = pmt_pid;
}

void CSystemBufferingWatcher::SetPCR(int64_t t) {
  // A jump back also forgets the PMT PID, so from then on only PIDs 0 and 1 count until Initialize
  // supplies one again.
  if (WentBack(t, last_time_)) {
    fullness_ = 0;
    pmt_pid_ = 0;
    last_time_ = -1;
    return;
  }
  const int64_t e = last_time_ >= 0 ? PCRDiff(t, last_time_) : 0;
  last_time_ = t;
  // Drains 125000 bytes per second, for example 125 bytes in 27000 ticks.
  fullness_ = std::max(0.0, fullness_ - 125000.0 * static_cast<double>(e) / kTicksPerSecond);
}

void CSystemBufferingWatcher::CheckData(const _BD_TS_PACKET_INFO& info, const uint8_t*, size_t,
                                        uint32_t* status, int64_t* wait) const {
  *status = TSV_BW_OK;
  *wait = 0;
  if (!Counts(info.PID)) return;
  // Two packets fit in the 512 bytes, a third does not. The wait aims at 509 bytes after the
  // packet, 3 below the limit: with 361 held, 40 bytes must leave, which takes 8641 ticks.
  if (fullness_ + 188 > kTB) {
    *status = TSV_BW_TB_MB_FULL;
    *wait = Wait(fullness_ + 188 - 509, 125000);
  }
}

void CSystemBufferingWatcher::InputData(const _BD_TS_PACKET_INFO& info, int64_t t, const uint8_t*,
                                        size_t) {
  // Draining comes before the charge, so the new packet does not lose bytes for time that passed
  // before it arrived.
  SetPCR(t);
  if (Counts(info.PID)) fullness_ += 188;
}

// ---------------------------------------------------------------- video

void CVideoBufferingWatcher::Initialize(uint32_t video_type, uint16_t pid, uint32_t profile,
                                        uint32_t mpeg2_level, uint32_t h264_level) {
  // A PID already known keeps its record and limits, even if this call names another level.
  if (FindMutable(pid) != nullptr) return;
  const VideoBufferParams v = VideoWatcherParams(video_type, profile, mpeg2_level, h264_level);
  _stBufManagerParams r;
  r.pid = pid;
  r.rx = v.rx;
  r.mb_size = v.mb_size;
  r.rbx = v.rbx;
  r.eb_size = v.eb_size;
  records_.push_back(r);
}

CVideoBufferingWatcher::_stBufManagerParams* CVideoBufferingWatcher::FindMutable(uint16_t pid) {
  for (auto& r : records_)
    if (r.pid == pid) return &r;
  return nullptr;
}

const CVideoBufferingWatcher::_stBufManagerParams* CVideoBufferingWatcher::Find(
    uint16_t pid) const {
  for (const auto& r : records_)
    if (r.pid == pid) return &r;
  return nullptr;
}

// Empties the buffers and frame queues of every PID but keeps the PIDs, sizes and rates.
void CVideoBufferingWatcher::ResetParameter() {
  for (auto& r : records_) {
    r.frames.clear();
    r.tb = r.mb = r.eb = 0;
    r.last_time = r.last_dts = -1;
  }
}

void CVideoBufferingWatcher::SetPCR(int64_t t) {
  // One record that sees time go back resets them all. This pass runs before any draining, so no
  // record is moved to t first; the next call then starts with no time elapsed.
  for (auto& r : records_) {
    if (WentBack(t, r.last_time)) {
      ResetParameter();
      return;
    }
  }
  for (auto& r : records_) {
    const double e = r.last_time >= 0 ? static_cast<double>(PCRDiff(t, r.last_time)) : 0;
    r.last_time = t;
    r.tb = std::max(0.0, r.tb - r.rx * e / kTicksPerSecond);
    const double drain = r.rbx * e / kTicksPerSecond;
    if (r.eb_size > 0) {
      // The multiplexing buffer empties into the elementary buffer, so it can lose no more than
      // the room there, and nothing while that is full. The room is taken before the frames due at
      // t are removed below.
      if (r.eb < r.eb_size) r.mb = std::max(0.0, r.mb - std::min(r.eb_size - r.eb, drain));
    } else {
      r.mb = std::max(0.0, r.mb - drain);
    }
    // A frame leaves whole at its DTS. Since eb and the frame counts grow by the same bytes, eb
    // stays the sum over the queue.
    while (!r.frames.empty() && Reached(r.frames.front().dts, t)) {
      r.eb = std::max(0.0, r.eb - static_cast<double>(r.frames.front().bytes));
      r.frames.pop_front();
    }
  }
}

void CVideoBufferingWatcher::CheckData(const _BD_TS_PACKET_INFO& info, int64_t t,
                                       const uint8_t* packet, size_t, uint32_t* status,
                                       int64_t* wait) {
  *status = TSV_BW_OK;
  *wait = 0;
  _stBufManagerParams* r = FindMutable(info.PID);
  if (r == nullptr) return;
  const WatchedPacket w = ParseWatchedPacket(packet, true);
  if (w.pes_start && w.dts >= 0) {
    const int64_t lead = Lead(w.dts, t);
    // Too early by more than half a second: only the status is given, the wait stays 0 and the
    // buffers are not looked at.
    if (lead > kHalfSecond) {
      *status = AheadStatus(lead);
      return;
    }
    if (w.dts > 0) {
      // Late when the newest queued frame is already due although an older one still stands before
      // it.
      if (r->frames.size() >= 2 && Reached(r->frames.back().dts, t) &&
          r->frames.front().dts < r->frames.back().dts) {
        *status = TSV_BW_LATE;
        return;
      }
      // With nothing queued, a DTS at or up to just under five seconds behind t is late. One
      // further back is not judged here and goes on to the buffer tests.
      if (r->frames.empty() && lead <= 0 && -lead <= 134999999) {
        *status = TSV_BW_LATE;
        return;
      }
    }
  }
  const double payload = static_cast<double>(w.payload);
  int64_t wait_t = 0, wait_m = 0;
  bool eb_full = false;
  if (r->rx > 0 && r->tb + 188 >= 513) {
    *status = TSV_BW_TB_MB_FULL;
    // Drains down to 321 bytes, so that the packet brings the buffer to 509. With 361 held and a
    // rate of 1800000, 40 bytes take 601 ticks.
    wait_t = Wait(r->tb - 321, r->rx);
  }
  if (r->mb_size > 0 && r->rbx > 0 && r->mb_size < r->mb + 188) {
    *status = TSV_BW_TB_MB_FULL;
    // The 191 is the packet plus 3 spare bytes. For a size of 40000 with 39849 held, the excess is
    // 40 bytes.
    const double excess = r->mb - r->mb_size + 191;
    wait_m = Wait(excess, r->rbx);
    // The excess can only drain into the elementary buffer. If the room left there after this
    // payload is no larger than the excess, waiting for the multiplexing buffer alone is not
    // enough.
    if (r->eb_size > 0 && r->eb_size >= r->eb + payload && excess >= r->eb_size - r->eb - payload)
      eb_full = true;
  }
  if (!eb_full && r->eb_size > 0 && r->eb + payload > r->eb_size) eb_full = true;
  // The transport and multiplexing buffers must both have room, so the longer wait counts.
  if (!eb_full) {
    *wait = std::max(wait_t, wait_m);
    return;
  }
  *status = TSV_BW_EB_FULL;
  int64_t wait_e = 0;
  if (!r->frames.empty()) {
    // Room comes when the oldest frame is decoded. The added 300 ticks, one 90 kHz unit, put the
    // time past its DTS, so that SetPCR removes it.
    const int64_t d = Lead(r->frames.front().dts + 300, t);
    if (d > 0) wait_e = d;
  }
  *wait = std::max({wait_e, wait_t, wait_m});
}

void CVideoBufferingWatcher::InputData(const _BD_TS_PACKET_INFO& info, int64_t t,
                                       const uint8_t* packet, size_t) {
  SetPCR(t);
  _stBufManagerParams* r = FindMutable(info.PID);
  if (r == nullptr) return;
  // The first two buffers take the whole packet, the elementary buffer further down only the
  // payload.
  r->tb += 188;
  r->mb += 188;
  const WatchedPacket w = ParseWatchedPacket(packet, true);
  if (w.pes_start && w.dts >= 0) {
    // A DTS that falls back, other than near the wrap, starts a new time line. All records are
    // cleared and this packet is left uncounted.
    if (r->last_dts >= 0 && w.dts < r->last_dts && r->last_dts < kPCRModulus - kHalfSecond) {
      ResetParameter();
      return;
    }
    r->frames.push_back({w.dts, 0});
    r->last_dts = w.dts;
  }
  // Payload belongs to the newest frame. With no frame queued it is not charged, since no DTS
  // would ever take it out again.
  if (!r->frames.empty()) {
    r->eb += static_cast<double>(w.payload);
    r->frames.back().bytes += w.payload;
  }
}

// ---------------------------------------------------------------- audio

namespace {
// Buffer size in bytes and leak rate in bytes per second by channel count. Values outside 3 to 48,
// such as 0, 2 or 255, get the smallest buffer.
void AudioParams(uint8_t channels, double* main_size, double* rx) {
  if (channels >= 3 && channels <= 8) {
    *main_size = 8976;
    *rx = 691200;
  } else if (channels >= 9 && channels <= 12) {
    *main_size = 12804;
    *rx = 1036800;
  } else if (channels >= 13 && channels <= 48) {
    *main_size = 51216;
    *rx = 4147200;
  } else {
    *main_size = 3584;
    *rx = 250000;
  }
}
}  // namespace

void CAudioBufferingWatcher::Initialize(uint16_t pid, uint8_t channels) {
  _stBufManagerParams* r = FindMutable(pid);
  if (r == nullptr) {
    _stBufManagerParams n;
    n.pid = pid;
    n.channels = channels;
    AudioParams(channels, &n.main_size, &n.rx);
    records_.push_back(n);
    return;
  }
  // For a known PID, 255 leaves the limits alone. Another count changes only the limits; the fill
  // levels and frames stay.
  if (channels == 255 || channels == r->channels) return;
  r->channels = channels;
  AudioParams(channels, &r->main_size, &r->rx);
}

CAudioBufferingWatcher::_stBufManagerParams* CAudioBufferingWatcher::FindMutable(uint16_t pid) {
  for (auto& r : records_)
    if (r.pid == pid) return &r;
  return nullptr;
}

const CAudioBufferingWatcher::_stBufManagerParams* CAudioBufferingWatcher::Find(
    uint16_t pid) const {
  for (const auto& r : records_)
    if (r.pid == pid) return &r;
  return nullptr;
}

void CAudioBufferingWatcher::ResetParameter() {
  for (auto& r : records_) {
    r.frames.clear();
    r.tb = r.main = 0;
    r.last_time = r.last_dts = -1;
  }
}

// An unknown PID gives false and leaves count untouched, so the caller should set it beforehand.
bool CAudioBufferingWatcher::GetStoreFrameNum(const _BD_TS_PACKET_INFO& info,
                                              uint64_t* count) const {
  const _stBufManagerParams* r = Find(info.PID);
  if (r == nullptr) return false;
  if (count != nullptr) *count = r->frames.size();
  return true;
}

void CAudioBufferingWatcher::SetPCR(int64_t t) {
  for (auto& r : records_) {
    if (WentBack(t, r.last_time)) {
      ResetParameter();
      return;
    }
  }
  for (auto& r : records_) {
    const double e = r.last_time >= 0 ? static_cast<double>(PCRDiff(t, r.last_time)) : 0;
    r.last_time = t;
    r.tb = std::max(0.0, r.tb - r.rx * e / kTicksPerSecond);
    // There is no multiplexing buffer for audio: main shrinks only when a whole frame reaches its
    // DTS.
    while (!r.frames.empty() && Reached(r.frames.front().dts, t)) {
      r.main = std::max(0.0, r.main - static_cast<double>(r.frames.front().bytes));
      r.frames.pop_front();
    }
  }
}

void CAudioBufferingWatcher::CheckData(const _BD_TS_PACKET_INFO& info, int64_t t,
                                       const uint8_t* packet, size_t, uint32_t* status,
                                       int64_t* wait) {
  *status = TSV_BW_OK;
  *wait = 0;
  _stBufManagerParams* r = FindMutable(info.PID);
  if (r == nullptr) return;
  const WatchedPacket w = ParseWatchedPacket(packet, false);
  if (w.pes_start && w.dts >= 0) {
    const int64_t lead = Lead(w.dts, t);
    if (lead > kHalfSecond) {
      *status = AheadStatus(lead);
      return;
    }
    if (w.dts > 0) {
      if (r->frames.size() >= 2 && Reached(r->frames.back().dts, t) &&
          r->frames.front().dts < r->frames.back().dts) {
        *status = TSV_BW_LATE;
        return;
      }
      if (r->frames.empty() && lead <= 0 && -lead <= 134999999) {
        *status = TSV_BW_LATE;
        return;
      }
    }
  }
  int64_t wait_t = 0, wait_e = 0;
  if (r->rx > 0 && r->tb + 188 >= 513) {
    *status = TSV_BW_TB_MB_FULL;
    wait_t = Wait(r->tb - 321, r->rx);
  }
  // Asks for 188 bytes beyond the payload. With a size of 3584 and a payload of 184, more than
  // 3212 bytes held counts as full. This status replaces a transport buffer one set above.
  if (r->main_size < r->main + static_cast<double>(w.payload) + 188) {
    *status = TSV_BW_EB_FULL;
    if (!r->frames.empty()) {
      const int64_t d = Lead(r->frames.front().dts + 300, t);
      if (d > 0) wait_e = d;
    }
  }
  *wait = std::max(wait_t, wait_e);
}

void CAudioBufferingWatcher::InputData(const _BD_TS_PACKET_INFO& info, int64_t t,
                                       const uint8_t* packet, size_t) {
  SetPCR(t);
  _stBufManagerParams* r = FindMutable(info.PID);
  if (r == nullptr) return;
  r->tb += 188;
  const WatchedPacket w = ParseWatchedPacket(packet, false);
  if (w.pes_start && w.dts >= 0) {
    // As for video, a DTS that falls back clears all records, and this packet goes uncounted.
    if (r->last_dts >= 0 && w.dts < r->last_dts && r->last_dts < kPCRModulus - kHalfSecond) {
      ResetParameter();
      return;
    }
    r->frames.push_back({w.dts, 0});
    r->last_dts = w.dts;
  }
  // Until the first PES start there is no frame to carry the bytes, so only the transport buffer
  // is charged.
  if (!r->frames.empty()) {
    r->main += static_cast<double>(w.payload);
    r->frames.back().bytes += w.payload;
  }
}

}  // namespace TSV_LIB

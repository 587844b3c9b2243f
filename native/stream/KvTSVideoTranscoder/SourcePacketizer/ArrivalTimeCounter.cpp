/*
 * Gives 192-byte source packets their arrival times, following the PCRs while simulating the
 * receiver's buffers. SetData appends to held_, Scan opens a unit at each PCR, Preamble stamps
 * what precedes the first one, Interval stamps the packets between two neighbouring units, and
 * Release moves finished packets to out_. Within an interval both models are refreshed to a
 * packet's time, asked about overflow, and then given the packet. They run on the PCR clock,
 * whereas base_ carries a continuous output clock from one interval to the next.
 */
#include "SourcePacketizer/ArrivalTimeCounter.h"

#include <algorithm>
#include <cstring>

#include "BufferingWatcher/BufferingWatcher.h"

namespace TSV_LIB {

namespace {
constexpr int64_t kRungs[] = {30000, 8122, 5802, 4061, 2708, 2031, 1504};
constexpr int64_t kFloor = 1441;
constexpr int64_t kSecond = 27000000;
constexpr int64_t kTimeStampWrap() { return int64_t{1} << 33; }

// Snaps a per-packet time onto the rate ladder.
int64_t Ladder(int64_t w) {
  // Takes the largest rung strictly below w, so 5000 gives 4061 but 4061 itself gives 2708.
  // Rounding down makes packets finish early, which leaves room to delay some of them.
  if (w > 30000) return 30000;
  if (w <= 1504) return w;
  for (int64_t r : kRungs)
    if (r < w) return r;
  return w;
}

int64_t ArrivalWait(double bytes, double rate) {
  // Ticks of 27 MHz needed to drain the bytes at a rate in bytes per second; the added 1 makes up
  // for the truncation. 57 bytes at 250000 give 6156 + 1 = 6157. The rate must not be 0.
  return static_cast<int64_t>(static_cast<float>(bytes) * 27000000.0f / static_cast<float>(rate)) +
         1;
}

struct Mpeg2Row {
  double mb, rbx, rx;
};

// MPEG-2 multiplexing buffer and rates by profile and level identification (0: none).
Mpeg2Row Mpeg2Params(uint8_t profile, uint8_t level) {
  // Unknown profiles fall back to 5 and unknown levels to 10. A kZero cell turns the tb and mb
  // checks off, because IsOverFlow skips rates of 0.
  if (profile < 1 || profile > 5) profile = 5;
  if (level != 4 && level != 6 && level != 8 && level != 10) level = 10;
  const int col = level == 10 ? 0 : level == 8 ? 1 : level == 6 ? 2 : 3;
  static const Mpeg2Row kZero = {0, 0, 0};
  static const Mpeg2Row kLow = {2666, 500000, 600000};
  static const Mpeg2Row kMain = {10000, 1875000, 2250000};
  static const Mpeg2Row kH1440 = {40000, 7500000, 9000000};
  static const Mpeg2Row kHigh = {53333, 10000000, 12000000};
  static const Mpeg2Row kHighMain = {13333, 2500000, 3000000};
  static const Mpeg2Row kHighH1440 = {53333, 10000000, 12000000};
  static const Mpeg2Row kHighHigh = {66666, 12500000, 15000000};
  const Mpeg2Row table[6][4] = {
      {kZero, kZero, kZero, kZero},  {kZero, kHighMain, kHighH1440, kHighHigh},  // High (1)
      {kZero, kZero, kH1440, kZero},                                             // Spatial (2)
      {kLow, kMain, kZero, kZero},                                               // SNR (3)
      {kLow, kMain, kH1440, kHigh},                                              // Main (4)
      {kZero, kMain, kZero, kZero},                                              // Simple (5)
  };
  return table[profile][col];
}
}  // namespace

// ---------------------------------------------------------------- video model

CVideoBufferManager::_stPIDContainer* CVideoBufferManager::Find(uint16_t pid) {
  for (auto& c : pids_)
    if (c.pid == pid) return &c;
  return nullptr;
}
const CVideoBufferManager::_stPIDContainer* CVideoBufferManager::Find(uint16_t pid) const {
  for (const auto& c : pids_)
    if (c.pid == pid) return &c;
  return nullptr;
}

bool CVideoBufferManager::IsH264PID(uint16_t pid) const {
  const _stPIDContainer* c = Find(pid);
  return c != nullptr && c->h264;
}

void CVideoBufferManager::SetDTS(uint16_t pid, int64_t stamp) {
  _stPIDContainer* c = Find(pid);
  if (c == nullptr) return;
  if (c->last_stamp >= 0) {
    // base holds the wraps counted so far. With last_stamp 8589934000 a new stamp of 500 lies far
    // behind, so 2^33 is added and 8589935092 is stored.
    const int64_t base = c->last_stamp - (c->last_stamp % kTimeStampWrap());
    int64_t s = base + stamp;
    if (s + 90000 < c->last_stamp) s += kTimeStampWrap();  // a drop of more than 1 s: wrapped
    c->last_stamp = s;
  } else {
    c->last_stamp = stamp;
  }
}

int64_t CVideoBufferManager::GetDTS(uint16_t pid) const {
  const _stPIDContainer* c = Find(pid);
  return c != nullptr ? c->last_stamp : -1;
}

void CVideoBufferManager::SetData(const CEasyTSPacketParser& p, uint64_t payload, int64_t time) {
  _stPIDContainer* c = Find(p.pid);
  auto unknown = std::find_if(unknown_.begin(), unknown_.end(),
                              [&](const Unknown& u) { return u.pid == p.pid; });
  if (c == nullptr) {
    // Until a PID shows a video PES start its packets, audio included, are just counted here; the
    // start then moves the count into tb.
    if (!p.video_pes) {
      if (unknown != unknown_.end()) {
        unknown->tb += 188;
      } else {
        unknown_.push_back({p.pid, 188});
      }
      return;
    }
    pids_.push_back(_stPIDContainer{});
    c = &pids_.back();
    c->pid = p.pid;
    if (unknown != unknown_.end()) {
      c->tb = unknown->tb;
      unknown_.erase(unknown);
    }
  }
  if (!c->initialised && p.video_pes && p.profile != 0 && p.level != 0) {
    c->initialised = true;
    if (p.access_unit_start || p.aud_in_payload) {
      c->h264 = true;
      c->mb_size = 40000;
      switch (p.level) {
        case 30:
          c->rbx = 1800000;
          c->rx = 1800000;
          break;
        case 31:
          c->rbx = 2100000;
          c->rx = 2520000;
          break;
        case 32:
          c->rbx = 1875000;
          c->rx = 2250000;
          break;
        case 40:
          c->rbx = 3000000;
          c->rx = 3600000;
          break;
        default:
          c->rbx = 5000000;
          c->rx = 6000000;
          break;
      }
    } else {
      const Mpeg2Row row = Mpeg2Params(p.profile, p.level);
      c->mb_size = row.mb;
      c->rbx = row.rbx;
      c->rx = row.rx;
      // The vbv value counts units of 2048 bytes: 112 gives 229376. Elsewhere eb_size stays 0,
      // which Refresh takes as no limit.
      c->eb_check = p.profile == 4 && p.level == 8 && p.vbv_buffer_size_value != 0;
      c->eb_size = c->eb_check ? p.vbv_buffer_size_value * 2048.0 : 0;
    }
  }
  (void)time;
  c->tb += 188;
  c->mb += static_cast<double>(payload);
  if (p.video_pes && p.time_stamp > 0) c->frames.push_back({p.time_stamp * 300, 0});
  if (c->eb_check && !c->frames.empty()) {
    c->frames.back().bytes += static_cast<double>(payload);
    c->eb += static_cast<double>(payload);
  }
}

void CVideoBufferManager::Refresh(int64_t t) {
  const int64_t e = time_ >= 0 && t > time_ ? t - time_ : 0;
  for (auto& c : pids_) {
    while (!c.frames.empty() && c.frames.front().time <= t) {
      c.eb = std::max(0.0, c.eb - c.frames.front().bytes);
      c.frames.pop_front();
    }
    if (e > 0) {
      c.tb = std::max(0.0, c.tb - c.rx * static_cast<double>(e) / kSecond);
      // A full eb takes nothing more, so mb stops draining until an access unit leaves.
      if (c.eb_size == 0 || c.eb < c.eb_size)
        c.mb = std::max(0.0, c.mb - c.rbx * static_cast<double>(e) / kSecond);
    }
  }
  if (e > 0) {
    // Drained at the smallest rate of the tables, so that nothing is forgotten too early.
    for (Unknown& u : unknown_) u.tb = std::max(0.0, u.tb - 600000.0 * double(e) / kSecond);
    std::erase_if(unknown_, [](const Unknown& u) { return u.tb <= 0; });
  }
  if (t > time_) time_ = t;
}

bool CVideoBufferManager::IsOverFlow(uint16_t pid, uint64_t payload, int64_t t, int64_t* tb_time,
                                     int64_t* mb_time, int64_t* eb_time) {
  *tb_time = *mb_time = *eb_time = -1;
  _stPIDContainer* c = Find(pid);
  if (c == nullptr) return false;
  int64_t eb = -1, tb = -1, mb = -1;
  // eb empties by access units, not by rate: room comes when the oldest one leaves, and the 300
  // ticks put the answer past that moment.
  if (c->eb_check && c->eb_size < static_cast<double>(payload) + c->eb && !c->frames.empty())
    eb = c->frames.front().time + 300;
  // The transport buffer holds 512 bytes. Waiting until 319 remain lets the packet end at 507:
  // with tb at 376 and rx at 2250000, 57 bytes take 685 ticks.
  if (c->rx > 0 && c->tb + 188 >= 513) tb = t + ArrivalWait(c->tb - 319, c->rx);
  if (c->rbx > 0 && c->mb_size > 0 && c->mb_size < c->mb + 188)
    mb = t + ArrivalWait(c->mb + 188 - c->mb_size + 5, c->rbx);
  // tb is withheld when mb needs longer, since the earlier time would not do; eb is given when
  // neither asks for a wait. The result is still true for a withheld time.
  if (tb >= 0 && !(mb >= 0 && mb > tb)) *tb_time = tb;
  *mb_time = mb;
  if (tb < 0 && mb < 0) *eb_time = eb;
  return tb >= 0 || mb >= 0 || eb >= 0;
}

// ---------------------------------------------------------------- audio and system model

CAudioBufferManager::_stPIDContainer* CAudioBufferManager::Find(uint16_t pid) {
  for (auto& c : pids_)
    if (c.pid == pid) return &c;
  return nullptr;
}
const CAudioBufferManager::_stPIDContainer* CAudioBufferManager::Find(uint16_t pid) const {
  for (const auto& c : pids_)
    if (c.pid == pid) return &c;
  return nullptr;
}

void CAudioBufferManager::AllClear() {
  pids_.clear();
  sys_tb_ = 0;
}

void CAudioBufferManager::SetSystemPacket(uint16_t pid) {
  if (IsSystemPID(pid)) sys_tb_ += 188;
}

void CAudioBufferManager::SetData(uint16_t pid, uint64_t payload, int64_t stamp, uint8_t channels,
                                  int64_t frame_duration, bool count_transport) {
  SetSystemPacket(pid);
  _stPIDContainer* c = Find(pid);
  if (c == nullptr) {
    // An audio PID becomes known by its first stamped PES; bytes before that count in the system
    // buffer at most.
    if (stamp < 0) return;
    pids_.push_back(_stPIDContainer{});
    c = &pids_.back();
    c->pid = pid;
  }
  if (stamp >= 0) {
    int64_t s = stamp;
    if (c->last_stamp >= 0) {
      s += c->last_stamp - (c->last_stamp % kTimeStampWrap());
      if (s + 90000 < c->last_stamp) s += kTimeStampWrap();
    }
    c->last_stamp = s;
    if (channels != 255 && channels != c->channels) {
      c->channels = channels;
      if (channels >= 3 && channels <= 8) {
        c->main_size = 8976;
        c->rx = 691200;
      } else if (channels >= 9 && channels <= 12) {
        c->main_size = 12804;
        c->rx = 1036800;
      } else if (channels >= 13 && channels <= 48) {
        c->main_size = 51216;
        c->rx = 4147200;
      } else {
        c->main_size = 3584;
        c->rx = 250000;
      }
    }
    if (frame_duration > 0) c->frame_duration = frame_duration;
    const int64_t t = s * 300;
    // A PES holding k frames: the bytes of the newest unit are shared out over k units.
    if (!c->frames.empty() && c->frame_duration > 0) {
      // The next stamp shows how many frames the newest entry held. With a gap of three frame
      // durations and 900 bytes, share is 300 - 30 = 270: two entries get 270 and the last keeps
      // 360. The sum is unchanged, so main needs no correction. A gap that is no exact multiple
      // leaves the entry whole.
      const int64_t gap = t - c->frames.back().time;
      const int64_t k = gap % c->frame_duration == 0 ? gap / c->frame_duration : 0;
      if (k >= 2 && k < 64) {
        _stFrameListEntry newest = c->frames.back();
        c->frames.pop_back();
        double share = newest.bytes / static_cast<double>(k);
        if (share >= 31) share -= 30;
        for (int64_t j = 0; j < k - 1; ++j) {
          c->frames.push_back({newest.time + j * c->frame_duration, share});
          newest.bytes -= share;
        }
        newest.time += (k - 1) * c->frame_duration;
        c->frames.push_back(newest);
      }
    }
    c->frames.push_back({t, 0});
  }
  // With no access unit pending the payload is left out of main, because no later removal would
  // take it out again.
  if (!c->frames.empty()) {
    c->frames.back().bytes += static_cast<double>(payload);
    c->main += static_cast<double>(payload);
  }
  if (count_transport) c->tb += 188;
}

void CAudioBufferManager::Refresh(int64_t t) {
  const int64_t e = time_ >= 0 && t > time_ ? t - time_ : 0;
  for (auto& c : pids_) {
    while (!c.frames.empty() && c.frames.front().time <= t) {
      c.main = std::max(0.0, c.main - c.frames.front().bytes);
      c.frames.pop_front();
    }
    if (e > 0) c.tb = std::max(0.0, c.tb - c.rx * static_cast<double>(e) / kSecond);
  }
  if (e > 0) sys_tb_ = std::max(0.0, sys_tb_ - 125000.0 * static_cast<double>(e) / kSecond);
  if (t > time_) time_ = t;
}

bool CAudioBufferManager::IsOverFlow(uint16_t pid, uint64_t payload, int64_t t, int64_t* main_time,
                                     int64_t* tb_time, int64_t* sys_time) {
  *main_time = *tb_time = *sys_time = -1;
  bool over = false;
  // Before H.264 is detected the system buffer is tested for packets of any PID, although
  // SetSystemPacket fills it from system PIDs alone.
  if ((IsSystemPID(pid) || !h264_) && sys_tb_ + 188 >= 513) {
    *sys_time = t + ArrivalWait(sys_tb_ - 319, 125000);
    over = true;
  }
  _stPIDContainer* c = Find(pid);
  if (c == nullptr) return over;
  int64_t main = -1, tb = -1;
  if (c->main_size < static_cast<double>(payload) + c->main && !(h264_ && overflow_detected_) &&
      !c->frames.empty())
    main = c->frames.front().time + 300;
  if (c->tb + 188 >= 513) tb = t + ArrivalWait(c->tb - 319, c->rx);
  if (main >= 0 && !(tb >= 0 && tb > main)) *main_time = main;
  *tb_time = tb;
  return over || main >= 0 || tb >= 0;
}

// ---------------------------------------------------------------- scheduler

void CArrivalTimeCounter::GetData(const uint8_t** data, uint64_t* length) const {
  if (data != nullptr) *data = out_.GetData();
  if (length != nullptr) *length = out_.GetUsedSize();
}

void CArrivalTimeCounter::Stamp(uint64_t i, int64_t value) {
  uint8_t* p = Packet(i);
  // 30 bits hold about 39.8 seconds, after which the stamp starts again at 0. The two top bits of
  // the header stay 0.
  const uint32_t v = static_cast<uint32_t>(value) & 0x3FFFFFFFu;
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
  p[4 + 3] &= 0x3F;  // transport_scrambling_control cleared
}

void CArrivalTimeCounter::Scan(uint64_t n) {
  for (uint64_t i = next_scan_; i < n; ++i) {
    scan_parser_.GetTSInfo(Packet(i) + 4, 188, true);
    const CEasyTSPacketParser& p = scan_parser_;
    if (p.aud_in_payload || p.access_unit_start) aud_seen_ = true;
    if (p.pcr_flag) {
      // A PCR closes the open unit, whose allowance is the longest audio run, at most 6, or 6
      // without audio. The counters then restart, so the PCR packet already counts for the new
      // unit.
      if (!units_.empty()) units_.back().allowance = any_audio_ ? std::min(longest_run_, 6) : 6;
      units_.push_back({i, p.pcr, 6});
      run_pid_ = 0;
      run_ = longest_run_ = 0;
      any_audio_ = false;
      audio_since_video_ = 0;
      first_audio_stamp_ = last_audio_stamp_ = 0;
    }
    if (p.audio_pes &&
        std::find(audio_pids_.begin(), audio_pids_.end(), p.pid) == audio_pids_.end())
      audio_pids_.push_back(p.pid);
    if (std::find(audio_pids_.begin(), audio_pids_.end(), p.pid) != audio_pids_.end()) {
      any_audio_ = true;
      // A run starts at 2, so three audio packets of one PID in a row give 4. Packets that are
      // neither audio nor video leave the run intact.
      run_ = p.pid == run_pid_ ? run_ + 1 : 2;
      run_pid_ = p.pid;
      longest_run_ = std::max(longest_run_, run_);
      if (p.time_stamp > 0) {
        if (first_audio_stamp_ == 0) first_audio_stamp_ = p.time_stamp;
        last_audio_stamp_ = p.time_stamp;
      }
      ++audio_since_video_;
    } else if (p.video_pes || video_model_.IsVideoPID(p.pid)) {
      audio_since_video_ = 0;
      run_pid_ = 0;
    }
  }
  next_scan_ = n;
}

void CArrivalTimeCounter::Preamble() {
  const uint64_t n = units_.empty() ? 0 : units_[0].index;
  int64_t step = 20304;
  int64_t stamp = 0;
  const int64_t first_pcr = units_.empty() ? 0 : units_[0].pcr;
  // A long preamble is in the receiver's buffers when the first PCR arrives: its packets are
  // registered in both models at time 0 (audio without its transport buffer), so that the
  // access units they carry count until their decode times.
  const bool registered = n > kPreambleRegistered;
  if (registered) {
    audio_model_.Refresh(0);
    video_model_.Refresh(0);
  }
  for (uint64_t i = 0; i < n; ++i) {
    if (registered) {
      parser_.GetTSInfo(Packet(i) + 4, 188, false);
      const CEasyTSPacketParser& p = parser_;
      const uint64_t payload = p.payload_length;
      if (p.audio_pes && p.time_stamp > 0) {
        audio_model_.SetData(p.pid, payload, p.time_stamp,
                             p.aac_info ? p.channel_configuration : 255, p.aac_frame_duration,
                             false);
      } else {
        audio_model_.pmt_pid = p.GetPMT_PID();
        audio_model_.pcr_pid = p.GetPCR_PID();
        audio_model_.SetData(p.pid, payload, -1, 255, 0, false);
      }
      video_model_.SetData(p, payload > p.pes_header_length ? payload - p.pes_header_length : 0, 0);
      if (p.video_pes && p.time_stamp > 0) video_model_.SetDTS(p.pid, p.time_stamp);
    }
    if (aud_seen_) {
      parser_.GetTSInfo(Packet(i) + 4, 188, false);
      // t0 is where the packet would fall on the PCR clock if the rest kept the present step. When
      // its access unit is due more than a second later, the stamp jumps: with first_pcr
      // 270000000, 100 packets left and a time stamp of 984000, t0 is 267969600 and target
      // 268200000, so stamp grows by 230400 and step becomes 18000.
      const int64_t left = static_cast<int64_t>(n - i);
      const int64_t t0 = first_pcr - left * step;
      if (parser_.access_unit_start && parser_.time_stamp > 0 && t0 > 0) {
        const int64_t target = parser_.time_stamp * 300 - kSecond;
        if (target - t0 >= 0 && parser_.time_stamp * 300 - t0 >= kSecond) {
          stamp += target - t0;
          if (target < first_pcr) step = std::max<int64_t>(1, (first_pcr - target) / left);
        }
      }
    }
    Stamp(i, stamp);
    stamp += step;
  }
  base_ = aud_seen_ ? (stamp > 0 ? stamp : static_cast<int64_t>(n) * 20304)
                    : static_cast<int64_t>(n) * 20304;
  preamble_done_ = true;
}

void CArrivalTimeCounter::Interval(const Unit& a, const Unit& b) {
  const uint64_t n = b.index - a.index;
  if (n == 0) return;
  const int64_t ni = static_cast<int64_t>(n);
  const int64_t u0 = a.pcr;
  int64_t v = b.pcr;
  // A PCR that does not advance gives no usable span, so 2031 ticks per packet are assumed;
  // pending audio access units are dropped, as their times belong to the old clock.
  if (u0 >= v) {
    audio_model_.AllClear();
    v = u0 + ni * 2031;
  } else if (v - u0 > 40500000 && (v - u0) / ni > 8122) {
    v = u0 + std::min<int64_t>(ni * 8122, 2700000);
  }
  const int64_t d = v - u0;
  const int64_t al = a.allowance;
  // Longer spans keep a reserve of 19872 ticks times the allowance. With d 1000000, 200 packets
  // and an allowance of 6, l is (1000000 - 119232) / 200 = 4403 and step 4061. When kFloor per
  // packet does not fit, the plain average is used.
  const int64_t l = al * 39744 < d ? (d - al * 19872) / ni : d / ni;
  const int64_t w = d < ni * kFloor ? d / ni : std::max<int64_t>(l, kFloor);
  int64_t step = Ladder(w);
  int64_t u = u0;
  // For packets held back to their decode time: fits the r packets after g into the rest of the
  // interval, first with the reserve, then with 2882 ticks spare, and at last by the plain
  // average, which may lie below kFloor.
  const auto respread_a = [&](int64_t g, int64_t r) {
    if (r <= 0) return;
    const int64_t x = v - g;
    const int64_t z = x / r;
    int64_t c = al * 39744 < x ? (x - al * 19872) / r : x < 4324 ? z : (x - 2882) / r;
    if (x >= 4324 && c <= 1440) c = (x - 2882) / r;
    step = Ladder(c >= kFloor ? c : z);
  };
  // For packets delayed by a buffer: also tries half the reserve and does not go below kFloor,
  // which fits because the caller accepts a time only with more than that left per packet.
  const auto respread_b = [&](int64_t g, int64_t r) {
    if (r <= 0) return;
    const int64_t x = v - g;
    const int64_t c = al * 39744 < x   ? (x - al * 19872) / r
                      : al * 19872 < x ? (x - al * 9936) / r
                      : x < 4324       ? x / r
                                       : (x - 2882) / r;
    step = c < kFloor ? kFloor : Ladder(c);
  };
  for (uint64_t i = a.index; i < b.index; ++i) {
    const int64_t r = static_cast<int64_t>(b.index - i);
    parser_.GetTSInfo(Packet(i) + 4, 188, true);
    const CEasyTSPacketParser& p = parser_;
    if (p.access_unit_start) audio_model_.DetectH264Stream();
    if (p.pid == 0x001E) {
      audio_model_.AllClear();
      video_model_.AllClear();
    }
    int64_t g = u;
    bool moved = false;
    const bool h264_pid = video_model_.IsH264PID(p.pid);
    int64_t t_ext = -1;
    if (p.video_pes && p.time_stamp > 0) {
      t_ext = p.time_stamp * 300;
      while (t_ext < u - kPCRModulus / 2) t_ext += kPCRModulus;
    }
    if (t_ext > u && ((p.access_unit_start && p.video_info) || h264_pid)) {
      // Video more than a second early waits until 300 ticks inside that second, or 1800 after a
      // squeezed interval: t_ext 300000000 moves a packet from 272000000 to 273000300. The move
      // needs enough interval left for the r remaining packets.
      if (t_ext - u >= kSecond && t_ext - 26999700 < v) {
        if (squeeze_ && v - (t_ext - 26998200) > r * kFloor) {
          g = t_ext - 26998200;
        } else if (v - (t_ext - 26999700) > r * kFloor || v - (t_ext - 26999700) > r * 100) {
          g = t_ext - 26999700;
        }
      }
    } else if (h264_pid && p.aud_in_payload) {
      // Without a stamp ahead of u, the last known one plus 450600 ticks, about 1/60 second,
      // stands in for it. The constants below have that sum worked in, as 26549399 + 450600 =
      // 26999999.
      const int64_t last = video_model_.GetDTS(p.pid);
      if (last >= 0) {
        int64_t x = (last % kTimeStampWrap()) * 300;
        while (x < u - kPCRModulus / 2) x += kPCRModulus;
        if (x + 450600 - u >= kSecond && x - 26549399 < v) {
          if (squeeze_ && v - (x - 26547899) > r * kFloor) {
            g = x - 26547899;
          } else if (v - (x - 26549099) > r * kFloor) {
            g = x - 26549099;
          } else if (v - (x - 26549399) > r * kFloor || v - (x - 26549399) > r * 100) {
            g = x - 26549399;
          }
        }
      }
    }
    if (g < u) g = u;
    if (g != u) {
      moved = true;
      respread_a(g, r - 1);
    }
    audio_model_.Refresh(g);
    video_model_.Refresh(g);
    const uint64_t payload = p.payload_length;
    const uint64_t es_payload = payload > p.pes_header_length ? payload - p.pes_header_length : 0;
    // The packet with the PCR is not tested, because delaying it would shift its PCR against its
    // arrival time.
    if (i != a.index) {
      int64_t am = -1, at = -1, st = -1, vt = -1, vm = -1, ve = -1;
      const bool over_a = audio_model_.IsOverFlow(p.pid, payload, g, &am, &at, &st);
      const bool over_v = video_model_.IsOverFlow(p.pid, es_payload, g, &vt, &vm, &ve);
      if (over_a || over_v) {
        // Room in the audio main buffer that comes too late for the r packets to fit is given up.
        // In H.264 streams this ends that test for good.
        if (am >= 0 && (am > v || v - am < r * kFloor)) {
          am = -1;
          audio_model_.DetectStreamOverflow();
        }
        // The first time in this order that fits is taken, and the packet is not tested again. If
        // none fits, it stays at g and the models count it beyond their limits.
        for (int64_t cand : {am, at, st, vt, vm, ve}) {
          if (cand > u0 && cand < v && v - cand > r * kFloor && cand > g) {
            g = cand;
            audio_model_.Refresh(g);
            video_model_.Refresh(g);
            respread_b(g, r - 1);
            moved = true;
            break;
          }
        }
      }
    }
    (void)moved;
    if (p.audio_pes && p.time_stamp > 0) {
      audio_model_.SetData(p.pid, payload, p.time_stamp, p.aac_info ? p.channel_configuration : 255,
                           p.aac_frame_duration, true);
    } else {
      audio_model_.pmt_pid = p.GetPMT_PID();
      audio_model_.pcr_pid = p.GetPCR_PID();
      audio_model_.SetData(p.pid, payload, -1, 255, 0, true);
    }
    video_model_.SetData(p, es_payload, g);
    if (p.video_pes && p.time_stamp > 0) video_model_.SetDTS(p.pid, p.time_stamp);
    Stamp(i, base_ + (g - u0));
    if (i + 1 == b.index) {
      // d is the corrected span, so the output clock runs on evenly where the PCR itself jumped.
      base_ += d;
      // A step below kFloor marks the interval as squeezed, which makes the next one hold its
      // video slightly longer.
      squeeze_ = step <= 1440;
    } else {
      u = g + step;
    }
  }
}

int CArrivalTimeCounter::Release(uint64_t count) {
  out_.Refresh();
  if (count == 0) return 0;
  if (out_.SetData(held_.GetData(), count * 192, false) != 0) return -1;
  held_.SetUsedDataSize(count * 192);
  // Packet numbers count from the start of held_: after releasing 64 packets a unit at 70 stands
  // at 6.
  next_scan_ -= std::min(next_scan_, count);
  for (Unit& u : units_) u.index -= std::min(u.index, count);
  return 0;
}

int CArrivalTimeCounter::SetData(const uint8_t* packets, uint64_t length, bool last) {
  out_.Refresh();
  if (packets != nullptr && length != 0 && AppendGrowing(held_, packets, length) != 0) return -1;
  const uint64_t n = held_.GetUsedSize() / 192;
  Scan(n);
  if (last && !units_.empty() && units_.back().index + 1 < n) {
    // The packets after the last PCR need an end to aim at: for 1000 of them 2700 ticks each, plus
    // 119232, the reserve that Interval takes off for an allowance of 6. A longer span of audio
    // stamps sets the end instead. lu refers into units_ and is invalid after push_back.
    const Unit& lu = units_.back();
    const int64_t k = static_cast<int64_t>(n - 1 - lu.index);
    int64_t pcr = lu.pcr + k * std::clamp<int64_t>(2700000 / k, 1504, 8122) + 119232;
    if (first_audio_stamp_ > 0 && first_audio_stamp_ < last_audio_stamp_ &&
        audio_since_video_ >= 6 && (last_audio_stamp_ - first_audio_stamp_) * 300 > pcr - lu.pcr)
      pcr = lu.pcr + (last_audio_stamp_ - first_audio_stamp_) * 300 + 576000;
    units_.back().allowance = any_audio_ ? std::min(longest_run_, 6) : 6;
    units_.push_back({n - 1, pcr, 6});
  }
  if (held_.GetUsedSize() > kFallbackBytes && units_.size() < 2) {
    // No PCR to follow: a plain 20 Mbit/s spacing.
    const uint64_t count = last ? n : n / 32 * 32;
    for (uint64_t i = 0; i < count; ++i) Stamp(i, base_ + static_cast<int64_t>(i) * 2031);
    base_ += static_cast<int64_t>(count) * 2031;
    units_.clear();
    preamble_done_ = true;
    return Release(count);
  }
  if (!last && units_.size() < 2) return 0;
  if (!preamble_done_) Preamble();
  for (size_t j = 0; j + 1 < units_.size(); ++j) Interval(units_[j], units_[j + 1]);
  // The last PCR stays as the start of the next interval; its packet is not stamped yet.
  if (units_.size() > 1) units_.erase(units_.begin(), units_.end() - 1);
  if (last) {
    uint64_t from = 0;
    if (units_.empty()) {
      base_ += 2031;
    } else {
      from = units_.back().index;
    }
    for (uint64_t i = from; i < n; ++i) Stamp(i, base_ + static_cast<int64_t>(i - from) * 2708);
    units_.clear();
    return Release(n);
  }
  // Up to 31 stamped packets may stay behind; the next interval starts after them and does not
  // stamp them again.
  const uint64_t release = units_.empty() ? 0 : units_.back().index / 32 * 32;
  return Release(release);
}

}  // namespace TSV_LIB

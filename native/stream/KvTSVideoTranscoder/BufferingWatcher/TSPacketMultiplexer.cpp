/*
 * Merges system, video and audio packets into one stream, paced by the PCRs in the system packets.
 * The span between two PCRs is an interval with its clock in iv_, which moves by a packet time
 * plus any wait a buffer watcher asks for. MuxData starts a fresh output, Mux cuts the input into
 * intervals, and one of two cores fills each, with or without separate audio inputs. Packets not
 * yet read stay in their inputs for the next call. In the core without audio, progress_ carries an
 * interval on when the video runs short.
 */
#include "BufferingWatcher/TSPacketMultiplexer.h"

#include "Common/TSVResult.h"

namespace TSV_LIB {

namespace {
// Mux also reads info after a false answer, so SetData has to stay the first test.
bool IsPCRPacket(const uint8_t* p, _BD_TS_PACKET_INFO* info) {
  return info->SetData(p, 188) && info->IsExistAdaptationField() && info->PCR_flag;
}
}  // namespace

void CTSPacketMultiplexer::InitSystemTSPacketStream(uint16_t pmt_pid, bool with_audio) {
  system_watcher_.Initialize(pmt_pid);
  with_audio_ = with_audio;
}

void CTSPacketMultiplexer::InitVideoTSPacketStream(uint32_t video_type, uint16_t pid,
                                                   uint32_t profile, uint32_t mpeg2_level,
                                                   uint32_t h264_level) {
  video_watcher_.Initialize(video_type, pid, profile, mpeg2_level, h264_level);
}

void CTSPacketMultiplexer::InitDefaultAudioTSPacketStream(uint16_t pid, uint8_t channels) {
  // Watcher 0 goes with input kAudio1 and watcher 1 with the next one; MuxCoreWithAudio indexes
  // both by the same number.
  audio_watcher_[0].Initialize(pid, channels);
}

void CTSPacketMultiplexer::InitSecondAudioTSPacketStream(uint16_t pid, uint8_t channels) {
  audio_watcher_[1].Initialize(pid, channels);
}

int CTSPacketMultiplexer::MuxData(const uint8_t** out, uint64_t* out_length, bool last, bool hold,
                                  uint64_t hold_bytes) {
  // The pointer handed out leads into out_, which is refreshed here, so the caller must use the
  // data before its next call. On an error the out parameters are not written.
  out_.Refresh();
  // A hold counts whole packets: 1000 bytes make 5, and fewer than 188 bytes ask for none. Only
  // the core without audio acts on it.
  if (hold && hold_bytes >= 188) {
    hold_ = true;
    hold_count_ = hold_bytes / 188;
    hold_sent_ = 0;
  }
  const int rc = Mux(last);
  if (rc != TSV_OK) return rc;
  if (out != nullptr) *out = out_.GetData();
  if (out_length != nullptr) *out_length = out_.GetUsedSize();
  return TSV_OK;
}

int CTSPacketMultiplexer::Append(const uint8_t* packet) { return out_.SetData(packet, 188, true); }

void CTSPacketMultiplexer::Advance(int64_t wait) {
  // A negative wait counts as none. The elapsed time runs on unwrapped, so it can be compared with
  // the interval length, while current wraps like a PCR.
  iv_.elapsed += kPacketTicks + (wait > 0 ? wait : 0);
  iv_.current = (iv_.start + iv_.elapsed) % kPCRModulus;
}

int CTSPacketMultiplexer::Mux(bool last) {
  Input& sys = in_[kSystem];
  // Every packet written comes from an input: one growth for the call rather than one per
  // packet.
  uint64_t waiting = 0;
  for (const Input& in : in_) waiting += in.Left();
  if (waiting != 0) {
    if (int rc = out_.SetMemorySize(out_.GetUsedSize() + waiting * 188); rc != TSV_OK) return rc;
  }
  if (!started_) {
    // Before the first PCR there is no clock, so system packets with a good sync byte go straight
    // out and others are dropped. The PCR packet itself stays unread as the head of the first
    // interval.
    while (sys.Left() > 0) {
      _BD_TS_PACKET_INFO info;
      const uint8_t* p = sys.Next();
      if (IsPCRPacket(p, &info)) {
        started_ = true;
        break;
      }
      if (info.sync_byte == 0x47) {
        if (int rc = Append(p); rc != TSV_OK) return rc;
      }
      ++sys.read;
    }
    // Removes the packets already read, so that positions counted from the start of the buffer fit
    // again.
    sys.data.SetUsedDataSize(sys.read * 188);
    sys.read = 0;
  }
  bool flush_only = false;
  if (!started_ || in_[kVideo].Count() == 0) {
    // The last call writes out whatever is held, video or not.
    if (!last) return TSV_OK;
    flush_only = true;
  }
  if (!flush_only) {
    std::vector<uint64_t> index;
    std::vector<int64_t> pcr;
    for (uint64_t i = 0; i < sys.Count(); ++i) {
      _BD_TS_PACKET_INFO info;
      if (IsPCRPacket(sys.data.GetData() + i * 188, &info)) {
        index.push_back(i);
        pcr.push_back(info.PCR);
      }
    }
    // An interval needs the next PCR as its end; without one, only the last call goes ahead.
    if (last || index.size() >= 2) {
      bool ran_out = false;
      const auto mux = [&](uint64_t count) {
        return with_audio_ ? MuxCoreWithAudio(count, &ran_out)
                           : MuxCoreWithoutAudio(count, &ran_out);
      };
      // An interval the video ran short in goes on first, even when all its system packets
      // are out: it still takes video.
      if (!index.empty() && (index[0] != 0 || progress_.pending)) {
        // The system packets ahead of the first PCR belong to an interval begun in an earlier
        // call, so iv_ is left as it was.
        if (int rc = mux(index[0]); rc != TSV_OK) return rc;
      }
      for (size_t m = 0; m < index.size() && !ran_out; ++m) {
        const bool final_one = m + 1 == index.size();
        if (final_one && !last) break;
        if (sys.read > index[m]) continue;  // not reached: an earlier interval ran out
        // A new interval must not pick up the counts of an earlier one.
        progress_.pending = false;
        iv_.start = iv_.current = pcr[m];
        iv_.elapsed = 0;
        uint64_t count = 0;
        if (final_one) {
          // No PCR follows the last one, so its interval is taken as 2700000 ticks, a tenth of a
          // second. It covers all remaining system packets.
          iv_.end = pcr[m] + 2700000;
          iv_.length = 2700000;
          count = sys.Count() - index[m];
        } else {
          iv_.end = pcr[m + 1];
          iv_.length = PCRDiff(pcr[m + 1], pcr[m]);
          count = index[m + 1] - index[m];
        }
        if (int rc = mux(count); rc != TSV_OK) return rc;
      }
    }
  }
  if (last) {
    // On the last call, whatever the intervals left over is written unpaced, one input after the
    // other.
    for (int k : {kSystem, kVideo, kAudio1, kAudio2}) {
      Input& in = in_[k];
      if (in.Left() > 0) {
        if (int rc = out_.SetData(in.Next(), in.Left() * 188, true); rc != TSV_OK) return rc;
        in.read = in.Count();
      }
    }
  }
  // Read packets are dropped and unread ones move to the front for the next call.
  for (Input& in : in_) {
    in.data.SetUsedDataSize(in.read * 188);
    in.read = 0;
  }
  return TSV_OK;
}

// Writes the next system packet whatever the watcher's status; only its wait is used, to move the
// clock. The caller must make sure a packet is left. The watcher is charged after Advance, so that
// the wait has drained it.
int CTSPacketMultiplexer::SendSystem() {
  Input& sys = in_[kSystem];
  const uint8_t* p = sys.Next();
  _BD_TS_PACKET_INFO info;
  info.SetData(p, 188);
  system_watcher_.SetPCR(iv_.current);
  uint32_t status = 0;
  int64_t wait = 0;
  system_watcher_.CheckData(info, p, 188, &status, &wait);
  if (int rc = Append(p); rc != TSV_OK) return rc;
  ++sys.read;
  Advance(wait);
  system_watcher_.InputData(info, iv_.current, p, 188);
  return TSV_OK;
}

int CTSPacketMultiplexer::MuxCoreWithAudio(uint64_t system_count, bool* ran_out) {
  Input& sys = in_[kSystem];
  Input& video = in_[kVideo];
  const int64_t d = PCRDiff(iv_.end, iv_.current);
  // Spreads the system packets evenly over the time left: 100 packets in 2700000 ticks go 27000
  // apart.
  const int64_t spacing = system_count ? d / static_cast<int64_t>(system_count) : 0;
  int64_t audio_spacing[2] = {0, 0};
  uint64_t audio_sent[2] = {0, 0};
  for (int a = 0; a < 2; ++a) {
    const uint64_t waiting = in_[kAudio1 + a].Left();
    audio_spacing[a] = waiting ? d / static_cast<int64_t>(waiting) : 0;
  }
  uint64_t sent = 0;
  // Each pass takes at most one video packet, so the number waiting at the start bounds the loop.
  const uint64_t iterations = video.Left();
  bool stopped = false;
  for (uint64_t it = 0; it < iterations && !stopped; ++it) {
    // The first pass sends a system packet at once, which puts the PCR packet at the head of its
    // interval. Later ones go when their share of the time has passed.
    if (it == 0 || (sent < system_count && iv_.elapsed > static_cast<int64_t>(sent) * spacing)) {
      if (sys.Left() == 0 || sent >= system_count) break;
      if (int rc = SendSystem(); rc != TSV_OK) return rc;
      ++sent;
    }
    for (int a = 0; a < 2; ++a) {
      Input& in = in_[kAudio1 + a];
      if (in.Left() == 0) continue;
      _BD_TS_PACKET_INFO info;
      const uint8_t* p = in.Next();
      if (!info.SetData(p, 188)) {
        ++in.read;
        continue;
      }
      CAudioBufferingWatcher& w = audio_watcher_[a];
      uint64_t frames = 0;
      w.GetStoreFrameNum(info, &frames);
      // Audio is paced only while the watcher holds frames; with none stored, the packet is tried
      // at once.
      if (frames != 0 && iv_.elapsed <= static_cast<int64_t>(audio_sent[a]) * audio_spacing[a])
        continue;
      w.SetPCR(iv_.current);
      uint32_t status = 0;
      int64_t wait = 0;
      w.CheckData(info, iv_.current, p, 188, &status, &wait);
      // A full main buffer or audio that is too early leaves the packet for a later pass. Late
      // audio and a full transport buffer go on, the latter with its wait.
      if (status >= TSV_BW_EB_FULL) continue;
      if (iv_.elapsed + wait + kPacketTicks > iv_.length) continue;
      if (int rc = Append(p); rc != TSV_OK) return rc;
      ++in.read;
      ++audio_sent[a];
      Advance(wait);
      w.InputData(info, iv_.current, p, 188);
    }
    if (video.Left() == 0) {
      *ran_out = true;
      return TSV_OK;
    }
    _BD_TS_PACKET_INFO info;
    const uint8_t* p = video.Next();
    if (!info.SetData(p, 188)) {
      ++video.read;
      continue;
    }
    video_watcher_.SetPCR(iv_.current);
    uint32_t status = 0;
    int64_t wait = 0;
    video_watcher_.CheckData(info, iv_.current, p, 188, &status, &wait);
    // Video stops for this interval when the packet would end past it or is more than 0.75 s
    // early. A lead of 0.5 to 0.75 s, a late packet or a full buffer does not stop it.
    if (iv_.elapsed + wait + kPacketTicks > iv_.length || status == TSV_BW_AHEAD_1000MS ||
        status == TSV_BW_AHEAD_900MS || status == TSV_BW_AHEAD_750MS) {
      stopped = true;
      break;
    }
    if (int rc = Append(p); rc != TSV_OK) return rc;
    ++video.read;
    Advance(wait);
    video_watcher_.InputData(info, iv_.current, p, 188);
  }
  // Without video at the start nothing has been written yet, and the interval's system packets are
  // kept for the next call.
  if (video.Left() == 0 && !stopped && sent < system_count && iterations == 0) {
    *ran_out = true;
    return TSV_OK;
  }
  // What is left of the interval's system packets goes out now, so that the next interval starts
  // at its own PCR packet.
  while (sent < system_count && sys.Left() > 0) {
    if (int rc = SendSystem(); rc != TSV_OK) return rc;
    ++sent;
  }
  return TSV_OK;
}

int CTSPacketMultiplexer::MuxCoreWithoutAudio(uint64_t system_count, bool* ran_out) {
  Input& sys = in_[kSystem];
  Input& video = in_[kVideo];
  // An interval the video ran short in goes on where it stopped: its spacing and counts stay
  // those of the whole interval. Starting it afresh would space the rest of its system
  // packets (the source's audio among them) as if the time already used had not passed,
  // packing them close together.
  const bool resume = progress_.pending && progress_.system_count - progress_.sent == system_count;
  progress_.pending = false;
  int64_t spacing = 0;
  uint64_t budget = 0;
  uint64_t sent = 0, video_sent = 0, stuck_sent = 0;
  bool stuck = false;
  bool first = true;
  if (resume) {
    system_count = progress_.system_count;
    spacing = progress_.spacing;
    budget = progress_.budget;
    sent = progress_.sent;
    video_sent = progress_.video_sent;
    stuck_sent = progress_.stuck_sent;
    stuck = progress_.stuck;
    first = false;
  } else {
    const int64_t d = PCRDiff(iv_.end, iv_.current);
    spacing = system_count ? d / static_cast<int64_t>(system_count) : 0;
    // The video budget is the number of 1692-tick slots in the interval less those for system
    // packets. For 2700000 ticks and 95 system packets it is 1595 - 95 = 1500.
    const int64_t budget_signed = d / 1692 - static_cast<int64_t>(system_count);
    budget = budget_signed > 0 ? static_cast<uint64_t>(budget_signed) : 0;
  }
  // A resumed interval stopped after its system step: it goes straight on to the video.
  bool at_video = resume;
  while (at_video || (video_sent < budget && !(sent == system_count && stuck))) {
    if (!at_video) {
      const bool due = sent < system_count && iv_.elapsed > static_cast<int64_t>(sent) * spacing;
      // While video is stuck ahead, a system packet is let in early each time stuck_sent is a
      // multiple of 5, as long as two or more are left.
      const bool unstick = system_count - sent >= 2 && stuck && stuck_sent % 5 == 0;
      if (first || due || unstick) {
        if (sys.Left() == 0 || sent >= system_count) break;
        if (int rc = SendSystem(); rc != TSV_OK) return rc;
        ++sent;
        if (hold_) ++hold_sent_;
      }
      first = false;
    }
    at_video = false;
    if (video.Left() == 0) {
      // Saved after the system step, with iv_ untouched, so that the next call goes on at the same
      // clock time.
      progress_ = {true, system_count, spacing, budget, sent, video_sent, stuck_sent, stuck};
      *ran_out = true;
      return TSV_OK;
    }
    _BD_TS_PACKET_INFO info;
    const uint8_t* p = video.Next();
    if (!info.SetData(p, 188)) {
      ++video.read;
      continue;
    }
    video_watcher_.SetPCR(iv_.current);
    uint32_t status = 0;
    int64_t wait = 0;
    video_watcher_.CheckData(info, iv_.current, p, 188, &status, &wait);
    // Here the clock moves before the packet is accepted, so a pass that sends no video still uses
    // up time and brings the next system packet closer.
    iv_.elapsed += wait > 0 ? wait : 0;
    iv_.elapsed += kPacketTicks;
    iv_.current = (iv_.start + iv_.elapsed) % kPCRModulus;
    if (iv_.elapsed > iv_.length) break;
    // A lead above 0.75 s only marks the interval as stuck; the packet is still sent.
    if (status == TSV_BW_AHEAD_750MS && sent < system_count) stuck = true;
    if (status == TSV_BW_AHEAD_1000MS || status == TSV_BW_AHEAD_900MS) {
      if (!hold_) break;
      // During a hold, video that is too early is passed over until enough system packets have
      // gone out. After that it is sent despite its lead.
      if (hold_sent_ < hold_count_) continue;
    }
    // The first video packet written ends the hold.
    hold_ = false;
    if (int rc = Append(p); rc != TSV_OK) return rc;
    ++video.read;
    video_watcher_.InputData(info, iv_.current, p, 188);
    ++video_sent;
    if (stuck) ++stuck_sent;
  }
  // An interval with no room for video and none waiting keeps its system packets for a later call.
  if (budget == 0 && video.Left() == 0) {
    *ran_out = true;
    return TSV_OK;
  }
  while (sent < system_count && sys.Left() > 0) {
    if (int rc = SendSystem(); rc != TSV_OK) return rc;
    ++sent;
  }
  return TSV_OK;
}

}  // namespace TSV_LIB

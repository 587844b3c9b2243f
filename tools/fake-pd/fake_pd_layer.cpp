/*
 * Plays transport streams from memory behind the IPD interfaces, so that code written for a
 * broadcast receiver can run without one. Interface calls and the test's setters change one shared
 * state under a mutex and wake a condition variable. One thread takes packets of the tuned stream,
 * or injected sections, and passes complete sections to the observers of matching filters; a
 * second thread deletes filters destroyed while streaming. Sections flow once a stream is tuned,
 * the streamer is started and a filter is started on the PID. Where both locks are needed,
 * `delivery` is taken before `mutex`, and observers run with `delivery` alone held.
 */
#include "fake_pd_layer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "native/control/PD/common/PdResult.h"
#include "platform/sync/clock.h"
#include "section_assembler.h"

namespace zeph::fakepd {

namespace {

constexpr size_t kPacket = 188;
constexpr unsigned kActiveSlots = 64;

// Tuner modes of broadcast types 0 to 3.
constexpr uint32_t kTunerMode[4] = {1, 8, 2, 4};

// The client holds a bare pointer to this; the object belongs to Impl::filters and, after a
// destroy while streaming, to Impl::disposal until it is deleted. Fields that change after
// creation are guarded by Impl::mutex.
class Filter : public IPDSectionFilter {
 public:
  IPDFilterObserver* observer = nullptr;  // null while stopped
  IPDFilterObserver* given = nullptr;     // the creation's observer, attached again by a start
  TesselSectionType type = TesselSectionType_PAT;
  uint8_t match[16] = {};
  uint8_t mask[16] = {};
  uint8_t mode[16] = {};
  uint16_t pid = 0;
  // Delivery needs both this and a non-null observer. A stop while streaming clears the observer
  // and leaves this set; a stop while not streaming does the reverse.
  bool registered = false;

  // Byte 0 of the arrays is the table_id; bytes 1 to 15 face the section from byte 3 on,
  // skipping section_length.
  bool matches(const uint8_t* s, size_t n) const {
    // Index 1 tests section byte 3, the high byte of table_id_extension, and index 15 tests byte
    // 17. A zero mask byte is skipped even beyond the section's end, while a masked byte beyond
    // the end means no match. With match 0x4E and mask 0xFE, table_ids 0x4E and 0x4F both pass.
    for (unsigned i = 0; i < 16; ++i) {
      if (!mask[i]) continue;
      const size_t at = i == 0 ? 0 : i + 2;
      if (at >= n) return false;
      if ((s[at] & mask[i]) != (match[i] & mask[i])) return false;
    }
    return true;
  }
};

}  // namespace

struct FakePdLayer::Impl {
  // One object per component kind; each counts its references on the layer.
  template <class I>
  class Part : public I {
   public:
    explicit Part(Impl* impl) : impl_(impl) {}
    // The parts are plain members of Impl and cannot be freed one by one, so a reference to any of
    // them has to keep the whole layer.
    uint32_t addRef() override { return impl_->owner->addRef(); }
    uint32_t release() override { return impl_->owner->release(); }
    uint32_t getRefCount() const override { return impl_->owner->getRefCount(); }

   protected:
    Impl* impl_;
  };

  class Streamer : public Part<IPDStreamer> {
   public:
    using Part::Part;
    uint32_t start() override {
      std::lock_guard<std::mutex> g(impl_->mutex);
      impl_->streaming = true;
      // Time spent stopped must not count as playing time, or the packets due meanwhile would all
      // come in a burst. The position is kept, so playback goes on where it stopped.
      impl_->restartPacing();
      impl_->changed.notify_all();
      return pd::kOk;
    }
    uint32_t stop() override {
      std::lock_guard<std::mutex> g(impl_->mutex);
      // `delivery` is not taken here, so a section already on its way to observers may still reach
      // them after the return. Later sections of the same batch fail the streaming test in
      // deliver.
      impl_->streaming = false;
      impl_->changed.notify_all();
      return pd::kOk;
    }
  };

  class Recorder : public Part<IPDRecorder> {
   public:
    using Part::Part;
    uint32_t start() override { return pd::kNotSupported; }
    uint32_t stop() override { return pd::kNotSupported; }
    uint32_t setVideoPid(unsigned int n, unsigned short* p) override { return set(0, n, p); }
    uint32_t setAudioPid(unsigned int n, unsigned short* p) override { return set(1, n, p); }
    uint32_t setSubtitlePid(unsigned int n, unsigned short* p) override { return set(2, n, p); }
    uint32_t setTextSuperPid(unsigned int n, unsigned short* p) override { return set(3, n, p); }
    uint32_t setDsmccPid(unsigned int n, unsigned short* p) override { return set(4, n, p); }

   private:
    // A count of 0 succeeds before the pointer is looked at and leaves the earlier list in place.
    // Otherwise the list replaces the one for this kind in the segment mode set at the time of the
    // call; the kind numbers 0 to 4 are those recorderPids takes.
    uint32_t set(int kind, unsigned int count, unsigned short* pids) {
      if (count == 0) return pd::kOk;
      if (!pids) return pd::kBadArgument;
      std::lock_guard<std::mutex> g(impl_->mutex);
      if (!impl_->recorder_clients) return pd::kNoClient;
      impl_->recorder_pids[impl_->one_segment ? 1 : 0][kind].assign(pids, pids + count);
      return pd::kOk;
    }
  };

  template <class I>
  class Decoder : public Part<I> {
   public:
    // The member pointer says which PID field of Impl this decoder writes, so one setPid serves
    // all four decoders.
    Decoder(Impl* impl, uint16_t Impl::*pid) : Part<I>(impl), pid_(pid) {}
    uint32_t setPid(unsigned short pid) override {
      std::lock_guard<std::mutex> g(this->impl_->mutex);
      // While not streaming, a real PID is dropped yet reported as kOk; 0xFFFF, which clears the
      // PID, is taken at any time. A client therefore has to start the streamer before it sets
      // PIDs.
      if (pid != 0xFFFF && !this->impl_->streaming) return pd::kOk;  // ignored
      this->impl_->*pid_ = pid;
      return pd::kOk;
    }

   private:
    uint16_t Impl::*pid_;
  };

  class VideoDecoder : public Decoder<IPDVideoDecoder> {
   public:
    explicit VideoDecoder(Impl* impl) : Decoder(impl, &Impl::video_pid) {}
    uint32_t addObserver(IPDVideoDecoderObserver*) override { return pd::kOk; }
  };
  class AudioDecoder : public Decoder<IPDAudioDecoder> {
   public:
    explicit AudioDecoder(Impl* impl) : Decoder(impl, &Impl::audio_pid) {}
    uint32_t setDualMono(TesselDualMonoMode) override { return pd::kOk; }
    uint32_t addObserver(IPDAudioDecoderObserver*) override { return pd::kOk; }
  };
  template <class I>
  class CaptionDecoder : public Decoder<I> {
   public:
    CaptionDecoder(Impl* impl, uint16_t Impl::*pid) : Decoder<I>(impl, pid) {}
    uint32_t setLanguage(unsigned char language) override {
      std::lock_guard<std::mutex> g(this->impl_->mutex);
      language_ = language;
      return pd::kOk;
    }
    uint32_t setNeedsDisplay(bool show) override {
      std::lock_guard<std::mutex> g(this->impl_->mutex);
      show_ = show;
      return pd::kOk;
    }
    uint32_t addObserver(IPDCaptionDecoderObserver*) override { return pd::kOk; }

   private:
    unsigned char language_ = 0;
    bool show_ = true;
  };

  class Demuxer : public Part<IPDSectionDemuxer> {
   public:
    using Part::Part;
    uint32_t getCrcCheckCapability(bool* capable) override {
      return capable ? pd::kNotSupported : pd::kBadArgument;
    }
    uint32_t createFilter(IPDFilterObserver* observer, const unsigned char* match,
                          const unsigned char* mask, const unsigned char* mode,
                          TesselSectionType type, IPDSectionFilter** out) override {
      // Cleared before the other checks, so a refused call leaves null behind whenever out itself
      // is valid.
      if (out) *out = nullptr;
      if (!observer || !out || !match || !mask || !mode || type < 0 || type > TesselSectionType_MAX)
        return pd::kBadArgument;
      auto f = std::make_unique<Filter>();
      f->observer = observer;
      f->given = observer;
      f->type = type;
      std::memcpy(f->match, match, 16);
      std::memcpy(f->mask, mask, 16);
      std::memcpy(f->mode, mode, 16);
      // The pointer is read before the move, which leaves f null. The new filter receives nothing
      // until startFilter registers it on a PID.
      std::lock_guard<std::mutex> g(impl_->mutex);
      *out = f.get();
      impl_->filters.push_back(std::move(f));
      return pd::kOk;
    }
    uint32_t destroyFilter(IPDSectionFilter* filter) override {
      if (!filter) return pd::kBadArgument;
      // Waits for a delivery running on the other thread; the caller must therefore hold no lock
      // that an observer's update needs. From inside update the recursive lock is simply entered
      // again.
      std::lock_guard<std::recursive_mutex> d(impl_->delivery);
      std::lock_guard<std::mutex> g(impl_->mutex);
      auto it = impl_->find(filter);
      if (it == impl_->filters.end()) return pd::kBadArgument;
      impl_->unrecord(it->get());
      // An observer may destroy its own filter from update, so while streaming the object only
      // changes owner, and the disposal thread deletes it once no delivery is running. The erase
      // below then removes an empty pointer; when not streaming it deletes the filter at once.
      if (impl_->streaming) {
        (*it)->observer = nullptr;
        impl_->disposal.push_back(std::move(*it));
        impl_->changed.notify_all();
      }
      impl_->filters.erase(it);
      return pd::kOk;
    }
    uint32_t startFilter(IPDSectionFilter* filter, unsigned short pid, bool) override {
      if (!filter) return pd::kBadArgument;
      std::lock_guard<std::mutex> g(impl_->mutex);
      auto it = impl_->find(filter);
      if (it == impl_->filters.end()) return pd::kBadArgument;
      Filter* f = it->get();
      if (impl_->active_count == 0 && !impl_->filtering) {
        impl_->filtering = true;
        ++impl_->filtering_starts;
      }
      impl_->unrecord(f);
      for (auto& slot : impl_->active) {
        if (!slot) {
          slot = f;
          ++impl_->active_count;
          break;
        }
      }
      // Keeps 13 bits, the width of a PID, which also keeps the by_pid index within its 0x2000
      // entries: 0xE111 becomes 0x0111.
      f->pid = pid & 0x1FFF;
      f->registered = true;
      f->observer = f->given;  // a stop while streaming detached it
      // The first start on a PID creates its assembler, and later filters on that PID share it.
      // The entry is not cleared by a stop, so the PID's packets go on being assembled.
      impl_->by_pid[f->pid] = &impl_->assemblers[f->pid];
      return pd::kOk;
    }
    uint32_t stopFilter(IPDSectionFilter* filter) override {
      if (!filter) return pd::kBadArgument;
      std::lock_guard<std::recursive_mutex> d(impl_->delivery);
      std::lock_guard<std::mutex> g(impl_->mutex);
      auto it = impl_->find(filter);
      if (it == impl_->filters.end()) return pd::kBadArgument;
      Filter* f = it->get();
      if (impl_->streaming)
        f->observer = nullptr;  // detached; stays registered until destroyed
      else
        f->registered = false;
      impl_->unrecord(f);
      return pd::kOk;
    }
    uint32_t setPcrPid(unsigned short pid) override {
      std::lock_guard<std::mutex> g(impl_->mutex);
      // Same rule as for the decoders: a real PID is ignored unless streaming, 0xFFFF is always
      // taken.
      if (pid != 0xFFFF && !impl_->streaming) return pd::kOk;
      impl_->pcr_pid = pid;
      return pd::kOk;
    }
    uint32_t getSectionTimeout(unsigned int& ms) override {
      std::lock_guard<std::mutex> g(impl_->mutex);
      ms = impl_->section_timeout;
      return pd::kOk;
    }
  };

  class Tuner : public Part<IPDTuner> {
   public:
    using Part::Part;
    uint32_t setChannel(PdChannel* channel, bool scan) override {
      // The type indexes kTunerMode, which has four entries.
      if (!channel || channel->broadcastType > 3) return pd::kBadArgument;
      std::lock_guard<std::mutex> g(impl_->mutex);
      // Recorded before the stream is looked up. Tuning to a frequency without a stream also
      // succeeds; it shows as no lock and level 0 in the two calls below.
      impl_->tuned_channels.push_back({*channel, kTunerMode[channel->broadcastType], scan});
      impl_->selectStream(channel->frequency);
      return pd::kOk;
    }
    uint32_t getSynchronous(bool& locked) override {
      std::lock_guard<std::mutex> g(impl_->mutex);
      locked = impl_->current && impl_->current->locked;
      return pd::kOk;
    }
    uint32_t getIntensity(unsigned int* level) override {
      if (!level) return pd::kBadArgument;
      std::lock_guard<std::mutex> g(impl_->mutex);
      *level = impl_->current ? impl_->current->level : 0;
      return pd::kOk;
    }
  };

  template <class I>
  class OutControl : public Part<I> {
   public:
    OutControl(Impl* impl, uint32_t Impl::*mask) : Part<I>(impl), mask_(mask) {}
    uint32_t setNeedsDisplay(typename I::eControlType type, bool show) override {
      // One bit per control type: showing type 2 sets bit value 4, hiding it clears that bit and
      // leaves the others alone.
      std::lock_guard<std::mutex> g(this->impl_->mutex);
      if (show)
        this->impl_->*mask_ |= 1u << type;
      else
        this->impl_->*mask_ &= ~(1u << type);
      return pd::kOk;
    }

   private:
    uint32_t Impl::*mask_;
  };
  class VideoOut : public OutControl<IPDVideoOutControl> {
   public:
    explicit VideoOut(Impl* impl) : OutControl(impl, &Impl::video_mask) {}
    uint32_t setAnalogVideoOut(bool, unsigned char, bool, unsigned short) override {
      return pd::kOk;
    }
    uint32_t setDigitalVideoOut(bool, unsigned char) override { return pd::kOk; }
  };
  class AudioOut : public OutControl<IPDAudioOutControl> {
   public:
    explicit AudioOut(Impl* impl) : OutControl(impl, &Impl::audio_mask) {}
    uint32_t setIEC60958(bool, unsigned char) override { return pd::kOk; }
    uint32_t setScms(bool, unsigned char) override { return pd::kOk; }
  };
  class MpegOut : public Part<IPDMpegOutControl> {
   public:
    using Part::Part;
    uint32_t setMpegTsSerialOut(bool, unsigned char) override { return pd::kOk; }
    uint32_t setMpegIpOut(bool, unsigned char) override { return pd::kOk; }
  };

  struct Stream {
    std::vector<uint8_t> ts;
    bool locked = true;
    unsigned level = 0;
  };

  // The parts are handed `this` before the fields below them exist, which works because their
  // constructors store the pointer and do not use it.
  explicit Impl(FakePdLayer* layer)
      : owner(layer),
        streamer(this),
        recorder(this),
        video(this),
        audio(this),
        subtitle(this, &Impl::subtitle_pid),
        text_super(this, &Impl::text_super_pid),
        demuxer(this),
        tuner(this),
        video_out(this),
        audio_out(this),
        mpeg_out(this) {}

  // Needs `mutex`. Addresses are compared without looking into f, so a pointer the layer does not
  // own gives end() and the caller answers kBadArgument.
  std::vector<std::unique_ptr<Filter>>::iterator find(IPDSectionFilter* f) {
    for (auto it = filters.begin(); it != filters.end(); ++it)
      if (it->get() == f) return it;
    return filters.end();
  }

  // Takes the filter out of the active table; the last one out ends section filtering.
  void unrecord(Filter* f) {
    for (auto& slot : active) {
      if (slot == f) {
        slot = nullptr;
        --active_count;
        if (active_count == 0) filtering = false;
      }
    }
  }

  // Needs `mutex`. Playback starts at the first packet, also when the same frequency is chosen
  // again. With no stream there, played_to_end is set so that the thread sleeps and waitIdle does
  // not wait for it.
  void selectStream(uint32_t f) {
    frequency = f;
    auto it = streams.find(f);
    current = it == streams.end() ? nullptr : &it->second;
    position = 0;
    played_to_end = current == nullptr;
    ++stream_generation;  // the demultiplexer thread resets its assemblers
    restartPacing();
    changed.notify_all();
  }

  // Needs `mutex`. Begins a new pacing period at the present time without touching the position in
  // the stream.
  void restartPacing() {
    pace_start = zeph::sync::Clock::current().now();
    pace_packets = 0;
  }

  // One reference to `part` in *out, unless the test made that kind of object missing
  // (the out-parameter is then left as it was).
  template <class I, class P>
  uint32_t give(PdObject kind, P* part, I** out) {
    if (!out) return pd::kBadArgument;
    {
      std::lock_guard<std::mutex> g(mutex);
      if (missing[static_cast<int>(kind)]) return pd::kNotFound;
    }
    part->addRef();
    *out = part;
    return pd::kOk;
  }

  void demuxLoop();
  void disposalLoop();
  void deliver(uint16_t pid, const uint8_t* data, size_t length);

  FakePdLayer* owner;
  Streamer streamer;
  Recorder recorder;
  VideoDecoder video;
  AudioDecoder audio;
  CaptionDecoder<IPDSubtitleDecoder> subtitle;
  CaptionDecoder<IPDTextSuperDecoder> text_super;
  Demuxer demuxer;
  Tuner tuner;
  VideoOut video_out;
  AudioOut audio_out;
  MpegOut mpeg_out;

  std::mutex mutex;  // every field below
  // The two threads and the callers of waitIdle and waitDisposed all wait on this one condition
  // for different things, hence notify_all throughout.
  std::condition_variable_any changed;
  // Held while a section goes to observers; stop and destroy take it, so no delivery to a
  // filter runs after they return. Recursive: an observer may call them from update.
  std::recursive_mutex delivery;

  // `current` points into this map. That holds because map nodes do not move, no entry is erased,
  // and setStream overwrites an entry in place.
  std::map<uint32_t, Stream> streams;
  const Stream* current = nullptr;
  uint32_t frequency = 0;
  // Byte offset of the next packet in the current stream, a multiple of 188.
  size_t position = 0;
  // Zero means unpaced: packets go out as fast as observers take them.
  uint64_t bit_rate = 0;
  bool loop = false;
  bool paused = false;
  bool streaming = false;
  bool one_segment = false;
  bool recorder_clients = true;
  bool stop = false;
  bool played_to_end = true;
  bool busy = false;  // the thread is handing out a packet or section
  unsigned section_timeout = 7000;
  std::deque<std::pair<uint16_t, std::vector<uint8_t>>> injected;
  uint64_t packets_played = 0;
  zeph::sync::TimePoint pace_start{};
  // Packets since pace_start, set back to 0 by restartPacing; packets_played runs on through the
  // layer's life.
  uint64_t pace_packets = 0;

  bool missing[static_cast<int>(PdObject::kCount)] = {};
  TesselMediaType video_type = 0xFFFFFFFF, audio_type = 0xFFFFFFFF;
  std::vector<TunedChannel> tuned_channels;
  uint16_t video_pid = 0xFFFF, audio_pid = 0xFFFF, subtitle_pid = 0xFFFF, text_super_pid = 0xFFFF,
           pcr_pid = 0xFFFF;
  // First index 1 for one-segment, 0 otherwise; second index the recorder kind.
  std::vector<uint16_t> recorder_pids[2][5];
  uint32_t video_mask = 0, audio_mask = 0;

  std::vector<std::unique_ptr<Filter>> filters;  // created and not yet deleted
  // Bare pointers into `filters`, so a filter has to go through unrecord before it can be freed.
  Filter* active[kActiveSlots] = {};
  unsigned active_count = 0;
  bool filtering = false;
  // Counts off-to-on steps of `filtering`, not filters: a second filter started while the first is
  // active leaves it at 1.
  unsigned filtering_starts = 0;
  std::map<uint16_t, SectionAssembler> assemblers;  // nodes stay put: by_pid points at them
  SectionAssembler* by_pid[0x2000] = {};
  uint64_t stream_generation = 0;
  std::map<uint32_t, uint64_t> delivered;  // pid << 8 | table_id -> count
  std::vector<std::unique_ptr<Filter>> disposal;
  bool disposing = false;  // the disposal thread deletes a batch

  std::thread demux_thread;
  std::thread disposal_thread;
};

// Works in two steps: the matching filters are gathered under `mutex`, then their observers are
// called without it. The mutex is not recursive, so an observer that creates, starts or stops a
// filter from update would otherwise block on itself.
void FakePdLayer::Impl::deliver(uint16_t pid, const uint8_t* data, size_t length) {
  // Called with `delivery` held and `mutex` not held.
  std::vector<std::pair<Filter*, IPDFilterObserver*>> targets;
  {
    std::lock_guard<std::mutex> g(mutex);
    if (!streaming || !filtering) return;
    for (auto& f : filters)
      if (f->registered && f->observer && f->pid == pid && f->matches(data, length))
        targets.push_back({f.get(), f->observer});
    // One count per section however many filters it goes to, and none when no filter matched. The
    // key for PID 0x12 and table 0x4E is 0x124E.
    if (!targets.empty()) delivered[(uint32_t(pid) << 8) | data[0]] += 1;
  }
  for (auto& t : targets) {
    {
      // An earlier observer of this section may have stopped or destroyed this filter.
      std::lock_guard<std::mutex> g(mutex);
      bool alive = false;
      for (auto& f : filters)
        if (f.get() == t.first && f->observer == t.second) alive = true;
      if (!alive) continue;
    }
    t.second->update(t.first, data, static_cast<unsigned>(length));
  }
}

// Each round picks its work under `mutex`, either one injected section or a batch of packets
// copied out of the stream, and then delivers it with that lock released. Copying matters because
// setStream may replace the stream's bytes in the meantime.
void FakePdLayer::Impl::demuxLoop() {
  constexpr size_t kBatch = 64;  // packets taken under one lock
  std::vector<uint8_t> section;
  uint8_t packets[kBatch][kPacket];
  SectionAssembler* targets[kBatch];
  uint64_t generation = 0;
  for (;;) {
    uint16_t inject_pid = 0;
    bool have_section = false;
    size_t count = 0;
    {
      std::unique_lock<std::mutex> g(mutex);
      // Cleared on coming back for more work, so waitIdle sees the thread as idle only after the
      // previous round's observers have returned.
      busy = false;
      changed.notify_all();
      for (;;) {
        if (stop) return;
        // Injected sections go ahead of the stream and are sent even while it is paused or played
        // out. Without streaming they stay queued.
        if (!injected.empty() && streaming) {
          inject_pid = injected.front().first;
          section = std::move(injected.front().second);
          injected.pop_front();
          have_section = true;
          break;
        }
        if (streaming && !paused && current && !played_to_end) {
          // The stream was changed since the last batch. Half-built sections of the old one are
          // dropped, or they would be completed with packets of the new one.
          if (generation != stream_generation) {
            generation = stream_generation;
            for (auto& a : assemblers) a.second.reset();
          }
          size_t allowed = kBatch;
          if (bit_rate) {
            // Paced on the process clock, so a test clock drives playback too.
            zeph::sync::Clock& clock = zeph::sync::Clock::current();
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now() - pace_start);
            // Packet n is due n packet times after pace_start. At 1,000,000 bit/s a packet of 1504
            // bits takes 1.504 ms, so after 15.04 ms due_packets is 10. Time before pace_start
            // counts as 0, since a negative count cast to unsigned would be huge.
            const uint64_t due_packets =
                elapsed.count() < 0
                    ? 0
                    : uint64_t(elapsed.count()) * bit_rate / (kPacket * 8) / 1000000000ull;
            // With 11 packets sent and 10 due, the wait runs to 11 x 1.504 = 16.544 ms. Afterwards
            // the loop starts over, because a stop, an injected section or a new stream may have
            // ended the wait.
            if (due_packets < pace_packets) {
              const auto due = pace_start + std::chrono::nanoseconds(pace_packets * kPacket * 8 *
                                                                     1000000000ull / bit_rate);
              clock.waitUntil(changed, g, due);
              continue;
            }
            // The + 1 is there because packet 0 is due at time zero: with 10 due and 4 sent,
            // packets 4 to 10 go out, 7 in all, up to one batch.
            allowed = std::min<uint64_t>(kBatch, due_packets - pace_packets + 1);
          }
          // Only the packets of PIDs with a started filter are copied out.
          for (size_t k = 0; k < allowed && !played_to_end; ++k) {
            const uint8_t* p = current->ts.data() + position;
            // The PID is the low 5 bits of byte 1 followed by byte 2: 0x41 0x11 gives 0x0111.
            const uint16_t pid = ((p[1] & 0x1F) << 8) | p[2];
            if (SectionAssembler* a = by_pid[pid]) {
              std::memcpy(packets[count], p, kPacket);
              targets[count++] = a;
            }
            // Packets without a filter advance the position and both counters as well, so the
            // pacing follows the full multiplex and not the filtered part.
            position += kPacket;
            ++pace_packets;
            ++packets_played;
            if (position + kPacket > current->ts.size()) {
              position = 0;
              if (!loop) played_to_end = true;
            }
          }
          break;
        }
        changed.wait(g);
      }
      // Set before the lock is released, so that waitIdle cannot find the thread idle between
      // taking work and delivering it.
      busy = true;
    }
    // Taken after `mutex` has been released, which keeps the lock order. A filter stopped in the
    // gap gets nothing, because deliver looks the filters up afresh.
    std::lock_guard<std::recursive_mutex> d(delivery);
    if (have_section) {
      // deliver reads the table_id from byte 0, so an empty section must not reach it.
      if (!section.empty()) deliver(inject_pid, section.data(), section.size());
      continue;
    }
    // Assemblers are only added (never removed) and used on this thread only.
    for (size_t k = 0; k < count; ++k) {
      // Worked out again from the copied packet, since targets keeps the assembler and not the
      // PID.
      const uint16_t pid = ((packets[k][1] & 0x1F) << 8) | packets[k][2];
      targets[k]->push(packets[k], [&](const uint8_t* s, size_t n) { deliver(pid, s, n); });
    }
  }
}

void FakePdLayer::Impl::disposalLoop() {
  std::unique_lock<std::mutex> g(mutex);
  for (;;) {
    // Pending filters are handled before stop is looked at, so a batch still waiting at shutdown
    // is deleted before the thread ends.
    changed.wait(g, [&] { return stop || !disposal.empty(); });
    if (!disposal.empty()) {
      auto victims = std::move(disposal);
      disposal.clear();
      // The batch has left `disposal` but still exists; this flag lets waitDisposed and
      // filterCount know about it. `mutex` is dropped next because destroyFilter holds `delivery`
      // while waiting for `mutex`, and the opposite order here could deadlock.
      disposing = true;
      g.unlock();
      {
        // Waits until no update is running, since an observer may still be using the filter it was
        // called with.
        std::lock_guard<std::recursive_mutex> d(delivery);
        victims.clear();
      }
      g.lock();
      disposing = false;
      changed.notify_all();
      continue;
    }
    if (stop) return;
  }
}

// ---------------------------------------------------------------- the layer

FakePdLayer::FakePdLayer() : impl_(std::make_unique<Impl>(this)) {
  impl_->demux_thread = std::thread([this] { impl_->demuxLoop(); });
  impl_->disposal_thread = std::thread([this] { impl_->disposalLoop(); });
}

// The lock is released before the joins, as both threads need it to see stop. Impl and its filters
// go away after that. This must not run on either of the two threads, for example from an
// observer, since a thread cannot join itself.
FakePdLayer::~FakePdLayer() {
  {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->stop = true;
    impl_->changed.notify_all();
  }
  impl_->demux_thread.join();
  impl_->disposal_thread.join();
}

void FakePdLayer::setStream(uint32_t frequency, std::vector<uint8_t> ts, bool locked,
                            unsigned level) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  // Drops an incomplete packet at the end: 1000 bytes become 940, five packets.
  ts.resize(ts.size() / kPacket * kPacket);
  auto& s = impl_->streams[frequency];
  s.ts = std::move(ts);
  s.locked = locked;
  s.level = level;
  // New data for the tuned frequency plays from its beginning. Comparing the frequency also covers
  // a tune that came before its stream was set, when `current` is still null.
  if (impl_->current == &s || impl_->frequency == frequency) impl_->selectStream(frequency);
}

// Selects the stream as Tuner::setChannel does, but leaves no entry in tunedChannels.
void FakePdLayer::tune(uint32_t frequency) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  impl_->selectStream(frequency);
}

void FakePdLayer::setBitRate(uint64_t bps) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  impl_->bit_rate = bps;
  // The new rate counts from now; applied to the time already played it would make packets late or
  // early in bulk.
  impl_->restartPacing();
  impl_->changed.notify_all();
}

// Matters when the end of the stream is next reached. A stream that has already played out stays
// ended until it is selected again.
void FakePdLayer::setLoop(bool loop) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  impl_->loop = loop;
  impl_->changed.notify_all();
}

void FakePdLayer::setSectionTimeout(unsigned ms) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  impl_->section_timeout = ms;
}

// Decides where PID lists set from now on are stored; lists set earlier stay under their own mode.
void FakePdLayer::setOneSegment(bool one_segment) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  impl_->one_segment = one_segment;
}

void FakePdLayer::setRecorderClients(bool present) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  impl_->recorder_clients = present;
}

void FakePdLayer::pauseDelivery(bool paused) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  impl_->paused = paused;
  // The pause is left out of the pacing, so the packets missed meanwhile are not sent in a burst.
  if (!paused) impl_->restartPacing();
  impl_->changed.notify_all();
}

// Skips the assemblers, but the section still needs a started filter that matches its PID and
// bytes. It waits in the queue until the streamer runs.
void FakePdLayer::injectSection(uint16_t pid, const std::vector<uint8_t>& section) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  impl_->injected.emplace_back(pid & 0x1FFF, section);
  impl_->changed.notify_all();
}

// False means the time ran out. A looping stream has no end and counts as done, so there true
// tells only that the thread was between batches. The limit runs on real time, not on the process
// clock that paces playback. Called from an observer it can only time out, since busy stays set
// until update returns.
bool FakePdLayer::waitIdle(unsigned ms) {
  std::unique_lock<std::mutex> g(impl_->mutex);
  return impl_->changed.wait_for(g, std::chrono::milliseconds(ms), [&] {
    const bool stream_done = !impl_->streaming || impl_->paused || impl_->loop || !impl_->current ||
                             impl_->played_to_end;
    return !impl_->busy && (impl_->injected.empty() || !impl_->streaming) && stream_done;
  });
}

bool FakePdLayer::waitDisposed(unsigned ms) {
  std::unique_lock<std::mutex> g(impl_->mutex);
  return impl_->changed.wait_for(g, std::chrono::milliseconds(ms),
                                 [&] { return impl_->disposal.empty() && !impl_->disposing; });
}

std::vector<TunedChannel> FakePdLayer::tunedChannels() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->tuned_channels;
}

uint16_t FakePdLayer::videoPid() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->video_pid;
}
uint16_t FakePdLayer::audioPid() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->audio_pid;
}
uint16_t FakePdLayer::subtitlePid() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->subtitle_pid;
}
uint16_t FakePdLayer::textSuperPid() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->text_super_pid;
}
TesselMediaType FakePdLayer::videoMediaType() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->video_type;
}
TesselMediaType FakePdLayer::audioMediaType() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->audio_type;
}

void FakePdLayer::setMissing(PdObject object, bool missing) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  if (object < PdObject::kCount) impl_->missing[static_cast<int>(object)] = missing;
}

uint16_t FakePdLayer::pcrPid() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->pcr_pid;
}

// Kinds are 0 video, 1 audio, 2 subtitle, 3 superimposed text and 4 DSM-CC; another number gives
// an empty list.
std::vector<uint16_t> FakePdLayer::recorderPids(int kind, bool one_segment) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  if (kind < 0 || kind > 4) return {};
  return impl_->recorder_pids[one_segment ? 1 : 0][kind];
}

uint32_t FakePdLayer::videoDisplayMask() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->video_mask;
}
uint32_t FakePdLayer::audioDisplayMask() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->audio_mask;
}

// Filters waiting for disposal are not included. One that was created but never started shows PID
// 0 and not registered.
std::vector<FilterInfo> FakePdLayer::liveFilters() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  std::vector<FilterInfo> out;
  for (auto& f : impl_->filters)
    out.push_back({f->pid, f->match[0], f->type, f->registered, f->observer != nullptr});
  return out;
}

// Includes filters not yet deleted. A batch being deleted counts as 1 whatever its size, so the
// result reaches 0 only when all are gone.
size_t FakePdLayer::filterCount() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->filters.size() + impl_->disposal.size() + (impl_->disposing ? 1 : 0);
}

bool FakePdLayer::sectionFilteringActive() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->filtering;
}

unsigned FakePdLayer::sectionFilteringStarts() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->filtering_starts;
}

bool FakePdLayer::streaming() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->streaming;
}

uint64_t FakePdLayer::deliveredSections(uint16_t pid, uint8_t table_id) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  auto it = impl_->delivered.find((uint32_t(pid) << 8) | table_id);
  return it == impl_->delivered.end() ? 0 : it->second;
}

uint64_t FakePdLayer::deliveredSections() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  uint64_t n = 0;
  for (auto& d : impl_->delivered) n += d.second;
  return n;
}

uint64_t FakePdLayer::packetsPlayed() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->packets_played;
}

uint32_t FakePdLayer::queryIPDStreamer(IPDStreamer** out) {
  return impl_->give(PdObject::kStreamer, &impl_->streamer, out);
}
uint32_t FakePdLayer::queryIPDRecorder(IPDRecorder** out) {
  return impl_->give(PdObject::kRecorder, &impl_->recorder, out);
}
// The type is stored even if the query then answers kNotFound. The inner block releases the lock
// first, because give takes the same non-recursive mutex.
uint32_t FakePdLayer::queryIPDVideoDecoder(TesselMediaType type, IPDVideoDecoder** out) {
  {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->video_type = type;
  }
  return impl_->give(PdObject::kVideoDecoder, &impl_->video, out);
}
uint32_t FakePdLayer::queryIPDAudioDecoder(TesselMediaType type, IPDAudioDecoder** out) {
  {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->audio_type = type;
  }
  return impl_->give(PdObject::kAudioDecoder, &impl_->audio, out);
}
uint32_t FakePdLayer::queryIPDSubtitleDecoder(IPDSubtitleDecoder** out) {
  return impl_->give(PdObject::kSubtitleDecoder, &impl_->subtitle, out);
}
uint32_t FakePdLayer::queryIPDTextSuperDecoder(IPDTextSuperDecoder** out) {
  return impl_->give(PdObject::kTextSuperDecoder, &impl_->text_super, out);
}
uint32_t FakePdLayer::queryIPDSectionDemuxer(IPDSectionDemuxer** out) {
  return impl_->give(PdObject::kSectionDemuxer, &impl_->demuxer, out);
}
uint32_t FakePdLayer::queryIPDTuner(IPDTuner** out) {
  return impl_->give(PdObject::kTuner, &impl_->tuner, out);
}
uint32_t FakePdLayer::queryIPDVideoOutControl(IPDVideoOutControl** out) {
  return impl_->give(PdObject::kVideoOutControl, &impl_->video_out, out);
}
uint32_t FakePdLayer::queryIPDAudioOutControl(IPDAudioOutControl** out) {
  return impl_->give(PdObject::kAudioOutControl, &impl_->audio_out, out);
}
uint32_t FakePdLayer::queryIPDMpegOutControl(IPDMpegOutControl** out) {
  return impl_->give(PdObject::kMpegOutControl, &impl_->mpeg_out, out);
}

}  // namespace zeph::fakepd

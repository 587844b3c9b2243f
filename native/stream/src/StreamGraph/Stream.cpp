/*
 * Builds and runs the graph for one mode. CreateInstance calls Init, where createEntities makes
 * the demultiplexer handles, recorders and source, and one of the build methods then creates the
 * players and wires these parts into them. Once built, starting, stopping and changing the segment
 * mode while started go through applySegmentChangeMode, which picks the audible player and stops
 * or starts the streams. It reads the stored mute flag and volume, so settings made earlier are
 * applied again at each switch. The parts are stored in members as soon as they exist, which lets
 * the destructor clean up a build that stopped halfway.
 */
#include "native/stream/src/StreamGraph/Stream.h"

#include <new>

#include "platform/log/log.h"

namespace {

constexpr uint32_t kOk = MakeStreamSuccess(kStreamFacilityStream, kStreamCodeOk);
constexpr uint32_t kSourceOk = MakeStreamSuccess(kStreamFacilitySource, kStreamCodeOk);
constexpr uint32_t kBadArgument = MakeStreamError(kStreamFacilityStream, kStreamCodeBadArgument);
constexpr uint32_t kNotPresent = MakeStreamError(kStreamFacilityStream, kStreamCodeNotPresent);
constexpr uint32_t kNoInterface = MakeStreamError(kStreamFacilityStream, kStreamCodeNoInterface);
constexpr uint32_t kNotReady = MakeStreamError(kStreamFacilityStream, kStreamCodeNotReady);
constexpr uint32_t kNoMemory = MakeStreamError(kStreamFacilityStream, kStreamCodeOutOfMemory);
constexpr uint32_t kNoSource = MakeStreamError(kStreamFacilityStream, kStreamCodeSourceFailed);
// Severity 1: both ok() and isError() are false for this value, so a caller testing for success
// sees a refusal while one testing for errors does not.
constexpr uint32_t kNoSourceChange = 0x40010002;

bool ok(uint32_t r) { return r <= 0x3FFFFFFF; }
bool isError(uint32_t r) { return r >= 0xC0000000; }

// Modes 1 to 4 and 100 to 104 use the tuner; 50 and 51 play recordings and take their source from
// a recorder.
bool isLive(StreamLayerMode m) { return (m >= 1 && m <= 4) || (m >= 100 && m <= 104); }
bool isKnown(StreamLayerMode m) { return isLive(m) || m == 50 || m == 51; }

}  // namespace

// The caller receives the one reference the new graph is born with. *stream is written only on
// success, so it keeps its old value on failure.
uint32_t IStream::CreateInstance(StreamLayerMode mode, IStream** stream) {
  if (stream == nullptr) return kBadArgument;
  auto* graph = new (std::nothrow) Stream(mode);
  if (graph == nullptr) return kNoMemory;
  const uint32_t r = graph->Init();
  if (!ok(r)) {
    // Drops the sole reference, so the destructor frees whatever Init had created before it
    // failed.
    graph->Release();
    return r;
  }
  *stream = graph;
  return kOk;
}

Stream::Stream(StreamLayerMode mode) : mode_(mode) {}

// The players were handed bare pointers to the demultiplexer handles, so their references are
// dropped before the handles are destroyed.
Stream::~Stream() {
  if (sd_rec_) sd_rec_->Release();
  if (main_) main_->Release();
  if (sub_) sub_->Release();
  if (fs_rec_) fs_rec_->Release();
  demux_rec_.reset();
  demux_.reset();
  source_.Release();
  tuner_.Release();
}

// Modes 1, 3 and 104 get a second demultiplexer handle and a full-segment recorder. createEntities
// asks this for both, so the two exist together in live modes.
bool Stream::hasFullsegRecHandle() const {
  return mode_ == kStreamLayerModeFullseg || mode_ == kStreamLayerModeFullsegWithSub ||
         mode_ == kStreamLayerModeFullseg104;
}

// The entities must exist first, because the build methods dereference sd_rec_ or fs_rec_ without
// a check. Modes 1, 2 and 100 to 104 share buildCommon.
uint32_t Stream::Init() {
  uint32_t r = createEntities();
  if (!ok(r)) return r;
  switch (mode_) {
    case kStreamLayerModeFullsegWithSub:
      return buildFullsegOneseg();
    case kStreamLayerModeTmm:
      return buildTmm();
    case kStreamLayerModeOnesegFile:
      return buildOnesegPlayback();
    case kStreamLayerModeFullsegFile:
      return buildFullsegPlayback();
    default:
      return isKnown(mode_) ? buildCommon() : kNotPresent;
  }
}

// Creates what the mode needs, without any player. An unknown mode, including 0, is refused before
// anything is allocated.
uint32_t Stream::createEntities() {
  if (!isKnown(mode_)) return kBadArgument;
  demux_.reset(DemuxDeviceHandle::CreateInstance());
  if (!demux_) return kNoMemory;
  if (hasFullsegRecHandle()) {
    demux_rec_.reset(DemuxDeviceHandle::CreateInstance());
    if (!demux_rec_) return kNoMemory;
  }
  if (mode_ == kStreamLayerModeFullsegFile) {
    // No playback device exists on this platform, so none is asked for.
    fs_rec_ = FSRecControl::CreateInstance();
    if (!fs_rec_) return kNoMemory;
  } else {
    sd_rec_ = SdControl::CreateInstance();
    if (!sd_rec_) return kNoMemory;
    if (hasFullsegRecHandle()) {
      fs_rec_ = FSRecControl::CreateInstance();
      if (!fs_rec_) return kNoMemory;
    }
  }
  if (isLive(mode_)) {
    LocalTunerSource* live = LocalTunerSource::CreateInstance();
    if (live == nullptr) return kNoSource;
    // source_ takes over the reference from the factory; live stays usable below because source_
    // keeps the object alive.
    source_.Attach(static_cast<IStreamSource*>(live));
    ILocalTunerSource* tuner_source = nullptr;
    uint32_t r =
        live->QueryInterface(IID_ILocalTunerSource, reinterpret_cast<void**>(&tuner_source));
    if (!ok(r)) return r;
    // Owns the reference QueryInterface returned and gives it back on each way out of this block,
    // so tuner_source must not be used after it.
    CComPtr<ILocalTunerSource> held;
    held.Attach(tuner_source);
    LocalTuner* tuner = LocalTuner::CreateInstance(tuner_source);
    if (tuner == nullptr) return kNoMemory;
    tuner_.Attach(tuner);
    // Modes 2 and 103 tune one-segment. The one-segment variant 100 is tuned as full-segment, like
    // the other live modes.
    const bool oneseg_tuning =
        mode_ == kStreamLayerModeOneseg || mode_ == kStreamLayerModeOneseg103;
    r = tuner_source->ChangeSegment(oneseg_tuning ? kTunerSegmentOneseg : kTunerSegmentFullseg, 0);
    if (ok(r)) {
      // Remembered for createPlayer, which leaves the source out of the player when the mode is
      // not supported.
      use_source_ = tuner_source->IsStreamSourceSupported(mode_);
      // Transfer is switched on for mode 2, and in other modes when the demultiplexer handle does
      // not support it itself.
      r = tuner_source->EnableTsXfer(mode_ == kStreamLayerModeOneseg ||
                                     !demux_->IsTsXferSupported());
    }
    // The segment and the transfer setting are in place before the source is initialised, and the
    // demultiplexer handles follow only if that succeeded.
    if (ok(r)) r = source_->Init();
    if (ok(r)) {
      void* driver = nullptr;
      tuner_source->GetTunerDriverHandle(&driver);
      r = demux_->Init(DemuxDeviceHandle::InitInfo{});
      if (ok(r) && demux_rec_) r = demux_rec_->Init(DemuxDeviceHandle::InitInfo{});
    }
    return r;
  }
  // In playback the recorder is itself the source. QueryInterface hands out a reference that
  // source_ takes over, separate from the one held in sd_rec_ or fs_rec_.
  void* face = nullptr;
  const uint32_t r = mode_ == kStreamLayerModeOnesegFile
                         ? sd_rec_->QueryInterface(IID_IStreamSource, &face)
                         : fs_rec_->QueryInterface(IID_IStreamSource, &face);
  if (ok(r)) source_.Attach(static_cast<IStreamSource*>(face));
  return r;
}

// Keeps the caption and superimposed-text decoders of a player on the same segment number, 1 or 2.
void Stream::setSegments(StreamPlayer* player, int segment) {
  player->SetCaptionDecoderSegment(segment);
  player->SetTextSuperDecoderSegment(segment);
}

// Wires a single main player and stops at the first failing step. Unlike createPlayer, it passes
// the source on without looking at use_source_.
uint32_t Stream::buildCommon() {
  uint32_t r = StreamPlayer::CreateInstance(mode_, &main_);
  // The pointer decides, not the result. Without a player, a non-error result such as 0x40010002
  // must not be passed on, so it becomes kNoMemory.
  if (!main_) return isError(r) ? r : kNoMemory;
  setSegments(main_, 1);
  if (!source_) return kNotReady;
  r = main_->SetStreamSource(source_);
  if (!ok(r)) return r;
  r = main_->SetDemuxDeviceHandle(demux_.get());
  if (!ok(r)) return r;
  if (demux_rec_) {
    r = main_->SetDemuxDeviceHandleForFullsegRec(demux_rec_.get());
    if (!ok(r)) return r;
  }
  // The query only probes for the interface: its reference is released at once and the player gets
  // the concrete pointer. A recorder without the interface is skipped here, whereas
  // buildFullsegOneseg gives up.
  void* face = nullptr;
  if (ok(sd_rec_->QueryInterface(IID_ISdControl, &face))) {
    static_cast<ISdControl*>(face)->Release();
    r = main_->SetSdControl(sd_rec_);
    if (!ok(r)) return r;
  }
  if (fs_rec_ && ok(fs_rec_->QueryInterface(IID_IFSRecControl, &face))) {
    static_cast<IFSRecControl*>(face)->Release();
    r = main_->SetFSRecControl(fs_rec_);
  }
  return r;
}

// Null fields of the description skip their step, and a failing step skips those after it. The
// player stays in *player even then, so the member it was stored in lets the destructor release
// it.
uint32_t Stream::createPlayer(const PlayerDescription& d, StreamPlayer** player) {
  uint32_t r = StreamPlayer::CreateInstance(d.mode, player);
  if (*player == nullptr) return isError(r) ? r : kNoMemory;
  StreamPlayer* p = *player;
  if (d.source && use_source_) r = p->SetStreamSource(d.source);
  if (ok(r) && d.demux) r = p->SetDemuxDeviceHandle(d.demux);
  if (ok(r) && d.demux_rec) r = p->SetDemuxDeviceHandleForFullsegRec(d.demux_rec);
  if (ok(r) && d.sd) r = p->SetSdControl(d.sd);
  if (ok(r) && d.fs) r = p->SetFSRecControl(d.fs);
  return r;
}

// Both players share demux_. The main one runs as mode 1 with the recording handle and the
// full-segment recorder, the sub one as mode 100 with the one-segment recorder. Both recorders are
// probed before any player is created.
uint32_t Stream::buildFullsegOneseg() {
  void* face = nullptr;
  uint32_t r = sd_rec_->QueryInterface(IID_ISdControl, &face);
  if (!ok(r)) return r;
  static_cast<ISdControl*>(face)->Release();
  r = fs_rec_->QueryInterface(IID_IFSRecControl, &face);
  if (!ok(r)) return r;
  static_cast<IFSRecControl*>(face)->Release();
  PlayerDescription main{kStreamLayerModeFullseg, source_, demux_.get(),
                         demux_rec_.get(),        nullptr, fs_rec_};
  r = createPlayer(main, &main_);
  if (!ok(r)) return r;
  PlayerDescription sub{
      kStreamLayerModeOnesegSub, source_, demux_.get(), nullptr, sd_rec_, nullptr};
  setSegments(main_, 1);
  r = createPlayer(sub, &sub_);
  // Tests the pointer and not r, since createPlayer can fail after the player was made.
  if (sub_) setSegments(sub_, 2);
  return r;
}

uint32_t Stream::buildTmm() {
  void* face = nullptr;
  uint32_t r = sd_rec_->QueryInterface(IID_ISdControl, &face);
  if (!ok(r)) return r;
  static_cast<ISdControl*>(face)->Release();
  // The fields are positional: mode, source, demux, demux_rec, sd, fs. The two nulls leave out the
  // recording handle and the full-segment recorder.
  r = createPlayer({kStreamLayerModeTmm, source_, demux_.get(), nullptr, sd_rec_, nullptr}, &main_);
  if (main_) setSegments(main_, 2);
  return r;
}

uint32_t Stream::buildOnesegPlayback() {
  const uint32_t r = createPlayer(
      {kStreamLayerModeOnesegFile, source_, demux_.get(), nullptr, sd_rec_, nullptr}, &main_);
  if (main_) setSegments(main_, 2);
  return r;
}

// The recorder is left out of the description because it is handed over only after the probe below
// has succeeded.
uint32_t Stream::buildFullsegPlayback() {
  uint32_t r = createPlayer(
      {kStreamLayerModeFullsegFile, source_, demux_.get(), nullptr, nullptr, nullptr}, &main_);
  if (!main_) return r;
  setSegments(main_, 1);
  if (!ok(r)) return r;
  void* face = nullptr;
  r = fs_rec_->QueryInterface(IID_IFSRecControl, &face);
  if (ok(r)) {
    static_cast<IFSRecControl*>(face)->Release();
    r = main_->SetFSRecControl(fs_rec_);
  }
  return r;
}

// Answers for the graph as a whole: the tuner first, then the main player, then the sub player. In
// playback there is no tuner, so a request for it goes on to the players.
uint32_t Stream::QueryInterface(GUID const& iid, void** out) {
  if (out == nullptr) return kBadArgument;
  if (iid == IID_ILocalTuner && tuner_) {
    *out = tuner_.get();
    tuner_->AddRef();
    return kOk;
  }
  if (!main_) return kNoInterface;
  const uint32_t r = main_->QueryInterface(iid, out);
  // Only severity 3 moves on to the sub player; a result such as 0x40010002 from the main player
  // is returned as it is.
  if (r >= 0xC0000000 && sub_) return sub_->QueryInterface(iid, out);
  return r;
}

// The pointer is lent without AddRef, so a caller that keeps it beyond the graph's life needs a
// reference of its own.
uint32_t Stream::GetStreamPlayer(IStreamPlayer** player, bool sub) {
  if (player == nullptr) return kBadArgument;
  if (!sub) {
    *player = main_;
    return kOk;
  }
  if (!sub_) return kNotPresent;
  *player = sub_;
  return kOk;
}

// Before the start the mode is merely stored, and StartStreaming applies it. While started, a
// failed switch leaves segment_mode_ and the tuner as they were, and repeating the current mode
// does not touch the players.
uint32_t Stream::SetSegmentChangeMode(StreamLayerSegmentChangeMode m) {
  uint32_t r = kOk;
  if (m != segment_mode_ && started_) r = applySegmentChangeMode(m);
  if (ok(r)) {
    segment_mode_ = m;
    if (tuner_) tuner_->SetMainSegmentMode(m == 0 || m == 1);
  }
  return r;
}

// True when the sub player is the one heard: mode 3 with segment mode 2 or 3. Elsewhere the main
// player is primary.
bool Stream::subIsPrimary(StreamLayerSegmentChangeMode m) const {
  return mode_ == kStreamLayerModeFullsegWithSub && (m == 2 || m == 3);
}

// Switches in a fixed order: sources, cancelled presentation, sound, stops, then starts.
// segment_mode_ is left to the caller, which is how StopStreaming can apply mode 4 without losing
// the chosen mode.
uint32_t Stream::applySegmentChangeMode(StreamLayerSegmentChangeMode m) {
  if (!started_) return kBadArgument;
  const bool with_sub = mode_ == kStreamLayerModeFullsegWithSub;
  // -1 leaves the sources alone. In mode 3, segment mode 1 gives 2 (full-segment) and 3 gives 1
  // (one-segment); in mode 1, segment mode 1 stays at -1.
  int source = -1;
  if (with_sub) {
    if (m == 0 || m == 1)
      source = 2;
    else if (m == 2 || m == 3)
      source = 1;
    else if (m == 4)
      source = 0;
    else
      return kBadArgument;
  } else if (mode_ == kStreamLayerModeFullseg || mode_ == kStreamLayerModeFullsegFile) {
    source = m == 4 ? 0 : m == 0 ? 2 : -1;
  }
  if (source >= 0) {
    // The answers are not used, so a player that cannot change its audio source does not hold up
    // the switch.
    changeAudioSource(static_cast<AudioSourceType>(source));
    changeVideoSource(static_cast<VideoSourceType>(source));
  }
  // In mode 3, segment mode 2 disables neither player, so both run; 3 disables the main one and 0
  // the sub one. In other modes the main player stops only for 4.
  const bool main_disabled = m == 4 || (with_sub && m == 3);
  const bool sub_disabled = m == 0 || m == 4 || !with_sub;

  uint32_t r = kOk;
  if (main_ && main_->IsStreaming() && main_disabled) r = main_->CancelPresent();
  if (sub_ && sub_->IsStreaming() && sub_disabled) r = sub_->CancelPresent();
  // A failure here returns before the sound and the running streams are changed.
  if (!ok(r)) return r;

  StreamPlayer* primary = subIsPrimary(m) ? sub_ : main_;
  StreamPlayer* secondary = subIsPrimary(m) ? main_ : sub_;
  uint32_t sound = kOk;
  // The secondary player is muted before the primary gets its mute setting, so a switch does not
  // let both be heard at once. It also receives the volume, ready for when it becomes primary.
  if (secondary) {
    sound = secondary->SetMute(true);
    if (ok(sound)) sound = secondary->SetPlayerOrder(false);
    if (ok(sound)) sound = secondary->SetVolume(volume_);
  }
  if (ok(sound) && primary) {
    sound = primary->SetMute(mute_);
    if (ok(sound)) sound = primary->SetPlayerOrder(true);
    if (ok(sound)) sound = primary->SetVolume(volume_);
  }
  // The streams follow the mode whatever the sound output answered: a sound device that failed
  // (none, or one another program holds) must not keep a stopped stream marked as running, which
  // the next start would then skip.
  if (!ok(sound))
    zeph::log::writef(zeph::log::Level::Warning, "StreamGraph",
                      "sound settings for segment mode %d failed: 0x%08X", static_cast<int>(m),
                      static_cast<unsigned>(sound));

  // Stops come before starts, and the argument is true only when the whole graph stops. Streams
  // already in the wanted state are skipped, so r remains a success if nothing had to change.
  if (main_ && main_->IsStreaming() && main_disabled) r = main_->StopStreaming(m == 4);
  if (sub_ && sub_->IsStreaming() && sub_disabled) r = sub_->StopStreaming(m == 4);
  if (main_ && !main_->IsStreaming() && !main_disabled) r = main_->StartStreaming();
  if (sub_ && !sub_->IsStreaming() && !sub_disabled) r = sub_->StartStreaming();
  return r;
}

// The main player is asked first; if it does not support the change or fails, the sub player is
// left alone.
uint32_t Stream::changeAudioSource(AudioSourceType type) {
  if (main_ && !main_->IsAudioSourceChangeSupported()) return kNoSourceChange;
  if (main_) {
    const uint32_t r = main_->ChangeAudioSource(type);
    if (!ok(r)) return r;
  }
  return sub_ ? sub_->ChangeAudioSource(type) : kOk;
}

uint32_t Stream::changeVideoSource(VideoSourceType type) {
  if (main_) {
    const uint32_t r = main_->ChangeVideoSource(type);
    if (!ok(r)) return r;
  }
  return sub_ ? sub_->ChangeVideoSource(type) : kOk;
}

uint32_t Stream::StartStreaming() {
  const bool was = started_;
  // Set before the call below, because applySegmentChangeMode refuses with kBadArgument while it
  // is false. A second start returns kNotReady.
  started_ = true;
  if (was || !main_) return kNotReady;
  return applySegmentChangeMode(segment_mode_);
}

uint32_t Stream::StopStreaming() {
  // If the stop fails, started_ stays true, so a later call tries again. segment_mode_ is
  // unchanged, so the next start resumes the same mode.
  if (main_ && started_ && ok(applySegmentChangeMode(kSegmentChangeNone))) started_ = false;
  // Reports success of the source facility, 0x00020000, whatever the stop answered.
  return kSourceOk;
}

// The one-segment player that is currently presented, or null. In mode 3 the sub player counts
// only while segment mode 2 or 3 shows it.
StreamPlayer* Stream::onesegPlayer() const {
  const bool sub_shown = segment_mode_ == 2 || segment_mode_ == 3;
  if (mode_ == kStreamLayerModeOneseg) return main_;
  if (mode_ == kStreamLayerModeFullsegWithSub && sub_shown) return sub_;
  return nullptr;
}

StreamPlayer* Stream::fullsegPlayer() const {
  const bool sub_shown = segment_mode_ == 2 || segment_mode_ == 3;
  if (mode_ == kStreamLayerModeFullsegFile) return main_;
  if (mode_ == kStreamLayerModeFullsegWithSub && !sub_shown) return main_;
  return nullptr;
}

// Selecting both changes the graph's stored mute flag, and the secondary player stays muted even
// when that flag is cleared. Selecting one segment affects just that player and is not stored, so
// the next applied segment change replaces it.
uint32_t Stream::SetMute(bool mute, StreamLayerSegmentSelection which) {
  if (which == kSegmentSelectionBoth) {
    mute_ = mute;
    StreamPlayer* primary = subIsPrimary(segment_mode_) ? sub_ : main_;
    StreamPlayer* secondary = subIsPrimary(segment_mode_) ? main_ : sub_;
    uint32_t r = kOk;
    if (secondary) r = secondary->SetMute(true);
    if (ok(r) && primary) r = primary->SetMute(mute_);
    return r;
  }
  // Recorded full-segment playback has one player, so a one-segment selection is redirected to it.
  if (mode_ == kStreamLayerModeFullsegFile) which = kSegmentSelectionFullseg;
  StreamPlayer* p = which == kSegmentSelectionOneseg    ? onesegPlayer()
                    : which == kSegmentSelectionFullseg ? fullsegPlayer()
                                                        : nullptr;
  return p ? p->SetMute(mute || mute_) : kOk;  // a muted graph keeps every player muted
}

uint32_t Stream::GetMute(bool* mute) {
  if (mute) *mute = mute_;
  return kOk;
}

// The volume is stored whatever the selection, and applySegmentChangeMode later gives it to both
// players. In mode 3 with segment mode 0, a one-segment request reaches no player now but is kept
// for that.
uint32_t Stream::SetVolume(float volume, StreamLayerSegmentSelection which) {
  volume_ = volume;
  const bool sub_shown = segment_mode_ == 2 || segment_mode_ == 3;
  StreamPlayer* oneseg = mode_ == kStreamLayerModeOneseg                        ? main_
                         : mode_ == kStreamLayerModeFullsegWithSub && sub_shown ? sub_
                                                                                : nullptr;
  // Broader than fullsegPlayer: modes such as 1 and 4 also resolve to the main player here.
  StreamPlayer* fullseg = mode_ == kStreamLayerModeOneseg                        ? nullptr
                          : mode_ == kStreamLayerModeFullsegWithSub && sub_shown ? nullptr
                                                                                 : main_;
  if (mode_ == kStreamLayerModeFullsegFile) which = kSegmentSelectionFullseg;
  uint32_t r = kOk;
  switch (which) {
    case kSegmentSelectionOneseg:
      if (oneseg) r = oneseg->SetVolume(volume);
      break;
    case kSegmentSelectionFullseg:
      if (fullseg) r = fullseg->SetVolume(volume);
      break;
    case kSegmentSelectionBoth:
      if (oneseg) r = oneseg->SetVolume(volume);
      if (fullseg) r = fullseg->SetVolume(volume);
      break;
    default:
      break;
  }
  return r;
}

uint32_t Stream::GetVolume(float* volume) {
  if (volume) *volume = volume_;
  return kOk;
}

// Graphs without a full-segment recorder, such as mode 2, ignore the object and still report
// success.
uint32_t Stream::SetTunerOptionalObjectFS(void* tuner) {
  if (fs_rec_) fs_rec_->SetTunerOptionalObject(tuner);
  return kOk;
}

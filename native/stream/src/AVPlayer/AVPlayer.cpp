/*
 * Builds the stages of one stream player through a factory and drives them as a unit.
 * Elementary-stream samples go to the decoders; decoded blocks come back through static callbacks
 * into Audio() and Picture(), which wait on the sync stage and then render. Both paths follow a
 * state number: 0 drops what arrives, 1 waits for a first block, 2 renders, 3 starts the renderer
 * anew on the next block. Audio() and Picture() hold their state lock while they wait, so control
 * code cancels the sync waits before it takes those locks. Streaming needs Init() first and also
 * ActivateDecoders(true).
 */
#include "native/stream/src/AVPlayer/AVPlayer.h"

#include <sched.h>
#include <time.h>

#include <new>

#include "native/stream/src/Stream/CComPtr.h"

using namespace av_player_result;
using KvlThreadLib::AutoLock;

namespace {

bool ok(uint32_t r) { return IsStreamSuccess(r); }

// The cast widens the seconds before the multiplication, so the product is 64-bit whatever the
// size of tv_sec. Example: 2 s and 500000 ns give 2000000 + 500 = 2000500.
int64_t monotonicUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Settings that follow from the stream mode alone. Init() copies them into the player, and
// subtitle_profile later decides which stored output position StartCaptions() applies: 0 takes the
// fullseg one, 2 the oneseg one.
struct ModeConfig {
  DeviceInitType device;
  int32_t audio_kind, video_codec, video_kind, subtitle_profile, superimpose_profile;
  bool superimpose_used;
};

// Returns false for an unknown mode and leaves *c untouched. Example: modes 2 and 103 give
// subtitle profile 2 with superimpose_used false, so StartCaptions() applies the oneseg position
// and does not start the superimpose decoder.
bool configFor(StreamLayerMode mode, ModeConfig* c) {
  switch (int(mode)) {
    case 0:
      *c = {20, 0, 2, 0, 0, 1, true};
      return true;
    case 1:
    case 104:
      *c = {20, 2, 1, 2, 0, 1, true};
      return true;
    case 2:
    case 103:
      *c = {0, 1, 2, 1, 2, 0, false};
      return true;
    case 4:
      *c = {20, 2, 3, 2, 2, 1, false};
      return true;
    case 50:
      *c = {5, 1, 3, 1, 2, 1, true};
      return true;
    case 51:
      *c = {21, 2, 1, 2, 0, 1, true};
      return true;
    case 100:
      *c = {4, 1, 2, 1, 2, 0, false};
      return true;
    case 101:
    case 102:
      *c = {20, 2, 1, 2, 0, 1, true};
      return true;
    default:
      return false;
  }
}

// The cast yields null for a null decoder as well as for another decoder class, so both are passed
// over without an error.
void setCaptionType(ICaptionDecoder* decoder, int32_t type) {
  if (auto* v = dynamic_cast<CCaptionDecoderVantori*>(decoder)) v->setCaptionType(type);
}

}  // namespace

// Goes through Release() rather than delete, and accepts null.
void AVPlayer::Destroy(AVPlayer* player) {
  if (player) player->Release();
}

// The caller gets null both when memory runs out and when the player is incomplete, and cannot
// tell the two apart.
AVPlayer* AVPlayerFactory::CreateInstance(StreamLayerMode mode) {
  auto* player = new (std::nothrow) AVPlayerKorvel(mode);
  // A player without its device set would use missing parts: none is handed out.
  if (player && !player->IsComplete()) {
    player->Release();
    return nullptr;
  }
  return player;
}

// ---- construction and destruction ----

AVPlayerImple::AVPlayerImple(StreamLayerMode mode) {
  // The locks have to be usable before a stage exists, because stage callbacks such as Audio() and
  // Picture() take them.
  for (auto* l : {&control_lock_, &audio_state_lock_, &video_state_lock_, &video_decode_lock_,
                  &caption_info_lock_, &paused_lock_, &observer_lock_})
    l->Initialize();
  // A constructor cannot return a status, so the outcome is kept in a member.
  construct_result_ = SetStreamLayerMode(mode);
}

// Creates the stages and ties them together, returning the first failure. Stages made before a
// failure stay in the members, where the destructor finds and destroys them.
uint32_t AVPlayerImple::SetStreamLayerMode(StreamLayerMode mode) {
  video_position_set_ = false;
  surface_ = nullptr;
  last_coding_mode_ = -1;
  factory_ = AVDeviceFactory::CreateInstance(mode);
  if (!factory_) return kNoFactory;
  library_ = factory_->CreateAVSharedLibraryHandle();
  device_ = factory_->CreateAVDeviceHandle();
  sync_ = factory_->CreateAVSync();
  video_renderer_ = factory_->CreateVideoRenderer();
  video_decoder_ = factory_->CreateVideoDecoder();
  if (video_decoder_) {
    // The static functions registered here look up the client's own callback when the event
    // arrives, so the client may set or replace it later without registering again with the
    // decoder.
    video_decoder_->SetNotifyVideoDecoderInputBufferInfoCallback(&OnInputBufferInfo, this);
    video_decoder_->SetNotifyVideoClose(&OnVideoClose, this);
    video_decoder_->SetNotifyDmxDrvReleaseBufferFailedCallback(&OnReleaseFailed, this);
    video_decoder_->SetNotifyVideoOpenFailedCallback(&OnVideoOpenFailed, this);
    if (sync_) sync_->SetVideoDecoder(video_decoder_);
  }
  audio_decoder_ = factory_->CreateAudioDecoder();
  audio_renderer_ = factory_->CreateAudioRenderer();
  subtitle_decoder_ = factory_->CreateICaptionDecoder();
  superimpose_decoder_ = factory_->CreateICaptionDecoder();
  // Both caption decoders come from the same factory call; this number tells them which of the two
  // roles they have.
  setCaptionType(subtitle_decoder_, 1);
  setCaptionType(superimpose_decoder_, 2);
  // Everything but the video decoder is needed (a mode whose stage does not exist has none).
  if (!library_ || !device_ || !sync_ || !video_renderer_ || !audio_decoder_ || !audio_renderer_ ||
      !subtitle_decoder_ || !superimpose_decoder_)
    return kNoFactory;
  // The library is initialised before the device, whose setup takes it as an argument. The
  // destructor undoes the two in reverse order.
  const uint32_t r = library_->Init();
  if (!ok(r)) return r;
  return device_->SetupDtvHandle(library_, mode);
}

// Expects streaming to have ended already, which the derived destructor sees to. The device closes
// while the library is still initialised, the surface count is given back while the video decoder
// still exists, and the factory goes last, after everything it made.
AVPlayerImple::~AVPlayerImple() {
  if (device_) {
    device_->Terminate(device_type_);
    device_->CloseDtvHandle(library_);
  }
  if (library_) library_->Terminate();
  if (video_decoder_) video_decoder_->DecrementSurfaceRefCount(surface_);
  ICaptionDecoder::DestroyInstance(subtitle_decoder_);
  ICaptionDecoder::DestroyInstance(superimpose_decoder_);
  VideoRenderer::DestroyInstance(video_renderer_);
  VideoDecoder::DestroyInstance(video_decoder_);
  AudioRenderer::DestroyInstance(audio_renderer_);
  AudioDecoder::DestroyInstance(audio_decoder_);
  AVSync::DestroyInstance(sync_);
  AVDeviceHandle::DestroyInstance(device_);
  AVSharedLibraryHandle::DestroyInstance(library_);
  AVDeviceFactory::DestroyInstance(factory_);
}

// The stop has to happen in this class: StopStreaming() calls the DeviceDependent steps defined
// here, and once this destructor has finished the base destructor can no longer reach them.
AVPlayerKorvel::~AVPlayerKorvel() {
  // The stages' threads call back into the player: stop them while it is whole.
  StopStreaming();
  // StopStreaming() returns early for a player that is not started, so the stages are ended here
  // in that case too.
  Terminate();
}

// Picture() calls the observer under the same lock. Once this returns to another thread, the
// previous observer is not running and is not called again, so what it refers to may be freed.
void AVPlayerImple::SetPresentObserver(PresentObserver observer) {
  AutoLock lock(observer_lock_);
  present_observer_ = std::move(observer);
}

// ---- events ----

void AVPlayerImple::RaiseEvent(StreamLayerEvenType event, void* data, bool needs_context) {
  // Events marked needs_context are dropped while no context is set; the others are raised with a
  // null one. The callback runs on the calling thread, often with a state lock held, and data may
  // point at a local of the caller, so the client has to use it before returning.
  if (!callback_ || (needs_context && !callback_context_)) return;
  callback_(callback_context_, event, data);
}

// ---- Init, Terminate ----

uint32_t AVPlayerImple::Init(StreamLayerMode mode) {
  AutoLock lock(control_lock_);
  // INT64_MIN stands for "no time recorded".
  first_frame_time_ = INT64_MIN;
  ModeConfig c;
  // An unknown mode returns here, before the stored mode and its settings change.
  if (!configFor(mode, &c)) return kBadArgument;
  mode_ = mode;
  device_type_ = c.device;
  audio_kind_ = c.audio_kind;
  video_codec_ = c.video_codec;
  video_kind_ = c.video_kind;
  subtitle_profile_ = c.subtitle_profile;
  superimpose_profile_ = c.superimpose_profile;
  superimpose_used_ = c.superimpose_used;
  device_info_ = {device_type_, library_, &OnDeviceEvent, this};
  const uint32_t r = device_ ? device_->Init(&device_info_) : kNoFactory;
  initialised_ = true;
  // Audio blocks are accepted only after the device has come up; StopAudio() also reads a non-zero
  // state as a decoder that has to be ended.
  if (ok(r)) audio_state_ = 1;
  return r;
}

// Ends the stages without destroying them. Each decoder goes before the renderer it feeds, so that
// no block is delivered to a renderer that has already ended.
uint32_t AVPlayerImple::Terminate() {
  if (video_decoder_) video_decoder_->Terminate();
  if (video_renderer_) video_renderer_->Terminate();
  if (audio_decoder_) audio_decoder_->Terminate();
  if (audio_renderer_) audio_renderer_->Terminate();
  return kOk;
}

// ---- streaming ----

uint32_t AVPlayerImple::PauseStreaming() {
  AutoLock lock(control_lock_);
  return kOk;
}
uint32_t AVPlayerImple::PreprocessStreaming() {
  AutoLock lock(control_lock_);
  return kOk;
}

// Sets only the profile and the callbacks. The other fields must survive, because SetFontData()
// stores the font in the same structure for the next start.
void AVPlayerImple::FillCaptionInfo(CaptionDecoderInitInfo* info, CaptionType profile) {
  info->profile = profile;
  info->info_callback = &OnCaptionInfo;
  info->info_context = this;
  info->decode_callback = &OnCaptionDecode;
  info->decode_context = this;
  info->sound_callback = &OnCaptionSound;
  info->sound_context = this;
  info->event_callback = &OnCaptionEvent;
  info->event_context = this;
}

// Initialises the caption decoders and replays the settings stored by the setters, which may have
// been called long before. Both StartStreaming() and RefreshDecoder() rely on this, since
// StopCaptions() terminates the decoders and they need the whole set again.
void AVPlayerImple::StartCaptions() {
  if (subtitle_decoder_) {
    FillCaptionInfo(&subtitle_info_, subtitle_profile_);
    subtitle_decoder_->Init(subtitle_info_);
    if (subtitle_profile_ == 0 || subtitle_profile_ == 2) {
      subtitle_decoder_->SetViewMode(mode_);
      subtitle_decoder_->EnableRendering(subtitle_enabled_);
      subtitle_decoder_->SetLanguage(subtitle_language_);
      subtitle_decoder_->StartStreaming();
      // A position is applied only if the caller has given one, and only the kind that fits the
      // profile. One of the other kind stays stored and has no effect in this mode.
      if (subtitle_profile_ == 0 && fullseg_subtitle_.set)
        subtitle_decoder_->SetFullsegOutputPosition(
            fullseg_subtitle_.surface, fullseg_subtitle_.rect, fullseg_subtitle_.layout);
      if (subtitle_profile_ == 2 && oneseg_subtitle_.set)
        subtitle_decoder_->SetOnesegSubtitleOutputPosition(
            oneseg_subtitle_.surface, oneseg_subtitle_.rect, oneseg_subtitle_.layout,
            oneseg_subtitle_.first, oneseg_subtitle_.second);
    }
  }
  // Records whether the superimpose decoder was really started, so that StopCaptions() does not
  // stop one that the mode leaves idle.
  superimpose_running_ = false;
  if (superimpose_used_ && superimpose_decoder_) {
    FillCaptionInfo(&superimpose_info_, superimpose_profile_);
    superimpose_decoder_->Init(superimpose_info_);
    superimpose_decoder_->SetViewMode(mode_);
    superimpose_decoder_->EnableRendering(superimpose_enabled_);
    superimpose_decoder_->SetLanguage(superimpose_language_);
    superimpose_decoder_->StartStreaming();
    superimpose_running_ = true;
    if (fullseg_superimpose_.set)
      superimpose_decoder_->SetFullsegOutputPosition(
          fullseg_superimpose_.surface, fullseg_superimpose_.rect, fullseg_superimpose_.layout);
  }
}

// Streaming stops first, then the subtitle wait is cancelled so that nothing stays blocked in
// SyncForSubtitle(), and only then are the decoders terminated. The subtitle wait is left
// cancelled: whoever starts captions again has to restart it first, as RefreshDecoder() and
// StartStreaming() do.
void AVPlayerImple::StopCaptions() {
  if (subtitle_decoder_) subtitle_decoder_->StopStreaming();
  if (superimpose_running_ && superimpose_decoder_) superimpose_decoder_->StopStreaming();
  superimpose_running_ = false;
  if (sync_) sync_->Cancel(kAVSyncTypeSubtitle);
  if (subtitle_decoder_) subtitle_decoder_->Terminate();
  if (superimpose_decoder_) superimpose_decoder_->Terminate();
}

// Starting twice does nothing. Before activation the request is only remembered and still answered
// with kOk, so success does not mean that the stages run; ActivateDecoders(true) then carries out
// the start.
uint32_t AVPlayerImple::StartStreaming() {
  AutoLock lock(control_lock_);
  if (started_) return kOk;
  if (!activated_) {
    start_pending_ = true;
    return kOk;
  }
  sync_->Init(&sync_info_);
  sync_->SetAudioRenderer(audio_renderer_);
  if (mode_ != kStreamLayerModeFullsegFile) sync_->SetDelay(kAVSyncTypeClock, 500);
  // The sync stage gets the audio delay less 250, the renderer gets it whole. With audio_delay_ 0
  // they receive -250 and 0, with 100 they receive -150 and 100.
  sync_->SetDelay(kAVSyncTypeAudio, audio_delay_ - 250);
  // Lifts the cancellations that an earlier StopStreaming() or Pause() left behind.
  for (AVSyncType t : {kAVSyncTypeClock, kAVSyncTypeAudio, kAVSyncTypeVideo, kAVSyncTypeSubtitle})
    sync_->Restart(t);
  StartCaptions();
  audio_renderer_->SetDevice(nullptr);
  audio_renderer_->SetDelay(audio_delay_);
  {
    // Set before the audio decoder is initialised below, because Audio() drops every block that
    // arrives in state 0.
    AutoLock audio(audio_state_lock_);
    audio_state_ = 1;
  }
  // Cleared and filled anew for each start. The renderer handle therefore stays empty until
  // ResetVideo() has initialised the renderer and received one.
  video_decoder_info_ = {};
  video_decoder_info_.decode_type = video_codec_;
  video_decoder_info_.frame_callback = &OnPicture;
  video_decoder_info_.frame_context = this;
  video_decoder_info_.event_callback = &OnVideoEvent;
  video_decoder_info_.event_context = this;
  video_decoder_info_.device_handle = device_;
  video_decoder_info_.surface = surface_;
  video_decoder_info_.quality[0] = quality_[0];
  video_decoder_info_.quality[1] = quality_[1];
  // Only the preparing step. The decoder's real Init() is in ResetVideo(), which goes that far
  // only with a surface.
  if (video_decoder_) video_decoder_->PreInit(&video_decoder_info_);
  audio_decoder_info_ = {};
  audio_decoder_info_.decode_callback = &OnAudio;
  audio_decoder_info_.decode_context = this;
  audio_decoder_info_.update_callback = &OnAudioUpdate;
  audio_decoder_info_.update_context = this;
  audio_decoder_->Init(&audio_decoder_info_);
  audio_decoder_->SetStereoMode(stereo_mode_);
  // A position given before the start opens the video path now; without one it opens when
  // SetVideoOutputPosition() is called. ResetVideo() takes control_lock_ a second time on this
  // thread, so that lock has to be recursive.
  if (video_position_set_) {
    ResetVideo();
    SetVideoOutputPositionDeviceDependent(surface_, fixed1_, fixed2_, in_, dst_, out_, angle_);
  }
  {
    AutoLock video(video_state_lock_);
    // An active decoder waits for its first picture in state 1. Otherwise the state stays as it
    // was: without a surface that is 0, where Picture() drops pictures and SetVideoEs() feeds
    // BgDecode().
    video_state_ = video_decoder_active_ ? 1 : video_state_.load();
    first_frame_pending_ = true;
  }
  StartStreamingDeviceDependent();
  device_->SetAudioSource(audio_source_, !mute_);
  paused_ = false;
  play_time_.Initialize();
  renderer_just_started_ = false;
  started_ = true;
  start_pending_ = false;
  return kOk;
}

// Ends the audio path and leaves audio_state_ at 0. Callers cancel the audio wait first, because
// Audio() holds audio_state_lock_ while it waits in SyncForAudio() and this method would otherwise
// be stuck behind it.
void AVPlayerImple::StopAudio() {
  bool terminate = false;
  {
    // Raised before the lock is requested: Audio() yields the processor when it sees the flag,
    // which gives this thread a better chance at a lock that the delivering thread takes for each
    // block.
    audio_control_in_progress_ = true;
    AutoLock audio(audio_state_lock_);
    if (audio_state_ == 2 || audio_state_ == 3) {
      device_->SetAudioSource(audio_source_, false);
      audio_renderer_->StopRendering();
    }
    // A state of 0 means that the decoder has been ended before, so it is not terminated a second
    // time.
    terminate = audio_state_ != 0;
    audio_state_ = 0;  // blocks the decoder still delivers are dropped
    audio_control_in_progress_ = false;
  }
  if (!terminate) return;
  // Outside the state lock: the decoder's thread may be waiting for that lock to deliver a
  // block, and ending the decoder waits for its thread.
  audio_decoder_->Terminate();
  // The lock is taken again so that the renderer cannot end in the middle of a block that Audio()
  // is rendering.
  AutoLock audio(audio_state_lock_);
  audio_renderer_->Terminate();
}

// Ends the stages in the order waits, audio, video, captions, sync. A remembered start is
// forgotten even when nothing runs, so a later ActivateDecoders(true) does not start a player that
// was stopped meanwhile.
uint32_t AVPlayerImple::StopStreaming() {
  AutoLock lock(control_lock_);
  start_pending_ = false;
  if (!started_) return kOk;
  // The waits end first, so that the stages' threads leave the player's locks.
  sync_->Cancel(kAVSyncTypeClock);
  sync_->Cancel(kAVSyncTypeAudio);
  sync_->Cancel(kAVSyncTypeVideo);
  StopAudio();
  {
    // Called before video_decode_lock_ is requested, because SetVideoEs() holds that lock for the
    // whole of Decode().
    if (video_decoder_) video_decoder_->CancelDecode();
    AutoLock decode(video_decode_lock_);
    if (video_state_ == 2 || video_state_ == 3) StopVideoRenderingDeviceDependent();
    // State 1 counts too: the decoder has been initialised there although no picture has been
    // rendered.
    if (video_state_ != 0) CloseVideoDeviceDependent();
    // The state lock is taken inside the decode lock. Code that holds both has to keep this order.
    AutoLock video(video_state_lock_);
    video_state_ = 0;
    video_decoder_active_ = false;
  }
  StopCaptions();
  sync_->Terminate();
  sync_->SetAudioRenderer(nullptr);
  if (video_decoder_) video_decoder_->PostTerminate();
  StopStreamingDeviceDependent();
  // The rate is held in tenths, so 10 is normal speed.
  play_rate_ = 10;
  paused_ = false;
  play_time_.Initialize();
  started_ = false;
  return kOk;
}

// The clock wait is left alone. The three cancelled waits stay cancelled until something restarts
// them, such as Play() or RefreshDecoder().
uint32_t AVPlayerImple::CancelPresent() {
  sync_->Cancel(kAVSyncTypeSubtitle);
  sync_->Cancel(kAVSyncTypeAudio);
  sync_->Cancel(kAVSyncTypeVideo);
  return kOk;
}

// The waits end before the decoders are cancelled, so that a thread waiting to present can return
// to its decoder. The result is that of the audio decoder alone.
uint32_t AVPlayerImple::ClearBuffers() {
  CancelPresent();
  if (video_decoder_) video_decoder_->CancelDecode();
  return audio_decoder_->CancelDecode();
}

// Closes the video path as far as it was open and opens it again on the current surface. States 2
// and 3 also have a renderer to stop and a sync wait to end, while state 1 has only an initialised
// decoder to close. Without a surface or a decoder the path stays closed in state 0, and that
// still counts as success.
uint32_t AVPlayerImple::ResetVideo() {
  AutoLock lock(control_lock_);
  if (video_state_ == 2 || video_state_ == 3) {
    sync_->Cancel(kAVSyncTypeVideo);
    if (video_decoder_) video_decoder_->CancelDecode();
    StopVideoRenderingDeviceDependent();
    {
      AutoLock decode(video_decode_lock_);
      CloseVideoDeviceDependent();
    }
    // Undoes the cancellation above; otherwise the pictures of the reopened path would meet a
    // cancelled wait.
    sync_->Restart(kAVSyncTypeVideo);
  } else if (video_state_ == 1) {
    AutoLock decode(video_decode_lock_);
    if (video_decoder_) video_decoder_->CancelDecode();
    CloseVideoDeviceDependent();
  }
  {
    AutoLock video(video_state_lock_);
    // From here until the reopening below, late pictures are dropped by Picture() and new input
    // goes to BgDecode().
    video_decoder_active_ = false;
    video_state_ = 0;
    first_frame_pending_ = true;
  }
  if (!surface_ || !video_decoder_) return kOk;
  video_renderer_info_ = {surface_, device_, video_kind_, {quality_[0], quality_[1]}};
  void* handle = nullptr;
  // The renderer comes first because the decoder is initialised with the handle it returns.
  video_renderer_->Init(video_renderer_info_, &handle);
  video_decoder_info_.renderer_handle = handle;
  video_decoder_info_.surface = surface_;
  // Empty when a surface is set before the first StartStreaming(), which is the method that
  // normally fills this structure.
  if (video_decoder_info_.frame_callback == nullptr) {
    video_decoder_info_.decode_type = video_codec_;
    video_decoder_info_.frame_callback = &OnPicture;
    video_decoder_info_.frame_context = this;
    video_decoder_info_.event_callback = &OnVideoEvent;
    video_decoder_info_.event_context = this;
  }
  // The decoder starts again from its next random access point.
  video_decoder_->RestartDecode();
  // Whether the decoder opened is kept in video_decoder_active_ and can be asked through
  // IsVideoDecoderActive(). The state becomes 1 and kOk is returned either way.
  const bool active = ok(video_decoder_->Init(&video_decoder_info_));
  AutoLock video(video_state_lock_);
  video_decoder_active_ = active;
  video_state_ = 1;
  first_frame_pending_ = true;
  // Lets a failure of the newly opened path be reported once more.
  video_failure_reported_ = false;
  return kOk;
}

// Stores the position for later starts and applies it at once. Only a changed surface reopens the
// video path, so moving or scaling the picture on the same surface does not interrupt decoding.
uint32_t AVPlayerImple::SetVideoOutputPosition(void* surface, KvRect in, KvRect dst, KvRect out,
                                               VideoAngle angle) {
  AutoLock lock(control_lock_);
  if (!video_decoder_) return kWrongState;
  void* old = surface_;
  const bool changed = surface != surface_;
  // The new surface is counted before anything uses it, and the old one is released only after
  // ResetVideo() has moved decoder and renderer off it, so neither loses its count while in use.
  if (changed) video_decoder_->IncrementSurfaceRefCount(surface);
  video_position_set_ = true;
  surface_ = surface;
  in_ = in;
  dst_ = dst;
  out_ = out;
  angle_ = angle;
  if (!video_renderer_) return kOk;
  if (changed) {
    ResetVideo();
    video_decoder_->DecrementSurfaceRefCount(old);
  }
  return SetVideoOutputPositionDeviceDependent(surface, fixed1_, fixed2_, in, dst, out, angle);
}

uint32_t AVPlayerImple::GetVideoOutputPosition(void**, KvRect*, KvRect*, KvRect*, VideoAngle*) {
  AutoLock lock(control_lock_);
  return kOk;
}
uint32_t AVPlayerImple::GetFullsegSubtitleOutputPosition(void**, KvRect*, FullsegCaptionLayout*) {
  AutoLock lock(control_lock_);
  return kOk;
}
uint32_t AVPlayerImple::GetFullsegTextSuperOutputPosition(void**, KvRect*, FullsegCaptionLayout*) {
  AutoLock lock(control_lock_);
  return kOk;
}
uint32_t AVPlayerImple::GetOnesegSubtitleOutputPosition(void**, KvRect*, OnesegSubtitleLayout*,
                                                        unsigned*, unsigned*) {
  AutoLock lock(control_lock_);
  return kOk;
}
uint32_t AVPlayerImple::SetAudioDownMix(bool) {
  AutoLock lock(control_lock_);
  return kOk;
}
uint32_t AVPlayerImple::GetAudioDownMix(bool*) {
  AutoLock lock(control_lock_);
  return kOk;
}

// Only stored; the values reach the stages at the next StartStreaming() or ResetVideo().
uint32_t AVPlayerImple::SetVideoQualityOption(bool first, bool second) {
  AutoLock lock(control_lock_);
  quality_[0] = first;
  quality_[1] = second;
  return kOk;
}

// The position is stored before the profile is checked. Even when the answer is kUnsupported it is
// kept, and StartCaptions() uses it once a mode with subtitle profile 0 is set.
uint32_t AVPlayerImple::SetFullsegSubtitleOutputPosition(void* surface, KvRect rect,
                                                         FullsegCaptionLayout layout) {
  AutoLock lock(control_lock_);
  fullseg_subtitle_ = {true, surface, rect, layout, 0, 0};
  if (!subtitle_decoder_) return kOk;
  if (subtitle_profile_ != 0) return kUnsupported;
  subtitle_decoder_->SetFullsegOutputPosition(surface, rect, layout);
  subtitle_decoder_->EnableRendering(subtitle_enabled_);
  return kOk;
}

uint32_t AVPlayerImple::SetFullsegTextSuperOutputPosition(void* surface, KvRect rect,
                                                          FullsegCaptionLayout layout) {
  AutoLock lock(control_lock_);
  fullseg_superimpose_ = {true, surface, rect, layout, 0, 0};
  if (!superimpose_decoder_) return kOk;
  // Both conditions matter: mode 4 has superimpose profile 1 but does not use the superimpose
  // decoder, so it is refused here as well.
  if (!superimpose_used_ || superimpose_profile_ != 1) return kUnsupported;
  superimpose_decoder_->SetFullsegOutputPosition(surface, rect, layout);
  superimpose_decoder_->EnableRendering(superimpose_enabled_);
  return kOk;
}

uint32_t AVPlayerImple::SetOnesegSubtitleOutputPosition(void* surface, KvRect rect,
                                                        OnesegSubtitleLayout layout, unsigned first,
                                                        unsigned second) {
  AutoLock lock(control_lock_);
  oneseg_subtitle_ = {true, surface, rect, layout, first, second};
  if (!subtitle_decoder_) return kOk;
  if (subtitle_profile_ != 2) return kUnsupported;
  subtitle_decoder_->SetOnesegSubtitleOutputPosition(surface, rect, layout, first, second);
  subtitle_decoder_->EnableRendering(subtitle_enabled_);
  return kOk;
}

uint32_t AVPlayerImple::SetTotBcd(TotData tot) {
  if (subtitle_decoder_) subtitle_decoder_->SetTotBcd(tot);
  if (superimpose_decoder_) superimpose_decoder_->SetTotBcd(tot);
  return kOk;
}

// ---- settings ----

uint32_t AVPlayerImple::GetPlayRate(unsigned* tenths) {
  AutoLock lock(control_lock_);
  if (!tenths) return kBadArgument;
  *tenths = play_rate_;
  return kOk;
}

// The three stages are asked in turn, and play_rate_ changes only when all accept. Example: with
// 10 stored and 20 requested, a refusal by the sync stage finds the audio decoder already at 20;
// all three are set to 10 again and the refusal is returned.
uint32_t AVPlayerImple::SetPlayRate(unsigned tenths) {
  AutoLock lock(control_lock_);
  uint32_t r = audio_decoder_->SetPlayRate(tenths);
  if (ok(r)) r = sync_->SetPlayRate(tenths);
  if (ok(r)) r = audio_renderer_->SetPlayRate(tenths);
  if (ok(r)) {
    play_rate_ = tenths;
    return r;
  }
  // A refusal anywhere puts all three back on the stored rate.
  audio_decoder_->SetPlayRate(play_rate_);
  sync_->SetPlayRate(play_rate_);
  audio_renderer_->SetPlayRate(play_rate_);
  return r;
}

uint32_t AVPlayerImple::Play() {
  // Cleared before the stages restart, since Audio() and Picture() would otherwise still discard
  // the first blocks that come through.
  paused_ = false;
  audio_decoder_->RestartDecode();
  for (AVSyncType t : {kAVSyncTypeClock, kAVSyncTypeAudio, kAVSyncTypeVideo, kAVSyncTypeSubtitle})
    sync_->Restart(t);
  if (subtitle_decoder_) subtitle_decoder_->Restart();
  if (superimpose_decoder_) superimpose_decoder_->Restart();
  audio_renderer_->Restart();
  return kOk;
}

// Cancelling releases threads that are blocked in a sync call. From then on paused_ keeps Audio()
// from rendering and makes Picture() drop pictures, apart from the single one that
// PresentOnePicture() asks for. The video decoder itself is not stopped here.
uint32_t AVPlayerImple::Pause() {
  audio_renderer_->Pause();
  if (subtitle_decoder_) subtitle_decoder_->Pause();
  if (superimpose_decoder_) superimpose_decoder_->Pause();
  for (AVSyncType t : {kAVSyncTypeClock, kAVSyncTypeAudio, kAVSyncTypeVideo, kAVSyncTypeSubtitle})
    sync_->Cancel(t);
  paused_ = true;
  audio_decoder_->CancelDecode();
  return kOk;
}

uint32_t AVPlayerImple::Resume() { return kOk; }
uint32_t AVPlayerImple::FastForward(int) { return kOk; }
uint32_t AVPlayerImple::SetPlaybackStartInfo(unsigned, AVPlayer::PlayState) { return kOk; }
bool AVPlayerImple::IsWritingState() { return false; }
uint32_t AVPlayerImple::GetCurrentContentDurationMsec(long long*) { return kOk; }

// The position is kept by play_time_, which is fed by SetPcr() and by the pictures or sound that
// were actually presented.
uint32_t AVPlayerImple::GetCurrentPosition(long long* milliseconds) {
  if (!milliseconds) return kBadArgument;
  *milliseconds = play_time_.GetCurTimeMsec();
  return kOk;
}

uint32_t AVPlayerImple::GetReferenceClock(unsigned long long*) { return 0; }

uint32_t AVPlayerImple::EnableSubtitle(bool on) {
  AutoLock lock(control_lock_);
  subtitle_enabled_ = on;
  if (!subtitle_decoder_) return kOk;
  const uint32_t r = subtitle_decoder_->EnableRendering(on);
  // A decoder that is not initialised yet is no error: the choice is stored above, and
  // StartCaptions() applies it.
  return r == kNotInitialised ? kOk : r;
}

uint32_t AVPlayerImple::EnableTextSuper(bool on) {
  AutoLock lock(control_lock_);
  superimpose_enabled_ = on;
  if (!superimpose_decoder_) return kOk;
  const uint32_t r = superimpose_decoder_->EnableRendering(on);
  // As for subtitles, the stored choice is applied at the next caption start.
  return r == kNotInitialised ? kOk : r;
}

uint32_t AVPlayerImple::SetSubtitleLanguage(LanguageTag tag) {
  AutoLock lock(control_lock_);
  const uint32_t r = subtitle_decoder_ ? subtitle_decoder_->SetLanguage(tag) : kOk;
  // A language is stored if the decoder accepts it or is not initialised yet. If it is refused,
  // the previous language stays in force for later starts.
  if (r != kNotInitialised && !ok(r)) return r;
  subtitle_language_ = tag;
  return kOk;
}

uint32_t AVPlayerImple::SetTextSuperLanguage(LanguageTag tag) {
  AutoLock lock(control_lock_);
  const uint32_t r = superimpose_decoder_ ? superimpose_decoder_->SetLanguage(tag) : kOk;
  if (r != kNotInitialised && !ok(r)) return r;
  superimpose_language_ = tag;
  return kOk;
}

uint32_t AVPlayerImple::GetSubtitleInfo(CaptionInfo* info) {
  if (!info) return kBadArgument;
  AutoLock lock(caption_info_lock_);
  *info = subtitle_caption_info_;
  return kOk;
}

uint32_t AVPlayerImple::GetTextSuperInfo(CaptionInfo* info) {
  if (!info) return kBadArgument;
  AutoLock lock(caption_info_lock_);
  *info = superimpose_caption_info_;
  return kOk;
}

// Kept for the next caption start; the front end of this system draws nothing with it.
uint32_t AVPlayerImple::SetFontData(CaptionFontType, const uint8_t* data, uint32_t length) {
  AutoLock lock(control_lock_);
  for (CaptionDecoderInitInfo* info : {&subtitle_info_, &superimpose_info_}) {
    // Only the pointer is kept, not the bytes, so the caller's buffer has to stay valid for as
    // long as the caption decoders may use it.
    info->font_data = data;
    info->font_length = length;
  }
  return subtitle_decoder_ ? kOk : kNotInitialised;
}

uint32_t AVPlayerImple::SetDualMonoMode(DualMonoMode mode) {
  const uint32_t r = audio_renderer_->SetDualMonoMode(mode);
  // The renderer is asked first, and only a result whose low 16 bits are 1 passes the request on
  // to the decoder; 0x00010001 would do so, for example. Every other result, success or failure,
  // is final.
  if ((r & 0xFFFF) == 1) return audio_decoder_->SetDualMonoMode(mode);
  return r;
}

uint32_t AVPlayerImple::GetDualMonoMode(DualMonoMode* mode) {
  const uint32_t r = audio_renderer_->GetDualMonoMode(mode);
  if ((r & 0xFFFF) != 1) return r;
  const uint32_t d = audio_decoder_->GetDualMonoMode(mode);
  // When renderer and decoder both answer with 1 in the low 16 bits, the mode is reported as
  // kDualMonoBoth, but the decoder's code is still what the caller gets.
  if ((d & 0xFFFF) == 1 && mode) *mode = kDualMonoBoth;
  return d;
}

// Reaches the renderer and the device only while sound is being rendered. In other states the wish
// is just stored, and Audio() applies it when it starts the renderer. If a stage refuses, mute_
// keeps its old value.
uint32_t AVPlayerImple::SetMute(bool mute) {
  audio_control_in_progress_ = true;
  uint32_t r = kOk;
  {
    AutoLock audio(audio_state_lock_);
    if (audio_state_ == 2 && audio_renderer_) {
      r = audio_renderer_->SetMute(mute ? kMuteOn : kMuteOff);
      if (ok(r)) r = device_->SetAudioSource(audio_source_, !mute);
    }
    if (ok(r)) mute_ = mute;
  }
  audio_control_in_progress_ = false;
  return r;
}

uint32_t AVPlayerImple::GetMute(bool* mute) {
  if (!mute) return kBadArgument;
  AutoLock audio(audio_state_lock_);
  *mute = mute_;
  return kOk;
}

uint32_t AVPlayerImple::SetVolume(float volume) {
  audio_control_in_progress_ = true;
  uint32_t r = kOk;
  {
    AutoLock audio(audio_state_lock_);
    if (audio_state_ == 2 && audio_renderer_) {
      // Maps 0.0 to 1.0 onto 0 to 255 and cuts the fraction: 1.0 gives 255, and 0.5 gives 127.5
      // and so 127.
      const int v = int(volume * 255);
      r = audio_renderer_->SetVolume(v, v);
      if (ok(r)) r = device_->SetAudioSource(audio_source_, volume != 0);
    }
    if (ok(r)) volume_ = volume;
  }
  audio_control_in_progress_ = false;
  return r;
}

uint32_t AVPlayerImple::GetVolume(float* volume) {
  if (!volume) return kBadArgument;
  AutoLock audio(audio_state_lock_);
  *volume = volume_;
  return kOk;
}

uint32_t AVPlayerImple::SetAudioDelay(long long milliseconds) {
  const uint32_t r = sync_->SetDelay(kAVSyncTypeAudio, milliseconds);
  audio_renderer_->SetDelay(milliseconds);
  // Kept for the next StartStreaming(), which configures the stages from it again.
  audio_delay_ = milliseconds;
  return r;
}

uint32_t AVPlayerImple::ChangeAudioSource(AudioSourceType source) {
  // Held across all the changes, so that Audio() cannot render a block while some stages are on
  // the new source and others on the old. The caller sees only the result of the last step.
  AutoLock audio(audio_state_lock_);
  audio_source_ = source;
  device_->ChangeAudioSource(source);
  audio_decoder_->ChangeAudioSource(source);
  audio_renderer_->SetAudioSource(source, true);
  return audio_renderer_->ChangeAudioSource(source);
}

uint32_t AVPlayerImple::ChangeVideoSource(VideoSourceType source) {
  return video_renderer_ ? video_renderer_->ChangeVideoSource(source) : kOk;
}

bool AVPlayerImple::IsAudioSourceChangeSupported() {
  return audio_renderer_ && audio_renderer_->IsAudioSourceChangeSupported();
}

uint32_t AVPlayerImple::SetStereoMode(AudioStereoMode mode) {
  // Stored as well as applied, because StartStreaming() and RefreshDecoder() initialise the
  // decoder again and then set this mode anew.
  stereo_mode_ = mode;
  return audio_decoder_ ? audio_decoder_->SetStereoMode(mode) : kWrongState;
}

// ---- elementary-stream input ----

uint32_t AVPlayerImple::SetAudioEs(IMediaSample* sample, bool last) {
  return audio_decoder_->Decode(sample, last);
}

uint32_t AVPlayerImple::SetVideoEs(IMediaSample* sample, bool last) {
  if (!video_decoder_) return kWrongState;
  if (video_state_ != 0) {
    // Keeps ResetVideo() and StopStreaming() from closing the decoder in the middle of a Decode()
    // call.
    AutoLock decode(video_decode_lock_);
    return video_decoder_->Decode(sample, last);
  }
  return video_decoder_->BgDecode(sample, last);
}

// Blocks the calling thread until the caption is due. Samples that arrive while paused are
// discarded and still answered with kOk.
uint32_t AVPlayerImple::SetSubtitleEs(IMediaSample* sample) {
  if (paused_) return kOk;
  uint32_t end = 0;
  if (sample && MediaSucceeded(sample->GetUint32(kGUIDEndOfElementaryStream, &end)) && end) {
    // The end of the caption stream has no time to wait for.
    if (subtitle_decoder_) subtitle_decoder_->Present(sample);
    return kOk;
  }
  const uint32_t r = sync_->SyncForSubtitle(sample);
  if (!ok(r)) return r;
  // Checked a second time because a pause may have begun during the wait above.
  if (!paused_ && subtitle_decoder_) subtitle_decoder_->Present(sample);
  return kOk;
}

uint32_t AVPlayerImple::SetTextSuperEs(IMediaSample* sample) {
  // Superimposed text is presented as it arrives, with neither a sync wait nor a look at paused_.
  return superimpose_decoder_ ? superimpose_decoder_->Present(sample) : kOk;
}

// One clock sample serves three users: the sync stage, the play position and the caption
// time-outs. Only the sync stage's result is returned, and the other two are served even when it
// fails.
uint32_t AVPlayerImple::SetPcr(IMediaSample* sample) {
  const uint32_t r = sync_->SetPcr(sample);
  play_time_.SetTimeStamp(sample);
  long long now = 0;
  if (sample && MediaSucceeded(sample->GetSampleTime(&now))) {
    // The caption front ends time out on the stream's clock.
    for (ICaptionDecoder* d : {subtitle_decoder_, superimpose_decoder_})
      if (auto* front = dynamic_cast<CCaptionDecoderVantori*>(d)) front->CheckTimeOut(now);
  }
  return r;
}

uint32_t AVPlayerImple::GetPcr(unsigned long long* pcr) {
  if (!pcr) return kNullPointer;
  long long value = 0;
  const uint32_t r = sync_->GetPcr(&value);
  // On failure the caller's value is left as it was.
  if (ok(r)) *pcr = static_cast<unsigned long long>(value);
  return r;
}

uint32_t AVPlayerImple::SetCallBack(StreamLayerEventCallback callback, void* context) {
  callback_ = callback;
  callback_context_ = context;
  return kCallbackSet;
}

// ---- audio path ----

void AVPlayerImple::OnAudio(void* context, IMediaSample* sample, bool first) {
  static_cast<AVPlayerImple*>(context)->Audio(sample, first);
}

// Takes one decoded block under audio_state_lock_. In state 0 it is dropped. In any state but 2
// the renderer is first initialised from this very sample, and the state becomes 2. The block then
// waits for its time with the lock still held and is rendered unless the player was paused
// meanwhile.
void AVPlayerImple::Audio(IMediaSample* sample, bool first) {
  const uint64_t run = play_time_.Run();  // as for pictures
  if (audio_control_in_progress_) sched_yield();
  AutoLock audio(audio_state_lock_);
  if (audio_state_ == 0) return;
  if (audio_state_ != 2) {
    AudioRendererInitInfo info;
    info.sample = sample;
    audio_renderer_->Init(&info);
    audio_renderer_->StartRendering();
    // The setters only store their values while nothing is rendered, so mute and volume have to be
    // applied to each freshly initialised renderer.
    audio_renderer_->SetMute(mute_ ? kMuteOn : kMuteOff);
    device_->SetAudioSource(audio_source_, !mute_);
    const int v = int(volume_ * 255.0f);
    audio_renderer_->SetVolume(v, v);
    audio_state_ = 2;
    if (first) RaiseEvent(kStreamEventFirstAudioFrame, nullptr, true);
  }
  if (ok(sync_->SyncForAudio(sample)) && !paused_) {
    audio_renderer_->Render(sample);
    // The position follows the sound only where no picture is to be shown.
    long long time = 0;
    if (video_state_ == 0 && MediaSucceeded(sample->GetSampleTime(&time)))
      play_time_.SetPresented(CFilePlayTime::Presented::kAudio, time, run);
  }
}

void AVPlayerImple::OnAudioUpdate(void* context, const AudioDecoderUpdateInfo* info) {
  auto* self = static_cast<AVPlayerImple*>(context);
  // Raises the event only when the mode changes. last_coding_mode_ begins at -1, so that the first
  // real mode counts as a change.
  if (!info || info->mode == self->last_coding_mode_) return;
  AudioCodingMode mode = info->mode;
  self->last_coding_mode_ = mode;
  self->RaiseEvent(kStreamEventAudioCodingMode, &mode, false);
}

// ---- video path ----

void AVPlayerImple::OnPicture(void* context, IMediaSample* sample) {
  static_cast<AVPlayerImple*>(context)->Picture(sample);
}

// Takes one decoded picture under video_state_lock_ through start of the renderer, sync wait,
// filtering, presentation and reporting. Leaving early keeps renderer_just_started_ set, so the
// first-frame event goes with the first picture that is really presented, not with the first one
// that arrives.
void AVPlayerImple::Picture(IMediaSample* sample) {
  // Read before the pause flag: a picture that passed it before a seek's pause and arrives
  // after the seek is not taken for the new place (the position never goes back within a run).
  const uint64_t run = play_time_.Run();
  AutoLock video(video_state_lock_);
  if (video_state_ == 0) return;
  bool at_once = false;
  if (video_state_ != 2) {
    // State 3 is set by StartSkipDecode() and PresentOnePicture(): the next picture is shown
    // without waiting for its time. The state then becomes 2, so this holds for one picture only.
    at_once = video_state_ == 3;
    video_renderer_->StartRendering(sample);
    video_state_ = 2;
    renderer_just_started_ = true;
  }
  // Read once, so that the whole picture is judged by one value even if a pause or a resume
  // happens during the sync wait.
  const bool paused = paused_;
  if (!at_once && !paused) {
    if (!ok(sync_->SyncForVideo(sample))) return;
  } else if (paused && !at_once) {
    return;
  }
  uint32_t status = 1;
  sample->GetUint32(kBrantDecoderFrameStatus, &status);
  if (mode_ != kStreamLayerModeFullsegFile && status == 0) return;
  if (mode_ == kStreamLayerModeFullsegFile) {
    long long time = INT64_MIN;
    if (!MediaSucceeded(sample->GetSampleTime(&time))) time = INT64_MIN;
    // A paused player gets this far only with a picture shown at once, so this is the still
    // picture asked for by PresentOnePicture().
    const bool held = paused && renderer_just_started_;
    if (held) {
      if (record_first_frame_) first_frame_time_ = time;
      // Such a picture is not shown. Going back to state 3 makes the next one be tried in its
      // place, again without waiting, and its time replaces the one recorded above.
      if (status == 0 && time != INT64_MIN) {
        video_state_ = 3;
        return;
      }
    } else {
      // Drops pictures before the time set by SetFirstPresentFrameTime(). Example: with 5000 set,
      // a picture at 4000 is dropped, and one at 5000 passes and switches the filter off for those
      // after it. A picture without a time counts as INT64_MIN and is dropped too.
      if (first_frame_timing_ != kFirstFrameNone && first_frame_timing_ != kFirstFrameKeep &&
          time < first_frame_time_)
        return;
      first_frame_timing_ = kFirstFrameNone;
      first_frame_time_ = INT64_MIN;
    }
  }
  const uint32_t r = video_renderer_->Present(sample);
  if (r == video_renderer_result::kVideoFailed) {
    // The video path cannot draw: reported once, the sound goes on.
    if (!video_failure_reported_) {
      video_failure_reported_ = true;
      RaiseEvent(kStreamEventVideoOpenError, nullptr, true);
    }
    return;
  }
  {
    long long time = 0;
    if (MediaSucceeded(sample->GetSampleTime(&time)))
      play_time_.SetPresented(CFilePlayTime::Presented::kVideo, time, run);
  }
  {
    AutoLock lock(observer_lock_);
    if (present_observer_) present_observer_(sample, monotonicUs());
  }
  // The value tells the client how the picture came about. A normal start raises 0. A picture
  // shown at once raises 1, preceded by 0 if it is the first since the start or a video reset. So
  // a first PresentOnePicture() on a fresh start gives 0 and 1, and a second one gives only 1.
  if (renderer_just_started_ && callback_ && callback_context_) {
    int32_t zero = 0, one = 1;
    if (!at_once) {
      RaiseEvent(kStreamEventFirstVideoFrame, &zero, true);
      first_frame_pending_ = false;
    } else {
      if (first_frame_pending_) {
        RaiseEvent(kStreamEventFirstVideoFrame, &zero, true);
        first_frame_pending_ = false;
      }
      RaiseEvent(kStreamEventFirstVideoFrame, &one, true);
    }
  }
  renderer_just_started_ = false;
}

void AVPlayerImple::OnVideoEvent(void* context, VideoDecodeEventType event, int32_t* value) {
  auto* self = static_cast<AVPlayerImple*>(context);
  if (!self->callback_) return;
  switch (event) {
    case kVideoDecodeEventAspectRatio:
      // Values other than 0 and 1, and a missing value, are not passed on to the client.
      if (value && (*value == 0 || *value == 1)) {
        int32_t aspect = *value;
        self->RaiseEvent(kStreamEventAspectRatio, &aspect, false);
      }
      break;
    case kVideoDecodeEventMacroblockError:
      self->RaiseEvent(kStreamEventMacroblockError, value, false);
      break;
    case kVideoDecodeEventEndOfStream:
      self->RaiseEvent(kStreamEventEndOfStream, nullptr, true);
      break;
    case kVideoDecodeEventFirstFrame:
      self->RaiseEvent(kStreamEventFirstVideoFrame, nullptr, true);
      break;
  }
}

void AVPlayerImple::OnInputBufferInfo(int* info, int first, int second, int third, void* context) {
  auto* self = static_cast<AVPlayerImple*>(context);
  if (self->input_info_callback_)
    self->input_info_callback_(info, first, second, third, self->input_info_context_);
}
void AVPlayerImple::OnVideoClose(void* context) {
  auto* self = static_cast<AVPlayerImple*>(context);
  if (self->close_callback_) self->close_callback_(self->close_context_);
}
void AVPlayerImple::OnReleaseFailed(void* context) {
  auto* self = static_cast<AVPlayerImple*>(context);
  if (self->release_failed_callback_) self->release_failed_callback_(self->release_failed_context_);
}
void AVPlayerImple::OnVideoOpenFailed(void* context) {
  static_cast<AVPlayerImple*>(context)->RaiseEvent(kStreamEventVideoOpenError, nullptr, true);
}
void AVPlayerImple::OnDeviceEvent(void* context, int32_t, void* data) {
  static_cast<AVPlayerImple*>(context)->Notify(0, data);
}

// ---- caption callbacks ----

uint32_t AVPlayerImple::OnCaptionInfo(void* context, CaptionInfo const& info) {
  auto* self = static_cast<AVPlayerImple*>(context);
  // The copy lets the event be raised after the lock is released, so the client's handler may call
  // GetSubtitleInfo() or GetTextSuperInfo(), which take the same lock.
  CaptionInfo copy = info;
  {
    AutoLock lock(self->caption_info_lock_);
    // Kinds 0 and 2 describe subtitles and kind 1 superimposed text. Another kind is stored
    // nowhere, but the event is still raised for it.
    if (info.kind == 0 || info.kind == 2)
      self->subtitle_caption_info_ = info;
    else if (info.kind == 1)
      self->superimpose_caption_info_ = info;
  }
  self->RaiseEvent(kStreamEventCaptionLanguage, &copy, false);
  return kOk;
}

uint32_t AVPlayerImple::OnCaptionDecode(void* context, IMediaSample* sample) {
  auto* self = static_cast<AVPlayerImple*>(context);
  // The decoder waits on the same subtitle timing as SetSubtitleEs(); StopCaptions() ends the wait
  // by cancelling it.
  return self->sync_ ? self->sync_->SyncForSubtitle(sample) : kNotInitialised;
}

uint32_t AVPlayerImple::OnCaptionSound(void* context, CaptionSoundInfo* info) {
  static_cast<AVPlayerImple*>(context)->RaiseEvent(kStreamEventInternalSound, info, false);
  return kOk;
}

uint32_t AVPlayerImple::OnCaptionEvent(void* context, CaptionEvent event, CaptionType type) {
  if (event != kCaptionEventTimeOut && event != kCaptionEventReceived) return kOk;
  // One event covers both cases, told apart by the second number: for caption type 1 the data is
  // {1, 1} when a caption was received and {1, 0} on a time-out.
  int32_t data[2] = {type, event == kCaptionEventReceived ? 1 : 0};
  static_cast<AVPlayerImple*>(context)->RaiseEvent(kStreamEventCaptionTimeOut, data, false);
  return kOk;
}

// ---- trick play ----

uint32_t AVPlayerImple::RefreshDecoder() {
  // Empties the running stages so that decoding can go on from another place. The video path stays
  // open with its surface and state, and the video decoder is only reset, while the audio and
  // caption decoders are ended and initialised again.
  AutoLock lock(control_lock_);
  // A stopped player stays stopped: starting its decoders here would leave them running
  // without the rest of the player.
  if (!started_) return kWrongState;
  sync_->Cancel(kAVSyncTypeClock);
  sync_->Cancel(kAVSyncTypeAudio);
  sync_->Cancel(kAVSyncTypeVideo);
  if (video_decoder_) video_decoder_->CancelDecode();
  StopAudio();
  if (video_decoder_) {
    // No Decode() call from SetVideoEs() may run between the reset and the restart.
    AutoLock decode(video_decode_lock_);
    video_decoder_->ResetDecode();
    video_decoder_->RestartDecode();
  }
  {
    // StopAudio() left the state at 0. Holding the lock until it is 1 makes an early block from
    // the new decoder wait instead of being dropped.
    AutoLock audio(audio_state_lock_);
    audio_decoder_->Init(&audio_decoder_info_);
    audio_decoder_->SetStereoMode(stereo_mode_);
    audio_state_ = 1;
  }
  sync_->Restart(kAVSyncTypeClock);
  sync_->Restart(kAVSyncTypeAudio);
  sync_->Restart(kAVSyncTypeVideo);
  StopCaptions();
  // StopCaptions() has cancelled the subtitle wait; it must work again before the captions start.
  if (sync_) sync_->Restart(kAVSyncTypeSubtitle);
  StartCaptions();
  return kOk1;
}

// Empties the stages and ends a pause. The times that the play position is counted from are given
// separately, through SetSeekMsec().
uint32_t AVPlayerImple::Seek(AVPlayerSeekReferencePosition, long long) {
  const uint32_t r = RefreshDecoder();
  if (ok(r)) paused_ = false;
  return r;
}

// The refresh comes first because it sets audio_state_ to 1, which would overwrite the 3 set
// below. With state 3 the next picture is shown at once and the next audio block initialises the
// renderer again.
uint32_t AVPlayerImple::StartSkipDecode() {
  AutoLock lock(control_lock_);
  const uint32_t r = RefreshDecoder();
  if (!ok(r)) return r;
  {
    AutoLock audio(audio_state_lock_);
    audio_state_ = 3;
  }
  {
    AutoLock video(video_state_lock_);
    video_state_ = 3;
  }
  paused_ = false;
  return r;
}

// Steps one picture forward and holds there. State 3 lets the next picture through despite the
// pause; showing it sets state 2, and the pictures after that find the player paused and are
// dropped. Sound stays silent because Audio() does not render while paused_ is set.
uint32_t AVPlayerImple::PresentOnePicture() {
  AutoLock lock(control_lock_);
  if (!started_) return kWrongState;
  const uint32_t r = video_decoder_ ? video_decoder_->SkipDecode() : kWrongState;
  {
    AutoLock audio(audio_state_lock_);
    audio_state_ = 3;
  }
  {
    AutoLock video(video_state_lock_);
    video_state_ = 3;
  }
  paused_ = true;
  return r;
}

uint32_t AVPlayerImple::StopSkipDecode() {
  AutoLock lock(control_lock_);
  const uint32_t r = RefreshDecoder();
  if (ok(r)) paused_ = false;
  return r;
}

uint32_t AVPlayerImple::SetSeekMsec(long long base, long long target) {
  play_time_.SetSeekTime(base, target);
  return kOk1;
}

void AVPlayerImple::SetPictureOrigin(long long time) { play_time_.SetPictureOrigin(time); }

void AVPlayerImple::SetIndexOrigin(long long clock) { play_time_.SetIndexOrigin(clock); }

void AVPlayerImple::SetIndexEntry(long long time, long long clock) {
  play_time_.SetIndexEntry(time, clock);
}

uint32_t AVPlayerImple::QueryInterface(GUID const&, void**) { return kNoInterface; }

uint32_t AVPlayerImple::SetVideoPid(unsigned short pid) {
  // Only modes 1 and 101 allow this, although modes 104 and 102 share their settings in
  // configFor().
  if (device_type_ == 20 && (mode_ == 1 || mode_ == 101)) return device_->SetVideoPid(pid);
  return kNotSupported;
}
uint32_t AVPlayerImple::SetAudioPid(unsigned short pid) {
  if (device_type_ == 20 && (mode_ == 1 || mode_ == 101)) return device_->SetAudioPid(pid);
  return kNotSupported;
}
uint32_t AVPlayerImple::SetPcrPid(unsigned short pid) {
  if (device_type_ == 20 && (mode_ == 1 || mode_ == 101)) return device_->SetPcrPid(pid);
  return kNotSupported;
}

uint32_t AVPlayerImple::SetNotifyVideoDecoderInputBufferInfoCallback(
    VideoDecoderInputBufferInfoCallback callback, void* context) {
  input_info_callback_ = callback;
  input_info_context_ = context;
  return kOk;
}
uint32_t AVPlayerImple::SetNotifyVideoCloseCallback(VideoDecoderNotifyCallback callback,
                                                    void* context) {
  close_callback_ = callback;
  close_context_ = context;
  return kOk;
}
uint32_t AVPlayerImple::SetNotifyDmxDrvReleaseBufferFailedCallback(
    VideoDecoderNotifyCallback callback, void* context) {
  release_failed_callback_ = callback;
  release_failed_context_ = context;
  return kOk;
}
uint32_t AVPlayerImple::NotifyVideoBufferFlush() {
  return video_decoder_ ? video_decoder_->NotifyVideoBufferFlush() : kWrongState;
}
uint32_t AVPlayerImple::NotifyVideoPesFilterState(bool on) {
  if (video_decoder_) video_decoder_->NotifyVideoPesFilterState(on);
  return kOk;
}

// Recording and filtering exclude each other: this call clears the filter, and
// SetFirstPresentFrameTime() turns recording off. Both use first_frame_time_, under the lock that
// Picture() holds.
uint32_t AVPlayerImple::EnableRecordFirstPresentFrameTime(bool on) {
  AutoLock video(video_state_lock_);
  record_first_frame_ = on;
  first_frame_timing_ = kFirstFrameNone;
  first_frame_time_ = INT64_MIN;
  return kOk;
}
long long AVPlayerImple::GetFirstPresentFrameTime() {
  AutoLock video(video_state_lock_);
  // INT64_MIN as long as no held picture has been recorded.
  return first_frame_time_;
}
// Arms the filter in Picture(), which acts only in fullseg file mode and disarms itself at the
// first picture that passes.
uint32_t AVPlayerImple::SetFirstPresentFrameTime(AVPlayer::FirstFrameTiming kind, long long time) {
  AutoLock video(video_state_lock_);
  record_first_frame_ = false;
  first_frame_timing_ = kind;
  first_frame_time_ = time;
  return kOk;
}

bool AVPlayerImple::IsVideoDecoderActive() {
  AutoLock video(video_state_lock_);
  return video_decoder_active_;
}

// Lends the decoders to this player or takes them away, and remembers whether it ought to be
// playing. Example: StartStreaming() before activation only sets start_pending_, and true then
// starts the stream. False stops it but leaves the request pending, so the next true starts it
// again.
uint32_t AVPlayerImple::ActivateDecoders(bool on) {
  AutoLock lock(control_lock_);
  if (started_) {
    if (!on) {
      StopStreaming();
      activated_ = false;
      // Set after StopStreaming(), which clears it.
      start_pending_ = true;
    }
  } else if (on && start_pending_) {
    // Has to be set before the call, or StartStreaming() would merely note the request again.
    activated_ = true;
    StartStreaming();
  } else {
    activated_ = on;
  }
  return kOk1;
}

uint32_t AVPlayerImple::SetRecordTsId(unsigned short) { return kOk1; }

uint32_t AVPlayerImple::SetCaptionDecoderSegment(int segment) {
  auto* v = dynamic_cast<CCaptionDecoderVantori*>(subtitle_decoder_);
  // Returned both for a missing decoder and for one of another class.
  if (!v) return kNoDecoder;
  v->setSegment(segment);
  return kOk;
}
uint32_t AVPlayerImple::SetTextSuperDecoderSegment(int segment) {
  auto* v = dynamic_cast<CCaptionDecoderVantori*>(superimpose_decoder_);
  if (!v) return kNoDecoder;
  v->setSegment(segment);
  return kOk;
}

uint32_t AVPlayerImple::ChangeDecodeSkipLevel(bool raise) {
  if (video_decoder_) video_decoder_->ChangeDecodeSkipLevel(raise);
  return kOk;
}
uint32_t AVPlayerImple::SetPlayerOrder(bool first) {
  const uint32_t r = audio_decoder_->SetPlayerOrder(first);
  if (!ok(r) || !video_decoder_) return r;
  return video_decoder_->SetPlayerOrder(first);
}
uint32_t AVPlayerImple::SetRecordState(bool on) {
  if (video_decoder_) video_decoder_->SetRecordState(on);
  return kOk;
}

// ---- AVPlayerKorvel ----

uint32_t AVPlayerKorvel::SetVideoOutputPositionDeviceDependent(void* surface, KvRect const& r1,
                                                               KvRect const& r2, KvRect const& in,
                                                               KvRect const& dst, KvRect const& out,
                                                               VideoAngle angle) {
  return video_renderer_->SetVideoOutputPosition(surface, r1, r2, in, dst, out, angle);
}
// The video decoder was given the renderer's handle, so the renderer ends only after the decoder
// has ended successfully. If the decoder refuses, the renderer is left as it is and the decoder's
// error is returned. ResetVideo() and StopStreaming() call this with video_decode_lock_ held.
uint32_t AVPlayerKorvel::CloseVideoDeviceDependent() {
  if (!video_decoder_) return kOk;
  const uint32_t r = video_decoder_->Terminate();
  if (ok(r)) return video_renderer_->Terminate();
  return r;
}
uint32_t AVPlayerKorvel::StopVideoRenderingDeviceDependent() {
  return video_renderer_->StopRendering();
}
uint32_t AVPlayerKorvel::StartStreamingDeviceDependent() { return kOk; }
uint32_t AVPlayerKorvel::StopStreamingDeviceDependent() { return kOk; }
uint32_t AVPlayerKorvel::Notify(ServiceNotifyType, void*) { return kOk; }

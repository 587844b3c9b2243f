/*
 * Builds and tears down the device layer of a receiver and routes control calls to it. init
 * creates the layer, picks up the clients that the source type calls for and gives the monitor its
 * starting state. After that, a call goes through forward to one of the clients, straight to the
 * monitor, or to the layer or the SLClientBuilder instance. term stops the monitor first, then
 * drops the clients and releases the layer. Calls in between test the stored pointers, so a call
 * made too early or too late gets an error code or has no effect on the layer.
 */
#include "native/control/PD/common/TesselPdLayer/TesselPdLayer.h"

#include "native/control/PD/common/IPDLayer.h"
#include "native/control/PD/common/PdLayer/CPDLayer.h"
#include "native/control/PD/common/SLClient/SLClientBuilder.h"

TesselPdLayer::TesselPdLayer() = default;

// The destructor body runs before the members are destroyed, so the layer is released while the
// settings and component holders whose addresses it was given still exist. Running term a second
// time is harmless to the layer, because the first run leaves pd_layer_ null.
TesselPdLayer::~TesselPdLayer() { term(); }

// Common path of the client calls. The layer is tested before the client, so a call outside init
// and term gives kNotReady whichever client it wants. With the layer up, a null client means the
// source type has none, and the caller's own code for that, missing, is returned. For source type
// 4098, SetRS gives kNotSupported and SdRefresh gives kNotReady. In both early returns op does not
// run, so output arguments stay as the caller left them.
template <class Client, class Op>
uint32_t TesselPdLayer::forward(Client* client, uint32_t missing, Op op) {
  if (!pd_layer_) return zeph::receiver::kNotReady;  // before init and after term
  if (!client) return missing;
  return receiverErrorFromTesselError(op(client));
}

// Only clears the pointers and releases nothing, since they are borrowed. A leftover pointer would
// do harm: addObserver and SetContentPathList test the client itself, not pd_layer_, before
// calling through it.
void TesselPdLayer::forgetClients() {
  stream_layer_client_ = nullptr;
  local_tuner_client_ = nullptr;
  sd_control_client_ = nullptr;
  fs_rec_control_client_ = nullptr;
}

// Members pd_layer_ and layer_ are set only once the layer is initialized and has handed out its
// stream client. Failures before that point release the local layer directly, while later ones go
// through term. Failures are reported as kNotReady, whatever code the failing step gave.
uint32_t TesselPdLayer::init(const ReceiverInitParam& param, ControlSettingLoader& loader) {
  // A second init without term in between is refused and leaves the running layer as it is.
  if (pd_layer_) return zeph::receiver::kNotReady;
  {
    Lock lock(mutex_);
    full_segment_ = param.fullSegment;
    sub_ = param.sub;
  }
  // The layer is given the addresses of members of this object, so it must be released before they
  // are destroyed. The settings go in before Initialize runs.
  auto* layer = new CPDLayer();
  layer->setTranscodeSettings(&transcode_settings_);
  if (zeph::receiver::isError(layer->Initialize(&video_holder_, &audio_holder_, param, loader))) {
    layer->release();
    return zeph::receiver::kNotReady;
  }
  // Every source type needs the stream client, so it is fetched before the switch. Since pd_layer_
  // is still null here, term would not release the layer, and this branch has to do it.
  if (layer->getIStreamLayerClient(&stream_layer_client_) != 0) {
    layer->release();
    forgetClients();
    return zeph::receiver::kNotReady;
  }
  pd_layer_ = layer;
  layer_ = layer;
  // Only the value 1 turns judgment on; with 0 the monitor is left without it.
  if (param.fullSegment == 1) monitor_.enableSegmentJudgment(true);

  // Which optional clients to fetch. A source type that is not listed leaves all three false, and
  // init can still succeed with the stream client alone. Type 260, for example, gets the tuner and
  // SD clients but no FS client, so the FS calls then answer kNotReady.
  bool tuner = false, sd = false, fs = false;
  switch (param.sourceType) {
    case 257:
    case 258:
    case 259:
    case 1284:
    case 20485:
      tuner = sd = fs = true;
      break;
    case 260:
      tuner = sd = true;
      break;
    case 4097:
      sd = true;
      break;
    case 4098:
      fs = true;
      break;
    default:
      break;
  }
  // From here on the layer is stored in the members, so term does the whole cleanup, including
  // clients already fetched. A failure at the FS client, for instance, also takes the tuner client
  // away from the monitor.
  auto fail = [&] {
    term();
    return zeph::receiver::kNotReady;
  };
  if (tuner) {
    if (layer->getILocalTunerClient(&local_tuner_client_) != 0) return fail();
    // The tuner client must be initialized before the monitor is given it, so that a client whose
    // Init failed is not handed over.
    if (zeph::receiver::isError(local_tuner_client_->Init())) return fail();
    monitor_.setLocalTunerClient(local_tuner_client_);
  }
  // The flag is tested first, so the layer is not asked for a client the source type does not use,
  // and its absence is no error.
  if (sd && layer->getISdControlClient(&sd_control_client_) != 0) return fail();
  if (fs && layer->getIFSRecControlClient(&fs_rec_control_client_) != 0) return fail();

  // Done last, after each step that can fail. The second argument is the monitor's suspend flag:
  // types 257 and 1284 start suspended in the one-segment state, 259 starts unsuspended, and the
  // rest, such as 258 or 4098, start suspended in the full-segment state.
  switch (param.sourceType) {
    case 257:
    case 1284:
      monitor_.setSegmentState(SEGMENT_STATE_ONESEG, true, false);
      break;
    case 259:
      // The composite receiver starts with the full segment only and does not hand that
      // state on; judging from one-segment-only would propose leaving a state never entered.
      monitor_.setSegmentState(SEGMENT_STATE_COMPOSITE_FULLSEG, false, false);
      break;
    default:
      monitor_.setSegmentState(SEGMENT_STATE_FULLSEG, true, false);
      break;
  }
  return zeph::receiver::kOk;
}

// The order matters. The monitor works with the tuner client and the layer passed to it, so it has
// to end before either goes away. It is also the cleanup for a failed init, so it copes with
// clients that were not fetched.
uint32_t TesselPdLayer::term() {
  monitor_.term();  // ends the monitor thread (once)
  monitor_.setLocalTunerClient(nullptr);
  // The clients belong to the layer: forget them before it goes.
  forgetClients();
  layer_ = nullptr;
  if (pd_layer_) {
    IPDLayer* layer = pd_layer_;
    // Cleared before the release, so a later term, such as the destructor's after a failed init,
    // finds null and does not release twice.
    pd_layer_ = nullptr;
    layer->release();
  }
  return zeph::receiver::kOk;
}

// Call this after init: the stream client gets the observer only if it already exists, and init
// does not pass observer_ on later. The pointer is kept so that removeObserver can check it. The
// caller still owns the observer and must remove it before destroying it.
uint32_t TesselPdLayer::addObserver(IReceiverObserver* observer) {
  if (!observer) return zeph::receiver::kBadParameter;
  uint32_t r = monitor_.setObserver(observer);
  if (stream_layer_client_) stream_layer_client_->setObserver(observer);
  observer_ = observer;
  return r;
}

uint32_t TesselPdLayer::removeObserver(IReceiverObserver* observer) {
  // Only the observer now registered can be removed. Another pointer, or the same one a second
  // time, is refused with nothing changed.
  if (!observer || observer != observer_) return zeph::receiver::kBadParameter;
  uint32_t r = monitor_.setObserver(nullptr);
  if (stream_layer_client_) stream_layer_client_->setObserver(nullptr);
  observer_ = nullptr;
  return r;
}

// The object goes to the monitor and the builder even when there is no layer. The result speaks
// for the layer alone, so false before init does not mean that the other two were skipped.
bool TesselPdLayer::SetTunerOptionalObject(void* object) {
  monitor_.setTunerOptionalObject(object);
  if (auto builder = SLClientBuilder::getInstance()) builder->SetTunerOptionalObjectFS(object);
  return layer_ ? layer_->SetTunerOptionalObject(object) : false;
}

// Leaves the layer out, so it does not depend on init, and the result is the builder's.
bool TesselPdLayer::SetTunerOptionalObjectFS(void* object) {
  monitor_.setTunerOptionalObject(object);
  if (auto builder = SLClientBuilder::getInstance())
    return builder->SetTunerOptionalObjectFS(object);
  return false;
}

uint32_t TesselPdLayer::selectChannel() { return monitor_.selectChannel(); }

uint32_t TesselPdLayer::startMonitor() {
  // Starts segment judgment only, not antenna monitoring. Call it after init, because the layer
  // pointer is passed as it stands at this moment.
  return monitor_.startMonitor(pd_layer_, DeviceMonitor::MONITOR_SEGMENT);
}

// The layer is switched before the monitor. If the layer refuses, its error is returned and the
// monitor goes on judging from the old state. Without a layer only the flag and the monitor
// change.
uint32_t TesselPdLayer::setSegmentState(SegmentState state, bool suspend) {
  {
    Lock lock(mutex_);
    // The flag is 1 when the state's segment differs from the one the receiver was set up for.
    // With full_segment_ 1, a state that selects the full segment gives 0 and another gives 1;
    // with full_segment_ 0 it is the other way round. The lock ends with this block, so the calls
    // below run without it.
    sub_ = (full_segment_ != 0) != zeph::receiver::selectsFullSegment(state) ? 1 : 0;
  }
  if (layer_) {
    uint32_t r = layer_->setSegmentState(state);
    if (zeph::receiver::isError(r)) return r;
  }
  return monitor_.setSegmentState(state, suspend, true);
}

uint32_t TesselPdLayer::SendFirstFrameDisplayed() { return monitor_.sendFirstFrameDisplayed(); }
uint32_t TesselPdLayer::SendFirstFrameDisplayedOneseg() {
  return monitor_.sendFirstFrameDisplayedOneseg();
}
uint32_t TesselPdLayer::SendMBErrorNum(uint32_t count) { return monitor_.sendMBErrorNum(count); }

// Reports success without a layer too, but the type is not kept, so one set before init is lost.
uint32_t TesselPdLayer::SetTunningType(TunningType type) {
  if (layer_) layer_->setTunningType(type);
  return zeph::receiver::kOk;
}

// Writes to the holder owned by this object, whose address init gives to the layer. It therefore
// needs no layer and can be called before init.
uint32_t TesselPdLayer::setVideoComopnent(const TesselComponent* components, uint32_t count) {
  video_holder_.setComponent(components, count);
  return zeph::receiver::kOk;
}

uint32_t TesselPdLayer::setAudioComopnent(const TesselComponent* components, uint32_t count) {
  audio_holder_.setComponent(components, count);
  return zeph::receiver::kOk;
}

uint32_t TesselPdLayer::setStreamSource(const char*, uint64_t, bool) {
  return zeph::receiver::kNotSupported;
}

// ---- tuner and antenna

uint32_t TesselPdLayer::getAntennaLevel(uint32_t& level) {
  if (!pd_layer_) return zeph::receiver::kNotReady;
  IPDTuner* tuner = nullptr;
  uint32_t r = pd_layer_->queryIPDTuner(&tuner);
  if (r != 0 || !tuner) return receiverErrorFromTesselError(r);
  // The reading goes into a local copy, so a failed one leaves the caller's level unchanged.
  unsigned int value = level;
  r = tuner->getIntensity(&value);
  // The query handed out a reference, which has to be given back whether or not the reading
  // succeeded.
  tuner->release();
  if (zeph::receiver::isSuccess(r)) level = value;
  return receiverErrorFromTesselError(r);
}

// Takes the same route as getAntennaLevel, but the tuner writes to the caller's variable directly.
uint32_t TesselPdLayer::getSynchronous(bool& locked) {
  if (!pd_layer_) return zeph::receiver::kNotReady;
  IPDTuner* tuner = nullptr;
  uint32_t r = pd_layer_->queryIPDTuner(&tuner);
  if (r != 0 || !tuner) return receiverErrorFromTesselError(r);
  r = tuner->getSynchronous(locked);
  tuner->release();
  return receiverErrorFromTesselError(r);
}

// Pastes the call after the client pointer inside a lambda. Capturing by reference is sound
// because forward runs the lambda before it returns. A missing tuner client is a property of the
// source type, hence kNotSupported and not kNotReady.
#define ZEPH_TUNER(call)                                      \
  forward(local_tuner_client_, zeph::receiver::kNotSupported, \
          [&](ILocalTunerClient* c) { return c->call; })
uint32_t TesselPdLayer::getAntennaLevelDetail(uint32_t size, uint8_t* text, uint32_t* length) {
  return ZEPH_TUNER(GetAntennaLevelDetail(size, text, length));
}
uint32_t TesselPdLayer::SetRS(bool on) { return ZEPH_TUNER(SetRS(on)); }
uint32_t TesselPdLayer::SetLog(bool on) { return ZEPH_TUNER(SetLog(on)); }
uint32_t TesselPdLayer::SetAntenna(RDefs_AntennaType type) { return ZEPH_TUNER(SetAntenna(type)); }
uint32_t TesselPdLayer::SetExtLNA(RDefs_LNAMode mode) { return ZEPH_TUNER(SetExtLNA(mode)); }
uint32_t TesselPdLayer::GetAntenna(RDefs_AntennaType* type) { return ZEPH_TUNER(GetAntenna(type)); }
uint32_t TesselPdLayer::GetExtLNA(RDefs_LNAMode* mode) { return ZEPH_TUNER(GetExtLNA(mode)); }
uint32_t TesselPdLayer::GetExternalAntennaExisting(bool* exists) {
  return ZEPH_TUNER(GetExternalAntennaExisting(exists));
}
#undef ZEPH_TUNER

// ---- stream-layer client

#define ZEPH_STREAM(call)                                  \
  forward(stream_layer_client_, zeph::receiver::kNotReady, \
          [&](IStreamLayerClient* c) { return c->call; })
uint32_t TesselPdLayer::SetSurface(SurfaceType type, void* window, const RectPoint& input,
                                   const RectPoint& dest, const RectPoint& output,
                                   uint16_t rotation, CaptionLayout layout, uint32_t background,
                                   uint32_t background_empty) {
  return ZEPH_STREAM(SetSurface(type, window, input, dest, output, rotation, layout, background,
                                background_empty));
}
uint32_t TesselPdLayer::setDualMono(DualMonoType mode) {
  return ZEPH_STREAM(SetDualMonoMode(mode));
}
uint32_t TesselPdLayer::getDualMono(DualMonoType& mode) {
  return ZEPH_STREAM(GetDualMonoMode(mode));
}
uint32_t TesselPdLayer::setAudioDelay(int32_t delay) { return ZEPH_STREAM(SetAudioDelay(delay)); }
uint32_t TesselPdLayer::setMovieQualityImprovement(bool first, bool second) {
  return ZEPH_STREAM(SetMovieQualityImprovement(first, second));
}
uint32_t TesselPdLayer::SetFontData(FontType type, const uint8_t* data, uint32_t length) {
  return ZEPH_STREAM(SetFontData(type, data, length));
}
uint32_t TesselPdLayer::GetCaptionInfo(RDefs_CaptionType type, RDefs_CaptionInfo& info) {
  return ZEPH_STREAM(GetCaptionInfo(type, info));
}
uint32_t TesselPdLayer::SetTOT(uint32_t seconds) { return ZEPH_STREAM(SetTOT(seconds)); }
uint32_t TesselPdLayer::GetPCR(uint64_t* pcr) {
  // Tested ahead of forward, so a null pointer gives kBadParameter even before init.
  if (!pcr) return zeph::receiver::kBadParameter;
  return ZEPH_STREAM(GetPcr(pcr));
}
uint32_t TesselPdLayer::SetAudioStereoMode(uint32_t mode) {
  return ZEPH_STREAM(SetAudioStereoMode(mode));
}
uint32_t TesselPdLayer::GetPmtPid(uint16_t& pid) { return ZEPH_STREAM(GetCurrentPMTPID(pid)); }
uint32_t TesselPdLayer::Seek(SeekReferencePosition reference, int64_t milliseconds) {
  return ZEPH_STREAM(Seek(reference, milliseconds));
}
uint32_t TesselPdLayer::FastForward(int32_t seconds_per_step) {
  return ZEPH_STREAM(FastForward(seconds_per_step));
}
uint32_t TesselPdLayer::Pause() { return ZEPH_STREAM(Pause()); }
uint32_t TesselPdLayer::Play() { return ZEPH_STREAM(Play()); }
uint32_t TesselPdLayer::GetCurrentPosition(int64_t* milliseconds) {
  return ZEPH_STREAM(GetCurrentPosition(milliseconds));
}
uint32_t TesselPdLayer::SetPlayRate(int32_t rate) { return ZEPH_STREAM(SetPlayRate(rate)); }
uint32_t TesselPdLayer::GetStopStreamingPosition(int64_t* milliseconds) {
  return ZEPH_STREAM(GetStopStreamingPosition(milliseconds));
}
uint32_t TesselPdLayer::SetResumePosition(SeekReferencePosition reference, int64_t milliseconds) {
  return ZEPH_STREAM(SetResumePosition(reference, milliseconds));
}
uint32_t TesselPdLayer::SetFullsegInitializePath(const char* path) {
  return ZEPH_STREAM(SetFullsegInitializePath(path));
}
uint32_t TesselPdLayer::SetStartStreamingState(int64_t position, bool on) {
  return ZEPH_STREAM(SetStartStreamingState(position, on));
}
#undef ZEPH_STREAM

// Goes to the builder and not to this object's stream client, so init is not required. Here
// kNotReady means that there is no builder instance. The same holds for setVolume.
uint32_t TesselPdLayer::setMute(bool mute, uint32_t selection) {
  auto builder = SLClientBuilder::getInstance();
  if (!builder) return zeph::receiver::kNotReady;
  return receiverErrorFromTesselError(builder->SetMute(mute, selection));
}

uint32_t TesselPdLayer::setVolume(float volume, uint32_t selection) {
  auto builder = SLClientBuilder::getInstance();
  if (!builder) return zeph::receiver::kNotReady;
  return receiverErrorFromTesselError(builder->SetVolume(volume, selection));
}

// ---- recorders

#define ZEPH_SD(call)                                    \
  forward(sd_control_client_, zeph::receiver::kNotReady, \
          [&](ISdControlClient* c) { return c->call; })
uint32_t TesselPdLayer::SdInitialize(const char* path) { return ZEPH_SD(Initialize(path)); }
// term does not make this call itself, and after term it can only answer kNotReady, so a caller
// that needs it must make it first.
uint32_t TesselPdLayer::SdUnInitialize() { return ZEPH_SD(UnInitialize()); }
uint32_t TesselPdLayer::GetSdCardLimitedState(RDefs_SdCardLimitedInfo* info, StorageType storage) {
  return ZEPH_SD(GetSDCardLimitedState(info, storage));
}
uint32_t TesselPdLayer::SdRefresh(StorageType storage) { return ZEPH_SD(Refresh(storage)); }
uint32_t TesselPdLayer::GetSdCardState(RDefs_SdCardInfo* info) {
  return ZEPH_SD(GetSDCardState(info));
}
uint32_t TesselPdLayer::GetSdNumOfProgram(uint32_t* count) {
  return ZEPH_SD(GetNumOfProgram(count));
}
uint32_t TesselPdLayer::GetSdProgramInfo(uint32_t index, RDefs_SdProgramInfo* info) {
  return ZEPH_SD(GetProgramInfo(index, info));
}
uint32_t TesselPdLayer::SetSdNewTitleName(uint64_t index, RDefs_SdExtInfo* title) {
  return ZEPH_SD(SetNewTitleName(index, title));
}
uint32_t TesselPdLayer::DeleteSdProgram(uint32_t index, StorageType storage) {
  return ZEPH_SD(DeleteProgram(index, storage));
}
uint32_t TesselPdLayer::SetSdWriteProtect(uint32_t index, StorageType storage,
                                          RDefs_WriteProtectType protect) {
  return ZEPH_SD(SetWriteProtect(index, storage, protect));
}
uint32_t TesselPdLayer::SetSdProgramNo(uint32_t index, StorageType storage, uint16_t& number) {
  return ZEPH_SD(SetProgramNo(index, storage, number));
}
// Check the return value before reading result or error: when forward returns early, neither has
// been written.
uint32_t TesselPdLayer::StartSdRecord(RDefs_SdRecordStartInfo* info, int* result,
                                      StorageType storage, RDefs_SDRecStartErrorType* error) {
  return ZEPH_SD(StartRecord(info, result, storage, error));
}
uint32_t TesselPdLayer::StopSdRecord(RDefs_SdRecordEndInfo* info, StorageType storage) {
  return ZEPH_SD(StopRecord(info, storage));
}
#undef ZEPH_SD

// Separate from the SD client: type 4097 has SD but no FS client, and 4098 the reverse.
#define ZEPH_FS(call)                                        \
  forward(fs_rec_control_client_, zeph::receiver::kNotReady, \
          [&](IFSRecControlClient* c) { return c->call; })
uint32_t TesselPdLayer::FSInitialize(RDefs_FSRecInitInfo* info) {
  return ZEPH_FS(Initialize(info));
}
uint32_t TesselPdLayer::FSUnInitialize() { return ZEPH_FS(UnInitialize()); }
uint32_t TesselPdLayer::GetFSDeviceLimitedState(RDefs_SdCardLimitedInfo* info,
                                                StorageType storage) {
  return ZEPH_FS(GetDeviceLimitedState(info, storage));
}
uint32_t TesselPdLayer::FSRefresh(StorageType storage) { return ZEPH_FS(Refresh(storage)); }
uint32_t TesselPdLayer::GetFSDeviceState(RDefs_SdCardInfo* info) {
  return ZEPH_FS(GetDeviceState(info));
}
uint32_t TesselPdLayer::GetFSNumOfProgram(uint32_t* count) {
  return ZEPH_FS(GetNumOfProgram(count));
}
uint32_t TesselPdLayer::GetFSProgramInfo(uint32_t index, RDefs_FSRecProgramInfo* info) {
  return ZEPH_FS(GetProgramInfo(index, info));
}
uint32_t TesselPdLayer::SetFSNewTitleName(uint32_t index, RDefs_SdExtInfo* title) {
  return ZEPH_FS(SetNewTitleName(index, title));
}
uint32_t TesselPdLayer::DeleteFSProgram(uint32_t index, StorageType) {
  return ZEPH_FS(DeleteProgram(index, 1));  // always the main storage
}
uint32_t TesselPdLayer::SetFSWriteProtect(uint32_t index, StorageType storage,
                                          RDefs_WriteProtectType protect) {
  return ZEPH_FS(SetWriteProtect(index, storage, protect));
}
// Ignores the caller's storage and passes 1, as DeleteFSProgram does, while SetFSWriteProtect
// passes the storage on.
uint32_t TesselPdLayer::SetFSProgramNo(uint32_t index, StorageType, uint16_t* number) {
  return ZEPH_FS(SetProgramNo(index, 1, number));
}
uint32_t TesselPdLayer::StartFSRecord(RDefs_FSRecStartInfo* info, int* result, StorageType storage,
                                      RDefs_FSRecStartErrorType* error) {
  return ZEPH_FS(StartRecord(info, result, storage, error));
}
uint32_t TesselPdLayer::StopFSRecord(RDefs_FSRecEndInfo* info) { return ZEPH_FS(StopRecord(info)); }
#undef ZEPH_FS

// Gives the list to whichever recorder clients exist and keeps no copy, so it has to be called
// again after each init. The result is kOk even when there is no recorder client.
uint32_t TesselPdLayer::SetContentPathList(const ContentPathList& folders) {
  if (sd_control_client_) sd_control_client_->SetContentPathList(folders);
  if (fs_rec_control_client_) fs_rec_control_client_->SetContentPathList(folders);
  return zeph::receiver::kOk;
}

/*
 * Builds one receiver's clients and components, hands them out, and deletes retired section
 * filters on a thread of its own. Initialize gets a builder, creates the clients the source type
 * calls for and only then the components, so a set streamer_ marks a completed start. Queries
 * return a component with an added reference, while the client getters lend a pointer the layer
 * goes on owning. The copied receiver parameters sit behind param_mutex_ and the filter queue
 * behind dispose_mutex_. The thread is started by the constructor and told to stop by the
 * destructor.
 */
#include "native/control/PD/common/PdLayer/CPDLayer.h"

#include "native/control/PD/LocalTuner/SLClient/ILocalTunerClient.h"
#include "native/control/PD/common/PdLayer/CPDComponents.h"
#include "native/control/PD/common/PdResult.h"
#include "native/control/PD/common/SLClient/IRecControlClient.h"
#include "native/control/PD/common/SLClient/IStreamLayerClient.h"
#include "native/control/PD/common/SLClient/SLClientBuilder.h"
#include "native/control/PD/common/SLClient/SLClientResult.h"

namespace {

// The stream-layer client has no flag here, because Initialize creates it before it looks at the
// source type.
struct ClientSet {
  bool local_tuner, sd_control, fs_rec_control;
};

// Which clients a source type has; false for a type the layer refuses.
bool clientsOf(uint32_t source_type, ClientSet* set) {
  // Type 260 lacks the full-segment recorder, and 4097 and 4098 have one recorder each and no
  // tuner. An unlisted value such as 261 returns false and leaves *set as it was.
  switch (source_type) {
    case 257:
    case 258:
    case 259:
    case 1284:
    case 20485:
      *set = {true, true, true};
      return true;
    case 260:
      *set = {true, true, false};
      return true;
    case 4097:
      *set = {false, true, false};
      return true;
    case 4098:
      *set = {false, false, true};
      return true;
    default:
      return false;
  }
}

}  // namespace

CPDLayer::CPDLayer() {
  // Must come before run, because the new thread may wait on the signal at once.
  dispose_signal_.reset();
  run(PRIORITY_4);
}

CPDLayer::~CPDLayer() {
  {
    Lock lock(dispose_mutex_);
    // Set under the mutex and before the signal, so a task woken by it sees the flag and can leave
    // once the queue is empty.
    stopping_ = true;
  }
  dispose_signal_.set();
  terminate(0xFFFFFFFF);

  // The layer's own references; a component the engine still holds lives on.
  auto drop = [](auto*& component) {
    // The pointers are still null when Initialize never got as far as the components.
    if (component) component->release();
    component = nullptr;
  };
  drop(streamer_);
  drop(recorder_);
  drop(video_decoder_);
  drop(audio_decoder_);
  drop(subtitle_decoder_);
  drop(text_super_decoder_);
  drop(section_demuxer_);
  drop(tuner_);
  drop(video_out_);
  drop(audio_out_);
  drop(mpeg_out_);

  // Reset by hand because the members' own destructors run after this body, which would be after
  // the builder has been terminated.
  sd_control_client_.reset();
  fs_rec_control_client_.reset();
  local_tuner_client_.reset();
  stream_layer_client_.reset();
  SLClientBuilder::Terminate(&builder_, builder_param_);
}

uint32_t CPDLayer::Initialize(ComponentHolder* video, ComponentHolder* audio,
                              const ReceiverInitParam& param, ControlSettingLoader& loader) {
  // streamer_ is assigned only after every client exists, so a failed attempt can be repeated. The
  // repeat keeps builder_ and replaces the clients already made.
  if (streamer_) return zeph::pd::kInitFailed;  // once only
  if (!builder_) {
    if (zeph::slclient::isError(SLClientBuilder::Initialize(param, &builder_)))
      return zeph::pd::kInitFailed;
    // Kept for the destructor, which passes the same parameters to Terminate.
    builder_param_ = param;
  }
  IStreamLayerClient* stream_client = nullptr;
  uint32_t r = builder_->CreateStreamLayerClient(&stream_client, param);
  // A null client counts as a failure even when the result code reports success.
  if (zeph::slclient::isError(r) || !stream_client) return zeph::pd::kInitFailed;
  stream_layer_client_.reset(stream_client);

  {
    Lock lock(param_mutex_);
    source_type_ = param.sourceType;
    full_segment_ = param.fullSegment;
    sub_ = param.sub;
    standard_ = param.standard;
  }

  ClientSet set{};
  // With type 4098, for example, only fs_rec_control is set, so the tuner and one-segment recorder
  // blocks below are skipped.
  if (!clientsOf(param.sourceType, &set)) return zeph::pd::kInitFailed;
  if (set.local_tuner) {
    ILocalTunerClient* client = nullptr;
    r = builder_->CreateLocalTunerClient(&client);
    if (zeph::slclient::isError(r) || !client) return zeph::pd::kInitFailed;
    local_tuner_client_.reset(client);
  }
  if (set.sd_control) {
    ISdControlClient* client = nullptr;
    r = builder_->CreateSdControlClient(&client, param);
    if (zeph::slclient::isError(r) || !client) return zeph::pd::kInitFailed;
    sd_control_client_.reset(client);
  }
  if (set.fs_rec_control) {
    IFSRecControlClient* client = nullptr;
    r = builder_->CreateFSRecControlClient(&client, param);
    if (zeph::slclient::isError(r) || !client) return zeph::pd::kInitFailed;
    fs_rec_control_client_.reset(client);
  }

  // Each component starts with a count of one. That is the layer's own reference, which the
  // destructor drops.
  streamer_ = new CPDStreamer(this);
  recorder_ = new CPDRecorder(this);
  video_decoder_ = new CPDVideoDecoder(this, video);
  audio_decoder_ = new CPDAudioDecoder(this, audio);
  subtitle_decoder_ = new CPDSubtitleDecoder(this);
  text_super_decoder_ = new CPDTextSuperDecoder(this);
  section_demuxer_ = new CPDSectionDemuxer(this, &loader);
  tuner_ = new CPDTuner(this);
  video_out_ = new CPDVideoOutController(this);
  audio_out_ = new CPDAudioOutController(this);
  mpeg_out_ = new CPDMpegOutControl(this);
  return zeph::pd::kOk;
}

// A missing component is reported before a null out is. The reference is added before the pointer
// is handed over, and the caller has to release it.
template <class I, class C>
uint32_t CPDLayer::query(C* component, I** out) {
  if (!component) return zeph::pd::kNotFound;
  if (!out) return zeph::pd::kBadArgument;
  component->addRef();
  *out = component;
  return zeph::pd::kOk;
}

uint32_t CPDLayer::queryIPDStreamer(IPDStreamer** out) { return query(streamer_, out); }
uint32_t CPDLayer::queryIPDRecorder(IPDRecorder** out) { return query(recorder_, out); }
uint32_t CPDLayer::queryIPDVideoDecoder(TesselMediaType, IPDVideoDecoder** out) {
  return query(video_decoder_, out);
}
uint32_t CPDLayer::queryIPDAudioDecoder(TesselMediaType, IPDAudioDecoder** out) {
  return query(audio_decoder_, out);
}
uint32_t CPDLayer::queryIPDSubtitleDecoder(IPDSubtitleDecoder** out) {
  return query(subtitle_decoder_, out);
}
uint32_t CPDLayer::queryIPDTextSuperDecoder(IPDTextSuperDecoder** out) {
  return query(text_super_decoder_, out);
}
uint32_t CPDLayer::queryIPDSectionDemuxer(IPDSectionDemuxer** out) {
  return query(section_demuxer_, out);
}
uint32_t CPDLayer::queryIPDTuner(IPDTuner** out) { return query(tuner_, out); }
uint32_t CPDLayer::queryIPDVideoOutControl(IPDVideoOutControl** out) {
  return query(video_out_, out);
}
uint32_t CPDLayer::queryIPDAudioOutControl(IPDAudioOutControl** out) {
  return query(audio_out_, out);
}
uint32_t CPDLayer::queryIPDMpegOutControl(IPDMpegOutControl** out) { return query(mpeg_out_, out); }

namespace {
// No reference is counted: the unique_ptr stays the owner, so the pointer is good only as long as
// the layer keeps that client.
template <class T>
uint32_t getClient(const std::unique_ptr<T>& client, T** out) {
  if (!client) return zeph::pd::kNotFound;
  if (!out) return zeph::pd::kBadArgument;
  *out = client.get();
  return zeph::pd::kOk;
}
}  // namespace

uint32_t CPDLayer::getIStreamLayerClient(IStreamLayerClient** out) {
  return getClient(stream_layer_client_, out);
}
uint32_t CPDLayer::getINolletClient(INolletClient**) { return zeph::pd::kNotFound; }
uint32_t CPDLayer::getILocalTunerClient(ILocalTunerClient** out) {
  return getClient(local_tuner_client_, out);
}
uint32_t CPDLayer::getISdControlClient(ISdControlClient** out) {
  return getClient(sd_control_client_, out);
}
uint32_t CPDLayer::getIFSRecControlClient(IFSRecControlClient** out) {
  return getClient(fs_rec_control_client_, out);
}

// Type 259 follows full_segment_: 0 gives true, 1 gives false. The other accepted types, 258, 260,
// 4098 and 20485, give false.
bool CPDLayer::isOnesegMode() {
  Lock lock(param_mutex_);
  switch (source_type_) {
    case 257:
    case 1284:
    case 4097:
      return true;
    case 259:
      return full_segment_ == 0;
    default:
      return false;
  }
}

bool CPDLayer::isMainMode() {
  Lock lock(param_mutex_);
  return sub_ == 0;
}

// The receiver becomes sub when the state selects the side it does not serve. With full_segment_
// 1, a state that selects full segment leaves sub_ 0, and one that does not makes it 1.
uint32_t CPDLayer::setSegmentState(SegmentState state) {
  bool sub;
  {
    Lock lock(param_mutex_);
    bool full_side = zeph::receiver::selectsFullSegment(state);
    sub_ = (full_segment_ != 0) != full_side ? 1 : 0;
    // Copied out so that the client is called without param_mutex_ held.
    sub = sub_ == 1;
  }
  // The new role is already stored at this point, so isMainMode reflects it even when this returns
  // kWrongState.
  if (!stream_layer_client_) return zeph::pd::kWrongState;
  return stream_layer_client_->setSegmentState(state, sub);
}

// False for source types without a local tuner, such as 4097, and before Initialize has created
// one.
bool CPDLayer::SetTunerOptionalObject(void* object) {
  if (!local_tuner_client_) return false;
  local_tuner_client_->SetTunerOptionalObject(object);
  return true;
}

// Takes over the filter, which the caller must not use or delete afterwards. It is queued before
// the signal, so the woken thread finds it.
void CPDLayer::addFilterToDestroy(CPDSectionFilter* filter) {
  {
    Lock lock(dispose_mutex_);
    dispose_list_.push_back(filter);
  }
  dispose_signal_.set();
}

// Sleeps until signalled, then empties the queue completely, since several filters may have been
// added by then.
unsigned int CPDLayer::task() {
  for (;;) {
    {
      Lock lock(dispose_mutex_);
      // Both conditions are needed: stopping alone would leave filters that are still queued
      // undeleted.
      if (stopping_ && dispose_list_.empty()) break;
    }
    dispose_signal_.wait(0xFFFFFFFF);
    for (;;) {
      CPDSectionFilter* filter = nullptr;
      {
        Lock lock(dispose_mutex_);
        // Leaves the inner loop only; the outer one then tests stopping_ again.
        if (dispose_list_.empty()) break;
        filter = dispose_list_.front();
        dispose_list_.pop_front();
      }
      // Runs outside dispose_mutex_, so a slow destructor does not hold up addFilterToDestroy.
      delete filter;  // unregisters it from the stream player
    }
  }
  return 0;
}

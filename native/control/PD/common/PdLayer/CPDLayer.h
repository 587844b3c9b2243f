// The platform-device layer of one receiver: creates the stream-layer clients and the
// components the ARIB engine queries, keeps the receiver's segment roles and deletes, on its
// own thread, the section filters the engine destroys while the stream runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include "native/control/Main/common/Receiver/ReceiverTypes.h"
#include "native/control/Main/common/utility/rcu_mutex.h"
#include "native/control/PD/common/IPDLayer.h"
#include "native/control/PD/common/PdLayer/CPDUnknown.h"
#include "native/control/PD/common/SLClient/SLClientTypes.h"
#include "native/control/tessel/lib/base/CLSignal.h"
#include "native/control/tessel/lib/base/CLThread.h"

class ComponentHolder;
class ControlSettingLoader;
class TranscodeSettings;
class CPDSectionFilter;
class IStreamLayerClient;
class INolletClient;
class ILocalTunerClient;
class ISdControlClient;
class IFSRecControlClient;
class SLClientBuilder;

// The count comes from CPDUnknown, the queries from IPDLayer and the disposal thread from
// CLThread, whose body is task.
class CPDLayer : public CPDUnknown, public IPDLayer, public CLThread {
 public:
  CPDLayer();  // starts the disposal thread
  // Reached through the release that drops the last reference. It stops the thread first, then
  // drops components, clients and builder in that order.
  ~CPDLayer() override;

  PD_UNKNOWN_FORWARD

  uint32_t Initialize(ComponentHolder* video, ComponentHolder* audio,
                      const ReceiverInitParam& param, ControlSettingLoader& loader);

  // On kOk the caller holds a reference of its own and must release it. On an error nothing is
  // written to out.
  uint32_t queryIPDStreamer(IPDStreamer** out) override;
  uint32_t queryIPDRecorder(IPDRecorder** out) override;
  // The media type selects nothing: the layer has one video decoder and one audio decoder and
  // returns them for every value.
  uint32_t queryIPDVideoDecoder(TesselMediaType type, IPDVideoDecoder** out) override;
  uint32_t queryIPDAudioDecoder(TesselMediaType type, IPDAudioDecoder** out) override;
  uint32_t queryIPDSubtitleDecoder(IPDSubtitleDecoder** out) override;
  uint32_t queryIPDTextSuperDecoder(IPDTextSuperDecoder** out) override;
  uint32_t queryIPDSectionDemuxer(IPDSectionDemuxer** out) override;
  uint32_t queryIPDTuner(IPDTuner** out) override;
  uint32_t queryIPDVideoOutControl(IPDVideoOutControl** out) override;
  uint32_t queryIPDAudioOutControl(IPDAudioOutControl** out) override;
  uint32_t queryIPDMpegOutControl(IPDMpegOutControl** out) override;

  // These lend the client without counting a reference, so the caller must not delete it. A client
  // the source type does not have gives kNotFound.
  virtual uint32_t getIStreamLayerClient(IStreamLayerClient** out);
  virtual uint32_t getINolletClient(INolletClient** out);
  virtual uint32_t getILocalTunerClient(ILocalTunerClient** out);
  virtual uint32_t getISdControlClient(ISdControlClient** out);
  virtual uint32_t getIFSRecControlClient(IFSRecControlClient** out);

  // Depends on the source type and, for 259, on full_segment_; it does not change when
  // setSegmentState switches roles.
  bool isOnesegMode();
  bool isMainMode();
  uint32_t setSegmentState(SegmentState state);
  // The flag is atomic, so it can be read and set from different threads without param_mutex_.
  bool getIsStreaming() const { return streaming_.load(); }
  void setIsStreaming(bool streaming) { streaming_.store(streaming); }
  void setTunningType(TunningType type) { tunning_type_ = type; }
  TunningType getTunningType() const { return tunning_type_; }
  void setTranscodeSettings(TranscodeSettings* settings) { transcode_settings_ = settings; }
  void setObserver(IReceiverObserver*) {}
  bool SetTunerOptionalObject(void* object);
  // Queues a filter for deletion on the layer's thread.
  void addFilterToDestroy(CPDSectionFilter* filter);

 protected:
  // Body of the disposal thread; returns once the layer is stopping and no filter is queued.
  unsigned int task() override;

 private:
  template <class I, class C>
  static uint32_t query(C* component, I** out);

  Mutex param_mutex_;  // the four copied parameters
  // Until Initialize copies the real type, this default makes isOnesegMode return true.
  uint32_t source_type_ = 257;
  // Tested only for zero or nonzero. setSegmentState compares with it but does not change it.
  uint32_t full_segment_ = 0;
  // 0 for main, 1 for sub; first copied from the parameters, then rewritten by each
  // setSegmentState.
  uint32_t sub_ = 0;
  uint32_t standard_ = 0;

  // The component pointers are null until Initialize succeeds, and each then carries one reference
  // of the layer's.
  class CPDStreamer* streamer_ = nullptr;
  class CPDRecorder* recorder_ = nullptr;
  class CPDVideoDecoder* video_decoder_ = nullptr;
  class CPDAudioDecoder* audio_decoder_ = nullptr;
  class CPDSubtitleDecoder* subtitle_decoder_ = nullptr;
  class CPDTextSuperDecoder* text_super_decoder_ = nullptr;
  class CPDSectionDemuxer* section_demuxer_ = nullptr;
  class CPDTuner* tuner_ = nullptr;
  class CPDVideoOutController* video_out_ = nullptr;
  class CPDAudioOutController* audio_out_ = nullptr;
  class CPDMpegOutControl* mpeg_out_ = nullptr;
  TranscodeSettings* transcode_settings_ = nullptr;  // not owned

  std::shared_ptr<SLClientBuilder> builder_;  // this layer's share
  // Belongs to builder_: stored when the builder is first obtained and not replaced by a repeated
  // Initialize.
  ReceiverInitParam builder_param_{};
  std::unique_ptr<IStreamLayerClient> stream_layer_client_;
  // This and the two recorder clients stay null where the source type has no such client.
  std::unique_ptr<ILocalTunerClient> local_tuner_client_;
  std::unique_ptr<ISdControlClient> sd_control_client_;
  std::unique_ptr<IFSRecControlClient> fs_rec_control_client_;

  std::atomic<bool> streaming_{false};
  TunningType tunning_type_ = 0;

  Mutex dispose_mutex_;
  CLSignal dispose_signal_;
  bool stopping_ = false;  // under dispose_mutex_
  // Also under dispose_mutex_. A queued filter belongs to the layer until task deletes it.
  std::deque<CPDSectionFilter*> dispose_list_;
};

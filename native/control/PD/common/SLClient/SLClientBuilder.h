// Builds the stream engine's graph for a receiver and the clients over it. One builder is
// shared by the two halves of a composite (259) receiver; any other receiver gets its own only
// when no builder exists. The last layer that holds the builder deletes it with the graph.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "native/control/Main/common/Receiver/ReceiverTypes.h"
#include "native/stream/src/Stream/StreamInterfaces.h"

class IStreamLayerClient;
class INolletClient;
class ILocalTunerClient;
class ISdControlClient;
class IFSRecControlClient;

class SLClientBuilder {
 public:
  using GraphFactory = uint32_t (*)(StreamLayerMode mode, IStream** stream);

  virtual ~SLClientBuilder();
  SLClientBuilder(const SLClientBuilder&) = delete;
  SLClientBuilder& operator=(const SLClientBuilder&) = delete;

  // Replaces the graph factory (tests and drivers); null restores the stream engine's.
  static void setGraphFactory(GraphFactory factory);

  // Takes a share of the builder for one layer, creating the graph when none exists:
  // 0 with the builder in `out`; 0xC0110002 for the sub half without a builder; 0xC0110022
  // when the graph is not created; 0xC0010020 when a builder of another receiver exists.
  static uint32_t Initialize(const ReceiverInitParam& param, std::shared_ptr<SLClientBuilder>* out);
  // Gives back the share taken by Initialize; the graph goes with the last share.
  static void Terminate(std::shared_ptr<SLClientBuilder>* share, const ReceiverInitParam& param);
  static bool IsAvailable();
  static std::shared_ptr<SLClientBuilder> getInstance();

  static uint32_t CreateNolletClient(INolletClient** out);
  uint32_t CreateLocalTunerClient(ILocalTunerClient** out);
  uint32_t CreateStreamLayerClient(IStreamLayerClient** out, const ReceiverInitParam& param);
  uint32_t CreateSdControlClient(ISdControlClient** out, const ReceiverInitParam& param);
  uint32_t CreateFSRecControlClient(IFSRecControlClient** out, const ReceiverInitParam& param);

  // The graph starts with the first start and stops with the last stop.
  uint32_t StartStreaming();
  uint32_t StopStreaming();
  uint32_t SetSegmentChangeMode(SegmentState state);
  SegmentState GetSegmentChangeMode();
  static StreamLayerSegmentChangeMode ToSegmentChangeMode(SegmentState state);
  uint32_t SetMute(bool mute, uint32_t selection);
  uint32_t SetVolume(float volume, uint32_t selection);
  bool SetTunerOptionalObjectFS(void* object);

  // A stream engine result as a client result (module 0x11).
  static uint32_t GetTesselErrorCode(int32_t status);
  static StreamLayerMode ModeOfSourceType(uint32_t source_type);

 private:
  SLClientBuilder(IStream* graph, uint32_t source_type);
  // The player of this receiver half: the sub player for the one-segment half of 259.
  uint32_t playerFor(const ReceiverInitParam& param, IStreamPlayer** player);

  IStream* graph_;  // one reference
  const uint32_t source_type_;
  uint32_t halves_ = 0;  // bit per full-segment flag of the layers holding a share
  std::mutex mutex_;     // streaming count and segment change mode
  int32_t streaming_count_ = 0;
  SegmentState segment_mode_ = SEGMENT_STATE_COMPOSITE_FULLSEG;
};

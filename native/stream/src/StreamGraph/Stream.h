// The stream graph of one receiving or playback run: the source, the demultiplexer device
// handles, the recorders and one or two stream players, wired by mode; decides which player
// runs and which one is heard and seen.
#pragma once

#include <cstdint>
#include <memory>

#include "native/stream/localTunerSource/LocalTunerSource.h"
#include "native/stream/src/StreamPlayer/StreamPlayer.h"

// Reference-counted owner of all parts of the graph. The players are lent pointers to the
// demultiplexer handles, which this class alone owns.
class Stream : public IStream, public RefCountedObject {
 public:
  explicit Stream(StreamLayerMode mode);

  uint32_t QueryInterface(GUID const& iid, void** out) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  uint32_t GetStreamPlayer(IStreamPlayer** player, bool sub) override;
  uint32_t SetSegmentChangeMode(StreamLayerSegmentChangeMode mode) override;
  uint32_t StartStreaming() override;
  uint32_t StopStreaming() override;
  uint32_t SetMute(bool mute, StreamLayerSegmentSelection which) override;
  uint32_t GetMute(bool* mute) override;
  uint32_t SetVolume(float volume, StreamLayerSegmentSelection which) override;
  uint32_t GetVolume(float* volume) override;
  uint32_t SetTunerOptionalObjectFS(void* tuner) override;

  // Must succeed before any other use; CreateInstance calls it once and releases the graph if it
  // fails.
  uint32_t Init();

 private:
  // Wiring list for createPlayer, where a null pointer means the part is not set. It is filled by
  // position, so reordering the fields would break the callers. The pointers are borrowed from the
  // graph.
  struct PlayerDescription {
    StreamLayerMode mode = kStreamLayerModeNone;
    IStreamSource* source = nullptr;
    DemuxDeviceHandle* demux = nullptr;
    DemuxDeviceHandle* demux_rec = nullptr;
    SdControl* sd = nullptr;
    FSRecControl* fs = nullptr;
  };

  // Private, so a graph can end only through Release.
  ~Stream() override;
  uint32_t createEntities();
  uint32_t buildCommon();
  uint32_t buildFullsegOneseg();
  uint32_t buildTmm();
  uint32_t buildOnesegPlayback();
  uint32_t buildFullsegPlayback();
  uint32_t createPlayer(const PlayerDescription& d, StreamPlayer** player);
  static void setSegments(StreamPlayer* player, int segment);
  uint32_t applySegmentChangeMode(StreamLayerSegmentChangeMode m);
  uint32_t changeAudioSource(AudioSourceType type);
  uint32_t changeVideoSource(VideoSourceType type);
  bool subIsPrimary(StreamLayerSegmentChangeMode m) const;
  StreamPlayer* onesegPlayer() const;
  StreamPlayer* fullsegPlayer() const;
  bool hasFullsegRecHandle() const;

  const StreamLayerMode mode_;
  // The last accepted mode, kept across a stop. It may be set before the start.
  StreamLayerSegmentChangeMode segment_mode_ = kSegmentChangeMainOnly;
  // Gates applySegmentChangeMode: false means changes are only remembered.
  bool started_ = false;
  // The graph-wide flag; a mute for a single segment is not recorded here.
  bool mute_ = false;
  float volume_ = 1.0f;
  // In live modes the tuner source, in playback a second reference to the recorder.
  CComPtr<IStreamSource> source_;
  CComPtr<ILocalTuner> tuner_;
  SdControl* sd_rec_ = nullptr;  // the factories' references
  FSRecControl* fs_rec_ = nullptr;
  std::unique_ptr<DemuxDeviceHandle> demux_;
  std::unique_ptr<DemuxDeviceHandle> demux_rec_;
  StreamPlayer* main_ = nullptr;  // one reference each
  StreamPlayer* sub_ = nullptr;
  // Cleared when the live source does not support the mode; playback leaves it true.
  bool use_source_ = true;
};

// A platform-device layer for tests and drivers: it plays transport streams on a thread of
// its own at a set bit rate, gathers sections and hands them to started, attached filters,
// and records everything the engine asks of tuner, decoders, recorder and output controls.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "native/control/PD/common/IPDLayer.h"

namespace zeph::fakepd {

// What a test reads back of one live filter.
struct FilterInfo {
  uint16_t pid = 0;
  uint8_t table_id = 0;  // byte 0 of the match array
  TesselSectionType type = TesselSectionType_PAT;
  bool started = false;   // registered on its PID
  bool attached = false;  // delivers to its observer
};

struct TunedChannel {
  PdChannel channel{};
  uint32_t mode = 0;  // tuner mode the broadcast type maps to
  bool scan = false;
};

// The objects the layer hands out; a missing one is refused with 0xC0010002.
enum class PdObject {
  kStreamer,
  kRecorder,
  kVideoDecoder,
  kAudioDecoder,
  kSubtitleDecoder,
  kTextSuperDecoder,
  kSectionDemuxer,
  kTuner,
  kVideoOutControl,
  kAudioOutControl,
  kMpegOutControl,
  kCount,
};

class FakePdLayer : public IPDLayer {
 public:
  FakePdLayer();
  ~FakePdLayer() override;
  FakePdLayer(const FakePdLayer&) = delete;
  FakePdLayer& operator=(const FakePdLayer&) = delete;

  // ---- set-up by the test
  // The stream played while the tuner is on `frequency`, with lock and level reported there.
  void setStream(uint32_t frequency, std::vector<uint8_t> ts, bool locked = true,
                 unsigned level = 80);
  // Tunes as the tuner would, without the engine (test convenience).
  void tune(uint32_t frequency);
  // Bits per second of playback; 0 plays as fast as the thread can.
  void setBitRate(uint64_t bits_per_second);
  void setLoop(bool loop);
  void setSectionTimeout(unsigned ms);
  void setOneSegment(bool one_segment);
  // Makes the layer behave as one without a recorder client (PID lists give 0xC0010005).
  void setRecorderClients(bool present);
  // Makes the layer refuse (or give again) one kind of object.
  void setMissing(PdObject object, bool missing);
  // Holds playback where it is (injected sections still go out).
  void pauseDelivery(bool paused);
  // Queues a whole section for the filters on `pid`, delivered on the layer's thread.
  void injectSection(uint16_t pid, const std::vector<uint8_t>& section);
  // Waits until injected sections are out and the stream has been played to its end (or is
  // paused or looping); false when that did not happen within ms.
  bool waitIdle(unsigned ms);
  // Waits until the disposal thread has deleted every filter queued to it.
  bool waitDisposed(unsigned ms);

  // ---- read-back
  std::vector<TunedChannel> tunedChannels() const;
  uint16_t videoPid() const;
  uint16_t audioPid() const;
  uint16_t subtitlePid() const;
  uint16_t textSuperPid() const;
  uint16_t pcrPid() const;
  // The media type of the last video (audio) decoder query; 0xFFFFFFFF before any.
  TesselMediaType videoMediaType() const;
  TesselMediaType audioMediaType() const;
  // Recorder PID lists by kind: 0 video, 1 audio, 2 subtitle, 3 superimpose, 4 DSM-CC;
  // one_segment chooses the recorder client.
  std::vector<uint16_t> recorderPids(int kind, bool one_segment) const;
  uint32_t videoDisplayMask() const;
  uint32_t audioDisplayMask() const;
  std::vector<FilterInfo> liveFilters() const;
  size_t filterCount() const;  // created and not yet deleted
  bool sectionFilteringActive() const;
  unsigned sectionFilteringStarts() const;
  bool streaming() const;
  // Sections handed to observers, per PID and table_id.
  uint64_t deliveredSections(uint16_t pid, uint8_t table_id) const;
  uint64_t deliveredSections() const;
  uint64_t packetsPlayed() const;

  // ---- IPDUnknown: counts references; the test owns the object, nothing deletes itself.
  uint32_t addRef() override { return ++refs_; }
  uint32_t release() override { return --refs_; }
  uint32_t getRefCount() const override { return refs_; }

  // ---- IPDLayer
  uint32_t queryIPDStreamer(IPDStreamer** out) override;
  uint32_t queryIPDRecorder(IPDRecorder** out) override;
  uint32_t queryIPDVideoDecoder(TesselMediaType type, IPDVideoDecoder** out) override;
  uint32_t queryIPDAudioDecoder(TesselMediaType type, IPDAudioDecoder** out) override;
  uint32_t queryIPDSubtitleDecoder(IPDSubtitleDecoder** out) override;
  uint32_t queryIPDTextSuperDecoder(IPDTextSuperDecoder** out) override;
  uint32_t queryIPDSectionDemuxer(IPDSectionDemuxer** out) override;
  uint32_t queryIPDTuner(IPDTuner** out) override;
  uint32_t queryIPDVideoOutControl(IPDVideoOutControl** out) override;
  uint32_t queryIPDAudioOutControl(IPDAudioOutControl** out) override;
  uint32_t queryIPDMpegOutControl(IPDMpegOutControl** out) override;

 private:
  struct Impl;
  std::atomic<uint32_t> refs_{1};
  std::unique_ptr<Impl> impl_;
};

}  // namespace zeph::fakepd

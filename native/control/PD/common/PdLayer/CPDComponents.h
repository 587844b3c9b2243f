// The components the platform-device layer hands to the ARIB engine. Each forwards the
// engine's request to a stream-layer client after checking the layer's state.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "native/control/PD/common/IPDDecoder.h"
#include "native/control/PD/common/IPDOutControl.h"
#include "native/control/PD/common/IPDSectionDemuxer.h"
#include "native/control/PD/common/IPDStreamer.h"
#include "native/control/PD/common/IPDTuner.h"
#include "native/control/PD/common/PdLayer/CPDUnknown.h"

// Only pointers to these types appear below, so the declarations suffice and users of this header
// need not include theirs.
class CPDLayer;
class ComponentHolder;
class ControlSettingLoader;
class ILocalTunerClient;
class IStreamLayerClient;

class CPDStreamer : public CPDUnknown, public IPDStreamer {
 public:
  explicit CPDStreamer(CPDLayer* layer) : layer_(layer) {}
  PD_UNKNOWN_FORWARD
  uint32_t start() override;
  uint32_t stop() override;

 private:
  // A plain pointer without a reference taken here, in this and the other components, so the layer
  // has to outlive them.
  CPDLayer* layer_;
};

class CPDRecorder : public CPDUnknown, public IPDRecorder {
 public:
  explicit CPDRecorder(CPDLayer* layer) : layer_(layer) {}
  PD_UNKNOWN_FORWARD
  uint32_t start() override;
  uint32_t stop() override;
  uint32_t setVideoPid(unsigned int count, unsigned short* pids) override;
  uint32_t setAudioPid(unsigned int count, unsigned short* pids) override;
  uint32_t setSubtitlePid(unsigned int count, unsigned short* pids) override;
  uint32_t setTextSuperPid(unsigned int count, unsigned short* pids) override;
  uint32_t setDsmccPid(unsigned int count, unsigned short* pids) override;

 private:
  // kind is 0 for video, 1 for audio, 2 for subtitles and 3 for superimposed text; any other value
  // selects the DSM-CC list.
  uint32_t setPids(int kind, unsigned int count, const unsigned short* pids);
  CPDLayer* layer_;
};

// setPid of every decoder: dropped before streaming, 0xFFFF clears at any time.
uint32_t pdDecoderSetPid(CPDLayer* layer, uint32_t pid_type, unsigned short pid);

class CPDVideoDecoder : public CPDUnknown, public IPDVideoDecoder {
 public:
  CPDVideoDecoder(CPDLayer* layer, ComponentHolder* holder) : layer_(layer), holder_(holder) {}
  PD_UNKNOWN_FORWARD
  uint32_t setPid(unsigned short pid) override;
  // Reports success without keeping the observer, so no callback comes from this class.
  uint32_t addObserver(IPDVideoDecoderObserver*) override { return 0; }

 private:
  CPDLayer* layer_;
  [[maybe_unused]] ComponentHolder* holder_;
};

// Only the PID reaches the stream layer; the dual-mono mode and the observer are accepted with 0
// and dropped.
class CPDAudioDecoder : public CPDUnknown, public IPDAudioDecoder {
 public:
  CPDAudioDecoder(CPDLayer* layer, ComponentHolder* holder) : layer_(layer), holder_(holder) {}
  PD_UNKNOWN_FORWARD
  uint32_t setPid(unsigned short pid) override;
  uint32_t setDualMono(TesselDualMonoMode) override { return 0; }
  uint32_t addObserver(IPDAudioDecoderObserver*) override { return 0; }

 private:
  CPDLayer* layer_;
  [[maybe_unused]] ComponentHolder* holder_;
};

class CPDSubtitleDecoder : public CPDUnknown, public IPDSubtitleDecoder {
 public:
  explicit CPDSubtitleDecoder(CPDLayer* layer) : layer_(layer) {}
  PD_UNKNOWN_FORWARD
  uint32_t setPid(unsigned short pid) override;
  uint32_t setLanguage(unsigned char language) override;
  uint32_t setNeedsDisplay(bool show) override;
  uint32_t addObserver(IPDCaptionDecoderObserver*) override { return 0; }

 private:
  CPDLayer* layer_;
};

// Differs from the subtitle decoder in one-seg mode, where the language is not forwarded and
// display is forced off.
class CPDTextSuperDecoder : public CPDUnknown, public IPDTextSuperDecoder {
 public:
  explicit CPDTextSuperDecoder(CPDLayer* layer) : layer_(layer) {}
  PD_UNKNOWN_FORWARD
  uint32_t setPid(unsigned short pid) override;
  uint32_t setLanguage(unsigned char language) override;
  uint32_t setNeedsDisplay(bool show) override;
  uint32_t addObserver(IPDCaptionDecoderObserver*) override { return 0; }

 private:
  CPDLayer* layer_;
};

// One engine section filter. A delivery in flight is waited for by stop and by deletion (unless
// they run inside that delivery), so no section reaches the observer once they return; a start
// after a stop delivers to the observer again.
class CPDSectionFilter : public IPDSectionFilter {
 public:
  CPDSectionFilter(CPDLayer* layer, IPDFilterObserver* observer);
  ~CPDSectionFilter() override;
  CPDSectionFilter(const CPDSectionFilter&) = delete;
  CPDSectionFilter& operator=(const CPDSectionFilter&) = delete;

  // Copies the arrays and the type; 0xC0010004 for a null array or a type above 34.
  uint32_t prepare(const unsigned char* match, const unsigned char* mask, const unsigned char* mode,
                   TesselSectionType type);
  // Needs a successful prepare first, since the client is handed this object and can read the
  // criteria through the accessors below.
  uint32_t start(uint16_t pid);
  // While streaming, only delivery ends and the registration stays; otherwise the client's request
  // is withdrawn too.
  uint32_t stop();
  // Entry point for sections. Passes one on only when the PID matches, the layer is streaming and
  // an observer is attached.
  void notify(uint16_t pid, const uint8_t* section, uint32_t length);

  // 0xFFFF until the first start; a stop does not reset it, which lets start recognise a restart
  // under the same PID.
  uint16_t pid() const { return pid_.load(); }
  TesselSectionType type() const { return type_; }
  const uint8_t* match() const { return match_; }
  const uint8_t* mask() const { return mask_; }
  const uint8_t* mode() const { return mode_; }
  // Whether startFilter counted this filter among the started ones.
  bool counted = false;

 private:
  void detachAndWait();

  std::atomic<IPDFilterObserver*> observer_;  // null while stopped
  IPDFilterObserver* const given_;            // the creation's observer, restored by start
  CPDLayer* layer_;
  // Atomic because notify compares it without holding delivery_mutex_.
  std::atomic<uint16_t> pid_{0xFFFF};
  TesselSectionType type_ = TesselSectionType_PAT;
  uint8_t match_[16] = {};
  uint8_t mask_[16] = {};
  uint8_t mode_[16] = {};
  // True from start until the client is told to drop the filter, so it can stay true across a stop
  // made during streaming.
  bool registered_ = false;

  // Guards in_flight_ and delivering_thread_, and makes reading the observer and counting the
  // delivery one step.
  std::mutex delivery_mutex_;
  std::condition_variable delivery_done_;
  // Number of update calls now running; detachAndWait waits for it to fall.
  uint32_t in_flight_ = 0;
  // Lets a stop made from inside update recognise its own delivery and not wait for itself.
  std::thread::id delivering_thread_;
};

class CPDSectionDemuxer : public CPDUnknown, public IPDSectionDemuxer {
 public:
  // Limits the table, not the number of filters that can run: a 65th is still counted and started.
  static constexpr uint32_t kTableSize = 64;

  CPDSectionDemuxer(CPDLayer* layer, ControlSettingLoader* loader);
  PD_UNKNOWN_FORWARD
  uint32_t getCrcCheckCapability(bool* capable) override;
  uint32_t createFilter(IPDFilterObserver* observer, const unsigned char* match,
                        const unsigned char* mask, const unsigned char* mode,
                        TesselSectionType type, IPDSectionFilter** out) override;
  uint32_t destroyFilter(IPDSectionFilter* filter) override;
  uint32_t startFilter(IPDSectionFilter* filter, unsigned short pid, bool continuous) override;
  uint32_t stopFilter(IPDSectionFilter* filter) override;
  uint32_t setPcrPid(unsigned short pid) override;
  uint32_t getSectionTimeout(unsigned int& ms) override;

  // A snapshot taken under the mutex; it may be outdated as soon as it is returned.
  uint32_t startedCount();

 private:
  // A null filter marks a free slot, so the zero-initialised table starts out empty.
  struct Entry {
    CPDSectionFilter* filter;
    uint16_t pid;
  };
  CPDLayer* layer_;
  ControlSettingLoader* loader_;
  // The table and the count change under mutex_; the stream player's section handling is
  // prepared and dropped outside it, one change at a time (changing_).
  std::mutex mutex_;
  // Signalled whenever changing_ falls back to false, also after a failed CreateFilter, so that a
  // waiting start can make its own attempt.
  std::condition_variable changed_;
  bool changing_ = false;
  // Moves together with each filter's counted flag. Going from 0 to 1 needs CreateFilter to have
  // succeeded first, and falling back to 0 leads to TerminateFilter.
  uint32_t started_count_ = 0;
  Entry table_[kTableSize] = {};
};

class CPDTuner : public CPDUnknown, public IPDTuner {
 public:
  explicit CPDTuner(CPDLayer* layer);
  PD_UNKNOWN_FORWARD
  uint32_t setChannel(PdChannel* channel, bool scan) override;
  uint32_t getSynchronous(bool& locked) override;
  uint32_t getIntensity(unsigned int* level) override;
  // True when the constructor obtained a tuner client; the answer does not change afterwards.
  bool isLocalTuner() const { return tuner_client_ != nullptr; }

 private:
  CPDLayer* layer_;
  // Fetched once in the constructor and null if the layer had none, so the methods test it before
  // use.
  ILocalTunerClient* tuner_client_ = nullptr;
};

class CPDVideoOutController : public CPDUnknown, public IPDVideoOutControl {
 public:
  explicit CPDVideoOutController(CPDLayer* layer) : layer_(layer) {}
  PD_UNKNOWN_FORWARD
  uint32_t setAnalogVideoOut(bool, unsigned char, bool, unsigned short) override;
  uint32_t setDigitalVideoOut(bool, unsigned char) override;
  uint32_t setNeedsDisplay(eControlType type, bool show) override;
  // Bit n stands for control type n: with component and parental display both on, the mask is 1 +
  // 4 = 5.
  uint32_t displayMask() const { return mask_.load(); }

 private:
  [[maybe_unused]] CPDLayer* layer_;
  // Starts at zero, so no type counts as permitted until setNeedsDisplay turns it on.
  std::atomic<uint32_t> mask_{0};
};

// Keeps display permissions only; the two digital output settings are answered with kNotFound.
class CPDAudioOutController : public CPDUnknown, public IPDAudioOutControl {
 public:
  explicit CPDAudioOutController(CPDLayer* layer) : layer_(layer) {}
  PD_UNKNOWN_FORWARD
  uint32_t setIEC60958(bool, unsigned char) override;
  uint32_t setScms(bool, unsigned char) override;
  uint32_t setNeedsDisplay(eControlType type, bool show) override;
  uint32_t displayMask() const { return mask_.load(); }

 private:
  [[maybe_unused]] CPDLayer* layer_;
  std::atomic<uint32_t> mask_{0};
};

// Holds no state beyond the layer pointer, since neither output setting is carried out.
class CPDMpegOutControl : public CPDUnknown, public IPDMpegOutControl {
 public:
  explicit CPDMpegOutControl(CPDLayer* layer) : layer_(layer) {}
  PD_UNKNOWN_FORWARD
  uint32_t setMpegTsSerialOut(bool, unsigned char) override;
  uint32_t setMpegIpOut(bool, unsigned char) override;

 private:
  [[maybe_unused]] CPDLayer* layer_;
};

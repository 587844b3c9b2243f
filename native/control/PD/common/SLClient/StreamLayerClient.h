// Maps the platform-device layer's requests onto one stream player, registers the engine's
// section filters with it and turns the player's events into receiver notes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "native/control/Main/common/utility/rcu_mutex.h"
#include "native/control/PD/common/SLClient/IStreamLayerClient.h"

class SLClientBuilder;

// Holds one player reference and one callback registration for its whole life. Requests and player
// events may come from different threads, so the parameters and PIDs have a mutex each, and the
// flag and the observer are atomic.
class StreamLayerClient : public IStreamLayerClient {
 public:
  StreamLayerClient(IStreamPlayer* player, const ReceiverInitParam& param,
                    SLClientBuilder* builder);
  ~StreamLayerClient() override;
  // A copy would release the same player reference twice and clear a callback that the other
  // object still needs.
  StreamLayerClient(const StreamLayerClient&) = delete;
  StreamLayerClient& operator=(const StreamLayerClient&) = delete;

  uint32_t setObserver(IReceiverObserver* observer) override;
  uint32_t SetPcrPid(uint16_t pid) override;
  uint32_t StartStreaming() override;
  uint32_t StopStreaming() override;
  uint32_t Seek(SeekReferencePosition reference, int64_t milliseconds) override;
  uint32_t FastForward(int32_t seconds_per_step) override;
  uint32_t Pause() override;
  uint32_t Play() override;
  uint32_t GetCurrentPosition(int64_t* milliseconds) override;
  uint32_t SetPlayRate(int32_t rate) override;
  // Pass 0xFFFF to detach the stream of that type.
  uint32_t SetPesPid(PidType type, uint16_t pid) override;
  uint32_t CreateFilter() override;
  uint32_t TerminateFilter() override;
  // The player gets the filter's address as callback context, so disable the filter before
  // destroying it.
  uint32_t SetSectionFilter(CPDSectionFilter* filter, bool add) override;
  uint32_t SetSurface(SurfaceType type, void* window, const RectPoint& input, const RectPoint& dest,
                      const RectPoint& output, uint16_t rotation, CaptionLayout layout,
                      uint32_t background, uint32_t background_empty) override;
  uint32_t SetDualMonoMode(DualMonoType mode) override;
  // On a player mode it does not know, this leaves the argument unchanged.
  uint32_t GetDualMonoMode(DualMonoType& mode) override;
  uint32_t SetAudioDelay(int32_t delay) override;
  uint32_t EnableSubtitle(bool on) override;
  uint32_t EnableTextSuper(bool on) override;
  uint32_t SetSubtitleLanguage(uint32_t language) override;
  uint32_t SetTextSuperLanguage(uint32_t language) override;
  uint32_t GetCaptionInfo(RDefs_CaptionType type, RDefs_CaptionInfo& info) override;
  uint32_t SetFontData(FontType type, const uint8_t* data, uint32_t length) override;
  uint32_t SetTsId(uint16_t id) override;
  uint32_t SetTOT(uint32_t seconds) override;
  uint32_t GetPcr(uint64_t* pcr) override;
  uint32_t SetAudioStereoMode(uint32_t mode) override;
  uint32_t GetCurrentPMTPID(uint16_t& pid) override;
  uint32_t SetMovieQualityImprovement(bool first, bool second) override;
  uint32_t GetStopStreamingPosition(int64_t* milliseconds) override;
  uint32_t SetResumePosition(SeekReferencePosition reference, int64_t milliseconds) override;
  uint32_t SetFullsegInitializePath(const char* path) override;
  uint32_t SetStartStreamingState(int64_t position, bool on) override;
  // Calling this directly bypasses the PID record, so a later SetPesPid still compares with the
  // older value.
  uint32_t SetPidToStreamLayer(PidType type, uint16_t pid) override;
  uint32_t setSegmentState(SegmentState state, bool sub) override;

  // Section delivery from the demultiplexer thread; the context is the filter.
  static void staticSectionNotify(uint16_t pid, const uint8_t* section, uint32_t length,
                                  void* context);
  static void staticSectionNotifySub(uint16_t pid, const uint8_t* section, uint32_t length,
                                     void* context);
  // The note a player event gives; false when it gives none.
  static bool noteOfEvent(int32_t event, const void* payload, note_msg_t* note);
  static void staticEventNotify(void* user, StreamLayerEvenType event, void* payload);
  // Does nothing while no observer is set.
  void NotifyStreamLayerEvent(int32_t event, const void* payload);

  // True when this client's player decodes in the builder's current segment change mode.
  bool isDecoding();

 private:
  uint32_t convert(uint32_t status) const;
  ReceiverInitParam params();

  // May be taken while pid_mutex_ is held, because SetPesPid calls isDecoding, which copies the
  // parameters. Code holding this one must therefore not take pid_mutex_.
  Mutex param_mutex_;
  // After construction just the sub field changes, through setSegmentState.
  ReceiverInitParam param_;
  IStreamPlayer* player_;     // one reference
  SLClientBuilder* builder_;  // outlives the client: the layer holds a share
  std::mutex pid_mutex_;      // current PIDs
  // Indexed by PidType up to PID_TYPE_TEXTSUPER. A slot holds a PID the player accepted, or 0xFFFF
  // for none.
  uint16_t pids_[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  // Atomic because event-independent calls such as Pause read it without a lock.
  std::atomic<bool> streaming_{false};
  // Not owned, and null until setObserver is called.
  std::atomic<IReceiverObserver*> observer_{nullptr};
};

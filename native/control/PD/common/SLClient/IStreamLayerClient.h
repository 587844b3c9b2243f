// The platform-device layer's view of one stream player.
#pragma once

#include <cstdint>

#include "native/control/Main/common/Receiver/ReceiverTypes.h"
#include "native/control/PD/common/SLClient/SLClientTypes.h"

class CPDSectionFilter;

// What CPDLayer and its components use to drive playback without knowing the player behind it.
// CPDLayer creates one for each receiver and lends it out through getIStreamLayerClient.
class IStreamLayerClient {
 public:
  // Virtual because CPDLayer holds the client in a unique_ptr of this type and deletes it through
  // that.
  virtual ~IStreamLayerClient() {}
  virtual uint32_t setObserver(IReceiverObserver* observer) = 0;
  // PIDs are 13-bit numbers in an MPEG transport stream, so they run from 0 to 8191 and fit a
  // uint16_t.
  virtual uint32_t SetPcrPid(uint16_t pid) = 0;
  virtual uint32_t StartStreaming() = 0;
  virtual uint32_t StopStreaming() = 0;
  // Milliseconds are 64 bits wide; a signed 32-bit count would overflow after about 24 days.
  virtual uint32_t Seek(SeekReferencePosition reference, int64_t milliseconds) = 0;
  virtual uint32_t FastForward(int32_t seconds_per_step) = 0;
  virtual uint32_t Pause() = 0;
  virtual uint32_t Play() = 0;
  virtual uint32_t GetCurrentPosition(int64_t* milliseconds) = 0;
  virtual uint32_t SetPlayRate(int32_t rate) = 0;
  virtual uint32_t SetPesPid(PidType type, uint16_t pid) = 0;
  virtual uint32_t CreateFilter() = 0;
  virtual uint32_t TerminateFilter() = 0;
  // The filter is passed by address, so it has to outlive any use the player makes of it. CPDLayer
  // deletes queued filters on its own thread, not on that of the caller who queued them.
  virtual uint32_t SetSectionFilter(CPDSectionFilter* filter, bool add) = 0;
  virtual uint32_t SetSurface(SurfaceType type, void* window, const RectPoint& input,
                              const RectPoint& dest, const RectPoint& output, uint16_t rotation,
                              CaptionLayout layout, uint32_t background,
                              uint32_t background_empty) = 0;
  virtual uint32_t SetDualMonoMode(DualMonoType mode) = 0;
  // The mode comes back through a reference, so unlike the getters that take a pointer there is no
  // null case.
  virtual uint32_t GetDualMonoMode(DualMonoType& mode) = 0;
  virtual uint32_t SetAudioDelay(int32_t delay) = 0;
  virtual uint32_t EnableSubtitle(bool on) = 0;
  virtual uint32_t EnableTextSuper(bool on) = 0;
  virtual uint32_t SetSubtitleLanguage(uint32_t language) = 0;
  virtual uint32_t SetTextSuperLanguage(uint32_t language) = 0;
  virtual uint32_t GetCaptionInfo(RDefs_CaptionType type, RDefs_CaptionInfo& info) = 0;
  virtual uint32_t SetFontData(FontType type, const uint8_t* data, uint32_t length) = 0;
  virtual uint32_t SetTsId(uint16_t id) = 0;
  virtual uint32_t SetTOT(uint32_t seconds) = 0;
  virtual uint32_t GetPcr(uint64_t* pcr) = 0;
  virtual uint32_t SetAudioStereoMode(uint32_t mode) = 0;
  virtual uint32_t GetCurrentPMTPID(uint16_t& pid) = 0;
  virtual uint32_t SetMovieQualityImprovement(bool first, bool second) = 0;
  virtual uint32_t GetStopStreamingPosition(int64_t* milliseconds) = 0;
  virtual uint32_t SetResumePosition(SeekReferencePosition reference, int64_t milliseconds) = 0;
  virtual uint32_t SetFullsegInitializePath(const char* path) = 0;
  virtual uint32_t SetStartStreamingState(int64_t position, bool on) = 0;
  virtual uint32_t SetPidToStreamLayer(PidType type, uint16_t pid) = 0;
  // Whether this client's player is the one shown, and the graph's mode when it is.
  virtual uint32_t setSegmentState(SegmentState state, bool sub) = 0;
};

// Network tuners do not exist in this system; the type is only named.
class INolletClient {
 public:
  // CPDLayer::getINolletClient returns kNotFound for every call and leaves its argument alone.
  virtual ~INolletClient() {}
};

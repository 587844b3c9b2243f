// The receiver's wrappers over the engine's live and stored streams: selection, start and
// stop under the client's stream lock, present/following events of the selected service,
// component and caption choices, and the programme tables of the guide.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "native/control/Main/common/Receiver/ReceiverTypes.h"
#include "native/control/tessel/Tessel/Media/ITesselPresentation.h"
#include "native/control/tessel/Tessel/Stream/ITesselLiveStream.h"
#include "native/control/tessel/Tessel/Stream/ITesselStreamInformation.h"

class CTesselChannel;
class CEPGEvent;
class ProgramScanner;

// The client's stream lock, shared by both wrappers.
using StreamLock = std::recursive_mutex;

namespace zeph::receiver {
inline uint32_t mapped(long result) {
  return receiverErrorFromTesselError(static_cast<uint32_t>(result));
}
// Engine results with the top bit clear count as accepted.
inline bool accepted(long result) { return (static_cast<uint32_t>(result) & 0x80000000u) == 0; }

// Component and caption access shared by both wrappers over a presentation.
uint32_t getComponents(ITesselPresentation* p, bool video, TesselComponent* list, uint32_t* count);
uint32_t setComponent(ITesselPresentation* p, bool video, const TesselComponent& component);
uint32_t setCaption(ITesselPresentation* p, bool superimpose, uint8_t index);
}  // namespace zeph::receiver

class LiveRecordStream {
 public:
  explicit LiveRecordStream(const ReceiverInitParam& param);
  ~LiveRecordStream();
  LiveRecordStream(const LiveRecordStream&) = delete;
  LiveRecordStream& operator=(const LiveRecordStream&) = delete;

  uint32_t init(ITesselLiveStream* stream, StreamLock* lock);
  uint32_t term();
  bool isActive() const { return active_; }
  bool isSelected() const { return selected_; }
  bool isStartedScheduleEvent() const;

  uint32_t selectChannel(TesselChannelSelectInfo* info);
  uint32_t startLive(bool epgScan);
  uint32_t stopLive();
  uint32_t startReceiveCurrentNextEventInfo(uint16_t serviceId);
  uint32_t startReceiveScheduleEventInfo(const CTesselChannel* channels, uint32_t count,
                                         ProgramScanner* scanner);
  uint32_t getChannel(CTesselChannel* out);
  uint32_t getChannels(CTesselChannel* out, uint32_t& count);
  uint32_t getVideoComponent(TesselComponent* list, uint32_t* count);
  uint32_t getAudioComponent(TesselComponent* list, uint32_t* count);
  uint32_t setVideoComponent(const TesselComponent& component);
  uint32_t setAudioComponent(const TesselComponent& component);
  uint32_t setSubtitle(uint8_t index);
  uint32_t setTextSuper(uint8_t index);
  // Copies of the selected service's events into initialised events; false while the
  // service's own present/following information has not arrived or the engine has none.
  bool getEventInformation(CEPGEvent* out);
  bool getNextEventInformation(CEPGEvent* out);
  // Up to `capacity` further events; the number the engine holds in count.
  bool getFollowingNextEventInformation(CEPGEvent* out, uint32_t capacity, uint32_t& count);
  uint32_t setEITUpdate(uint16_t serviceId);
  uint32_t getParentalRating(uint8_t& rate);
  uint32_t setTOT(uint32_t) { return 0; }
  void SetOperationMode(uint32_t mode);
  uint32_t addObserver(IReceiverObserver* observer);
  ITesselStreamInformation* streamInformation() const { return info_; }

 private:
  uint16_t eventServiceId();

  std::mutex paramMutex_;
  ReceiverInitParam param_;
  ITesselLiveStream* stream_ = nullptr;
  ITesselPresentation* presentation_ = nullptr;
  ITesselStreamInformation* info_ = nullptr;
  ITesselRecorder* recorder_ = nullptr;
  std::atomic<ProgramScanner*> scanner_{nullptr};
  std::atomic<bool> active_{false};
  std::atomic<bool> selected_{false};
  std::mutex eventMutex_;
  uint16_t eventServiceId_ = 0;
  StreamLock* lock_ = nullptr;
  IReceiverObserver* observer_ = nullptr;
  std::atomic<bool> eventValid_{false};
};

class StoredStream {
 public:
  StoredStream() = default;
  ~StoredStream();
  StoredStream(const StoredStream&) = delete;
  StoredStream& operator=(const StoredStream&) = delete;

  uint32_t init(ITesselStoredStream* stream, StreamLock* lock);
  uint32_t term();
  uint32_t selectContent(TesselChannelSelectInfo* info);
  uint32_t start();
  uint32_t stop();
  bool isActive() const { return started_; }
  bool isSelected() const { return selected_; }
  uint32_t getVideoComponent(TesselComponent* list, uint32_t* count);
  uint32_t getAudioComponent(TesselComponent* list, uint32_t* count);
  uint32_t setVideoComponent(const TesselComponent& component);
  uint32_t setAudioComponent(const TesselComponent& component);
  uint32_t setSubtitle(uint8_t index);
  uint32_t setTextSuper(uint8_t index);
  uint32_t startReceiveCurrentNextEventInfo(uint16_t serviceId);
  bool getEventInformation(CEPGEvent* out);
  bool getNextEventInformation(CEPGEvent* out);
  bool getFollowingNextEventInformation(CEPGEvent* out, uint32_t capacity, uint32_t& count);
  uint32_t setEITUpdate(uint16_t serviceId);

 private:
  template <class Op>
  uint32_t withPresentation(Op op);
  uint16_t eventServiceId();

  ITesselStoredStream* stream_ = nullptr;
  ITesselStreamInformation* info_ = nullptr;
  std::atomic<bool> started_{false};
  std::atomic<bool> selected_{false};
  std::mutex eventMutex_;
  uint16_t eventServiceId_ = 0;
  StreamLock* lock_ = nullptr;
  std::atomic<bool> eventValid_{false};
};

// The composite receiver: a full-segment and a one-segment live receiver of the same channel,
// switched by a segment state; calls go to the receiver whose segment is shown, to the other
// or to both, and the notes of both reach the application's observer, filtered.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "native/control/Main/common/Receiver/IHollisNote.h"
#include "native/control/Main/common/Receiver/ReceiverTypes.h"

class ReceiverControlLT;

class ReceiverControlClient : public IReceiverControl, public IReceiverObserver {
 public:
  explicit ReceiverControlClient(const ReceiverInitParam& param);
  ~ReceiverControlClient() override;

  uint32_t init() override;
  uint32_t term() override;
  uint32_t addObserver(IHollisObserver* observer) override;
  // Waits for a note being delivered to the observer on another thread.
  uint32_t removeObserver(IHollisObserver* observer) override;
  uint32_t get(IReceiverParam* p) override;
  uint32_t set(IReceiverParam* p) override;
  uint32_t execute(IReceiverParam* p) override;
  void notify(const note_msg_t*) override {}

  SegmentState segmentState() const { return state_; }
  static bool IsMainFullseg(SegmentState s);
  static bool IsMainOneseg(SegmentState s);
  static bool IsStreamingFullseg(SegmentState s);
  static bool IsStreamingOneseg(SegmentState s);

  ReceiverControlLT* fullSegmentReceiver() const { return full_.get(); }
  ReceiverControlLT* oneSegmentReceiver() const { return one_.get(); }

 private:
  class HollisObserverInternal;
  IReceiverControl* main() const;
  IReceiverControl* sub() const;
  uint32_t executeInternal(IReceiverParam* p, IReceiverControl* receiver, bool isMain);
  uint32_t executeChannelTune(IReceiverControl* receiver, IReceiverParam* p, bool isSub);
  uint32_t recordRule(IReceiverParam* p, IReceiverControl* receiver);
  uint32_t beginChangeSegment(IReceiverParam* p);
  uint32_t endChangeSegment(IReceiverParam* p);
  uint32_t startSegment(bool fullSegment);
  uint32_t stopSegment(bool fullSegment);
  uint32_t transfer(IReceiverControl* receiver, uint32_t action);
  uint32_t setSegment(IReceiverControl* receiver, SegmentState state, uint8_t suspend);
  void deliver(const IHollisNote* note, bool fromFullSegment);

  // Taken from the parameters; nothing reads them yet.
  [[maybe_unused]] const uint32_t sourceType_;
  [[maybe_unused]] const uint32_t fullSegment_;
  std::atomic<SegmentState> state_{SEGMENT_STATE_COMPOSITE_FULLSEG};
  std::atomic<uint8_t> suspend_{0};
  std::atomic<uint8_t> dataBroadcast_{0};
  // A one-segment recording runs on the one-segment receiver's stream: a segment change that
  // would stop that stream keeps it (the full segment shown, the one decoded beside it) and
  // the state asked for is applied when the recording stops.
  std::atomic<bool> oneSegmentRecording_{false};
  std::atomic<SegmentState> asked_{SEGMENT_STATE_COMPOSITE_FULLSEG};
  std::unique_ptr<ReceiverControlLT> full_;
  std::unique_ptr<ReceiverControlLT> one_;
  std::recursive_mutex observerMutex_;  // held while a note is delivered
  IHollisObserver* observer_ = nullptr;
  std::unique_ptr<HollisObserverInternal> internalFull_;
  std::unique_ptr<HollisObserverInternal> internalOne_;
};

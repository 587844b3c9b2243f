// The note half of a receiver: the application's single observer, the note queue every
// sender posts to, and the thread that turns note messages into the application's notes.
// Handlers that need the engine or the device layer are virtual; the receiver overrides them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "native/control/Main/common/Receiver/IHollisNote.h"
#include "native/control/Main/common/Receiver/NoteQueue.h"
#include "native/control/Main/common/Receiver/ReceiverProperty.h"
#include "native/control/Main/common/Receiver/ReceiverTypes.h"

namespace zeph::receiver {

class ReceiverNoteCore : public IReceiverObserver {
 public:
  explicit ReceiverNoteCore(uint32_t fullSegment);
  ~ReceiverNoteCore() override;  // stops the thread
  ReceiverNoteCore(const ReceiverNoteCore&) = delete;
  ReceiverNoteCore& operator=(const ReceiverNoteCore&) = delete;

  // Opens the queue and starts the thread; 0, or 0x80000004 when either fails.
  uint32_t startNotes();
  // Closes the queue (data of unread messages freed) and joins the thread.
  void stopNotes();

  // 0; null 0x80000001; a second observer 0x80000002.
  uint32_t addObserver(IHollisObserver* observer);
  // 0 for the registered observer (waiting for its call in flight); otherwise 0x80000001.
  uint32_t removeObserver(IHollisObserver* observer);

  // Never waits: 0; null 0x80000001; no queue 0x80000004; full 0x80000000 (dropped).
  void notify(const note_msg_t* message) override;
  uint32_t post(const note_msg_t* message);
  // For the channel scanner's progress: waits for room, never while holding a lock. On the
  // note thread itself (which alone makes room) it does not wait: a full queue drops the note.
  uint32_t postWaiting(const note_msg_t* message);
  uint64_t droppedNotes() const;

  // Frees a message's data block by the type its kind carries.
  static void freeNoteData(note_msg_t& message);

  ReceiverProperty& property() { return property_; }

 protected:
  // Calls the observer under the observer lock; 0 without one.
  uint32_t notifyHollisObserver(const IHollisNote* note);
  bool hasObserver() const;
  uint32_t segment() const { return fullSegment_; }

  // Runs the handler of one message; answers its result.
  virtual uint32_t dispatch(note_msg_t& message);

  virtual uint32_t notifyAribError(const note_msg_t& m);
  virtual uint32_t notifyScanProgress(note_msg_t& m);
  virtual uint32_t notifyComponentUpdate(const note_msg_t& m);
  virtual uint32_t notifyEventUpdate(const note_msg_t& m) { return 0; }
  virtual uint32_t notifyParentalUpdate(const note_msg_t& m);
  virtual uint32_t notifyBoardState(const note_msg_t& m);
  virtual uint32_t notifyFirmwareUpdate(const note_msg_t& m);
  virtual uint32_t notifyContentUpdate(note_msg_t& m);
  virtual uint32_t notifyEpgProgress(const note_msg_t& m);
  virtual uint32_t notifyChannel(const note_msg_t& m) { return 0; }
  virtual uint32_t notifyNit(const note_msg_t& m) { return 0; }
  virtual uint32_t notifyEpg(const note_msg_t& m);
  virtual uint32_t notifyReservation(const note_msg_t& m);
  virtual uint32_t notifyContent(const note_msg_t& m);
  virtual uint32_t notifyTunerError(note_msg_t& m);
  virtual uint32_t notifyStreamMassage(note_msg_t& m);
  virtual uint32_t notifyReceiverMessage(const note_msg_t& m);
  virtual uint32_t notifyCurrentPosition(const note_msg_t& m) { return kNotImplemented; }
  virtual uint32_t notifyTOT(const note_msg_t& m);
  virtual uint32_t notifySegmentChange(const note_msg_t& m);
  virtual uint32_t notifyBmlAuthorization(const note_msg_t& m);
  virtual uint32_t notifySearchProgress(const note_msg_t& m);
  virtual uint32_t notifyRequestDeleteNvram(const note_msg_t& m);

  // Device-layer hooks the handlers reach; the receiver overrides them.
  virtual void onFirstFrameDisplayed() {}
  virtual void onMacroblockErrors(uint32_t count) {}
  virtual void onTuningEnded() {}

  // Sets the component (stream = false) or stream flag of captions (type 0) or superimpose
  // (1); a change of existence goes to the observer as stream message 14.
  void changeCaptionExistence(uint32_t captionType, bool stream, uint32_t value);

 private:
  uint32_t send(const note_msg_t* message, bool wait);

  const uint32_t fullSegment_;
  ReceiverProperty property_;
  mutable std::recursive_mutex observerMutex_;
  IHollisObserver* observer_ = nullptr;
  mutable std::mutex queueMutex_;  // guards queue_ and thread_ (not held while posting)
  std::shared_ptr<NoteQueue> queue_;
  std::thread thread_;
  std::atomic<std::thread::id> noteThread_{};
  std::mutex captionMutex_;
  uint32_t captionFlags_[2][2] = {};  // [type][component, stream]
};

}  // namespace zeph::receiver

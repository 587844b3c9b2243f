/*
 * Carries notes from the threads that post them to the one registered observer. A posted note
 * enters a queue; the thread that startNotes() starts takes notes out, dispatch() picks a handler
 * by kind, and the handler builds a record on its stack and passes it on. A note's data block
 * travels with it and is freed after dispatch. Notes are refused until startNotes() has succeeded
 * and again after stopNotes(), which closes the queue and joins the thread. The queue, the
 * observer and the caption flags each have their own lock.
 */
#include "native/control/Main/common/Receiver/ReceiverNoteCore.h"

#include <new>
#include <system_error>
#include <vector>

#include "native/control/tessel/Tessel/CTesselChannel.h"
#include "platform/log/log.h"

namespace zeph::receiver {

// Reduces any nonzero value to 1.
ReceiverNoteCore::ReceiverNoteCore(uint32_t fullSegment) : fullSegment_(fullSegment ? 1 : 0) {}

ReceiverNoteCore::~ReceiverNoteCore() { stopNotes(); }

// delete[] needs the type the block was allocated with, and for kind 2 it also runs the channels'
// destructors. A new kind that carries anything but bytes needs a case here.
void ReceiverNoteCore::freeNoteData(note_msg_t& m) {
  if (!m.data) return;
  switch (m.kind) {
    case 2:
      delete[] static_cast<CTesselChannel*>(m.data);
      break;
    case 1:
    case 20:
    case 21:
      delete[] static_cast<uint32_t*>(m.data);
      break;
    default:
      delete[] static_cast<uint8_t*>(m.data);
      break;
  }
  // Cleared so that a second call on the same note frees nothing.
  m.data = nullptr;
}

uint32_t ReceiverNoteCore::startNotes() {
  std::lock_guard lock(queueMutex_);
  // A queue that exists means the notes are already started, so a repeated call succeeds without a
  // second thread.
  if (queue_) return kOk;
  std::shared_ptr<NoteQueue> queue(new (std::nothrow) NoteQueue(&freeNoteData));
  if (!queue) return kNotReady;
  queue_ = queue;
  try {
    // The thread holds its own share of the queue, which therefore outlives stopNotes() emptying
    // queue_.
    thread_ = std::thread([this, queue] {
      // Recorded so that send() can recognise a post made from within a handler.
      noteThread_ = std::this_thread::get_id();
      note_msg_t m;
      while (queue->receive(&m)) {
        // Kind 0 ends the loop; notes queued behind it are not dispatched.
        if (m.kind == 0) break;
        // An exception leaving the thread function would end the process. Caught here, it costs
        // only this note, whose data is still freed below.
        try {
          dispatch(m);
        } catch (const std::exception& e) {
          zeph::log::writef(zeph::log::Level::Error, "Receiver", "note %u: %s", m.kind, e.what());
        }
        freeNoteData(m);
      }
      // Needed when kind 0 ended the loop, since nobody may have closed the queue yet.
      queue->close();
    });
  } catch (const std::system_error&) {
    // Without a thread nothing would empty the queue. Dropping it makes send() refuse notes and
    // lets a later startNotes() try again.
    queue_.reset();
    return kNotReady;
  }
  return kOk;
}

// May be called repeatedly, since a later call finds nothing to close or join. It must not run on
// the note thread, which cannot join itself.
void ReceiverNoteCore::stopNotes() {
  std::shared_ptr<NoteQueue> queue;
  std::thread thread;
  {
    // Only the handover happens under the lock. A handler may be inside send() waiting for this
    // same mutex, so joining with it held could block both threads for good.
    std::lock_guard lock(queueMutex_);
    queue = std::move(queue_);
    thread = std::move(thread_);
  }
  if (queue) queue->close();
  if (thread.joinable()) thread.join();
}

uint32_t ReceiverNoteCore::addObserver(IHollisObserver* observer) {
  if (!observer) return kBadParameter;
  std::lock_guard lock(observerMutex_);
  // One observer at a time: even adding the same one again is refused until it has been removed.
  if (observer_) return kBusy;
  observer_ = observer;
  return kOk;
}

// Waits for a notify() in progress on another thread, because that call holds the same lock. Once
// this returns there, the observer gets no further calls and may be destroyed.
uint32_t ReceiverNoteCore::removeObserver(IHollisObserver* observer) {
  std::lock_guard lock(observerMutex_);
  if (!observer || observer != observer_) return kBadParameter;
  observer_ = nullptr;
  return kOk;
}

// The answer may be out of date at once. Handlers use it to skip needless work, and
// notifyHollisObserver() tests again under the lock.
bool ReceiverNoteCore::hasObserver() const {
  std::lock_guard lock(observerMutex_);
  return observer_ != nullptr;
}

uint32_t ReceiverNoteCore::notifyHollisObserver(const IHollisNote* note) {
  std::lock_guard lock(observerMutex_);
  if (!observer_) return kOk;
  observer_->notify(note);
  return kOk;
}

void ReceiverNoteCore::notify(const note_msg_t* message) { post(message); }

uint32_t ReceiverNoteCore::post(const note_msg_t* message) { return send(message, false); }

uint32_t ReceiverNoteCore::postWaiting(const note_msg_t* message) { return send(message, true); }

// Takes over the note's data even when it answers kNotReady; the caller must not free or use the
// block afterwards. Only a null message leaves nothing to take.
uint32_t ReceiverNoteCore::send(const note_msg_t* message, bool wait) {
  if (!message) return kBadParameter;
  std::shared_ptr<NoteQueue> queue;
  {
    // The lock covers just the copy of the pointer. A post that waits for room then cannot hold up
    // stopNotes(), and the copy keeps the queue alive meanwhile.
    std::lock_guard lock(queueMutex_);
    queue = queue_;
  }
  if (!queue) {
    note_msg_t refused = *message;
    freeNoteData(refused);  // the block is the receiver's once handed over
    return kNotReady;
  }
  // The note thread alone makes room: it must not wait for it.
  if (wait && std::this_thread::get_id() == noteThread_.load()) wait = false;
  return wait ? queue->postWaiting(*message) : queue->post(*message);
}

// The count belongs to the queue, so it reads 0 once the notes are stopped and starts afresh with
// the next queue.
uint64_t ReceiverNoteCore::droppedNotes() const {
  std::lock_guard lock(queueMutex_);
  return queue_ ? queue_->dropped() : 0;
}

// The thread's loop discards the result, so a code returned by a handler has no effect there.
uint32_t ReceiverNoteCore::dispatch(note_msg_t& m) {
  switch (m.kind) {
    case 1:
      return notifyAribError(m);
    case 2:
      return notifyScanProgress(m);
    case 3:
      return notifyComponentUpdate(m);
    case 4:
      return notifyEventUpdate(m);
    case 5:
      return notifyParentalUpdate(m);
    case 10:
      return notifyBoardState(m);
    case 12:
      return notifyFirmwareUpdate(m);
    case 14:
      return notifyContentUpdate(m);
    case 15:
      return notifyEpgProgress(m);
    case 16:
      return notifyChannel(m);
    case 17:
      return notifyEpg(m);
    case 18:
      return notifyReservation(m);
    case 19:
      return notifyContent(m);
    case 20:
      return notifyTunerError(m);
    case 21:
      return notifyStreamMassage(m);
    case 23:
      return notifyReceiverMessage(m);
    case 26:
      return notifyNit(m);
    case 34:
      return notifyCurrentPosition(m);
    case 37:
      return notifyTOT(m);
    case 38:
      return notifySegmentChange(m);
    case 40:
      return notifyBmlAuthorization(m);
    case 42:
      return notifySearchProgress(m);
    case 43:
      return notifyRequestDeleteNvram(m);
    default:
      return kOk;  // data-broadcast kinds and unknown kinds are dropped
  }
}

uint32_t ReceiverNoteCore::notifyAribError(const note_msg_t& m) {
  // Nothing is reported during trick play, nor are the note's values checked then.
  if (property_.getTrickPlay() || !hasObserver()) return kOk;
  if (m.type != 100 && m.type != 101) return kBadParameter;
  HollisInformation note(1, m.type == 101 ? 1 : 0, m.param1, m.param2, segment());
  return notifyHollisObserver(&note);
}

uint32_t ReceiverNoteCore::notifyScanProgress(note_msg_t& m) {
  if (!hasObserver()) return kOk;
  if (m.type < 1 || m.type > 3) return kBadParameter;
  // Runs before the observer hears of the end, and not at all without an observer.
  if (m.type == 3) onTuningEnded();
  HollisScan note;
  note.state = m.type - 1;
  note.done = m.param1;
  note.total = m.param2;
  note.frequency = m.param3;
  return notifyHollisObserver(&note);
}

uint32_t ReceiverNoteCore::notifyComponentUpdate(const note_msg_t& m) {
  // Done ahead of the observer test, so the caption state stays current for an observer that
  // registers later. Type 13 is caption type 0 and type 14 is 1.
  if (m.type == 13 || m.type == 14) changeCaptionExistence(m.type - 13, false, m.param1);
  if (m.type < 11 || m.type > 14 || !hasObserver()) return kOk;
  HollisComponentCount note;
  // Types 11 and 12 give components 0 and 1; both caption types share 2.
  note.component = m.type == 11 ? 0 : m.type == 12 ? 1 : 2;
  note.segment = segment();
  return notifyHollisObserver(&note);
}

uint32_t ReceiverNoteCore::notifyParentalUpdate(const note_msg_t& m) {
  if (!hasObserver()) return kOk;
  uint8_t rating = static_cast<uint8_t>(m.param1);
  int8_t age = property_.getAge();
  HollisParentalLock note;
  // The rating plus 3 is the lowest age admitted: rating 12 locks age 14 but not 15. A rating of 0
  // or a negative age leaves the note unlocked.
  note.locked = rating != 0 && age >= 0 && age < static_cast<uint8_t>(rating + 3);
  return notifyHollisObserver(&note);
}

uint32_t ReceiverNoteCore::notifyBoardState(const note_msg_t& m) {
  if (m.type != 3 || !hasObserver()) return kOk;
  HollisBoardState note;
  return notifyHollisObserver(&note);
}

uint32_t ReceiverNoteCore::notifyFirmwareUpdate(const note_msg_t& m) {
  if (!hasObserver()) return kOk;
  if (m.type < 1 || m.type > 3) return kBadParameter;
  HollisFirmwareProgress note;
  note.stage = m.type - 1;
  note.value = m.param1;
  return notifyHollisObserver(&note);
}

uint32_t ReceiverNoteCore::notifyContentUpdate(note_msg_t& m) {
  if (!hasObserver()) return kOk;
  if (m.type < 200 || m.type > 202) return kFailure;
  HollisContentUpdate note;
  note.change = m.type - 200;
  note.value = m.param1;
  note.data = m.data;  // freed by the thread after the call
  return notifyHollisObserver(&note);
}

uint32_t ReceiverNoteCore::notifyEpgProgress(const note_msg_t& m) {
  if (!hasObserver()) return kOk;
  if (m.type < 1 || m.type > 4) return kFailure;
  HollisEpgProgress note;
  note.state = HollisEpgProgress::stateFromType(m.type);
  note.first = m.param1;
  note.second = m.param2;
  note.wave = HollisEpgProgress::waveFromIndex(m.param3);
  return notifyHollisObserver(&note);
}

uint32_t ReceiverNoteCore::notifyEpg(const note_msg_t& m) {
  if (!hasObserver()) return kOk;
  HollisEpg note;
  note.wave = HollisEpg::waveFromIndex(m.param1);
  return notifyHollisObserver(&note);
}

uint32_t ReceiverNoteCore::notifyReservation(const note_msg_t&) {
  HollisReservation note;
  return notifyHollisObserver(&note);
}

uint32_t ReceiverNoteCore::notifyContent(const note_msg_t&) {
  HollisContent note;
  return notifyHollisObserver(&note);
}

uint32_t ReceiverNoteCore::notifyTunerError(note_msg_t& m) {
  if (!hasObserver()) return kOk;
  const uint32_t* values = static_cast<const uint32_t*>(m.data);
  // Without a data block the count is forced to 0, whatever param1 says.
  HollisInformation note(3, 0, 0, 0, segment(), values, values ? m.param1 : 0);
  return notifyHollisObserver(&note);
}

uint32_t ReceiverNoteCore::notifyStreamMassage(note_msg_t& m) {
  const uint32_t* values = static_cast<const uint32_t*>(m.data);
  size_t count = values ? m.param3 : 0;
  // Messages 0, 9 and 10 do their own work first and then go on as ordinary stream messages, so 10
  // reaches the observer twice, as a sound note and as a message. 11 and 14 stop here.
  switch (m.param1) {
    case 0:
      onFirstFrameDisplayed();
      break;
    case 9:
      onMacroblockErrors(m.param2);
      break;
    case 10:
      if (hasObserver()) {
        HollisBmlSound sound;
        sound.soundNumber = m.param2;
        notifyHollisObserver(&sound);
      }
      break;
    case 11:
      return kOk;
    case 14:
      // Message 14 is not passed on as it came: changeCaptionExistence() sends one of its own,
      // only when the combined state changes. Bit 0 of param2 selects the caption type.
      if (count > 0) changeCaptionExistence(m.param2 & 1, true, values[0]);
      return kOk;
    default:
      break;
  }
  if (!hasObserver()) return kOk;
  if (m.type != 100 && m.type != 101) return kBadParameter;
  HollisStreamMessage note(m.param1, m.type == 101 ? 1 : 0, m.param2, segment(), values, count);
  return notifyHollisObserver(&note);
}

uint32_t ReceiverNoteCore::notifyReceiverMessage(const note_msg_t&) {
  HollisReceiverMessage note;
  return notifyHollisObserver(&note);
}

uint32_t ReceiverNoteCore::notifyTOT(const note_msg_t& m) {
  HollisTOT note;
  note.seconds = m.param1;
  return notifyHollisObserver(&note);
}

uint32_t ReceiverNoteCore::notifySegmentChange(const note_msg_t& m) {
  // Answers kNotReady without an observer, where most other handlers answer kOk.
  if (!hasObserver()) return kNotReady;
  // Both states must lie in 1 to 4, or neither is reported.
  if (m.param1 < 1 || m.param1 > 4 || m.param2 < 1 || m.param2 > 4) return kBadParameter;
  HollisSegmentChange note;
  note.judged = HollisSegmentChange::stateFromValue(m.param1);
  note.current = HollisSegmentChange::stateFromValue(m.param2);
  return notifyHollisObserver(&note);
}

uint32_t ReceiverNoteCore::notifyBmlAuthorization(const note_msg_t&) {
  HollisBmlAuthorization note;
  return notifyHollisObserver(&note);
}

uint32_t ReceiverNoteCore::notifySearchProgress(const note_msg_t& m) {
  if (!hasObserver()) return kOk;
  if (m.type < 1 || m.type > 3) return kBadParameter;
  // As for a scan, the end of tuning is handled before the observer is told.
  if (m.type == 3) onTuningEnded();
  HollisSearch note;
  note.state = m.type - 1;
  note.channel = m.param1;
  note.nextChannel = m.param2;
  note.found = m.param3 != 0;
  note.oneSegmentOnly = m.param4 != 0;
  return notifyHollisObserver(&note);
}

uint32_t ReceiverNoteCore::notifyRequestDeleteNvram(const note_msg_t& m) {
  HollisRequestDeleteNvram note;
  note.first = static_cast<uint8_t>(m.param1);
  note.second = m.param2;
  note.third = m.param5;
  return notifyHollisObserver(&note);
}

// Captions of a type exist only while both its flags are nonzero, one set from component updates
// and one from the stream. With the component flag at 1, a stream value going from 0 to 1 sends a
// note with 1, a further change to 5 sends none, and a return to 0 sends a note with 0.
void ReceiverNoteCore::changeCaptionExistence(uint32_t captionType, bool stream, uint32_t value) {
  bool before, after;
  {
    std::lock_guard lock(captionMutex_);
    uint32_t* flags = captionFlags_[captionType & 1];
    before = flags[0] != 0 && flags[1] != 0;
    flags[stream ? 1 : 0] = value;
    after = flags[0] != 0 && flags[1] != 0;
  }
  // The caption lock is released by now, so a slow observer does not hold up another thread that
  // changes the flags.
  if (before == after || !hasObserver()) return;
  const uint32_t exists = after ? 1 : 0;
  HollisStreamMessage note(14, 0, captionType & 1, segment(), &exists, 1);
  notifyHollisObserver(&note);
}

}  // namespace zeph::receiver

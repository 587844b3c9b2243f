/*
 * A bounded ring hands messages from posting threads to a reader, with one mutex guarding the
 * ring, the open flag and the drop count. Both posting forms go through put, receive takes the
 * oldest entry, and close empties the ring and releases the waiters on either side.
 */
#include "native/control/Main/common/Receiver/NoteQueue.h"

#include "native/control/Main/common/Receiver/ReceiverResult.h"

namespace zeph::receiver {

// A capacity of 0 becomes 1, because slots are found modulo the ring size.
NoteQueue::NoteQueue(Disposer disposer, size_t capacity)
    : disposer_(disposer), ring_(capacity ? capacity : 1) {}

NoteQueue::~NoteQueue() { close(); }

uint32_t NoteQueue::post(const note_msg_t& message) { return put(message, false); }

uint32_t NoteQueue::postWaiting(const note_msg_t& message) { return put(message, true); }

uint32_t NoteQueue::put(const note_msg_t& message, bool wait) {
  uint32_t result = kOk;
  note_msg_t refused = message;
  {
    std::unique_lock lock(mutex_);
    if (wait) notFull_.wait(lock, [&] { return !open_ || count_ < ring_.size(); });
    if (!open_) {
      result = kNotReady;
    } else if (count_ == ring_.size()) {
      ++dropped_;
      result = kFailure;
    } else {
      // With 120 slots, head_ 118 and count_ 5, the message lands in slot 3.
      ring_[(head_ + count_) % ring_.size()] = message;
      ++count_;
      notEmpty_.notify_one();
      return kOk;
    }
  }
  // The receiver owns the block once the message is handed over, even when it is refused.
  if (refused.data && disposer_) disposer_(refused);
  return result;
}

bool NoteQueue::receive(note_msg_t* message) {
  std::unique_lock lock(mutex_);
  notEmpty_.wait(lock, [&] { return !open_ || count_ > 0; });
  // Nothing held after the wait means the queue was closed.
  if (count_ == 0) return false;
  *message = ring_[head_];
  head_ = (head_ + 1) % ring_.size();
  --count_;
  notFull_.notify_one();
  return true;
}

void NoteQueue::close() {
  // Messages are collected under the lock but freed after it, so the disposer never runs with the
  // mutex held.
  std::vector<note_msg_t> left;
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    for (; count_ > 0; --count_) {
      left.push_back(ring_[head_]);
      head_ = (head_ + 1) % ring_.size();
    }
  }
  notEmpty_.notify_all();
  notFull_.notify_all();
  for (note_msg_t& m : left)
    if (m.data && disposer_) disposer_(m);
}

bool NoteQueue::isOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

uint64_t NoteQueue::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

size_t NoteQueue::size() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace zeph::receiver

// The receiver's queue of note messages: a fixed ring that senders on any thread post to and
// the receiver's thread empties. Posting never waits on the ring's lock held by a reader, and
// a full ring drops the message (its data block freed) unless the sender asked to wait.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "native/control/Main/common/Receiver/ReceiverTypes.h"

namespace zeph::receiver {

class NoteQueue {
 public:
  static constexpr size_t kCapacity = 120;
  // Frees the data block of a message the queue drops or discards at close.
  using Disposer = void (*)(note_msg_t& message);

  explicit NoteQueue(Disposer disposer, size_t capacity = kCapacity);
  ~NoteQueue();  // closes
  NoteQueue(const NoteQueue&) = delete;
  NoteQueue& operator=(const NoteQueue&) = delete;

  // Copies the message in. 0; 0x80000004 once closed; 0x80000000 when full (the message is
  // dropped, its data freed, the drop counted). Never waits for room.
  uint32_t post(const note_msg_t& message);
  // As post, but waits for room while the queue is open (for senders that must not lose
  // progress reports, on their own threads).
  uint32_t postWaiting(const note_msg_t& message);
  // Waits for the oldest message; false once the queue is closed and empty.
  bool receive(note_msg_t* message);
  // Refuses further messages, frees the data of those still held and wakes every waiter.
  void close();

  bool isOpen() const;
  uint64_t dropped() const;
  size_t size() const;

 private:
  uint32_t put(const note_msg_t& message, bool wait);

  Disposer disposer_;
  mutable std::mutex mutex_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::vector<note_msg_t> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
  bool open_ = true;
  uint64_t dropped_ = 0;
};

}  // namespace zeph::receiver

// Auto-reset event with a millisecond time-out. A new signal starts SET: owners that
// must not see that first wake-up call reset() before they wait.
#pragma once

class CLSignalImpl;

class CLSignal {
 public:
  CLSignal();
  virtual ~CLSignal();
  CLSignal(const CLSignal&) = delete;
  CLSignal& operator=(const CLSignal&) = delete;

  // Sets the flag and wakes every waiting thread.
  void set();
  void reset();
  // True when the signal is or becomes set within ms (0xFFFFFFFF: no limit); the
  // flag is cleared on return. Deadlines use the process clock (monotonic).
  bool wait(unsigned int ms);

 private:
  CLSignalImpl* impl_;
};

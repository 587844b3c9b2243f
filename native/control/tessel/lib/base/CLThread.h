// A thread whose body is the virtual task() of a subclass.
#pragma once

class CLThreadImpl;

class CLThread {
 public:
  // Levels 1 to 7 map linearly onto the scheduling policy's range; 8 keeps the default.
  enum ePriority {
    PRIORITY_1 = 1,
    PRIORITY_2 = 2,
    PRIORITY_3 = 3,
    PRIORITY_4 = 4,
    PRIORITY_5 = 5,
    PRIORITY_6 = 6,
    PRIORITY_7 = 7,
    PRIORITY_8 = 8,
    PRIORITY_DEFAULT = 8,
  };

  CLThread();
  CLThread(const CLThread&) = delete;
  CLThread& operator=(const CLThread&) = delete;

  // Starts the thread unless it runs already; true when created and the level applied.
  virtual bool run(ePriority priority);
  // Waits without limit until the thread has ended (the time-out is not applied); 0.
  virtual unsigned int terminate(unsigned int timeout_ms);
  // Cancels the running thread.
  virtual void exit();
  // The body, run on the new thread; its result becomes the terminated state.
  virtual unsigned int task() = 0;
  // Deletes the back end only; owners end and terminate the thread first.
  virtual ~CLThread();

  bool isRunning() const;
  unsigned int getTerminatedState() const;
  // True when called on the thread itself.
  bool isSameContext() const;
  bool setPriority(ePriority priority);
  int getPriority() const;  // the last level applied, 0 before any
  void setStackSize(unsigned int size);
  unsigned int getStackSize() const;

 private:
  CLThreadImpl* impl_;
};

// The lock interface, its recursive mutex and the scoped guard.
#pragma once

class ILockObject {
 public:
  virtual bool lock() = 0;
  virtual void unlock() = 0;
  virtual bool tryLock() = 0;
  // Tries the lock without blocking: true when that succeeded (it is released again),
  // false when another thread holds it.
  virtual bool isLocked() = 0;
  virtual ~ILockObject() {}
};

class CLMutexImpl;

// Recursive: the holder may lock again and unlocks as often.
class CLMutex : public ILockObject {
 public:
  CLMutex();
  ~CLMutex() override;
  CLMutex(const CLMutex&) = delete;
  CLMutex& operator=(const CLMutex&) = delete;

  bool lock() override;
  void unlock() override;
  bool tryLock() override;
  bool isLocked() override;

 private:
  CLMutexImpl* impl_;
};

// Locks at construction when asked (and the object is not null); unlocks once at the end.
class CLLocker {
 public:
  explicit CLLocker(ILockObject* object, bool lock_now = true);
  virtual ~CLLocker();
  CLLocker(const CLLocker&) = delete;
  CLLocker& operator=(const CLLocker&) = delete;

  virtual bool lock() const;
  virtual void unlock() const;

 private:
  ILockObject* object_;
};

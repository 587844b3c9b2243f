// Keyed, synchronous notification center: a post calls every observer of the
// notification's type, in registration order, on the posting thread. Not locked.
#pragma once

#include "CUNotification.h"
#include "CUVector.h"
#include "IUNotification.h"

// One registered (callback, context) pair.
class CUObserver : public IUContainerContent {
 public:
  CUObserver(CUNotificationCallback callback, void* context)
      : callback_(callback), context_(context) {}
  bool operator==(IUContainerContent const& other) const override;
  bool operator<(IUContainerContent const&) const override { return false; }
  bool operator>(IUContainerContent const&) const override { return false; }
  void call(IUNotification* notification) const { callback_(context_, notification); }

  CUNotificationCallback callback_;
  void* context_;
};

class CUNotificationCenter : public IUNotificationCenter {
 public:
  CUNotificationCenter() = default;
  ~CUNotificationCenter() override;
  CUNotificationCenter(const CUNotificationCenter&) = delete;
  CUNotificationCenter& operator=(const CUNotificationCenter&) = delete;

  // Serves the keys first_key .. first_key + count - 1.
  uint32_t initialize(uint32_t count, uint32_t first_key);
  uint32_t finalize();

  uint32_t addObserver(CUNotificationCallback callback, void* context,
                       unsigned int const& key) override;
  uint32_t removeObserver(CUNotificationCallback callback, void* context,
                          unsigned int const& key) override;
  bool hasObserver(CUNotificationCallback callback, void* context,
                   unsigned int const& key) const override;
  uint32_t postNotification(CUNotification* notification) override;

 private:
  IUList* listFor(uint32_t key) const;

  CUVector* table_ = nullptr;  // owning vector of owning lists of CUObserver
  uint32_t first_key_ = 0;
};

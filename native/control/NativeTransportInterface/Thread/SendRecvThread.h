// The transport's run-loop thread: all stream input and output runs on it.
#pragma once

#include <functional>

#include "platform/runloop/runloop.h"

class SendRecvThread {
 public:
  SendRecvThread() = default;  // the loop thread starts at once
  ~SendRecvThread() { term(); }
  SendRecvThread(const SendRecvThread&) = delete;
  SendRecvThread& operator=(const SendRecvThread&) = delete;

  zrl::RunLoop* getRunLoop() { return &mLoop; }
  bool asyncPerform(std::function<void()> block) { return mLoop.perform(std::move(block)); }
  bool syncPerform(const std::function<void()>& block) { return mLoop.syncPerform(block); }
  bool isCurrentThread() const { return mLoop.onLoopThread(); }
  void term() { mLoop.stop(); }

 private:
  zrl::RunLoop mLoop;
};

// Running blocks on the main thread.
#pragma once

#include <functional>

// Holds one block; execute() runs it.
class BlockExecutor {
 public:
  explicit BlockExecutor(std::function<void()> block = {}) : block(std::move(block)) {}
  void execute() {
    if (block) block();
  }
  std::function<void()> block;
};

// Queues the block for the main executor and returns at once, also on the main
// thread: blocks run in the order queued, in nested (modal) runs too.
void performBlockOnMainThread(std::function<void()> block);

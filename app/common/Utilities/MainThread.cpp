#include "MainThread.h"

#include <memory>

#include "platform/foundation/executor.h"

void performBlockOnMainThread(std::function<void()> block) {
  // The executor keeps the block alive until it has run.
  auto executor = std::make_shared<BlockExecutor>(std::move(block));
  zeph::foundation::mainExecutor().post([executor] { executor->execute(); });
}

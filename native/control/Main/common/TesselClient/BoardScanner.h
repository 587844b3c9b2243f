// The receiver's wrapper over the engine's bulletin-board scanner, and the downloader member
// (a placeholder that never runs).
#pragma once

#include <atomic>
#include <cstdint>

class ITesselBoardScanner;
class IUList;

class BoardScanner {
 public:
  uint32_t init(ITesselBoardScanner* scanner);
  uint32_t term();
  uint32_t start();
  uint32_t stop();
  bool isActive() const { return active_; }
  // Appends the engine's board records to the list.
  uint32_t getBoardList(IUList* list);

 private:
  ITesselBoardScanner* scanner_ = nullptr;
  std::atomic<bool> active_{false};
};

class Downloader {
 public:
  bool isActive() const { return false; }

 private:
  [[maybe_unused]] uint32_t state_ = 0;
};

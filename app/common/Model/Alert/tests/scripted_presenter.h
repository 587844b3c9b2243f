// A presenter for tests: records every request it shows and the notifications around it, and
// answers each from a script (a button, or waiting for the run's abort), with a hook that runs
// while the request is shown.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "app/common/Model/Alert/AlertPresenter.h"
#include "platform/foundation/executor.h"

namespace zeph::app::alert_test {

class ScriptedPresenter : public AlertPresenter {
 public:
  static constexpr int kAwaitAbort = -1;  // waits for the run's abort
  static constexpr int kReturn = -2;      // the button that answers Return

  struct Step {
    int button = 0;                    // index of the button chosen, or kAwaitAbort, kReturn
    std::function<void()> whileShown;  // runs on the main executor while shown
  };

  void script(Step step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }

  int runModal(const AlertRequest& request, AlertRun& run) override {
    Step step;
    {
      std::lock_guard lock(mutex_);
      shown_.push_back(request);
      onMain_.push_back(foundation::mainExecutor().isCurrent());
      if (run.isAborted()) return kModalResponseAbort;
      if (!steps_.empty()) {
        step = std::move(steps_.front());
        steps_.pop_front();
      }
      current_ = &run;
      abortedCurrent_ = false;
    }
    if (step.whileShown) step.whileShown();
    std::unique_lock lock(mutex_);
    int response = kModalResponseAbort;
    if (step.button == kReturn) step.button = request.defaultButton;
    if (step.button == kAwaitAbort) {
      changed_.wait_for(lock, std::chrono::seconds(10), [&] { return abortedCurrent_; });
    } else if (!abortedCurrent_ && step.button >= 0 &&
               step.button < static_cast<int>(request.buttons.size())) {
      response = request.buttons[step.button].response;
    }
    current_ = nullptr;
    return response;
  }

  void abort(AlertRun& run) override {
    std::lock_guard lock(mutex_);
    ++aborts_;
    if (&run == current_) {
      abortedCurrent_ = true;
      changed_.notify_all();
    }
  }

  // True once the shown request's run was aborted (for hooks).
  bool currentAborted() const {
    std::lock_guard lock(mutex_);
    return abortedCurrent_;
  }
  bool waitCurrentAborted() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return abortedCurrent_; });
  }

  std::vector<AlertRequest> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::vector<bool> onMain() const {
    std::lock_guard lock(mutex_);
    return onMain_;
  }
  size_t aborts() const {
    std::lock_guard lock(mutex_);
    return aborts_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Step> steps_;
  std::vector<AlertRequest> shown_;
  std::vector<bool> onMain_;
  AlertRun* current_ = nullptr;
  bool abortedCurrent_ = false;
  size_t aborts_ = 0;
};

}  // namespace zeph::app::alert_test

// The base of the per-function controllers that the control facade owns (screen errors,
// video and audio output, captions, ...): the facade that made the controller, and the
// receiver bridge of the running session, which the facade sets after its start and clears
// at its stop.
#pragma once

#include <memory>
#include <mutex>

namespace zeph::app {

class Control;
class ControlModel;

class FunctionController {
 public:
  // The facade owns its controllers, so it outlives them; it is not owned here.
  explicit FunctionController(Control* control);
  virtual ~FunctionController();
  FunctionController(const FunctionController&) = delete;
  FunctionController& operator=(const FunctionController&) = delete;

  Control* control() const { return control_; }

  // The bridge as long as it lives (not owned); null before the session starts and after it
  // stops. Safe from any thread.
  std::shared_ptr<ControlModel> controlModel() const;
  void setControlModel(const std::shared_ptr<ControlModel>& model);

 private:
  Control* const control_;
  mutable std::mutex mutex_;
  std::weak_ptr<ControlModel> controlModel_;
};

}  // namespace zeph::app

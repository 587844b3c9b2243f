/*
 * Holds the session's ControlModel weakly and hands out a strong pointer under a mutex, so a
 * caller keeps the model alive while using it.
 */
#include "FunctionController.h"

namespace zeph::app {

FunctionController::FunctionController(Control* control) : control_(control) {}

FunctionController::~FunctionController() = default;

std::shared_ptr<ControlModel> FunctionController::controlModel() const {
  std::lock_guard lock(mutex_);
  return controlModel_.lock();
}

void FunctionController::setControlModel(const std::shared_ptr<ControlModel>& model) {
  std::lock_guard lock(mutex_);
  controlModel_ = model;
}

}  // namespace zeph::app

// The application's bridge: over the process's control facade, made once.
#include <mutex>

#include "ControlBridgeModel.h"
#include "HalmController.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Model/Control/Control.h"

namespace zeph::bridge {

std::shared_ptr<HalmController> HalmController::sharedInstance() {
  static std::mutex mutex;
  static std::shared_ptr<HalmController> instance;
  // Held over both the test and the creation, so two threads cannot make two bridges.
  std::lock_guard lock(mutex);
  if (!instance) {
    std::shared_ptr<app::Control> control = app::Control::sharedInstance();
    // The instance stays empty here, so a later call tries again.
    if (!control) {
      TQLog("HalmController not instantiate Control object");
      return nullptr;
    }
    Environment env;
    // The guide copies the pointer first, because the next line moves it away.
    env.guide = std::make_shared<ModelBridgeGuide>(control);
    env.model = std::make_shared<ControlBridgeModel>(std::move(control));
    instance = create(std::move(env));
  }
  return instance;
}

}  // namespace zeph::bridge

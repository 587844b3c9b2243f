/*
 * Keeps one caption output for each of two kinds and leads incoming packets to them. Packets enter
 * through a C function that has no controller argument, so it finds the controller through a
 * process-wide weak pointer, which installCaptionHandOff must have set; until then packets are
 * dropped. It then picks the output by kind and lets through the segment that matches what is
 * shown. Language settings take another path: they are saved first, then given to the output and
 * the control model if these exist.
 */
#include "app/common/Model/CaptionOut/CaptionController.h"

#include "app/common/Model/ControlModel/ControlModel.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"

namespace zeph::app {

namespace {

constexpr int kSourceCombinedLive = 259;
constexpr int kSourceFullsegLive = 258;
constexpr int kSourceFullsegRecording = 4098;
constexpr int kSegmentFull = 1;
constexpr int kSegmentOne = 2;

std::mutex& handOffMutex() {
  // Made on first use, which the language guarantees to be thread-safe, so a packet thread may be
  // the first to arrive.
  static std::mutex m;
  return m;
}

std::weak_ptr<CaptionController>& handOffSlot() {
  // Weak, so the slot does not keep the controller alive; once the controller has ended, packets
  // find nothing and are dropped.
  static std::weak_ptr<CaptionController> slot;
  return slot;
}

}  // namespace

std::shared_ptr<CaptionController> CaptionController::create(Control* control,
                                                             std::shared_ptr<CaptionHost> host) {
  return std::make_shared<CaptionController>(control, std::move(host));
}

CaptionController::CaptionController(Control* control, std::shared_ptr<CaptionHost> host)
    : CaptionControllerBase(control), host_(std::move(host)) {}

CaptionController::~CaptionController() = default;

std::shared_ptr<CaptionOutput> CaptionController::createCaptionOutputForType(int64_t kind) {
  // Made before the lock is taken, so packet threads looking for an output do not wait for its
  // construction.
  std::shared_ptr<CaptionOutput> output = CaptionOutput::create(host_);
  std::shared_ptr<CaptionOutput> previous;
  {
    std::lock_guard lock(mutex_);
    // A kind other than kKindSubtitle goes to the text super slot; it is not rejected.
    std::shared_ptr<CaptionOutput>& slot =
        kind == kKindSubtitle ? subtitleOutput_ : textsuperOutput_;
    // The old output moves to a variable that outlives the lock. Ending it under the lock would
    // hold up the packet threads, which take the same mutex to find an output.
    previous = std::exchange(slot, output);
  }
  return output;  // the previous one ends here, outside the lock
}

void CaptionController::destroyCaptionOutputForType(int64_t kind) {
  if (kind == kKindSubtitle) {
    setSubtitleOutput(nullptr);
  } else {
    setTextsuperOutput(nullptr);
  }
}

std::shared_ptr<CaptionOutput> CaptionController::subtitleOutput() const {
  std::lock_guard lock(mutex_);
  return subtitleOutput_;
}

std::shared_ptr<CaptionOutput> CaptionController::textsuperOutput() const {
  std::lock_guard lock(mutex_);
  return textsuperOutput_;
}

void CaptionController::setSubtitleOutput(std::shared_ptr<CaptionOutput> output) {
  {
    std::lock_guard lock(mutex_);
    // The swap leaves the old output in the parameter, which outlives the lock's scope.
    std::swap(subtitleOutput_, output);
  }
  // The previous output goes here, outside the lock.
}

void CaptionController::setTextsuperOutput(std::shared_ptr<CaptionOutput> output) {
  {
    std::lock_guard lock(mutex_);
    std::swap(textsuperOutput_, output);
  }
}

int CaptionController::setSubtitleSetting(int setting) {
  // Saved first, so the choice lasts even when there is no output or model yet. The result is the
  // model's, or 0 without a model.
  UDSetInteger(setting, keys::UDKeyForSubtitleSetting);
  if (std::shared_ptr<CaptionOutput> output = subtitleOutput()) output->changeLanguage(setting);
  std::shared_ptr<ControlModel> model = controlModel();
  return model ? static_cast<int>(model->setSubtitleSetting(setting)) : 0;
}

int CaptionController::setTextSuperSetting(int setting) {
  UDSetInteger(setting, keys::UDKeyForTextSuperSetting);
  if (std::shared_ptr<CaptionOutput> output = textsuperOutput()) output->changeLanguage(setting);
  std::shared_ptr<ControlModel> model = controlModel();
  return model ? static_cast<int>(model->setTextSuperSetting(setting)) : 0;
}

int CaptionController::getSubtitleSetting(int* setting) const {
  if (!setting) return -1;
  *setting = UDInteger(keys::UDKeyForSubtitleSetting);
  return 0;
}

int CaptionController::getTextSuperSetting(int* setting) const {
  if (!setting) return -1;
  *setting = UDInteger(keys::UDKeyForTextSuperSetting);
  return 0;
}

// Goes through the setters so that the output and the model receive the saved values; the same
// values are written back on the way. The setters reach only outputs that exist at that moment, so
// create the outputs before calling this.
void CaptionController::loadSavedSettings() {
  int setting = 0;
  if (getSubtitleSetting(&setting) == 0) setSubtitleSetting(setting);
  if (getTextSuperSetting(&setting) == 0) setTextSuperSetting(setting);
}

void installCaptionHandOff(const std::shared_ptr<CaptionController>& controller) {
  {
    // The lock covers the slot alone and is released before the source state is set. A null
    // controller empties the slot and passes on a null host.
    std::lock_guard lock(handOffMutex());
    handOffSlot() = controller;
  }
  std::shared_ptr<CaptionHost> host = controller ? controller->host() : nullptr;
  // The view reads the source through the same host (its own copy of the pointer).
  setCaptionSourceState(host);
}

std::shared_ptr<CaptionController> captionHandOff() {
  std::lock_guard lock(handOffMutex());
  // Gives a shared owner, or null once the controller has ended. The caller's copy keeps the
  // controller alive while it works with it.
  return handOffSlot().lock();
}

}  // namespace zeph::app

extern "C" void ReceivePesPacketFrom_vantor_lt_kv_stream(const unsigned char* pes, unsigned length,
                                                         int kind, int segment) {
  using namespace zeph::app;
  if (kind != CaptionController::kKindSubtitle && kind != CaptionController::kKindTextSuper) return;
  const std::shared_ptr<CaptionController> controller = captionHandOff();
  if (!controller) return;
  // Held for the call; should the controller drop it meanwhile, it still ends on the main
  // executor.
  const std::shared_ptr<CaptionOutput> output = kind == CaptionController::kKindTextSuper
                                                    ? controller->textsuperOutput()
                                                    : controller->subtitleOutput();
  if (!output) return;
  // The host may be null. The type is then 0, which matches none of the sources below, so the
  // branch that uses the host is not entered.
  const CaptionHost* host = controller->host().get();
  const int type = host ? host->streamSourceType() : 0;
  bool passes;
  if (type == kSourceCombinedLive || type == kSourceFullsegLive ||
      type == kSourceFullsegRecording) {
    const bool oneSegmentShown = host->isOneSegmentShown();
    // While one-segment is shown, segment 2 passes and segment 1 is dropped; otherwise it is the
    // reverse. A segment that is neither 1 nor 2 passes in both cases.
    passes = segment == kSegmentFull  ? !oneSegmentShown
             : segment == kSegmentOne ? oneSegmentShown
                                      : true;
  } else {
    // Other sources, and a missing host, take one-segment packets only.
    passes = segment == kSegmentOne;
  }
  if (!passes) return;
  // Passed on as a complete packet, so no state is kept here between calls.
  output->receivePesPacket(pes, length, ICaptionReceiver::kPesInfoWhole);
}

/*
 * Wires one caption engine, its worker thread and its sounds into a single shared object. The
 * constructor starts the engine before it installs the sound callbacks, then packets and language
 * choices go straight through to it. The destructor takes the engine down before the sounds.
 */
#include "app/common/Model/CaptionOut/CaptionOutput.h"

#include "platform/foundation/executor.h"

namespace foundation = zeph::foundation;

namespace {

// The last reference may go on a caption thread (the entry's, when the controller dropped the
// output during the call): the output then ends on the main executor.
void release(CaptionOutput* output) {
  foundation::Executor& main = foundation::mainExecutor();
  // A caller already on the main executor ends the output at once, waiting for the worker inside
  // its own release of the reference.
  if (main.isCurrent()) {
    delete output;
    return;
  }
  std::shared_ptr<CaptionOutput> holder(output);
  main.post([holder]() mutable { holder.reset(); });
}

}  // namespace

std::shared_ptr<CaptionOutput> CaptionOutput::create(std::shared_ptr<zeph::app::CaptionHost> host) {
  return std::shared_ptr<CaptionOutput>(new CaptionOutput(std::move(host)), release);
}

CaptionOutput::CaptionOutput(std::shared_ptr<zeph::app::CaptionHost> host) {
  captionOut_ = std::make_unique<CBaseRunnableDovanSubtitleOutput>(std::move(host));
  captionOut_->run(CLThread::PRIORITY_8);
  observer_ = {nullptr, playCaptionSound, stopCaptionSound};
  captionSound_ = std::make_unique<CaptionSound>();
  captionOut_->SetObserver(&observer_, captionSound_.get());
}

CaptionOutput::~CaptionOutput() {
  // Ended explicitly: members are destroyed in reverse order, which would free captionSound_ while
  // the engine still holds it as its callback reference.
  std::unique_ptr<CBaseRunnableDovanSubtitleOutput> engine = std::move(captionOut_);
  if (engine) {
    if (SubtitleView* view = engine->view()) view->removeFromSuperview();
    engine->Finalize();
    engine.reset();
  }
  captionSound_.reset();
}

SubtitleView* CaptionOutput::view() const { return captionOut_ ? captionOut_->view() : nullptr; }

int CaptionOutput::receivePesPacket(const uint8_t* bytes, unsigned length,
                                    ICaptionReceiver::PesInfo info) {
  return captionOut_ ? captionOut_->ReceivePesPacket(bytes, length, info) : -1;
}

void CaptionOutput::changeLanguage(int setting) {
  if (!captionOut_) return;
  if (setting == 1 || setting == 2) {
    captionOut_->Notify(ICaptionReceiver::kActionShow, 1);
    // Setting 2 sends show 1, then language 2; setting 0 sends only show 0 and leaves the language
    // alone.
    captionOut_->Notify(ICaptionReceiver::kActionLanguage, static_cast<unsigned>(setting));
  } else {
    captionOut_->Notify(ICaptionReceiver::kActionShow, 0);
  }
}

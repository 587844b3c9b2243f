// One caption output per caption kind (captions, superimposed text): its engine with the worker
// thread, the view the interface shows, and the built-in sounds the view asks for.
//
// Outputs are shared: the caption controller holds the current one of each kind and the caption
// entry holds one for the length of a call. Whichever reference goes last, the output ends on
// the main executor (which owns its view), never on a caption thread: its end waits for its
// worker.
#pragma once

#include <cstdint>
#include <memory>

#include "app/common/Model/CaptionOut/CBaseRunnableDovanSubtitleOutput.h"
#include "app/common/Model/CaptionOut/CaptionHost.h"
#include "app/common/Model/CaptionOut/CaptionReceiver.h"
#include "app/common/Model/CaptionOut/CaptionSound.h"

class CaptionOutput {
 public:
  // The engine with its thread started, the sound callbacks installed. The host (none: no
  // clock, source type 0) is asked on the output's thread.
  static std::shared_ptr<CaptionOutput> create(
      std::shared_ptr<zeph::app::CaptionHost> host = nullptr);
  // Takes the view out of its parent, finishes the worker and waits for it, then frees the
  // engine and the sounds. Runs on the main executor (see above).
  ~CaptionOutput();
  CaptionOutput(const CaptionOutput&) = delete;
  CaptionOutput& operator=(const CaptionOutput&) = delete;

  SubtitleView* view() const;
  // The engine's ReceivePesPacket.
  int receivePesPacket(const uint8_t* bytes, unsigned length, ICaptionReceiver::PesInfo info);
  // 1 and 2: shows the view and chooses the first or second language; any other value hides
  // the view (decoding goes on).
  void changeLanguage(int setting);

  CBaseRunnableDovanSubtitleOutput* engine() const { return captionOut_.get(); }
  CaptionSound& captionSound() { return *captionSound_; }

 private:
  explicit CaptionOutput(std::shared_ptr<zeph::app::CaptionHost> host);

  // In declaration order.
  std::unique_ptr<CBaseRunnableDovanSubtitleOutput> captionOut_;
  ISubtitleOutputObserver observer_{};
  std::unique_ptr<CaptionSound> captionSound_;
};

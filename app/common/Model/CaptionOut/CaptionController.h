// The control facade's caption controller: the caption output of each kind (1 captions, 2
// superimposed text), the user's caption settings and the receiver's caption parameters; and
// the application's caption entry, through which the stream engine hands over every caption
// and superimpose PES packet.
//
// Threads: the settings and the outputs are changed on the main executor or the HTML bridge's
// queue; the outputs are read on the stream engine's caption threads. The properties are
// guarded by one mutex, never held while an output is made, ended or told anything.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "app/common/Model/CaptionOut/CaptionHost.h"
#include "app/common/Model/CaptionOut/CaptionOutput.h"
#include "app/common/Model/Control/ControlNeighbours.h"

namespace zeph::app {

class CaptionController : public CaptionControllerBase {
 public:
  static constexpr int64_t kKindSubtitle = 1;
  static constexpr int64_t kKindTextSuper = 2;

  // The host tells the outputs and the entry what is played, the shown segment and the PCR.
  static std::shared_ptr<CaptionController> create(Control* control,
                                                   std::shared_ptr<CaptionHost> host);
  CaptionController(Control* control, std::shared_ptr<CaptionHost> host);
  ~CaptionController() override;

  // A new output, held as the subtitle output (kind 1) or the superimpose output (any other
  // kind) in place of the one held before.
  std::shared_ptr<CaptionOutput> createCaptionOutputForType(int64_t kind);
  void destroyCaptionOutputForType(int64_t kind);
  std::shared_ptr<CaptionOutput> subtitleOutput() const;
  std::shared_ptr<CaptionOutput> textsuperOutput() const;
  void setSubtitleOutput(std::shared_ptr<CaptionOutput> output);
  void setTextsuperOutput(std::shared_ptr<CaptionOutput> output);

  // Stores the setting (0 off, 1 first language, 2 second), applies it to the output of the
  // kind and passes it to the receiver; the receiver's result, 0 before the session starts.
  int setSubtitleSetting(int setting);
  int setTextSuperSetting(int setting);
  // -1 for null; else 0 with the stored setting (0 when none is stored).
  int getSubtitleSetting(int* setting) const;
  int getTextSuperSetting(int* setting) const;
  // Sets both stored settings again (on every new receiver).
  void loadSavedSettings() override;

  const std::shared_ptr<CaptionHost>& host() const { return host_; }

 private:
  const std::shared_ptr<CaptionHost> host_;
  mutable std::mutex mutex_;
  std::shared_ptr<CaptionOutput> subtitleOutput_;
  std::shared_ptr<CaptionOutput> textsuperOutput_;
};

// Makes the controller the one the caption entry hands packets to (held weakly) and its host
// the caption view's source; null uninstalls both.
void installCaptionHandOff(const std::shared_ptr<CaptionController>& controller);
std::shared_ptr<CaptionController> captionHandOff();

}  // namespace zeph::app

// The caption entry: one whole caption PES packet, its kind (1 captions, 2 superimpose) and
// the player's segment (1 full-segment, 2 one-segment). The packet goes to the installed
// controller's output of the kind when the segment is the one shown (one-segment for sources
// without a full-segment side); it is copied before the call returns, which blocks while the
// output's queue is full.
extern "C" void ReceivePesPacketFrom_vantor_lt_kv_stream(const unsigned char* pes, unsigned length,
                                                         int kind, int segment);

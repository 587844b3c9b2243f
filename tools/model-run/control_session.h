// The control facade over the whole stack, for model-run: its start and stop, the player view's
// part (the item it sets, the channel it plays, the receiver's segment judgement it forwards,
// its size), the segment logic, the output controllers, the now-watching programme, the facade's
// state, and what the player shows and is heard.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/common/Model/CaptionOut/CaptionController.h"
#include "app/common/Model/CaptionOut/CaptionOutput.h"
#include "app/common/Model/Control/Control.h"
#include "app/common/Model/Playback/PlayControl.h"
#include "tools/tuner-sim/tuner_sim.h"

namespace zeph::modelrun {

class ControlSession {
 public:
  struct Hooks {
    // A command's result line, and a notification line.
    std::function<void(const std::string& command, nlohmann::json result)> result;
    std::function<void(const std::string& name, const foundation::Dictionary& info)> event;
    std::function<nlohmann::json(const foundation::Value& value)> toJson;
    // The command that waited has ended (on the main thread).
    std::function<void()> resume;
    // A failed command.
    std::function<void()> failed;
    // A line of its own (a caption field).
    std::function<void(nlohmann::json line)> line;
    // Given: every request of the facade's receivers, with its answer, as it returns (any
    // thread).
    std::function<void(const std::string& call, uint32_t answer)> receiverCall;
  };

  // Captions shown are written into captionOut (none: not written).
  ControlSession(app::USBManager& usb, std::string recordDir, Hooks hooks,
                 std::string captionOut = {});
  ~ControlSession();
  ControlSession(const ControlSession&) = delete;
  ControlSession& operator=(const ControlSession&) = delete;

  static const std::set<std::string>& commandNames();
  // Runs the command with the arguments `arg` reads; true when it goes on and calls `resume`
  // when done.
  bool run(const std::string& command, const std::function<std::string()>& arg);
  // The facade's receiver bridge (none before "start").
  std::shared_ptr<app::ControlModel> model() const;
  // The facade once started (none before "start").
  std::shared_ptr<app::Control> facade() const;
  // Stops the facade before the stick and the loop go.
  void finish();

  // Before the players are made: their sound goes to real-time outputs whose mix "pcm" writes.
  static void installHeardSound();

 private:
  void start();
  void play(uint16_t network, uint16_t service);
  void item(const std::string& kind, const std::function<std::string()>& arg);
  void state();
  void event();
  void frame(const std::string& path);
  void pcm(const std::string& path);
  void caption(int64_t kind, int setting);
  void forwardAutoSegment(const foundation::Notification& n);
  // The player of recordings as the playback display drives it (control_playback.cpp).
  static bool isPlaybackCommand(const std::string& command);
  // True when the command goes on (until-position) and calls `resume` when done.
  bool playback(const std::string& command, const std::function<std::string()>& arg);
  void playRecording(int64_t programIndex);
  // Polls the position until it reaches target or the deadline passes, then answers.
  // Reads the position every 100 ms until it reaches target; "gap" in the result is the time
  // since the read before (the position may have run on that long unseen).
  void untilPosition(double target, double started, double deadline, double previous = -1);
  void position();
  // The legacy recorded items of "recItems": their list, sort orders, filters, keyword search and
  // months; answered once the stored items were added on the main executor.
  void legacy(const std::function<std::string()>& arg);
  app::ChannelPtr channelOf(uint16_t network, uint16_t service) const;
  bool needControl(const std::string& command);

  app::USBManager& usb_;
  const std::string recordDir_;
  Hooks hooks_;
  std::shared_ptr<app::Control> control_;
  bool autoSegment_ = false;
  double width_ = 1280, height_ = 720;
  bool waitingForLink_ = false;
  std::vector<foundation::ObserverToken> tokens_;
  std::shared_ptr<app::PlayControl> playControl_;  // the playback display's
  const std::string captionOut_;
  class CaptionTap;
  std::map<int64_t, std::shared_ptr<CaptionOutput>> captions_;
  std::map<int64_t, std::shared_ptr<CaptionTap>> captionTaps_;
};

}  // namespace zeph::modelrun

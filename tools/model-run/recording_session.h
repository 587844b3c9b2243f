// Recording over the receiver bridge, for drivers and tests: a player bridge that makes the
// recorder and the recorded-file library for each live receiver the bridge re-creates (as the
// application's player bridge does for a live channel item), and a facade for the recorder
// (the stop timer on the main executor, the present and following programmes from the
// receiver, the channel list's current channel).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/common/Model/ControlModel/ControlModel.h"
#include "app/common/Model/FileContent/FileContentLibrary.h"
#include "app/common/Model/Recorder/DirectRecordController.h"
#include "app/common/Model/Recorder/RecorderController.h"
#include "app/common/Model/Recorder/RecordingHost.h"

namespace zeph::modelrun {

class RecordingPlayerBridge;

// The facade's part in recording, over one receiver bridge.
class RecordingFacade : public app::RecordingHost,
                        public std::enable_shared_from_this<RecordingFacade> {
 public:
  static std::shared_ptr<RecordingFacade> create(foundation::NotificationCenter* center = nullptr);
  ~RecordingFacade() override;

  // The bridge recordings go through (null: none); its player bridge is a RecordingPlayerBridge.
  void setModel(const std::shared_ptr<app::ControlModel>& model);
  std::shared_ptr<app::ControlModel> model() const;
  std::shared_ptr<RecordingPlayerBridge> bridge() const;
  // A player bridge factory for the model's options: the bridges it makes record through this.
  app::PlayerBridgeFactory bridgeFactory();

  app::DirectRecordController& directRecordController() { return *direct_; }
  // The facade's stop of the running recording (the timer's, or the user's with the timer).
  bool stopRecord(bool stopTimer);
  std::optional<foundation::Dictionary> currentRecordingInfo() const;

  // ---- RecordingHost
  bool isRecording() override;
  std::shared_ptr<app::FileContentLibrary> fileContentLibrary() override;
  std::shared_ptr<app::RecorderController> recorderController() override;
  int64_t sourceType() override;
  std::string recordPath() override;
  uint16_t updatedFSServiceId() override;
  uint16_t updatedOSServiceId() override;
  uint16_t updatedMCServiceId() override;
  void setTimerForStopRecord(double stopDate) override;
  void stopTimerForStopRecord() override;
  void updateCurrentRecordingInfo(const std::optional<foundation::Dictionary>& info) override;
  std::optional<std::string> eventName() override;
  std::optional<app::EPGItemList> EPGItemsByEITPFAfterForChannel(
      const app::ChannelPtr& channel) override;
  std::optional<uint32_t> currentScreenErrorMainCode() override { return std::nullopt; }
  app::ChannelPtr currentChannel() override;

 private:
  explicit RecordingFacade(foundation::NotificationCenter* center);

  foundation::NotificationCenter* const center_;
  std::shared_ptr<app::DirectRecordController> direct_;
  mutable std::mutex mutex_;
  std::weak_ptr<app::ControlModel> model_;
  std::optional<foundation::Dictionary> currentRecordingInfo_;
  bool timerArmed_ = false;
};

// The player bridge of a live item: the recorder and the library of each receiver it is given,
// the record roots pushed to it.
class RecordingPlayerBridge : public app::PlayerBridge,
                              public std::enable_shared_from_this<RecordingPlayerBridge> {
 public:
  RecordingPlayerBridge(std::weak_ptr<app::ControlModel> model,
                        std::weak_ptr<RecordingFacade> facade,
                        foundation::NotificationCenter* center);
  ~RecordingPlayerBridge() override;

  void term() override;
  void setRecordPath(const std::string& path) override;
  void setRecordPathList(const std::vector<std::string>& paths) override;
  void setReceiverControl(IReceiverControl* receiver) override;
  void handleHollisNote(const IHollisNote* note) override;
  int64_t sourceType() const override { return 1; }

  std::shared_ptr<app::RecorderController> recorder() const;
  std::shared_ptr<app::FileContentLibrary> library() const;
  std::string recordPath() const;

 private:
  void pushRecordRoots();
  app::ReceiverAccess access() const;

  const std::weak_ptr<app::ControlModel> model_;
  const std::weak_ptr<RecordingFacade> facade_;
  foundation::NotificationCenter* const center_;
  mutable std::mutex mutex_;
  std::string recordPath_ = "/";
  std::vector<std::string> recordPathList_;
  std::shared_ptr<app::RecorderController> recorder_;
  std::shared_ptr<app::FileContentLibrary> library_;
};

}  // namespace zeph::modelrun

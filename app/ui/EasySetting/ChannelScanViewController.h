// The channel scan page: where the user lives (an area code, or a preset location from the
// preset table, whose channels may fill the list), a terrestrial scan with its progress, and
// the channels found with their check marks. The same page is the wizard's last page (it has a
// delegate and a Done button) and a tab of the settings window (no delegate).
//
// States: 0 no scan yet or a start failed, 1 scanning, 2 done with channels, 3 cancelled, 4 done
// without channels. Every scan's start and end is posted (ChannelScanNotifications.h) with the
// page as object. The scan controller's reports come on the receiver's thread; the page takes
// them on the main executor, values and all, and never touches its views elsewhere.
#pragma once

#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FinishingViewController.h"
#include "app/common/Model/Channel/Channel.h"
#include "app/common/Model/ChannelList/PresetLocationTree.h"
#include "app/common/Model/ControlModel/ControlModelDelegates.h"
#include "platform/foundation/value.h"

class QButtonGroup;

namespace Ui {
class ChannelScanViewController;
}

namespace zeph::app {
class Control;
}

namespace zeph::ui {

class ChannelListViewController;
class ProgressViewController;

class ChannelScanViewController : public FinishingViewController {
 public:
  static constexpr int32_t kStateIdle = 0;
  static constexpr int32_t kStateScanning = 1;
  static constexpr int32_t kStateFound = 2;
  static constexpr int32_t kStateCancelled = 3;
  static constexpr int32_t kStateNothingFound = 4;
  // Tags of the broadcast-type segments, in their order on screen.
  static constexpr int kTagAll = 3;
  static constexpr int kTagTR = 0;
  static constexpr int kTagBS = 1;
  static constexpr int kTagCS = 2;

  // Starts and cancels scans and tells whether a recording runs (which refuses scans and
  // presets); the control facade and its channel scan controller unless replaced.
  struct Scanner {
    std::function<int32_t(std::weak_ptr<app::ScanDelegate> delegate, int64_t broadcastType,
                          uint8_t areaCode)>
        start;
    std::function<int32_t()> cancel;
    std::function<bool()> isRecording;
  };

  explicit ChannelScanViewController(std::shared_ptr<app::Control> control,
                                     QWidget* parent = nullptr);
  ~ChannelScanViewController() override;
  void setScanner(Scanner scanner) { scanner_ = std::move(scanner); }
  // Told after every refresh of the controls and every progress shown (drivers print them).
  void setAppearanceObserver(std::function<void()> observer) { observer_ = std::move(observer); }

  // Refreshes every control from the state (main thread).
  void updateAppearances();

  // ---- actions
  void selectArea();
  void selectDistrict(int regionIndex);
  void selectRegion(int presetAreaId);
  void selectBroadcastType();
  void toggleStartCanncel();
  void preset();
  void start();
  void cancel();

  // ---- the preset location tree
  const app::PresetLocationTree& presetChannelTable() const { return presetChannelTable_; }
  void createDistrictAndRegionPopUp(int32_t presetLocationId);
  std::vector<app::PresetAreaEntry> getPresetAreaObjectArray(int32_t regionIndex) const;
  // Stores the location's area code and id; with `isSetPresetServiceList` the area's list
  // becomes the preset's terrestrial channels. An id the tree lacks changes nothing.
  void setPresetLocationId(int32_t presetLocationId, bool isSetPresetServiceList);
  bool searchPresetInfoWithPresetLocationId(int32_t presetLocationId, int64_t* areaCode,
                                            std::optional<app::ChannelArray>* channels) const;
  bool searchPresetLocationById(int32_t presetLocationId, std::string* region,
                                std::string* prefecture, std::string* area) const;
  static int64_t broadcastTypeFromIndex(int64_t tag);

  // ---- the scan controller's reports (any thread)
  void scanBegan(const foundation::Dictionary& info);
  void scanScanning(const foundation::Dictionary& info);
  void scanFinished(const foundation::Dictionary& info);

  int32_t state() const { return state_; }
  double progress() const { return progress_; }
  QWidget* resultViewController() const { return result_; }
  Ui::ChannelScanViewController& ui() { return *ui_; }
  // The selected segment's tag.
  int selectedBroadcastTypeTag() const;

 private:
  class Relay;
  void postDidEnd(bool finished);
  void setProgressOnMain(double progress);
  void finishOnMain();
  // The result page as a progress page, or null.
  ProgressViewController* progressPage() const;
  ChannelListViewController* channelListPage() const;

  std::unique_ptr<Ui::ChannelScanViewController> ui_;
  std::shared_ptr<app::Control> control_;
  std::shared_ptr<Relay> relay_;
  Scanner scanner_;
  std::function<void()> observer_;
  QButtonGroup* broadcastTypeGroup_ = nullptr;  // owned by the page
  int32_t state_ = kStateIdle;
  double progress_ = 0;
  QPointer<QWidget> result_;
  app::PresetLocationTree presetChannelTable_;
};

}  // namespace zeph::ui

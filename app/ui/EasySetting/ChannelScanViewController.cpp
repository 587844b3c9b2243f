/*
 * Runs a channel scan from one page and derives its controls from a single state value. Starting,
 * cancelling and the scan reports change the state, then updateAppearances() redraws the controls
 * and swaps the result area between a progress page and a channel list. Reports from the scan
 * controller pass through Relay, which moves them to the main executor. Area and preset choices
 * are written to Control first, and the refresh that follows reads the preset location back from
 * there.
 */
#include "ChannelScanViewController.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "ChannelListViewController.h"
#include "ChannelScanNotifications.h"
#include "ProgressViewController.h"
#include "SheetAlert.h"
#include "app/common/Model/ChannelList/ChannelList.h"
#include "app/common/Model/ChannelScan/ChannelScanController.h"
#include "app/common/Model/Control/Control.h"
#include "app/common/Model/Tuner/ProductNameManager.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/notification_center.h"
#include "ui_ChannelScanViewController.h"

namespace zeph::ui {
namespace {

constexpr char kProgressTitle[] = "ScanProgress";
constexpr char kChannelListTitle[] = "DetectedChannels";
// Outside the area codes 10 to 62, so it cannot clash with the data of a real item.
constexpr int kNoArea = -1;

}  // namespace

// The scan controller's delegate (it holds delegates weakly): carries the reports to the main
// executor, where the page, while it lives, takes them. `page` is read and cleared on the main
// thread only.
class ChannelScanViewController::Relay : public app::ScanDelegate,
                                         public std::enable_shared_from_this<Relay> {
 public:
  // A plain pointer back to the page, which owns the relay and clears this pointer in its
  // destructor.
  explicit Relay(ChannelScanViewController* page) : page(page) {}
  void scanBegan(const foundation::Dictionary&) override {}
  void scanScanning(const foundation::Dictionary& info) override {
    double value = 0;
    // Progress may arrive as a floating-point number or an integer: an integer 40 becomes 40.0. A
    // missing entry or another type counts as 0.
    if (auto it = info.find("progress"); it != info.end()) {
      if (const double* d = it->second.asDouble()) value = *d;
      if (const int64_t* i = it->second.asInteger()) value = static_cast<double>(*i);
    }
    // The closure keeps the relay alive, not the page. A report still queued when the page goes
    // therefore finds a null page and does nothing. The number is taken out beforehand, so the
    // dictionary need not outlive the call.
    foundation::mainExecutor().post([self = shared_from_this(), value] {
      if (self->page) self->page->setProgressOnMain(value);
    });
  }
  void scanFinished(const foundation::Dictionary&) override {
    foundation::mainExecutor().post([self = shared_from_this()] {
      if (self->page) self->page->finishOnMain();
    });
  }
  ChannelScanViewController* page;
};

// The control must not be null, since the initialiser list already uses it. Its member is declared
// before the preset tree, so it is set by the time the tree is built from it.
ChannelScanViewController::ChannelScanViewController(std::shared_ptr<app::Control> control,
                                                     QWidget* parent)
    : FinishingViewController(parent),
      ui_(std::make_unique<Ui::ChannelScanViewController>()),
      control_(std::move(control)),
      relay_(std::make_shared<Relay>(this)),
      presetChannelTable_(app::PresetLocationTree::build(control_->channelList())) {
  ui_->setupUi(this);
  // The callbacks capture the control, not the page, and fetch the scan controller anew at each
  // call. Without a controller the result is -1, which start() treats as a refused scan like any
  // other nonzero value.
  scanner_.start = [control = control_](std::weak_ptr<app::ScanDelegate> delegate, int64_t type,
                                        uint8_t area) {
    auto scanner = control->channelScanController();
    return scanner ? scanner->startScanWithDelegate(std::move(delegate), type, area) : -1;
  };
  scanner_.isRecording = [control = control_] { return control->isRecording(); };
  scanner_.cancel = [control = control_] {
    auto scanner = control->channelScanController();
    return scanner ? scanner->cancelScan() : 0;
  };
  ui_->areaLabel->setText(localized("AreaSelectLabel"));
  ui_->districtLabel->setText(localized("DistrictSelectLabel"));
  ui_->regionLabel->setText(localized("RegionSelectLabel"));
  ui_->broadcastTypeLabel->setText(localized("ScanBroadcastTypeLabel"));
  ui_->doneButton->setText(localized("GoToView"));
  ui_->presetButton->setText(localized("PresetButton"));

  broadcastTypeGroup_ = new QButtonGroup(this);
  broadcastTypeGroup_->setExclusive(true);
  // The tags become the button ids, so checkedId() returns a tag directly. They do not follow the
  // order on screen: the first segment, All, has tag 3.
  const std::pair<QPushButton*, std::pair<int, const char*>> segments[] = {
      {ui_->broadcastTypeAll, {kTagAll, "BroadcastTypeAll"}},
      {ui_->broadcastTypeTR, {kTagTR, "TR"}},
      {ui_->broadcastTypeBS, {kTagBS, "BS"}},
      {ui_->broadcastTypeCS, {kTagCS, "CS"}}};
  for (const auto& [button, tagAndKey] : segments) {
    button->setText(localized(tagAndKey.second));
    broadcastTypeGroup_->addButton(button, tagAndKey.first);
  }
  ui_->broadcastTypeAll->setChecked(true);

  // Area codes 10 to 62, after the item that stands for none.
  ui_->areaButton->addItem(localized("AreaSelection"), kNoArea);
  for (int code = static_cast<int>(app::ChannelList::kFirstAreaCode);
       code <= static_cast<int>(app::ChannelList::kLastAreaCode); ++code) {
    const std::string key = "Areacode_" + std::to_string(code);
    ui_->areaButton->addItem(localized(key.c_str()), code);
  }
  const int stored = control_->areaCode();
  // Looks the code up by item data rather than by position: code 13 sits in row 4, because row 0
  // stands for no area. A stored code that is out of range or not listed selects row 0.
  const int index = ui_->areaButton->findData(stored);
  ui_->areaButton->setCurrentIndex(
      stored >= static_cast<int>(app::ChannelList::kFirstAreaCode) &&
              stored <= static_cast<int>(app::ChannelList::kLastAreaCode) && index >= 0
          ? index
          : 0);

  // QComboBox emits activated only for a choice by the user. That lets updateAppearances() clear
  // and refill the district and region boxes without setting off selectDistrict() or
  // selectRegion() again.
  connect(ui_->areaButton, &QComboBox::activated, this, [this] { selectArea(); });
  connect(ui_->districtButton, &QComboBox::activated, this,
          [this](int i) { selectDistrict(ui_->districtButton->itemData(i).toInt()); });
  connect(ui_->regionButton, &QComboBox::activated, this,
          [this](int i) { selectRegion(ui_->regionButton->itemData(i).toInt()); });
  connect(broadcastTypeGroup_, &QButtonGroup::idClicked, this, [this] { selectBroadcastType(); });
  connect(ui_->presetButton, &QPushButton::clicked, this, [this] { preset(); });
  connect(ui_->startCanncelButton, &QPushButton::clicked, this, [this] { toggleStartCanncel(); });
  connect(ui_->doneButton, &QPushButton::clicked, this, [this] { done(); });

  // Comes last because it reads the area box and the checked segment set up above.
  updateAppearances();
}

ChannelScanViewController::~ChannelScanViewController() {
  // Queued closures can keep the relay alive longer than the page, so the link is cut before
  // anything is torn down. Destructor and reports both run on the main thread, so no lock is
  // needed.
  relay_->page = nullptr;
  // The channel list page saves the check marks as it goes.
  delete result_.data();
}

int ChannelScanViewController::selectedBroadcastTypeTag() const {
  return broadcastTypeGroup_->checkedId();
}

// The window title marks which kind of page the result is, and the cast relies on it. A title may
// only be set on a page of the matching class; with a blank title both lookups return null.
ProgressViewController* ChannelScanViewController::progressPage() const {
  return result_ && result_->windowTitle() == kProgressTitle
             ? static_cast<ProgressViewController*>(result_.data())
             : nullptr;
}

ChannelListViewController* ChannelScanViewController::channelListPage() const {
  return result_ && result_->windowTitle() == kChannelListTitle
             ? static_cast<ChannelListViewController*>(result_.data())
             : nullptr;
}

void ChannelScanViewController::updateAppearances() {
  const bool scanning = state_ == kStateScanning;
  // While scanning the button cancels, so it stays enabled; otherwise it needs a chosen area.
  ui_->startCanncelButton->setEnabled(scanning ||
                                      ui_->areaButton->currentData().toInt() != kNoArea);

  for (QAbstractButton* b : broadcastTypeGroup_->buttons()) b->setEnabled(!scanning);
  ui_->broadcastTypeSelector->setEnabled(!scanning);
  ui_->areaButton->setEnabled(!scanning);
  ui_->districtButton->setEnabled(!scanning);
  ui_->regionButton->setEnabled(!scanning);
  ui_->presetButton->setEnabled(!scanning);

  // Deletes the old page before the new one enters the layout, so the result area holds one page
  // at a time. Deleting a channel list page also saves its check marks.
  auto replaceResult = [this](QWidget* page, const char* title) {
    if (result_) {
      QWidget* old = result_.data();
      old->hide();
      delete old;
    }
    page->setWindowTitle(title);
    ui_->resultBaseView->layout()->addWidget(page);
    page->show();
    result_ = page;
  };
  if (scanning) {
    // An existing progress page is kept across refreshes. A new one gets the current progress at
    // once instead of waiting for the next report.
    if (!result_ || result_->windowTitle() != kProgressTitle) {
      auto* page = new ProgressViewController(ui_->resultBaseView);
      page->setProgress(progress_);
      replaceResult(page, kProgressTitle);
    }
  } else if (!result_ || result_->windowTitle() != kChannelListTitle) {
    // Built only when no list page is showing; one that is there keeps its rows. To force a
    // reload, blank its title first, as setPresetLocationId() does.
    auto* page = new ChannelListViewController(control_->channelList(), ui_->resultBaseView);
    replaceResult(page, kChannelListTitle);
    const int64_t type = broadcastTypeFromIndex(selectedBroadcastTypeTag());
    // A bit test, not a comparison: All combines the three waves and keeps the area box enabled,
    // while BS or CS alone disables it.
    ui_->areaButton->setEnabled((type & app::Channel::kBroadcastTypeTR) != 0);
    page->setBroadcastType(type);
  }

  if (!delegate()) {
    ui_->doneButton->setVisible(false);
  } else if (state_ == kStateFound) {
    ui_->doneButton->setVisible(true);
  } else if (scanning) {
    ui_->doneButton->setVisible(false);
  } else {
    // When idle, cancelled or finished without a find, the user may still go on if the list holds
    // channels already.
    ui_->doneButton->setVisible(!control_->channelList().filteredChannelListALL().empty());
  }

  createDistrictAndRegionPopUp(control_->getPresetLocationId());

  // Indexed by state, from idle to nothing found, so a new state needs a title here. A state
  // outside 0 to 4 shows the first title.
  static constexpr const char* kButtonTitles[] = {"START_SCAN", "STOP_SCAN", "RE_SCAN", "RE_SCAN",
                                                  "RE_SCAN"};
  const char* message = "MESSAGE_SCAN";
  switch (state_) {
    case kStateScanning:
      message = "SCANNING_SCAN";
      break;
    case kStateFound:
      message = delegate() ? "MESSAGE_SCAN_DONE_CLOSE" : "MESSAGE_SCAN_DONE";
      break;
    case kStateCancelled:
      message = "CSS-IM-004";
      break;
    case kStateNothingFound:
      message = delegate() ? "MESSAGE_SCAN_DONE_NO_LIST" : "MESSAGE_SCAN_DONE";
      break;
    default:
      break;
  }
  ui_->startCanncelButton->setText(
      localized(kButtonTitles[state_ >= 0 && state_ <= 4 ? state_ : 0]));
  ui_->messageField->setText(localized(message));
  if (observer_) observer_();
}

void ChannelScanViewController::createDistrictAndRegionPopUp(int32_t presetLocationId) {
  const int64_t selected = presetChannelTable_.regionIndexOf(presetLocationId);
  QComboBox* district = ui_->districtButton;
  district->clear();
  const auto& regions = presetChannelTable_.regions();
  // The row number is stored as item data and comes back as the region index in selectDistrict().
  for (size_t i = 0; i < regions.size(); ++i)
    district->addItem(QString::fromStdString(regions[i].name), static_cast<int>(i));
  district->setCurrentIndex(static_cast<int>(selected));  // -1: no selection

  QComboBox* region = ui_->regionButton;
  region->clear();
  for (const auto& entry : getPresetAreaObjectArray(static_cast<int32_t>(selected))) {
    region->addItem(QString("%1 (%2)").arg(QString::fromStdString(entry.presetAreaName),
                                           QString::fromStdString(entry.prefectureName)),
                    entry.presetAreaId);
  }
  // An id that is not among the items gives -1, which leaves nothing selected. preset() then finds
  // no valid data and stops.
  region->setCurrentIndex(region->findData(presetLocationId));
}

std::vector<app::PresetAreaEntry> ChannelScanViewController::getPresetAreaObjectArray(
    int32_t regionIndex) const {
  return presetChannelTable_.areasOfRegion(regionIndex);
}

void ChannelScanViewController::selectArea() {
  const int tag = ui_->areaButton->currentData().toInt();
  // Choosing no area clears the stored code. Passing the tag on would turn -1 into 255 in the
  // narrowing cast.
  if (tag == kNoArea) {
    control_->clearAreaCode();
  } else {
    control_->chooseAreaCode(static_cast<uint8_t>(tag));
  }
  updateAppearances();
}

void ChannelScanViewController::selectDistrict(int regionIndex) {
  const auto areas = getPresetAreaObjectArray(regionIndex);
  // A district alone is no location, so its first area is chosen for it; a district without areas
  // changes nothing. The false keeps the channel list as it is, and only preset() replaces it.
  if (!areas.empty()) setPresetLocationId(areas.front().presetAreaId, false);
}

void ChannelScanViewController::selectRegion(int presetAreaId) {
  setPresetLocationId(presetAreaId, false);
}

void ChannelScanViewController::preset() {
  // The function may be empty in a replaced scanner, which counts as not recording.
  if (scanner_.isRecording && scanner_.isRecording()) {
    showSheetAlert(this, "RFG-WA-001");
    return;
  }
  const QVariant tag = ui_->regionButton->currentData();
  if (!tag.isValid()) return;  // no preset area chosen
  setPresetLocationId(tag.toInt(), true);
}

bool ChannelScanViewController::searchPresetLocationById(int32_t presetLocationId,
                                                         std::string* region,
                                                         std::string* prefecture,
                                                         std::string* area) const {
  app::PresetLocation location;
  // The outputs are written only when the id is found, and a caller may pass null for those it
  // does not need.
  if (!presetChannelTable_.find(presetLocationId, &location)) return false;
  if (region) *region = location.region;
  if (prefecture) *prefecture = location.prefecture;
  if (area) *area = location.area;
  return true;
}

// Goes from the id to the three names, then from the names to the area code and the terrestrial
// preset channels. Either output may be null, which skips its lookup.
bool ChannelScanViewController::searchPresetInfoWithPresetLocationId(
    int32_t presetLocationId, int64_t* areaCode, std::optional<app::ChannelArray>* channels) const {
  std::string region, prefecture, area;
  if (!searchPresetLocationById(presetLocationId, &region, &prefecture, &area)) return false;
  if (areaCode) *areaCode = control_->areaCodeWithRegion(region, prefecture, area);
  if (channels)
    *channels = control_->presetChannelListWithRegion(region, prefecture, area,
                                                      app::Channel::kBroadcastTypeTR);
  return true;
}

void ChannelScanViewController::setPresetLocationId(int32_t presetLocationId,
                                                    bool isSetPresetServiceList) {
  int64_t areaCode = -1;
  std::optional<app::ChannelArray> channels;
  if (!searchPresetInfoWithPresetLocationId(presetLocationId, &areaCode, &channels)) return;
  control_->chooseAreaCode(static_cast<uint8_t>(areaCode));
  control_->setPresetLocationId(presetLocationId);
  if (isSetPresetServiceList)
    control_->chooseChannelList(channels, static_cast<uint64_t>(static_cast<uint8_t>(areaCode)));
  // With a blank title the page counts as neither kind, so the refresh below builds a new list
  // page that reads the channels again.
  if (result_) result_->setWindowTitle(QString());
  updateAppearances();
}

// Turns a segment tag into wave bits. All (3) has no case of its own and takes the default, as
// does the -1 that a group without a checked button reports.
int64_t ChannelScanViewController::broadcastTypeFromIndex(int64_t tag) {
  switch (tag) {
    case kTagTR:
      return app::Channel::kBroadcastTypeTR;
    case kTagBS:
      return app::Channel::kBroadcastTypeBS;
    case kTagCS:
      return app::Channel::kBroadcastTypeCS;
    default:
      return app::Channel::kBroadcastTypeTR | app::Channel::kBroadcastTypeBS |
             app::Channel::kBroadcastTypeCS;
  }
}

void ChannelScanViewController::selectBroadcastType() {
  ChannelListViewController* list = channelListPage();
  // During a scan there is no list to filter. The list page built afterwards reads the selected
  // segment itself.
  if (!list) return;
  const int64_t type = broadcastTypeFromIndex(selectedBroadcastTypeTag());
  list->setBroadcastType(type);
  const auto& products = app::ProductNameManager::sharedInstance();
  if (products.connectedTunerIsNollet() || products.isMV520())
    ui_->areaButton->setEnabled((type & app::Channel::kBroadcastTypeTR) != 0);
}

void ChannelScanViewController::toggleStartCanncel() {
  if (state_ == kStateScanning) {
    cancel();
  } else {
    start();
  }
}

void ChannelScanViewController::start() {
  if (scanner_.isRecording && scanner_.isRecording()) {
    showSheetAlert(this, "RFG-WA-001");
    return;
  }
  progress_ = 0.0;
  // Set before the scanner is called, because finishOnMain() drops a finish report that arrives in
  // any other state.
  state_ = kStateScanning;
  updateAppearances();
  setFocus();
  // The object is a shared_ptr with an empty owner: it carries the page's address for comparison
  // but neither owns the page nor keeps it alive. Observers must not hold on to it.
  foundation::NotificationCenter::defaultCenter().post(
      kChannelScanWillStartNotification,
      foundation::Object{std::shared_ptr<const void>(std::shared_ptr<void>(), this),
                         &typeid(ChannelScanViewController)});
  // The scan covers terrestrial waves whatever segment is selected, since the segments only filter
  // the list. The area code comes from the control, not from the box. The relay is handed over as
  // a weak pointer, so the page's own reference keeps it alive.
  const int32_t result =
      scanner_.start(relay_, app::Channel::kBroadcastTypeTR, control_->areaCode());
  if (result != 0) {
    showSheetAlert(this, "TunerInUseAlert");
    state_ = kStateIdle;
    updateAppearances();
    // The start was already announced, so a refused scan must announce an end too, or observers
    // would wait for one. It passes true; only cancel() passes false.
    postDidEnd(true);
  }
}

void ChannelScanViewController::cancel() {
  // The state changes before the scanner is told, so a finish report from the cancelled run is
  // ignored and the end is posted only once. Unlike isRecording, the scanner's cancel is called
  // without a check and must be set.
  state_ = kStateCancelled;
  updateAppearances();
  scanner_.cancel();
  postDidEnd(false);
}

void ChannelScanViewController::postDidEnd(bool finished) {
  foundation::NotificationCenter::defaultCenter().post(
      kChannelScanDidEndNotification,
      foundation::Object{std::shared_ptr<const void>(std::shared_ptr<void>(), this),
                         &typeid(ChannelScanViewController)},
      foundation::Dictionary{{kChannelScanIsFinishedKey, finished}});
}

// These three entry points take the same route through the relay as the controller's own reports,
// so progress and finish take effect only once the main executor runs them.
void ChannelScanViewController::scanBegan(const foundation::Dictionary& info) {
  relay_->scanBegan(info);
}
void ChannelScanViewController::scanScanning(const foundation::Dictionary& info) {
  relay_->scanScanning(info);
}
void ChannelScanViewController::scanFinished(const foundation::Dictionary& info) {
  relay_->scanFinished(info);
}

void ChannelScanViewController::setProgressOnMain(double progress) {
  // Kept even when no progress page is showing. A late report cannot leak into the next scan's
  // first display, because start() sets the value back to 0.
  progress_ = progress;
  if (ProgressViewController* page = progressPage()) page->setProgress(progress_);
  if (observer_) observer_();
}

void ChannelScanViewController::finishOnMain() {
  // A report of a run this page cancelled (or never started) changes nothing.
  if (state_ != kStateScanning) return;
  // Judged by the whole current list over all waves, not by what this run added, so channels
  // already in the list also count as found.
  state_ =
      control_->channelList().filteredChannelListALL().empty() ? kStateNothingFound : kStateFound;
  updateAppearances();
  // Posted after the refresh, so observers that look at the page see its final state.
  postDidEnd(true);
}

}  // namespace zeph::ui

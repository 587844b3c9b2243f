/*
 * Drives the channel scan page, its channel list and its progress page over a real control facade
 * and channel list, with settings and the preset table in a temporary folder. A test stores its
 * settings, builds the page, then clicks or calls it and reads the widgets, the stored values, the
 * alerts caught by the sheet tap and the notifications caught by observers. Scans go either to the
 * facade, which refuses them, or to a fake scanner that reports from another thread; the page
 * takes in those reports when the test runs the manual main executor.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ChannelListViewController.h"
#include "ChannelScanNotifications.h"
#include "ChannelScanViewController.h"
#include "ProgressViewController.h"
#include "SheetAlert.h"
#include "app/common/Model/ChannelList/ChannelList.h"
#include "app/common/Model/Control/Control.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/resources.h"
#include "platform/foundation/settings_store.h"
#include "qt_application.h"
#include "ui_ChannelScanViewController.h"
#include "ui_ProgressViewController.h"
#include "zeph_test.h"

namespace zeph::ui {
namespace {

using app::Channel;
using app::ChannelArray;
using foundation::Dictionary;
using foundation::Value;

// Preset ids 0 東京全域 and 1 横浜 (関東, code 23), 2 上越 (北陸, 5) and 3 中越 (甲信越, 33); the
// last two regions share the prefecture name "新潟県".
constexpr const char* kTable[] = {
    "関東,東京都,東京全域,1,27,557142857,TS1,7FE0,400,5A8,23,,S1,7FE0",
    "関東,東京都,東京全域,3,28,563142857,TS3,7FE1,408,5B0,23,,S3,7FE1",
    "関東,神奈川県,横浜,3,29,569142857,TS4,7FE2,410,5B8,23,,S4,7FE2",
    "北陸,新潟県,上越,2,34,593142857,TS5,7FE6,420,5A0,5,,S5,7FE6",
    "甲信越,新潟県,中越,9,35,599142857,TS6,7FE7,428,5C8,33,,S6,7FE7",
};

struct ScanChannel {
  uint16_t three;
  uint8_t branch;
  const char* name;
  bool checked;
};

// Service ids start at 0x400 and step by 8, so the channels of one list differ: the third gets
// 0x410. Network and service type are the same for each, and the page counts them as terrestrial.
ChannelArray channels(const std::vector<ScanChannel>& list) {
  ChannelArray out;
  uint16_t sid = 0x400;
  for (const auto& c : list) {
    out.push_back(Channel::channelWithInfo(Dictionary{{"threeDigitNumber", int64_t{c.three}},
                                                      {"branchNumber", int64_t{c.branch}},
                                                      {"originalNetworkId", int64_t{0x7FE0}},
                                                      {"serviceId", int64_t{sid}},
                                                      {"serviceType", int64_t{1}},
                                                      {"serviceName", c.name},
                                                      {"checked", c.checked}}));
    sid = static_cast<uint16_t>(sid + 8);
  }
  return out;
}

// A page over a control facade without a receiver, with the fixture's preset table, settings in a
// temporary store, an empty resource folder (labels show their keys) and a manual main executor.
class ScanPageTest : public ::testing::Test {
 protected:
  // The order matters: the resource folder, the settings store and the table file are in place
  // before the channel list and the control are made, and the control is made before any page.
  void SetUp() override {
    test::qtApplication();
    foundation::Bundle::setMainFolder(dir_ / "bundle");
    {
      // The inner block closes the stream, so the rows are on disk before ChannelList is given the
      // path. Binary mode keeps the written line ends exactly as "\r\n".
      std::ofstream out(dir_ / "channellist.csv", std::ios::binary);
      for (const char* r : kTable) out << r << "\r\n";
    }
    store_ = std::make_unique<foundation::SettingsStore>(dir_ / "settings.json");
    app::setUserDefaultsStore(store_.get());
    list_ = std::make_unique<app::ChannelList>(center_, dir_ / "channellist.csv");
    app::Control::Environment env;
    // A plain pointer: list_ stays the owner and has to outlive the control.
    env.channels = list_.get();
    control_ = app::Control::create(std::move(env));
    // The waves a connected stick receives: the facade has no receiver to ask.
    list_->setAvailableBroadcastTypeFunction([] { return int64_t{7}; });
    // The tap is one for the whole process and captures this fixture, so TearDown replaces it with
    // an empty one.
    setSheetAlertTap([this](const std::string& key, QMessageBox*) { alerts_.push_back(key); });
    tokens_.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
        kChannelScanWillStartNotification,
        [this](const foundation::Notification&) { posted_.push_back("will-start"); }));
    tokens_.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
        kChannelScanDidEndNotification, [this](const foundation::Notification& n) {
          // A value that is not a bool counts as "did-end NO", the same as false.
          const bool* finished = n.userInfo.at(kChannelScanIsFinishedKey).asBool();
          posted_.push_back(finished && *finished ? "did-end YES" : "did-end NO");
        }));
  }
  // Takes things down in the reverse order of use: the page first, then the observers and the tap
  // that point into this fixture, then the control before the list it points to, and the global
  // store pointer before store_ itself goes.
  void TearDown() override {
    page_.reset();
    tokens_.clear();
    setSheetAlertTap({});
    // A sheet with a parent window goes with that window; this removes those still open, since no
    // test answers them and they delete themselves only on closing.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "sheetAlert") delete w;
    control_.reset();
    list_.reset();
    app::setUserDefaultsStore(nullptr);
    foundation::Bundle::setMainFolder({});
  }

  // Builds the new page before the old one is destroyed, because the assignment evaluates its
  // right side first. Settings the page should show are stored before this call. In the wizard
  // form the delegate arrives after construction, so the appearances are updated once more, as the
  // wizard itself does for this page.
  ChannelScanViewController& page(bool inWizard = false) {
    page_ = std::make_unique<ChannelScanViewController>(control_);
    if (inWizard) {
      page_->setDelegate(&wizard_);
      page_->updateAppearances();
    }
    return *page_;
  }
  Ui::ChannelScanViewController& ui() { return page_->ui(); }
  QStringList items(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
  }

  // Counts the finishes instead of moving to a next page. It is declared before page_ and so
  // destroyed after it, which keeps the page's plain delegate pointer valid.
  struct Wizard : FinishingDelegate {
    void viewControllerDidFinish(FinishingViewController*) override { ++finished; }
    int finished = 0;
  } wizard_;
  test::TempDir dir_;
  foundation::NotificationCenter center_;
  std::unique_ptr<foundation::SettingsStore> store_;
  std::unique_ptr<app::ChannelList> list_;
  std::shared_ptr<app::Control> control_;
  // Holds work meant for the main executor until runPending(), so a test can look at the page both
  // before and after a report takes effect. It is declared before scopedMain_, which takes a
  // reference to it.
  foundation::ManualExecutor main_;
  foundation::ScopedMainExecutor scopedMain_{main_};
  std::unique_ptr<ChannelScanViewController> page_;
  std::vector<std::string> alerts_;
  std::vector<std::string> posted_;
  std::vector<foundation::ObserverToken> tokens_;
};

TEST_F(ScanPageTest, AreaMenuSelectsTheStoredCodeOnlyInsideTenToSixtyTwo) {
  struct Case {
    std::optional<int> stored;
    QString shown;
    bool startEnabled;
  };
  // Both edges are tried from each side: 9 and 63 fall back to the prompt, 10 and 62 are selected.
  // An absent value and 0 count as no area, and without an area the scan cannot be started.
  const Case cases[] = {{std::nullopt, "AreaSelection", false},
                        {0, "AreaSelection", false},
                        {9, "AreaSelection", false},
                        {10, "Areacode_10", true},
                        {62, "Areacode_62", true},
                        {63, "AreaSelection", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or(-1));
    if (c.stored) {
      UDSetInteger(*c.stored, app::keys::UDKeyForAreaCode);
    } else {
      UDRemoveObject(app::keys::UDKeyForAreaCode);
    }
    page();
    // The prompt item, whose data is -1, and the 53 codes from 10 to 62 make 54 items, so the last
    // one is at index 53.
    EXPECT_EQ(ui().areaButton->count(), 54);
    EXPECT_EQ(ui().areaButton->itemData(0).toInt(), -1);
    EXPECT_EQ(ui().areaButton->itemData(53).toInt(), 62);
    EXPECT_EQ(ui().areaButton->currentText(), c.shown);
    EXPECT_EQ(ui().startCanncelButton->isEnabled(), c.startEnabled);
    EXPECT_EQ(ui().startCanncelButton->text(), "START_SCAN");
    EXPECT_EQ(ui().messageField->text(), "MESSAGE_SCAN");
  }
  // Choosing an area stores it and enables the start; the first item removes it.
  page();
  // Looked up by its data, since the position in the menu is not the area code. Setting the index
  // from code is not a user's choice, so selectArea() is called by hand.
  ui().areaButton->setCurrentIndex(ui().areaButton->findData(23));
  page_->selectArea();
  EXPECT_EQ(UDIntegerWithDefault(app::keys::UDKeyForAreaCode, 0), 23);
  EXPECT_TRUE(ui().startCanncelButton->isEnabled());
  ui().areaButton->setCurrentIndex(0);
  page_->selectArea();
  // The key is gone altogether; the prompt's -1 is not stored as if it were an area.
  EXPECT_TRUE(UDObject(app::keys::UDKeyForAreaCode).isNull());
  EXPECT_FALSE(ui().startCanncelButton->isEnabled());
}

TEST(ProgressPageTest, PercentIsTheIntegerPart) {
  test::qtApplication();
  ProgressViewController page;
  EXPECT_EQ(page.ui().persentField->text(), "0%");
  const std::pair<double, const char*> cases[] = {
      {0.0, "0%"}, {0.456, "45%"}, {0.999, "99%"}, {1.0, "100%"}};
  for (const auto& [value, text] : cases) {
    page.setProgress(value);
    EXPECT_EQ(page.ui().persentField->text(), text) << value;
    EXPECT_DOUBLE_EQ(page.progress(), value);
    // The bar has 1000 steps and rounds, while the label cuts off: 0.456 gives 456 and "45%",
    // 0.999 gives 999 and "99%".
    EXPECT_EQ(page.ui().progressBar->value(), static_cast<int>(std::lround(value * 1000)));
  }
}

TEST_F(ScanPageTest, PresetTreeDrivesTheDistrictAndRegionMenus) {
  UDSetInteger(1, app::keys::UDKeyForPresetLocationId);  // 関東/神奈川県/横浜
  page();
  // Each district appears once, in the order of the table, although three of the five rows belong
  // to the first.
  EXPECT_EQ(items(ui().districtButton), (QStringList{"関東", "北陸", "甲信越"}));
  EXPECT_EQ(ui().districtButton->currentIndex(), 0);
  // The first two rows name the same area and so make one entry; the five rows give the four ids 0
  // to 3.
  EXPECT_EQ(items(ui().regionButton), (QStringList{"東京全域 (東京都)", "横浜 (神奈川県)"}));
  EXPECT_EQ(ui().regionButton->currentData().toInt(), 1);

  // A district picks its first area and stores its code; the list is left alone.
  control_->setChannelList(channels({{11, 0, "kept", true}}), 33);
  // Index 2 is 甲信越, whose first and only area is 中越: id 3, area code 33.
  page_->selectDistrict(2);
  EXPECT_EQ(control_->getPresetLocationId(), 3);
  EXPECT_EQ(control_->areaCode(), 33);
  EXPECT_EQ(items(ui().regionButton), QStringList{"中越 (新潟県)"});
  EXPECT_EQ(ui().districtButton->currentIndex(), 2);
  // Still the one channel "kept" stored above for area 33.
  ASSERT_EQ(list_->filteredChannelListTR().size(), 1u);

  // Only the preset button replaces the area's list, with the preset's terrestrial channels.
  page_->preset();
  const auto after = list_->channelListWithAreaCode(33);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 2u);  // the area's full-segment and one-segment services
  // The name comes from the 中越 row of the table, so "kept" has been replaced, not added to.
  EXPECT_EQ(after->front()->serviceName(), "S6");

  // Unknown ids change nothing.
  for (int id : {-1, 4, 33}) {
    // -1 lies below the ids and 4 just past the last; 33 is a valid area code but no preset id, so
    // mixing up the two would show here.
    page_->setPresetLocationId(id, true);
    EXPECT_EQ(control_->getPresetLocationId(), 3) << id;
  }
  // A stored id the tree lacks: no district, no region selected, nothing fails.
  UDSetInteger(33, app::keys::UDKeyForPresetLocationId);
  // The id was written straight to the settings, past the page, so the page has to be told to read
  // it again.
  page_->updateAppearances();
  EXPECT_EQ(ui().districtButton->currentIndex(), -1);
  EXPECT_EQ(ui().regionButton->count(), 0);
  std::string r, p, a;
  EXPECT_TRUE(page_->searchPresetLocationById(2, &r, &p, &a));
  // 上越 and 中越 share their prefecture, so the region and area names are what prove that id 2 was
  // found and not id 3.
  EXPECT_EQ(r + p + a, "北陸新潟県上越");
  EXPECT_FALSE(page_->searchPresetLocationById(4, &r, &p, &a));
}

TEST_F(ScanPageTest, BroadcastTypeTagsAgreeWithTheSegmentLabels) {
  page();
  // Indexes 0 to 2 give one bit each (1, 2, 4). Index 3 and the "none" index -1 give 7, the three
  // bits together.
  EXPECT_EQ(ChannelScanViewController::broadcastTypeFromIndex(0), 1);
  EXPECT_EQ(ChannelScanViewController::broadcastTypeFromIndex(1), 2);
  EXPECT_EQ(ChannelScanViewController::broadcastTypeFromIndex(2), 4);
  EXPECT_EQ(ChannelScanViewController::broadcastTypeFromIndex(3), 7);
  EXPECT_EQ(ChannelScanViewController::broadcastTypeFromIndex(-1), 7);
  const std::pair<QPushButton*, const char*> segments[] = {
      {ui().broadcastTypeAll, "BroadcastTypeAll"},
      {ui().broadcastTypeTR, "TR"},
      {ui().broadcastTypeBS, "BS"},
      {ui().broadcastTypeCS, "CS"}};
  // In the order of segments[]: the "all" button carries tag 3, which broadcastTypeFromIndex turns
  // into 7, and the three waves carry 0, 1 and 2.
  const int tags[] = {3, 0, 1, 2};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(segments[i].first->text(), segments[i].second);
    QTest::mouseClick(segments[i].first, Qt::LeftButton);
    EXPECT_EQ(page_->selectedBroadcastTypeTag(), tags[i]);
  }
}

TEST_F(ScanPageTest, ChannelListFiltersByWaveAndChecksRebuildTheMenu) {
  UDSetInteger(23, app::keys::UDKeyForAreaCode);
  control_->setChannelList(channels({{11, 0, "A", true}, {12, 1, "B", true}, {21, 0, "C", false}}),
                           23);
  int rebuilt = 0;
  // The rebuilder is set for the class, not for one page, and captures a local counter; the end of
  // the test clears it before the counter goes.
  ChannelListViewController::setChannelMenuRebuilder([&] { ++rebuilt; });
  page();
  auto* list = dynamic_cast<ChannelListViewController*>(page_->resultViewController());
  ASSERT_NE(list, nullptr);
  auto& model = list->channelsController();
  ASSERT_EQ(model.rowCount(), 3);
  // The number is padded to three digits and followed by the branch: 12 with branch 1 reads
  // "012-1".
  EXPECT_EQ(model.data(model.index(1, 0), Qt::DisplayRole).toString(), "012-1");
  EXPECT_EQ(model.data(model.index(1, 1), Qt::DisplayRole).toString(), "B");
  EXPECT_EQ(model.data(model.index(2, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);

  // BS and CS filter the terrestrial list down to nothing; TR and All show it.
  const std::pair<QPushButton*, int> cases[] = {{ui().broadcastTypeBS, 0},
                                                {ui().broadcastTypeCS, 0},
                                                {ui().broadcastTypeTR, 3},
                                                {ui().broadcastTypeAll, 3}};
  for (const auto& [button, rows] : cases) {
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(model.rowCount(), rows) << button->text().toStdString();
  }

  // Unticking a row rebuilds the menu at once; the mark is stored once the page went.
  ASSERT_TRUE(model.setData(model.index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_EQ(rebuilt, 1);
  EXPECT_FALSE(list_->filteredChannelListTR()[0]->checked());
  // Reads the mark back through a second store on the same file, so it sees what was written out
  // and not what the first store holds in memory. Without a stored list it answers true, so false
  // can only come from a stored, unticked first channel.
  auto storedChecked = [&] {
    store_->synchronize();
    foundation::SettingsStore reread(dir_ / "settings.json");
    const Value v = reread.object("ChannelListWithAreaCode_23");
    return v.asArray() ? *v.asArray()->at(0).asDictionary()->at("checked").asBool() : true;
  };
  // The channel object is already unticked, but the settings do not show it until the page is
  // destroyed below.
  EXPECT_TRUE(storedChecked());
  page_.reset();
  EXPECT_FALSE(storedChecked());
  ChannelListViewController::setChannelMenuRebuilder({});
}

TEST_F(ScanPageTest, RefusedStartShowsTunerInUseAndEndsFinished) {
  UDSetInteger(23, app::keys::UDKeyForAreaCode);
  page(true);
  // No fake scanner is set, so the start goes to the facade, which has no receiver and refuses it.
  QTest::mouseClick(ui().startCanncelButton, Qt::LeftButton);
  EXPECT_EQ(alerts_, std::vector<std::string>{"TunerInUseAlert"});
  EXPECT_EQ(page_->state(), 0);
  // "will-start" goes out before the refusal is known, so a matching end follows it and observers
  // are not left waiting. The page returns to state 0 as if no scan had been tried.
  EXPECT_EQ(posted_, (std::vector<std::string>{"will-start", "did-end YES"}));
  EXPECT_EQ(ui().startCanncelButton->text(), "START_SCAN");
  // No channel in the list: no Done button in the wizard.
  EXPECT_TRUE(ui().doneButton->isHidden());
}

// A scanner that accepts every start and keeps the delegate, as the model's scan controller
// does; the reports then come from a thread of the test's own, as the receiver's do.
struct FakeScanner {
  std::weak_ptr<app::ScanDelegate> delegate;
  int starts = 0, cancels = 0;
  bool recording = false;
  int64_t type = 0;
  uint8_t area = 0;
  // The three functions are start, cancel and "is recording", in that order; a start or cancel
  // that returns 0 was accepted. They work on this object, so a test can change `recording` while
  // the page is in use.
  ChannelScanViewController::Scanner scanner() {
    return {[this](std::weak_ptr<app::ScanDelegate> d, int64_t t, uint8_t a) {
              delegate = std::move(d);
              type = t;
              area = a;
              ++starts;
              return 0;
            },
            [this] {
              ++cancels;
              return 0;
            },
            [this] { return recording; }};
  }
  // Joins the thread before returning, so the delegate's method has run by then and only the work
  // queued for the main executor is left. The join is also what lets the lambda capture the
  // arguments by reference. The lock keeps the delegate alive during the call.
  void report(const char* what, Dictionary info = {}) {
    std::thread([&] {
      auto d = delegate.lock();
      ASSERT_TRUE(d);
      if (std::string(what) == "scanning") d->scanScanning(info);
      if (std::string(what) == "finished") d->scanFinished(info);
    }).join();
  }
};

TEST_F(ScanPageTest, StatesOfARunFromStartToItsEnd) {
  struct Row {
    const char* name;
    bool wizard;
    bool channels;
    int state;
    const char* message;
    bool done;
  };
  // The outcome decides the state (2 with channels, 4 without) and is the same in both forms. The
  // wizard changes the message and is the only form that offers Done, and then only with channels.
  const Row rows[] = {
      {"wizard, channels found", true, true, 2, "MESSAGE_SCAN_DONE_CLOSE", true},
      {"wizard, nothing found", true, false, 4, "MESSAGE_SCAN_DONE_NO_LIST", false},
      {"settings, channels found", false, true, 2, "MESSAGE_SCAN_DONE", false},
      {"settings, nothing found", false, false, 4, "MESSAGE_SCAN_DONE", false},
  };
  UDSetInteger(23, app::keys::UDKeyForAreaCode);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Empties what the previous row left, since the outcome is judged by the area's list.
    control_->setChannelList(ChannelArray{}, 23);
    FakeScanner fake;
    page(row.wizard).setScanner(fake.scanner());
    // The segment shown does not change what is scanned: terrestrial, the stored area.
    QTest::mouseClick(ui().broadcastTypeBS, Qt::LeftButton);
    // Drops the notifications of the previous row's run.
    posted_.clear();
    QTest::mouseClick(ui().startCanncelButton, Qt::LeftButton);
    EXPECT_EQ(fake.starts, 1);
    EXPECT_EQ(fake.type, 1);
    EXPECT_EQ(fake.area, 23);
    EXPECT_EQ(page_->state(), 1);
    EXPECT_EQ(ui().startCanncelButton->text(), "STOP_SCAN");
    EXPECT_EQ(ui().messageField->text(), "SCANNING_SCAN");
    EXPECT_TRUE(ui().doneButton->isHidden());
    for (QWidget* w :
         std::initializer_list<QWidget*>{ui().areaButton, ui().districtButton, ui().regionButton,
                                         ui().presetButton, ui().broadcastTypeTR})
      EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // While a scan runs the result area holds the progress page; once it has ended, the channel
    // list is back, as checked below.
    auto* progress = dynamic_cast<ProgressViewController*>(page_->resultViewController());
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(posted_, std::vector<std::string>{"will-start"});

    // Progress is handed to the main executor, not written on the reporting thread.
    fake.report("scanning", Dictionary{{"progress", 0.456}});
    EXPECT_EQ(progress->ui().persentField->text(), "0%");
    main_.runPending();
    EXPECT_EQ(progress->ui().persentField->text(), "45%");
    EXPECT_DOUBLE_EQ(page_->progress(), 0.456);

    // The "finished" report carries no channels, so the list is filled before it is sent; this
    // line alone makes the difference between states 2 and 4.
    if (row.channels) control_->setChannelList(channels({{11, 0, "A", true}}), 23);
    fake.report("finished");
    // The report has arrived, but its effect waits in the main executor, so the page still counts
    // as scanning.
    EXPECT_EQ(page_->state(), 1);
    main_.runPending();
    EXPECT_EQ(page_->state(), row.state);
    EXPECT_EQ(ui().messageField->text(), row.message);
    EXPECT_EQ(ui().startCanncelButton->text(), "RE_SCAN");
    EXPECT_EQ(ui().doneButton->isHidden(), !row.done);
    EXPECT_NE(dynamic_cast<ChannelListViewController*>(page_->resultViewController()), nullptr);
    EXPECT_FALSE(ui().areaButton->isEnabled());  // the BS segment has no terrestrial bit
    EXPECT_EQ(posted_, (std::vector<std::string>{"will-start", "did-end YES"}));
  }

  // Nothing found in the wizard: no Done until a preset brings channels.
  {
    control_->setChannelList(ChannelArray{}, 33);
    UDSetInteger(33, app::keys::UDKeyForAreaCode);
    FakeScanner fake;
    page(true).setScanner(fake.scanner());
    page_->start();
    fake.report("finished");
    main_.runPending();
    // An assertion, because the checks below mean something only after a scan that found nothing.
    ASSERT_EQ(page_->state(), 4);
    EXPECT_TRUE(ui().doneButton->isHidden());
    page_->selectRegion(3);  // 中越 (code 33), its list untouched
    EXPECT_TRUE(ui().doneButton->isHidden());
    page_->preset();
    // The preset's channels bring up the Done button, yet the state stays 4: the button follows
    // the list, not the result of the scan.
    EXPECT_FALSE(ui().doneButton->isHidden());
    EXPECT_EQ(page_->state(), 4);
  }

  // Done advances the wizard.
  control_->setChannelList(channels({{11, 0, "A", true}}), 23);
  page(true);
  // No scan was run on this page; having channels is enough for Done, and one click finishes
  // exactly once.
  QTest::mouseClick(ui().doneButton, Qt::LeftButton);
  EXPECT_EQ(wizard_.finished, 1);
}

TEST_F(ScanPageTest, CancelEndsTheRunOnceAndLateReportsChangeNothing) {
  UDSetInteger(23, app::keys::UDKeyForAreaCode);
  control_->setChannelList(channels({{11, 0, "A", true}}), 23);
  FakeScanner fake;
  page(true).setScanner(fake.scanner());
  // The same call starts a scan when none is running and cancels the running one, as the second
  // call below does.
  page_->toggleStartCanncel();
  // Drops "will-start", so that only the notifications of the cancel are compared.
  posted_.clear();
  page_->toggleStartCanncel();
  EXPECT_EQ(fake.cancels, 1);
  EXPECT_EQ(page_->state(), 3);
  EXPECT_EQ(ui().messageField->text(), "CSS-IM-004");
  EXPECT_FALSE(ui().doneButton->isHidden());  // the list holds a channel
  EXPECT_EQ(posted_, std::vector<std::string>{"did-end NO"});
  // The scanner still holds the delegate of a live page, so these reports do get through. The page
  // has to ignore them: state 3 stays and no second end is posted.
  fake.report("scanning", Dictionary{{"progress", 0.9}});
  fake.report("finished");
  main_.runPending();
  EXPECT_EQ(page_->state(), 3);
  EXPECT_EQ(posted_, std::vector<std::string>{"did-end NO"});
  // The page's delegate goes with it: the scan controller holds it weakly.
  page_.reset();
  // Runs whatever is still queued, so that no waiting work can keep the delegate alive for the
  // check that follows.
  main_.runPending();
  EXPECT_TRUE(fake.delegate.expired());
}

TEST_F(ScanPageTest, RecordingRefusesScansAndPresets) {
  UDSetInteger(23, app::keys::UDKeyForAreaCode);
  UDSetInteger(0, app::keys::UDKeyForPresetLocationId);
  FakeScanner fake;
  fake.recording = true;
  page(true).setScanner(fake.scanner());
  posted_.clear();
  QTest::mouseClick(ui().startCanncelButton, Qt::LeftButton);
  // The recording is noticed before the start is even announced: the scanner is not called and,
  // unlike with a refused start, neither notification is posted.
  EXPECT_EQ(alerts_, std::vector<std::string>{"RFG-WA-001"});
  EXPECT_EQ(fake.starts, 0);
  EXPECT_EQ(page_->state(), 0);
  EXPECT_TRUE(posted_.empty());
  // The preset of location 0 (東京全域, code 23) would fill the list: refused, nothing stored.
  QTest::mouseClick(ui().presetButton, Qt::LeftButton);
  EXPECT_EQ(alerts_, (std::vector<std::string>{"RFG-WA-001", "RFG-WA-001"}));
  // Area 23 has had no list in this test, so a missing list shows that the refused preset wrote
  // nothing.
  EXPECT_FALSE(list_->channelListWithAreaCode(23));
  // The page asks again at each click, so the same button works as soon as the recording has
  // ended, with no new page or update.
  fake.recording = false;
  QTest::mouseClick(ui().presetButton, Qt::LeftButton);
  EXPECT_TRUE(list_->channelListWithAreaCode(23));
}

}  // namespace
}  // namespace zeph::ui

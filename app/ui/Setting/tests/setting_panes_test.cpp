// The panes: the information pane by catalogue row, the initialise action, the tuner
// initialisation page (its actions by model, the recording volumes over the volume manager on a
// tree of the test's own, the deletion of every content), the signal level and its polling on
// the test clock, the receiver messages in the settings, the board flow and the recording
// quality.
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "app/common/Model/Storage/MacPDStorageManager.h"
#include "app/common/Utilities/ModelNow.h"
#include "app/ui/Setting/InfoSettingViewController.h"
#include "app/ui/Setting/MessageViewController.h"
#include "app/ui/Setting/RecordSettingViewController.h"
#include "app/ui/Setting/TunerInitializeViewController.h"
#include "app/ui/Setting/TvSettingViewController.h"
#include "app/ui/Setting/WaveIntensityViewController.h"
#include "platform/foundation/notification_center.h"
#include "setting_fixture.h"

namespace zeph::ui::settingtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns the label's text as UTF-8, so that it compares directly with the literals below, the
// Japanese ones included.
std::string text(QLabel* l) { return l->text().toStdString(); }

// ---------------------------------------------------------------- information pane

TEST_F(SettingTest, InformationPaneByCatalogueRow) {
  // One catalogue row. A model of nullopt stands for the stick. etherDashes and wifiDashes each
  // cover two effects, the dashes in place of an address and the grey property, so a row cannot
  // expect one without the other.
  struct Case {
    const char* name;
    std::optional<std::string> model;
    bool pairedLocal;
    const char* guidLabel;
    std::string nameText, guid;
    bool etherDashes, wifiDashes;
    const char* message;
  };
  const Case cases[] = {
      {"the stick", std::nullopt, false, "Tuner_FriendlyName", "ZEPH-QM200", "", true, true,
       "AppInitializeMessage"},
      {"network tuner with Wi-Fi", "HQ-LW03-DNTA", false, "Tuner_GUID", "HQ-LW03-DNTA", "SERIAL-1",
       false, false, "AppInitializeMessage"},
      {"retail network tuner", "KVL-NV826", false, "Tuner_GUID", "MODEL_NAME", "SERIAL-1", false,
       false, "AppInitializeMessage"},
      {"MV520 model", "KVL-NWX-ORB", false, "Tuner_FriendlyName", "KVL-NWX-ORB", "friendly", true,
       true, "AppInitializeMessage"},
      {"MV520 paired in local mode", "KVL-NWX-ORB", true, "Tuner_GUID", "KVL-NWX-ORB", "HELPER-9",
       true, true, "AppInitializeMessage"},
      {"TRIVO", "KVL-TRIVO-002", false, "Tuner_FriendlyName", "対応パソコン", "friendly", true,
       true, "AppInitializeMessage_TRIV"},
  };
  // Only the row paired in local mode expects this serial. The other rows that show a GUID expect
  // SERIAL-1 from the tuner information, so a wrong choice of source shows up as the wrong text.
  helperSerial_ = "HELPER-9";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written in every round, because the value would otherwise carry over from the paired row
    // into the TRIVO row after it.
    UDSetBool(c.pairedLocal, app::keys::UDKeyForPairedInLocalMV520);
    tuner(c.model);
    // Every model but the stick gets the same full set of keys, so differences between rows come
    // from the model and the pairing alone. KVL-NWX-ORB, for example, has all three addresses here
    // and must still show dashes.
    tunerInfo_ = Dictionary{{"modelNumber", c.model.value_or("ZEPH-QM200")},
                            {"firmwareRevision", int64_t{258}},
                            {"hardwareRevision", int64_t{1}},
                            {"serialNumber", std::string("SERIAL-1")},
                            {"friendlyName", std::string("friendly")},
                            {"WifiMacAddreessEther", std::string("00:11:22:33:44:55")},
                            {"WifiMacAddreess2GHz", std::string("00:11:22:33:44:66")},
                            {"WifiMacAddreess5GHz", std::string("00:11:22:33:44:77")}};
    // The stick's information lacks the serial, the friendly name and the addresses; the pane must
    // then show an empty GUID field and dashes instead of failing on the absent keys.
    if (!c.model)
      tunerInfo_ = Dictionary{{"modelNumber", std::string("ZEPH-QM200")},
                              {"firmwareRevision", int64_t{258}},
                              {"hardwareRevision", int64_t{1}}};
    InfoSettingViewController pane;
    EXPECT_EQ(text(pane.guidLabel()), c.guidLabel);
    EXPECT_EQ(text(pane.nameField()), c.nameText);
    EXPECT_EQ(text(pane.guidField()), c.guid);
    EXPECT_EQ(text(pane.fwVersionField()), "258");
    EXPECT_EQ(text(pane.messageField()), c.message);
    EXPECT_EQ(text(pane.macAddressField()),
              c.etherDashes ? "----------------" : "00:11:22:33:44:55");
    EXPECT_EQ(pane.macAddressLabel()->property("grey").toBool(), c.etherDashes);
    EXPECT_EQ(pane.macAddressField()->property("grey").toBool(), c.etherDashes);
    EXPECT_EQ(text(pane.macAddress5GHzField()),
              c.wifiDashes ? "----------------" : "00:11:22:33:44:77");
    EXPECT_EQ(pane.macAddress2GHzLabel()->property("grey").toBool(), c.wifiDashes);
    if (c.etherDashes) {
      // The grey property alone would not prove that the user sees a difference, so the colour is
      // compared with that of the firmware field, which is not greyed in these rows.
      EXPECT_NE(pane.macAddressField()->palette().color(QPalette::WindowText),
                pane.fwVersionField()->palette().color(QPalette::WindowText));
    }
  }
  // A refresh posted from another thread shows new information on the main executor.
  tuner(std::nullopt);
  UDSetBool(false, app::keys::UDKeyForPairedInLocalMV520);
  InfoSettingViewController pane;
  // The dictionary is still the one from the last row; only the firmware number changes, from 258
  // to 259, and the pane built just before has already shown the old one.
  tunerInfo_["firmwareRevision"] = int64_t{259};
  // The join makes sure the post is over before the next check. The field still reading 258 then
  // proves that the posting thread did not touch the widgets and that the update waits in the main
  // executor.
  std::thread([] {
    foundation::NotificationCenter::defaultCenter().post(TunerErrorStateUpdateNotification);
  }).join();
  EXPECT_EQ(text(pane.fwVersionField()), "258");
  main_.runPending();
  EXPECT_EQ(text(pane.fwVersionField()), "259");
  // Without information every field is empty.
  tunerInfo_.clear();
  // Called directly on the test's thread, the refresh takes effect at once and needs no run of the
  // main executor.
  pane.updateAppearances();
  EXPECT_EQ(text(pane.nameField()), "");
  EXPECT_EQ(text(pane.fwVersionField()), "");
}

// Walks the three ways out of the initialise button in turn: refused while recording, cancelled,
// confirmed. calls_ stays empty up to the last step, so the single entry at the end can only come
// from the OK answer.
TEST_F(SettingTest, InitialiseAsksAndRefusesWhileRecording) {
  InfoSettingViewController pane;
  EXPECT_EQ(pane.appInitButton()->text(), "App_Initialize");
  // A marker in the settings: if a refused or cancelled initialise wiped them, the value 7 would
  // be gone when it is read again below.
  UDSetInteger(7, "UDKeyForAreaCode");
  // Recording: the sheet alone.
  recording_ = true;
  pane.appInitButton()->click();
  EXPECT_EQ(sheets_, std::vector<std::string>{"RFG-WA-001"});
  EXPECT_TRUE(presenter_->shown().empty());
  EXPECT_TRUE(calls_.empty());
  // Cancel (the default button) keeps everything.
  recording_ = false;
  // kReturn answers with the alert's default button, which is index 1, Cancel. Pressing Return by
  // habit must therefore not start the initialisation.
  presenter_->script({ScriptedPresenter::kReturn, {}});
  pane.appInitButton()->click();
  ASSERT_EQ(presenter_->shown().size(), 1u);
  const app::AlertRequest asked = presenter_->shown()[0];
  EXPECT_EQ(asked.messageText, "ERR_TUNER_RESET");
  ASSERT_EQ(asked.buttons.size(), 2u);
  EXPECT_EQ(asked.buttons[0].title, "OK");
  EXPECT_EQ(asked.buttons[1].title, "Cancel");
  EXPECT_EQ(asked.defaultButton, 1);
  EXPECT_TRUE(calls_.empty());
  // An absent value is turned into 0, so a lost setting fails the comparison with 7 instead of
  // dereferencing an empty optional.
  EXPECT_EQ(stored("UDKeyForAreaCode").asInteger() ? *stored("UDKeyForAreaCode").asInteger() : 0,
            7);
  // OK goes on to the delegate's initialise.
  presenter_->script({0, {}});
  pane.appInitButton()->click();
  EXPECT_EQ(calls_, std::vector<std::string>{"initialize"});
}

// ---------------------------------------------------------------- tuner initialisation

TEST_F(SettingTest, TunerActionsByModelWithTheirReasonsAndMessages) {
  // One model with its expectations. enabled holds for both buttons and, inverted, for the
  // visibility of the reason; explanation and resetFailure vary independently, as the MV520 row
  // has the common explanation but a failure message of its own.
  struct Case {
    const char* name;
    std::optional<std::string> model;
    bool enabled;
    const char* explanation;
    const char* resetFailure;
  };
  const Case cases[] = {
      {"the stick", std::nullopt, false, "NolletInitializeMessage", "DmsResetFailed_842Q"},
      {"MV520 model", "KVL-NWX-ORB", true, "NolletInitializeMessage", "DmsResetFailed_520"},
      {"with Wi-Fi", "KVL-NV826", true, "NolletInitializeMessage", "DmsResetFailed"},
      {"remotable", "KVL-NV842L", true, "NolletInitializeMessage_842Q", "DmsResetFailed_842Q"},
      {"neither", "KVL-TRIVO-002", false, "NolletInitializeMessage", "DmsResetFailed_842Q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tuner(c.model);
    TunerInitializeViewController page;
    page.show();
    EXPECT_EQ(page.tabView()->currentIndex(), 1);
    EXPECT_EQ(page.nolletInitializeButton()->text().toStdString(), "チューナー初期化");
    EXPECT_EQ(page.hddInitializeButton()->text().toStdString(), "ハードディスク初期化");
    EXPECT_EQ(page.nolletInitializeButton()->isEnabled(), c.enabled);
    EXPECT_EQ(page.hddInitializeButton()->isEnabled(), c.enabled);
    // isHidden looks at the label's own state. isVisible would also depend on its parents and on
    // which tab is in front, so it could be false for a reason that is in fact offered.
    EXPECT_EQ(!page.tunerReasonField()->isHidden(), !c.enabled);
    if (!c.enabled) {
      EXPECT_EQ(text(page.tunerReasonField()), "SettingReason_TunerNotSupported");
      EXPECT_EQ(page.nolletInitializeButton()->toolTip(), "SettingReason_TunerNotSupported");
    }
    EXPECT_EQ(text(page.tunerInitializeField()), c.explanation);

    // The reset: Cancel (the default) does nothing; OK stops viewing and reports failure.
    sheets_.clear();
    calls_.clear();
    // The slot is called directly and not through the button, so the flow also runs for the two
    // models whose button is disabled; their resetFailure texts are checked in this way.
    page.tunerInitClicked();
    ASSERT_EQ(sheets_, std::vector<std::string>{"NolletInitializeConfirmation"});
    EXPECT_EQ(lastSheet_->defaultButton()->text().toStdString(), "キャンセル");
    // The answer is a button index: 1 is Cancel and 0 is OK. The executor is run afterwards so
    // that anything wrongly queued by Cancel would appear in calls_.
    answerSettingSheet(lastSheet_, 1);
    main_.runPending();
    EXPECT_TRUE(calls_.empty());
    page.tunerInitClicked();
    answerSettingSheet(lastSheet_, 0);
    // Checked before the main executor runs: viewing is stopped as soon as OK is answered, ahead
    // of the result of the reset.
    EXPECT_EQ(calls_, std::vector<std::string>{"select none"});
    main_.runPending();
    EXPECT_EQ(sheets_.back(), c.resetFailure);
    answerSettingSheet(lastSheet_, 0);

    // The disk: OK reports failure, and the figures are read again 5 s later.
    page.hddInitButtonClicked();
    EXPECT_EQ(sheets_.back(), "HddInitializeConfirmation");
    answerSettingSheet(lastSheet_, 0);
    main_.runPending();
    EXPECT_EQ(sheets_.back(), "HddInitializeFailed");
    answerSettingSheet(lastSheet_, 0);
    // Counted only after the failure sheet is answered, so the difference measures the delayed
    // reading alone. The two advances add up to exactly 5000 ms: nothing at 4900, one reading at
    // 5000.
    const int before = page.hddInformationCount();
    main_.advance(4900ms);
    EXPECT_EQ(page.hddInformationCount(), before);
    main_.advance(100ms);
    EXPECT_EQ(page.hddInformationCount(), before + 1);
  }
}

// One mount of a fake table below the test's tree: "/" or a folder, with its disk in sysfs.
struct FakeMount {
  // Either "/" or a path relative to the test's folder, such as "media/good". The root keeps its
  // real path; only its table entry and its disk are made up.
  std::string point;
  std::string number;  // "8:17"
  std::string disk;    // "sdb"
  // The text written to the disk's sysfs file of that name: "1" for a removable disk, "0" for a
  // fixed one.
  std::string removable;
};

// Lays out proc, sys and dev folders under the test's own directory and points the storage
// environment at them. Volumes come and go by calling writeTree again and then having the manager
// update itself.
class VolumeTreeTest : public SettingTest {
 protected:
  void writeTree(const std::vector<FakeMount>& mounts) {
    // Needed when the tree is written a second time: creating a symbolic link that already exists
    // throws, and the links of a disk no longer listed would stay behind. The mount folders are
    // not removed, so a volume disappears through the table and sysfs while its directory still
    // exists.
    fs::remove_all(dir_ / "sys");
    std::string table;
    int id = 30;
    for (const auto& m : mounts) {
      const std::string point = m.point == "/" ? "/" : (dir_ / m.point).string();
      if (m.point != "/") fs::create_directories(point);
      // Builds an entry in mountinfo format: id, parent, device number, root, mount point,
      // options, a hyphen, then type, source and super options. The second mount of the test
      // becomes "31 1 8:17 / <dir>/media/good rw - ext4 /dev/sdb1 rw".
      table += std::to_string(id++) + " 1 " + m.number + " / " + point + " rw - ext4 /dev/" +
               m.disk + "1 rw\n";
      const fs::path disk = dir_ / "sys/devices/pci0000:00/ata1/block" / m.disk;
      const fs::path part = disk / (m.disk + "1");
      fs::create_directories(part);
      std::ofstream(disk / "removable") << m.removable << "\n";
      std::ofstream(disk / "dev") << m.number << "\n";
      std::ofstream(part / "partition") << "1\n";
      std::ofstream(part / "dev") << m.number << "\n";
      fs::create_directories(dir_ / "sys/dev/block");
      fs::create_directories(dir_ / "sys/class/block");
      // The link is resolved from sys/dev/block, so two steps up lead to sys and the rest goes
      // down to the partition, as in ../../devices/pci0000:00/ata1/block/sdb/sdb1. The device
      // number leads to the partition, the link in class/block to the whole disk.
      fs::create_symlink(fs::path("../..") / fs::relative(part, dir_ / "sys"),
                         dir_ / "sys/dev/block" / m.number);
      fs::create_symlink(fs::path("../..") / fs::relative(disk, dir_ / "sys"),
                         dir_ / "sys/class/block" / m.disk);
    }
    fs::create_directories(dir_ / "proc/self");
    // Opening the stream truncates the file, so the new table replaces the old one completely.
    std::ofstream(dir_ / "proc/self/mountinfo") << table;
    // Left empty, so that no volume has a label; the test below expects the folder's name "good"
    // in the pop-up.
    fs::create_directories(dir_ / "dev/disk/by-label");
  }
  // Takes its paths from the tree that writeTree lays out, media being the folder under which the
  // extra volumes are mounted. It only names the paths and creates none of them.
  app::StorageEnvironment environment() const {
    app::StorageEnvironment e;
    e.roots = {dir_ / "proc", dir_ / "sys", dir_ / "dev"};
    e.volumeRoots = {dir_ / "media"};
    e.machineSupportDirectory = dir_ / "varlib";
    e.userSupportDirectory = dir_ / "home/.local/share";
    return e;
  }
};

// Connects the page to a real volume manager and follows one disk through its life: offered,
// chosen, gone while still offered, and back again.
TEST_F(VolumeTreeTest, VolumesOfTheManagerChosenRefusedAndRebuilt) {
  const std::vector<FakeMount> all = {{"/", "8:2", "sda", "0"},
                                      {"media/good", "8:17", "sdb", "0"},
                                      {"media/removable", "8:33", "sdc", "1"}};
  writeTree(all);
  fs::create_directories(dir_ / "varlib");
  // Declared before the manager and the page, so the test's paths are in force while both are
  // created and for the rest of the test.
  app::ScopedStorageEnvironment scoped(environment());
  auto manager = app::MacPDStorageManager::create({false, nullptr});
  SettingEnvironment& env = settingEnvironment();
  // The functions hold the manager by value, so they do not depend on the local variable that they
  // were made from.
  env.partitionList = [manager] { return manager->recVolumeList(); };
  env.recordPartitionId = [manager] { return manager->selectedVolumeId(); };
  // Looks the id up before selecting it. A result other than 0 means that the manager does not
  // know the volume, and returning false tells the page to refuse the choice; the selection is
  // then left alone.
  env.setRecordPartitionId = [manager](uint32_t id) {
    Dictionary volume;
    if (manager->volumeWithVolumeId(id, &volume) != 0) return false;
    manager->selectVolumeWithVolumeId(id);
    return true;
  };
  const std::string good = (dir_ / "media/good").string();
  const uint32_t goodId = app::MacPDStorageManager::volumeIdOf(good);
  const uint32_t rootId = app::MacPDStorageManager::volumeIdOf("/");

  TunerInitializeViewController page;
  QComboBox* box = page.recVolumePopUpButton();
  // Reads the entries as pairs of label and volume id, so one comparison checks the order, the
  // names and the ids together.
  auto items = [&] {
    std::vector<std::pair<std::string, qlonglong>> out;
    for (int i = 0; i < box->count(); ++i)
      out.emplace_back(box->itemText(i).toStdString(), box->itemData(i).toLongLong());
    return out;
  };
  // Two accepted in the manager's order, the removable one refused; "/" selected by default.
  const std::vector<std::pair<std::string, qlonglong>> two = {{"StartupVolumeName", rootId},
                                                              {"good", goodId}};
  EXPECT_EQ(items(), two);
  EXPECT_EQ(box->currentIndex(), 0);
  // A choice is stored.
  box->setCurrentIndex(1);
  // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the signal
  // is sent by hand to reach the page's handler.
  Q_EMIT box->activated(1);
  EXPECT_EQ(box->currentIndex(), 1);
  ASSERT_TRUE(stored("RecVolumePath").asString());
  EXPECT_EQ(*stored("RecVolumePath").asString(), good);
  // The good disk goes while the pop-up still offers it: the choice is refused, the pop-up is
  // built again, and what was stored stays.
  box->setCurrentIndex(0);
  writeTree({all[0], all[2]});
  manager->updateVolumes();
  // The main executor has not run since the disk went, so the pop-up still has its old second
  // entry and the stale choice can be made.
  box->setCurrentIndex(1);
  Q_EMIT box->activated(1);
  EXPECT_EQ(*stored("RecVolumePath").asString(), good);
  EXPECT_EQ(items().size(), 1u);
  EXPECT_EQ(box->currentIndex(), -1);  // the stored volume is not listed: nothing selected
  // It comes back: the manager's notice (any thread) rebuilds the pop-up on the main executor.
  writeTree(all);
  manager->updateVolumes();
  std::thread([] {
    foundation::NotificationCenter::defaultCenter().post(app::RecVolumeUpdateNotification);
  }).join();
  // One entry still, although the notice has been posted and its thread has ended: the rebuild is
  // waiting for the main executor.
  EXPECT_EQ(items().size(), 1u);
  main_.runPending();
  EXPECT_EQ(items(), two);
  // The stored path was kept through the refusal, so the returned volume is selected again without
  // a new choice.
  EXPECT_EQ(box->currentIndex(), 1);
}

// Covers the edges of the free functions: an absent path counts as not recordable and not
// accessible, and the free space of a folder that does not exist is 0.
TEST_F(SettingTest, VolumeHelpersAreTheVolumeManagersOwn) {
  EXPECT_EQ(volumeType("/proc"), app::MacPDStorageManager::volumeType("/proc"));
  EXPECT_FALSE(isRecordableAtPath(std::nullopt));
  EXPECT_FALSE(isAccessibleAtPath(std::nullopt));
  EXPECT_FALSE(recordabilityAt(std::nullopt));
  EXPECT_EQ(getDiskFreeMegabytesAt("/no/such/folder"), 0u);
  EXPECT_TRUE(createDirectoriesWithAttributes(dir_.path().string(), "a/b", 0775));
  EXPECT_TRUE(fs::is_directory(dir_ / "a/b"));
  // Folders are created only below a base that exists. Here the base itself is absent, so the call
  // fails, whereas "a/b" under an existing base was made in full.
  EXPECT_FALSE(createDirectoriesWithAttributes((dir_ / "missing").string(), "a", 0775));
}

TEST_F(SettingTest, DeleteAllContentsIsDisabledWithoutTheHelpersServer) {
  int posts = 0;
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      ServerWillDeleteAllContentsNotification, [&](const foundation::Notification&) { ++posts; });
  TunerInitializeViewController page;
  page.show();
  EXPECT_FALSE(page.deleteAllContentsButton()->isEnabled());
  EXPECT_TRUE(!page.deleteReasonField()->isHidden());
  EXPECT_EQ(text(page.deleteReasonField()), "SettingReason_NoHelperServer");
  EXPECT_EQ(page.deleteAllContentsButton()->toolTip(), "SettingReason_NoHelperServer");
  // Qt ignores click on a disabled button, so neither a question nor the notice may follow.
  page.deleteAllContentsButton()->click();
  EXPECT_TRUE(presenter_->shown().empty());
  EXPECT_EQ(posts, 0);
}

// Runs one page through every way the dialogue can end. Recording and playing stop it with one
// report; otherwise come the first question, the one on protected items if there are any, the
// second question, and the result.
TEST_F(SettingTest, DeleteAllContentsAsksInOrderAndPostsBeforeTheCall) {
  struct Case {
    const char* name;
    bool recording, playing, protectedItem;
    std::vector<int> answers;  // button index of each alert
    // What the delete call reports back, not whether it is reached: the cancelled rows have true
    // and still expect no calls.
    bool deletes;
    std::vector<std::string> alerts;
    std::vector<std::string> calls;
  };
  const std::string R1 = "ERR_TUNER_RESET_1ST", P = "ERR_TUNER_RESET_PROTECTED_FILE_INCLUDED",
                    R2 = "ERR_TUNER_RESET_2ND", OK = "ERR_TUNER_RESET_FINISHED",
                    FAIL = "ERR_TUNER_RESET_FAILED";
  // The notice has to go out before the contents are deleted, and the program ends only after a
  // success. The failed row therefore has the same start but no "terminate".
  const std::vector<std::string> deleted = {"post", "deleteAllContent", "terminate"};
  const Case cases[] = {
      {"recording", true, false, false, {0}, true, {"ERR_TUNER_RESET_NOW_RECORDING"}, {}},
      {"playing", false, true, false, {0}, true, {"ERR_TUNER_RESET_NOW_LIBRARY_MODE"}, {}},
      {"cancel first", false, false, true, {1}, true, {R1}, {}},
      {"cancel protected", false, false, true, {0, 1}, true, {R1, P}, {}},
      {"cancel second", false, false, true, {0, 0, 1}, true, {R1, P, R2}, {}},
      {"cancel second, none protected", false, false, false, {0, 1}, true, {R1, R2}, {}},
      {"deleted", false, false, false, {0, 0, 0}, true, {R1, R2, OK}, deleted},
      {"deleted with protected", false, false, true, {0, 0, 0, 0}, true, {R1, P, R2, OK}, deleted},
      {"failed",
       false,
       false,
       false,
       {0, 0, 0},
       false,
       {R1, R2, FAIL},
       {"post", "deleteAllContent"}},
  };
  // Set before the page is built, because the button's state is checked straight after
  // construction.
  linked_ = true;
  // The observer writes into the same list as the fixture's recorded calls, which is what makes
  // the order of notice and deletion visible.
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      ServerWillDeleteAllContentsNotification,
      [&](const foundation::Notification&) { calls_.push_back("post"); });
  TunerInitializeViewController page;
  ASSERT_TRUE(page.deleteAllContentsButton()->isEnabled());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new presenter for each row, so that alerts shown and answers left over from the row before
    // cannot mix with this one.
    presenter_ = std::make_shared<ScriptedPresenter>();
    app::setAlertPresenter(presenter_);
    // One answer is needed for each alert, the closing report included: "deleted with protected"
    // uses four, for the two general questions, the protected one and the final message.
    for (int a : c.answers) presenter_->script({a, {}});
    recordingContents_ = c.recording;
    playing_ = c.playing;
    protectedContents_ = c.protectedItem;
    deleteSucceeds_ = c.deletes;
    calls_.clear();
    page.deleteAllContentsButton()->click();
    std::vector<std::string> alerts;
    for (const auto& r : presenter_->shown()) {
      alerts.push_back(r.messageText);
      // The questions have Cancel as their default; the reports have one OK.
      EXPECT_EQ(r.buttons.size(),
                r.messageText == R1 || r.messageText == P || r.messageText == R2 ? 2u : 1u);
    }
    EXPECT_EQ(alerts, c.alerts);
    EXPECT_EQ(calls_, c.calls);
  }
}

// ---------------------------------------------------------------- signal level

TEST(WaveIntensityLevels, FromTheCarrierToNoiseValue) {
  const char* key = "EventSignalLevelCnrValueInChar";
  struct Case {
    const char* name;
    std::optional<foundation::Value> cnr;
    int32_t level;
    const char* text;
  };
  // The rows from 3 to 37 agree with 3 * value - 10 held within 0 to 100: 4 gives 2, 20 gives 50,
  // 36 gives 98, and 37 would give 101 and becomes 100. The value 127 does not follow this and
  // counts as 0, and 255 is taken as a signed char, -1.
  const Case cases[] = {
      {"-5", Value(int64_t{-5}), 0, "0"},   {"3", Value(int64_t{3}), 0, "0"},
      {"4", Value(int64_t{4}), 2, "2"},     {"20", Value(int64_t{20}), 50, "50"},
      {"36", Value(int64_t{36}), 98, "98"}, {"37", Value(int64_t{37}), 100, "100"},
      {"127", Value(int64_t{127}), 0, "0"}, {"255 is -1", Value(int64_t{255}), 0, "0"},
      {"no key", std::nullopt, 1000, "ー"}, {"not a number", Value(std::string("20")), 1000, "ー"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dictionary status{{"EventSignalLevelLockValueInBOOL", true}};
    // Without a value the key is left out and only the lock flag remains. The level is then 1000,
    // a mark outside 0 to 100 that is displayed as a dash, so that "no reading" differs from a
    // reading of 0.
    if (c.cnr) status[key] = *c.cnr;
    const int32_t level = WaveIntensityViewController::levelOfStatus(status);
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(WaveIntensityViewController::levelText(level).toStdString(), c.text);
  }
  EXPECT_EQ(WaveIntensityViewController::levelOfStatus({}), 1000);  // no status
}

// Joins two clocks: the polling interval runs on the test's own clock, moved by advance, while
// each read runs on a real background queue and must be awaited in real time.
class PollingTest : public SettingTest {
 protected:
  // Runs the main executor until the n-th level read was shown (reads end on the global
  // queue, in real time).
  void awaitShown(WaveIntensityViewController* wave, int n) {
    // shown_ keeps counting from one call to the next, so n is the total since the start of the
    // test and not the number of levels to wait for in this call.
    wave->setLevelObserver([this](int32_t) { ++shown_; });
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (shown_ < n && std::chrono::steady_clock::now() < until) {
      main_.runPending();
      std::this_thread::sleep_for(1ms);
    }
    // A failed assertion here leaves only this helper, not the test that called it. The exact
    // comparison of reads_ afterwards catches a read too many, which the lower bound on shown_
    // would let through.
    ASSERT_GE(shown_, n);
    EXPECT_EQ(reads_.load(), n);
  }
  // No read starts within a while (the global queue had time to run one).
  void expectNoRead(int n) {
    // The real pause gives a wrongly started read time to be counted. An empty main executor then
    // shows that no result is waiting to be displayed either.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(reads_.load(), n);
    EXPECT_EQ(main_.readyCount(), 0u);
  }
  int shown_ = 0;
};

TEST_F(PollingTest, ReadsEveryFiveSecondsOnlyWhileTheTabIsShown) {
  setStatus(Dictionary{{"EventSignalLevelCnrValueInChar", int64_t{20}}});
  // Held by pointer so that the test can destroy the pane while polling is under way.
  auto pane = std::make_unique<TvSettingViewController>(nullptr);
  WaveIntensityViewController* wave = pane->waveIntensityViewController();
  EXPECT_EQ(text(wave->intensityField()), "ー");
  expectNoRead(0);  // the scan tab is shown first
  pane->tabView()->setCurrentWidget(wave);
  awaitShown(wave, 1);  // at once
  EXPECT_EQ(text(wave->intensityField()), "50");
  setStatus(Dictionary{{"EventSignalLevelCnrValueInChar", int64_t{36}}});
  // Each advance comes after awaitShown, so the previous read has been delivered before the clock
  // moves. 4900 ms must bring nothing and the remaining 100 ms the second read.
  main_.advance(4900ms);
  expectNoRead(1);
  main_.advance(100ms);
  awaitShown(wave, 2);  // 5 s
  EXPECT_EQ(text(wave->intensityField()), "98");
  main_.advance(5s);
  awaitShown(wave, 3);  // 10 s
  // A second start while polling makes no second chain.
  wave->startIntensityUpdate();
  expectNoRead(3);
  // The scan tab stops it for good.
  pane->tabView()->setCurrentIndex(0);
  // Sixty seconds in steps of the polling interval, so a chain that was still alive would get
  // twelve chances to read.
  for (int i = 0; i < 12; ++i) main_.advance(5s);
  expectNoRead(3);
  // Coming back reads at once.
  pane->tabView()->setCurrentWidget(wave);
  awaitShown(wave, 4);
  // The pane's end stops it.
  pane.reset();
  for (int i = 0; i < 12; ++i) main_.advance(5s);
  expectNoRead(4);
  // Beyond the absence of reads, no timer may be left that could fire after the pane is gone.
  EXPECT_EQ(main_.timerCount(), 0u);
}

// Stops the polling while a read is blocked inside signalStatus. The late result still reaches the
// main executor, but it must neither change the field nor arm the next timer.
TEST_F(PollingTest, AReadHeldAcrossTheStopShowsAndArmsNothing) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  settingEnvironment().signalStatus = [&] {
    // Counted before the wait, so the test can tell that the read has begun and is held when it
    // calls stop.
    ++reads_;
    std::unique_lock l(m);
    cv.wait(l, [&] { return release; });
    return Dictionary{{"EventSignalLevelCnrValueInChar", int64_t{20}}};
  };
  WaveIntensityViewController wave;
  wave.startIntensityUpdate();
  while (reads_ < 1) std::this_thread::sleep_for(1ms);
  wave.stopIntensityUpdate();
  {
    // The flag is changed under the mutex that the waiting read uses, so the wake-up cannot be
    // missed between its check of the flag and its wait.
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  const auto until = std::chrono::steady_clock::now() + 10s;
  // Waits until the released read has queued its result. Without this the next step could run an
  // empty executor and the test would pass without having met the case.
  while (main_.readyCount() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  main_.runPending();
  EXPECT_EQ(text(wave.intensityField()), "ー");
  EXPECT_EQ(main_.timerCount(), 0u);
  main_.advance(60s);
  EXPECT_EQ(reads_.load(), 1);
}

TEST_F(PollingTest, PollsWhileTheStatusChangesOnAnotherThread) {
  std::atomic<bool> stop{false};
  setStatus(Dictionary{{"EventSignalLevelCnrValueInChar", int64_t{0}}});
  std::thread writer([&] {
    // Steps of 7 modulo 130 pass through every value from 0 to 129, so the reader can meet low,
    // ordinary, full and out-of-range values in any order.
    for (int64_t c = 0; !stop; c = (c + 7) % 130) {
      setStatus(Dictionary{{"EventSignalLevelCnrValueInChar", c}});
      std::this_thread::sleep_for(50us);
    }
  });
  WaveIntensityViewController wave;
  std::vector<int32_t> levels;
  wave.startIntensityUpdate();
  for (int i = 1; i <= 20; ++i) {
    awaitShown(&wave, i);
    // stoi throws on the dash, so this also requires that each read delivered a real level and
    // never the mark for a missing one.
    levels.push_back(std::stoi(text(wave.intensityField())));
    main_.advance(5s);
  }
  stop = true;
  writer.join();
  wave.stopIntensityUpdate();
  EXPECT_GE(levels.size(), 20u);
  for (int32_t level : levels) EXPECT_TRUE(level >= 0 && level <= 100) << level;
}

// Four threads post 25 pairs of notices each. The count must rise by exactly 100: every content
// notice causes one reading, none is lost or merged, and the volume notices do not add to it.
TEST_F(SettingTest, StoragePostsFromThreadsRefreshOnTheMainExecutor) {
  TunerInitializeViewController page;
  const int before = page.hddInformationCount();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([] {
      for (int k = 0; k < 25; ++k) {
        foundation::NotificationCenter::defaultCenter().post(
            StorageState_MediaContentListUpdatedNotification);
        foundation::NotificationCenter::defaultCenter().post(app::RecVolumeUpdateNotification);
      }
    });
  // Runs while the threads are still posting, so that queueing and draining overlap. The run after
  // the joins picks up whatever came later.
  for (int k = 0; k < 100; ++k) main_.runPending();
  for (auto& t : threads) t.join();
  main_.runPending();
  EXPECT_EQ(page.hddInformationCount(), before + 100);
}

// ---------------------------------------------------------------- messages

TEST_F(SettingTest, ReceiverMessagesKeptShownAndMarkedRead) {
  const double now = app::modelNow();
  // Despite its name, age is the time of receipt itself in seconds; the callers pass now - 29 *
  // day. With nullopt the key is left out altogether.
  auto message = [](const char* text, std::optional<double> age, Value read) {
    Dictionary d{{"message", std::string(text)}, {"messageType", int64_t{1}}, {"read", read}};
    if (age) d["receiveTime"] = foundation::Date{*age};
    return Value(d);
  };
  const double day = 86400;
  // Six entries go in and four are expected: the message of 31 days and the string that is no
  // dictionary are dropped, while 29 days and a missing time are kept. The first and last entries
  // are equal on purpose.
  UDSetObject(
      Value(foundation::Array{
          message("29 days", now - 29 * day, false), message("31 days", now - 31 * day, false),
          message("no time", std::nullopt, false), Value(std::string("not a dictionary")),
          message("string read", now - day, std::string("YES")),
          message("29 days", now - 29 * day, false)}),
      app::keys::ReceiverMessages);
  foundation::Bundle::setMainFolder(test::source_dir() / "app/resources/images");
  MessageViewController pane;
  ReceiverMessageViewController* page = pane.receiverMessageViewController();
  QStandardItemModel* rows = page->mailsController();
  ASSERT_EQ(rows->rowCount(), 4);
  const char* titles[] = {"29 days", "no time", "string read", "29 days"};
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(rows->item(r, ReceiverMessageViewController::kTitleColumn)->text(), titles[r]);
    // Every one unread (a read mark that is no boolean is none): each has the badge.
    EXPECT_FALSE(rows->item(r, 0)->data(Qt::DecorationRole).value<QImage>().isNull()) << r;
  }
  EXPECT_TRUE(rows->item(1, ReceiverMessageViewController::kDateColumn)->text().isEmpty());
  // Laid out at the pane's size, the badge, the date and the broadcast are not cut (laid out
  // only: drawing would start Qt's painting threads, which are not what this test is about).
  pane.resize(680, 480);
  pane.show();
  pane.tabView()->setCurrentIndex(1);
  QTableView* table = page->tableView();
  // Forces the layout at once, so that the column widths below can be measured without painting.
  table->doItemsLayout();
  for (int c :
       {ReceiverMessageViewController::kReadColumn, ReceiverMessageViewController::kDateColumn,
        ReceiverMessageViewController::kBroadcastTypeColumn}) {
    // QTableView makes this function protected while its base class has it public, hence the cast.
    // The call is virtual and still gives the table's own hint.
    EXPECT_GE(table->columnWidth(c), static_cast<QAbstractItemView*>(table)->sizeHintForColumn(c))
        << c;
    EXPECT_GE(table->columnWidth(c), table->horizontalHeader()->sectionSizeHint(c)) << c;
  }
  // Choosing the second of two equal messages marks that one, by its row.
  page->tableView()->selectRow(3);
  EXPECT_TRUE(rows->item(3, 0)->data(Qt::DecorationRole).value<QImage>().isNull());
  // The equal message in the first row keeps its badge, so the mark was set by position and not by
  // comparing contents.
  EXPECT_FALSE(rows->item(0, 0)->data(Qt::DecorationRole).value<QImage>().isNull());
  const Value saved = stored(app::keys::ReceiverMessages);
  ASSERT_TRUE(saved.asArray());
  const foundation::Array& list = *saved.asArray();
  ASSERT_EQ(list.size(), 4u);  // the 31-day one and the non-dictionary are gone
  std::vector<bool> read;
  // Reads every mark as a boolean without a check, so the text "YES" must have been saved as
  // false, like the other unread marks.
  for (const Value& v : list) read.push_back(*v.asDictionary()->at("read").asBool());
  EXPECT_EQ(read, (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(*list[1].asDictionary()->at("message").asString(), "no time");
  // Saving does not invent a time for a message that came without one.
  EXPECT_EQ(list[1].asDictionary()->count("receiveTime"), 0u);
}

TEST(ImageTransformerTest, BadgeOnlyForUnread) {
  // This test has no fixture, so it asks for the Qt application itself.
  test::qtApplication();
  foundation::Bundle::setMainFolder(test::source_dir() / "app/resources/images");
  EXPECT_TRUE(ImageTransformer::transformedValue(std::nullopt).isNull());
  EXPECT_TRUE(ImageTransformer::transformedValue(true).isNull());
  const QImage badge = ImageTransformer::transformedValue(false);
  EXPECT_FALSE(badge.isNull());
  EXPECT_EQ(badge, QImage(QString::fromStdString(
                       (test::source_dir() / "app/resources/images/ic_new.png").string())));
  EXPECT_STREQ(ImageTransformer::transformedValueClass(), "QImage");
  // The main folder is shared by the whole process, so it is cleared again for the tests that
  // follow.
  foundation::Bundle::setMainFolder({});
}

TEST_F(SettingTest, BoardScanFlowDrivenDirectly) {
  // Returning no channel sends the end of the scan down its fallback, which is why "select none
  // viewer" follows "lastChannel" in the final list.
  settingEnvironment().lastChannel = [this]() -> app::ChannelPtr {
    calls_.push_back("lastChannel");
    return nullptr;
  };
  // The progress sheet becomes a child of this window. Declared before the pane, the window is
  // destroyed after it, so the sheet's parent is still there while the pane is taken down.
  QWidget settings;
  settingEnvironment().settingWindow = [&settings] { return &settings; };
  settings.show();
  MessageViewController pane;
  BoardMessageViewController* board = pane.boardMessageViewController();
  // Nothing here ends a board scan: the button says why it is off.
  EXPECT_FALSE(board->scanButton()->isEnabled());
  EXPECT_EQ(board->scanButton()->toolTip(), "SettingReason_NoBoardScan");
  // Called directly, because the disabled button would not start the flow.
  board->startScan();
  EXPECT_TRUE(board->isScanning());
  EXPECT_TRUE(board->progressSheet()->isVisible());
  EXPECT_EQ(board->progressSheet()->parentWidget(), &settings);
  EXPECT_EQ(text(board->progressMessageField()), "BoardScanSheetMessage");
  EXPECT_EQ(calls_, std::vector<std::string>{"select none"});
  // Sends a state from another thread, carried in the notice's dictionary. Each post is followed
  // by a run of the main executor, where the board reacts: state 1 leaves the scan running, state
  // 2 ends it.
  auto post = [](int64_t state) {
    std::thread([state] {
      foundation::NotificationCenter::defaultCenter().post(BoardStateNotification, Value(),
                                                           Dictionary{{"state", state}});
    }).join();
  };
  post(1);
  main_.runPending();
  EXPECT_TRUE(board->isScanning());
  post(2);
  main_.runPending();
  EXPECT_FALSE(board->isScanning());
  EXPECT_TRUE(board->progressSheet()->isVisible());  // left for the user: no entries
  EXPECT_EQ(text(board->progressMessageField()), "CSM-IM-002");
  EXPECT_EQ(board->cancelButton()->text(), "OK");
  board->cancelButton()->click();
  EXPECT_FALSE(board->progressSheet()->isVisible());
  EXPECT_EQ(calls_, (std::vector<std::string>{"select none", "lastChannel", "select none viewer"}));
}

TEST_F(SettingTest, RecordingQualityRefusedWhileRecordingAndOffOnTheStick) {
  {
    RecordSettingViewController stick;
    EXPECT_FALSE(stick.findChild<QGroupBox*>("videoQualityBox")->isEnabled());
    EXPECT_EQ(text(stick.reasonField()), "SettingReason_QualityNotSettable");
  }
  tuner("KVL-NWX-ORB");
  RecordSettingViewController page;
  EXPECT_TRUE(page.findChild<QGroupBox*>("videoQualityBox")->isEnabled());
  // Writes out pending settings first, so the file's text is a fair starting point; the same is
  // done before the comparison at the end.
  store_->synchronize();
  const std::string before = test::read_text(dir_ / "settings.json");
  recordingContents_ = true;
  // Refused while recording: one alert appears and the selection returns to the first quality, id
  // 0.
  page.findChild<QRadioButton*>("videoQuality2")->click();
  main_.runPending();
  ASSERT_EQ(presenter_->shown().size(), 1u);
  EXPECT_EQ(presenter_->shown()[0].messageText, "REC_QUALITY_SETTING_ERROR_RECORDING");
  EXPECT_EQ(page.videoQualityMatrix()->checkedId(), 0);
  recordingContents_ = false;
  // The same kind of click without a recording brings no further alert, so the count stays at 1.
  // The file must still read as before, which means that neither click left anything in the
  // settings.
  page.findChild<QRadioButton*>("videoQuality1")->click();
  main_.runPending();
  EXPECT_EQ(presenter_->shown().size(), 1u);
  store_->synchronize();
  EXPECT_EQ(test::read_text(dir_ / "settings.json"), before);
}

}  // namespace
}  // namespace zeph::ui::settingtest

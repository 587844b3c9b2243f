// The settings panes over an environment of the test's own: settings in a temporary store, an
// empty resource folder (texts show their keys), the catalogue row of a tuner model written as
// the pairing writes it ("UDN" and "UDKeyForPairedTunerModel"), a scripted alert presenter, a
// sheet tap that records every sheet, and a manual main executor on a test clock.
#pragma once

#include <gtest/gtest.h>

#include <QMessageBox>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/common/Model/Alert/tests/scripted_presenter.h"
#include "app/common/Model/Tuner/ProductNameManager.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "app/ui/Setting/SettingEnvironment.h"
#include "app/ui/Setting/SettingSheet.h"
#include "app/ui/Shell/LaunchOptions.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/resources.h"
#include "platform/foundation/settings_store.h"
#include "platform/sync/clock.h"
#include "qt_application.h"
#include "zeph_test.h"

namespace zeph::ui::settingtest {

using app::alert_test::ScriptedPresenter;
using foundation::Dictionary;
using foundation::Value;

class SettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qtApplication();
    foundation::Bundle::setMainFolder(dir_ / "bundle");
    store_ = std::make_unique<foundation::SettingsStore>(dir_ / "settings.json");
    app::setUserDefaultsStore(store_.get());
    savedOptions_ = launchOptions();
    SettingEnvironment& env = settingEnvironment();
    saved_ = env;
    env.animate = false;
    env.control = [] { return nullptr; };
    env.isRecording = [this] { return recording_; };
    env.tunerInfo = [this] { return tunerInfo_; };
    // A read may still run on the global queue when the test ends: it holds the status.
    env.signalStatus = [box = statusBox_] {
      ++box->reads;
      std::lock_guard l(box->mutex);
      return box->status;
    };
    env.products = [this]() -> app::ProductNameManager& { return *products_; };
    env.helperLinkStarted = [this] { return linked_; };
    env.helperServerReady = [this] { return serverReady_; };
    env.helperSerialNumber = [this] { return helperSerial_; };
    env.deleteAllContent = [this] {
      calls_.push_back("deleteAllContent");
      return deleteSucceeds_;
    };
    env.hasRecordingContents = [this] { return recordingContents_; };
    env.hasProtectedContents = [this] { return protectedContents_; };
    env.isPlayingContent = [this] { return playing_; };
    env.partitionList = [] { return foundation::Array{}; };
    env.recordPartitionId = [] { return 0u; };
    env.setRecordPartitionId = [](uint32_t) { return false; };
    env.selectChannel = [this](const app::ChannelPtr& c, bool viewer) {
      calls_.push_back(std::string("select ") + (c ? "channel" : "none") +
                       (viewer ? " viewer" : ""));
    };
    env.lastChannel = [] { return nullptr; };
    env.initialize = [this] { calls_.push_back("initialize"); };
    env.terminate = [this] { calls_.push_back("terminate"); };
    env.mainWindow = [] { return nullptr; };
    env.settingWindow = [] { return nullptr; };
    env.htmlPage = nullptr;
    setSettingSheetTap([this](const std::string& key, QMessageBox* box) {
      sheets_.push_back(key);
      lastSheet_ = box;
    });
    app::setAlertPresenter(presenter_);
    tuner(std::nullopt);
  }
  void TearDown() override {
    app::setAlertPresenter(nullptr);
    setSettingSheetTap({});
    settingEnvironment() = saved_;
    setLaunchOptions(savedOptions_);
    products_.reset();
    app::setUserDefaultsStore(nullptr);
    foundation::Bundle::setMainFolder({});
  }

  // The connected tuner: a catalogue model as pairing stores it, or none (the USB stick).
  void tuner(const std::optional<std::string>& model) {
    if (model) {
      UDSetObject(Value("uuid:test"), app::keys::UDN);
      UDSetObject(Value(*model), app::keys::UDKeyForPairedTunerModel);
    } else {
      UDRemoveObject(app::keys::UDN);
      UDRemoveObject(app::keys::UDKeyForPairedTunerModel);
    }
    products_ = std::make_unique<app::ProductNameManager>([] { return true; });
  }
  void version(std::optional<std::string> v) {
    setLaunchOptions(LaunchOptions{std::nullopt, std::move(v), std::nullopt});
  }
  void setStatus(Dictionary d) {
    std::lock_guard l(statusMutex_);
    status_ = std::move(d);
  }
  // Settings as another process reads them.
  Value stored(const char* key) {
    store_->synchronize();
    return foundation::SettingsStore(dir_ / "settings.json").object(key);
  }

  test::TempDir dir_;
  std::unique_ptr<foundation::SettingsStore> store_;
  std::unique_ptr<app::ProductNameManager> products_;
  SettingEnvironment saved_;
  LaunchOptions savedOptions_;
  std::shared_ptr<ScriptedPresenter> presenter_ = std::make_shared<ScriptedPresenter>();
  // The main executor and its clock outlive the test: a signal read on the global pool that
  // found this executor as the main one may still post to it while the test ends.
  struct MainParts {
    sync::TestClock clock;
    foundation::ManualExecutor main{clock};
  };
  static MainParts& keptMainParts() {
    static std::deque<MainParts> parts;
    return parts.emplace_back();
  }
  MainParts& mainParts_ = keptMainParts();
  sync::TestClock& clock_ = mainParts_.clock;
  sync::ClockOverride clockOverride_{clock_};
  foundation::ManualExecutor& main_ = mainParts_.main;
  foundation::ScopedMainExecutor scopedMain_{main_};

  bool recording_ = false, linked_ = false, serverReady_ = true, deleteSucceeds_ = true;
  bool recordingContents_ = false, protectedContents_ = false, playing_ = false;
  Dictionary tunerInfo_;
  std::optional<std::string> helperSerial_;
  struct StatusBox {
    std::mutex mutex;
    Dictionary status;
    std::atomic<int> reads{0};
  };
  std::shared_ptr<StatusBox> statusBox_ = std::make_shared<StatusBox>();
  std::mutex& statusMutex_ = statusBox_->mutex;
  Dictionary& status_ = statusBox_->status;
  std::atomic<int>& reads_ = statusBox_->reads;
  std::vector<std::string> calls_;
  std::vector<std::string> sheets_;
  QMessageBox* lastSheet_ = nullptr;
};

}  // namespace zeph::ui::settingtest

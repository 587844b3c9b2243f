// The control facade on fake receivers: start and stop, the settings restored on each new
// receiver, the device reports as notifications, the stored settings' ranges and defaults, the
// keys the initialise action leaves, answers without a receiver bridge, the record-stop timer
// and the location and battery tables.
#include "app/common/Model/Recorder/RecorderController.h"
#include "control_fixture.h"

namespace {

using namespace controltest;

// Every expectation reads the log of the fake receivers. The facade is stopped and started again
// between cases because the settings go out only when a start makes a new bridge.
TEST_F(ControlFixture, StartPicksTheStreamSourceTypeAndRestoresTheSettings) {
  make();
  EXPECT_TRUE(control->stop()) << "a stop before any start does nothing";
  EXPECT_FALSE(control->hasStarted());
  EXPECT_TRUE(log->take().empty());

  // No channel: 259; defaults restored in order.
  ASSERT_TRUE(control->start());
  EXPECT_TRUE(control->hasStarted());
  EXPECT_EQ(requests("create"), V{"create 259/0/0"});
  // The restore is checked on a second start, with both logs emptied first, so the lists below
  // hold what one start sends and nothing left from the earlier one.
  control->stop();
  log->take();
  volumes->take();
  ASSERT_TRUE(control->start());
  // The caption choices too: the controllers have the bridge when the settings are restored.
  const V restored = {"set 205 es=1",   "set 206 mode=1",   "set 201 area=23", "set 210 age=-1",
                      "set 209 pin=-1", "set 207 choice=0", "set 208 choice=0"};
  // With nothing stored the area goes out as 23, and the age and PIN as -1, which stands for none.
  // The dual mono default goes out as mode=1, since the receiver's modes count from one while the
  // stored setting counts from zero.
  EXPECT_EQ(requests("set 2"), restored);
  // The stored volume id is asked for first, then looked up and selected, and only then are the
  // recording paths listed. The order matters to the two path checks below, which expect the
  // selected volume's path at the head of the list.
  EXPECT_EQ(volumes->take(), (V{"selectedVolumeId", "volumeWithVolumeId 7",
                                "selectVolumeWithVolumeId 7", "recVolumePathList"}));
  EXPECT_EQ(control->controlModel()->recordPath(), "/rec/seven");
  EXPECT_EQ(control->controlModel()->recordPathList(), (V{"/rec/seven", "/media/nine/rec"}));
  // A second start makes no second bridge.
  auto first = control->controlModel();
  // The start still answers true although it does nothing, so a caller can't tell from the result
  // whether a new bridge was made.
  EXPECT_TRUE(control->start());
  EXPECT_EQ(control->controlModel(), first);
  // requests() must empty the log as it reads: the start above did create a bridge, but its entry
  // went with the "set 2" query. A new entry here could come only from the repeated start.
  EXPECT_TRUE(requests("create").empty());
  // The area's terrestrial channels go to the receiver with the restore.
  storeChannels();
  control->stop();
  log->take();
  // Each value differs from its default, so a request built from the default would show. For
  // example dual mono 2 must arrive as mode=3, and area 13 in place of 23.
  UDSetInteger(2, keys::UDKeyForMultiAudioEsSetting);
  UDSetInteger(2, keys::UDKeyForDualMonoSetting);
  UDSetInteger(13, keys::UDKeyForAreaCode);
  UDSetInteger(12, keys::UDKeyForParentalAge);
  UDSetInteger(1234, keys::UDKeyForParentakPin);
  ASSERT_TRUE(control->start());
  // The order is that of the defaults, with the channel request last. It was absent from the
  // earlier restore, when the list held no channels.
  EXPECT_EQ(
      requests("set 2"),
      (V{"set 205 es=2", "set 206 mode=3", "set 201 area=13", "set 210 age=12", "set 209 pin=1234",
         "set 207 choice=0", "set 208 choice=0", "set 219 waves=1 count=4 1024 1032 1416 1432"}));

  // An ISDB-Tmm channel listed first: 260.
  control->stop();
  log->take();
  // The terrestrial channel stays in the list beside the one of network 512, and the source type
  // must still come out as 260 instead of 259.
  list.setChannelList(
      ChannelArray{tr(0x7FE0, 0x400, 21, "a"),
                   Channel::channelWithInfo(
                       {{"originalNetworkId", 512}, {"serviceId", 0x8001}, {"serviceName", "mm"}})},
      23);
  ASSERT_TRUE(control->start());
  EXPECT_EQ(requests("create"), V{"create 260/0/2"});
}

// With no channel stored the start picks type 259, so refusing that type makes the creation of the
// bridge itself fail. Nothing half-started may remain: a caller sees both hasStarted() false and
// no control model.
TEST_F(ControlFixture, AFailedStartLeavesTheFacadeStopped) {
  log->refused.insert(259);
  make();
  EXPECT_FALSE(control->start());
  EXPECT_FALSE(control->hasStarted());
  EXPECT_FALSE(control->controlModel());
}

TEST_F(ControlFixture, TheBridgeGoesToEachControllerAtStartAndAwayAtStop) {
  make();
  ASSERT_TRUE(control->start());
  auto m = control->controlModel();
  // The vector holds its own references, so the same controllers can be asked again after the
  // stop, when they must still exist but have no bridge.
  const std::vector<std::shared_ptr<FunctionController>> controllers = {
      control->screenErrorController(),  control->pairingController(),
      control->deviceSearchController(), control->videoOutputController(),
      control->playController(),         control->audioOutputController(),
      control->captionController()};
  for (const auto& c : controllers) {
    EXPECT_EQ(c->controlModel(), m);
    EXPECT_EQ(c->control(), control.get());
  }
  // The scan controller is not among the FunctionController pointers above, so it is checked by
  // itself, here and after the stop.
  EXPECT_EQ(control->channelScanController()->controlModel(), m);
  control->stop();
  for (const auto& c : controllers) EXPECT_FALSE(c->controlModel());
  EXPECT_FALSE(control->channelScanController()->controlModel());
}

TEST_F(ControlFixture, DeviceReportsBecomeDeviceNotifications) {
  make();
  Notifications n({ControlDeviceNotification});
  // Builds the whole expected dictionary: the type is added to whatever is passed in. With
  // deviceIndex 3 and ServerStatus "ready" the result has three entries. The comparison is of
  // whole dictionaries, so an unexpected extra key fails as well as a missing one.
  auto info = [](const char* type, Dictionary more = {}) {
    more[ControlDeviceNotificationType] = type;
    return more;
  };
  struct Row {
    const char* what;
    std::function<void()> call;
    std::vector<Dictionary> posted;
  };
  // Some reports carry less than others: deviceFound() posts the type alone, while the connection
  // reports, which are given no index, always post deviceIndex 0.
  const Row rows[] = {
      {"found", [&] { control->deviceFound(); }, {info(ControlDeviceNotification_DeviceFound)}},
      {"found with",
       [&] { control->deviceFoundWith(3, Value("ready")); },
       {info(ControlDeviceNotification_DeviceFound,
             {{"deviceIndex", 3}, {"ServerStatus", "ready"}})}},
      {"search time over",
       [&] { control->deviceSearchTimeOver(); },
       {info(ControlDeviceNotification_DeviceNotFound)}},
      {"connected",
       [&] { control->deviceConnectionSuccessed(); },
       {info(ControlDeviceNotification_DeviceConnected, {{"deviceIndex", 0}})}},
      {"failed",
       [&] { control->deviceConnectionFailed(4); },
       {info(ControlDeviceNotification_DeviceConnectionFail, {{"deviceIndex", 0}, {"Reason", 4}})}},
      {"disconnected",
       [&] { control->deviceDisconnected(); },
       {info(ControlDeviceNotification_DeviceDisconnected)}},
      {"pairing authenticated",
       [&] { control->devicePairingAuthenticationSuccessed(); },
       {info(ControlDeviceNotification_DevicePairingAuthenticated)}},
      {"pairing failed",
       [&] { control->devicePairingAuthenticationFailed(); },
       {info(ControlDeviceNotification_DeviceParingAuthenticationFail)}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Posted on the reporting thread, whichever it is.
    std::thread reporter(r.call);
    // The id has to be read before the join, because a joined std::thread no longer names a thread
    // and get_id() would return the empty id.
    const auto id = reporter.get_id();
    // Joining first means the post has finished before the events are taken, so no waiting or
    // pumping of the main executor is needed.
    reporter.join();
    auto events = n.take();
    ASSERT_EQ(events.size(), r.posted.size());
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(Value(events[i].info), Value(r.posted[i]));
      EXPECT_EQ(events[i].thread, id);
    }
  }
  for (const auto& o : n.objects()) EXPECT_EQ(o, control->notificationObject());

  // A stick that stops answering: disconnected at once on its thread, the failure with reason
  // 4 on the main thread 3.0 s later.
  std::thread lost([&] { control->deviceUncommunicatable(); });
  lost.join();
  auto events = n.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Value(events[0].info), Value(info(ControlDeviceNotification_DeviceDisconnected)));
  // The two steps fix the delay exactly: nothing at 2999 ms, the failure at 3000 ms.
  main.advance(milliseconds(2999));
  EXPECT_TRUE(n.take().empty());
  main.advance(milliseconds(1));
  events = n.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Value(events[0].info), Value(info(ControlDeviceNotification_DeviceConnectionFail,
                                              {{"deviceIndex", 0}, {"Reason", 4}})));
  // The manual executor runs due work inside advance(), on the thread that calls it, so the test's
  // own thread stands for the main thread here.
  EXPECT_EQ(events[0].thread, std::this_thread::get_id());
  // None outlives the facade.
  control->deviceUncommunicatable();
  // Drops the immediate disconnect, so that only the delayed failure could still show up. The
  // facade then goes before the 3000 ms are over, and the pending step must not post for it.
  n.take();
  control.reset();
  main.advance(milliseconds(3000));
  EXPECT_TRUE(n.take().empty());
}

TEST_F(ControlFixture, TheLinkReportsItsWavesAndModelAndTheSessionFollows) {
  ConnectionEstablishSession session;
  stick = std::make_unique<Stick>();
  make();
  // The provider keeps only a weak reference, so the session doesn't own the facade through it.
  // Once the facade is gone, lock() gives the session a null pointer.
  std::weak_ptr<Control> weak = control;
  session.setControlProvider([weak] { return std::shared_ptr<ConnectionControl>(weak.lock()); });
  ASSERT_TRUE(session.start());
  EXPECT_TRUE(control->hasStarted());
  EXPECT_FALSE(session.start()) << "already started";
  // Two clocks have to move: advance() runs the delayed steps on the test clock, and the short
  // sleep gives other threads real time. The 2000 rounds allow 20 s of test time and at least 2 s
  // of real time.
  for (int i = 0; i < 2000 && session.state.get() != ConnectionEstablishSession::kStateConnected;
       ++i) {
    main.advance(milliseconds(10));
    std::this_thread::sleep_for(milliseconds(1));
  }
  // The loop also ends when its rounds run out, so the state is checked again here.
  EXPECT_EQ(session.state.get(), ConnectionEstablishSession::kStateConnected);
  EXPECT_EQ(control->availableBroadcastType(), 1);
  EXPECT_EQ(control->modelNameCache(), std::optional<std::string>("ZEPH-QM200"));
  // The channel list's filters follow the tuner's waves.
  storeChannels();
  // All four stored channels pass while the tuner reports wave 1. After the disconnect and the
  // stop no wave is available, and the filtered list must be empty.
  EXPECT_EQ(list.filteredChannelListALL().size(), 4u);
  control->deviceDisconnected();
  control->stop();
  EXPECT_EQ(list.filteredChannelListALL().size(), 0u);
}

// Each range is tried at its edges and one step outside them. A refused value must neither change
// the stored one nor reach the receiver.
TEST_F(ControlFixture, SettingsRangesAndDefaults) {
  make();
  ASSERT_TRUE(control->start());
  log->take();
  struct Pin {
    int16_t value;
    bool taken;
  };
  for (const Pin& p : std::vector<Pin>{{-1, true}, {9999, true}, {-2, false}, {10000, false}}) {
    // 77 is a valid PIN that none of the rows uses, so reading it back proves that a refused value
    // was not stored. The log then shows one request for an accepted PIN and none for a refused
    // one.
    UDSetInteger(77, keys::UDKeyForParentakPin);
    const uint32_t r = control->setParentalPin(p.value);
    EXPECT_EQ(r, p.taken ? 0u : Control::kFailed) << p.value;
    EXPECT_EQ(control->parentalPin(), p.taken ? p.value : 77) << p.value;
    EXPECT_EQ(log->take().size(), p.taken ? 1u : 0u);
  }
  struct Age {
    int8_t value;
    bool taken;
  };
  // The ages taken are -1 and 4 to 20: 3 and 21 fail by one, and -2 shows that -1 is a single
  // special value, not the start of a negative range.
  for (const Age& a :
       std::vector<Age>{{-1, true}, {4, true}, {20, true}, {3, false}, {21, false}, {-2, false}}) {
    UDSetInteger(9, keys::UDKeyForParentalAge);
    EXPECT_EQ(control->setParentalAge(a.value), a.taken ? 0u : Control::kFailed) << int(a.value);
    EXPECT_EQ(control->parentalAge(), a.taken ? a.value : 9) << int(a.value);
    EXPECT_EQ(log->take().size(), a.taken ? 1u : 0u);
  }
  // Settings 0 to 2 map to modes 1 to 3, and anything else falls back to mode 1. The fallback
  // touches the request only: 200 is sent as mode 1 but is stored and read back as 200.
  for (const auto& [setting, mode] :
       std::vector<std::pair<uint8_t, int>>{{0, 1}, {1, 2}, {2, 3}, {3, 1}, {200, 1}}) {
    EXPECT_EQ(control->setAudioDualMonoSetting(setting), 0u);
    EXPECT_EQ(log->take(), V{"set 206 mode=" + std::to_string(mode)});
    // 99 is none of the settings tried, so a getter that left its output untouched would be
    // noticed.
    uint8_t stored = 99;
    EXPECT_EQ(control->getAudioDualMonoSetting(&stored), 0u);
    EXPECT_EQ(stored, setting);
  }
  EXPECT_EQ(control->getAudioDualMonoSetting(nullptr), Control::kFailed);
  uint8_t es = 0;
  // With the key removed the getter must answer the default, 1. The variable starts at 0, so the
  // value has to come from the call.
  UDRemoveObject(keys::UDKeyForMultiAudioEsSetting);
  EXPECT_EQ(control->getAudioEsSetting(&es), 0u);
  EXPECT_EQ(es, 1);
  EXPECT_EQ(control->setVideoEsSetting(3), 0u);
  EXPECT_EQ(control->getVideoEsSetting(&es), 0u);
  EXPECT_EQ(es, 3);
  EXPECT_EQ(log->take(), V{"set 225 es=3"});

  // Muted both segments; the flag follows only an accepted request.
  EXPECT_EQ(control->setMuted(true), 0u);
  EXPECT_TRUE(control->isMuted());
  EXPECT_EQ(log->take(), V{"set 235 mute=1 segment=2"});
  {
    std::lock_guard l(log->m);
    // The receiver now refuses every request. setMuted must hand this code back unchanged and
    // leave the flag at muted, because the sound was not switched back on.
    log->answer = [](char, IReceiverParam*) { return 0x80000003u; };
  }
  EXPECT_EQ(control->setMuted(false), 0x80000003u);
  EXPECT_TRUE(control->isMuted());
  {
    std::lock_guard l(log->m);
    // The hook is taken out again because the area code check below expects the receiver to
    // accept.
    log->answer = nullptr;
  }

  // The area code: stored, then the receiver's answer; cleared without a request.
  EXPECT_EQ(control->setAreaCode(41), 0u);
  EXPECT_EQ(control->areaCode(), 41);
  EXPECT_EQ(control->clearAreaCode(), 0u);
  // A cleared area reads as 0. This is not the 23 that a start sends when no area was ever stored.
  EXPECT_EQ(control->areaCode(), 0);
  EXPECT_EQ(control->getPresetLocationId(), 33);
  control->setPresetLocationId(5);
  EXPECT_EQ(control->getPresetLocationId(), 5);

  // The automatic segment switch: a post only for a change.
  Notifications n({SwitchesSegmentAutomaticallyDidChangeNotification});
  EXPECT_TRUE(control->switchesSegmentAutomatically());
  // True is already the default, so this call posts nothing. The first false is a change and
  // posts, the second is not, which leaves one event from three calls.
  control->setSwitchesSegmentAutomatically(true);
  control->setSwitchesSegmentAutomatically(false);
  control->setSwitchesSegmentAutomatically(false);
  auto events = n.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].info.at(SwitchesSegmentAutomaticallyKey), Value(false));
  EXPECT_FALSE(control->switchesSegmentAutomatically());
}

TEST(ControlTables, LocationsAndBatteryLevels) {
  // Ids 1 to 55 have a code, and ids outside that range give 255. Neighbouring ids can share one
  // area: 14 and 15 both give 23, and 50 and 51 both give 58.
  const std::pair<int32_t, int> locations[] = {{1, 10},  {14, 23},  {15, 23}, {16, 24},
                                               {50, 58}, {51, 58},  {52, 59}, {55, 62},
                                               {0, 255}, {56, 255}, {-1, 255}};
  for (const auto& [id, code] : locations)
    EXPECT_EQ(Control::areaCodeWithLocationId(id), code) << id;
  // Where several locations share an area the lowest id is the answer, so the way back isn't
  // exact: location 15 gives area 23, which gives location 14. Codes outside 10 to 62 give -1.
  const std::pair<int, int32_t> areas[] = {{10, 1},  {23, 14}, {24, 16}, {58, 50}, {59, 52},
                                           {62, 55}, {9, -1},  {63, -1}, {0, -1}};
  for (const auto& [code, id] : areas)
    EXPECT_EQ(Control::locationIdWithAreaCode(static_cast<uint8_t>(code)), id) << code;
  struct Battery {
    int32_t mV;
    const char* model;
    int32_t level;
  };
  // The limits are exclusive: 3600 mV is still level 0 and 3601 is level 1. Level 2 normally
  // begins above 3800, but one model needs more than 3850, so 3801 mV is level 2 or level 1
  // depending on the name.
  const Battery levels[] = {{3801, "ZEPH-QM200", 2},
                            {3801, "KVL-KR745-PL1", 1},
                            {3851, "KVL-KR745-PL1", 2},
                            {3850, "KVL-KR745-PL1", 1},
                            {3800, "", 1},
                            {3601, "", 1},
                            {3600, "", 0},
                            {0, "", 0}};
  for (const Battery& b : levels)
    EXPECT_EQ(batteryLevelOfMilliVolt(b.mV, b.model), b.level) << b.mV << " " << b.model;
}

// The keys fall into three groups: those both actions remove, those both leave, and those only the
// initialise action removes. A new stored setting belongs in one of these lists.
TEST_F(ControlFixture, KeysLeftByTheClearAndTheInitialiseAction) {
  make();
  const V facadeKeys = {keys::UDKeyForLastChannelOne,
                        keys::UDKeyForLastChannelFull,
                        keys::UDKeyForSegmentIsOneseg,
                        keys::UDKeyForSubtitleSetting,
                        keys::UDKeyForTextSuperSetting,
                        keys::UDKeyForDualMonoSetting,
                        keys::UDKeyForMultiAudioEsSetting,
                        keys::UDKeyForMultiVideoEsSetting,
                        keys::UDKeyForAreaCode,
                        keys::UDKeyForParentakPin,
                        keys::UDKeyForParentalAge,
                        keys::viewMode};
  const V kept = {keys::UDKeyForPresetLocationId, keys::switchesSegmentAutomatically,
                  keys::UDKeyForAudioVolume, "Persistent+IsEnabledCollectLog"};
  const V initialiseOnly = {keys::Pair, keys::ServerID, keys::TermSpecVersion};
  auto fill = [&] {
    for (const auto* set : {&facadeKeys, &kept, &initialiseOnly})
      for (const auto& k : *set) UDSetInteger(1, k);
    // The pairing data is bytes, not an integer, so it is filled apart. ClearAllData removes it
    // although it leaves the other pairing keys in initialiseOnly.
    UDSetObject(Value(foundation::Data{1, 2}), keys::PairingInfo);
  };
  // Returns the keys that still have a value, in the order given, so a group left whole compares
  // equal to its own list and a cleared one to an empty list.
  auto present = [](const V& keys) {
    V out;
    for (const auto& k : keys)
      if (!UDObject(k).isNull()) out.push_back(k);
    return out;
  };
  fill();
  control->ClearAllData();
  EXPECT_EQ(present(facadeKeys), V{});
  EXPECT_EQ(present(kept), kept);
  EXPECT_EQ(present(initialiseOnly), initialiseOnly);
  EXPECT_TRUE(UDObject(keys::PairingInfo).isNull());

  // Filled again because the clear has just removed the first group, which would otherwise pass
  // the next check without the action doing anything.
  fill();
  ASSERT_TRUE(control->start());
  // A running facade with a next channel gives the action something to undo: afterwards it must be
  // stopped and the channel forgotten.
  control->setNextChannel(tr(0x7FE0, 0x400, 21, "a"));
  // The checks follow with no pumping of the main executor, so the facade has to do all of this
  // inside the post.
  foundation::NotificationCenter::defaultCenter().post(InitializedNotification);
  EXPECT_EQ(present(facadeKeys), V{});
  EXPECT_EQ(present(initialiseOnly), V{});
  EXPECT_EQ(present(kept), kept);
  EXPECT_FALSE(control->hasStarted());
  EXPECT_FALSE(control->nextChannel());
}

// The facade is made but never started. Two error codes are in use, and callers can see which one
// a method gives: setting a parental age answers kNoReceiver, while setting a PIN answers kFailed.
// The arguments are within range, so the errors come from the absent bridge.
TEST_F(ControlFixture, WithoutABridgeForwardersAnswerAsWithoutAReceiver) {
  make();
  const uint32_t none = Control::kNoReceiver, failed = Control::kFailed;
  struct Row {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t answer;
  };
  uint64_t pcr = 0;
  uint16_t version = 0;
  bool flag = false;
  uint32_t percent = 0;
  int64_t level = 0;
  std::string text;
  const Row rows[] = {
      {"setAreaCode", [&] { return control->setAreaCode(23); }, none},
      {"setParentalPin", [&] { return control->setParentalPin(12); }, failed},
      {"clearParentalPin", [&] { return control->clearParentalPin(); }, failed},
      {"setParentalAge", [&] { return control->setParentalAge(12); }, none},
      {"clearParentalAge", [&] { return control->clearParentalAge(); }, failed},
      {"unlockParental", [&] { return control->unlockParental(12); }, none},
      {"setAudioEsSetting", [&] { return control->setAudioEsSetting(1); }, failed},
      {"setVideoEsSetting", [&] { return control->setVideoEsSetting(1); }, failed},
      {"setAudioDualMonoSetting", [&] { return control->setAudioDualMonoSetting(1); }, failed},
      {"setMuted", [&] { return control->setMuted(true); }, failed},
      {"switchChannel", [&] { return control->switchChannel(); }, failed},
      {"getPcr", [&] { return control->getPcr(&pcr); }, failed},
      {"startStreamTranafer", [&] { return control->startStreamTranafer(); }, failed},
      {"stopStreamTransfer", [&] { return control->stopStreamTransfer(); }, failed},
      {"setIntervalOfTunerSignalStateEvent",
       [&] { return control->setIntervalOfTunerSignalStateEvent(1000); }, failed},
      {"getProtocolVersion", [&] { return control->getProtocolVersion(&version); }, failed},
      {"getUsbPowerStatusOfTuner", [&] { return control->getUsbPowerStatusOfTuner(&flag); },
       failed},
      {"getBatteryStatus", [&] { return control->getBatteryStatus(&percent, &flag); }, failed},
      {"getBatteryLevel", [&] { return control->getBatteryLevel(&level, &flag); }, failed},
      {"getTunerModelName", [&] { return control->getTunerModelName(&text); }, failed},
      {"segment video position", [&] { return control->setVideoOutputPosition(true, false); },
       failed},
  };
  for (const Row& r : rows) EXPECT_EQ(r.call(), r.answer) << r.what;
  EXPECT_FALSE(control->hollisPlayer());
  EXPECT_FALSE(control->eventInfo());
  // The name is an empty string, not an absent value, unlike eventInfo() just above. Testing
  // has_value() on it doesn't tell whether a programme is known.
  EXPECT_EQ(control->eventName(), std::optional<std::string>(""));
  EXPECT_FALSE(control->isRecording());
  EXPECT_FALSE(control->stopRecord(true));
  EXPECT_TRUE(control->signalStatus().empty());
  EXPECT_EQ(control->availableBroadcastType(), 0);
  EXPECT_EQ(control->sourceType(), 0);
  EXPECT_FALSE(control->fileContentLibrary());
  // The size has defaults, so layout code gets usable numbers before any picture has come.
  EXPECT_EQ(control->videoSizeInfo().width, 1280u);
  EXPECT_EQ(control->videoSizeInfo().aspectHeight, 9);
}

TEST_F(ControlFixture, OfTwoStopTimersOnlyTheLaterFires) {
  zeph::log::CaptureSink capture;
  // The model's time is fixed here while the delays run on the main executor's test clock, so a
  // date 10 s after this instant falls due after advancing 10 s.
  ScopedModelNow now(1'800'000'000);
  make();
  // There is no receiver to observe, so the log line of stopRecord is the sign that a timer fired.
  // Clearing after each look keeps one firing from being counted twice.
  auto fired = [&] {
    const bool f = capture.contains("stopRecord was called, isStopTimer = 0");
    capture.clear();
    return f;
  };
  control->setTimerForStopRecord(1'800'000'010);
  control->setTimerForStopRecord(1'800'000'020);
  // 15 s lies between the two dates: the first timer would have fired at 10 s, the second is due
  // at 20 s, which the next 5 s reach exactly.
  main.advance(std::chrono::seconds(15));
  EXPECT_FALSE(fired()) << "the first timer was replaced";
  main.advance(std::chrono::seconds(5));
  EXPECT_TRUE(fired());
  // A date passed arms nothing; disarming without a timer only logs.
  control->setTimerForStopRecord(1'800'000'000);
  main.advance(std::chrono::seconds(60));
  EXPECT_FALSE(fired());
  control->setTimerForStopRecord(1'800'000'100);
  control->stopTimerForStopRecord();
  main.advance(std::chrono::seconds(60));
  EXPECT_FALSE(fired());
  // The last fired() emptied the capture, so the line looked for below has to come from this call,
  // which finds no timer.
  control->stopTimerForStopRecord();
  main.runPending();
  EXPECT_TRUE(capture.contains("_stopRecordTimer == nil"));
}

// A one-segment recording is the receiver's, not the device's: the facade's stop date still
// stops it (the facade asked the device alone whether anything recorded, and let it run on).
TEST_F(ControlFixture, TheStopDateStopsAOneSegmentRecording) {
  ScopedModelNow now(1'800'000'000);
  realInterfaces = true;
  storeChannels();
  ASSERT_NO_FATAL_FAILURE(startLinked());
  control->hollisPlayer()->setPlayerItem(std::make_shared<ChannelPlayerItem>(one1));
  list.setCurrentChannel(one1);
  main.runPending();
  auto recorder = control->recorderController();
  ASSERT_TRUE(recorder);
  OptionalKVCError error;
  // The date is 10 s after the fixed model time, so the recording must still run at 9 s and have
  // ended at 11 s.
  ASSERT_TRUE(recorder->recordWithOptions(
      {{RecordingOptionStopDate, Value(foundation::Date{modelNow() + 10})}}, 0, &error, {}))
      << (error ? error->code : 0);
  // The facade's isRecording() speaks for the device alone and stays false throughout, so the
  // recorder controller has to be asked about a one-segment recording.
  EXPECT_FALSE(control->isRecording()) << "the device records nothing";
  main.advance(std::chrono::seconds(9));
  EXPECT_TRUE(recorder->isRecording());
  main.advance(std::chrono::seconds(2));
  EXPECT_FALSE(recorder->isRecording());
  // The facade's own stop reaches it as well.
  ASSERT_TRUE(recorder->recordWithOptions({}, 0, &error, {}));
  // This recording was started without a stop date, so only the explicit call can end it. The
  // answer is true because something was stopped.
  EXPECT_TRUE(control->stopRecord(true));
  EXPECT_FALSE(recorder->isRecording());
}

}  // namespace

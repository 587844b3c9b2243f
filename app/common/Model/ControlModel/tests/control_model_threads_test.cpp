// The receiver bridge under its real threads (run under ThreadSanitizer): notes flowing on the
// receivers' note threads while requests come from the main thread and a serial queue, the
// receiver is re-created from another thread, the stick falls silent and the model stops.
#include "control_model_fakes.h"

namespace {

using namespace cmtest;
using std::chrono::milliseconds;

// Picks one of eight note kinds by n % 8, so a rising counter cycles through them all, and takes
// the fields from n too. The caller owns the note.
std::unique_ptr<IHollisNote> noteNumber(uint64_t n) {
  switch (n % 8) {
    case 0: {
      auto note = std::make_unique<HollisTOT>();
      note->seconds = static_cast<uint32_t>(n);
      return note;
    }
    case 1:
      // The last argument is 0 when n is a multiple of 3: n = 1 gives 1, n = 9 gives 0, n = 17
      // gives 1.
      return std::make_unique<HollisInformation>(1, n % 2, 0xE200, 0, n % 3 == 0 ? 0 : 1);
    case 2: {
      auto note = std::make_unique<HollisProgramUpdate>();
      note->serviceId = static_cast<uint16_t>(n);
      note->segment = n % 2;
      return note;
    }
    case 3: {
      auto note = std::make_unique<HollisScan>();
      // The state steps through 0, 1 and 2 on successive scan notes: n = 3, 11 and 19 give them,
      // and n = 27 starts again at 0.
      note->state = static_cast<uint32_t>(n / 8 % 3);  // a finish asks the receiver to stop
      note->total = 4;
      note->done = 1;
      return note;
    }
    case 4: {
      // Static, because the note only points at these records and is read after this function has
      // returned.
      static const IReceiverParam::Channel records[2] = {
          IReceiverParam::Channel(3, 0, 557142857, 27, 11, 0, 1, 1, 1024, 1, 0, 1, nullptr, 0,
                                  nullptr, 0, nullptr),
          IReceiverParam::Channel(3, 0, 557142857, 27, 12, 0, 1, 1, 1025, 1, 0, 1, nullptr, 0,
                                  nullptr, 0, nullptr)};
      auto note = std::make_unique<HollisNit>();
      note->channels = records;
      note->count = 2;
      note->segment = 1;
      return note;
    }
    case 5:
      return std::make_unique<HollisStreamMessage>(0, 0, 0, 1);
    case 6: {
      auto note = std::make_unique<HollisSegmentChange>();
      note->judged = 10 + static_cast<uint32_t>(n % 4);
      return note;
    }
    default: {
      auto note = std::make_unique<HollisEpg>();
      note->serviceIds = {1, 2, 3};
      return note;
    }
  }
}

// Three rounds share one stick and one USB manager, while the model, receivers, delegates and
// threads are new in each, so whatever a round changes on the stick must be undone before the
// next.
TEST(ControlModelThreads, NotesRequestsReCreationSilenceAndStopTogether) {
  Sandbox sandbox;
  Stick stick;
  foundation::ManualExecutor main;
  foundation::ScopedMainExecutor scoped(main);
  auto usb = std::make_unique<USBManager>(0, zusb::simulatedBackend());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto log = std::make_shared<ReceiverLog>();
    // The short sleep paces the stream: notes keep coming during the whole round without a thread
    // spinning.
    log->notes = [](uint64_t n) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      return noteNumber(n);
    };
    BridgeMaker bridges;
    RecordingDeviceDelegate device;
    RecordingScanDelegate scans;
    ControlModelOptions o;
    o.usbManager = usb.get();
    o.receiverFactory = [log] { return std::make_unique<FakeReceiverFactory>(log); };
    o.playerBridgeFactory = bridges.factory();
    o.channelWithId = [](uint32_t) { return ChannelPtr(); };
    auto model = ControlModel::initWithStreamSourceType(259, false, &device, o);
    StopsModel stops{model, main};
    ASSERT_TRUE(model);
    model->setChannelScanDelegate(&scans);
    Notifications notes(allNames());
    ASSERT_TRUE(pumpUntil(main, [&] { return device.count("deviceConnectionSuccessed") == 1; }))
        << testing::PrintToString(device.names());
    // Once the stick falls silent its commands time out within 300 ms.
    model->nativeTransport().setWaitScaleForTest(50);

    std::atomic<bool> stop{false};
    auto queue = std::make_unique<foundation::SerialQueue>("requests");
    std::atomic<int> queued{0};
    // The task posts itself again after each run, up to 400 runs or until stop is set. It holds
    // the locals, itself included, by reference, so the queue has to be gone before they are.
    std::function<void()> fromQueue = [&] {
      model->setVolume(0.5f, 2);
      model->getPcr(nullptr);
      uint64_t pcr = 0;
      model->getPcr(&pcr);
      int16_t pin = 0;
      model->getParentalPin(&pin);
      model->channelScan(1, -1);
      std::string name;
      model->getTunerModelName(&name);
      if (++queued < 400 && !stop) queue->post(fromQueue);
    };
    queue->post(fromQueue);
    // At most 40 re-creations, 3 ms apart, take at least 120 ms and so overlap most of the request
    // loop, which sleeps 150 times for 1 ms.
    std::thread remaker([&] {
      const int32_t types[] = {4098, 259, 4099, 260};
      for (int i = 0; !stop && i < 40; ++i) {
        model->remakeReceiverControlWithStreamSourceType(types[i % 4]);
        std::this_thread::sleep_for(milliseconds(3));
      }
    });
    const auto ch = Channel::channelWithInfo({{"serviceId", 0x409}, {"frequency", 557142857}});
    for (int i = 0; i < 150; ++i) {
      // The manual executor runs posted work only when pumped, so each pass drains it before
      // making new requests.
      main.runPending();
      ChannelInfo info;
      info.serviceId = 0x409;
      info.phyNumber = 27;
      model->switchChannel(info);
      model->switchChannelWithFrequencyOfChannel(ch, ch, false);
      model->stopPreview();
      model->totTimes();
      model->nitChannels();
      model->signalStatus();
      model->setRecordPath("/r" + std::to_string(i));
      if (i == 60) stick.sim->setSilent(true);  // commands time out: the link is lost
      std::this_thread::sleep_for(milliseconds(1));
    }
    // The stop while everything still runs.
    model->term();
    // Set only after term(), so the queue and the remaker can still call into a model that is
    // stopping or has stopped.
    stop = true;
    // Both users of the model end here, first the thread and then the queue, before model.reset()
    // below empties the pointer they share.
    remaker.join();
    queue.reset();
    main.runPending();
    // The loss may be reported before the stop or not at all, depending on timing, but not twice.
    EXPECT_LE(device.count("deviceUncommunicatable"), 1u);
    EXPECT_TRUE(model->finalizing());
    model.reset();
    main.runPending();
    // The next round connects to this same stick and needs its answers again.
    stick.sim->setSilent(false);
  }
  usb.reset();
}

}  // namespace

// The programme queries of the guide on a fake receiver: the present and following events and
// a service's whole schedule as guide items of the channel, the channels never asked for a
// schedule, and the answers on failure and without a receiver.
#include "app/common/Model/EPG/EPGItemInitializer.h"
#include "control_model_fakes.h"

namespace {

using namespace cmtest;

// Each query goes from the model to a fake receiver, which logs the request and lets the fill hook
// supply the events. Tests can so compare both the request line and the finished items with known
// numbers. The answer hook replaces the receiver's result code for the failure cases.
class GuideQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    usb = std::make_unique<USBManager>(0, zusb::simulatedBackend());
    ControlModelOptions o;
    o.usbManager = usb.get();
    o.receiverFactory = [log = log] { return std::make_unique<FakeReceiverFactory>(log); };
    model = ControlModel::initWithStreamSourceType(259, false, &device, o);
    ASSERT_TRUE(model);
    // Drops the lines logged by the start itself, so that each test's first take() holds its own
    // queries alone.
    log->take();
    std::lock_guard l(log->m);
    // The type number decides the cast, so 107 and 108 must stay paired with these two classes;
    // parameters of other types are left as they came.
    log->fill = [](IReceiverParam* p) {
      if (p->getType() == 107) {
        auto* pg = static_cast<CReceiverProgram*>(p);
        pg->count = 2;
        for (uint16_t k = 0; k < 2; ++k) {
          pg->programs[k].exists = 1;
          pg->programs[k].eventId = static_cast<uint16_t>(100 + k);
          // The second event starts where the first ends: for k = 1, 1704456000 + 3600 =
          // 1704459600.
          pg->programs[k].start = 1704456000 + 3600u * k;
          pg->programs[k].duration = 3600;
        }
      } else if (p->getType() == 108) {
        auto* list = static_cast<CReceiverProgramList*>(p);
        list->count = 3;
        list->programs = new IReceiverParam::Program[3];  // the list's to free
        for (uint16_t k = 0; k < 3; ++k) {
          list->programs[k].exists = 1;
          list->programs[k].eventId = static_cast<uint16_t>(200 + k);
          list->programs[k].start = 1704456000 + 1800u * k;
          list->programs[k].duration = 1800;
        }
      }
    };
  }
  // The model holds a plain pointer to the USB manager, so it goes first; work still queued on the
  // main executor runs before the manager is destroyed.
  void TearDown() override {
    if (model) model->term();
    model.reset();
    main.runPending();
    usb.reset();
  }
  void answer(uint32_t r) {
    std::lock_guard l(log->m);
    log->answer = [r](char, IReceiverParam*) { return r; };
  }
  // Just the two ids are given, so whether a channel counts as one-segment has to follow from
  // them.
  static ChannelPtr channel(uint16_t onid, uint16_t sid) {
    return Channel::channelWithInfo({{"originalNetworkId", onid}, {"serviceId", sid}});
  }

  Sandbox sandbox;
  zeph::sync::TestClock clock;
  foundation::ManualExecutor main{clock};
  foundation::ScopedMainExecutor scoped{main};
  std::shared_ptr<ReceiverLog> log = std::make_shared<ReceiverLog>();
  RecordingDeviceDelegate device;
  std::unique_ptr<USBManager> usb;
  std::shared_ptr<ControlModel> model;
};

TEST_F(GuideQueries, PresentAndFollowingEventsAsItemsOfTheChannel) {
  const ChannelPtr full = channel(0x7FE0, 0x0400), oneseg = channel(0x7FE0, 0x05A8);
  auto items = model->EPGItemsByEITPFAfterForChannel(full);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[1]->eventId(), 101);
  EXPECT_EQ((*items)[1]->startTime(), 1704459600.0);
  // The fill hook sets no service or network id; both values come from the channel asked about.
  EXPECT_EQ((*items)[1]->serviceId(), 0x0400);
  EXPECT_EQ((*items)[1]->originalNetworkId(), 0x7FE0);
  EXPECT_TRUE(model->EPGItemsByEITPFAfterForChannel(oneseg));
  EXPECT_EQ(log->take(),
            (std::vector<std::string>{"get 107 code=2 oneseg=0", "get 107 code=2 oneseg=1"}));
  EXPECT_FALSE(model->EPGItemsByEITPFAfterForChannel(nullptr));
  answer(0x80000002);
  EXPECT_FALSE(model->EPGItemsByEITPFAfterForChannel(full));
  model->term();
  EXPECT_FALSE(model->EPGItemsByEITPFAfterForChannel(full));
}

TEST_F(GuideQueries, TheWholeScheduleOfAServiceAsItems) {
  auto items = model->EPGItemsByEITScheduleForChannel(channel(4, 101));
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[2]->eventId(), 202);
  EXPECT_EQ((*items)[2]->serviceId(), 101);
  // The span is 4294967295, the largest 32-bit unsigned value, so counting from 0 the request sets
  // no practical end.
  EXPECT_EQ(log->take(), (std::vector<std::string>{"get 108 service=101 from=0 span=4294967295"}));
  // One-segment and multimedia services are not asked; nor is anything for no channel.
  EXPECT_FALSE(model->EPGItemsByEITScheduleForChannel(channel(0x7FE0, 0x05A8)));
  EXPECT_FALSE(model->EPGItemsByEITScheduleForChannel(channel(0x200, 0x8001)));
  EXPECT_FALSE(model->EPGItemsByEITScheduleForChannel(nullptr));
  // An empty log shows that the three were turned down before the receiver was reached, not by a
  // failing answer.
  EXPECT_TRUE(log->take().empty());
  answer(0x80000001);
  EXPECT_FALSE(model->EPGItemsByEITScheduleForChannel(channel(0x7FE0, 0x0400)));
  model->term();
  EXPECT_FALSE(model->EPGItemsByEITScheduleForChannel(channel(0x7FE0, 0x0400)));
}

}  // namespace

// The PCR is asked by the caption threads, which a receiver's end may wait for: the request
// answers at once, also while the receiver is being made again or ended.
#include <future>

#include "control_model_fakes.h"

namespace {

using namespace cmtest;

TEST(ControlModelPcr, NeverWaitsForAReceiverBeingReplaced) {
  Sandbox sandbox;
  foundation::ManualExecutor main;
  foundation::ScopedMainExecutor scoped(main);
  auto log = std::make_shared<ReceiverLog>();
  RecordingDeviceDelegate device;
  auto usb = std::make_unique<USBManager>(0, zusb::simulatedBackend());
  ControlModelOptions o;
  o.usbManager = usb.get();
  o.receiverFactory = [log] { return std::make_unique<FakeReceiverFactory>(log); };
  auto model = ControlModel::initWithStreamSourceType(259, false, &device, o);
  ASSERT_TRUE(model);
  uint64_t pcr = 0;
  {
    std::lock_guard l(log->m);
    log->fill = [](IReceiverParam* p) {
      if (p->getType() == 130) static_cast<CReceiverPCR*>(p)->pcr = 90000;
    };
  }
  EXPECT_EQ(model->getPcr(&pcr), 0u);
  EXPECT_EQ(pcr, 90000u);
  EXPECT_EQ(model->getPcr(nullptr), ControlModel::kFailed);

  // The old receiver stops its stream while the receiver is replaced: a PCR asked meanwhile
  // from another thread is refused at once.
  std::vector<uint32_t> during;
  {
    std::lock_guard l(log->m);
    log->answer = [&](char, IReceiverParam* p) -> uint32_t {
      if (p->getType() == 308) {
        auto asked = std::async(std::launch::async, [&] {
          uint64_t value = 0;
          return model->getPcr(&value);
        });
        if (asked.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
          during.push_back(asked.get());
        else
          during.push_back(0xDEAD);
      }
      return 0;
    };
  }
  EXPECT_TRUE(model->remakeReceiverControlWithStreamSourceType(4098));
  model->term();
  EXPECT_EQ(during, (std::vector<uint32_t>{ControlModel::kFailed, ControlModel::kFailed}));
  {
    std::lock_guard l(log->m);
    log->answer = nullptr;
  }
  model.reset();
  main.runPending();
  usb.reset();
}

}  // namespace

// Caption PES from outside through the caption entry and an output's assembly, queue and worker,
// the decoder and the view's drawing. One input is one output's life: the first byte chooses the
// source (bits 0 to 2: 259, 260, 4097, 4098, 4099, 258, none), whether one-segment is shown
// (bit 3) and the language setting (bit 4: 2, else 1); then records of a control byte, a 16-bit
// length and that many bytes. Control bit 4 hands the bytes to the entry as a whole packet (kind
// 2 with bit 5, the segment from bits 6 and 7); otherwise they go to the output's assembly with
// the control's bits 0 (first bytes) and 2 (last bytes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "app/common/Font/AFLoader.h"
#include "app/common/Model/CaptionOut/CaptionController.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/resources.h"

namespace {

using namespace zeph::app;

struct World {
  World() {
    if (const char* bundle = std::getenv("ZEPH_BUNDLE")) {
      zeph::foundation::Bundle::setMainFolder(bundle);
      AFLoader::sharedLoader().load();
    }
    host->pcr = [](uint64_t* pcr) {
      *pcr = 900000;  // 10 s
      return 0u;
    };
    host->sourceType = [this] { return type; };
    host->oneSegmentShown = [this] { return oneSegmentShown; };
    installCaptionHandOff(controller);
  }
  zeph::foundation::ManualExecutor main;
  zeph::foundation::ScopedMainExecutor scoped{main};
  std::shared_ptr<CaptionHostFunctions> host = std::make_shared<CaptionHostFunctions>();
  std::shared_ptr<CaptionController> controller = CaptionController::create(nullptr, host);
  // Written between inputs only (no output lives then).
  int type = 259;
  bool oneSegmentShown = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();  // lives for the process, as the entry's controller does
  if (size == 0) return 0;
  static const int kTypes[] = {259, 260, 4097, 4098, 4099, 258, 0, 0};
  world->type = kTypes[data[0] & 7];
  world->oneSegmentShown = data[0] & 8;
  const std::shared_ptr<CaptionOutput> output = world->controller->createCaptionOutputForType(1);
  world->controller->createCaptionOutputForType(2);
  output->changeLanguage(data[0] & 0x10 ? 2 : 1);
  size_t pos = 1;
  while (pos + 3 <= size) {
    const uint8_t control = data[pos];
    const size_t length = std::min<size_t>(data[pos + 1] << 8 | data[pos + 2], size - pos - 3);
    const uint8_t* bytes = data + pos + 3;
    if (control & 0x10) {
      ReceivePesPacketFrom_vantor_lt_kv_stream(bytes, static_cast<unsigned>(length),
                                               control & 0x20 ? 2 : 1, control >> 6);
    } else {
      output->receivePesPacket(bytes, static_cast<unsigned>(length),
                               ICaptionReceiver::PesInfo(control & 0x05));
    }
    pos += 3 + length;
  }
  // The outputs end here, after their workers have decoded and drawn everything queued.
  world->controller->destroyCaptionOutputForType(1);
  world->controller->destroyCaptionOutputForType(2);
  world->main.runPending();
  return 0;
}

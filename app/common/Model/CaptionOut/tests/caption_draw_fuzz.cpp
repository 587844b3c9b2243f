// Caption PES payloads from outside, played through the caption decoder (one input is one stream
// of data groups), each field drawn as the caption view draws it: no crash, no picture beyond
// 1920 x 1080. The first byte's lowest bit picks a one-segment source.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/common/Font/AFLoader.h"
#include "app/common/Model/CaptionOut/SubtitleView.h"
#include "platform/foundation/resources.h"
#include "tools/caption-driver/CaptionOutputDriver.h"

namespace {

class Source : public zeph::app::CaptionSourceState {
 public:
  int streamSourceType() const override { return type; }
  bool isOneSegmentShown() const override { return true; }
  int type = 0;
};

class DrawingDriver : public caption_driver::CaptionOutputDriver {
 public:
  void Update(const SubtitleTiming* timing, const SubtitleField* field) override {
    CaptionOutputDriver::Update(timing, field);
    if (!field) return;
    const zeph::canvas::Image image = SubtitleView::drawAll(*field);
    if (image && (image.width() > SubtitleView::kMaxImageWidth ||
                  image.height() > SubtitleView::kMaxImageHeight))
      std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::shared_ptr<Source> source = [] {
    auto s = std::make_shared<Source>();
    zeph::app::setCaptionSourceState(s);
    if (const char* bundle = std::getenv("ZEPH_BUNDLE")) {
      zeph::foundation::Bundle::setMainFolder(bundle);
      AFLoader::sharedLoader().load();
    }
    return s;
  }();
  if (size == 0) return 0;
  source->type = (data[0] & 1) ? 4097 : 4098;
  DrawingDriver driver;
  if (!driver.ok()) return 0;
  const size_t n = size > (1u << 20) ? (1u << 20) : size;
  size_t pos = 0;
  int64_t time = 0;
  while (pos + 3 <= n) {
    const size_t group = pos + 3 + (data[pos + 2] & 0x0F);
    if (group + 5 > n) break;
    const size_t end = group + 5 + static_cast<size_t>(data[group + 3] << 8 | data[group + 4]) + 2;
    if (end > n) break;
    driver.ReceivePayload(data + pos, static_cast<uint32_t>(end - pos), time, data[0] & 1);
    time += 300000;
    driver.AdvanceClock(time);
    pos = end;
  }
  return 0;
}

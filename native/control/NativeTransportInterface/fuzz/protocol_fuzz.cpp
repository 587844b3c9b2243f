// Arbitrary bytes from the stick through the frame assembler and the response and
// event readers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "native/control/NativeTransportInterface/EventParser/NativeTransportEventParser.h"
#include "native/control/NativeTransportInterface/ResponceParser/NativeTransportResponceParser.h"
#include "native/control/NativeTransportInterface/ResponceParser/TunerStateCommon.h"
#include "native/control/NativeTransportInterface/tests/receiver_feed.h"

namespace {

// Results are summed into a volatile so that the optimiser cannot drop the reads the fuzzer is
// there to exercise.
volatile uint32_t gSink;

NtErrorCode_t onStream(void*, const uint8_t* b, uint32_t n) {
  // Touching the first and last byte lets a sanitizer catch a wrong pointer or length; without the
  // test, n - 1 would wrap for an empty chunk.
  if (n > 0) gSink = gSink + b[0] + b[n - 1];
  return 0;
}

// No isValid() check comes first, so each getter has to cope with a body too short for its field.
NtErrorCode_t onResponce(void*, NativeTransportResponceParser* r) {
  uint8_t buf[65536];
  uint32_t n = 0;
  gSink = gSink + r->getResponceId() + r->getTagValue() + r->getStatusValue() +
          r->getExpandedTagValue() + r->getExpandedStatusValue();
  // The rate is read at fixed offsets, so the body must hold a whole record. It can be -1.0, hence
  // the cast through int64_t: converting a negative double straight to unsigned is undefined.
  if (r->getResponceBody(buf, sizeof(buf), &n) == 0 && n >= TunerStateCommon::kRecordSize)
    gSink = gSink + static_cast<uint32_t>(
                        static_cast<int64_t>(TunerStateCommon::getBitErrorRateInLayer(buf, 2)));
  r->getResponce(buf, sizeof(buf), &n);
  return 0;
}

NtErrorCode_t onEvent(void*, NativeTransportEventParser* e) {
  uint8_t buf[65536];
  uint32_t n = 0;
  gSink = gSink + e->getEventId();
  if (e->getEventBody(buf, sizeof(buf), &n) == 0 && n >= 64)
    gSink = gSink + static_cast<uint32_t>(
                        static_cast<int64_t>(TunerStateCommon::getPckErrorRateInLayer(buf, 1)));
  return 0;
}

NtErrorCode_t onInvalid(void*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The slice below reads data[0], so an empty input has to leave here.
  if (size == 0) return 0;
  // The first byte picks the read size, so splits are explored too.
  const size_t slice = 1 + data[0] * 64;
  NativeTransportReceiver r;
  r.setStreamReceiveCallBack(nullptr, onStream);
  r.setResponceReceiveCallBack(nullptr, onResponce);
  r.setEventReceiveCallBack(nullptr, onEvent);
  r.setInvalidPacketCallBack(nullptr, onInvalid);
  ntfeed::feed(r, data + 1, size - 1, slice);
  // The readers directly on the same bytes.
  NativeTransportResponceParser resp(data, static_cast<uint32_t>(size));
  // These parsers get the whole input, first byte included, with no assembler in front to hold
  // back short or malformed bodies.
  onResponce(nullptr, &resp);
  NativeTransportEventParser evt(data, static_cast<uint32_t>(size));
  onEvent(nullptr, &evt);
  return 0;
}

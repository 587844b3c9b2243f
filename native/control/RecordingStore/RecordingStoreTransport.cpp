/*
 * Hands out captureless callbacks through which a LocalContentsCreater is created, fed, finished
 * and deleted; their void* argument goes unused.
 */
#include "RecordingStoreTransport.h"

#include "LocalContentsCreater.h"

namespace recstore {

NtRecordWriterOps transportWriterOps() {
  NtRecordWriterOps ops;
  ops.create = [](void*) -> LocalContentsCreater* { return new LocalContentsCreater(); };
  ops.write = [](void*, LocalContentsCreater* writer, const uint8_t* bytes, uint32_t length) {
    uint64_t lastPcr = 0;
    return writer->setRawStream(bytes, length, &lastPcr);
  };
  ops.finish = [](void*, LocalContentsCreater* writer, const FSRecEndInfo* end) {
    // Without an end record finishStream is not called and the result is 0.
    return end != nullptr ? writer->finishStream(end) : 0;
  };
  ops.destroy = [](void*, LocalContentsCreater* writer) { delete writer; };
  return ops;
}

}  // namespace recstore

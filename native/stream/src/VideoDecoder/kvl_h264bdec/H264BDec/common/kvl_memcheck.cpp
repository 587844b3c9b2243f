/*
 * Forwards straight to the C library heap, so malloc blocks start uninitialised, calloc blocks
 * start zeroed, and null reports failure.
 */
#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/common/kvl_memcheck.h"

#include <cstdlib>

namespace zeph::h264b {

void* kvl_memcheck_malloc(size_t size, const char*, int) { return std::malloc(size); }

void* kvl_memcheck_calloc(size_t count, size_t size, const char*, int) {
  return std::calloc(count, size);
}

void kvl_memcheck_free(void* p, const char*, int) { std::free(p); }

}  // namespace zeph::h264b

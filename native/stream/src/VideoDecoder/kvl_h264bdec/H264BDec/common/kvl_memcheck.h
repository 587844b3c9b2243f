// Allocation wrappers: plain allocation, zeroed allocation and release. The
// call site's file and line are taken for diagnostics and otherwise ignored.
#pragma once

#include <cstddef>

namespace zeph::h264b {

void* kvl_memcheck_malloc(size_t size, const char* file, int line);
void* kvl_memcheck_calloc(size_t count, size_t size, const char* file, int line);
void kvl_memcheck_free(void* p, const char* file, int line);

}  // namespace zeph::h264b

// Attributes for arithmetic kernels over samples.
#pragma once

// A loop nest of sample arithmetic whose branches depend only on fixed bounds: coverage
// tracing of its loop counters tells a fuzzer nothing and costs most of its running time, so
// the coverage-instrumented build leaves it out. Address and undefined-behaviour checks stay.
#if defined(__clang__)
#define ZEPH_DSP_KERNEL __attribute__((no_sanitize("coverage")))
#else
#define ZEPH_DSP_KERNEL
#endif

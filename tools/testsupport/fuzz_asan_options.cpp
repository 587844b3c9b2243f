// AddressSanitizer defaults for the libFuzzer targets (ASAN_OPTIONS still overrides them).
// A quarantine of 16 MB instead of 256 MB: with the large one every allocation of an input
// lands on memory not touched for a long while, and page faults and cache misses took most
// of the time of targets that allocate per input; 16 MB still holds everything one input
// frees, so a use after free within an input and across a few inputs is still caught.
// Freed memory stays mapped: giving it back to the system every few seconds (madvise) made
// the next inputs fault every page in again, a tenth of the time of targets that allocate.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16:allocator_release_to_os_interval_ms=-1";
}

// fontconfig keeps a few blocks of its configuration (read once, at its first use) where no
// pointer of the process reaches them; its stacks end inside the library.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

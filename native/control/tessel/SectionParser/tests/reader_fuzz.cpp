// Fuzz target: every section, message and descriptor reader, and EIT events flattened into
// programme-guide records, on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "reader_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  section_test::ExerciseAllReaders(data, size);
  return 0;
}

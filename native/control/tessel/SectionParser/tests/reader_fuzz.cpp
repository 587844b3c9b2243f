// Fuzz target over the section, message and descriptor readers. One input is one section (or
// a bare DSM-CC message), read as a receiver reads it: by the readers of the table its
// table_id names, at every index the section claims and a few beyond, with every descriptor
// found in its loops; EIT events are also flattened into programme-guide records. Bytes of no
// table are read as a descriptor loop and BXML bytes, and every input also as one descriptor.
#include <cstddef>
#include <cstdint>

#include "reader_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  section_test::ExerciseSection(data, size);
  return 0;
}

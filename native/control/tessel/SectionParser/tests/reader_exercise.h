// Calls every section, message and descriptor reader on a buffer, at every index the
// buffer claims and a few beyond, and flattens EIT events into programme-guide records.
// Used by the truncation sweep and the fuzz target: a reader that reads out of bounds
// shows up under the address sanitizer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace section_test {

// Every reader on data as a section, as a DSM-CC message, as a descriptor loop and as
// descriptor and BXML bytes. Returns a checksum of what was read.
uint64_t ExerciseAllReaders(const uint8_t* data, size_t size);

// The readers a receiver uses for one section, chosen by its table_id (DSM-CC messages in a
// section or bare, EIT events also flattened), the private-section readers, and the bytes as
// one descriptor; bytes of no table as a descriptor loop and BXML bytes.
uint64_t ExerciseSection(const uint8_t* data, size_t size);

// Every descriptor reader on one descriptor.
uint64_t ExerciseDescriptor(const uint8_t* d, unsigned length);

}  // namespace section_test

// Sections made by libdvbpsi from the round-trip inputs, for the truncation sweep.
#pragma once

#include <cstdint>
#include <vector>

namespace section_test {

std::vector<std::vector<uint8_t>> DvbpsiCorpus();

}  // namespace section_test

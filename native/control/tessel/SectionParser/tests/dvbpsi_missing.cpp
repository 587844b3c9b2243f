// Without libdvbpsi the sweep runs over the generator's fixtures only.
#include "dvbpsi_sections.h"

namespace section_test {

std::vector<std::vector<uint8_t>> DvbpsiCorpus() { return {}; }

}  // namespace section_test

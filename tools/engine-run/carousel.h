// engine-run carousel: follows one data carousel through the data-carousel component.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ICoreFactory;
namespace zeph::fakepd {
class FakePdLayer;
}

namespace zeph::enginerun {

// carousel --pid P --out DIR: plays the tuned stream once and writes each complete module's
// block data, in block order, to DIR/module-IIII-vV.bin (module id in hex, version).
int runCarousel(const std::vector<std::string>& args, zeph::fakepd::FakePdLayer& fake,
                ICoreFactory* factory, uint32_t frequency);

}  // namespace zeph::enginerun

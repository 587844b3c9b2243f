// engine-run select: a service played through the core's tuner, service, handler and stream
// components on the fake layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ICoreFactory;
namespace zeph::fakepd {
class FakePdLayer;
}

namespace zeph::enginerun {

// `args` are the words after "select"; `frequency` the stream to tune. Prints JSON lines.
int runSelect(const std::vector<std::string>& args, uint32_t frequency,
              zeph::fakepd::FakePdLayer& fake, ICoreFactory* factory);

}  // namespace zeph::enginerun

// engine-run guide: the broadcast time, one service's present/following events and its
// programme table as the time and event collectors fill them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ICoreFactory;
namespace zeph::fakepd {
class FakePdLayer;
}

namespace zeph::enginerun {

// guide --service SID [--other]: plays the tuned stream once, then prints JSON lines: the TOT
// time, the present, next and following events, and every cell of the programme table.
int runGuide(const std::vector<std::string>& args, zeph::fakepd::FakePdLayer& fake,
             ICoreFactory* factory, uint32_t frequency);

}  // namespace zeph::enginerun

// engine-run commands that drive the engine layer: channel scan, board scan and downloads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zeph::fakepd {
class FakePdLayer;
}

namespace zeph::enginerun {

// scan --type T --area A [--timeout MS]: a channel scan of every --ts frequency in order,
// then the stored list of the type: {"scans":[{"frequency":F,"result":R,"found":N}...],
// "channels":[...]} (channel_json.h).
// board [--channels FILE]: a board scan over the CS list of FILE (else one scanned from the
// streams first); {"finished":bool,"boards":[...]}.
// download --type T --area A --out DIR [--channels FILE] [--timeout S]: the common-data
// downloads of the type; every module received goes to DIR, each logo also as PNG.
int runLayerCommand(const std::string& command, const std::vector<std::string>& args,
                    const std::vector<uint32_t>& frequencies, zeph::fakepd::FakePdLayer& fake);

}  // namespace zeph::enginerun

// engine-run live and epg-scan: the engine layer on the fake layer with a stored channel list
// read from JSON (the form engine-run scan prints).
#pragma once

#include <string>
#include <vector>

namespace zeph::fakepd {
class FakePdLayer;
}

namespace zeph::enginerun {

// live --type T --list LIST.json --select KIND:KEY[:KEY2]: selects and starts the live stream,
// prints every layer notification as {"type","sender","value"} while the stream plays once,
// then the audio and video component lists.
int runLive(const std::vector<std::string>& args, zeph::fakepd::FakePdLayer& fake);
// epg-scan --type T --list LIST.json --dwell S --service SID...: registers a programme table
// for each listed service, runs one programme scan, prints notifications 34 to 37 and then
// every filled section of each table.
int runEpgScan(const std::vector<std::string>& args, zeph::fakepd::FakePdLayer& fake);

}  // namespace zeph::enginerun

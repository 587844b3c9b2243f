// The process's model over a simulated stick in this process, for tests of the whole stack:
// settings and data of the test's own, generated stations on a tuner-sim plugged in, the
// process's USB manager on the simulated USB back end and the players' sound in the test's sink.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/common/Model/ControlModel/USBManager.h"
#include "native/stream/src/AVPlayer/AVDeviceFactory.h"
#include "platform/audio/audio_output.h"
#include "platform/usb/usb_device.h"
#include "tools/testsupport/station_builder.h"
#include "tools/tuner-sim/tuner_sim.h"

namespace zeph::test {

// XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR in folders below dir: set before the model's
// singletons are made, which read them once.
inline void useOwnFolders(const std::filesystem::path& dir) {
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
    const auto folder = dir / name;
    std::filesystem::create_directories(folder);
    ::setenv(name, folder.c_str(), 1);
  }
}

// A tuner-sim serving the stations, built from their descriptions, at bitRate bits a second (0:
// as fast as it is read), plugged in; null when a station could not be built.
inline std::shared_ptr<tunersim::TunerSim> plugInStations(const std::vector<StationSpec>& stations,
                                                          uint64_t bitRate = 0) {
  tunersim::Config config;
  config.bitRate = bitRate;
  auto sim = std::make_shared<tunersim::TunerSim>(config);
  for (const auto& s : stations) {
    const auto file = buildStation(s);
    if (file.empty()) return nullptr;
    sim->setStationFile(s.frequency, file.string());
  }
  sim->plugIn();
  return sim;
}

// The process's USB manager on the simulated back end (false when it was made already), and the
// players' sound in the sinks sink() makes.
inline bool useSimulatedStick(
    std::function<std::unique_ptr<audio::Sink>(const audio::PcmFormat&)> sink) {
  avplayer::setAudioOutputFactory(
      [sink = std::move(sink)](const audio::PcmFormat& format, audio::OutputCallback callback) {
        return std::make_unique<audio::OutputQueue>(format, std::move(callback), sink(format));
      });
  return app::USBManager::setSharedInstanceMaker(
      [] { return std::make_unique<app::USBManager>(0, zusb::simulatedBackend()); });
}

}  // namespace zeph::test

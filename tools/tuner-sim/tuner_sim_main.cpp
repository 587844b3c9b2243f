// Serves a simulated tuner stick through the loopback bridge, so that the system (or
// a test in another process) can run without hardware.
//   tuner-sim [--port N] [--file TS] [--station HZ=TS ...] [--bitrate BPS] [--seed N] [--keep]
// The bridge ends when its client goes away, as the stick's own does; with --keep a new bridge
// then serves the next client on the same port (an application's later tuner sessions).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "native/control/NativeTransportInterface/NativeTransporterUSB/USBServer.h"
#include "tuner_sim.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

int usage() {
  std::fprintf(stderr,
               "usage: tuner-sim [--port N] [--file TS] [--station HZ=TS ...] [--bitrate BPS] "
               "[--seed N] [--log FILE] [--keep]\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  tunersim::Config config;
  uint16_t port = USBServer::kDefaultPort;
  std::string file, log;
  bool keep = false;
  std::vector<std::pair<uint32_t, std::string>> stations;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--keep") {
      keep = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    const std::string v = argv[++i];
    if (a == "--port") {
      port = static_cast<uint16_t>(std::strtoul(v.c_str(), nullptr, 10));
    } else if (a == "--file") {
      file = v;
    } else if (a == "--station") {
      const size_t eq = v.find('=');
      if (eq == std::string::npos) return usage();
      stations.emplace_back(static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10)),
                            v.substr(eq + 1));
    } else if (a == "--bitrate") {
      config.bitRate = std::strtoull(v.c_str(), nullptr, 10);
    } else if (a == "--log") {
      log = v;
    } else if (a == "--seed") {
      config.seed = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    } else {
      return usage();
    }
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  zusb::setDefaultBackend(zusb::simulatedBackend());
  auto sim = std::make_shared<tunersim::TunerSim>(config);
  if (!file.empty()) sim->setDefaultFile(file);
  for (auto& [hz, path] : stations) sim->setStationFile(hz, path);
  sim->plugIn();
  for (bool first = true; !gStop; first = false) {
    USBServer server(port);
    for (int i = 0; i < 100 && !server.stick()->isConnected(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (server.start() != 0) {
      std::fprintf(stderr, "tuner-sim: cannot listen on 127.0.0.1:%u\n", port);
      return 1;
    }
    if (first) {
      std::printf("tuner-sim: listening on 127.0.0.1:%u\n", server.getPort());
      std::fflush(stdout);
    }
    port = server.getPort();
    while (!gStop && !server.isTerminated())
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server.term();
    server.stop();
    if (!keep) break;
  }
  sim->unplug();
  // The commands the stick received, one a line: id and parameter bytes in hex.
  if (!log.empty()) {
    if (FILE* f = std::fopen(log.c_str(), "w")) {
      for (const auto& c : sim->commands()) {
        std::fprintf(f, "0x%04x", c.id);
        for (uint8_t b : c.params) std::fprintf(f, " %02x", b);
        std::fprintf(f, "\n");
      }
      std::fclose(f);
    }
  }
  return 0;
}

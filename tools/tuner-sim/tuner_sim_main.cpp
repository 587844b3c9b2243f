// Serves a simulated tuner stick through the loopback bridge, so that the system (or
// a test in another process) can run without hardware.
//   tuner-sim [--port N] [--file TS] [--station HZ=TS ...] [--bitrate BPS] [--seed N] [--keep]
//             [--log FILE] [--live-clock] [--control FIFO]
// The bridge ends when its client goes away, as the stick's own does; with --keep a new bridge
// then serves the next client on the same port (an application's later tuner sessions).
// --live-clock: every TOT carries the wall clock (Japan time). --control: lines read from the
// FIFO (made when missing) change the stick while it runs, each echoed on stdout:
// "signal CN LEVEL" (the C/N and level its status reports), "unplug", "plug".
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
               "[--seed N] [--log FILE] [--keep] [--live-clock] [--control FIFO]\n");
  return 2;
}

// One control line; false for a line it does not know.
bool control(tunersim::TunerSim& sim, const std::string& line) {
  int cn = 0, level = 0;
  char extra = 0;
  if (std::sscanf(line.c_str(), "signal %d %d %c", &cn, &level, &extra) == 2) {
    if (cn < -32768 || cn > 32767 || level < -128 || level > 127) return false;
    auto state = sim.tunerState();
    state.cn = static_cast<int16_t>(cn);
    state.level = static_cast<int8_t>(level);
    sim.setTunerState(state);
  } else if (line == "unplug") {
    sim.unplug();
  } else if (line == "plug") {
    sim.plugIn();
  } else {
    return false;
  }
  return true;
}

// Reads control lines from the FIFO until stop is set. Opened for reading and writing, so
// that it neither blocks nor ends when a writer closes it.
void controlLoop(tunersim::TunerSim& sim, const std::string& path, const std::atomic<bool>& stop) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    std::fprintf(stderr, "tuner-sim: cannot open the control FIFO %s\n", path.c_str());
    return;
  }
  std::string pending;
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) continue;
    pending.append(buf, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      if (control(sim, line)) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
      } else {
        std::fprintf(stderr, "tuner-sim: unknown control line: %s\n", line.c_str());
      }
    }
    if (pending.size() > 4096) pending.clear();  // no line end in sight: not a control line
  }
  ::close(fd);
}
}  // namespace

int main(int argc, char** argv) {
  tunersim::Config config;
  uint16_t port = USBServer::kDefaultPort;
  std::string file, log, fifo;
  bool keep = false;
  std::vector<std::pair<uint32_t, std::string>> stations;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--keep") {
      keep = true;
      continue;
    }
    if (a == "--live-clock") {
      config.liveClock = true;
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
    } else if (a == "--control") {
      fifo = v;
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
  std::atomic<bool> controlStop{false};
  std::thread controller;
  if (!fifo.empty()) {
    struct stat st {};
    if (::stat(fifo.c_str(), &st) != 0 && ::mkfifo(fifo.c_str(), 0600) != 0) {
      std::fprintf(stderr, "tuner-sim: cannot make the control FIFO %s\n", fifo.c_str());
      return 1;
    }
    controller = std::thread(controlLoop, std::ref(*sim), fifo, std::cref(controlStop));
  }
  for (bool first = true; !gStop; first = false) {
    USBServer server(port);
    for (int i = 0; i < 100 && !server.stick()->isConnected(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (server.start() != 0) {
      std::fprintf(stderr, "tuner-sim: cannot listen on 127.0.0.1:%u\n", port);
      controlStop = true;
      if (controller.joinable()) controller.join();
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
  controlStop = true;
  if (controller.joinable()) controller.join();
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

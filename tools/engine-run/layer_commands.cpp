/*
 * Runs the scan, board and download commands on a complete engine layer and prints each command's
 * result as one JSON line. runLayerCommand builds an Engine on the fake platform layer and passes
 * it to the command's runner. Board and download first need a stored channel list, which comes
 * from a file or from a scan; they then start their job, wait for a notification with a time limit
 * and collect what is there. Observers are registered before the job starts so that an early
 * notification is not missed. The exit status is 2 for bad arguments and 1 for a failure or a
 * timeout.
 */
#include "layer_commands.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>

#include "channel_json.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/Tessel/Download/CTesselDownloader.h"
#include "native/control/tessel/Tessel/Preference/CTesselPreferenceManager.h"
#include "native/control/tessel/Tessel/Scanner/CTesselBoardScanner.h"
#include "native/control/tessel/Tessel/Scanner/CTesselChannelScanner.h"
#include "native/control/tessel/Tessel/System/CTesselLayer.h"
#include "native/control/tessel/Tessel/System/TesselNotificationType.h"
#include "native/control/tessel/lib/base/CUList.h"
#include "native/control/tessel/lib/base/CUNotificationCenter.h"
#include "platform/sync/clock.h"
#include "platform/sync/signal.h"
#include "tools/fake-pd/fake_pd_layer.h"

namespace zeph::enginerun {

namespace {

// The value after `name` in args, or `fallback`.
std::string option(const std::vector<std::string>& args, const char* name,
                   const std::string& fallback = "") {
  // The first match wins. A name in the last position has no value after it, so it gives the
  // fallback.
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  return fallback;
}

// Accepts the name or its index, so "bs" and "2" give the same type. `out` is left unset when
// nothing matches, and callers must not use it then.
bool broadcastType(const std::string& s, TesselBroadcastType* out) {
  // The position is cast straight to the enum, so the order here must follow the enum's values.
  static const char* names[] = {"terrestrial", "mm", "bs", "cs"};
  for (int i = 0; i < 4; ++i) {
    if (s == names[i] || s == std::to_string(i)) {
      *out = static_cast<TesselBroadcastType>(i);
      return true;
    }
  }
  return false;
}

// Owns one reference to an interface that a query call writes into `p`, and releases it at the end
// of the scope. Do not copy one: both copies would release the same pointer.
template <class T>
struct Held {
  T* p = nullptr;
  ~Held() {
    // `p` is still null when the query failed or was never made.
    if (p) p->release();
  }
};

// The layer on the fake platform layer, for the length of one command.
struct Engine {
  CTesselLayer* layer = new CTesselLayer;
  zeph::fakepd::FakePdLayer& fake;
  Held<ITesselPreferenceManager> preferences;
  bool ok = false;
  explicit Engine(zeph::fakepd::FakePdLayer& f) : fake(f) {
    // The chain stops at the first step that fails. The caller must test `ok` before it uses
    // `preferences`.
    ok = layer->initialize(0) == 0 && layer->setPDLayer(&fake) == 0 &&
         layer->queryPreferenceManager(&preferences.p) == 0;
    if (!ok) std::fprintf(stderr, "engine-run: the engine layer did not start\n");
  }
  // Also runs when the start failed halfway, so these calls follow an incomplete setup too. The
  // platform layer is detached before the engine is finalized, the reverse of the constructor's
  // order.
  ~Engine() {
    layer->unsetPDLayer();
    layer->finalize();
    layer->release();
  }
};

// Scans every frequency into the stored list of the type; the per-frequency results as JSON.
nlohmann::json scan(Engine& e, TesselBroadcastType type, const std::vector<uint32_t>& frequencies,
                    unsigned timeoutMs, int* status) {
  // `status` is only ever raised to 1 here, so the caller must set it to 0 first. A scanner that
  // cannot be had or started gives an empty array.
  nlohmann::json scans = nlohmann::json::array();
  Held<ITesselChannelScanner> scanner;
  if (e.layer->queryChannelScannerInterface(&scanner.p) != 0) {
    *status = 1;
    return scans;
  }
  long r = scanner.p->start(type, true, nullptr, 0);
  if (r != 0) {
    std::fprintf(stderr, "engine-run: the scan did not start (0x%lx)\n", r);
    *status = 1;
    return scans;
  }
  // Each frequency gets a list of its own, so "found" counts that frequency alone. A failing
  // doScan shows up in "result" but neither ends the loop nor changes the status.
  for (uint32_t f : frequencies) {
    CUList found;
    found.initialize(true);
    r = scanner.p->doScan(f, 0, timeoutMs, &found, nullptr);
    scans.push_back({{"frequency", f}, {"result", r}, {"found", found.getSize()}});
  }
  // A failure to store the list shows up here, so the stored list must be read only after this
  // function has returned.
  r = scanner.p->stop();
  if (r != 0) {
    std::fprintf(stderr, "engine-run: the scan did not store its list (0x%lx)\n", r);
    *status = 1;
  }
  return scans;
}

// False only when the file cannot be opened; an empty file gives true and an empty text.
bool readText(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// Stores the list of FILE as the type's channel list.
bool loadChannels(Engine& e, TesselBroadcastType type, const std::string& path) {
  // `error` stays empty when the file itself could not be read, and the message then ends with the
  // path.
  std::string text, error;
  CUList list;
  list.initialize(true);
  if (!readText(path, &text) || !channelListFromJson(text, &list, &error)) {
    std::fprintf(stderr, "engine-run: cannot read channels from %s %s\n", path.c_str(),
                 error.c_str());
    return false;
  }
  return e.preferences.p->setChannelList(type, &list) == 0;
}

// Reads the list back from the preferences rather than from the scan results, so the output
// reflects what was stored.
std::string storedList(Engine& e, TesselBroadcastType type) {
  CUList list;
  list.initialize(true);
  e.preferences.p->copyChannelList(type, &list);
  return channelListToJson(&list);
}

// Waits for one notification type of the layer's center.
class Awaiter {
 public:
  // Create it before starting the job that posts the notification; one posted earlier is not seen.
  Awaiter(CUNotificationCenter* center, uint32_t type) {
    center->addObserver(&Awaiter::callback, this, type);
  }
  bool wait(unsigned ms) { return signal_.waitFor(ms); }

 private:
  static void callback(void* self, IUNotification*) { static_cast<Awaiter*>(self)->signal_.set(); }
  // Manual reset keeps the signal set, so a notification that arrives between the job's start and
  // wait() still ends the wait at once.
  zeph::sync::Signal signal_{zeph::sync::Signal::Mode::ManualReset};
};

// High digit first: 0x4A gives 4 and then 10, so "4a". A length of 0 reads nothing and gives an
// empty string.
std::string hexBytes(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

int runScan(const std::vector<std::string>& args, const std::vector<uint32_t>& frequencies,
            Engine& e) {
  TesselBroadcastType type;
  if (!broadcastType(option(args, "--type", "0"), &type)) {
    std::fprintf(stderr, "engine-run: unknown --type\n");
    return 2;
  }
  // Without --area the stored area code is left as it is. With it, the code is set before the scan
  // starts.
  const std::string area = option(args, "--area");
  if (!area.empty())
    e.preferences.p->setAreaCode(static_cast<eAreaCode>(std::strtol(area.c_str(), nullptr, 0)));
  int status = 0;
  // Handed to each doScan call, so it applies per frequency and not to the whole scan.
  const unsigned timeout =
      static_cast<unsigned>(std::strtoul(option(args, "--timeout", "10000").c_str(), nullptr, 0));
  // Must finish before storedList is called below, which reads what the scan stored. Both texts
  // are already JSON and are put into the line unquoted.
  nlohmann::json scans = scan(e, type, frequencies, timeout, &status);
  std::printf("{\"scans\":%s,\"channels\":%s}\n", scans.dump().c_str(),
              storedList(e, type).c_str());
  return status;
}

int runBoard(const std::vector<std::string>& args, const std::vector<uint32_t>& frequencies,
             Engine& e) {
  const std::string channels = option(args, "--channels");
  int status = 0;
  // An unreadable channel file ends the command, while a scan with errors only sets the status and
  // the board scan is still tried.
  if (!channels.empty()) {
    if (!loadChannels(e, TesselBroadcastType_CS, channels)) return 1;
  } else {
    scan(e, TesselBroadcastType_CS, frequencies, 10000, &status);
  }
  Held<ITesselBoardScanner> board;
  if (e.layer->queryBoardScannerInterface(&board.p) != 0) return 1;
  Awaiter finished(e.layer->getNotificationCenter(), TesselNotificationType_BoardScanFinished);
  const long r = board.p->start();
  if (r != 0) {
    std::fprintf(stderr, "engine-run: the board scan did not start (0x%lx)\n", r);
    return 1;
  }
  const unsigned seconds =
      static_cast<unsigned>(std::strtoul(option(args, "--timeout", "120").c_str(), nullptr, 0));
  // --timeout is in seconds and the wait in milliseconds: the default 120 becomes 120000.
  const bool done = finished.wait(seconds * 1000);
  // Reached after a timeout as well, so the boards gathered so far are still printed, with
  // "finished" false.
  board.p->stop();
  CUList list;
  list.initialize(true);
  board.p->getBoardInformation(&list);
  nlohmann::json boards = nlohmann::json::array();
  for (const CTesselBoardInformation* b :
       zeph::section::listElements<CTesselBoardInformation>(&list)) {
    nlohmann::json keys = nlohmann::json::array();
    for (unsigned k = 0; k < b->number_of_keys; ++k) keys.push_back(b->key_id[k]);
    // Title and text go out as hex because they are raw bytes: dump() throws on strings that are
    // not valid UTF-8.
    boards.push_back({{"original_network_id", b->original_network_id},
                      {"information_id", b->information_id},
                      {"information_type", b->information_type},
                      {"key_ids", keys},
                      {"title", hexBytes(b->title, b->title_length)},
                      {"text", hexBytes(b->text, b->text_length)}});
  }
  std::printf("{\"finished\":%s,\"boards\":%s}\n", done ? "true" : "false", boards.dump().c_str());
  // A timeout gives 1 whatever the scan did; a finished run still returns 1 if the scan before it
  // had failed.
  return done ? status : 1;
}

// Writes bytes to DIR/NAME; false when that failed.
bool writeFile(const std::string& dir, const std::string& name, const unsigned char* data,
               size_t size) {
  // A failed open leaves the stream in a failed state, in which write does nothing, so the test at
  // the end covers both. The directory must exist, as ofstream does not create it.
  std::ofstream f(dir + "/" + name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(f);
}

// Every notification of some types on the layer's center, in order.
class Recorder {
 public:
  Recorder(CUNotificationCenter* center, std::initializer_list<uint32_t> types) {
    for (uint32_t t : types) center->addObserver(&Recorder::callback, this, t);
  }
  // Looks through the notes kept so far, so a notification that came before the call counts. Notes
  // are not consumed, and a type seen once satisfies later waits too.
  bool wait(uint32_t type, unsigned ms) {
    std::unique_lock<std::mutex> g(mutex_);
    return zeph::sync::waitUntil(cv_, g, zeph::sync::Deadline::fromMilliseconds(ms), [&] {
      for (auto& n : notes_)
        if (n.first == type) return true;
      return false;
    });
  }
  nlohmann::json json() {
    // The callback may still add notes while they are being read.
    std::lock_guard<std::mutex> g(mutex_);
    nlohmann::json out = nlohmann::json::array();
    for (auto& [type, value] : notes_) out.push_back({{"type", type}, {"value", value}});
    return out;
  }

 private:
  static void callback(void* self, IUNotification* n) {
    auto* r = static_cast<Recorder*>(self);
    std::lock_guard<std::mutex> g(r->mutex_);
    // Keeps the type and value rather than the notification pointer, so a note does not depend on
    // how long the notification lives.
    r->notes_.push_back({n->getType(), n->getValue()});
    r->cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::vector<std::pair<uint32_t, uint32_t>> notes_;
};

int runDownload(const std::vector<std::string>& args, const std::vector<uint32_t>& frequencies,
                Engine& e) {
  TesselBroadcastType type;
  if (!broadcastType(option(args, "--type", "0"), &type)) {
    std::fprintf(stderr, "engine-run: unknown --type\n");
    return 2;
  }
  const std::string out = option(args, "--out");
  if (out.empty()) {
    std::fprintf(stderr, "engine-run: download needs --out DIR\n");
    return 2;
  }
  // The same area goes into the preferences and, below, into the downloader's start call.
  const auto area =
      static_cast<eAreaCode>(std::strtol(option(args, "--area", "63").c_str(), nullptr, 0));
  e.preferences.p->setAreaCode(area);
  const std::string channels = option(args, "--channels");
  int status = 0;
  if (!channels.empty()) {
    if (!loadChannels(e, type, channels)) return 1;
  } else {
    scan(e, type, frequencies, 10000, &status);
  }
  Held<ITesselDownloader> downloader;
  if (e.layer->queryDownloaderInterface(&downloader.p) != 0) return 1;
  // All three types are listed in the output, but only 43 ends the wait below and sets "finished".
  Recorder notes(e.layer->getNotificationCenter(), {41, 42, 43});
  // Any value other than "0" counts as on, as does leaving the option out.
  const bool coreFlag = option(args, "--core-flag", "1") != "0";
  const long r = downloader.p->start(true, type, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, area, coreFlag);
  if (r != 0) {
    std::fprintf(stderr, "engine-run: the download did not start (0x%lx)\n", r);
    return 1;
  }
  const unsigned seconds =
      static_cast<unsigned>(std::strtoul(option(args, "--timeout", "600").c_str(), nullptr, 0));
  const bool finished = notes.wait(43, seconds * 1000);
  // The size query below is made on the concrete class. static_cast checks nothing, so this holds
  // only while the layer's downloader is a CTesselDownloader.
  auto* impl = static_cast<CTesselDownloader*>(downloader.p);
  nlohmann::json modules = nlohmann::json::array();
  nlohmann::json logos = nlohmann::json::array();
  for (TesselDownloadType t = zeph::tessel::kDownloadFrequencyArea;
       t < static_cast<TesselDownloadType>(CTesselDownloader::kSlots); ++t) {
    uint32_t size = 0;
    // Serves as a test for whether this type has a module; the size written to the file comes from
    // the module itself.
    if (impl->getDownloadedModuleSize(t, &size, 0) != 0) continue;
    CLogoDataModuleS module(t);
    if (downloader.p->getDownloadedModule(t, &module, 0) != 0) continue;
    char name[32];
    std::snprintf(name, sizeof name, "module-%02d.bin", t);
    if (!writeFile(out, name, module.getData(), module.getSize())) status = 1;
    modules.push_back({{"type", t}, {"size", module.getSize()}, {"file", name}});
    // Logo types lie in two ranges: from kDownloadLogo up to but not including kDownloadCsGenre,
    // and from kDownloadCsLogo upwards. Other types are written only as raw modules.
    const bool logo = (t >= zeph::tessel::kDownloadLogo && t < zeph::tessel::kDownloadCsGenre) ||
                      t >= zeph::tessel::kDownloadCsLogo;
    for (unsigned k = 0; logo && k < module.getNumberOfLoop(); ++k) {
      uint32_t png = 0;
      // The first call passes no buffer and only asks for the PNG's size; the second fills a
      // buffer of that size. An entry that fails or has size 0 is skipped without changing the
      // status.
      if (module.convertLogoDataToPng(k, nullptr, &png) != 0 || png == 0) continue;
      std::vector<unsigned char> bytes(png);
      if (module.convertLogoDataToPng(k, bytes.data(), &png) != 0) continue;
      // The buffer can be reused because the module's JSON entry holds its own copy of the name.
      // Type 7, loop 2 gives logo-07-2.png.
      std::snprintf(name, sizeof name, "logo-%02d-%u.png", t, k);
      if (!writeFile(out, name, bytes.data(), png)) status = 1;
      logos.push_back({{"type", t}, {"loop", k}, {"logo_id", module.getLogoId(k)}, {"file", name}});
    }
  }
  // Called once the modules have been copied out. After a timeout the loop has run as well, so
  // modules that did arrive are written and listed.
  downloader.p->stop();
  std::printf("{\"finished\":%s,\"notifications\":%s,\"modules\":%s,\"logos\":%s}\n",
              finished ? "true" : "false", notes.json().dump().c_str(), modules.dump().c_str(),
              logos.dump().c_str());
  return finished ? status : 1;
}

}  // namespace

int runLayerCommand(const std::string& command, const std::vector<std::string>& args,
                    const std::vector<uint32_t>& frequencies, zeph::fakepd::FakePdLayer& fake) {
  // Outlives the runner called below, so the scanner, board scanner or downloader handles held
  // there are released before the layer is shut down.
  Engine e(fake);
  if (!e.ok) return 1;
  if (command == "scan") return runScan(args, frequencies, e);
  if (command == "board") return runBoard(args, frequencies, e);
  if (command == "download") return runDownload(args, frequencies, e);
  return 2;
}

}  // namespace zeph::enginerun

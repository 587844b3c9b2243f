// engine-run: runs the engine core on the fake platform-device layer.
//
//   engine-run [--ts FREQ=FILE]... [--rate BITS] [--section-timeout MS] COMMAND ...
//   engine-run --ts 0=mux.ts sections --types pat,pmt:0x1f0,nit,tot
//   engine-run --ts 473142857=svc.ts select --service 0x400 [--oneseg] [--pmt-pid P]
//   engine-run --ts 0=carousel.ts carousel --pid 0x440 --out DIR
//   engine-run --ts 0=guide.ts guide --service 0x400 [--other]
//
// The first --ts stream is tuned and played once; COMMAND says what is printed.
// sections: one JSON line per delivered section event (type, kind, table_id_extension,
// version, CRC_32 of the section read through the table's wrapper; for the SI types named in
// section_tables.h the table's contents as "table").
// select: the service's notifications, then its PMT and PCR PIDs, what the decoders were
// given, each elementary-stream handler's list and the recorder's PID lists.
// guide: the TOT time, the service's present, next and following events and every cell of
// its programme table (see guide.h).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "carousel.h"
#include "guide.h"
#include "layer_commands.h"
#include "live_command.h"
#include "native/control/tessel/Core/CCoreAribFactory.h"
#include "native/control/tessel/CoreArib/SectionServer/CPsiManagers.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "section_tables.h"
#include "select_command.h"
#include "tools/fake-pd/fake_pd_layer.h"

namespace {

struct Options {
  std::vector<std::pair<uint32_t, std::string>> streams;
  std::vector<std::pair<uint32_t, unsigned>> levels;
  uint64_t rate = 0;
  int section_timeout = -1;
  std::string command;
  std::vector<std::string> args;
};

int usage(const char* why) {
  std::fprintf(stderr,
               "engine-run: %s\n"
               "usage: engine-run [--ts FREQ=FILE]... [--rate BITS_PER_SECOND]\n"
               "                  [--section-timeout MS] sections --types pat,pmt:PID,nit,tot\n"
               "       engine-run [--ts FREQ=FILE]... [--rate BITS_PER_SECOND]\n"
               "                  select --service SID [--oneseg] [--pmt-pid PID]\n"
               "       engine-run [--ts FREQ=FILE]... carousel --pid P --out DIR\n"
               "       engine-run [--ts FREQ=FILE]... guide --service SID [--other]\n"
               "       engine-run [--ts FREQ=FILE]... live --type T --list LIST.json\n"
               "                  --select KIND:KEY[:KEY2]\n"
               "       engine-run [--ts FREQ=FILE]... epg-scan --type T --list LIST.json\n"
               "                  --dwell S --service SID...\n"
               "       engine-run [--ts FREQ=FILE]... [--level FREQ=N]... scan --type T\n"
               "                  [--area A] [--timeout MS]\n"
               "       engine-run [--ts FREQ=FILE]... board [--channels FILE] [--timeout S]\n"
               "       engine-run [--ts FREQ=FILE]... download --type T --area A --out DIR\n"
               "                  [--channels FILE] [--core-flag 0|1] [--timeout S]\n",
               why);
  return 2;
}

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (o->command.empty() && a == "--ts" && i + 1 < argc) {
      const std::string v = argv[++i];
      const auto eq = v.find('=');
      if (eq == std::string::npos) return false;
      o->streams.push_back(
          {static_cast<uint32_t>(std::strtoul(v.substr(0, eq).c_str(), nullptr, 0)),
           v.substr(eq + 1)});
    } else if (o->command.empty() && a == "--level" && i + 1 < argc) {
      const std::string v = argv[++i];
      const auto eq = v.find('=');
      if (eq == std::string::npos) return false;
      o->levels.push_back(
          {static_cast<uint32_t>(std::strtoul(v.substr(0, eq).c_str(), nullptr, 0)),
           static_cast<unsigned>(std::strtoul(v.substr(eq + 1).c_str(), nullptr, 0))});
    } else if (o->command.empty() && a == "--rate" && i + 1 < argc) {
      o->rate = std::strtoull(argv[++i], nullptr, 0);
    } else if (o->command.empty() && a == "--section-timeout" && i + 1 < argc) {
      o->section_timeout = std::atoi(argv[++i]);
    } else if (o->command.empty()) {
      o->command = a;
    } else {
      o->args.push_back(a);
    }
  }
  return !o->command.empty();
}

const char* typeName(TesselSectionType t) {
  switch (t) {
    case TesselSectionType_PAT:
      return "pat";
    case TesselSectionType_PMT:
      return "pmt";
    case TesselSectionType_NIT:
      return "nit";
    case TesselSectionType_TOT:
      return "tot";
    default:
      return zeph::enginerun::siTypeName(t);
  }
}

// The held section through the wrapper of the manager's table.
const CSection* wrapper(ISectionManager* m, TesselSectionType type) {
  switch (type) {
    case TesselSectionType_PAT: {
      const CPat* t = nullptr;
      return m->getSection(&t) == 0 ? t : nullptr;
    }
    case TesselSectionType_PMT: {
      const CPmt* t = nullptr;
      return m->getSection(&t) == 0 ? t : nullptr;
    }
    case TesselSectionType_NIT: {
      const CNit* t = nullptr;
      return m->getSection(&t) == 0 ? t : nullptr;
    }
    case TesselSectionType_TOT: {
      const CTot* t = nullptr;
      return m->getSection(&t) == 0 ? t : nullptr;
    }
    default:
      return nullptr;
  }
}

// Prints each event as one JSON line.
class Printer : public IEventObserver {
 public:
  Printer(TesselSectionType type, unsigned short key) : type_(type), key_(key) {}
  uint32_t update(ISectionManager* m, unsigned short e, unsigned char n) override {
    return print("update", m, e);
  }
  uint32_t timeout(ISectionManager* m, unsigned short e, unsigned char n) override {
    return print("timeout", m, e);
  }
  uint32_t recovery(ISectionManager* m, unsigned short e, unsigned char n) override {
    return print("recovery", m, e);
  }
  uint32_t partial(ISectionManager* m, unsigned short e, unsigned char n) override {
    return print("partial", m, e);
  }
  TesselSectionType type() const { return type_; }
  unsigned short key() const { return key_; }

 private:
  uint32_t print(const char* kind, ISectionManager* m, unsigned short ext) {
    std::string version = "null", crc = "null";
    const CSection* s = wrapper(m, type_);
    const unsigned char* data = nullptr;
    unsigned int length = 0;
    if (s && s->getSectionData(&data, &length) == 0 && length >= 4) {
      if (data[1] & 0x80) version = std::to_string(s->getVersionNumber());
      char hex[16];
      std::snprintf(hex, sizeof hex, "\"%02x%02x%02x%02x\"", data[length - 4], data[length - 3],
                    data[length - 2], data[length - 1]);
      crc = hex;
    }
    std::string table = zeph::enginerun::tableJson(m, type_, ext);
    if (!table.empty()) table = ",\"table\":" + table;
    std::printf(
        "{\"type\":\"%s\",\"kind\":\"%s\",\"table_id_extension\":%u,\"version\":%s,\"crc\":%s%s}"
        "\n",
        typeName(type_), kind, ext, version.c_str(), crc.c_str(), table.c_str());
    std::fflush(stdout);
    return 0;
  }
  TesselSectionType type_;
  unsigned short key_;
};

bool readFile(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

int runSections(const Options& o, zeph::fakepd::FakePdLayer& fake, CSectionServer* server) {
  std::string types;
  for (size_t i = 0; i + 1 < o.args.size(); ++i)
    if (o.args[i] == "--types") types = o.args[i + 1];
  if (types.empty()) return usage("sections needs --types");
  std::vector<Printer*> printers;
  int pmt_pid = -1;
  size_t pos = 0;
  while (pos <= types.size()) {
    const size_t comma = types.find(',', pos);
    std::string item =
        types.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    pos = comma == std::string::npos ? types.size() + 1 : comma + 1;
    TesselSectionType type;
    unsigned short key = 0;
    if (item == "pat") {
      type = TesselSectionType_PAT;
    } else if (item.rfind("pmt:", 0) == 0) {
      type = TesselSectionType_PMT;
      pmt_pid = static_cast<int>(std::strtol(item.c_str() + 4, nullptr, 0));
    } else if (item == "nit") {
      type = TesselSectionType_NIT;
    } else if (item == "tot") {
      type = TesselSectionType_TOT;
    } else if (!zeph::enginerun::siTypeByName(item, &type, &key)) {
      for (Printer* p : printers) delete p;
      return usage(("unknown section type " + item).c_str());
    }
    printers.push_back(new Printer(type, key));
  }
  int status = 0;
  for (Printer* p : printers) {
    if (server->subscribe(p->type(), p, p->key()) != 0) {
      std::fprintf(stderr, "engine-run: subscribing %s failed\n", typeName(p->type()));
      status = 1;
    }
  }
  if (pmt_pid >= 0 && server->setPmtPid(static_cast<unsigned short>(pmt_pid)) != 0) {
    std::fprintf(stderr, "engine-run: no PMT filter on %d\n", pmt_pid);
    status = 1;
  }
  IPDStreamer* streamer = nullptr;
  fake.queryIPDStreamer(&streamer);
  // Tuned before the stream starts: a component may have selected the stream already, and a
  // tune while it plays starts it again from the beginning.
  fake.tune(o.streams.front().first);
  streamer->start();
  while (!fake.waitIdle(1000)) {
  }
  // Every event stacked so far goes out before the observers leave.
  IEventObserver marker;
  server->removeEventAtEventObserver(&marker);
  for (Printer* p : printers) {
    server->unsubscribe(p->type(), p, p->key());
    delete p;
  }
  streamer->stop();
  streamer->release();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) return usage("no command");
  const bool layered = o.command == "scan" || o.command == "board" || o.command == "download";
  if (o.command != "sections" && o.command != "select" && o.command != "carousel" &&
      o.command != "guide" && o.command != "live" && o.command != "epg-scan" && !layered)
    return usage(("unknown command " + o.command).c_str());
  if (o.streams.empty()) return usage("no --ts stream");
  zeph::fakepd::FakePdLayer fake;
  for (auto& [frequency, path] : o.streams) {
    std::vector<uint8_t> ts;
    if (!readFile(path, &ts)) {
      std::fprintf(stderr, "engine-run: cannot read %s\n", path.c_str());
      return 1;
    }
    unsigned level = 80;
    for (auto& [f, n] : o.levels)
      if (f == frequency) level = n;
    fake.setStream(frequency, std::move(ts), true, level);
  }
  fake.setBitRate(o.rate);
  if (o.section_timeout >= 0) fake.setSectionTimeout(static_cast<unsigned>(o.section_timeout));
  // The engine layer's commands build their own layer.
  if (o.command == "live") return zeph::enginerun::runLive(o.args, fake);
  if (o.command == "epg-scan") return zeph::enginerun::runEpgScan(o.args, fake);
  if (layered) {
    // Scans wait for tables that come round again: the streams loop, at 4 Mbit/s unless set.
    fake.setLoop(true);
    if (o.rate == 0) fake.setBitRate(4000000);
    std::vector<uint32_t> frequencies;
    for (auto& st : o.streams) frequencies.push_back(st.first);
    return zeph::enginerun::runLayerCommand(o.command, o.args, frequencies, fake);
  }
  ICoreFactory* factory = createCoreAribFactory(0);
  if (!factory || factory->initialize() != 0 || factory->setPDLayer(&fake) != 0) {
    std::fprintf(stderr, "engine-run: the engine did not start\n");
    if (factory) {
      factory->finalize();
      factory->release();
    }
    return 1;
  }
  const int status =
      o.command == "select"
          ? zeph::enginerun::runSelect(o.args, o.streams.front().first, fake, factory)
      : o.command == "guide"
          ? zeph::enginerun::runGuide(o.args, fake, factory, o.streams.front().first)
      : o.command == "carousel"
          ? zeph::enginerun::runCarousel(o.args, fake, factory, o.streams.front().first)
          : runSections(o, fake, static_cast<CCoreAribFactory*>(factory)->getSectionServer());
  factory->unsetPDLayer();
  factory->finalize();
  factory->release();
  return status;
}

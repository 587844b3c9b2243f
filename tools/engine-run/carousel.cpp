/*
 * Plays a tuned stream through the data-carousel component and saves the modules it completes as
 * files. runCarousel registers onModule as an observer, starts the component and then the stream,
 * and waits until the fake layer is idle. For each module taken, onModule copies the stored
 * sections, blockData strips them down to the payload, and a file and a JSON line come out. A
 * Writer on runCarousel's stack carries the component, the directory and the failure count between
 * the two, so the observer has to be removed before that function returns.
 */
#include "carousel.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "native/control/PD/common/IPDStreamer.h"
#include "native/control/tessel/Core/CCoreAribFactory.h"
#include "native/control/tessel/CoreArib/Dsmcc/CCoreAribDsmcc.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/SectionParser/DsmccParser.h"
#include "tools/fake-pd/fake_pd_layer.h"

namespace zeph::enginerun {
namespace {

// failures is raised in onModule on the dispatch thread and read by runCarousel after the stacked
// events have gone out and the observer is removed, so it has no lock.
struct Writer {
  ICoreAribDsmcc* dsmcc;
  std::filesystem::path out;
  int failures = 0;
};

// The module's sections one behind the other: their block data in order, and the version.
bool blockData(const std::vector<unsigned char>& sections, std::vector<unsigned char>* data,
               unsigned char* version) {
  // Empty input passes the loop and returns true with no data and the version untouched; onModule
  // turns away a size of zero beforehand.
  size_t pos = 0;
  bool first = true;
  while (pos + 3 <= sections.size()) {
    // The section length is 12 bits over two bytes and counts what follows it. Bytes B0 1D give
    // 29, so the section takes 32 bytes and its message, less 8 of header and 4 of CRC, is 20.
    const size_t length = 3 + (((sections[pos + 1] & 0x0F) << 8) | sections[pos + 2]);
    // The lower bound keeps n from wrapping below zero, and the upper one keeps the parser inside
    // the buffer.
    if (length < 12 || pos + length > sections.size()) return false;
    const unsigned char* m = sections.data() + pos + 8;
    const auto n = static_cast<unsigned int>(length - 12);
    DsmPtr block = nullptr;
    unsigned int blockLength = 0;
    if (DDB_getBlockData(m, n, &block, &blockLength) != 0) return false;
    // The version is read from the first section alone and stands for the whole module.
    if (first && DDB_getModuleVersion(m, n, version) != 0) return false;
    first = false;
    data->insert(data->end(), block, block + blockLength);
    pos += length;
  }
  // One or two bytes left over cannot hold a section header, so they make the result false.
  return pos == sections.size();
}

// A module was taken (on the dispatch thread): its data is copied and written out.
void onModule(void* context, IUNotification* n) {
  auto* w = static_cast<Writer*>(context);
  const auto pid = static_cast<unsigned short>(n->getValue() & 0xFFFF);
  const auto id = static_cast<unsigned short>(n->getValue() >> 16);
  uint32_t size = 0;
  // A module without data is passed over quietly, while one that has a size but cannot be copied
  // or parsed counts as a failure.
  if (w->dsmcc->getDsmccDdbSize(&size, pid, id) != 0 || size == 0) return;
  std::vector<unsigned char> sections(size), data;
  uint32_t length = size;
  unsigned char version = 0;
  if (w->dsmcc->copyDsmccDdbData(sections.data(), &length, pid, id) != 0 ||
      !blockData(sections, &data, &version)) {
    std::fprintf(stderr, "engine-run: module %04x could not be read\n", id);
    ++w->failures;
    return;
  }
  char name[40];
  // Module 5 in version 3 becomes module-0005-v3.bin. A new version gets a file of its own, and
  // the same version taken again replaces the earlier file.
  std::snprintf(name, sizeof name, "module-%04x-v%u.bin", id, version);
  std::ofstream f(w->out / name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!f) ++w->failures;
  std::printf("{\"module_id\":%u,\"version\":%u,\"size\":%zu}\n", id, version, data.size());
  std::fflush(stdout);
}

}  // namespace

int runCarousel(const std::vector<std::string>& args, zeph::fakepd::FakePdLayer& fake,
                ICoreFactory* factory, uint32_t frequency) {
  long pid = -1;
  std::string out;
  // Stops one short of the end because an option needs a value after it. If an option is repeated,
  // the last one wins.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--pid") pid = std::strtol(args[i + 1].c_str(), nullptr, 0);
    if (args[i] == "--out") out = args[i + 1];
  }
  if (pid < 0 || pid > 0x1FFF || out.empty()) {
    std::fprintf(stderr, "engine-run: carousel needs --pid P and --out DIR\n");
    return 2;
  }
  std::error_code ec;
  // A failure is not reported here; it shows up later, when the module files cannot be opened and
  // are counted in failures.
  std::filesystem::create_directories(out, ec);
  ICoreComponentBase* c = nullptr;
  if (factory->getCoreComponentInterfaceWithType(CCoreAribDsmcc::s_componentType_, &c) != 0) {
    std::fprintf(stderr, "engine-run: no data-carousel component\n");
    return 1;
  }
  Writer w{static_cast<ICoreAribDsmcc*>(c), out};
  IUNotificationCenter* center = w.dsmcc->getNotificationCenter();
  const unsigned int key = CCoreAribDsmcc::kModuleTaken;
  center->addObserver(&onModule, &w, key);
  if (w.dsmcc->start() != 0 || w.dsmcc->subscribe(static_cast<unsigned short>(pid)) != 0) {
    std::fprintf(stderr, "engine-run: the carousel could not be followed\n");
    // w is about to go out of scope, so the observer that points to it is taken off on this path
    // as well.
    center->removeObserver(&onModule, &w, key);
    return 1;
  }
  // Tuned before the stream starts: a stream already selected would otherwise be played
  // from its start twice.
  fake.tune(frequency);
  IPDStreamer* streamer = nullptr;
  fake.queryIPDStreamer(&streamer);
  streamer->start();
  while (!fake.waitIdle(1000)) {
  }
  // Every event stacked so far goes out before the component stops.
  IEventObserver marker;
  static_cast<CCoreAribFactory*>(factory)->getSectionServer()->removeEventAtEventObserver(&marker);
  w.dsmcc->stop();
  center->removeObserver(&onModule, &w, key);
  streamer->stop();
  streamer->release();
  return w.failures ? 1 : 0;
}

}  // namespace zeph::enginerun

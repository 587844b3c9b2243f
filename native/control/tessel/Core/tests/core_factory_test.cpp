// The core factory over create tables of the test's own components: lookup by standard and
// index, teardown and retry after a failed init, and the platform-device layer hand-over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/control/tessel/Core/CCoreAribFactory.h"
#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/CoreArib/SectionServer/SectionResult.h"
#include "tools/fake-pd/fake_pd_layer.h"

namespace {

// What the components did, in order ("init 21", "release 22", "layer 21", ...).
std::vector<std::string> g_log;
// Compared with the record's index, not with the row; -1 matches none of the test's records, so
// every component then gets its interface.
int g_failing_index = -1;  // the component whose interface cannot be made

class Probe;

class ProbeInterface : public CCoreComponentInterfaceT<ICoreComponentBase, Probe> {
 public:
  using CCoreComponentInterfaceT::CCoreComponentInterfaceT;
  static ICoreComponentBase* createInterface(CCoreComponentBase* c);
  static uint32_t destroyInterface(ICoreComponentBase* i) {
    delete i;
    return 0;
  }
};

class Probe : public CCoreComponentBase {
 public:
  Probe(const CCoreComponentType& type, CSectionServer* server)
      : CCoreComponentBase(type, &ProbeInterface::createInterface,
                           &ProbeInterface::destroyInterface),
        server_(server) {}
  uint32_t init() override {
    g_log.push_back("init " + std::to_string(type().index));
    return CCoreComponentBase::init();
  }
  uint32_t fin() override {
    // Logs only while an interface exists, so a component whose init() failed shows a release
    // entry but no fin entry, as 21 does in the failed-init test.
    if (getInterface()) g_log.push_back("fin " + std::to_string(type().index));
    return CCoreComponentBase::fin();
  }
  void release() override {
    g_log.push_back("release " + std::to_string(type().index));
    // The base destructor calls fin() again, but by then the Probe part is gone and the call
    // reaches the base version, so deletion adds nothing to the log.
    delete this;
  }
  uint32_t setPDLayer(IPDLayer* layer) override {
    // A null layer gets its own wording so that handing one to a component would show up in the
    // log comparison.
    g_log.push_back(std::string(layer ? "layer " : "null layer ") + std::to_string(type().index));
    return 0;
  }
  uint32_t unsetPDLayer() override {
    g_log.push_back("unset " + std::to_string(type().index));
    return 0;
  }
  CSectionServer* server_;
};

ICoreComponentBase* ProbeInterface::createInterface(CCoreComponentBase* c) {
  // Returning null makes CCoreComponentBase::init() report kNoInterface, which is how the tests
  // provoke a failed initialisation.
  if (c->type().index == g_failing_index) return nullptr;
  return new ProbeInterface(static_cast<Probe*>(c));
}

const CCoreComponentType kStream{0, 0, "CoreArib::Stream"};
const CCoreComponentType kSubtitle{0, 21, "CoreArib::PesHandler::Subtitle"};
const CCoreComponentType kTextSuper{0, 22, "CoreArib::PesHandler::TextSuper"};

// CreateFunc has no parameter for a type record, so the record is a template argument and each
// instantiation becomes a separate function pointer for the table.
template <const CCoreComponentType& T>
CCoreComponentBase* Create(CCoreAribFactory*, CSectionServer* server) {
  EXPECT_NE(server, nullptr);
  return new Probe(T, server);
}

// TextSuper before Subtitle, as the system's own table has them.
const CCoreAribFactory::CreateFunc kTable[] = {&Create<kStream>, &Create<kTextSuper>,
                                               &Create<kSubtitle>};

// Finalises before releasing, as ICoreFactory asks, and does so even when an ASSERT leaves the
// test early. Resetting g_failing_index here keeps one test's forced failure out of the next.
struct Factory {
  ICoreFactory* f = createCoreAribFactory(0, kTable);
  Factory() { g_log.clear(); }
  ~Factory() {
    f->finalize();
    f->release();
    g_failing_index = -1;
  }
};

TEST(CoreAribFactory, LookupGoesByStandardAndIndexOnly) {
  Factory x;
  ASSERT_EQ(x.f->initialize(), 0u);
  EXPECT_EQ(x.f->initialize(), zeph::core::kAlreadyInitialized);
  struct Case {
    CCoreComponentType type;
    int found;  // index of the component found, -1 none
  } cases[] = {
      {{0, 21, "CoreArib::PesHandler::Subtitle"}, 21},
      {{0, 22, "another name"}, 22},
      {{0, 0, nullptr}, 0},
      {{1, 21, "CoreArib::PesHandler::Subtitle"}, -1},
      {{0, 5, "unassigned"}, -1},
      {{0, 6, ""}, -1},
      {{0, 7, ""}, -1},
      {{0, 11, ""}, -1},
      {{0, 13, ""}, -1},
  };
  for (const auto& c : cases) {
    // Starts as a non-null dummy so that the null check below proves the lookup wrote to out when
    // it found nothing.
    ICoreComponentBase* out = reinterpret_cast<ICoreComponentBase*>(1);
    const uint32_t r = x.f->getCoreComponentInterfaceWithType(c.type, &out);
    if (c.found < 0) {
      EXPECT_EQ(r, zeph::core::kNoComponent) << c.type.index;
      EXPECT_EQ(out, nullptr);
    } else {
      ASSERT_EQ(r, 0u);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(out->type().index, c.found);
      EXPECT_EQ(out->getLock() != nullptr, true);
    }
  }
  EXPECT_EQ(x.f->getTesselStandard(), 0);
}

TEST(CoreAribFactory, AFailedInitTearsDownWhatWasBuiltAndCanBeRetried) {
  Factory x;
  g_failing_index = 21;  // the last row
  EXPECT_EQ(x.f->initialize(), zeph::core::kNoInterface);
  // Rows 0 and 22 were complete when 21 failed. Teardown goes in table order, finishing and
  // releasing each component before the next, and the failed one is released as well.
  EXPECT_EQ(g_log, (std::vector<std::string>{"init 0", "init 22", "init 21", "fin 0", "release 0",
                                             "fin 22", "release 22", "release 21"}));
  ICoreComponentBase* out = nullptr;
  EXPECT_EQ(x.f->getCoreComponentInterfaceWithType(kStream, &out), zeph::core::kNoComponent);
  g_failing_index = -1;
  g_log.clear();
  ASSERT_EQ(x.f->initialize(), 0u);
  EXPECT_EQ(x.f->getCoreComponentInterfaceWithType(kSubtitle, &out), 0u);
  // The cast is needed because ICoreFactory does not declare getSectionServer().
  auto* server = static_cast<CCoreAribFactory*>(x.f)->getSectionServer();
  ASSERT_NE(server, nullptr);
}

TEST(CoreAribFactory, LayerGoesToServerAndComponentsANullLayerIsUndone) {
  Factory x;
  zeph::fakepd::FakePdLayer fake;
  ASSERT_EQ(x.f->initialize(), 0u);
  g_log.clear();
  // The error comes from the section module's codes, and the components see unsetPDLayer() in
  // place of a null layer, hence three unset entries and no "null layer" one.
  EXPECT_EQ(x.f->setPDLayer(nullptr), zeph::section::kNullArgument);
  EXPECT_EQ(g_log, (std::vector<std::string>{"unset 0", "unset 22", "unset 21"}));
  g_log.clear();
  ASSERT_EQ(x.f->setPDLayer(&fake), 0u);
  EXPECT_EQ(g_log, (std::vector<std::string>{"layer 0", "layer 22", "layer 21"}));
  // The section server's proxies each took the demultiplexer.
  EXPECT_EQ(fake.getRefCount(), 1u + 35u);
  // Gives back the 35 references taken above, a number equal to the section type values 0 to 34,
  // and leaves the fake with the one it started with.
  ASSERT_EQ(x.f->unsetPDLayer(), 0u);
  EXPECT_EQ(fake.getRefCount(), 1u);
}

TEST(CoreAribFactory, TheSystemTableAndAnUninitialisedFactory) {
  ICoreFactory* f = createCoreAribFactory(0);
  ASSERT_NE(f, nullptr);
  f->finalize();  // never initialised: nothing to do
  ASSERT_EQ(f->initialize(), 0u);
  ICoreComponentBase* out = nullptr;
  ASSERT_EQ(f->getCoreComponentInterfaceWithType(kStream, &out), 0u);
  EXPECT_EQ(out->type().index, 0);
  const CCoreComponentType none{0, 5, "none"};
  // out still holds the stream's interface from the lookup before, so the null check that follows
  // shows a miss overwrites it.
  EXPECT_EQ(f->getCoreComponentInterfaceWithType(none, &out), zeph::core::kNoComponent);
  EXPECT_EQ(out, nullptr);
  f->finalize();
  f->release();
}

}  // namespace

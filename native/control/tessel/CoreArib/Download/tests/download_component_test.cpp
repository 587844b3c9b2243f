// The common-download component on the fake platform-device layer: triggers kept by kind and
// parity, logos of several transport streams gathered from SDT repetitions and a six-section
// CDT into modules of the documented layout, and the refusals and bounds of its handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "native/control/tessel/Core/CCoreAribFactory.h"
#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/Download/CCoreAribDownload.h"
#include "native/control/tessel/CoreArib/SectionServer/CSdtManager.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/CoreArib/SectionServer/CSiTables.h"
#include "native/control/tessel/CoreArib/tests/core_arib_rig.h"
#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace core = zeph::core;

constexpr uint16_t kSdtPid = 0x11, kSdttPid = 0x23, kSdttStrongPid = 0x28, kCdtPid = 0x29;

using Note = core_arib_test::Notes::Note;

// The engine core on a fake layer and every notification of the download component.
struct Engine : core_arib_test::Notes, core_arib_test::Rig {
  ICoreAribDownload* download = component<ICoreAribDownload>({0, 16, "any"});

  // The notification types 0 to 3 are attached before the rig starts, so none posted later goes
  // unrecorded. The checks are EXPECT because a constructor cannot use ASSERT, which returns from
  // the function.
  Engine() {
    EXPECT_TRUE(ready());
    EXPECT_TRUE(attach(download->getNotificationCenter(), {0, 1, 2, 3}));
    start();
  }
  // This runs before the Notes and Rig bases are destroyed, so the component stops while the layer
  // and the recorder of notifications still exist. The result is ignored: a test that has already
  // stopped it gets a refusal here.
  ~Engine() { download->stop(); }
  // Every section injected so far has been delivered and its events handled.
  void drain() { EXPECT_TRUE(settled()); }
  void inject(uint16_t pid, const Bytes& section) {
    fake.injectSection(pid, section);
    drain();
  }
  // A filter counts only when it is both attached and started, so one that was merely created for
  // the PID gives false.
  bool filtering(uint16_t pid) {
    for (auto& f : fake.liveFilters())
      if (f.pid == pid && f.attached && f.started) return true;
    return false;
  }
};

// Gives the form the section generator takes for binary data: two lower-case digits for each byte,
// so {0xA0, 0x07} becomes "hex:a007".
std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s = "hex:";
  for (uint8_t c : b) s += {digits[c >> 4], digits[c & 15]};
  return s;
}

// All four values are written whatever the type is. The tests give type 1 a version and a download
// data id, while type 2 names just a logo id and leaves the rest at 0.
std::string Logo(int type, unsigned id, unsigned version = 0, unsigned ddid = 0) {
  return R"({"kind":"logo_transmission","logo_transmission_type":)" + std::to_string(type) +
         R"(,"logo_id":)" + std::to_string(id) + R"(,"logo_version":)" + std::to_string(version) +
         R"(,"download_data_id":)" + std::to_string(ddid) + "}";
}

// An SDT of services {service id, descriptor spec or ""}.
std::string Sdt(unsigned tsid, const std::vector<std::pair<unsigned, std::string>>& services,
                int version = 0) {
  std::string list;
  // An empty descriptor spec makes an empty descriptor array, which is how a service without a
  // logo is written.
  for (const auto& [id, desc] : services)
    list += std::string(list.empty() ? "" : ",") + R"({"service_id":)" + std::to_string(id) +
            R"(,"descriptors":[)" + desc + "]}";
  return R"({"kind":"sdt","transport_stream_id":)" + std::to_string(tsid) +
         R"(,"original_network_id":32736,"version":)" + std::to_string(version) +
         R"(,"services":[)" + list + "]}";
}

// The logo id 257 (0x101), the logo version 5 and the last section number 5 are fixed. A section
// number of 6 therefore lies past the last section, and a section can be sent under a download
// data id whose logo has another id.
std::string Cdt(unsigned ddid, int number, int type, const Bytes& data, int dataType = 1) {
  return R"({"kind":"cdt","download_data_id":)" + std::to_string(ddid) +
         R"(,"original_network_id":32736,"data_type":)" + std::to_string(dataType) +
         R"(,"section_number":)" + std::to_string(number) +
         R"(,"last_section_number":5,"module":{"logo_type":)" + std::to_string(type) +
         R"(,"logo_id":257,"logo_version":5,"data":")" + Hex(data) + R"("}})";
}

// The extension carries what the trigger test varies: its parity decides whether the section is
// taken, and it comes back as the value of kTriggerStored.
std::string Sdtt(unsigned ext, int newVersion) {
  return R"({"kind":"sdtt","table_id_ext":)" + std::to_string(ext) +
         R"(,"transport_stream_id":32737,"original_network_id":32736,"service_id":1024,)"
         R"("contents":[{"group":1,"target_version":1,"new_version":)" +
         std::to_string(newVersion) + R"(,"download_level":1,"version_indicator":0}]})";
}

// The data module of a CDT section: behind the header, network id, data type and the empty
// descriptor loop, before the CRC.
Bytes CdtModule(const Bytes& section) { return Bytes(section.begin() + 13, section.end() - 4); }

// Asks for the size first and makes the buffer exactly that large, so the copy is checked against
// the size just reported. A failed size call gives empty bytes, with the code left in *result.
Bytes ModuleOf(ICoreAribDownload* d, int type, unsigned short logoId, uint32_t* result) {
  uint32_t size = 0;
  *result = d->getDownloadedModuleSize(type, &size, logoId);
  if (*result != 0) return {};
  CLogoDataModuleT m(type);
  EXPECT_EQ(m.initialize(size), 0u);
  *result = d->getDownloadedModule(type, &m, logoId);
  return Bytes(m.getData(), m.getData() + m.getSize());
}

TEST(CoreAribDownload, LogosOfSeveralStreamsAndSixCdtSections) {
  Engine e;
  ASSERT_EQ(e.download->start(TesselBroadcastType_TERRESTRIAL, true), 0u);
  // Type 1 descriptors bring logo 0x101 with download data id 0x42, and type 2 descriptors refer
  // to a logo by id alone. Of the first stream, services 0x400, 0x401 and 0x403 end up in the
  // modules; 0x402, 0x404 and 0x405 must not.
  auto secs = section_test::GenMany({
      Sdt(0x7FE1, {{0x400, Logo(1, 0x101, 5, 0x42)},
                   {0x401, Logo(2, 0x101)},
                   {0x402, Logo(2, 0x1FE)},  // no such logo: nothing
                   {0x403, Logo(1, 0x101, 5, 0x42)},
                   {0x404, ""},
                   {0x405, Logo(3, 0)}}),
      // A later transport stream while the manager still holds the first.
      Sdt(0x7FE2, {{0x500, Logo(2, 0x101)}}),
      // A repetition lists the same services again.
      Sdt(0x7FE1, {{0x400, Logo(1, 0x101, 5, 0x42)}, {0x401, Logo(2, 0x101)}}, 1),
  });
  for (const Bytes& s : secs) e.inject(kSdtPid, s);
  EXPECT_TRUE(e.filtering(kCdtPid));

  std::vector<std::string> cdts;
  // Section n carries logo type n with 20 + n bytes of the value 0xA0 + n, so each type differs in
  // length and content and a mix-up between slots would show.
  for (int n = 0; n < 6; ++n) cdts.push_back(Cdt(0x42, n, n, Bytes(20 + n, uint8_t(0xA0 + n))));
  const auto cdtSections = section_test::GenMany(cdts);
  // The sections are sent without waiting in between; the awaited notifications below show that
  // each one was stored.
  for (const Bytes& s : cdtSections) e.fake.injectSection(kCdtPid, s);
  // The value packs the logo type in the low bits, the version from bit 10 and the logo id from
  // bit 22. For n = 2 it is 2 | 0x100 | 0x1400 | 0x40400000 = 0x40401502.
  for (uint32_t n = 0; n < 6; ++n)
    ASSERT_TRUE(e.await(CCoreAribDownload::kLogoStored, n | 0x100 | (5u << 10) | (0x101u << 22)))
        << n;

  // A count of 4, then six bytes for each service: network id 0x7FE0, transport stream id and
  // service id. That is 1 + 4 * 6 = 25 bytes, in the order the services arrived, with no second
  // entry from the repeated SDT.
  const Bytes services = {4,    0x7F, 0xE0, 0x7F, 0xE1, 0x04, 0x00, 0x7F, 0xE0,
                          0x7F, 0xE1, 0x04, 0x01, 0x7F, 0xE0, 0x7F, 0xE1, 0x04,
                          0x03, 0x7F, 0xE0, 0x7F, 0xE2, 0x05, 0x00};
  for (int type = 0; type < 6; ++type) {
    SCOPED_TRACE(type);
    uint32_t r = 1;
    const Bytes module = ModuleOf(e.download, type, 0x101, &r);
    ASSERT_EQ(r, 0u);
    // The 13 bytes cut off are 8 of section header, 2 of network id, 1 of data type and 2 of
    // descriptor loop length; the 4 at the end are the CRC.
    const Bytes data = CdtModule(cdtSections[static_cast<size_t>(type)]);
    Bytes want = services;
    // The data module follows the service list behind its length, high byte first.
    want.push_back(static_cast<uint8_t>(data.size() >> 8));
    want.push_back(static_cast<uint8_t>(data.size()));
    want.insert(want.end(), data.begin(), data.end());
    EXPECT_EQ(module, want);
    // The bytes are also loaded into a new reader, so its getters are checked on the layout alone
    // and not on state left by the component.
    CLogoDataModuleT reader(type);
    ASSERT_EQ(reader.initialize(static_cast<uint32_t>(module.size())), 0u);
    ASSERT_EQ(reader.copy(module.data(), static_cast<uint32_t>(module.size()), 0), 0u);
    EXPECT_EQ(reader.getLogoType(), type);
    EXPECT_EQ(reader.getLogoId(), 0x101);
    // The index counts from 0, so 3 is the fourth service, the one from the second transport
    // stream.
    EXPECT_EQ(reader.getServiceId(3), 0x500);
    uint32_t size = 0;
    const unsigned char* logo = reader.getLogoData(&size);
    EXPECT_EQ(Bytes(logo, logo + size), Bytes(20 + type, uint8_t(0xA0 + type)));
  }
  uint32_t r = 0;
  ModuleOf(e.download, 0, 0x1FE, &r);
  EXPECT_EQ(r, core::kDownloadNotAvailable);
  // Types run from 0 to 5, one for each CDT section, so 6 has no slot even for a known logo.
  ModuleOf(e.download, 6, 0x101, &r);
  EXPECT_EQ(r, core::kDownloadNotAvailable);

  // Subscribed once, dropped once: no filter is left behind.
  ASSERT_EQ(e.download->stop(), 0u);
  EXPECT_TRUE(e.fake.waitDisposed(20000));
  EXPECT_FALSE(e.filtering(kCdtPid));
  EXPECT_FALSE(e.filtering(kSdtPid));
  EXPECT_FALSE(e.filtering(kSdttPid));
  ModuleOf(e.download, 0, 0x101, &r);
  EXPECT_EQ(r, core::kDownloadNotAvailable) << "logo records end with stop";
}

// Two logos carried by one download data id share one CDT subscription: stop drops it once
// and ends every other subscription, so the component starts again.
TEST(CoreAribDownload, LogosSharingADownloadDataIdStopAndStartAgain) {
  Engine e;
  ASSERT_EQ(e.download->start(TesselBroadcastType_TERRESTRIAL, true), 0u);
  for (const Bytes& s : section_test::GenMany(
           {Sdt(0x7FE1, {{0x400, Logo(1, 0x101, 5, 0x42)}, {0x401, Logo(1, 0x102, 5, 0x42)}})}))
    e.inject(kSdtPid, s);
  EXPECT_TRUE(e.filtering(kCdtPid));
  ASSERT_EQ(e.download->stop(), 0u);
  EXPECT_TRUE(e.fake.waitDisposed(20000));
  // All four PIDs are checked, since one subscription dropped twice or not at all could leave any
  // of the others behind.
  for (uint16_t pid : {kSdtPid, kSdttPid, kSdttStrongPid, kCdtPid})
    EXPECT_FALSE(e.filtering(pid)) << pid;
  EXPECT_EQ(e.download->start(TesselBroadcastType_TERRESTRIAL, true), 0u);
  EXPECT_TRUE(e.filtering(kSdttPid));
}

TEST(CoreAribDownload, TriggersByKindAndParity) {
  // One start of the component, the PID its SDTT is sent on, and two table id extensions that
  // differ in parity: the one to be stored and the one to be passed over.
  struct Case {
    TesselBroadcastType type;
    bool flag;
    uint16_t pid;
    unsigned taken, ignored;
    bool strong;  // asked for with the flag set
  };
  // With the flag set the odd extension is taken, with the flag clear the even one: 0xFFF9 against
  // 0xFFFA on the same PID. The second row sends the trigger on the other PID, from where it has
  // to be asked for as strong.
  const Case cases[] = {
      {TesselBroadcastType_TERRESTRIAL, true, kSdttPid, 0xFFF9, 0xFFFA, false},
      {TesselBroadcastType_TERRESTRIAL, true, kSdttStrongPid, 0xFFF7, 0xFFF8, true},
      {TesselBroadcastType_TERRESTRIAL, false, kSdttPid, 0xFFFA, 0xFFF9, false},
      {TesselBroadcastType_BS, false, kSdttPid, 0xFFFE, 0xFFFD, false},
      {TesselBroadcastType_CS, true, kSdttPid, 0xFFFB, 0xFFFC, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taken);
    Engine e;
    ASSERT_EQ(e.download->start(c.type, c.flag), 0u);
    EXPECT_EQ(e.download->start(c.type, c.flag), core::kWrongState);
    // The section to be ignored goes first. Once the second is reported as stored, the first has
    // been through the handler as well, and its count of 0 means something.
    const auto s = section_test::GenMany({Sdtt(c.ignored, 3), Sdtt(c.taken, 7)});
    e.fake.injectSection(c.pid, s[0]);
    e.fake.injectSection(c.pid, s[1]);
    ASSERT_TRUE(e.await(CCoreAribDownload::kTriggerStored, c.taken));
    e.drain();
    EXPECT_EQ(e.count(CCoreAribDownload::kTriggerStored, c.ignored), 0u);
    CDownloadTriggerInfo* info = nullptr;
    ASSERT_EQ(e.download->getDownloadTriggerInfo(c.type, c.strong, &info), 0u);
    ASSERT_NE(info, nullptr);
    // The trigger keeps the whole section, header and CRC included.
    EXPECT_EQ(Bytes(info->getData(), info->getData() + info->getLength()), s[1]);
    EXPECT_EQ(info->getDownloadType(), zeph::tessel::kDownloadTypeTrigger);
    EXPECT_EQ(info->getNewVersion(), 7);
    // The caller owns the info object it is given.
    delete info;
    if (c.type == TesselBroadcastType_TERRESTRIAL) {
      EXPECT_EQ(e.download->getDownloadTriggerInfo(c.type, !c.strong, &info),
                core::kDownloadNotAvailable);
      // The pointer still held the deleted address, so null here shows that the refused call
      // itself cleared it.
      EXPECT_EQ(info, nullptr);
    }
  }
  // This component is never started: an unsupported type, a value outside the types in use and a
  // stop without a start each have their own code.
  Engine e;
  CDownloadTriggerInfo* info = nullptr;
  EXPECT_EQ(e.download->getDownloadTriggerInfo(TesselBroadcastType_MOBILE_MULTIMEDIA, true, &info),
            core::kDownloadUnsupported);
  EXPECT_EQ(e.download->start(static_cast<TesselBroadcastType>(4), true), core::kDownloadBadType);
  EXPECT_EQ(e.download->stop(), core::kWrongState);
}

// A section held in the test, read through the manager's wrapper classes.
template <class Table>
struct Held {
  // The order of the members matters. They are initialised as declared, so the bytes are in place
  // before data and length are taken from them, and both are set before the table is built.
  Bytes bytes;
  const unsigned char* data;
  unsigned int length;
  // The table receives the addresses of the two members above, which ties it to this very object;
  // a copied or moved Held would have a table that points into the old one.
  Table table{&data, &length};
  explicit Held(Bytes b)
      : bytes(std::move(b)), data(bytes.data()), length(static_cast<unsigned>(bytes.size())) {}
};

TEST(CoreAribDownload, HandlerRefusalsAndBounds) {
  Engine e;
  // A second component is made by hand beside the rig's own, so its handlers can be called
  // directly on the test's thread and their return codes read.
  std::unique_ptr<CCoreComponentBase> owner(CCoreAribDownload::create(nullptr, e.server));
  auto* d = static_cast<CCoreAribDownload*>(owner.get());
  ASSERT_EQ(d->init(), 0u);
  ASSERT_EQ(d->start(TesselBroadcastType_TERRESTRIAL, false), 0u);

  // 60 services of one logo and 60 logos of one service each: 48 are kept of each.
  std::vector<std::pair<unsigned, std::string>> shared, many;
  // The shared services carry one logo under download data id 0x50, while the others have logos
  // 0x20 + i under ids 0x60 + i.
  for (unsigned i = 0; i < 60; ++i) {
    shared.push_back({0x100 + i, Logo(1, 0x10, 1, 0x50)});
    many.push_back({0x200 + i, Logo(1, 0x20 + i, 1, 0x60 + i)});
  }
  auto sdts = section_test::GenMany({Sdt(0x7FE1, shared), Sdt(0x7FE2, many)});
  for (const Bytes& s : sdts) {
    Held<CSdt> sdt(s);
    EXPECT_EQ(d->updateSdt(&sdt.table), 0u);
    // The same SDT once more must add nothing, as the sizes below confirm.
    EXPECT_EQ(d->updateSdt(&sdt.table), 0u);
  }

  std::string big =
      R"({"kind":"cdt","download_data_id":80,"original_network_id":1,"section_number":1,)"
      R"("module":")" +
      Hex(Bytes(1501, 1)) + R"("})";
  // The data module has 7 bytes in front of the logo, so 93 bytes make 100 and 1,494 make 1,501.
  // The shared logo takes the first place in the table and i = 0 to 46 take the other 47.
  auto cdts = section_test::GenMany({
      Cdt(0x50, 0, 0, Bytes(93, 7)),      // 100 bytes of data module
      Cdt(0x50, 1, 0, Bytes(3, 7), 2),    // not logo data
      Cdt(0x50, 6, 0, Bytes(3, 7)),       // no seventh slot
      Cdt(0x99, 0, 0, Bytes(3, 7)),       // no such logo
      Cdt(0x50, 1, 0, Bytes(1494, 7)),    // over 1,500 bytes
      Cdt(0x60 + 46, 2, 2, Bytes(3, 7)),  // the 48th logo (the shared one is the first)
      Cdt(0x60 + 47, 2, 2, Bytes(3, 7)),  // the 49th, not kept
  });
  const uint32_t want[] = {0,
                           core::kDownloadNotLogoData,
                           core::kDownloadRefused,
                           core::kDownloadUnsupported,
                           core::kDownloadRefused,
                           0,
                           core::kDownloadUnsupported};
  for (size_t i = 0; i < cdts.size(); ++i) {
    Held<CCdt> cdt(cdts[i]);
    EXPECT_EQ(d->updateCdt(&cdt.table), want[i]) << i;
  }
  uint32_t size = 0;
  ASSERT_EQ(d->getDownloadedModuleSize(0, &size, 0x10), 0u);
  // One count byte, six bytes for each of 48 services, two length bytes and the data module: 1 +
  // 288 + 2 + 100 = 391. The CDT named logo 0x101 but is found under 0x10, so sections are matched
  // by download data id.
  EXPECT_EQ(size, 100u + 6 * 48 + 3) << "48 services kept";
  EXPECT_EQ(d->getDownloadedModuleSize(1, &size, 0x10), core::kDownloadNotAvailable);
  // The size held 391 from the call before, so 0 shows that a refused call clears it.
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(d->getDownloadedModuleSize(2, &size, 0x20 + 46), 0u);
  // Three logo bytes with 7 in front, one service, and 3 bytes of count and length: 19 in all.
  EXPECT_EQ(size, 10u + 6 + 3);
  EXPECT_EQ(d->getDownloadedModuleSize(2, nullptr, 0x20), core::kDownloadNullArgument);
  EXPECT_EQ(d->getDownloadedModule(0, nullptr, 0x10), core::kDownloadNullArgument);

  // Two services and a data module of 100 bytes make 115 bytes that begin with 2.
  Held<CSdt> two(
      section_test::Gen(Sdt(0x7FE3, {{0x300, Logo(1, 0x30, 1, 0x70)}, {0x301, Logo(2, 0x30)}})));
  // The table of logos is full: a new one is not kept.
  EXPECT_EQ(d->updateSdt(&two.table), 0u);
  // updateSdt gave 0 although nothing was kept, so the lookup is what tells. After stop and start
  // the same SDT finds an empty table and its logo is taken.
  EXPECT_EQ(d->getDownloadedModuleSize(0, &size, 0x30), core::kDownloadNotAvailable);
  ASSERT_EQ(d->stop(), 0u);
  ASSERT_EQ(d->start(TesselBroadcastType_TERRESTRIAL, false), 0u);
  EXPECT_EQ(d->updateSdt(&two.table), 0u);
  Held<CCdt> cdt(section_test::Gen(Cdt(0x70, 0, 0, Bytes(93, 7))));
  EXPECT_EQ(d->updateCdt(&cdt.table), 0u);
  ASSERT_EQ(d->getDownloadedModuleSize(0, &size, 0x30), 0u);
  // 1 + 2 * 6 + 2 + 100 = 115.
  EXPECT_EQ(size, 115u);
  CDownloadedModule m;
  ASSERT_EQ(m.initialize(size), 0u);
  ASSERT_EQ(d->getDownloadedModule(0, &m, 0x30), 0u);
  EXPECT_EQ(m.getData()[0], 2);
  EXPECT_EQ(d->stop(), 0u);
  d->fin();
}

}  // namespace

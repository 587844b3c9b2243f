// The elementary-stream handlers on the section server and the fake layer: lists sorted by
// component tag with their defaults, the superimpose prefecture filter, the current
// component on the decoder across PMT versions, the recorder's PID lists, the caption
// language reset, allocation failure, and stopping while PMTs keep coming.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/CCoreAribService.h"
#include "native/control/tessel/CoreArib/PesHandler/CCorePesHandlerBase.h"
#include "native/control/tessel/CoreArib/tests/component_test_util.h"
#include "native/control/tessel/CoreArib/tests/service_test_util.h"
#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"
#include "native/control/tessel/lib/base/CUVector.h"

namespace tessel_base_internal {
// Defined outside this test. The allocation failure test below points it at a function that
// returns null and then puts the old value back.
extern void* (*vector_calloc)(size_t, size_t);
}

namespace core_arib_test {
namespace {

namespace core = zeph::core;
using Bytes = std::vector<uint8_t>;
using Audio = Held<CAacAudioPesHandler, IAacAudioPesHandler>;
using Video = Held<CAribVideoPesHandler, IAribVideoPesHandler>;
using Subtitle = Held<CSubtitlePesHandler, ISubtitlePesHandler>;
using TextSuper = Held<CTextSuperPesHandler, ITextSuperPesHandler>;

// One elementary stream of a PMT as PmtSpec writes it: {6, 0x138, 0x38} is stream type 6 on PID
// 0x138 with component tag 0x38.
struct Es {
  int type;
  int pid;
  int tag;                 // -1: no stream identifier descriptor
  std::string extra = "";  // further descriptors, JSON
};

// Joins the PMT's JSON for the section generator by hand. Streams appear in the order given, which
// matters to the recorder test, and extra is copied in as it stands, so it has to be valid JSON
// itself.
std::string PmtSpec(int version, const std::vector<Es>& streams) {
  std::string s = R"({"kind":"pmt","program_number":1024,"pcr_pid":511,"version":)" +
                  std::to_string(version) + R"(,"streams":[)";
  for (size_t i = 0; i < streams.size(); ++i) {
    const Es& e = streams[i];
    std::string d;
    if (e.tag >= 0)
      d = R"({"kind":"stream_identifier","component_tag":)" + std::to_string(e.tag) + "}";
    // The comma is needed only behind a stream identifier. With tag -1 the list starts with extra,
    // and with neither it stays empty.
    if (!e.extra.empty()) d += (d.empty() ? "" : ",") + e.extra;
    s += (i ? "," : "") + (R"({"stream_type":)" + std::to_string(e.type) + R"(,"pid":)" +
                           std::to_string(e.pid) + R"(,"descriptors":[)" + d + "]}");
  }
  return s + "]}";
}

// Tag and PID of every listed component, in list order.
std::vector<std::pair<int, int>> Listed(ICorePesHandlerBase* h) {
  // The handler's own order is kept, so comparing the result with an expected vector checks the
  // sorting as well as the contents.
  std::vector<std::pair<int, int>> out;
  IUVector* list = h->getComponentList();
  for (uint32_t i = 0; i < list->getSize(); ++i) {
    auto* c = dynamic_cast<ITesselComponent*>(list->getObject(i));
    out.push_back({c->getComponentTag(), c->getPID()});
  }
  return out;
}

// A started handler on the fake layer, with a recorder on its notification center. Server and
// layer are members of the base ServerRig, so they are built before the handler and destroyed
// after it.
template <class H>
struct HandlerRig : ServerRig {
  H handler{&server};
  NoteRecorder notes;
  HandlerRig() {
    EXPECT_EQ(handler.impl()->setPDLayer(&fake), 0u);
    notes.observe(handler->getNotificationCenter(), 2, [] { return 0; });
    EXPECT_EQ(handler->start(), 0u);
  }
  ~HandlerRig() {
    // Neither result is checked, so a handler that a test has already stopped, for which stop
    // returns kWrongState, does not fail here.
    handler->stop();
    handler.impl()->unsetPDLayer();
  }
};

// Each row is one PMT, the kind of handler that reads it and what that handler must list. Most
// PMTs are given in an order other than tag order or carry streams of another kind, so both the
// sorting and the filtering show.
TEST(PesHandlers, ListsAreSortedByTagWithTheDefaultOfEachKind) {
  struct Row {
    const char* name;
    int handler;  // 0 audio, 1 video, 2 subtitle, 3 superimpose
    std::vector<Es> streams;
    std::vector<std::pair<int, int>> listed;
    int default_tag;  // -1: none (invalid)
  };
  // Streams shared by several rows. In a row for another kind they are the ones the handler has to
  // leave out, such as the video and the caption in the first AAC row.
  const Es video{2, 0x111, 0x00}, caption{6, 0x130, 0x30}, superimpose{6, 0x138, 0x38};
  const Row rows[] = {
      {"AAC tags 0x12 0x10 0x11",
       0,
       {video, {15, 0x114, 0x12}, {15, 0x112, 0x10}, {15, 0x113, 0x11}, caption},
       {{0x10, 0x112}, {0x11, 0x113}, {0x12, 0x114}},
       0x10},
      {"one-segment 0x83 then 0x85: the later default wins",
       0,
       {{0x1B, 0x181, 0x81}, {15, 0x183, 0x83}, {15, 0x185, 0x85}},
       {{0x83, 0x183}, {0x85, 0x185}},
       0x85},
      {"AAC with stream type 0x11, no default tag", 0, {{0x11, 0x115, 0x14}}, {{0x14, 0x115}}, -1},
      {"H.264 video 0x81", 1, {{0x1B, 0x181, 0x81}, {15, 0x183, 0x83}}, {{0x81, 0x181}}, 0x81},
      {"MPEG-1 and MPEG-2 video",
       1,
       {{2, 0x112, 0x02}, {1, 0x111, 0x00}},
       {{0x00, 0x111}, {0x02, 0x112}},
       0x00},
      {"captions take stream type 6 only",
       2,
       {video, caption, {6, 0x131, 0x87}, {13, 0x140, 0x40}},
       {{0x30, 0x130}, {0x87, 0x131}},
       0x87},
      {"superimpose defaults 0x38",
       3,
       {superimpose, caption},
       {{0x30, 0x130}, {0x38, 0x138}},
       0x38},
  };
  std::vector<std::string> specs;
  for (const Row& r : rows) specs.push_back(PmtSpec(0, r.streams));
  // All the sections are generated in one call, in row order, so sections[i] belongs to rows[i].
  const auto sections = section_test::GenMany(specs);
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    // A generic lambda, because every kind has its own rig type. The ASSERT inside leaves only the
    // lambda, so the remaining rows still run.
    auto check = [&](ICorePesHandlerBase* h, auto& rig) {
      rig.send(0x1F0, sections[i]);
      EXPECT_EQ(Listed(h), r.listed) << r.name;
      const ITesselComponent* d = h->getDefaultComponent();
      ASSERT_NE(d, nullptr);
      // A list without a default still yields a component object, one that is not valid. Hence the
      // pointer must be non-null for every row, and isValid tells the two cases apart.
      if (r.default_tag < 0) {
        EXPECT_FALSE(d->isValid()) << r.name;
      } else {
        EXPECT_EQ(d->getComponentTag(), r.default_tag) << r.name;
        EXPECT_TRUE(d->isValid());
      }
    };
    // Every row gets a new rig, so the handler starts with an empty list and no row sees what an
    // earlier one sent, although all the PMTs have version 0.
    switch (r.handler) {
      case 0: {
        HandlerRig<Audio> rig;
        rig.server.setPmtPid(0x1F0);
        check(rig.handler.operator->(), rig);
        break;
      }
      case 1: {
        HandlerRig<Video> rig;
        rig.server.setPmtPid(0x1F0);
        check(rig.handler.operator->(), rig);
        break;
      }
      case 2: {
        HandlerRig<Subtitle> rig;
        rig.server.setPmtPid(0x1F0);
        check(rig.handler.operator->(), rig);
        break;
      }
      default: {
        HandlerRig<TextSuper> rig;
        rig.server.setPmtPid(0x1F0);
        check(rig.handler.operator->(), rig);
        break;
      }
    }
  }
}

TEST(PesHandlers, SuperimposeEntriesFollowThePrefectureBitmap) {
  // Prefecture p is bit p - 1, counted from the top bit of the first byte. In 00 08 the set bit is
  // 8 + 4 = 12, so prefecture 13; in 80 it is bit 0, so prefecture 1.
  const std::string bitmap13 =
      R"({"kind":"target_region","region_spec_type":1,"prefecture_bitmap":"hex:00080000000000"})";
  const std::string bitmapOther =
      R"({"kind":"target_region","region_spec_type":1,"prefecture_bitmap":"hex:80000000000000"})";
  const std::string otherSpec =
      R"({"kind":"target_region","region_spec_type":2,"prefecture_bitmap":"hex:00000000000000"})";
  // One stream for each case: a bitmap with prefecture 13, one with prefecture 1, a region type
  // other than 1 whose bitmap must not count, and no region descriptor at all.
  const Bytes pmt = section_test::Gen(PmtSpec(0, {{6, 0x138, 0x38, bitmap13},
                                                  {6, 0x139, 0x39, bitmapOther},
                                                  {6, 0x13A, 0x3A, otherSpec},
                                                  {6, 0x13B, 0x3B}}));
  struct Row {
    int prefecture;
    std::vector<int> tags;
  };
  // Prefecture 0 lists everything and 51 nothing, not even the entry without a region descriptor.
  // For 1 and 13, an entry drops out only if its type 1 bitmap lacks the bit.
  const Row rows[] = {
      {13, {0x38, 0x3A, 0x3B}},  // bit 12 of 00 08: set; the other bitmap's is not
      {1, {0x39, 0x3A, 0x3B}},
      {51, {}},
      {0, {0x38, 0x39, 0x3A, 0x3B}},
  };
  for (const Row& r : rows) {
    HandlerRig<TextSuper> rig;
    ePrefectureCode code{};
    EXPECT_EQ(rig.handler->getPrefectureCode(&code), 0u);
    EXPECT_EQ(code, 0);
    // The prefecture is set before the PMT is sent, so the list is already filtered when it is
    // first built.
    EXPECT_EQ(rig.handler->setPrefectureCode(static_cast<ePrefectureCode>(r.prefecture)), 0u);
    EXPECT_EQ(rig.handler->getPrefectureCode(nullptr), core::kPesHeld);
    rig.server.setPmtPid(0x1F0);
    rig.send(0x1F0, pmt);
    std::vector<int> tags;
    for (auto& [tag, pid] : Listed(rig.handler.operator->())) tags.push_back(tag);
    EXPECT_EQ(tags, r.tags) << "prefecture " << r.prefecture;
  }
}

// The current component is kept by its tag. When tag 0x81 moves from PID 0x181 to 0x191 the
// component and the decoder follow; when the tag disappears the component becomes invalid and the
// decoder's PID is 0xFFFF.
TEST(PesHandlers, CurrentComponentFollowsTheDecoderAcrossPmtVersions) {
  const auto pmts = section_test::GenMany({
      PmtSpec(0, {{0x1B, 0x181, 0x81}, {15, 0x183, 0x83}}),
      PmtSpec(1, {{0x1B, 0x191, 0x81}, {15, 0x183, 0x83}}),  // the video PID moves
      PmtSpec(2, {{0x1B, 0x191, 0x82}, {15, 0x183, 0x83}}),  // the current tag is gone
  });
  HandlerRig<Video> rig;
  rig.server.setPmtPid(0x1F0);
  rig.send(0x1F0, pmts[0]);
  ICoreVideoPesHandler* h = rig.handler.operator->();
  // A default in the list does not become current by itself; somebody has to set it.
  EXPECT_FALSE(h->getCurrentComponent()->isValid());
  ASSERT_EQ(h->setCurrentComponent(h->getDefaultComponent()), 0u);
  EXPECT_EQ(rig.fake.videoMediaType(), 0x1Bu);
  EXPECT_EQ(rig.fake.videoPid(), 0x181);
  EXPECT_EQ(h->getCurrentComponent()->getPID(), 0x181);
  // A component with only the tag right takes the listed values.
  CPESComponent byTag(0x999, 0x81, eComponentQualityLevel_None, 0x1B);
  EXPECT_EQ(h->setCurrentComponent(&byTag), 0u);
  EXPECT_EQ(h->getCurrentComponent()->getPID(), 0x181);
  rig.send(0x1F0, pmts[1]);
  EXPECT_EQ(h->getCurrentComponent()->getPID(), 0x191);
  EXPECT_EQ(rig.fake.videoPid(), 0x191);
  rig.send(0x1F0, pmts[2]);
  EXPECT_FALSE(h->getCurrentComponent()->isValid());
  EXPECT_EQ(rig.fake.videoPid(), 0xFFFF);
  // Audio: the decoder is queried with the component's media type.
  HandlerRig<Audio> audio;
  audio.server.setPmtPid(0x1F0);
  audio.send(0x1F0, pmts[0]);
  ASSERT_EQ(audio.handler->setCurrentComponent(audio.handler->getDefaultComponent()), 0u);
  EXPECT_EQ(audio.fake.audioMediaType(), 15u);
  EXPECT_EQ(audio.fake.audioPid(), 0x183);
  EXPECT_EQ(audio.handler->setDualMono(1), 0u);
  // Stopping stops the decoder and gives it back.
  EXPECT_EQ(audio.handler->stop(), 0u);
  EXPECT_EQ(audio.fake.audioPid(), 0xFFFF);
  EXPECT_EQ(audio.handler->stop(), core::kWrongState);
  // The decoder is gone after stop, so a call that needs it reports kPesNoDecoder, and the list is
  // empty until the handler runs again.
  EXPECT_EQ(audio.handler->setDualMono(1), core::kPesNoDecoder);
  EXPECT_TRUE(Listed(audio.handler.operator->()).empty());
  // A stopped handler can be started again, but a second start in a row is refused just as a
  // second stop is.
  EXPECT_EQ(audio.handler->start(), 0u);
  EXPECT_EQ(audio.handler->start(), core::kWrongState);
}

// The audio streams stand in the PMT as 0x114, 0x112, 0x113, while sorting by tag would give
// 0x112, 0x113, 0x114. The recorder must get the first order, so it cannot be fed from the sorted
// list.
TEST(PesHandlers, RecorderGetsEachKindsPidsInPmtOrder) {
  const Bytes pmt = section_test::Gen(PmtSpec(0, {{15, 0x114, 0x12},
                                                  {2, 0x111, 0x00},
                                                  {15, 0x112, 0x10},
                                                  {6, 0x130, 0x30},
                                                  {6, 0x138, 0x38},
                                                  {15, 0x113, 0x11}}));
  ServerRig rig;
  Audio audio(&rig.server);
  Video video(&rig.server);
  Subtitle subtitle(&rig.server);
  TextSuper text(&rig.server);
  // All four handlers share one server and one layer, so a single PMT has to reach each of them.
  std::vector<ICorePesHandlerBase*> all = {audio.operator->(), video.operator->(),
                                           subtitle.operator->(), text.operator->()};
  for (auto* h : all) {
    EXPECT_EQ(h->setPDLayer(&rig.fake), 0u);
    EXPECT_EQ(h->start(), 0u);
  }
  rig.server.setPmtPid(0x1F0);
  rig.send(0x1F0, pmt);
  EXPECT_EQ(rig.fake.recorderPids(1, false), (std::vector<uint16_t>{0x114, 0x112, 0x113}));
  EXPECT_EQ(rig.fake.recorderPids(0, false), (std::vector<uint16_t>{0x111}));
  // Captions and superimposed text both have stream type 6 and no prefecture is set, so these two
  // kinds both hold 0x130 and 0x138.
  EXPECT_EQ(rig.fake.recorderPids(2, false), (std::vector<uint16_t>{0x130, 0x138}));
  EXPECT_EQ(rig.fake.recorderPids(3, false), (std::vector<uint16_t>{0x130, 0x138}));
  for (auto* h : all) {
    EXPECT_EQ(h->stop(), 0u);
    EXPECT_EQ(h->unsetPDLayer(), 0u);
  }
  // Counted after every handler has detached, so a reference to the layer that one of them kept
  // would show here.
  EXPECT_EQ(rig.fake.getRefCount(), 1u + 35u + 1u);
}

TEST(PesHandlers, CaptionUpdateWithoutACurrentCaptionResetsTheLanguages) {
  HandlerRig<Subtitle> rig;
  // The array is input first and output later. It still holds nonzero codes when the PMT arrives,
  // so the zero checked below must have been written by getLanguageInfo.
  TesselCaptionLanguage entries[2] = {{1, 0x6A706E}, {2, 0x656E67}};
  rig.handler.impl()->notifyLanguageInfo(entries, 2);
  unsigned char count = 0;
  ASSERT_EQ(rig.handler->getLanguageInfo(entries, &count), 0u);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(rig.handler->getLanguageInfo(nullptr, &count), core::kPesNoDecoder);
  // Empties the recorder, so that the next comparison sees only what the PMT caused.
  rig.notes.take();
  rig.server.setPmtPid(0x1F0);
  rig.send(0x1F0, section_test::Gen(PmtSpec(0, {{6, 0x130, 0x30}})));
  // Note 0 is the list change and note 1 the language change, in that order; the second comes
  // because no caption is current.
  EXPECT_EQ(rig.notes.take(), (std::vector<Note>{{0, 0, 0}, {1, 0, 0}}));
  ASSERT_EQ(rig.handler->getLanguageInfo(entries, &count), 0u);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(entries[0].iso639LanguageCode, 0u);
  // With a current caption a PMT update posts the list only.
  ASSERT_EQ(rig.handler->setCurrentComponent(rig.handler->getDefaultComponent()), 0u);
  // The stream is the same as before and only the version rises from 0 to 1, which is enough for
  // the list to be posted again.
  rig.send(0x1F0, section_test::Gen(PmtSpec(1, {{6, 0x130, 0x30}})));
  EXPECT_EQ(rig.notes.take(), (std::vector<Note>{{0, 0, 0}}));
  EXPECT_EQ(rig.handler->setNeedsDisplay(false), 0u);
  EXPECT_EQ(rig.handler->setCurrentLanguageByIndex(1), 0u);
}

// Has the hook's signature and behaves like a heap with nothing left.
void* FailingCalloc(size_t, size_t) { return nullptr; }

TEST(PesHandlers, AllocationFailureOfTheListIsOutOfMemoryOfTheHandlers) {
  auto* saved = tessel_base_internal::vector_calloc;
  tessel_base_internal::vector_calloc = &FailingCalloc;
  // create has to succeed even with the failing hook in place: the list is allocated in init, and
  // that is where the failure must be reported.
  CCoreComponentBase* c = CAacAudioPesHandler::create(nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  const uint32_t r = c->init();
  // Put back right after init, so the checks and the cleanup below run with the real allocator.
  tessel_base_internal::vector_calloc = saved;
  EXPECT_EQ(r, core::kPesNoMemory);
  EXPECT_EQ(c->getInterface(), nullptr);  // what init made is gone again
  // fin is called after a failed init too and must cope with what is no longer there; release then
  // drops the reference from create.
  c->fin();
  c->release();
}

TEST(PesHandlers, SetPDLayerTwiceIsRefusedAndMissingObjectsAreReported) {
  zeph::fakepd::FakePdLayer fake;
  Audio audio;
  EXPECT_EQ(audio.impl()->setPDLayer(&fake), 0u);
  // Even the same layer is refused while one is attached; it has to be unset first.
  EXPECT_EQ(audio.impl()->setPDLayer(&fake), core::kPesHeld);
  EXPECT_EQ(audio->setNeedsDisplay(false), 0u);
  EXPECT_EQ(fake.audioDisplayMask() & 1, 0u);
  audio.impl()->unsetPDLayer();
  fake.setMissing(zeph::fakepd::PdObject::kSubtitleDecoder, true);
  Subtitle subtitle;
  // The layer exists but has no subtitle decoder to give. The failed attach is still followed by
  // unsetPDLayer, and the reference count at the end shows that nothing stays behind.
  EXPECT_EQ(subtitle.impl()->setPDLayer(&fake), core::kPesNoDecoder);
  EXPECT_EQ(subtitle->setNeedsDisplay(true), core::kPesNoDecoder);
  subtitle.impl()->unsetPDLayer();
  Video video;
  TesselAudioChannelInfo info = 0;
  EXPECT_EQ(video->getVideoPictureInfo(nullptr), core::kNullInfoArgument);
  EXPECT_EQ(audio->getAudioChannelInfo(nullptr), core::kNullArgument);
  // The layer was unset above, so this call has to work without one.
  EXPECT_EQ(audio->getAudioChannelInfo(&info), 0u);
  EXPECT_EQ(fake.getRefCount(), 1u);
}

// The live stream's order: handlers, then the service; stopped the other way, while the
// layer sends new PMT versions back to back.
// Makes the default component current at every list change, as the engine layer does for
// captions and superimposed text.
void FollowDefault(void* context, IUNotification*) {
  // The context is the handler itself, as passed to addObserver.
  auto* h = static_cast<ICorePesHandlerBase*>(context);
  // The lock spans both calls, so reading the default and making it current are one step for every
  // other thread that takes this lock.
  CLLocker g(h->getLock());
  h->setCurrentComponent(h->getDefaultComponent());
}

// PMTs that move every component's PID keep coming while the handlers and the service start
// and stop, round after round: stopping never hangs, and once a handler's stop has returned
// its decoder holds PID 0xFFFF (a PMT update that ran while the stop waited must not give it
// the moved PID again).
TEST(PesHandlers, StoppingHandlersAndServiceWhilePmtsKeepComingNeverHangs) {
  std::vector<std::string> specs;
  // v & 1 makes neighbouring versions differ in every PID: video is on 0x111 in even versions and
  // 0x112 in odd ones. Going from 31 back to 0 is a change as well.
  for (int v = 0; v < 32; ++v)
    specs.push_back(PmtSpec(v, {{2, 0x111 + (v & 1), 0x00},
                                {15, 0x113 + (v & 1), 0x10},
                                {15, 0x115 + (v & 1), 0x11},
                                {6, 0x130 + (v & 1), 0x30},
                                {6, 0x138 + (v & 1), 0x38}}));
  // The PAT, at index 32, puts program 1024 on PID 496, which is 0x1F0. The test never calls
  // setPmtPid; the service is set to 1024 instead.
  specs.push_back(R"({"kind":"pat","transport_stream_id":1,"programs":[[0,16],[1024,496]]})");
  const auto sections = section_test::GenMany(specs);
  ServerRig rig;
  Audio audio(&rig.server);
  Video video(&rig.server);
  Subtitle subtitle(&rig.server);
  TextSuper text(&rig.server);
  Held<CCoreAribService, ICoreAribService> service(&rig.server);
  std::vector<ICorePesHandlerBase*> handlers = {audio.operator->(), video.operator->(),
                                                subtitle.operator->(), text.operator->()};
  for (auto* h : handlers) ASSERT_EQ(h->setPDLayer(&rig.fake), 0u);
  ASSERT_EQ(service.impl()->setPDLayer(&rig.fake), 0u);
  for (auto* h : {handlers[2], handlers[3]})
    h->getNotificationCenter()->addObserver(&FollowDefault, h,
                                            CCorePesHandlerBase::NOTIFY_COMPONENTS);
  CTesselChannel channel;
  channel.setServiceID(1024);
  AdditionalChannelInformation info{0, 0};
  ASSERT_EQ(service->setService(&channel, &info), 0u);

  std::atomic<bool> done{false};
  std::thread sender([&] {
    int v = 0;
    while (!done.load()) {
      rig.fake.injectSection(0x1F0, sections[v++ % 32]);
      // sections[32] lies outside the modulo above, so the PAT is sent on its own, after every 16
      // PMTs. A service started in a later round therefore gets to see one too.
      if (v % 16 == 0) rig.fake.injectSection(0, sections[32]);
      std::this_thread::yield();
    }
  });
  // The rounds run on a thread of their own, so the test thread can give up waiting if a stop does
  // not return.
  auto run = std::async(std::launch::async, [&] {
    for (int round = 0; round < 200; ++round) {
      for (auto* h : handlers) EXPECT_EQ(h->start(), 0u);
      EXPECT_EQ(service->submit(), 0u);
      EXPECT_EQ(service->start(), 0u);
      // Whether a PMT has come since start depends on timing, so there may be no valid default yet
      // and the result is not checked.
      for (auto* h : handlers) {
        CLLocker g(h->getLock());
        h->setCurrentComponent(h->getDefaultComponent());
      }
      // Only odd rounds yield, which varies how far the updates have got when the stops begin.
      if (round % 2) std::this_thread::yield();
      EXPECT_EQ(service->stop(), 0u);
      EXPECT_EQ(service->unsubmit(), 0u);
      for (auto* h : handlers) EXPECT_EQ(h->stop(), 0u);
      // Checked while the sender is still running, so an update that wrote a PID after stop had
      // returned could be caught.
      EXPECT_EQ(rig.fake.videoPid(), 0xFFFF) << "round " << round;
      EXPECT_EQ(rig.fake.audioPid(), 0xFFFF) << "round " << round;
      EXPECT_EQ(rig.fake.subtitlePid(), 0xFFFF) << "round " << round;
      EXPECT_EQ(rig.fake.textSuperPid(), 0xFFFF) << "round " << round;
    }
  });
  const bool finished = run.wait_for(std::chrono::seconds(240)) == std::future_status::ready;
  // The sender is stopped and joined before the assertion, which may leave the test: destroying a
  // thread that is still joinable ends the program.
  done = true;
  sender.join();
  ASSERT_TRUE(finished) << "stopping hung";
  run.get();
  rig.settle();
  for (auto* h : {handlers[2], handlers[3]})
    h->getNotificationCenter()->removeObserver(&FollowDefault, h,
                                               CCorePesHandlerBase::NOTIFY_COMPONENTS);
  for (auto* h : handlers) EXPECT_EQ(h->unsetPDLayer(), 0u);
  EXPECT_EQ(service.impl()->unsetPDLayer(), 0u);
  // With handlers and service detached, no section filter may be left on the layer.
  EXPECT_TRUE(rig.fake.liveFilters().empty());
}

}  // namespace
}  // namespace core_arib_test

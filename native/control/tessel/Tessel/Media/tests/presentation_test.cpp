// The presentation on the engine layer over a played service: the layer notifications of the
// four handlers in their start order, the caption defaults made current, component lists
// against the caller's capacity, output control, the browser's forwarding between start and
// stop, components without a handler, and objects still held after the layer's finalize.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/Dsmcc/CCoreAribDsmcc.h"
#include "native/control/tessel/CoreArib/PesHandler/CCorePesHandlerBase.h"
#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"
#include "native/control/tessel/Tessel/BML/ITesselBrowser.h"
#include "native/control/tessel/Tessel/Media/CTesselPresentation.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"
#include "native/control/tessel/Tessel/System/tests/layer_rig.h"
#include "tools/fake-pd/testing/fake_pd_testing.h"

namespace layer_test {
namespace {

namespace layer = zeph::layer;
using Bytes = std::vector<uint8_t>;

// One elementary stream of the generated PMT: its stream_type, its PID and the component_tag of
// its stream_identifier descriptor.
struct Es {
  int type, pid, tag;
};

// PAT and the PMT of service 0x400 every 100 ms for a second.
Bytes Service(const std::vector<Es>& streams) {
  // The entries are joined with commas by hand, so an empty list of streams still gives valid
  // JSON. In the mux below, program 1024 is 0x400 with its PMT on PID 496, and the PCR PID 511 is
  // the value the first test looks for in the PMT notification.
  std::string es;
  for (const Es& e : streams)
    es += (es.empty() ? "" : ",") +
          (R"({"stream_type":)" + std::to_string(e.type) + R"(,"pid":)" + std::to_string(e.pid) +
           R"(,"descriptors":[{"kind":"stream_identifier",)"
           R"("component_tag":)" +
           std::to_string(e.tag) + "}]}");
  return zeph::fakepd::testing::Tsgen(
      {"mux", R"({"bitrate":2000000,"duration_ms":1000,"streams":[)"
              R"({"pid":0,"interval_ms":100,"sections":[{"kind":"pat",)"
              R"("transport_stream_id":32736,"programs":[[0,16],[1024,496]]}]},)"
              R"({"pid":496,"interval_ms":100,"sections":[{"kind":"pmt","program_number":1024,)"
              R"("pcr_pid":511,"streams":[)" +
                  es + "]}]}]}"});
}

// Owns the one reference that a query call writes into p and gives it back at the end of the
// scope; p stays null when the query failed. It must not be copied, since each copy would release
// the same reference.
template <class T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p) p->release();
  }
  T* operator->() const { return p; }
};

// Takes all five interfaces at once. The references keep the components alive independently of the
// presentation, which the last test depends on.
struct Presentation {
  Ref<ITesselAudio> audio;
  Ref<ITesselVideo> video;
  Ref<ITesselSubtitle> subtitle;
  Ref<ITesselTextSuper> text_super;
  Ref<ITesselBrowser> browser;
  explicit Presentation(ITesselPresentation* p) {
    EXPECT_EQ(p->queryAudioInterface(&audio.p), 0);
    EXPECT_EQ(p->queryVideoInterface(&video.p), 0);
    EXPECT_EQ(p->querySubtitleInterface(&subtitle.p), 0);
    EXPECT_EQ(p->queryTextSuperInterface(&text_super.p), 0);
    EXPECT_EQ(p->queryBrowserInterface(&browser.p), 0);
  }
};

// Checks the number, order, value and sender of the list notifications for one PMT with caption
// streams and one without.
TEST(TesselPresentation, APlayedPmtIsNotifiedInTheHandlersStartOrder) {
  const struct {
    const char* name;
    std::vector<Es> streams;
    uint32_t captions, superimposes;
    uint16_t subtitle_pid, text_super_pid;
  } cases[] = {
      {"two captions and a superimpose",
       {{2, 0x111, 0x00},
        {15, 0x113, 0x11},
        {15, 0x112, 0x10},
        {6, 0x131, 0x31},
        {6, 0x130, 0x30},
        {6, 0x138, 0x38}},
       3,
       3,
       0x130,
       0x138},  // both handlers list every stream of type 6
      {"no caption streams", {{2, 0x111, 0x00}, {15, 0x112, 0x10}}, 0, 0, 0xFFFF, 0xFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LayerRig rig;
    Presentation p(rig.layer->getPresentation());
    TesselComponent component;
    EXPECT_EQ(p.audio->getDefaultComponent(&component), layer::kNoCurrent);  // no PMT yet
    rig.startRun(Service(c.streams), 0x400);
    // The superimpose list is the last of the four expected, so once it has arrived the others
    // have been posted as well.
    ASSERT_TRUE(rig.notes.await(TesselNotificationType_TextSuperComponents));
    rig.drain();
    // The list notifications; the caption handlers may also report language changes, and
    // the stream information the PMT taken (with the PCR PID) and the parental rate.
    std::vector<Note> notes;
    // Assigned anew at each PmtTaken note, so the last one decides; it must carry the PCR PID 511.
    bool pmt_taken = false;
    for (const Note& n : rig.notes.take()) {
      if (n.type == TesselNotificationType_PmtTaken) pmt_taken = n.value == 511;
      // Keeps types 12, 14, 16 and 18, the four component lists, and drops the odd types between
      // them.
      if (n.type % 2 == 0 && n.type >= 12 && n.type <= 18) notes.push_back(n);
    }
    EXPECT_TRUE(pmt_taken);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (const Note& n : notes) seen.push_back({n.type, n.value});
    // Audio (14) comes before video (12). Both post their list without a value, seen here as
    // 0xFFFFFFFF, while the caption components post the list size: 3 for the three streams of type
    // 6, or 0 when there are none.
    EXPECT_EQ(seen,
              (std::vector<std::pair<uint32_t, uint32_t>>{
                  {14, 0xFFFFFFFF}, {12, 0xFFFFFFFF}, {16, c.captions}, {18, c.superimposes}}));
    ASSERT_EQ(notes.size(), 4u);
    // The comparison holds only because the components set the sender to their interface address,
    // the same pointer the query returned.
    EXPECT_EQ(notes[0].sender, static_cast<const void*>(p.audio.p));
    EXPECT_EQ(notes[1].sender, static_cast<const void*>(p.video.p));
    EXPECT_EQ(notes[2].sender, static_cast<const void*>(p.subtitle.p));
    EXPECT_EQ(notes[3].sender, static_cast<const void*>(p.text_super.p));
    // The caption defaults went to the decoders without any call of ours.
    EXPECT_EQ(rig.fake.subtitlePid(), c.subtitle_pid);
    EXPECT_EQ(rig.fake.textSuperPid(), c.text_super_pid);
  }
}

// Follows the audio component from list to default to current choice, then repeats the short way
// for video and ends with the outputs switched on and off.
TEST(TesselPresentation, ComponentListsDefaultsAndTheCurrentComponent) {
  LayerRig rig;
  Presentation p(rig.layer->getPresentation());
  rig.startRun(Service({{2, 0x111, 0x00},
                        {15, 0x114, 0x12},
                        {15, 0x112, 0x10},
                        {15, 0x113, 0x11},
                        {6, 0x130, 0x30}}),
               0x400);
  ASSERT_TRUE(rig.notes.await(TesselNotificationType_AudioComponents));
  rig.drain();

  TesselComponent list[4];
  // 99 is a marker: it must survive the call that fails for lack of room.
  unsigned int count = 99;
  // The PMT has three audio streams, one more than the capacity of 2.
  EXPECT_EQ(p.audio->getComponentList(list, 2, &count), layer::kTooSmall);
  EXPECT_EQ(count, 99u);
  EXPECT_EQ(list[0].pid, 0xFFFF);  // nothing written
  EXPECT_EQ(p.audio->getComponentList(nullptr, 4, &count), layer::kNullArgument);
  EXPECT_EQ(p.audio->getComponentList(list, 4, nullptr), layer::kNullArgument);
  // A capacity equal to the number of components is enough.
  ASSERT_EQ(p.audio->getComponentList(list, 3, &count), 0);
  ASSERT_EQ(count, 3u);
  // The PMT gives the audio streams in the tag order 0x12, 0x10, 0x11; the list comes back in
  // ascending tag order, with each PID still beside its tag.
  const int tags[] = {0x10, 0x11, 0x12}, pids[] = {0x112, 0x113, 0x114};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i].componentTag, tags[i]);
    EXPECT_EQ(list[i].pid, pids[i]);
    EXPECT_EQ(list[i].mediaType, 15u);
    // The generated streams carry no descriptor other than the stream_identifier, and the quality
    // level reads -1.
    EXPECT_EQ(list[i].qualityLevel, -1);
  }
  TesselComponent d;
  ASSERT_EQ(p.audio->getDefaultComponent(&d), 0);
  EXPECT_EQ(d.componentTag, 0x10);
  EXPECT_EQ(p.audio->getDefaultComponent(nullptr), layer::kNullArgument);

  // Nothing is current until the caller chooses; the choice reaches the decoder.
  TesselComponent current;
  // The call succeeds although nothing was chosen; PID 0xFFFF is what shows it.
  ASSERT_EQ(p.audio->getCurrentComponent(&current), 0);
  EXPECT_EQ(current.pid, 0xFFFF);
  // list[1] is tag 0x11 on PID 0x113, deliberately not the default 0x10, so the later checks
  // cannot pass on the default alone.
  EXPECT_EQ(p.audio->setCurrentComponent(&list[1]), 0);
  ASSERT_EQ(p.audio->getCurrentComponent(&current), 0);
  EXPECT_EQ(current.componentTag, 0x11);
  EXPECT_EQ(current.pid, 0x113);
  EXPECT_EQ(rig.fake.audioPid(), 0x113);
  EXPECT_EQ(p.audio->setCurrentComponent(nullptr), layer::kNullArgument);

  // This overwrites list[0], which from here on describes the video stream on PID 0x111.
  ASSERT_EQ(p.video->getComponentList(list, 1, &count), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(p.video->setCurrentComponent(&list[0]), 0);
  EXPECT_EQ(rig.fake.videoPid(), 0x111);
  CTesselVideoPictureInfo picture;
  EXPECT_EQ(p.video->getVideoPictureInfo(&picture), 0);
  EXPECT_EQ(p.video->getVideoPictureInfo(nullptr), layer::kNullArgument);
  TesselAudioChannelInfo channels = 7;
  EXPECT_EQ(p.audio->getAudioChannelInfo(&channels), 0);

  // Presentation on and off reaches both outputs.
  const uint32_t audio_mask = rig.fake.audioDisplayMask(), video_mask = rig.fake.videoDisplayMask();
  // The masks are compared with their values from before the start, so the test does not depend on
  // which bits an output uses.
  EXPECT_EQ(rig.layer->getPresentation()->startPresentation(), 0);
  EXPECT_NE(rig.fake.audioDisplayMask(), audio_mask);
  EXPECT_NE(rig.fake.videoDisplayMask(), video_mask);
  EXPECT_EQ(rig.layer->getPresentation()->stopPresentation(), 0);
  EXPECT_EQ(rig.fake.audioDisplayMask(), audio_mask);
  EXPECT_EQ(rig.fake.videoDisplayMask(), video_mask);
}

// observe starts audio first and ends at the first failure, so the video output must stay
// untouched.
TEST(TesselPresentation, AnAudioOutputFailureStopsThePresentationBeforeVideo) {
  LayerRig rig(nullptr, false);
  ASSERT_EQ(rig.layer->initialize(0), 0);
  // Marked missing before the fake is given to the layer, so the layer never sees an audio output
  // control.
  rig.fake.setMissing(zeph::fakepd::PdObject::kAudioOutControl, true);
  ASSERT_EQ(rig.layer->setPDLayer(&rig.fake), 0);
  ITesselPresentation* p = rig.layer->getPresentation();
  // The handler's code arrives unchanged, because only the video component adds bits to a failure.
  EXPECT_EQ(p->startPresentation(), static_cast<long>(zeph::core::kPesNoDecoder));
  EXPECT_EQ(rig.fake.videoDisplayMask(), 0u);
}

// A handler missing from the core leaves its component without one: kept by the
// presentation, it answers instead of calling through a null handler.
// Built alone over a core without the audio handler (the layer's streams need every handler).
TEST(TesselPresentation, AComponentWithoutItsHandlerAnswersNoHandler) {
  UseTable(&CAacAudioPesHandler::create);
  ICoreFactory* factory = TableFactory(0);
  ASSERT_EQ(factory->initialize(), 0u);
  CUNotificationCenter center;
  center.initialize(kTesselNotificationTypeCount, 0);
  auto* presentation = new CTesselPresentation(nullptr);
  // Succeeds despite the missing audio handler: the media components' results are ignored and the
  // browser's result is returned.
  ASSERT_EQ(presentation->initialize(factory, &center), 0);
  {
    // The inner scope gives the component references back before the presentation is finalized.
    Presentation p(presentation);
    TesselComponent c;
    unsigned int count = 0;
    TesselAudioChannelInfo info = 0;
    // The calls run while the table is being built, from top to bottom. Start and stop give
    // kNoHandler as well, because audio comes first in the sequence and its failure is the result.
    const std::pair<const char*, long> cases[] = {
        {"getAudioChannelInfo", p.audio->getAudioChannelInfo(&info)},
        {"getComponentList", p.audio->getComponentList(&c, 1, &count)},
        {"getCurrentComponent", p.audio->getCurrentComponent(&c)},
        {"getDefaultComponent", p.audio->getDefaultComponent(&c)},
        {"startPresentation", presentation->startPresentation()},
        {"stopPresentation", presentation->stopPresentation()},
    };
    for (auto& [name, r] : cases) EXPECT_EQ(r, layer::kNoHandler) << name;
    // The two setters have their own code for a missing handler.
    EXPECT_EQ(p.audio->setCurrentComponent(&c), layer::kMissing);
    EXPECT_EQ(p.audio->setDualMono(0), layer::kMissing);
    // The other components are whole.
    EXPECT_EQ(p.video->getDefaultComponent(&c), layer::kNoCurrent);
  }
  // The order matters: the components are detached first, then the core is shut down, and only
  // then does the last release free them. A result of 0 proves that nothing else held the
  // presentation.
  presentation->finalize();
  factory->finalize();
  EXPECT_EQ(presentation->release(), 0u);
  factory->release();
}

// Describes one DII section for the generator; only the transaction id varies. Its single module
// of 8 bytes with a block size of 4 makes two blocks.
std::string Dii(unsigned transaction) {
  return R"({"kind":"dii_section","message":{"kind":"dii","transaction_id":)" +
         std::to_string(transaction) +
         R"(,"download_id":9,"block_size":4,"modules":[{"module_id":1,"module_size":8,)"
         R"("module_version":1}]}})";
}

// Injects one DII before the browser is started, one while it runs and one after it has stopped;
// only the middle one may produce a notification.
TEST(TesselBrowser, ForwardsCarouselNotificationsOnlyWhileStarted) {
  constexpr unsigned short kPid = 0x0401;
  // Three different transaction ids, so that each injected section differs from the one before it.
  const auto dii = section_test::GenMany({Dii(2), Dii(4), Dii(6)});
  LayerRig rig;
  Presentation p(rig.layer->getPresentation());
  IPDStreamer* streamer = nullptr;
  rig.fake.queryIPDStreamer(&streamer);
  streamer->start();
  auto* dsmcc = Find<ICoreAribDsmcc>(rig.factory(), 15);
  ASSERT_NE(dsmcc, nullptr);
  // The carousel runs; the browser is not started.
  ASSERT_EQ(dsmcc->start(), 0u);
  ASSERT_EQ(p.browser->subscribe(kPid), 0);
  rig.fake.injectSection(kPid, dii[0]);
  rig.drain();
  unsigned int size = 0;
  // The carousel has taken the section although the browser is not started, so it can already be
  // read through the browser; just the notification is held back.
  ASSERT_EQ(p.browser->getDsmccDiiSize(&size, kPid), 0);
  EXPECT_EQ(size, dii[0].size());
  Bytes copy(size);
  // length goes in as the room in the buffer, here exactly the size reported above.
  unsigned int length = size;
  ASSERT_EQ(p.browser->copyDsmccDiiData(copy.data(), &length, kPid), 0);
  EXPECT_EQ(copy, dii[0]);
  EXPECT_TRUE(rig.notes.take().empty());

  p.browser->start();  // the carousel runs already: its answer is the carousel's
  rig.fake.injectSection(kPid, dii[1]);
  ASSERT_TRUE(rig.notes.await(TesselNotificationType_DataDii));
  rig.drain();
  const auto notes = rig.notes.take();
  ASSERT_EQ(notes.size(), 1u);
  // Pins the numeric value of the DataDii type, which the await above used by name; the value of
  // the note is the PID of the section.
  EXPECT_EQ(notes[0].type, 31u);
  EXPECT_EQ(notes[0].value, kPid);
  EXPECT_EQ(notes[0].sender, static_cast<const void*>(p.browser.p));

  EXPECT_EQ(p.browser->stop(), 0);
  // The carousel is started again directly, so the silence that follows is due to the stopped
  // browser and not to an idle carousel.
  ASSERT_EQ(dsmcc->start(), 0u);
  rig.fake.injectSection(kPid, dii[2]);
  rig.drain();
  EXPECT_TRUE(rig.notes.take().empty());
  dsmcc->stop();
  streamer->stop();
  streamer->release();
}

// Objects the caller still holds after the layer's finalize answer as detached.
TEST(TesselPresentation, HeldObjectsOutliveTheLayersFinalize) {
  LayerRig rig;
  CTesselPresentation* presentation = rig.layer->getPresentation();
  // This extra reference keeps the presentation usable after the layer has dropped its own in
  // finalize.
  presentation->addRef();
  Presentation p(presentation);
  rig.startRun(Service({{2, 0x111, 0x00}, {15, 0x112, 0x10}}), 0x400, true);
  ASSERT_TRUE(rig.notes.await(TesselNotificationType_AudioComponents));
  rig.running = false;  // torn down while the run goes on
  EXPECT_EQ(rig.layer->finalize(), 0);
  ITesselBrowser* browser = nullptr;
  // finalize has cleared the members, so a new query finds no component and sets the pointer to
  // null.
  EXPECT_EQ(presentation->queryBrowserInterface(&browser), layer::kMissing);
  EXPECT_EQ(browser, nullptr);
  TesselComponent c;
  // The references in p were taken earlier and still reach live components, which answer as
  // detached because their handler is gone.
  EXPECT_EQ(p.audio->getDefaultComponent(&c), layer::kNoHandler);
  EXPECT_EQ(p.browser->start(), layer::kNoHandler);
  unsigned char count = 0;
  TesselCaptionLanguage languages[2];
  EXPECT_EQ(p.subtitle->getLanguageInfo(languages, &count), layer::kNoHandler);
  // 0 shows that this was the last reference. The components survive even this, since p releases
  // them only at the end of the test.
  EXPECT_EQ(presentation->release(), 0u);
}

}  // namespace
}  // namespace layer_test

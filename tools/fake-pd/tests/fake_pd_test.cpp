// The fake platform-device layer: its section gathering against libdvbpsi's, and what it
// delivers, refuses and records for the engine.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "fake_pd_layer.h"
#include "native/control/PD/common/PdResult.h"
#include "section_assembler.h"
#include "tools/fake-pd/testing/fake_pd_testing.h"

namespace zeph::fakepd {
namespace {

using testing::Bytes;
using testing::DvbpsiGather;
using testing::Tsgen;

// Builds the generator's JSON for a PAT. PIDs are written in decimal, so Pat(1, 2) lists
// [1,256],[2,257].
std::string Pat(int version, int programs) {
  std::string list;
  for (int i = 0; i < programs; ++i)
    list += (i ? "," : "") + std::string("[") + std::to_string(i + 1) + "," +
            std::to_string(0x100 + i) + "]";
  return R"({"kind":"pat","transport_stream_id":1,"version":)" + std::to_string(version) +
         R"(,"programs":[)" + list + "]}";
}

// Builds the JSON for a PMT whose size grows by 8 bytes a stream (5 for the entry, 3 for its
// descriptor). With 60 streams that is 480 + 16 = 496 bytes, too long for two packets of 184
// payload bytes.
std::string Pmt(int version, int streams) {
  std::string list;
  for (int i = 0; i < streams; ++i)
    list += (i ? "," : "") + std::string(R"({"stream_type":6,"pid":)") + std::to_string(0x200 + i) +
            R"(,"descriptors":[{"kind":"stream_identifier","component_tag":)" + std::to_string(i) +
            "}]}";
  return R"({"kind":"pmt","program_number":1,"pcr_pid":511,"version":)" + std::to_string(version) +
         R"(,"streams":[)" + list + "]}";
}

// Runs a fresh assembler over one PID, so no state carries over between calls. The PID is checked
// here because push does not look at it, and each section is copied inside the sink because the
// assembler clears its buffer right after the call.
std::vector<Bytes> Assemble(const Bytes& ts, uint16_t pid, uint64_t* dropped = nullptr) {
  SectionAssembler a;
  std::vector<Bytes> out;
  for (size_t pos = 0; pos + 188 <= ts.size(); pos += 188) {
    const uint8_t* p = ts.data() + pos;
    if ((((p[1] & 0x1F) << 8) | p[2]) != pid) continue;
    a.push(p, [&](const uint8_t* s, size_t n) { out.emplace_back(s, s + n); });
  }
  if (dropped) *dropped = a.dropped();
  return out;
}

// Takes the stream by value, so the caller's copy stays whole. The index counts packets from 0 and
// must name one that exists.
Bytes DropPacket(Bytes ts, size_t index) {
  ts.erase(ts.begin() + static_cast<std::ptrdiff_t>(index * 188),
           ts.begin() + static_cast<std::ptrdiff_t>((index + 1) * 188));
  return ts;
}

// Joins the bytes as they are; continuity counters are not renumbered, which is what leaves a
// break at the joint.
Bytes Concat(std::vector<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(SectionAssembler, EqualsLibdvbpsiOnSplitPackedStuffedAndBrokenStreams) {
  // Split: 60-stream PMTs (about 500 bytes, three packets each); packed: small PATs back to
  // back, several starting in one packet; stuffed: one section per packet start.
  const Bytes split = Tsgen({"ts", "--pid", "0x1f0", Pmt(1, 60), Pmt(2, 60), Pmt(3, 60)});
  const Bytes packed = Tsgen({"ts", "--pid", "0x1f0", "--pack", Pat(1, 3), Pat(2, 40), Pat(3, 1),
                              Pmt(4, 30), Pat(4, 2), Pat(5, 2), Pat(6, 2), Pmt(5, 2)});
  const Bytes stuffed = Tsgen({"ts", "--pid", "0x1f0", Pat(7, 2), Pmt(6, 1), Pat(8, 5)});
  struct Case {
    const char* name;
    Bytes ts;
    size_t expected;  // sections both must find
  } cases[] = {
      {"split", split, 3},
      {"packed", packed, 8},
      {"stuffed", stuffed, 3},
      // A packet inside the second PMT is lost: that section goes, the others stay.
      {"gap inside a split section", DropPacket(split, 4), 2},
      // Sections that continue across the joint of two runs whose counters do not follow.
      {"two runs", Concat({packed, stuffed}), 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ours = Assemble(c.ts, 0x1F0);
    const auto theirs = DvbpsiGather(c.ts, 0x1F0);
    // Checking the reference against a fixed count keeps two equally wrong results, such as two
    // empty ones, from passing.
    EXPECT_EQ(theirs.size(), c.expected);
    // Must stop the test on a mismatch, because the loop below indexes both lists by the same i.
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i]) << "section " << i;
  }
}

// An observer that keeps what it is handed.
class Collector : public IPDFilterObserver {
 public:
  // Called on the layer's thread while the test thread may be reading, hence the mutex. The bytes
  // are copied, so nothing here depends on how long data stays valid.
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* data,
                  unsigned int length) override {
    std::lock_guard<std::mutex> g(mutex);
    sections.emplace_back(data, data + length);
    filters.push_back(filter);
    return 0;
  }
  // Returns a copy and leaves the collected sections in place, so it can be called repeatedly.
  std::vector<Bytes> taken() {
    std::lock_guard<std::mutex> g(mutex);
    return sections;
  }
  std::mutex mutex;
  std::vector<Bytes> sections;
  std::vector<const IPDSectionFilter*> filters;
};

// Holds a layer with the two objects most tests need. The destructor body runs before the layer
// member is destroyed, so both references are given back while the layer still exists.
struct Layer {
  FakePdLayer layer;
  IPDSectionDemuxer* demux = nullptr;
  IPDStreamer* streamer = nullptr;
  Layer() {
    layer.queryIPDSectionDemuxer(&demux);
    layer.queryIPDStreamer(&streamer);
  }
  ~Layer() {
    streamer->release();
    demux->release();
  }
  IPDSectionFilter* filter(IPDFilterObserver* o, uint8_t table_id) {
    // The mask is 0xFF for byte 0 and zero for the other 15, so table_id is the one byte meant to
    // select. Every filter is created with the PMT type, even those for table 0, and the tests
    // still expect PATs through them.
    uint8_t match[16] = {table_id}, mask[16] = {0xFF}, mode[16] = {0xFF};
    IPDSectionFilter* f = nullptr;
    // ASSERT_EQ cannot be used in a function that returns a value; after a failure the caller may
    // get a null filter.
    EXPECT_EQ(demux->createFilter(o, match, mask, mode, TesselSectionType_PMT, &f), 0u);
    return f;
  }
};

TEST(FakePdLayer, DeliversOnlyToStartedAttachedFiltersOfThePidAndTableWhileStreaming) {
  // PID 0x1F0 carries PATs (table 0) and PMTs (table 2); PID 0x1F1 carries PMTs only.
  const Bytes a = Tsgen({"ts", "--pid", "0x1f0", "--pack", Pat(1, 2), Pmt(1, 3), Pat(2, 2)});
  const Bytes b = Tsgen({"ts", "--pid", "0x1f1", Pmt(2, 4)});
  const Bytes ts = Concat({a, b});
  // Holds all three sections of PID 0x1F0 in stream order, PAT, PMT, PAT, so index 1 is the PMT.
  const auto pmts = DvbpsiGather(a, 0x1F0);
  ASSERT_EQ(pmts.size(), 3u);

  // Each case changes one condition against the first. On PID 0x1F0 table 2 occurs once and table
  // 0 twice; on 0x1F1 table 2 occurs once.
  struct Case {
    const char* name;
    bool start_filter, stream, stop_before;
    uint16_t pid;
    uint8_t table_id;
    size_t expected;
  } cases[] = {
      {"started, streaming", true, true, false, 0x1F0, 0x02, 1},
      {"other table_id", true, true, false, 0x1F0, 0x00, 2},
      {"other PID", true, true, false, 0x1F1, 0x02, 1},
      {"not started", false, true, false, 0x1F0, 0x02, 0},
      {"not streaming", true, false, false, 0x1F0, 0x02, 0},
      {"stopped before streaming", true, true, true, 0x1F0, 0x02, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layer l;
    // No tune call follows, so the stream is registered under frequency 0 and expected to play
    // from there.
    l.layer.setStream(0, ts);
    Collector got;
    IPDSectionFilter* f = l.filter(&got, c.table_id);
    // The filter is started before the stream, so no section can pass before it is registered.
    if (c.start_filter) {
      EXPECT_EQ(l.demux->startFilter(f, c.pid, false), 0u);
    }
    if (c.stop_before) {
      EXPECT_EQ(l.demux->stopFilter(f), 0u);
    }
    if (c.stream) {
      EXPECT_EQ(l.streamer->start(), 0u);
    }
    // Delivery happens on another thread, so a count of 0 proves something only after this wait.
    // It must also succeed in the case that never streams.
    ASSERT_TRUE(l.layer.waitIdle(5000));
    EXPECT_EQ(got.taken().size(), c.expected);
    for (auto* seen : got.filters) EXPECT_EQ(seen, f);
    // Singles out the first case, where the one section delivered must be the PMT byte for byte.
    if (c.expected == 1 && c.pid == 0x1F0) {
      EXPECT_EQ(got.taken()[0], pmts[1]);
    }
    l.streamer->stop();
    // got was declared after l and so is destroyed before it; the filter created with that
    // observer has to go first.
    EXPECT_EQ(l.demux->destroyFilter(f), 0u);
  }
}

TEST(FakePdLayer, StopWhileStreamingDetachesAndDestroyGoesToDisposal) {
  Layer l;
  Collector got;
  IPDSectionFilter* f = l.filter(&got, 0x00);
  ASSERT_EQ(l.demux->startFilter(f, 0, false), 0u);
  EXPECT_TRUE(l.layer.sectionFilteringActive());
  ASSERT_EQ(l.streamer->start(), 0u);
  ASSERT_EQ(l.demux->stopFilter(f), 0u);
  auto filters = l.layer.liveFilters();
  ASSERT_EQ(filters.size(), 1u);
  // Stopping during streaming leaves the filter registered on its PID and just cuts off its
  // observer.
  EXPECT_TRUE(filters[0].started);
  EXPECT_FALSE(filters[0].attached);
  EXPECT_FALSE(l.layer.sectionFilteringActive());  // the active table is empty
  // A PAT on PID 0 matches the filter in both PID and table_id, so silence here can come only from
  // the detachment.
  l.layer.injectSection(0, Tsgen({"section", Pat(1, 1)}));
  ASSERT_TRUE(l.layer.waitIdle(5000));
  EXPECT_TRUE(got.taken().empty());
  ASSERT_EQ(l.demux->destroyFilter(f), 0u);
  EXPECT_TRUE(l.layer.liveFilters().empty());
  // The filter leaves the live list at once but is deleted on the disposal thread, so filterCount
  // is read after this wait.
  EXPECT_TRUE(l.layer.waitDisposed(5000));
  EXPECT_EQ(l.layer.filterCount(), 0u);
}

TEST(FakePdLayer, ActiveTableOfSixtyFourAndSectionFilteringBeginAndEnd) {
  Layer l;
  Collector got;
  std::vector<IPDSectionFilter*> filters;
  for (int i = 0; i < 65; ++i) {
    filters.push_back(l.filter(&got, 0x00));
    // Uses PIDs 0 to 64. The 65th start must also return 0, although the table has no room for it.
    ASSERT_EQ(l.demux->startFilter(filters.back(), static_cast<unsigned short>(i), false), 0u);
  }
  // Filtering begins when the table gets its first entry; the later starts do not count again.
  EXPECT_EQ(l.layer.sectionFilteringStarts(), 1u);
  // The 65th is started but not in the table: the 64 recorded ones end filtering.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(l.demux->stopFilter(filters[i]), 0u);
  EXPECT_FALSE(l.layer.sectionFilteringActive());
  // The table had become empty, so this start begins filtering a second time.
  ASSERT_EQ(l.demux->startFilter(filters[0], 0, false), 0u);
  EXPECT_EQ(l.layer.sectionFilteringStarts(), 2u);
  for (auto* f : filters) l.demux->destroyFilter(f);
}

TEST(FakePdLayer, DemuxerRefusalsAndSettings) {
  Layer l;
  Collector got;
  uint8_t a[16] = {};
  // Starts as a non-null dummy, never dereferenced, to show that a refused createFilter sets the
  // output to null.
  IPDSectionFilter* f = reinterpret_cast<IPDSectionFilter*>(1);
  EXPECT_EQ(l.demux->createFilter(nullptr, a, a, a, TesselSectionType_PAT, &f), pd::kBadArgument);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(l.demux->createFilter(&got, a, nullptr, a, TesselSectionType_PAT, &f),
            pd::kBadArgument);
  EXPECT_EQ(l.demux->createFilter(&got, a, a, a, static_cast<TesselSectionType>(35), &f),
            pd::kBadArgument);
  EXPECT_EQ(l.layer.filterCount(), 0u);
  EXPECT_EQ(l.demux->startFilter(nullptr, 0, false), pd::kBadArgument);
  EXPECT_EQ(l.demux->stopFilter(nullptr), pd::kBadArgument);
  EXPECT_EQ(l.demux->destroyFilter(nullptr), pd::kBadArgument);
  bool crc = true;
  EXPECT_EQ(l.demux->getCrcCheckCapability(&crc), pd::kNotSupported);
  // The null pointer is reported ahead of the missing support, so the two calls give different
  // codes.
  EXPECT_EQ(l.demux->getCrcCheckCapability(nullptr), pd::kBadArgument);
  unsigned ms = 0;
  EXPECT_EQ(l.demux->getSectionTimeout(ms), 0u);
  EXPECT_EQ(ms, 7000u);
  l.layer.setSectionTimeout(200);
  l.demux->getSectionTimeout(ms);
  EXPECT_EQ(ms, 200u);
  // A PCR PID is taken only while streaming; clearing it always.
  EXPECT_EQ(l.demux->setPcrPid(0x1FF), 0u);
  // setPcrPid returned 0 although the PID was dropped, so the read-back is the real check. 0xFFFF
  // stands for no PID.
  EXPECT_EQ(l.layer.pcrPid(), 0xFFFF);
  l.streamer->start();
  l.demux->setPcrPid(0x1FF);
  EXPECT_EQ(l.layer.pcrPid(), 0x1FF);
  l.streamer->stop();
  l.demux->setPcrPid(0xFFFF);
  EXPECT_EQ(l.layer.pcrPid(), 0xFFFF);
}

TEST(FakePdLayer, TunerModesStreamsLockAndLevel) {
  FakePdLayer layer;
  layer.setStream(473142857, Tsgen({"ts", "--pid", "0", Pat(1, 1)}), true, 77);
  layer.setStream(479142857, Tsgen({"ts", "--pid", "0", Pat(2, 1)}), false, 12);
  IPDTuner* tuner = nullptr;
  ASSERT_EQ(layer.queryIPDTuner(&tuner), 0u);
  // Types 0 to 3 map to modes 1, 8, 2 and 4; type 4 is refused. Lock and level belong to the
  // frequency, not the type.
  struct Case {
    uint32_t type, frequency;
    uint32_t result, mode;
    bool locked;
    unsigned level;
  } cases[] = {
      {0, 473142857, 0, 1, true, 77},
      {1, 479142857, 0, 8, false, 12},
      {2, 473142857, 0, 2, true, 77},
      {3, 500000000, 0, 4, false, 0},  // nothing mapped there
      {4, 473142857, pd::kBadArgument, 0, false, 0},
  };
  // Counts accepted tunes only, to match the layer's history, which gains one entry for each.
  size_t tuned = 0;
  for (const auto& c : cases) {
    PdChannel ch{c.type, c.frequency, 0x7FE0, 0x400};
    EXPECT_EQ(tuner->setChannel(&ch, false), c.result);
    if (c.result != 0) continue;
    ++tuned;
    ASSERT_EQ(layer.tunedChannels().size(), tuned);
    EXPECT_EQ(layer.tunedChannels().back().mode, c.mode);
    // Both values start out wrong on purpose, so a getter that returns 0 without writing its
    // output fails the test.
    bool locked = !c.locked;
    unsigned level = 999;
    EXPECT_EQ(tuner->getSynchronous(locked), 0u);
    EXPECT_EQ(tuner->getIntensity(&level), 0u);
    EXPECT_EQ(locked, c.locked) << c.frequency;
    EXPECT_EQ(level, c.level) << c.frequency;
  }
  EXPECT_EQ(tuner->setChannel(nullptr, false), pd::kBadArgument);
  EXPECT_EQ(tuner->getIntensity(nullptr), pd::kBadArgument);
  tuner->release();
  EXPECT_EQ(layer.getRefCount(), 1u);
}

TEST(FakePdLayer, DecodersRecorderAndOutputControls) {
  FakePdLayer layer;
  IPDVideoDecoder* video = nullptr;
  IPDAudioDecoder* audio = nullptr;
  IPDSubtitleDecoder* subtitle = nullptr;
  IPDTextSuperDecoder* super = nullptr;
  IPDRecorder* recorder = nullptr;
  IPDStreamer* streamer = nullptr;
  IPDVideoOutControl* vout = nullptr;
  IPDAudioOutControl* aout = nullptr;
  layer.queryIPDVideoDecoder(2, &video);
  layer.queryIPDAudioDecoder(0x0F, &audio);
  layer.queryIPDSubtitleDecoder(&subtitle);
  layer.queryIPDTextSuperDecoder(&super);
  layer.queryIPDRecorder(&recorder);
  layer.queryIPDStreamer(&streamer);
  layer.queryIPDVideoOutControl(&vout);
  layer.queryIPDAudioOutControl(&aout);
  // One reference from construction plus one for each of the eight objects queried.
  EXPECT_EQ(layer.getRefCount(), 9u);

  // A PID other than 0xFFFF is dropped while not streaming.
  EXPECT_EQ(video->setPid(0x111), 0u);
  EXPECT_EQ(layer.videoPid(), 0xFFFF);
  streamer->start();
  video->setPid(0x111);
  audio->setPid(0x112);
  subtitle->setPid(0x130);
  super->setPid(0x138);
  EXPECT_EQ(layer.videoPid(), 0x111);
  EXPECT_EQ(layer.audioPid(), 0x112);
  EXPECT_EQ(layer.subtitlePid(), 0x130);
  EXPECT_EQ(layer.textSuperPid(), 0x138);
  streamer->stop();
  // Clearing works after the stop, unlike setting a PID, so a decoder can be released from its PID
  // at that point.
  video->setPid(0xFFFF);
  EXPECT_EQ(layer.videoPid(), 0xFFFF);

  unsigned short pids[] = {0x111, 0x112};
  EXPECT_EQ(recorder->start(), pd::kNotSupported);
  // The first argument is the number of PIDs to take: 0 is accepted with a valid array, 2 takes
  // both, and 1 takes just 0x111.
  EXPECT_EQ(recorder->setVideoPid(0, pids), 0u);
  EXPECT_EQ(recorder->setAudioPid(2, pids), 0u);
  // Chooses the recorder client for the lists that follow. The audio list set before stays with
  // the other client, and the DSM-CC list must show up under one_segment alone.
  layer.setOneSegment(true);
  EXPECT_EQ(recorder->setDsmccPid(1, pids), 0u);
  EXPECT_EQ(layer.recorderPids(1, false), (std::vector<uint16_t>{0x111, 0x112}));
  EXPECT_EQ(layer.recorderPids(4, true), (std::vector<uint16_t>{0x111}));
  EXPECT_TRUE(layer.recorderPids(4, false).empty());
  layer.setRecorderClients(false);
  EXPECT_EQ(recorder->setSubtitlePid(1, pids), pd::kNoClient);

  vout->setNeedsDisplay(IPDVideoOutControl::CONTROL_PARENTAL, true);
  vout->setNeedsDisplay(IPDVideoOutControl::CONTROL_COMPONENT, true);
  vout->setNeedsDisplay(IPDVideoOutControl::CONTROL_PARENTAL, false);
  aout->setNeedsDisplay(IPDAudioOutControl::CONTROL_PARENTAL, true);
  // Clearing parental leaves the component bit, which is 1 here. Each control has its own
  // numbering: parental alone on the audio side gives 4.
  EXPECT_EQ(layer.videoDisplayMask(), 1u);
  EXPECT_EQ(layer.audioDisplayMask(), 4u);

  // The list type is spelled out because the pointers have different classes and share only the
  // base. Eight releases bring the count from 9 back to 1.
  for (IPDUnknown* u : std::initializer_list<IPDUnknown*>{video, audio, subtitle, super, recorder,
                                                          streamer, vout, aout})
    u->release();
  EXPECT_EQ(layer.getRefCount(), 1u);
}

}  // namespace
}  // namespace zeph::fakepd

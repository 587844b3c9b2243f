// One contract for every platform-device layer the engine may be handed: the engine core's
// calls (filters from several threads, PIDs, streamer, tuner, recorder), run against the
// product layer over the scripted stream engine and against the test double in tools/fake-pd.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "native/control/PD/common/PdResult.h"
#include "native/control/PD/tests/pd_subjects.h"

namespace zeph::pd::testing {
namespace {

// Runs one set of expectations against each layer that Subjects() supplies, reaching it through
// the abstract Subject. One test checks refused arguments, reference counts and calls that are
// accepted before streaming. The other creates and starts four filters from four threads, sends
// them sections, stops them in parallel and checks that no call arrives late. Section builds the
// bytes that are sent, and Counter collects what the callbacks see. Streaming has to be started
// before sections are sent, and each filter is stopped before it is destroyed.
class PdContract : public ::testing::TestWithParam<SubjectFactory> {
 protected:
  // The parameter is a factory, not a subject, so each test gets a layer of its own.
  void SetUp() override { subject = GetParam()(); }
  void TearDown() override { subject.reset(); }
  std::unique_ptr<Subject> subject;
};

// A section with a valid layout: table_id, a section_length over five more bytes and a CRC.
Bytes Section(uint8_t table_id, uint8_t version) {
  // The length 0x009 is the five bytes after it plus four of CRC. The version sits in bits 1 to 5,
  // so version 7 gives 0xC1 | 0x0E = 0xCF; it must stay below 32.
  Bytes s = {table_id, 0xB0, 0x09, 0x00, 0x01, static_cast<uint8_t>(0xC1 | version << 1),
             0x00,     0x00};
  // This is the MPEG-2 section CRC: all ones at the start, highest bit first, no final inversion.
  // It is appended high byte first, so running it over the whole section gives zero.
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : s)
    for (int i = 7; i >= 0; --i) {
      bool bit = ((crc >> 31) ^ (b >> i)) & 1;
      crc = (crc << 1) ^ (bit ? 0x04C11DB7 : 0);
    }
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  return s;
}

// Callbacks may come from a thread of the layer, hence the atomics. The plain table_id has to be
// set before the filter is created.
struct Counter : IPDFilterObserver {
  std::atomic<int> calls{0};
  std::atomic<bool> stopped{false};
  std::atomic<int> late{0};
  uint8_t table_id = 0;
  std::atomic<int> wrong{0};
  uint32_t update(const IPDSectionFilter*, const unsigned char* data, unsigned int) override {
    if (stopped) ++late;
    if (data[0] != table_id) ++wrong;
    ++calls;
    return 0;
  }
};

TEST_P(PdContract, QueriesAndRefusals) {
  IPDLayer* layer = subject->layer();
  IPDVideoDecoder *a = nullptr, *b = nullptr;
  ASSERT_EQ(layer->queryIPDVideoDecoder(0x02, &a), 0u);
  ASSERT_EQ(layer->queryIPDVideoDecoder(0x1B, &b), 0u);
  EXPECT_EQ(a, b);
  a->release();
  b->release();

  IPDSectionDemuxer* demux = nullptr;
  ASSERT_EQ(layer->queryIPDSectionDemuxer(&demux), 0u);
  unsigned char match[16] = {0x42}, mask[16] = {0xFF}, mode[16] = {};
  Counter c;
  // A non-null start value shows that the refused createFilter itself sets the pointer to null.
  IPDSectionFilter* f = reinterpret_cast<IPDSectionFilter*>(0x1);
  EXPECT_EQ(demux->createFilter(&c, match, mask, mode, static_cast<TesselSectionType>(35), &f),
            kBadArgument);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(demux->createFilter(nullptr, match, mask, mode, TesselSectionType_SDT_ACTUAL, &f),
            kBadArgument);
  EXPECT_EQ(demux->createFilter(&c, nullptr, mask, mode, TesselSectionType_SDT_ACTUAL, &f),
            kBadArgument);
  EXPECT_EQ(demux->startFilter(nullptr, 0x11, true), kBadArgument);
  EXPECT_EQ(demux->stopFilter(nullptr), kBadArgument);
  EXPECT_EQ(demux->destroyFilter(nullptr), kBadArgument);
  bool crc = false;
  // With a valid pointer the answer is kNotSupported, but a null one gives kBadArgument, so the
  // argument check comes first.
  EXPECT_EQ(demux->getCrcCheckCapability(&crc), kNotSupported);
  EXPECT_EQ(demux->getCrcCheckCapability(nullptr), kBadArgument);
  unsigned timeout = 0;
  EXPECT_EQ(demux->getSectionTimeout(timeout), 0u);
  EXPECT_EQ(timeout, 7000u);
  EXPECT_EQ(demux->setPcrPid(0x1FF), 0u);  // ignored before streaming
  demux->release();

  IPDTuner* tuner = nullptr;
  ASSERT_EQ(layer->queryIPDTuner(&tuner), 0u);
  PdChannel bad{4, 479142857, 0, 0};
  EXPECT_EQ(tuner->setChannel(nullptr, false), kBadArgument);
  EXPECT_EQ(tuner->setChannel(&bad, false), kBadArgument);
  EXPECT_EQ(tuner->getIntensity(nullptr), kBadArgument);
  tuner->release();

  IPDRecorder* rec = nullptr;
  ASSERT_EQ(layer->queryIPDRecorder(&rec), 0u);
  EXPECT_EQ(rec->start(), kNotSupported);
  EXPECT_EQ(rec->stop(), kNotSupported);
  unsigned short pid = 0x111;
  EXPECT_EQ(rec->setVideoPid(0, &pid), 0u);
  rec->release();

  IPDAudioDecoder* audio = nullptr;
  ASSERT_EQ(layer->queryIPDAudioDecoder(0x0F, &audio), 0u);
  EXPECT_EQ(audio->setPid(0x112), 0u);  // ignored before streaming
  EXPECT_EQ(audio->setDualMono(1), 0u);
  EXPECT_EQ(audio->addObserver(nullptr), 0u);
  audio->release();
}

TEST_P(PdContract, FiltersFromSeveralThreads) {
  IPDLayer* layer = subject->layer();
  IPDSectionDemuxer* demux = nullptr;
  IPDStreamer* streamer = nullptr;
  ASSERT_EQ(layer->queryIPDSectionDemuxer(&demux), 0u);
  ASSERT_EQ(layer->queryIPDStreamer(&streamer), 0u);
  ASSERT_EQ(streamer->start(), 0u);

  // The layer gets the address of the counter inside the slot, so slots must not move while their
  // filters exist; a fixed array ensures that.
  struct Slot {
    uint16_t pid;
    uint8_t table_id;
    Counter counter;
    IPDSectionFilter* filter = nullptr;
  };
  Slot slots[4];
  // Slots 0 and 2 share PID 0x0011 but want tables 0x42 and 0x46, so routing by PID alone would
  // show up as wrong calls.
  const uint16_t pids[4] = {0x0011, 0x0012, 0x0011, 0x0014};
  const uint8_t tables[4] = {0x42, 0x4E, 0x46, 0x73};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    slots[i].pid = pids[i];
    slots[i].table_id = tables[i];
    slots[i].counter.table_id = tables[i];
    threads.emplace_back([&, i] {
      // These arrays end with the lambda, before a section is sent, so a layer may not keep
      // pointers to them.
      unsigned char match[16] = {slots[i].table_id}, mask[16] = {0xFF}, mode[16] = {};
      ASSERT_EQ(demux->createFilter(&slots[i].counter, match, mask, mode,
                                    TesselSectionType_SDT_ACTUAL, &slots[i].filter),
                0u);
      // Success here is a value with the top two bits clear: 0x00010000 would pass, 0xC0010004
      // would not.
      ASSERT_LE(demux->startFilter(slots[i].filter, slots[i].pid, true), 0x3FFFFFFFu);
    });
  }
  // Joining also makes the filter pointers written by the threads visible here.
  for (auto& t : threads) t.join();
  threads.clear();

  // Versions 0, 1 and 2 give each slot three matching sections. send returns after delivery, so
  // the counts can be read without polling.
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 4; ++i) subject->send(pids[i], Section(tables[i], round));
  // Slot 1 wants table 0x4E, but on PID 0x0012; a layer that ignored the PID would bring its count
  // to 4.
  subject->send(0x0011, Section(0x4E, 0));  // a table nobody asked for on that PID
  for (auto& s : slots) {
    EXPECT_EQ(s.counter.calls.load(), 3) << std::hex << s.pid << "/" << int(s.table_id);
    EXPECT_EQ(s.counter.wrong.load(), 0);
  }

  // Stopped from several threads: nothing arrives after stopFilter has returned.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      EXPECT_EQ(demux->stopFilter(slots[i].filter), 0u);
      // Set only after stopFilter has returned, so a call still running during the stop is not
      // counted as late.
      slots[i].counter.stopped = true;
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) subject->send(pids[i], Section(tables[i], 7));
  for (auto& s : slots) {
    EXPECT_EQ(s.counter.late.load(), 0);
    EXPECT_EQ(demux->destroyFilter(s.filter), 0u);
  }
  EXPECT_EQ(streamer->stop(), 0u);
  streamer->release();
  demux->release();
}

INSTANTIATE_TEST_SUITE_P(Layers, PdContract, Subjects(),
                         [](const ::testing::TestParamInfo<SubjectFactory>& info) {
                           // The index follows the order in Subjects(), giving names such as
                           // Layers/PdContract.QueriesAndRefusals/FakePd.
                           return SubjectName(info.index);
                         });

}  // namespace
}  // namespace zeph::pd::testing

// The demultiplexer's edge cases, one stream each, fed on the test thread.
#include <gtest/gtest.h>

#include "demux_fixture.h"

namespace {

using demux_test::DemuxRun;
using demux_test::PcrPacket;
using demux_test::Taken;
using ts_test::Bytes;

std::vector<Bytes> PesPackets(uint16_t pid, const Bytes& pes, uint8_t& cc) {
  return ts_test::Packetize(pid, pes, cc);
}

void AppendRecorded(void* context, const uint8_t* bytes, uint32_t n) {
  auto* recorded = static_cast<std::vector<uint8_t>*>(context);
  recorded->insert(recorded->end(), bytes, bytes + n);
}

Bytes Join(const std::vector<std::vector<Bytes>>& groups) {
  Bytes out;
  for (const auto& g : groups)
    for (const Bytes& p : g) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Demuxer, StartRefusedOutsideThePoolTable) {
  for (StreamLayerMode mode : {kStreamLayerModeFullsegWithSub, static_cast<StreamLayerMode>(7)}) {
    DemuxRun run(mode);
    ASSERT_EQ(run.init, demux_result::kOk);
    EXPECT_EQ(run.d.StartStreaming(), demux_result::kBadArgument) << mode;
  }
  DemuxRun run(kStreamLayerModeOneseg);
  EXPECT_EQ(run.d.SetTsPacketType(static_cast<TsPacketType>(4)), demux_result::kBadArgument);
}

TEST(Demuxer, OnePesPerSampleAndFilledOutputs) {
  uint8_t vcc = 0, acc = 0;
  const Bytes v1 = ts_test::Pes(0xE0, Bytes(5000, 1), 3003, true);
  const Bytes v2 = ts_test::Pes(0xE0, Bytes(3000, 2), 6006, true);
  const Bytes a1 = ts_test::Pes(0xC0, Bytes(700, 3), 2000);
  const Bytes a2 = ts_test::Pes(0xC0, Bytes(700, 4), 3920);
  const Bytes stream = Join({PesPackets(0x111, v1, vcc), PesPackets(0x112, a1, acc),
                             PesPackets(0x112, a2, acc), PesPackets(0x111, v2, vcc)});
  {
    SCOPED_TRACE("mode 1: one PES per sample; length 0 video ends at the next start");
    DemuxRun run(kStreamLayerModeFullseg);
    run.d.SetVideoPid(0x111);
    run.d.SetAudioPid(0x112);
    ASSERT_EQ(run.d.StartStreaming(), demux_result::kOk);
    run.Feed(stream);
    const auto video = run.Of(kIsdbDemuxerOutputVideo);
    ASSERT_EQ(video.size(), 1u) << "the second picture waits for a third start";
    EXPECT_EQ(video[0].data, v1);
    EXPECT_EQ(video[0].time, 3003 * 300);
    EXPECT_EQ(video[0].header, 1u);
    EXPECT_EQ(video[0].tail, 1u);
    EXPECT_TRUE(video[0].discontinuity) << "first PES after the PID was set";
    const auto audio = run.Of(kIsdbDemuxerOutputAudio);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].data, a1);
    IMediaSample* rest = nullptr;
    ASSERT_EQ(run.d.GetAudioEs(&rest), demux_result::kOk);
    EXPECT_EQ(demux_test::Describe(kIsdbDemuxerOutputAudio, rest).data, a2);
    rest->Release();
  }
  {
    SCOPED_TRACE("mode 2: filled buffers of the pool's size");
    DemuxRun run(kStreamLayerModeOneseg);
    run.d.SetAudioPid(0x112);
    ASSERT_EQ(run.d.StartStreaming(), demux_result::kOk);
    run.Feed(stream);
    Bytes joined;
    for (const Taken& t : run.Of(kIsdbDemuxerOutputAudio)) {
      EXPECT_LE(t.data.size(), 1024u);
      joined.insert(joined.end(), t.data.begin(), t.data.end());
    }
    IMediaSample* rest = nullptr;
    while (run.d.GetAudioEs(&rest) == demux_result::kOk) {
      const Taken t = demux_test::Describe(kIsdbDemuxerOutputAudio, rest);
      joined.insert(joined.end(), t.data.begin(), t.data.end());
      rest->Release();
    }
    Bytes want = a1;
    want.insert(want.end(), a2.begin(), a2.end());
    EXPECT_EQ(joined, want);
  }
}

TEST(Demuxer, PacketStatesAndErrors) {
  uint8_t cc = 0;
  const Bytes a = ts_test::Pes(0xC0, Bytes(300, 5), 100);
  std::vector<Bytes> packets = PesPackets(0x112, a, cc);
  auto more = PesPackets(0x112, a, cc);
  more[0][1] |= 0x80;  // a transport error in the second PES's first packet
  packets.insert(packets.end(), more.begin(), more.end());
  auto third = PesPackets(0x112, a, cc);
  packets.insert(packets.end(), third.begin(), third.end());

  DemuxRun run(kStreamLayerModeFullseg);
  run.d.SetAudioPid(0x112);
  run.d.SetOnesegTSFilteringState(true, 0x1FC8);
  std::vector<uint8_t> recorded;
  run.d.SetOutputOnesegRecordTS(AppendRecorded, &recorded);
  const uint16_t rec = 0x112;
  run.d.SetRecordAudioPids(1, &rec);
  ASSERT_EQ(run.d.StartStreaming(), demux_result::kOk);
  run.Feed(packets);
  uint64_t seen = 0, errors = 0;
  run.d.GetPacketCounters(&seen, &errors);
  EXPECT_EQ(seen, packets.size());
  EXPECT_EQ(errors, 1u);
  EXPECT_EQ(recorded.size(), (packets.size() - 1) * 188) << "the damaged packet is not recorded";
  // The damaged packet's PES is lost (its later packets have no start); the first is handed
  // over when the third starts, which is flagged discontinuous.
  const auto audio = run.Of(kIsdbDemuxerOutputAudio);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].data, a);
  IMediaSample* last = nullptr;
  ASSERT_EQ(run.d.GetAudioEs(&last), demux_result::kOk);
  const Taken third_pes = demux_test::Describe(kIsdbDemuxerOutputAudio, last);
  last->Release();
  EXPECT_EQ(third_pes.data, a);
  EXPECT_TRUE(third_pes.discontinuity);

  // State 0: counted, nothing dispatched or recorded.
  ASSERT_EQ(run.d.SwitchStreamingState(0), demux_result::kOk);
  recorded.clear();
  const size_t before = run.taken.size();
  run.Feed(PesPackets(0x112, a, cc));
  run.d.GetPacketCounters(&seen, &errors);
  EXPECT_EQ(seen, packets.size() + 2);
  EXPECT_EQ(run.taken.size(), before);
  EXPECT_TRUE(recorded.empty());
}

TEST(Demuxer, PcrSamples) {
  DemuxRun run(kStreamLayerModeOneseg);
  run.d.SetPcrPid(0x1FF);
  ASSERT_EQ(run.d.StartStreaming(), demux_result::kOk);
  // Two PCRs before anyone takes one: the notifier is detached, then attached again.
  run.d.SetOutputNotifier(nullptr, nullptr);
  run.Feed(Join({{PcrPacket(0x1FF, 1000, 5, 0, true), PcrPacket(0x1FF, 2000, 7, 1, true)}}));
  IMediaSample* s = nullptr;
  ASSERT_EQ(run.d.GetPcr(&s), demux_result::kOk);
  const Taken t = demux_test::Describe(kIsdbDemuxerOutputPcr, s);
  s->Release();
  EXPECT_EQ(t.time, 2000 * 300 + 7);
  EXPECT_TRUE(t.discontinuity) << "first PCR after start";
  EXPECT_FALSE(t.has_stamp);
  ASSERT_EQ(t.data.size(), 84u) << "the adaptation field with its length byte";
  EXPECT_EQ(t.data[0], 83);
  EXPECT_EQ(run.d.GetPcr(&s), demux_result::kNothing);

  // A counter break marks the next PCR discontinuous; the one after is continuous again.
  run.Attach();
  run.Feed(Join({{PcrPacket(0x1FF, 3000, 0, 2, true), PcrPacket(0x1FF, 3001, 0, 4, true),
                  PcrPacket(0x1FF, 3002, 0, 5, true)}}));
  const auto pcrs = run.Of(kIsdbDemuxerOutputPcr);
  ASSERT_EQ(pcrs.size(), 3u);
  EXPECT_FALSE(pcrs[0].discontinuity);
  EXPECT_TRUE(pcrs[1].discontinuity);
  EXPECT_FALSE(pcrs[2].discontinuity);
  EXPECT_EQ(pcrs[2].time, 3002 * 300);

  // A PCR whose sample cannot be built (the pools are gone) is a failure, not an empty success.
  run.d.SetOutputNotifier(nullptr, nullptr);
  run.Feed(PcrPacket(0x1FF, 4000, 0, 6, true));
  run.d.Terminate();
  s = nullptr;
  EXPECT_FALSE(IsStreamSuccess(run.d.GetPcr(&s)));
  EXPECT_EQ(s, nullptr);
}

TEST(Demuxer, PcrTimeStampOfEachPacketFormat) {
  for (TsPacketType type : {kTsPacket192TimeStampBehind, kTsPacket192TimeStampInFront}) {
    DemuxRun run(kStreamLayerModeOneseg, type);
    run.d.SetPcrPid(0x1FF);
    ASSERT_EQ(run.d.StartStreaming(), demux_result::kOk);
    Bytes stream;
    for (uint32_t i = 0; i < 40; ++i) {
      const Bytes p = PcrPacket(0x1FF, 1000 + i, 0, static_cast<uint8_t>(i), true);
      const uint8_t stamp[4] = {static_cast<uint8_t>(i), 0xA0, 0x47, 0x5C};
      if (type == kTsPacket192TimeStampInFront) stream.insert(stream.end(), stamp, stamp + 4);
      stream.insert(stream.end(), p.begin(), p.end());
      if (type == kTsPacket192TimeStampBehind) stream.insert(stream.end(), stamp, stamp + 4);
    }
    run.Feed(stream, 1000);  // packets at chunk starts and rebuilt across chunks
    const auto pcrs = run.Of(kIsdbDemuxerOutputPcr);
    ASSERT_EQ(pcrs.size(), 40u) << type;
    for (uint32_t i = 0; i < 40; ++i) {
      uint32_t want = 0;
      const uint8_t stamp[4] = {static_cast<uint8_t>(i), 0xA0, 0x47, 0x5C};
      std::memcpy(&want, stamp, 4);
      ASSERT_TRUE(pcrs[i].has_stamp);
      EXPECT_EQ(pcrs[i].stamp, want) << "packet " << i << ", type " << type;
      EXPECT_EQ(pcrs[i].time, (1000 + i) * 300);
    }
  }
}

TEST(Demuxer, SubtitleEndOfStream) {
  DemuxRun run(kStreamLayerModeOneseg);
  ASSERT_EQ(run.d.StartStreaming(), demux_result::kOk);
  run.d.SetSubtitlePid(0x130);
  uint8_t cc = 0;
  const Bytes caption = ts_test::Pes(0xBD, Bytes(50, 9), 700);
  run.Feed(PesPackets(0x130, caption, cc));
  ASSERT_EQ(run.Of(kIsdbDemuxerOutputSubtitle).size(), 1u)
      << "a whole caption PES is ready at once";
  run.notified.clear();
  run.d.SetSubtitlePid(0xFFFF);
  run.d.SetSubtitlePid(0xFFFF);  // no real PID before: nothing more
  EXPECT_EQ(run.notified, std::vector<IsdbDemuxerOutputType>{kIsdbDemuxerOutputSubtitle});
  const auto subs = run.Of(kIsdbDemuxerOutputSubtitle);
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[1].data, Bytes{0});
  EXPECT_EQ(subs[1].header, 1u);
  EXPECT_EQ(subs[1].tail, 1u);
  EXPECT_EQ(subs[1].end, 1u);
}

TEST(Demuxer, RecordPidLists) {
  DemuxRun run(kStreamLayerModeOneseg);
  std::vector<uint8_t> recorded;
  run.d.SetOutputOnesegRecordTS(AppendRecorded, &recorded);
  run.d.SetOnesegTSFilteringState(true, 0x1FC8);
  ASSERT_EQ(run.d.StartStreaming(), demux_result::kOk);
  EXPECT_EQ(run.d.SetRecordVideoPids(1, nullptr), demux_result::kBadArgument);
  const auto recorded_pids = [&](std::initializer_list<uint16_t> calls_last) {
    (void)calls_last;
    recorded.clear();
    uint8_t cc = 0;
    run.Feed(Join({{ts_test::Packet(0xA0, Bytes(184, 0), false, cc++),
                    ts_test::Packet(0xB0, Bytes(184, 0), false, cc++)}}));
    std::vector<uint16_t> pids;
    for (size_t i = 0; i < recorded.size(); i += 188)
      pids.push_back(static_cast<uint16_t>(((recorded[i + 1] & 0x1F) << 8) | recorded[i + 2]));
    return pids;
  };
  const uint16_t a = 0xA0, b = 0xB0;
  // The PAT is recorded whatever the lists hold.
  recorded.clear();
  run.Feed(Join({{ts_test::Packet(0x00, Bytes(184, 0), true, 0),
                  ts_test::Packet(0xA0, Bytes(184, 0), false, 0)}}));
  ASSERT_EQ(recorded.size(), 188u);
  EXPECT_EQ(recorded[1] & 0x1F, 0);
  EXPECT_EQ(recorded[2], 0);
  run.d.SetRecordVideoPids(1, &a);
  EXPECT_EQ(recorded_pids({a}), std::vector<uint16_t>{a});
  run.d.SetRecordVideoPids(1, &b);
  EXPECT_EQ(recorded_pids({b}), (std::vector<uint16_t>{a, b}));
  run.d.SetRecordVideoPids(1, &b);
  EXPECT_EQ(recorded_pids({b}), std::vector<uint16_t>{b});
  run.d.SetOnesegTSFilteringState(false, 0);
  EXPECT_TRUE(recorded_pids({}).empty());
}

TEST(Demuxer, OversizedPesIsDroppedAndTheNextMarked) {
  DemuxRun run(kStreamLayerModeFullseg);
  run.d.SetVideoPid(0x111);
  ASSERT_EQ(run.d.StartStreaming(), demux_result::kOk);
  uint8_t cc = 0;
  const Bytes small = ts_test::Pes(0xE0, Bytes(1000, 1), 10, true);
  const Bytes huge =
      ts_test::Pes(0xE0, Bytes(ISDBDemuxerImple::kMaxAlignedSample + 1000, 2), 20, true);
  const Bytes after = ts_test::Pes(0xE0, Bytes(1000, 3), 30, true);
  run.Feed(
      Join({PesPackets(0x111, small, cc), PesPackets(0x111, huge, cc), PesPackets(0x111, after, cc),
            PesPackets(0x111, small, cc), PesPackets(0x111, small, cc)}));
  const auto video = run.Of(kIsdbDemuxerOutputVideo);
  ASSERT_EQ(video.size(), 2u) << "the oversized PES never becomes a sample";
  EXPECT_EQ(video[0].data, small);
  EXPECT_EQ(video[1].data, after);
  EXPECT_TRUE(video[1].discontinuity);
}

// Each PES start carries the stream offset of the packet that began it, also after starts that
// never became a sample: a PES cut by a lost packet before its first bytes were handed over, and
// a start packet whose payload is no PES header.
TEST(Demuxer, EveryPesStartKeepsItsOwnOffsetAfterStartsThatWereDropped) {
  struct Case {
    const char* name;
    void (*spoil)(std::vector<Bytes>& packets);  // of the second PES
  };
  const Case cases[] = {
      {"a packet lost early in the PES", [](std::vector<Bytes>& p) { p.erase(p.begin() + 2); }},
      {"a start that is no PES header", [](std::vector<Bytes>& p) { p[0][4 + 2] = 0x02; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemuxRun run(kStreamLayerModeFullseg);
    run.d.SetVideoPid(0x111);
    ASSERT_EQ(run.d.StartStreaming(), demux_result::kOk);
    uint8_t cc = 0;
    std::vector<Bytes> packets;
    std::vector<uint64_t> starts;  // offset of each PES's first packet
    for (int i = 0; i < 6; ++i) {
      auto pes = PesPackets(0x111, ts_test::Pes(0xE0, Bytes(3000, uint8_t(i)), 1000 * i, true), cc);
      if (i == 1) {
        c.spoil(pes);
        cc = uint8_t((pes.back()[3] + 1) & 0x0F);
      }
      starts.push_back(packets.size() * 188);
      packets.insert(packets.end(), pes.begin(), pes.end());
    }
    run.Feed(packets);
    const auto video = run.Of(kIsdbDemuxerOutputVideo);
    ASSERT_EQ(video.size(), 4u);  // the second never comes, the last waits for a next start
    for (const Taken& t : video) {
      ASSERT_EQ(t.header, 1u);
      const int i = int(t.time / 300 / 1000);
      SCOPED_TRACE(i);
      EXPECT_NE(i, 1);
      ASSERT_TRUE(t.has_offset);
      EXPECT_EQ(t.offset, starts[size_t(i)]);
    }
  }
}

// A stream's first PID is often taken after its first packets went by: a service's PIDs come
// from its PMT, the PMT's from the PAT. Those packets are handed over when the PID is taken,
// before the packets that follow, each once, with where their PES began; packets a handler took
// before are not handed over again, and nothing from before a flush is.
TEST(Demuxer, PacketsThatWentByBeforeTheirPidWasTakenComeFirstAndOnce) {
  std::vector<Bytes> sections;
  const auto keep = [](uint16_t, const uint8_t* s, uint32_t n, void* user) {
    static_cast<std::vector<Bytes>*>(user)->emplace_back(s, s + n);
  };
  struct Step {
    const char* name;
    std::vector<int> before;  // PES fed before the PID is taken (-1: a flush)
    std::vector<int> drop;    // after 0 and 1 taken: the PID dropped, these fed, retaken
    std::vector<int> after;   // fed after it is taken
    std::vector<int> shown;   // the PES handed over, in order
    std::vector<int> tables;  // the sections handed over, in order
  };
  const Step steps[] = {
      {"taken after two went by", {0, 1}, {}, {2, 3}, {0, 1, 2}, {0, 1, 2, 3}},
      {"dropped while two went by, taken again",
       {},
       {2, 3},
       {4, 5},
       {0, 1, 2, 3, 4},
       {0, 1, 2, 3, 4, 5}},
      {"a flush forgets what went by", {0, -1}, {}, {1, 2}, {1}, {1, 2}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    sections.clear();
    DemuxRun run(kStreamLayerModeFullseg);
    ASSERT_EQ(run.d.StartStreaming(), demux_result::kOk);
    uint8_t acc = 0, scc = 0;
    std::vector<uint64_t> starts(8);
    uint64_t fed = 0;
    auto feed = [&](const std::vector<int>& pes) {
      for (int i : pes) {
        if (i < 0) {
          run.d.ClearBuffers();
          continue;
        }
        auto packets = PesPackets(0x112, ts_test::Pes(0xC0, Bytes(700, uint8_t(i)), 1000 * i), acc);
        // A PMT-like section after each PES's first packet.
        Bytes payload = {0};
        const Bytes table = ts_test::Section(0x02, 40, uint8_t(i));
        payload.insert(payload.end(), table.begin(), table.end());
        packets.insert(packets.begin() + 1, ts_test::Packet(0x1F0, payload, true, scc++));
        starts[size_t(i)] = fed;
        fed += packets.size() * 188;
        run.Feed(packets);
      }
    };
    feed(step.before);
    EXPECT_TRUE(run.Of(kIsdbDemuxerOutputAudio).empty());
    IsdbDemuxerSectionHandlerInfo pmt;
    pmt.enable = true;
    pmt.pid = 0x1F0;
    pmt.notify = keep;
    pmt.user = &sections;
    ASSERT_EQ(run.d.SetSectionFilter({1, &pmt}), demux_result::kOk);
    ASSERT_EQ(run.d.SetAudioPid(0x112), demux_result::kOk);
    uint16_t pid = 0;
    run.d.GetAudioPid(&pid);
    EXPECT_EQ(pid, 0x112);
    if (!step.drop.empty()) {
      feed({0, 1});
      ASSERT_EQ(run.d.SetAudioPid(0xFFFF), demux_result::kOk);
      feed(step.drop);
      ASSERT_EQ(run.d.SetAudioPid(0x112), demux_result::kOk);
    }
    feed(step.after);
    std::vector<int> shown;
    for (const Taken& t : run.Of(kIsdbDemuxerOutputAudio)) {
      const int i = int(t.time / 300 / 1000);
      shown.push_back(i);
      EXPECT_EQ(t.data, ts_test::Pes(0xC0, Bytes(700, uint8_t(i)), 1000 * i)) << i;
      ASSERT_TRUE(t.has_offset);
      EXPECT_EQ(t.offset, starts[size_t(i)]) << i;
    }
    EXPECT_EQ(shown, step.shown);
    EXPECT_TRUE(run.Of(kIsdbDemuxerOutputAudio).front().discontinuity);
    // Every section since the flush, once and in order, whenever its filter came.
    std::vector<int> tables;
    for (const Bytes& section : sections) tables.push_back(section.size() == 40 ? section[8] : -1);
    EXPECT_EQ(tables, step.tables);
  }
}

}  // namespace

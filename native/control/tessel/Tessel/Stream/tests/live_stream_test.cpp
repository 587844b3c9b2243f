// The live and stored streams on the engine layer: selection from a stored list, a run of a
// file ffmpeg made checked against ffprobe, service errors, the selection kinds, the stored
// stream on a one-segment recording, one activity at a time, and the handlers leaving with
// finalize.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "native/control/tessel/CoreArib/Collector/CCoreAribEitCollector.h"
#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"
#include "native/control/tessel/Tessel/Media/ITesselPresentation.h"
#include "native/control/tessel/Tessel/Stream/tests/stream_rig.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"
#include "native/control/tessel/lib/program/ITesselProgramTable.h"

namespace stream_test {
namespace {

namespace layer = zeph::layer;
namespace fs = zeph::test::fs;

// Channel frequencies in Hz, 6 MHz apart. A stream is put on kF1 only; kF2 and kF3 appear just in
// stored lists and selections, so a run has to use a service on kF1.
constexpr unsigned kF1 = 473142857, kF2 = 479142857, kF3 = 485142857;

// A second of MPEG-2 video and AAC sound as service `sid` with its PMT on `pmt`.
fs::path FfmpegService(unsigned sid, unsigned pmt) {
  const std::string name = "live-stream-" + std::to_string(sid) + "-" + std::to_string(pmt) + ".ts";
  // The name carries both ids, so files made for different ids cannot be taken for one another.
  return zeph::test::cached(name, [&](const fs::path& out) {
    // The PIDs are fixed here rather than left to ffmpeg: `-streamid` puts output stream 0 (video)
    // on 0x111 and stream 1 (audio) on 0x112, and the first service's PMT goes on `pmt`. The
    // bitexact flag keeps data that varies between builds out of the file.
    auto r = zeph::test::run({"ffmpeg",
                              "-v",
                              "error",
                              "-y",
                              "-f",
                              "lavfi",
                              "-i",
                              "testsrc=size=176x144:rate=30",
                              "-f",
                              "lavfi",
                              "-i",
                              "sine=frequency=997:sample_rate=48000",
                              "-t",
                              "1",
                              "-c:v",
                              "mpeg2video",
                              "-c:a",
                              "aac",
                              "-aac_pns",
                              "0",
                              "-f",
                              "mpegts",
                              "-mpegts_service_id",
                              std::to_string(sid),
                              "-mpegts_pmt_start_pid",
                              std::to_string(pmt),
                              "-streamid",
                              "0:0x111",
                              "-streamid",
                              "1:0x112",
                              "-fflags",
                              "+bitexact",
                              out.string()});
    // ASSERT_ returns from this lambda only, so FfmpegService goes on after a failed run and still
    // returns a path; the failure is recorded in the test that called it.
    ASSERT_EQ(r.status, 0) << r.err;
  });
}

// ffprobe's view of a file: the PCR PID and each stream's PID by type.
struct Probe {
  // Stays 0 when the output has no pcr_pid; the caller treats that as a failed probe.
  unsigned pcr = 0;
  std::vector<unsigned> video, audio;
};
Probe FfprobeService(const fs::path& file) {
  // A function that returns a value cannot use ASSERT_, so a failure is recorded here and parsing
  // goes on; the caller must check that the probe is filled.
  auto r =
      zeph::test::run({"ffprobe", "-v", "error", "-show_programs", "-of", "flat", file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  Probe p;
  std::smatch m;
  // The match results hold iterators into this string, so it must stay alive and unchanged while
  // they are read.
  std::string out = r.out;
  if (std::regex_search(out, m, std::regex(R"(pcr_pid=(\d+))"))) p.pcr = std::stoul(m[1]);
  // The flat format puts each property on its own line, so the PID and the type are joined by the
  // stream's index. `streams.stream.1.id="0x112"` gives index 1 and PID 274;
  // `streams.stream.1.codec_type="audio"` then sends 274 to the audio list.
  const std::regex stream(R"re(streams\.stream\.(\d+)\.id="0x([0-9a-f]+)")re");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), stream); it != std::sregex_iterator();
       ++it) {
    const std::string index = (*it)[1];
    const unsigned pid = std::stoul((*it)[2], nullptr, 16);
    std::smatch t;
    const std::regex type("streams\\.stream\\." + index + "\\.codec_type=\"(\\w+)\"");
    // Whatever is not video counts as audio, which holds for files with just these two kinds of
    // stream.
    if (std::regex_search(out, t, type)) (t[1] == "video" ? p.video : p.audio).push_back(pid);
  }
  return p;
}

// Keeps the handler's order, because callers compare the result with ffprobe's list element by
// element.
std::vector<unsigned> Pids(ITesselComponentHandler* h) {
  TesselComponent list[8];
  unsigned int count = 0;
  EXPECT_EQ(h->getComponentList(list, 8, &count), 0);
  std::vector<unsigned> out;
  for (unsigned i = 0; i < count; ++i) out.push_back(list[i].pid);
  return out;
}

// Holds one reference and releases it at the end of the scope. `p` is open so that its address can
// be passed to the query methods. Do not copy a filled Ref: both copies would release the same
// reference.
template <class T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p) p->release();
  }
  T* operator->() const { return p; }
};

// The records give the selection kinds something to tell apart: 0x0400 and 0x0401 share kF1 and
// number 11 and differ by branch, 0x0410 is alone on kF2, and kF3 has no full-segment service to
// fall back on.
const std::vector<Record> kList = {
    {0x7FE0, 0x7FE0, 0x0400, TesselServiceType_DigitalTV, 11, 0, kF1},
    {0x7FE0, 0x7FE0, 0x0401, TesselServiceType_DigitalTV, 11, 1, kF1},
    {0x7FE1, 0x7FE1, 0x0410, TesselServiceType_DigitalTV, 21, 0, kF2},
    {0x7FE2, 0x7FE2, 0x05B8, TesselServiceType_Data, 31, 0, kF3},  // one segment only
};

// `second` is the branch for kind 0, so leaving it out asks for branch 0. For kind 3 the caller
// packs it: 0x0400 << 16 | 0x10 means service 0x0400 in transport stream 0x10.
TesselChannelSelectInfo Select(uint32_t kind, uint32_t key, uint32_t second = 0,
                               uint8_t oneSegment = 0,
                               TesselBroadcastType type = TesselBroadcastType_TERRESTRIAL) {
  TesselChannelSelectInfo info;
  info.kind = kind;
  info.broadcastType = type;
  info.key = key;
  info.secondKey = second;
  info.oneSegment = oneSegment;
  return info;
}

// ffprobe serves as an independent reading of the file: the PCR PID and component PIDs the stream
// reports must equal what ffprobe finds, not constants repeated in the test.
TEST(TesselLiveStream, PlaysTheStoredRecordAsFfprobeReadsTheFile) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const fs::path file = FfmpegService(0x400, 0x1F0);
  const Probe probe = FfprobeService(file);
  // Without these checks an empty probe could match empty component lists and the test would pass
  // without comparing anything.
  ASSERT_NE(probe.pcr, 0u);
  ASSERT_FALSE(probe.video.empty());
  ASSERT_FALSE(probe.audio.empty());

  StreamRig rig;
  // Has to come before storeList: number 11 can only be looked up in a stored list, and the same
  // request succeeds once there is one.
  EXPECT_EQ(Choose(rig.live, Select(0, 11)), layer::kWrongState) << "no stored list yet";
  rig.storeList(TesselBroadcastType_TERRESTRIAL, kList);
  rig.fake.setStream(kF1, zeph::test::read_file(file));
  rig.fake.setLoop(true);
  ASSERT_EQ(Choose(rig.live, Select(0, 11, 0)), 0);
  // Selecting already tunes: the request is checked before startStream is called.
  ASSERT_FALSE(rig.fake.tunedChannels().empty());
  EXPECT_EQ(rig.fake.tunedChannels().back().channel.frequency, kF1);
  EXPECT_EQ(rig.fake.tunedChannels().back().channel.serviceId, 0x400);
  EXPECT_EQ(ReadRecord(*rig.live->getChannel()), kList[0]);

  ASSERT_EQ(rig.live->startStream(false, false), 0);
  // The PIDs are learned while the stream plays, after startStream has returned, so the component
  // lists may be read only once these notifications have come.
  ASSERT_TRUE(rig.notes.await(TesselNotificationType_ServiceSelected));
  ASSERT_TRUE(rig.notes.await(TesselNotificationType_AudioComponents));
  rig.drain();
  const auto selected = rig.values(TesselNotificationType_ServiceSelected);
  ASSERT_FALSE(selected.empty());
  // The notification's value is the PCR PID of the selected service.
  EXPECT_EQ(selected[0], probe.pcr);

  // Declared after the rig, so these references are released before the rig is destroyed.
  Ref<ITesselPresentation> presentation;
  ASSERT_EQ(rig.live->queryPresentationInterface(&presentation.p), 0);
  Ref<ITesselAudio> audio;
  Ref<ITesselVideo> video;
  ASSERT_EQ(presentation->queryAudioInterface(&audio.p), 0);
  ASSERT_EQ(presentation->queryVideoInterface(&video.p), 0);
  EXPECT_EQ(Pids(audio.p), probe.audio);
  EXPECT_EQ(Pids(video.p), probe.video);
  EXPECT_EQ(rig.live->stopStream(), 0);
  eTesselStatus status;
  rig.layer->getEngineStatus()->getTesselStatus(&status);
  EXPECT_EQ(status, eTesselStatus_Idle);
}

// PAT tables as the fake plays them: service 0x400 on PMT 0x1F0, in a second of PAT and PMT.
Bytes PatPmt(int version, std::vector<std::pair<int, int>> programs, bool patOnce = false) {
  std::string list;
  // Builds the PAT's program list as JSON pairs: {0, 16} and {1024, 496} become
  // `[0,16],[1024,496]`. Program number 0 is the PAT's entry for the network PID, not a service.
  for (auto [number, pid] : programs)
    list += (list.empty() ? "" : ",") +
            ("[" + std::to_string(number) + "," + std::to_string(pid) + "]");
  std::string streams = R"({"pid":0,"interval_ms":100,"cycle":)" +
                        std::string(patOnce ? "false" : "true") +
                        R"(,"sections":[{"kind":"pat","version":)" + std::to_string(version) +
                        R"(,"transport_stream_id":32736,"programs":[)" + list + "]}]}";
  // The PMT is the same whatever `programs` says: program 1024 (0x400) on PID 496 (0x1F0) with PCR
  // PID 273. A test can therefore drop the service from the PAT while its PMT is still sent.
  streams +=
      R"(,{"pid":496,"interval_ms":100,"sections":[{"kind":"pmt","program_number":1024,)"
      R"("pcr_pid":273,"streams":[{"stream_type":2,"pid":273},{"stream_type":15,"pid":274}]}]})";
  // Three seconds when the PAT is sent once, to leave room for its time-out; otherwise one second,
  // which the tests loop.
  return zeph::fakepd::testing::Tsgen({"mux", R"({"bitrate":1000000,"duration_ms":)" +
                                                  std::to_string(patOnce ? 3000 : 1000) +
                                                  R"(,"streams":[)" + streams + "]}"});
}

// The first two cases differ only in the lock, so the error must tell a lost signal from a missing
// PAT. In the third, 0x401 is in the stored list, so selection succeeds and the failure shows only
// when the PAT arrives without it.
TEST(TesselLiveStream, ServiceFailuresAreNotifiedWithTheirCause) {
  const struct {
    const char* name;
    unsigned key;  // kind 1: the service id
    bool patOnce, locked;
    uint32_t error;
  } cases[] = {
      {"the PAT stops", 0x400, true, true, 0xC00E2033},
      {"the PAT stops without lock", 0x400, true, false, 0xC00E2020},
      {"the service is not in the PAT", 0x401, false, true, 0xC00E2031},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRig rig;
    rig.storeList(TesselBroadcastType_TERRESTRIAL, kList);
    // The PAT times out a second after its one sending while the PMT still comes for two.
    if (c.patOnce) rig.fake.setSectionTimeout(1000);
    // The PMT goes on in real time while the PAT, sent once, stops.
    rig.fake.setStream(kF1, PatPmt(0, {{0, 16}, {1024, 496}}, c.patOnce), c.locked);
    // Equals the bit rate the stream was generated with, so its three seconds also last three
    // seconds in play and the one-second time-out falls within them.
    rig.fake.setBitRate(1000000);
    // Looping would send the single PAT again and the time-out might never be reached.
    rig.fake.setLoop(!c.patOnce);
    ASSERT_EQ(Choose(rig.live, Select(1, c.key)), 0);
    ASSERT_EQ(rig.live->startStream(false, false), 0);
    ASSERT_TRUE(rig.notes.await(TesselNotificationType_BroadcastError));
    rig.live->stopStream();
    const auto errors = rig.values(TesselNotificationType_BroadcastError);
    ASSERT_FALSE(errors.empty());
    // Only the first error is compared, since others may follow it before the stop.
    EXPECT_EQ(errors[0], c.error);
  }
}

// The injected PAT has version 1 against the stream's version 0, which marks it as new content,
// and lists program 1025 in place of the playing 1024.
TEST(TesselLiveStream, APlayingServiceDroppedByANewPatIsReportedAgain) {
  // Made first: a drained run is paused, and a pause longer than the section time-out ends it.
  const Bytes pat = section_test::Gen(
      R"({"kind":"pat","version":1,"transport_stream_id":32736,"programs":[[0,16],[1025,497]]})");
  StreamRig rig;
  rig.storeList(TesselBroadcastType_TERRESTRIAL, kList);
  rig.fake.setStream(kF1, PatPmt(0, {{0, 16}, {1024, 496}}));
  rig.fake.setLoop(true);
  ASSERT_EQ(Choose(rig.live, Select(1, 0x400)), 0);
  ASSERT_EQ(rig.live->startStream(false, false), 0);
  ASSERT_TRUE(rig.notes.await(TesselNotificationType_ServiceSelected));
  rig.drain();
  // Removes the notes of the first selection; otherwise the next await could be met by the old
  // ServiceSelected.
  rig.notes.take();
  rig.fake.injectSection(0, pat);
  // The new PAT is taken on the dispatch thread; a loaded machine may post after a drain.
  ASSERT_TRUE(rig.notes.await(TesselNotificationType_ServiceSelected));
  rig.drain();
  const auto again = rig.values(TesselNotificationType_ServiceSelected);
  ASSERT_FALSE(again.empty());
  // 273 is the PCR PID in the PMT of 0x400. The stream has no PMT on 497, so the new program
  // cannot be the source of these reports.
  for (uint32_t pcr : again) EXPECT_EQ(pcr, 273u);
}

// Asks the delegate directly, without tuning or running, so just the mapping from request to
// channel is tested.
TEST(TesselLiveStream, DeterminesTheChannelByKind) {
  // Kind 2 on kF1 yields transport stream 0x7FE0 although 0x1234 was asked for: the stored record
  // wins. On kF3 no full-segment record exists, so the service is 0 and its type Unknown. Kind 3
  // takes its values from the request: kF2 is stored with 0x7FE1, yet the result is 0x10, and the
  // type changes with the service id alone.
  const struct {
    const char* name;
    TesselChannelSelectInfo info;
    // The fields after the result are compared only when it is 0; in failing cases they are
    // fillers.
    long result;
    unsigned short service, ts;
    TesselServiceType type;
    unsigned frequency;
    uint8_t oneSegment;
  } cases[] = {
      {"kind 0 finds 011-1", Select(0, 11, 1), 0, 0x401, 0x7FE0, TesselServiceType_DigitalTV, kF1,
       0},
      {"kind 0 without 099", Select(0, 99, 0), 0xC00E2040, 0, 0, TesselServiceType_DigitalTV, 0, 0},
      {"kind 1 by service id", Select(1, 0x410), 0, 0x410, 0x7FE1, TesselServiceType_DigitalTV, kF2,
       0},
      {"kind 1 without the id", Select(1, 0x999), 0xC00E2040, 0, 0, TesselServiceType_DigitalTV, 0,
       0},
      {"kind 2 takes the first full-segment record", Select(2, kF1, 0x1234), 0, 0x400, 0x7FE0,
       TesselServiceType_DigitalTV, kF1, 0},
      {"kind 2 where only one segment is stored", Select(2, kF3, 0x7FE2), 0, 0, 0x7FE2,
       TesselServiceType_Unknown, kF3, 0},
      {"kind 3 service 0x05A8", Select(3, kF2, 0x05A8u << 16 | 0x10), 0, 0x05A8, 0x10,
       TesselServiceType_Data, kF2, 0},
      {"kind 3 service 0x0400", Select(3, kF2, 0x0400u << 16 | 0x10), 0, 0x0400, 0x10,
       TesselServiceType_DigitalTV, kF2, 0},
      {"kind 3 service 0x0100", Select(3, kF2, 0x0100u << 16 | 0x10), 0, 0x0100, 0x10,
       TesselServiceType_Unknown, kF2, 0},
      {"kind 3 no service, one segment", Select(3, kF2, 0x10, 1), 0, 0, 0x10,
       TesselServiceType_Data, kF2, 1},
      {"kind 3 on mobile multimedia",
       Select(3, kF2, 0x0400u << 16, 0, TesselBroadcastType_MOBILE_MULTIMEDIA), 0, 0x0400, 0,
       TesselServiceType_TypeC2, kF2, 0},
      {"an unknown kind", Select(7, 0), layer::kUnknownSelection, 0, 0, TesselServiceType_DigitalTV,
       0, 0},
  };
  StreamRig rig;
  // The mobile multimedia list holds only 0x0500 on kF3, so the kind 3 request for 0x0400 on kF2
  // cannot be answered from a record.
  rig.storeList(TesselBroadcastType_TERRESTRIAL, kList);
  rig.storeList(TesselBroadcastType_MOBILE_MULTIMEDIA,
                {{1, 1, 0x0500, TesselServiceType_TypeC2, 1, 0, kF3}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CTesselChannel channel;
    // Starts at 9 so that a field the method fails to write shows up: 0 or 1 is expected for
    // oneSegment and 0 for pmtPid.
    AdditionalChannelInformation info{9, 9};
    EXPECT_EQ(rig.live->delegate().determineServiceBy(c.info, &channel, &info), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(channel.getServiceID(), c.service);
    EXPECT_EQ(channel.getTransportStreamID(), c.ts);
    EXPECT_EQ(channel.getServiceType(), c.type);
    EXPECT_EQ(channel.getPhysicalFrequency(), c.frequency);
    EXPECT_EQ(info.oneSegment, c.oneSegment);
    EXPECT_EQ(info.pmtPid, 0);
  }
  CTesselChannel channel;
  AdditionalChannelInformation info{};
  EXPECT_EQ(rig.live->delegate().determineServiceBy(Select(0, 11), nullptr, &info),
            layer::kNullArgument);
  // No BS list was stored, and lists are kept per broadcast type, so the terrestrial one must not
  // answer.
  EXPECT_EQ(rig.live->delegate().determineServiceBy(Select(0, 11, 0, 0, TesselBroadcastType_BS),
                                                    &channel, &info),
            layer::kWrongState);
}

// A one-segment recording: service 0x05B8 with its PMT on 0x1FC8 and nothing but PAT and PMT.
Bytes OneSegmentRecording() {
  // The JSON is decimal: 1464 is service 0x05B8 and 8136 is PMT PID 0x1FC8. The PMT names PCR PID
  // 8138, the value the test expects to be notified.
  return zeph::fakepd::testing::Tsgen(
      {"mux",
       R"({"bitrate":1000000,"duration_ms":1000,"streams":[)"
       R"({"pid":0,"interval_ms":100,"sections":[{"kind":"pat",)"
       R"("transport_stream_id":32736,"programs":[[0,16],[1464,8136]]}]},)"
       R"({"pid":8136,"interval_ms":100,"sections":[{"kind":"pmt","program_number":1464,)"
       R"("pcr_pid":8138,"streams":[{"stream_type":27,"pid":8129},{"stream_type":15,"pid":8145}]}]}]})"});
}

TEST(TesselStoredStream, PlaysAOneSegmentRecordingByServiceIdOrPmtPid) {
  const struct {
    const char* name;
    TesselChannelSelectInfo info;
  } cases[] = {
      {"kind 4, service id", Select(4, 0x05B8, TesselServiceType_Data)},
      {"kind 5, PMT PID", Select(5, 0x1FC8, TesselServiceType_Data, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRig rig;
    rig.fake.setStream(kF1, OneSegmentRecording());
    rig.fake.setLoop(true);
    // The test tunes the fake itself, whereas the live tests leave that to selectChannel.
    rig.fake.tune(kF1);
    // Kind 1 belongs to the live stream; the refusal must not hinder the valid selection that
    // follows.
    EXPECT_EQ(Choose(rig.stored, Select(1, 0x05B8)), layer::kNullArgument);
    ASSERT_EQ(Choose(rig.stored, c.info), 0);
    EXPECT_EQ(rig.stored->setStreamPlayType(zeph::layer::kPlayStored), 0);
    ASSERT_EQ(rig.stored->startStream(), 0);
    ASSERT_TRUE(rig.notes.await(TesselNotificationType_PmtTaken));
    // Comparing with a one-element list also checks that the PMT, repeated every 100 ms, has not
    // been reported twice by then.
    EXPECT_EQ(rig.values(TesselNotificationType_PmtTaken), std::vector<uint32_t>{8138});
    EXPECT_EQ(rig.service->getCurrentState(), CCoreAribService::STATE_PLAYING);
    EXPECT_EQ(rig.stored->stopStream(), 0);
  }
}

// The stored stream runs first; both a start of the live stream and a second start of the stored
// one must be refused without stopping it.
TEST(TesselStreams, ARefusedStartLeavesTheRunningActivityAlone) {
  StreamRig rig;
  rig.storeList(TesselBroadcastType_TERRESTRIAL, kList);
  rig.fake.setStream(kF1, PatPmt(0, {{0, 16}, {1024, 496}}));
  rig.fake.setLoop(true);
  rig.fake.tune(kF1);
  ASSERT_EQ(Choose(rig.stored, Select(4, 0x400, 0)), 0);
  ASSERT_EQ(rig.stored->startStream(), 0);
  ASSERT_TRUE(rig.notes.await(TesselNotificationType_PmtTaken));
  EXPECT_EQ(rig.live->startStream(false, false), layer::kAlreadyStarted);
  EXPECT_EQ(rig.stored->startStream(), layer::kAlreadyStarted);
  EXPECT_EQ(rig.service->getCurrentState(), CCoreAribService::STATE_PLAYING);
  eTesselStatus status;
  rig.layer->getEngineStatus()->getTesselStatus(&status);
  EXPECT_EQ(status, eTesselStatus_Started);
  // State and status could look right with no data flowing, so the count is taken after the
  // refusals and must still rise. The loop ends at the first increase and gives up after 200 waits
  // of 50 ms, 10 seconds.
  const uint64_t before = rig.fake.deliveredSections(0, 0);
  for (int i = 0; i < 200 && rig.fake.deliveredSections(0, 0) == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GT(rig.fake.deliveredSections(0, 0), before) << "sections still delivered";
  EXPECT_EQ(rig.stored->stopStream(), 0);
  rig.layer->getEngineStatus()->getTesselStatus(&status);
  EXPECT_EQ(status, eTesselStatus_Idle);
}

// The transport stream's services as the scanner lists them: three from the NIT.
Bytes ThreeServices() {
  // The PAT holds only 1024, while the NIT lists 1024, 1025 and 1026 (0x400 to 0x402), so a result
  // of three services shows that the NIT was used.
  return zeph::fakepd::testing::Tsgen(
      {"mux",
       R"({"bitrate":1000000,"duration_ms":1000,"streams":[)"
       R"({"pid":0,"interval_ms":100,"sections":[{"kind":"pat",)"
       R"("transport_stream_id":32736,"programs":[[0,16],[1024,496]]}]},)"
       R"({"pid":496,"interval_ms":100,"sections":[{"kind":"pmt","program_number":1024,)"
       R"("pcr_pid":273,"streams":[{"stream_type":2,"pid":273}]}]},)"
       R"({"pid":16,"interval_ms":100,"sections":[{"kind":"nit","network_id":32736,)"
       R"("transport_streams":[{"transport_stream_id":32736,"original_network_id":32736,)"
       R"("descriptors":[{"kind":"ts_information","remote_control_key_id":1,"ts_name":"TS",)"
       R"("transmission_types":[]},{"kind":"service_list","services":[[1024,1],[1025,1],[1026,192]]}]}]}]}]})"});
}

TEST(TesselLiveStream, ChannelsFollowingEventsAndTablesDuringARun) {
  StreamRig rig;
  rig.storeList(TesselBroadcastType_TERRESTRIAL, kList);
  rig.fake.setStream(kF1, ThreeServices());
  rig.fake.setLoop(true);
  ASSERT_EQ(Choose(rig.live, Select(1, 0x400)), 0);
  ITesselProgramTable* table = nullptr;
  ASSERT_EQ(
      TesselProgramTableAllocate(0, 0x7FE0, 0x400, eTesselProgramTableDuration_ALL, true, &table),
      0u);
  EXPECT_EQ(rig.live->registerProgramTable(table, false), 0);
  ASSERT_EQ(rig.live->startStream(false, false), 0);
  // The service list is collected during the run, so getChannels is called only after this
  // notification.
  ASSERT_TRUE(rig.notes.await(TesselNotificationType_ChannelInformation));

  CTesselChannel out[3];
  // Claims room for two although the array has three, so the third element can show that nothing
  // was written past the given room. The call still fills the first two and sets count to the full
  // number, 3.
  unsigned int count = 2;
  EXPECT_EQ(rig.live->getChannels(out, count), layer::kNullArgument);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(out[0].getServiceID(), 0x400);
  EXPECT_EQ(out[1].getServiceID(), 0x401);
  // The generated NIT carries no frequency, so this one comes from the tuned channel.
  EXPECT_EQ(out[0].getPhysicalFrequency(), kF1);
  EXPECT_EQ(out[2].getServiceID(), 0) << "no room for the third";
  count = 3;
  EXPECT_EQ(rig.live->getChannels(out, count), 0);
  EXPECT_EQ(out[2].getServiceID(), 0x402);

  // A service can be followed once at a time: the second start is refused, and so is a stop with
  // nothing left to stop.
  EXPECT_EQ(rig.live->startReceiveCurrentNextEventInfo(0x400, false), 0);
  EXPECT_EQ(rig.live->startReceiveCurrentNextEventInfo(0x400, false), layer::kWrongState);
  EXPECT_EQ(rig.live->stopReceiveCurrentNextEventInfo(0x400), 0);
  EXPECT_EQ(rig.live->stopReceiveCurrentNextEventInfo(0x400), layer::kWrongState);

  // A table cannot be taken out while the stream runs. It must be unregistered after the stop and
  // before it is deallocated, or the stream would keep a pointer to freed memory.
  EXPECT_EQ(rig.live->unregisterProgramTable(table), layer::kWrongState);
  EXPECT_EQ(rig.live->stopStream(), 0);
  EXPECT_EQ(rig.live->unregisterProgramTable(table), 0);
  EXPECT_EQ(rig.live->unregisterProgramTable(table), layer::kNullArgument);
  TesselProgramTableDeallocate(table);
  unsigned short* ids = nullptr;
  // A valid pointer is passed, so the refusal is not due to a null argument.
  EXPECT_EQ(rig.live->getEmergencyServiceID(&ids), layer::kNotSupported);
}

TEST(TesselStreams, FinalizedStreamsHearNothingMore) {
  StreamRig rig;
  rig.live->delegate().finalize();
  rig.stored->delegate().finalize();
  // The rig starts the run because a finalized live stream refuses to. PmtTaken shows that the
  // service does play, which gives the missing ServiceSelected its meaning.
  rig.startRun(PatPmt(0, {{0, 16}, {1024, 496}}), 0x400);
  ASSERT_TRUE(rig.notes.await(TesselNotificationType_PmtTaken));
  // Lets pending notifications arrive first; otherwise the empty list might only mean that it was
  // read too early.
  rig.drain();
  EXPECT_TRUE(rig.values(TesselNotificationType_ServiceSelected).empty());
  EXPECT_EQ(rig.live->startStream(false, false), layer::kNotExist);
  // A non-null start value, never dereferenced, proves that the failing query itself sets the
  // pointer to null.
  ITesselRecorder* recorder = reinterpret_cast<ITesselRecorder*>(1);
  EXPECT_EQ(rig.live->queryRecorderInterface(&recorder), layer::kNotExist);
  EXPECT_EQ(recorder, nullptr);
}

}  // namespace
}  // namespace stream_test

// Section acquisition against libdvbpsi on the same file: a 60-second multiplex of PAT,
// PMT, NIT and TOT at broadcast intervals (4 Mbit/s, null packets between), played through
// the fake layer, the section server and the four managers as fast as they go, beside
// libdvbpsi gathering and decoding the same PIDs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "native/control/tessel/Core/CCoreAribFactory.h"
#include "native/control/tessel/CoreArib/SectionServer/CPsiManagers.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "tools/fake-pd/fake_pd_layer.h"
#include "tools/testsupport/libdvbpsi.h"

namespace {

// Builds the multiplex on the first call and keeps it for the life of the process, so both
// benchmarks work on identical bytes. They call it ahead of their timing loops, which keeps the
// generation out of the results.
const std::vector<uint8_t>& Mux() {
  static const std::vector<uint8_t> ts = [] {
    const std::string out = "/tmp/zeph-section-bench.ts";
    std::string pmt_streams;
    // Eight streams on PIDs 0x130 to 0x137 with component tags 0x30 to 0x37. The comma goes in
    // front of every entry but the first, to keep the JSON list valid.
    for (int i = 0; i < 8; ++i)
      pmt_streams += std::string(i ? "," : "") + R"({"stream_type":6,"pid":)" +
                     std::to_string(0x130 + i) +
                     R"(,"descriptors":[{"kind":"stream_identifier","component_tag":)" +
                     std::to_string(0x30 + i) + "}]}";
    // Program 0 points to the NIT on PID 16 and program 1024 to the PMT on PID 496. Those two PIDs
    // and the program number are repeated as constants in the benchmarks below and must change
    // together.
    const std::string spec =
        R"({"bitrate":4000000,"duration_ms":60000,"streams":[)"
        R"({"pid":0,"interval_ms":100,"sections":[{"kind":"pat","transport_stream_id":32736,)"
        R"("programs":[[0,16],[1024,496],[1032,8176]]}]},)"
        R"({"pid":496,"interval_ms":100,"sections":[{"kind":"pmt","program_number":1024,)"
        R"("pcr_pid":511,"streams":[)" +
        pmt_streams +
        R"(]}]},{"pid":16,"interval_ms":10000,"sections":[{"kind":"nit","network_id":32736,)"
        R"("transport_streams":[{"transport_stream_id":32736,"original_network_id":32736}]}]},)"
        R"({"pid":20,"interval_ms":5000,"sections":[{"kind":"tot","jst_time":[2024,3,9,21,0,5]}]}]})";
    // The spec is wrapped in single quotes for the shell, so it must not contain one itself. The
    // double quotes of the JSON pass through untouched.
    const std::string cmd =
        "python3 '" ZEPH_SOURCE_DIR "/tools/tsgen/tsgen.py' mux '" + spec + "' -o " + out;
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "tsgen failed\n");
    std::ifstream f(out, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }();
  return ts;
}

class Counter : public IEventObserver {
 public:
  uint32_t update(ISectionManager*, unsigned short, unsigned char) override { return ++n; }
  uint32_t timeout(ISectionManager*, unsigned short, unsigned char) override { return 0; }
  uint32_t n = 0;
};

// The factory, the subscriptions and the stream are set up once, outside the timed loop. An
// iteration covers starting the streamer, tuning, playing and delivering the events.
void BM_EngineSections(benchmark::State& state) {
  const auto& ts = Mux();
  ICoreFactory* factory = createCoreAribFactory(0);
  factory->initialize();
  zeph::fakepd::FakePdLayer fake;
  factory->setPDLayer(&fake);
  CSectionServer* server = static_cast<CCoreAribFactory*>(factory)->getSectionServer();
  IPDStreamer* streamer = nullptr;
  fake.queryIPDStreamer(&streamer);
  fake.setStream(0, ts);
  Counter counters[4];
  const TesselSectionType types[4] = {TesselSectionType_PAT, TesselSectionType_PMT,
                                      TesselSectionType_NIT, TesselSectionType_TOT};
  for (int i = 0; i < 4; ++i) server->subscribe(types[i], &counters[i], 0);
  // The PMT's PID is given directly and has to match the one in the generated multiplex.
  server->setPmtPid(496);
  for (auto _ : state) {
    streamer->start();
    fake.tune(0);
    while (!fake.waitIdle(1000)) {
    }
    IEventObserver marker;
    // Inside the timed loop on purpose: events still stacked are delivered first, so their cost
    // belongs to the iteration that caused them.
    server->removeEventAtEventObserver(&marker);
    streamer->stop();
  }
  // A sum over all iterations, not an average, so it grows with the number of runs the library
  // chooses.
  state.counters["updates"] = counters[0].n + counters[1].n + counters[2].n + counters[3].n;
  for (int i = 0; i < 4; ++i) server->unsubscribe(types[i], &counters[i], 0);
  streamer->release();
  factory->unsetPDLayer();
  factory->finalize();
  factory->release();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ts.size()));
}
// Wall-clock time is used because section events are delivered on a dispatch thread, whose work
// the CPU time of the benchmark's own thread would not show.
BENCHMARK(BM_EngineSections)->Unit(benchmark::kMillisecond)->UseRealTime();

// Unlike the engine benchmark, the handles and decoders are made and torn down within each
// iteration, so that cost is part of the figure.
void BM_DvbpsiSections(benchmark::State& state) {
  const auto& ts = Mux();
  struct Decoder {
    DVBPSI_DECODER_COMMON
  };
  uint64_t tables = 0;
  for (auto _ : state) {
    dvbpsi_t* pat = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
    dvbpsi_pat_attach(
        pat, [](void* n, dvbpsi_pat_t* t) { ++*static_cast<uint64_t*>(n), dvbpsi_pat_delete(t); },
        &tables);
    dvbpsi_t* pmt = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
    // The decoder follows the one program number it is given; 1024 is the program that the
    // multiplex carries on PID 496.
    dvbpsi_pmt_attach(
        pmt, 1024,
        [](void* n, dvbpsi_pmt_t* t) { ++*static_cast<uint64_t*>(n), dvbpsi_pmt_delete(t); },
        &tables);
    // NIT and TOT through the generic gatherer (their libdvbpsi decoders are DVB's).
    dvbpsi_t* other[2];
    // Taken by reference so that the array itself receives the new handles. The callback has no
    // user pointer of its own and reaches the counter through p_sys.
    for (auto*& h : other) {
      h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
      h->p_sys = &tables;
      h->p_decoder = static_cast<dvbpsi_decoder_t*>(dvbpsi_decoder_new(
          [](dvbpsi_t* handle, dvbpsi_psi_section_t* s) {
            ++*static_cast<uint64_t*>(handle->p_sys);
            dvbpsi_DeletePSISections(s);
          },
          4096, true, sizeof(Decoder)));
    }
    for (size_t pos = 0; pos + 188 <= ts.size(); pos += 188) {
      // dvbpsi_packet_push takes a non-const pointer, while the multiplex is shared and const.
      uint8_t* p = const_cast<uint8_t*>(ts.data() + pos);
      const int pid = ((p[1] & 0x1F) << 8) | p[2];
      // Packets on other PIDs, the null packets among them, go to no decoder.
      if (pid == 0)
        dvbpsi_packet_push(pat, p);
      else if (pid == 496)
        dvbpsi_packet_push(pmt, p);
      else if (pid == 16)
        dvbpsi_packet_push(other[0], p);
      else if (pid == 20)
        dvbpsi_packet_push(other[1], p);
    }
    dvbpsi_pat_detach(pat);
    dvbpsi_pmt_detach(pmt);
    dvbpsi_delete(pat);
    dvbpsi_delete(pmt);
    // These two were given decoders by hand, so they are taken down by hand: the decoder first,
    // then the pointer cleared, then the handle.
    for (auto* h : other) {
      dvbpsi_decoder_delete(h->p_decoder);
      h->p_decoder = nullptr;
      dvbpsi_delete(h);
    }
  }
  benchmark::DoNotOptimize(tables);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ts.size()));
}
// Measured by the same clock as the engine benchmark, so that the two figures can be compared.
BENCHMARK(BM_DvbpsiSections)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

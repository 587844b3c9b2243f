// The transport through the real loopback bridge and the simulated stick.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "native/control/NativeTransportInterface/tests/fake_writer.h"
#include "native/control/NativeTransportInterface/tests/sim_link.h"
#include "platform/log/log.h"

namespace {

using simlink::Rig;
using simlink::waitFor;

constexpr uint32_t kFreq = 521142857;  // a UHF full-segment channel
constexpr uint32_t kChunk = NativeTransportImpl::kChunkSize;

std::vector<uint8_t> fileBytes(const std::string& path) { return zeph::test::read_file(path); }

// Reads whole chunks from a queue until at least want bytes have come.
std::vector<uint8_t> readChunks(iTsQueueOut* q, size_t want) {
  std::vector<uint8_t> got;
  std::vector<uint8_t> buf(kChunk);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (got.size() < want && std::chrono::steady_clock::now() < end) {
    uint32_t len = 0;
    NtErrorCode_t r = q->getData(buf.data(), kChunk, &len, true, 200);
    if (r <= 2 && len > 0) got.insert(got.end(), buf.begin(), buf.begin() + len);
  }
  return got;
}

void expectLoopedFile(const std::vector<uint8_t>& got, const std::vector<uint8_t>& file,
                      size_t startOffset = 0) {
  ASSERT_FALSE(file.empty());
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != file[(startOffset + i) % file.size()]) {
      size_t where = SIZE_MAX;
      for (size_t off = 0; off < file.size() && i == 1; ++off) {
        bool same = true;
        for (size_t k = 0; k < 3008 && k < got.size() && same; ++k)
          same = got[k] == file[(off + k) % file.size()];
        if (same) where = off;
      }
      FAIL() << "byte " << i << " of " << got.size() << " differs from the file (found at " << where
             << ")";
    }
  }
}

TEST(TransportOverBridge, RandomFramesWithGarbageArriveByteIdentical) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const std::string ts = simlink::makeTs("transport_station_a.ts", 2, "testsrc2");
  const auto file = fileBytes(ts);
  tunersim::Config cfg;
  cfg.minFrameBody = 1;
  cfg.maxFrameBody = 16384;
  cfg.garbageChance = 0.3;
  cfg.maxGarbage = 200;
  cfg.seed = 7;
  cfg.bitRate = 16000000;  // paced, so a busy machine's reader is not overrun (drop-oldest)
  Rig rig(cfg);
  ASSERT_TRUE(rig.transport);
  rig.sim->setStationFile(kFreq, ts);

  iTsQueueOut* qa = nullptr;
  iTsQueueOut* qb = nullptr;
  ASSERT_EQ(rig.transport->getStreamQueue(&qa, 1), 0u);
  ASSERT_EQ(rig.transport->getStreamQueue(&qb, 2), 0u);
  ASSERT_EQ(rig.transport->selectChannel(kFreq, false, true, false), 0u);
  EXPECT_EQ(rig.sim->frequency(), kFreq);
  bool sync = false;
  char level = 0;
  short cn = 0;
  INativeTransport::ErrorRate ber, per;
  ASSERT_EQ(rig.transport->GetTunerState(&sync, &level, &cn, &ber, &per, true, 5), 0u);
  EXPECT_TRUE(sync);
  EXPECT_EQ(cn, 250);
  EXPECT_EQ(level, 60);
  EXPECT_DOUBLE_EQ(ber.layerA, 0.0);
  EXPECT_DOUBLE_EQ(ber.layerC, -1.0);  // the stick counted nothing in layer C
  ASSERT_EQ(rig.transport->StartStreaming(), 0u);

  // More than one pass over the file, so the loop's seam is checked too.
  const size_t want = file.size() + file.size() / 2;
  auto a = readChunks(qa, want);
  ASSERT_GE(a.size(), want);
  expectLoopedFile(a, file);
  auto b = readChunks(qb, want);
  ASSERT_GE(b.size(), want);
  expectLoopedFile(b, file);
  EXPECT_EQ(rig.transport->StopStreaming(), 0u);
  EXPECT_FALSE(rig.sim->streaming());
}

TEST(TransportOverBridge, StationFileFollowsTheFrequency) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const std::string a = simlink::makeTs("transport_station_a.ts", 2, "testsrc2");
  const std::string b = simlink::makeTs("transport_station_b.ts", 1, "smptebars");
  tunersim::Config cfg;
  cfg.bitRate = 16000000;
  Rig rig(cfg);
  ASSERT_TRUE(rig.transport);
  rig.sim->setStationFile(kFreq, a);
  rig.sim->setStationFile(kFreq + 6000000, b);
  iTsQueueOut* q = nullptr;
  rig.transport->getStreamQueue(&q, 1);
  ASSERT_EQ(rig.transport->selectChannel(kFreq + 6000000, false, true, false), 0u);
  ASSERT_EQ(rig.transport->StartStreaming(), 0u);
  expectLoopedFile(readChunks(q, 20 * kChunk), fileBytes(b));
  // Selecting stops streaming first; the next start plays the other station from its start.
  ASSERT_EQ(rig.transport->selectChannel(kFreq, false, true, false), 0u);
  ASSERT_EQ(rig.transport->StartStreaming(), 0u);
  expectLoopedFile(readChunks(q, 20 * kChunk), fileBytes(a));
  // A scan selection of a frequency without a station finds no sync, one with a station does;
  // each says so in the log.
  zeph::log::CaptureSink lines;
  auto scanLines = [&] {
    std::vector<std::string> texts;
    for (const auto& l : lines.lines()) {
      if (l.text.rfind("Select channel for Scan", 0) == 0) texts.push_back(l.text);
    }
    lines.clear();
    return texts;
  };
  ASSERT_EQ(rig.transport->selectChannel(kFreq + 12000000, true, true, false), 0u);
  EXPECT_EQ(scanLines(), std::vector<std::string>{"Select channel for Scan get no Sync"});
  bool sync = true;
  char level = 0;
  ASSERT_EQ(rig.transport->GetTunerState(&sync, &level, nullptr, nullptr, nullptr, false, 5), 0u);
  EXPECT_FALSE(sync);
  EXPECT_EQ(level, 0);
  ASSERT_EQ(rig.transport->selectChannel(kFreq, true, true, false), 0u);
  EXPECT_EQ(scanLines(), std::vector<std::string>{"Select channel for Scan get Sync"});
}

struct ReportLog {
  std::mutex m;
  std::vector<std::pair<int, int>> reports;
  static NtErrorCode_t cb(void* ctx, int status, int kind) {
    auto* self = static_cast<ReportLog*>(ctx);
    std::lock_guard<std::mutex> lock(self->m);
    self->reports.emplace_back(status, kind);
    return 0;
  }
  std::vector<std::pair<int, int>> take() {
    std::lock_guard<std::mutex> lock(m);
    return std::exchange(reports, {});
  }
};

// Each command with the response data the stick gives; results and sizes.
TEST(TransportOverBridge, EveryCommandSucceedsWithItsResponseData) {
  Rig rig;
  ASSERT_TRUE(rig.transport);
  auto& t = *rig.transport;
  uint16_t proto = 0, fw = 0;
  ASSERT_EQ(t.GetVersionInformation(&proto, &fw), 0u);
  EXPECT_EQ(proto, 0x0102);
  EXPECT_EQ(fw, 0x0304);
  INativeTransport::TunerMode_t mode = 0;
  ASSERT_EQ(t.GetCurrentMode(&mode), 0u);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(t.TunerReset(0), 0u);
  rig.sim->setBattery(1900, true);
  uint32_t percent = 0;
  bool charging = false;
  int mv = 0;
  ASSERT_EQ(t.GetBatteryState(&percent, &charging, &mv), 0u);
  EXPECT_EQ(percent, 50u);
  EXPECT_TRUE(charging);
  EXPECT_EQ(mv, 1900);
  EXPECT_EQ(t.StartBatteryMonitoring(60000), 0u);
  EXPECT_EQ(t.StopBatteryMonitoring(), 0u);
  bool power = false;
  ASSERT_EQ(t.GetUsbPowerState(&power), 0u);
  EXPECT_TRUE(power);
  bool sideA = false;
  ASSERT_EQ(t.FirmwareUpdateRequest(7, &sideA), 0u);
  EXPECT_TRUE(sideA);
  std::vector<uint8_t> block(16384, 0x5A);
  EXPECT_EQ(t.FirmwareUpdateSendBlock(block.data(), 16384), 0u);
  const uint8_t zeros[16] = {};
  EXPECT_EQ(t.FirmwareUpdateFinishRequest(zeros), 0u);
  EXPECT_EQ(t.StartSignalMonitoring(1000), 0u);  // before any selection: only remembered
  EXPECT_EQ(t.selectChannel(kFreq, false, true, false), 0u);
  EXPECT_EQ(t.StopSignalMonitoring(), 0u);
  EXPECT_EQ(t.FirmwareRebootRequest(), 0u);

  // What the stick saw: ids and parameters, tags counting up from 1.
  auto cmds = rig.sim->commands();
  std::vector<uint16_t> ids;
  for (auto& c : cmds) ids.push_back(c.id);
  const std::vector<uint16_t> expected = {0x0000, 0x0101, 0x0201, 0x0103, 0x0104, 0x0104, 0x0107,
                                          0x0401, 0x0402, 0x0403, 0x0202, 0x0204, 0x0204, 0x0405};
  ASSERT_TRUE(waitFor([&] { return rig.sim->commands().size() == expected.size(); }));
  cmds = rig.sim->commands();
  ids.clear();
  for (auto& c : cmds) ids.push_back(c.id);
  EXPECT_EQ(ids, expected);
  for (size_t i = 0; i < cmds.size(); ++i) EXPECT_EQ(cmds[i].tag, i + 1);
  // selectChannel: frequency, full-segment, VHF, scan, two zero bytes.
  EXPECT_EQ(cmds[10].params,
            (std::vector<uint8_t>{
                static_cast<uint8_t>(kFreq >> 24), static_cast<uint8_t>(kFreq >> 16),
                static_cast<uint8_t>(kFreq >> 8), static_cast<uint8_t>(kFreq), 1, 0, 0, 0, 0}));
  // The pending signal monitoring is sent after the selection, with its interval.
  EXPECT_EQ(cmds[11].params, (std::vector<uint8_t>{0x03, 0xE8}));
  EXPECT_EQ(cmds[12].params, (std::vector<uint8_t>{0x00, 0x00}));
  EXPECT_EQ(cmds[8].params.size(), 16384u);
}

struct SizeCase {
  const char* name;
  uint16_t id;
  std::vector<uint8_t> data;
  std::function<NtErrorCode_t(NativeTransportImpl&)> call;
};

TEST(TransportOverBridge, WrongResponseSizesGiveWrongSize) {
  Rig rig;
  ASSERT_TRUE(rig.transport);
  uint16_t a, b;
  INativeTransport::TunerMode_t m;
  bool flag;
  const std::vector<SizeCase> cases = {
      {"version short",
       0x0000,
       {1, 2, 3},
       [&](auto& t) { return t.GetVersionInformation(&a, &b); }},
      {"version long",
       0x0000,
       {1, 2, 3, 4, 5},
       [&](auto& t) { return t.GetVersionInformation(&a, &b); }},
      {"mode empty", 0x0101, {}, [&](auto& t) { return t.GetCurrentMode(&m); }},
      {"mode long", 0x0101, {1, 2}, [&](auto& t) { return t.GetCurrentMode(&m); }},
      {"battery short",
       0x0103,
       {0, 0, 0x0E},
       [&](auto& t) { return t.GetBatteryState(nullptr, nullptr, nullptr); }},
      {"tuner state short", 0x0203, std::vector<uint8_t>(63, 0),
       [&](auto& t) {
         return t.GetTunerState(nullptr, nullptr, nullptr, nullptr, nullptr, true, 5);
       }},
      {"firmware side long",
       0x0401,
       {0, 0},
       [&](auto& t) { return t.FirmwareUpdateRequest(1, &flag); }},
  };
  for (const auto& c : cases) {
    rig.sim->setResponseData(c.id, c.data);
    EXPECT_EQ(c.call(*rig.transport), kNtErrWrongSize) << c.name;
    rig.sim->setResponseData(c.id, std::nullopt);
  }
  // A longer battery or tuner-state answer is accepted.
  rig.sim->setResponseData(0x0103, std::vector<uint8_t>{0, 0, 0x10, 0x68, 0, 9, 9});
  uint32_t percent = 0;
  EXPECT_EQ(rig.transport->GetBatteryState(&percent, nullptr, nullptr), 0u);
  EXPECT_EQ(percent, 100u);  // 4200 mV
  // A nonzero status is the command's result, and the caches stay as they were.
  rig.sim->setResponseStatus(0x0101, 0x0042);
  EXPECT_EQ(rig.transport->GetCurrentMode(&m), 0x0042u);
}

TEST(TransportOverBridge, TimeOutsReportTheCommandKind) {
  ReportLog log;
  Rig rig;
  ASSERT_TRUE(rig.transport);
  auto& t = *rig.transport;
  t.setWaitScaleForTest(20);  // every wait 20 times shorter
  t.setReceivingStatusCallBack(&log, ReportLog::cb);
  ASSERT_EQ(t.selectChannel(kFreq, false, true, false), 0u);
  rig.sim->setSilent(true);
  uint16_t a, b;
  INativeTransport::TunerMode_t m;
  struct Case {
    std::function<NtErrorCode_t()> call;
    int kind;
    const char* name;  // in the log line
  };
  const std::vector<Case> cases = {
      {[&] { return t.GetVersionInformation(&a, &b); }, 0, "GetVersionInformation"},
      {[&] { return t.GetCurrentMode(&m); }, 1, "GetCurrentMode"},
      {[&] { return t.TunerReset(0); }, 4, "TunerReset"},
      {[&] { return t.selectChannel(kFreq, false, true, false); }, 5, "selectChannel"},
      {[&] { return t.GetTunerState(nullptr, nullptr, nullptr, nullptr, nullptr, true, 5); }, 6,
       "GetTunerState"},
      {[&] { return t.StartStreaming(); }, 7, "StartStreaming"},
      {[&] { return t.StopStreaming(); }, 8, "StopStreaming"},
      {[&] { return t.StartSignalMonitoring(1000); }, 9, "StartSignalMonitoring"},
      {[&] { return t.StopSignalMonitoring(); }, 10, "StopSignalMonitoring"},
      {[&] { return t.GetBatteryState(nullptr, nullptr, nullptr); }, 11, "GetBatteryState"},
      {[&] { return t.StartBatteryMonitoring(5); }, 12, "StartBatteryMonitoring"},
      {[&] { return t.GetUsbPowerState(nullptr); }, 13, "GetUsbPowerState"},
      {[&] { return t.StopBatteryMonitoring(); }, 14, "StopBatteryMonitoring"},
  };
  for (const auto& c : cases) {
    log.take();
    zeph::log::CaptureSink lines(zeph::log::Level::Warning);
    EXPECT_EQ(c.call(), kNtErrTimeout) << "kind " << c.kind;
    auto reports = log.take();
    ASSERT_EQ(reports.size(), 1u) << "kind " << c.kind;
    EXPECT_EQ(reports[0], std::make_pair(0, c.kind));
    EXPECT_TRUE(lines.contains(std::string(c.name) + " command timeout", "NativeTransport"))
        << c.name;
  }
  // A failed start must not leave the streaming flag set: the next start is sent again.
  rig.sim->setSilent(false);
  const size_t before = rig.sim->commands().size();
  EXPECT_EQ(t.StartStreaming(), 0u);
  EXPECT_TRUE(waitFor([&] { return rig.sim->commands().size() == before + 1; }));
  EXPECT_TRUE(rig.sim->streaming());
}

TEST(TransportOverBridge, TermEndsAWaitingCommandPromptly) {
  ReportLog log;
  Rig rig;
  ASSERT_TRUE(rig.transport);
  rig.sim->setSilent(true);
  rig.transport->setReceivingStatusCallBack(&log, ReportLog::cb);
  std::atomic<uint32_t> result{0};
  std::atomic<bool> done{false};
  std::thread caller([&] {
    uint16_t a, b;
    result = rig.transport->GetVersionInformation(&a, &b);  // a 15,000 ms wait
    done = true;
  });
  ASSERT_TRUE(waitFor([&] { return rig.sim->commands().size() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  rig.transport->term();
  ASSERT_TRUE(waitFor([&] { return done.load(); }, std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  caller.join();
  EXPECT_EQ(result.load(), kNtErrTerminated);
  auto reports = log.take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], std::make_pair(0, 0));
}

// A time-out's handler (the application's: the link is lost) stops the stick's signal reports
// while they keep coming. The loop thread that hands the reports over is also the one that
// writes the handler's command: the report must not hold it up.
TEST(TransportOverBridge, ATimeOutsHandlerSendsCommandsWhileTheSticksEventsGoOn) {
  struct Handler {
    NativeTransportImpl* transport = nullptr;
    std::atomic<int> events{0};
    std::atomic<int> reports{0};
    std::atomic<bool> eventDuringReport{false};
    std::atomic<NtErrorCode_t> stopResult{0};
    static NtErrorCode_t onStatus(void* ctx, bool, char, short, INativeTransport::ErrorRate,
                                  INativeTransport::ErrorRate) {
      ++static_cast<Handler*>(ctx)->events;
      return 0;
    }
    static NtErrorCode_t onReport(void* ctx, int, int) {
      auto* self = static_cast<Handler*>(ctx);
      ++self->reports;
      // An event handed over now, while the report runs, shows the loop thread is free; only
      // then is the command sent, as otherwise its write would wait for that thread for ever.
      const int seen = self->events.load();
      self->eventDuringReport =
          waitFor([&] { return self->events.load() > seen; }, std::chrono::seconds(5));
      if (self->eventDuringReport) self->stopResult = self->transport->StopSignalMonitoring();
      return 0;
    }
  } h;
  Rig rig;
  ASSERT_TRUE(rig.transport);
  auto& t = *rig.transport;
  h.transport = &t;
  t.setWaitScaleForTest(20);
  t.setTunerStatusCallBack(&h, Handler::onStatus);
  t.setReceivingStatusCallBack(&h, Handler::onReport);
  ASSERT_EQ(t.selectChannel(kFreq, false, true, false), 0u);
  ASSERT_EQ(t.StartSignalMonitoring(20), 0u);
  ASSERT_TRUE(waitFor([&] { return h.events.load() > 0; }));
  rig.sim->setSilent(true);  // answers nothing; its reports go on
  uint16_t a, b;
  EXPECT_EQ(t.GetVersionInformation(&a, &b), kNtErrTimeout);
  EXPECT_EQ(h.reports.load(), 1);  // the stop's own time-out is not reported again
  EXPECT_TRUE(h.eventDuringReport.load()) << "the loop thread waited for the report to end";
  EXPECT_EQ(h.stopResult.load(), kNtErrTimeout);
  // The stop reaches the stick through the bridge a little later.
  EXPECT_TRUE(waitFor([&] {
    const auto commands = rig.sim->commands();
    return commands.back().id == 0x0204 && commands.back().params == std::vector<uint8_t>{0, 0};
  }));
  t.setTunerStatusCallBack(nullptr, nullptr);
}

// The report's callback runs outside the transport's locks; clearing it still waits for a call in
// flight, so that its owner may go once the setter returns.
TEST(TransportOverBridge, ClearingTheReportCallbackWaitsForACallInFlight) {
  struct Handler {
    std::atomic<bool> inCall{false};
    std::atomic<bool> clearing{false};
    std::atomic<bool> finished{false};
    static NtErrorCode_t onReport(void* ctx, int, int) {
      auto* self = static_cast<Handler*>(ctx);
      self->inCall = true;
      waitFor([&] { return self->clearing.load(); });
      // Long enough for a setter that does not wait to have returned.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      self->finished = true;
      return 0;
    }
  } h;
  Rig rig;
  ASSERT_TRUE(rig.transport);
  auto& t = *rig.transport;
  t.setWaitScaleForTest(50);
  t.setReceivingStatusCallBack(&h, Handler::onReport);
  rig.sim->setSilent(true);
  std::thread caller([&] {
    uint16_t a, b;
    t.GetVersionInformation(&a, &b);
  });
  ASSERT_TRUE(waitFor([&] { return h.inCall.load(); }));
  h.clearing = true;
  t.setReceivingStatusCallBack(nullptr, nullptr);
  EXPECT_TRUE(h.finished.load());
  caller.join();
}

TEST(TransportOverBridge, ALateReplyIsNeverTheNextCommandsAnswer) {
  Rig rig;
  ASSERT_TRUE(rig.transport);
  auto& t = *rig.transport;
  // Wide margins: this also runs under ThreadSanitizer on a busy machine.
  t.setWaitScaleForTest(2);  // 15,000 ms waits become 7,500 ms
  rig.sim->setResponseDelay(std::chrono::milliseconds(9000));
  uint16_t a, b;
  EXPECT_EQ(t.GetVersionInformation(&a, &b), kNtErrTimeout);  // its reply comes at 9,000 ms
  rig.sim->setResponseDelay(std::chrono::milliseconds(4000));
  INativeTransport::TunerMode_t mode = 0;
  // The 4-byte version reply arrives during this wait (about 1,500 ms in) and must be
  // dropped; taking it would give a wrong-size result. Its own reply comes 3,500 ms before
  // the wait ends.
  EXPECT_EQ(t.GetCurrentMode(&mode), 0u);
  EXPECT_EQ(mode, 1);
}

TEST(TransportOverBridge, InvalidBytesAreReportedAndSkipped) {
  ReportLog log;
  Rig rig;
  ASSERT_TRUE(rig.transport);
  rig.transport->setReceivingStatusCallBack(&log, ReportLog::cb);
  INativeTransport::TunerMode_t mode = 0;
  ASSERT_EQ(rig.transport->GetCurrentMode(&mode), 0u);  // receiving starts with a command
  rig.sim->sendGarbage(3);
  // A header that claims no body, a response too short for its fields, an event too
  // short for its id: dropped and reported, and the link goes on.
  rig.sim->sendRaw({0xAC, 0x00, 0x04, 0x81});
  rig.sim->sendRaw({0xAC, 0x00, 0x07, 0x81, 0x01, 0x01, 0x00});
  rig.sim->sendRaw({0xAC, 0x00, 0x05, 0x82, 0x81});
  ASSERT_EQ(rig.transport->GetCurrentMode(&mode), 0u);
  EXPECT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> lock(log.m);
    return log.reports.size() >= 3;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The three bad frames are reported; the garbage is reported only when a read
  // happens to hold nothing but garbage (the bridge may split its bytes anywhere).
  const auto reports = log.take();
  EXPECT_GE(reports.size(), 3u);
  EXPECT_LE(reports.size(), 4u);
  for (auto& r : reports) EXPECT_EQ(r, std::make_pair(1, 31));
}

struct EventLog {
  std::mutex m;
  std::vector<std::tuple<bool, int, int>> status;
  std::vector<std::tuple<int, int, int>> battery;
  static NtErrorCode_t onStatus(void* ctx, bool sync, char level, short cn,
                                INativeTransport::ErrorRate ber, INativeTransport::ErrorRate) {
    auto* self = static_cast<EventLog*>(ctx);
    std::lock_guard<std::mutex> lock(self->m);
    self->status.emplace_back(sync, level, cn);
    EXPECT_DOUBLE_EQ(ber.layerB, 0.25);
    EXPECT_DOUBLE_EQ(ber.layerC, -1.0);
    return 0;
  }
  static NtErrorCode_t onBattery(void* ctx, signed char charging, int percent, int mv) {
    auto* self = static_cast<EventLog*>(ctx);
    std::lock_guard<std::mutex> lock(self->m);
    self->battery.emplace_back(charging, percent, mv);
    return 0;
  }
};

TEST(TransportOverBridge, MonitoringEventsReachTheCallbacksAndTheCache) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  EventLog log;
  tunersim::Config cfg;
  cfg.bitRate = 4000000;  // a broadcast-like rate: answers do not queue behind a flood
  Rig rig(cfg);
  ASSERT_TRUE(rig.transport);
  rig.sim->setDefaultFile(simlink::makeTs("transport_station_b.ts", 1, "smptebars"));
  tunersim::TunerState st;
  st.cn = -12;
  st.level = -40;
  st.bitErrors[1] = 250;
  st.bits[1] = 1000;
  rig.sim->setTunerState(st);
  rig.sim->setBattery(4200, false);
  rig.transport->setTunerStatusCallBack(&log, EventLog::onStatus);
  rig.transport->setBatteryStatusCallBack(&log, EventLog::onBattery);
  ASSERT_EQ(rig.transport->selectChannel(kFreq, false, true, false), 0u);
  ASSERT_EQ(rig.transport->StartSignalMonitoring(20), 0u);
  ASSERT_EQ(rig.transport->StartBatteryMonitoring(20), 0u);
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> lock(log.m);
    return log.status.size() >= 3 && log.battery.size() >= 3;
  }));
  {
    std::lock_guard<std::mutex> lock(log.m);
    EXPECT_EQ(log.status.front(), std::make_tuple(true, -40, -12));
    EXPECT_EQ(log.battery.front(), std::make_tuple(0, 100, 4200));
  }
  // While streaming, the state is answered from what the events reported.
  ASSERT_EQ(rig.transport->StartStreaming(), 0u);
  ASSERT_EQ(rig.transport->StopSignalMonitoring(), 0u);
  const size_t sent = rig.sim->commands().size();
  bool sync = false;
  char level = 0;
  short cn = 0;
  INativeTransport::ErrorRate ber;
  ASSERT_EQ(rig.transport->GetTunerState(&sync, &level, &cn, &ber, nullptr, false, 5), 0u);
  EXPECT_TRUE(sync);
  EXPECT_EQ(level, -40);
  EXPECT_EQ(cn, -12);
  EXPECT_DOUBLE_EQ(ber.layerB, 0.25);
  EXPECT_EQ(rig.sim->commands().size(), sent);
}

TEST(TransportLocal, CommandsBeforeBindingAndCachedStateWithoutSelection) {
  NativeTransportImpl t;
  uint16_t a, b;
  EXPECT_EQ(t.GetVersionInformation(&a, &b), kNtErrNoStream);
  EXPECT_EQ(t.StartStreaming(), kNtErrNoStream);
  EXPECT_FALSE(t.isStreaming());
  EXPECT_EQ(t.GetVersionInformation(nullptr, &b), kNtErrBadParameter);
  bool sync = true;
  char level = 0;
  short cn = 5;
  INativeTransport::ErrorRate ber{0, 0, 0};
  ASSERT_EQ(t.GetTunerState(&sync, &level, &cn, &ber, nullptr, false, 5), 0u);
  EXPECT_FALSE(sync);
  EXPECT_EQ(level, 127);
  EXPECT_EQ(cn, 0);
  EXPECT_DOUBLE_EQ(ber.layerA, 1.0);
  EXPECT_EQ(t.GetPacketSize(), 188u);
}

TEST(TransportLocal, AFailedWriteFailsTheCommandAndClosesTheLink) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ReportLog log;
  NativeTransportImpl t;
  t.setReceivingStatusCallBack(&log, ReportLog::cb);
  std::unique_ptr<zrl::ReadStream> in;
  std::unique_ptr<zrl::WriteStream> out;
  zrl::createStreamPairWithSocket(sv[0], &in, &out);
  t.setStream(in.get(), out.get());
  ::close(sv[1]);  // the peer is gone: the write fails
  INativeTransport::TunerMode_t mode;
  EXPECT_EQ(t.GetCurrentMode(&mode), kNtErrNoStream);
  auto reports = log.take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], std::make_pair(0, 1));
  // The link stays closed: later commands fail at once without a wait.
  const auto start = std::chrono::steady_clock::now();
  uint16_t a, b;
  EXPECT_EQ(t.GetVersionInformation(&a, &b), kNtErrNoStream);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  t.setStream(nullptr, nullptr);
}

TEST(TransportOverBridge, OneSegmentFrequenciesAndModesChooseTheSegmentByte) {
  Rig rig;
  ASSERT_TRUE(rig.transport);
  auto& t = *rig.transport;
  struct Case {
    uint32_t freq;
    bool scan, fullseg, oneSegOnly;
    uint8_t expected;
  };
  const Case cases[] = {
      {219428571, false, true, false, 0},  // an ISDB-Tmm one-segment frequency
      {521142857, false, true, true, 0},   // one-segment-only mode
      {521142857, true, false, true, 1},   // a scan always asks for full segment
      {521142857, false, true, false, 1}, {521142857, false, false, false, 0},
  };
  for (const auto& c : cases) {
    t.SetOneSegOnlyStatus(c.oneSegOnly);
    ASSERT_EQ(t.selectChannel(c.freq, c.scan, c.fullseg, false), 0u);
    auto cmds = rig.sim->commands();
    ASSERT_FALSE(cmds.empty());
    ASSERT_EQ(cmds.back().id, 0x0202);
    EXPECT_EQ(cmds.back().params[4], c.expected) << c.freq;
    EXPECT_EQ(cmds.back().params[6], c.scan ? 1 : 0);
  }
}

// ---- device recording ----

size_t findOffset(const std::vector<uint8_t>& file, const std::vector<uint8_t>& got) {
  for (size_t off = 0; off < file.size(); ++off) {
    bool same = true;
    for (size_t i = 0; i < 3008 && same; ++i) same = got[i] == file[(off + i) % file.size()];
    if (same) return off;
  }
  return SIZE_MAX;
}

TEST(TransportRecording, RecordsTheStreamFromItsStartAndHoldsTheTuner) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const std::string ts = simlink::makeTs("transport_station_a.ts", 2, "testsrc2");
  const auto file = fileBytes(ts);
  tunersim::Config cfg;
  cfg.bitRate = 2000000;  // 250 kB/s: the file loops every second or so
  FakeWriter w;
  Rig rig(cfg);
  ASSERT_TRUE(rig.transport);
  rig.sim->setStationFile(kFreq, ts);
  auto& t = *rig.transport;
  EXPECT_EQ(t.startRecord(), nullptr);  // no writer supplied yet
  t.setRecordWriterOps(fakeOps(&w));
  t.setRecordErrorCallBack(&w, onRecordError);
  iTsQueueOut* q = nullptr;
  t.getStreamQueue(&q, 1);
  // Monitoring asked for before any selection: every selection ends by starting it.
  ASSERT_EQ(t.StartSignalMonitoring(1000), 0u);
  ASSERT_EQ(t.selectChannel(kFreq, false, true, false), 0u);
  ASSERT_EQ(t.StartStreaming(), 0u);
  readChunks(q, 30 * kChunk);  // about 90 kB of stream before the recording starts

  LocalContentsCreater* writer = t.startRecord();
  ASSERT_NE(writer, nullptr);
  EXPECT_TRUE(t.isRecording());
  EXPECT_EQ(t.startRecord(), nullptr);  // one recording at a time
  // The tuner is held: no tuning (busy, not a bad argument), no stop; the selection still
  // ends by starting the pending monitoring.
  const size_t sent = rig.sim->commands().size();
  EXPECT_EQ(t.selectChannel(kFreq + 6000000, false, true, false), kNtErrBusy);
  EXPECT_NE(kNtErrBusy, kNtErrBadParameter);
  EXPECT_EQ(t.StopStreaming(), 0u);
  const auto commands = rig.sim->commands();
  ASSERT_EQ(commands.size(), sent + 1);
  EXPECT_EQ(commands.back().id, 0x0204);  // signal monitoring
  EXPECT_EQ(rig.sim->frequency(), kFreq);
  EXPECT_TRUE(rig.sim->streaming());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(t.stopRecord(nullptr), nullptr);
  EXPECT_EQ(t.stopRecord(nullptr), nullptr);  // a second stop does nothing
  EXPECT_FALSE(t.isRecording());
  std::lock_guard<std::mutex> lock(w.m);
  EXPECT_TRUE(w.finished);
  EXPECT_TRUE(w.destroyed);
  EXPECT_EQ(w.errors, 0);
  ASSERT_GE(w.data.size(), 20 * kChunk);
  EXPECT_EQ(w.data.size() % kChunk, 0u);
  // The recording begins with the stream after its start, not with what was queued
  // before it, and holds every byte from there on.
  const size_t off = findOffset(file, w.data);
  ASSERT_NE(off, SIZE_MAX);
  EXPECT_GE(off, 25 * kChunk);
  expectLoopedFile(w.data, file, off);
}

}  // namespace

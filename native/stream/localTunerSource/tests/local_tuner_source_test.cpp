// The live tuner source and the receiver's tuner over a transport whose answers the test sets.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "native/stream/localTunerSource/LocalTunerSource.h"
#include "native/stream/localTunerSource/tests/fake_transport.h"
#include "native/stream/src/Stream/CComPtr.h"
#include "native/stream/src/Stream/SourceReader.h"

namespace {

// The three codes share 0x0002 in their upper half. The two failures also set the top two bits, so
// a failure differs from a success there as well as in its low half.
constexpr uint32_t kOk = 0x00020000;
constexpr uint32_t kBad = 0xC0020004;
constexpr uint32_t kWrongState = 0xC0020008;

// A source with its tuner over the fake transport (or none).
struct Fixture {
  // Declared before the source and the tuner because members are destroyed in reverse order: both
  // let go while the transport they were given still exists.
  FakeTransport transport;
  CComPtr<LocalTunerSource> source;
  CComPtr<LocalTuner> tuner;
  explicit Fixture(bool withTransport = true) {
    source.Attach(LocalTunerSource::CreateInstance());
    tuner.Attach(LocalTuner::CreateInstance(source));
    // The transport goes in through the tuner while the stream tests read through the source, so
    // those tests also rely on the tuner handing it on. The call answers plain 0, not kOk.
    if (withTransport) {
      EXPECT_EQ(tuner->SetTunerOptionalObject(&transport), 0u);
    }
  }
  // The cast adds no reference, so the pointer is good only while the fixture lives.
  IStreamSource* stream() { return static_cast<IStreamSource*>(source.get()); }
};

struct Player : zeph::stream::SourceReader {
  int near = 0, notNear = 0;
  // The comma operator counts the call first and then yields the answer.
  uint32_t NotifyNearToDropSourceTs() override { return ++near, 0x00010000; }
  uint32_t NotifyNotNearToDropSourceTs() override { return ++notNear, 0x00010000; }
  bool started = false;  // the player has just started streaming
  // exchange reads the flag and clears it in one step, so a start is reported once and later reads
  // see false.
  bool TakeStreamingStart() override { return std::exchange(started, false); }
};

// A queue answering a scripted result with one chunk (results 0 to 2) or nothing.
struct ScriptedQueue : iTsQueueOut {
  NtErrorCode_t result = 0;
  NtErrorCode_t getData(uint8_t* buffer, uint32_t size, uint32_t* length, bool, uint32_t) override {
    // The codes are unsigned, so 0x80000002 counts as above 2. Buffer and length then stay as the
    // caller left them.
    if (result > 2) return result;
    // 3008 bytes are 16 packets of 188 bytes; 0x47 is the sync byte that opens a transport stream
    // packet.
    std::memset(buffer, 0x47, std::min<uint32_t>(size, 3008));
    *length = 3008;
    return result;
  }
  bool hasTsStream() override { return true; }
};

TEST(LocalTunerSource, TunerInformationFromTheTunerState) {
  struct Case {
    // The table below holds -20, which compiles in braces only where char is signed.
    char level;
    // The transport's own answer to the state query. With 0x80000005 the info is still filled,
    // signal 98 included, and only the result turns into kBad.
    NtErrorCode_t state;
    int32_t signal;
    uint32_t result;
  };
  // The expected signals fit 3 * level - 10 held to 0..100: 36 gives 98, 37 gives 101 and is cut
  // to 100, 4 gives 2, 3 gives -1 and is raised to 0. Level 127 is the exception: it stands for no
  // level and gives 0, where 126 gives 100.
  const Case cases[] = {
      {36, 0, 98, kOk},   {37, 0, 100, kOk}, {3, 0, 0, kOk},   {4, 0, 2, kOk},
      {126, 0, 100, kOk}, {127, 0, 0, kOk},  {-20, 0, 0, kOk}, {36, 0x80000005, 98, kBad},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.transport.level = c.level;
    f.transport.stateResult = c.state;
    ILocalTunerInfo info;
    EXPECT_EQ(f.tuner->GetTunerInfo(&info), c.result) << int(c.level);
    // The raw level is passed on unscaled, even for 127 and for a failed state.
    EXPECT_EQ(info.raw_level, c.level);
    EXPECT_EQ(info.signal_level, c.signal) << int(c.level);
    // The sensitivity report further down prints these rates in full as 2.75 and 7.9; here they
    // are cut to 2 and 7, not rounded.
    EXPECT_EQ(info.bit_error_rate, 2);  // layer B, truncated
    EXPECT_EQ(info.packet_error_rate, 7);
    // 555 is no possible signal, so it shows whether the output was written. Unlike GetTunerInfo,
    // GetSignalLevel must leave its output alone when it fails.
    uint32_t level = 555;
    EXPECT_EQ(f.tuner->GetSignalLevel(&level), c.result);
    EXPECT_EQ(level, c.result == kOk ? uint32_t(c.signal) : 555u);
  }
}

TEST(LocalTunerSource, SyncState) {
  struct Case {
    bool sync;
    char level;
    NtErrorCode_t state;
    uint32_t result;
    int32_t out;
  };
  // Level 127 fails even though the transport reports sync and a good state, so a sync flag counts
  // only once there is a level.
  const Case cases[] = {
      {true, 40, 0, kOk, 1},
      {false, 40, 0, kOk, 0},
      {true, 127, 0, kBad, -1},  // no tuner state yet
      {true, 40, 0x80000005, kBad, -1},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.transport.sync = c.sync;
    f.transport.level = c.level;
    f.transport.stateResult = c.state;
    // Starting at -1 keeps an untouched output apart from 0, which means no sync.
    int32_t out = -1;
    EXPECT_EQ(f.tuner->GetSyncState(&out), c.result);
    EXPECT_EQ(out, c.out);
  }
  // A tuner with a source but no transport answers kBad here, while SetChannel in the same
  // situation answers kWrongState.
  Fixture f(false);
  int32_t out = -1;
  EXPECT_EQ(f.tuner->GetSyncState(&out), kBad);
  EXPECT_EQ(f.tuner->GetSyncState(nullptr), kBad);
}

TEST(LocalTunerSource, TuningPassesScanFullSegmentAndVhf) {
  struct Case {
    ILocalTunerChannelMode mode;
    uint8_t flag;
    int32_t frequency;
    bool scan, fullseg, vhf;
  };
  // Each flag follows from one input: scan from the mode, fullseg from flag being 0, vhf from the
  // frequency being at most 300000000. The last two rows sit on both sides of that limit.
  const Case cases[] = {
      {kTunerChannelScan, 0, 93143000, true, true, true},
      {kTunerChannelView, 0, 473142857, false, true, false},
      {kTunerChannelView, 1, 300000000, false, false, true},
      {kTunerChannelScan, 0, 300000001, true, true, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    ILocalTunerChannelInfo info;
    info.mode = c.mode;
    info.channel = 27;
    info.frequency = c.frequency;
    info.flag = c.flag;
    EXPECT_EQ(f.tuner->SetChannel(info), kOk);
    // ASSERT rather than EXPECT, because the next line would index an empty vector if nothing had
    // been selected.
    ASSERT_EQ(f.transport.selections.size(), 1u);
    const auto& s = f.transport.selections[0];
    EXPECT_EQ(s.frequency, uint32_t(c.frequency));
    EXPECT_EQ(s.scan, c.scan) << c.frequency;
    EXPECT_EQ(s.fullseg, c.fullseg) << c.frequency;
    EXPECT_EQ(s.vhf, c.vhf) << c.frequency;
  }
  // A failed selection fails; no transport tunes nothing and says so.
  Fixture failing;
  // The transport's own code does not come through; the tuner turns it into kBad.
  failing.transport.selectResult = 0x80000007;
  EXPECT_EQ(failing.tuner->SetChannel({}), kBad);
  Fixture none(false);
  EXPECT_EQ(none.tuner->SetChannel({}), kWrongState);
}

TEST(LocalTunerSource, PacketTypeBySize) {
  const std::pair<uint32_t, uint32_t> cases[] = {{188, kOk}, {192, kOk}, {204, 0xC002F001}};
  for (auto [size, result] : cases) {
    Fixture f;
    f.transport.packetSize = size;
    // Starts at the one type that neither accepted size expects, so a call that answers kOk
    // without writing is caught.
    TsPacketType type = kTsPacket204;
    EXPECT_EQ(f.stream()->GetPacketType(&type), result) << size;
    if (size == 188) {
      EXPECT_EQ(type, kTsPacket188);
    } else if (size == 192) {
      EXPECT_EQ(type, kTsPacket192TimeStampInFront);
    }
    // This also runs for size 204, where a valid pointer gets 0xC002F001, so the null check takes
    // precedence over the size check.
    EXPECT_EQ(f.stream()->GetPacketType(nullptr), kBad);
  }
}

TEST(LocalTunerSource, StreamReadsOneChunkAndReportsQueuePressure) {
  Fixture f;
  Player player;
  std::vector<uint8_t> buffer(8192);
  uint32_t length = 99;
  // Reading before StartStreaming is refused as a wrong state, and the same holds again after
  // StopStreaming at the end.
  EXPECT_EQ(f.stream()->GetStream(buffer.data(), 8192, &length, &player), kWrongState);
  ASSERT_EQ(f.stream()->StartStreaming(), kOk);
  EXPECT_EQ(f.transport.starts, 1);
  EXPECT_EQ(f.stream()->GetStream(nullptr, 8192, &length, &player), kBad);

  std::vector<uint8_t> chunk(3008, 0x47);
  ASSERT_EQ(f.transport.queue.addData(chunk.data(), 3008, true), 0u);
  EXPECT_EQ(f.stream()->GetStream(buffer.data(), 8192, &length, &player), kOk);
  EXPECT_EQ(length, 3008u);
  // Nothing within the wait is an empty read, not a failure.
  EXPECT_EQ(f.stream()->GetStream(buffer.data(), 8192, &length, &player), kOk);
  EXPECT_EQ(length, 0u);
  // The player's own key, another player another.
  Player other;
  // The result does not matter; the call only makes the second player's key reach the transport.
  f.stream()->GetStream(buffer.data(), 8192, &length, &other);
  {
    // The key list is shared with the transport, so it is read under the transport's mutex.
    std::lock_guard<std::mutex> lock(f.transport.mutex);
    // Two reads by player and one by other reached the queue, so the first two keys must match and
    // the last must differ. The size check guards the indexing.
    ASSERT_GE(f.transport.readerKeys.size(), 3u);
    EXPECT_EQ(f.transport.readerKeys[0], f.transport.readerKeys[1]);
    EXPECT_NE(f.transport.readerKeys[0], f.transport.readerKeys.back());
    EXPECT_NE(f.transport.readerKeys.back(), -1);
  }

  // A second stop still succeeds but must not reach the transport again, hence one counted stop.
  EXPECT_EQ(f.stream()->StopStreaming(), kOk);
  EXPECT_EQ(f.stream()->StopStreaming(), kOk);
  EXPECT_EQ(f.transport.stops, 1);
  EXPECT_EQ(f.stream()->GetStream(buffer.data(), 8192, &length, &player), kWrongState);
  EXPECT_EQ(player.near + player.notNear, 0);
}

// The stick streams on for another player while this one is stopped: its queue fills with
// broadcast it must not present when it starts again. A player reading on keeps every chunk.
TEST(LocalTunerSource, PlayerStartedAgainSkipsWhatWasQueuedBefore) {
  Fixture f;
  ASSERT_EQ(f.stream()->StartStreaming(), kOk);
  std::vector<uint8_t> chunk(3008, 0x47), buffer(8192);
  uint32_t length = 0;
  // The mark in the second byte tells which chunk a read returned, while the first byte keeps
  // 0x47. A failed ASSERT in here leaves only the lambda and the test runs on.
  const auto add = [&](uint8_t mark) {
    chunk[1] = mark;
    ASSERT_EQ(f.transport.queue.addData(chunk.data(), 3008, true), 0u);
  };
  // Its started flag is false, so it gets the oldest chunk, mark 1, although mark 2 is queued
  // behind it.
  Player reading;
  add(1);
  add(2);
  ASSERT_EQ(f.stream()->GetStream(buffer.data(), 8192, &length, &reading), kOk);
  EXPECT_EQ(length, 3008u);
  EXPECT_EQ(buffer[1], 1);

  Player started;
  started.started = true;
  for (uint8_t mark = 3; mark < 12; ++mark) add(mark);  // more than the queue holds
  // Even the newest chunk queued before the first read of the started player has to go.
  add(12);
  ASSERT_EQ(f.stream()->GetStream(buffer.data(), 8192, &length, &started), kOk);
  EXPECT_EQ(length, 0u);  // nothing new within the wait
  add(13);
  // The first read used up the started flag, so this one skips nothing and mark 13 arrives.
  ASSERT_EQ(f.stream()->GetStream(buffer.data(), 8192, &length, &started), kOk);
  EXPECT_EQ(length, 3008u);
  EXPECT_EQ(buffer[1], 13);
  EXPECT_FALSE(started.started);
}

TEST(LocalTunerSource, QueueReportsReachThePlayer) {
  struct ScriptedTransport : FakeTransport {
    ScriptedQueue scripted;
    // Gives the scripted queue to any reader key, so the result under test comes straight from the
    // script.
    NtErrorCode_t getStreamQueue(iTsQueueOut** out, int) override {
      *out = &scripted;
      return 0;
    }
  };
  // Results 1 and 2 still deliver data and succeed, each with one call to the matching
  // notification. An error notifies nobody and becomes kBad.
  const struct {
    NtErrorCode_t queue;
    uint32_t result;
    int near, notNear;
  } cases[] = {{0, kOk, 0, 0}, {1, kOk, 1, 0}, {2, kOk, 0, 1}, {0x80000002, kBad, 0, 0}};
  for (const auto& c : cases) {
    // Declared before the source so that it outlives it.
    ScriptedTransport t;
    t.scripted.result = c.queue;
    CComPtr<LocalTunerSource> source;
    source.Attach(LocalTunerSource::CreateInstance());
    IStreamSource* stream = source.get();
    stream->SetTunerOptionalObject(&t);
    ASSERT_EQ(stream->StartStreaming(), kOk);
    Player player;
    std::vector<uint8_t> buffer(8192);
    uint32_t length = 0;
    EXPECT_EQ(stream->GetStream(buffer.data(), 8192, &length, &player), c.result) << c.queue;
    EXPECT_EQ(player.near, c.near);
    EXPECT_EQ(player.notNear, c.notNear);
  }
}

// A finished queue or a missing transport answer at once; the source answers a failure
// only after the read wait, so a run loop calling it again does not spin.
TEST(LocalTunerSource, FailedReadsDoNotSpin) {
  // In the second round the transport is taken away while streaming is on, so the answer is kBad
  // and not kWrongState.
  for (bool finished : {true, false}) {
    Fixture f;
    ASSERT_EQ(f.stream()->StartStreaming(), kOk);
    if (finished)
      f.transport.queue.finish();
    else
      f.source->SetTunerOptionalObject(nullptr);
    std::vector<uint8_t> buffer(8192);
    uint32_t length = 5;
    int calls = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
      // A null player is accepted, and the length must be set to 0 on failure, which is why it
      // starts at 5.
      EXPECT_EQ(f.stream()->GetStream(buffer.data(), 8192, &length, nullptr), kBad);
      EXPECT_EQ(length, 0u);
      ++calls;
    }
    // Calls start only within the first second, so a wait of 200 ms gives 5. Anything much shorter
    // than a sixth of a second goes over 6.
    EXPECT_LE(calls, 6) << (finished ? "finished queue" : "no transport");
  }
}

TEST(LocalTunerSource, SensitivityReportFromTheTuner) {
  struct Case {
    const char* name;
    char level;
    NtErrorCode_t state;
    const char* text;
  };
  // A dash stands for a value that is not known. A missing level blanks only MER and RSSI; a
  // failed state blanks each line, yet the call still answers kOk, unlike GetTunerInfo.
  const Case cases[] = {
      {"reported", 40, 0,
       "LOCK:1\nMER:180\nBER:2.75\nErr:-\nPER:7.9\nRFLNA:-\nDAGC:-\nBBLNA:-\nRSSI:40\n"},
      {"no level", 127, 0,
       "LOCK:1\nMER:-\nBER:2.75\nErr:-\nPER:7.9\nRFLNA:-\nDAGC:-\nBBLNA:-\nRSSI:-\n"},
      {"no state", 40, 0x80000005,
       "LOCK:-\nMER:-\nBER:-\nErr:-\nPER:-\nRFLNA:-\nDAGC:-\nBBLNA:-\nRSSI:-\n"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.transport.level = c.level;
    f.transport.stateResult = c.state;
    std::vector<uint8_t> buffer(1024, 0);
    uint32_t length = 0;
    EXPECT_EQ(f.tuner->GetReceivingSensitivityInfo(1024, buffer.data(), &length), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data())), c.text) << c.name;
    // The length counts the terminating zero.
    EXPECT_EQ(length, std::strlen(c.text) + 1) << c.name;
    // An unread report is left alone.
    EXPECT_EQ(f.tuner->GetReceivingSensitivityInfo(1024, buffer.data(), &length), kOk);
    EXPECT_EQ(length, 0u);
  }
  Fixture f;
  // A negative rate means there is none and prints as a dash. The search text includes both line
  // breaks, so it matches the whole line.
  f.transport.ber.layerB = -1;
  std::vector<uint8_t> buffer(1024, 0);
  uint32_t length = 0;
  EXPECT_EQ(f.tuner->GetReceivingSensitivityInfo(1024, buffer.data(), &length), kOk);
  EXPECT_NE(std::string(reinterpret_cast<char*>(buffer.data())).find("\nBER:-\n"),
            std::string::npos);
  // Offset 100 lies past the report just written, so the call gets a zeroed area and not an unread
  // report.
  EXPECT_EQ(f.tuner->GetReceivingSensitivityInfo(72, buffer.data() + 100, &length), kBad);
  EXPECT_EQ(f.tuner->GetReceivingSensitivityInfo(0, buffer.data(), &length), kBad);
  EXPECT_EQ(f.tuner->GetReceivingSensitivityInfo(1024, nullptr, &length), kBad);
}

TEST(LocalTunerSource, InterfacesAndFixedAnswers) {
  Fixture f;
  void* out = nullptr;
  EXPECT_EQ(f.source->QueryInterface(IID_ILocalTunerSource, &out), kOk);
  EXPECT_EQ(out, static_cast<ILocalTunerSource*>(f.source.get()));
  // A successful query adds a reference that the test has to give back. The void pointer is cast
  // to the very interface that was asked for, since another base may lie at another address.
  static_cast<ILocalTunerSource*>(out)->Release();
  EXPECT_EQ(f.source->QueryInterface(IID_IStreamSource, &out), kOk);
  EXPECT_EQ(out, static_cast<IStreamSource*>(f.source.get()));
  static_cast<IStreamSource*>(out)->Release();
  // Source and tuner are separate objects: neither answers for the other's interface.
  EXPECT_EQ(f.source->QueryInterface(IID_ILocalTuner, &out), 0xC0020003u);
  EXPECT_EQ(f.source->QueryInterface(IID_IStreamSource, nullptr), kBad);
  EXPECT_EQ(f.tuner->QueryInterface(IID_ILocalTuner, &out), kOk);
  static_cast<ILocalTuner*>(out)->Release();
  EXPECT_EQ(f.tuner->QueryInterface(IID_IStreamSource, &out), 0xC0020003u);

  EXPECT_EQ(f.tuner->Init(), kOk);
  EXPECT_EQ(f.tuner->Terminate(), kOk);
  EXPECT_EQ(f.tuner->SetRS(true), 0xC0020001u);
  EXPECT_EQ(f.tuner->SetAntenna(1), 0xC0020001u);
  EXPECT_EQ(f.tuner->SetMainSegmentMode(false), kOk);
  // Starts true to show that the output is cleared even though the call fails.
  bool exists = true;
  EXPECT_EQ(f.tuner->GetExternalAntennaExisting(&exists), 0xC0020000u);
  EXPECT_FALSE(exists);
  // Starts non-null to show that the call succeeds and writes null.
  void* handle = &out;
  EXPECT_EQ(f.source->GetTunerDriverHandle(&handle), kOk);
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(f.source->IsStreamSourceSupported(kStreamLayerModeFullseg));

  // Without a source every operation is refused, the transport call is still answered 0.
  CComPtr<LocalTuner> lone;
  lone.Attach(LocalTuner::CreateInstance(nullptr));
  int32_t state = 0;
  ILocalTunerInfo info;
  EXPECT_EQ(lone->Init(), kWrongState);
  EXPECT_EQ(lone->GetSyncState(&state), kWrongState);
  EXPECT_EQ(lone->GetTunerInfo(&info), kWrongState);
  EXPECT_EQ(lone->SetChannel({}), kWrongState);
  EXPECT_EQ(lone->SetTunerOptionalObject(&f.transport), 0u);
}

}  // namespace

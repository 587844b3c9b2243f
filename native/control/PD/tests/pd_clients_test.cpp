// The stream-layer, tuner and recorder clients: values in and out, one table per client.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "native/control/PD/LocalTuner/SLClient/ILocalTunerClient.h"
#include "native/control/PD/common/PdResult.h"
#include "native/control/PD/common/SLClient/RecControlClients.h"
#include "native/control/PD/common/SLClient/SLClientResult.h"
#include "native/control/PD/common/SLClient/StreamLayerClient.h"
#include "native/control/PD/tests/pd_fixture.h"
#include "zeph_test.h"

namespace zeph::pd::testing {
namespace {

// Fixture that builds a Layer on the scripted graph and holds its four clients. A test sets values
// in graph or graphs().script, calls a client, then checks the answer, what the graph received and
// the calls in log().
class ClientTest : public ScriptedTest {
 protected:
  // The order matters: the base set-up comes first, the graph is fetched after init so that last()
  // gives this layer's graph, and the log is cleared at the end so that index 0 is the test's own
  // first call. A failed ASSERT here keeps the test body from running with null clients.
  void SetUp() override {
    ScriptedTest::SetUp();
    ASSERT_EQ(l.init(Param(258, 1)), 0u);
    graph = graphs().last();
    ASSERT_EQ(l.layer->getIStreamLayerClient(&client), 0u);
    ASSERT_EQ(l.layer->getILocalTunerClient(&tuner), 0u);
    ASSERT_EQ(l.layer->getISdControlClient(&sd), 0u);
    ASSERT_EQ(l.layer->getIFSRecControlClient(&fs), 0u);
    log().clear();
  }
  Layer l;
  ScriptedStream* graph = nullptr;
  IStreamLayerClient* client = nullptr;
  ILocalTunerClient* tuner = nullptr;
  ISdControlClient* sd = nullptr;
  IFSRecControlClient* fs = nullptr;
};

// A PID equal to the current one is answered 0 without a call, so two requests for 0x0111 leave a
// single "SetVideoPid 273". A different PID first sends 65535 and then the new value, which makes
// calls 0 to 2 read 273, 65535, 274.
TEST_F(ClientTest, PesPidsBecomeCurrentOnlyWhenThePlayerTakesThem) {
  EXPECT_EQ(client->SetPesPid(PID_TYPE_VIDEO, 0x0111), 0u);
  EXPECT_EQ(client->SetPesPid(PID_TYPE_VIDEO, 0x0111), 0u);
  EXPECT_EQ(log().count("Main.SetVideoPid 273"), 1u);
  EXPECT_EQ(client->SetPesPid(PID_TYPE_VIDEO, 0x0112), 0u);
  auto calls = log().calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[1], "Main.SetVideoPid 65535");  // the old PID is cleared first
  EXPECT_EQ(calls[2], "Main.SetVideoPid 274");

  // Refused while not streaming: answered 0, and asking again reaches the player.
  graphs().script.set("Main.SetAudioPid", 0xC0040004);
  // The client answers 0 although the player refused, but it does not record 0x0120 as current.
  // The same request therefore reaches the player a second time instead of being dropped as a
  // repeat, which gives the count of 2 for PID 288.
  EXPECT_EQ(client->SetPesPid(PID_TYPE_AUDIO, 0x0120), 0u);
  graphs().script.set("Main.SetAudioPid", 0x00040000);
  EXPECT_EQ(client->SetPesPid(PID_TYPE_AUDIO, 0x0120), 0u);
  EXPECT_EQ(log().count("Main.SetAudioPid 288"), 2u);

  // Refused while streaming and decoding: 0xC0010101, the old PID stays current.
  ASSERT_EQ(client->StartStreaming(), 0u);
  graphs().script.set("Main.SetAudioPid", 0xC0040004);
  // The same scripted refusal that was answered 0 before StartStreaming now comes back as an
  // error. As 0x0121 was not made current, the repeat below goes through to the player, so 289 is
  // logged once refused and once accepted.
  EXPECT_EQ(client->SetPesPid(PID_TYPE_AUDIO, 0x0121), kPidRefused);
  graphs().script.set("Main.SetAudioPid", 0x00040000);
  EXPECT_EQ(client->SetPesPid(PID_TYPE_AUDIO, 0x0121), 0u);
  EXPECT_EQ(log().count("Main.SetAudioPid 289"), 2u);
  EXPECT_EQ(client->SetPidToStreamLayer(7, 0x100), 0u);  // an unknown type calls nothing
  client->StopStreaming();
}

// Covers value conversion between the client's numbering and the player's for dual mono, surfaces
// and captions, and that arguments out of range are refused before the player is called.
TEST_F(ClientTest, DualMonoSurfacesAndCaptionInformation) {
  struct Set {
    DualMonoType in;
    uint32_t result;
    // A null call means that nothing may reach the player. The client's 1 and 2 pass unchanged
    // while its 3 becomes the player's 0.
    const char* call;
  } sets[] = {{1, 0, "Main.SetDualMonoMode 1"},
              {2, 0, "Main.SetDualMonoMode 2"},
              {3, 0, "Main.SetDualMonoMode 0"},
              {0, kBadArgument, nullptr},
              {4, kBadArgument, nullptr}};
  for (const Set& s : sets) {
    // Without this, last() could return the call of the previous row and hide a refused value that
    // wrongly reached the player, or an accepted one that did not.
    log().clear();
    EXPECT_EQ(client->SetDualMonoMode(s.in), s.result) << s.in;
    EXPECT_EQ(log().last("Main.SetDualMonoMode"), s.call ? s.call : "") << s.in;
  }
  struct Get {
    DualMonoMode player;
    uint32_t result, out;
  } gets[] = {{kDualMonoBoth, 0, 3},
              {kDualMonoMain, 0, 1},
              {kDualMonoSub, 0, 2},
              {static_cast<DualMonoMode>(7), zeph::slclient::kBadArgument, 99}};
  for (const Get& g : gets) {
    graph->main.dualMono = g.player;
    // Seeded with 99 so that the last row, where the player reports the unknown mode 7, shows that
    // a failed read leaves the caller's variable alone.
    DualMonoType out = 99;
    EXPECT_EQ(client->GetDualMonoMode(out), g.result) << g.player;
    EXPECT_EQ(out, g.out) << g.player;
  }

  // Rotation is passed on in quarter turns: 90 becomes angle 1 and 270 becomes angle 3, while 45
  // is refused. The layout number is converted differently per surface: for type 2, layout 2 stays
  // 2 and 3 becomes 0; for type 6, layout 4 becomes 1 and 2 becomes 0. An empty call string means
  // no call at all.
  struct Surface {
    SurfaceType type;
    uint16_t rotation;
    CaptionLayout layout;
    uint32_t result;
    std::string call;
  } surfaces[] = {
      {1, 0, 0, 0, "Main.SetVideoOutputPosition angle 0 left 3"},
      {5, 270, 0, 0, "Main.SetVideoOutputPosition angle 3 left 3"},
      {1, 90, 0, 0, "Main.SetVideoOutputPosition angle 1 left 3"},
      {1, 45, 0, zeph::slclient::kBadArgument, ""},
      {2, 0, 2, 0, "Main.SetFullsegSubtitleOutputPosition 2"},
      {2, 0, 3, 0, "Main.SetFullsegSubtitleOutputPosition 0"},
      {3, 0, 1, 0, "Main.SetFullsegTextSuperOutputPosition 1"},
      {6, 0, 4, 0, "Main.SetOnesegSubtitleOutputPosition 1 9 10"},
      {6, 0, 2, 0, "Main.SetOnesegSubtitleOutputPosition 0 9 10"},
      {4, 0, 0, zeph::slclient::kBadArgument, ""},  // unknown surfaces are errors
      {0, 0, 0, zeph::slclient::kBadArgument, ""},
      {7, 0, 0, zeph::slclient::kBadArgument, ""},
  };
  // The 3 here is the "left 3" expected in the table, and the 9 and 10 passed to SetSurface below
  // end the type 6 calls. The other two rectangles stay zero.
  RectPoint input{3, 4, 5, 6}, rect{};
  for (const Surface& s : surfaces) {
    log().clear();
    EXPECT_EQ(client->SetSurface(s.type, nullptr, input, rect, rect, s.rotation, s.layout, 9, 10),
              s.result)
        << s.type << "/" << s.rotation;
    auto calls = log().calls();
    EXPECT_EQ(calls.empty() ? "" : calls.back(), s.call) << s.type << "/" << s.rotation;
  }

  // The player's current index is handed out as it is or replaced by -1. With count 2, index 1 is
  // kept and index 3 becomes -1; a player kind of 2 when kind 0 is asked for also gives -1, though
  // index 1 would otherwise fit. The call itself still answers 0, with count and languages filled
  // in.
  struct Caption {
    uint32_t kind, current;
    int32_t out;
  } captions[] = {{0, 1, 1}, {1, 0, 0}, {0, 3, -1}, {2, 1, -1}};
  for (const Caption& c : captions) {
    graph->main.captionInfo.kind = c.kind;
    graph->main.captionInfo.current = c.current;
    graph->main.captionInfo.count = 2;
    std::memcpy(graph->main.captionInfo.languages, "jpneng\0\0", 8);
    RDefs_CaptionInfo info{};
    EXPECT_EQ(client->GetCaptionInfo(c.kind == 1 ? 1 : 0, info), 0u);
    EXPECT_EQ(info.current, c.out);
    EXPECT_EQ(info.count, 2);
    EXPECT_EQ(std::memcmp(info.languages, "jpneng", 6), 0);
  }
  EXPECT_EQ(client->SetFontData(1, nullptr, 0), zeph::slclient::kBadArgument);
  // Language 3 is answered 0 but is not passed on, so the return value alone does not tell whether
  // the player was called.
  EXPECT_EQ(client->SetSubtitleLanguage(3), 0u);
  EXPECT_EQ(log().count("Main.SetSubtitleLanguage"), 0u);
  uint64_t pcr = 0;
  EXPECT_EQ(client->GetPcr(nullptr), zeph::slclient::kBadArgument);
  EXPECT_EQ(client->GetPcr(&pcr), 0u);
  EXPECT_EQ(pcr, 12345u);
}

// The result depends on the top bits and the low 16 bits, not on the module between them.
// 0x40010002 is a success despite its low 2, and 0xC0010000 is one because its low half is zero.
// Known low codes are kept under 0xC011, others fall back to 2: 0x000A is kept and 0x000B is not,
// 0x0028 is kept and 0x0029 is not. The exception is 0x0306, which becomes 0x0302, while an
// incoming 0x0302 falls back to 2.
TEST(SLClientBuilder, StreamEngineResultsBecomeModule0x11Codes) {
  struct Case {
    uint32_t in, out;
  } cases[] = {
      {0x00010000, 0},          {0x40010002, 0},          {0xC0010000, 0},
      {0xC0010001, 0xC0110001}, {0xC0010002, 0xC0110002}, {0xC0040003, 0xC0110003},
      {0xC002000A, 0xC011000A}, {0xC003000B, 0xC0110002}, {0xC001001F, 0xC0110002},
      {0xC0010020, 0xC0110020}, {0xC0030028, 0xC0110028}, {0xC0010029, 0xC0110002},
      {0xC0010300, 0xC0110300}, {0xC0010301, 0xC0110301}, {0xC0010306, 0xC0110302},
      {0xC0010302, 0xC0110002}, {0xC0010400, 0xC0110400}, {0xC004F001, 0xC011F001},
      {0xC004F000, 0xC011F000}, {0xC004F002, 0xC0110002}, {0x80000053, 0xC0110002},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SLClientBuilder::GetTesselErrorCode(static_cast<int32_t>(c.in)), c.out)
        << std::hex << c.in;
  struct Mode {
    SegmentState state;
    StreamLayerSegmentChangeMode mode;
  } modes[] = {{0, kSegmentChangeSubOnly},       {10, kSegmentChangeSubOnly},
               {11, kSegmentChangeBothSubShown}, {12, kSegmentChangeBothMainShown},
               {1, kSegmentChangeMainOnly},      {13, kSegmentChangeMainOnly}};
  for (const Mode& m : modes)
    EXPECT_EQ(SLClientBuilder::ToSegmentChangeMode(m.state), m.mode) << m.state;
}

// Raises events on the player and checks the single note, or the absence of one, that the observer
// gets. Notes have kind 21 with a sub-number in param1, except event 3, which gives kind 1 with
// 512 or 32. Event 9 gives no note, and from event 10 on the sub-number is one less than the
// event.
TEST_F(ClientTest, EveryPlayerEventToItsNote) {
  NoteSink sink;
  client->setObserver(&sink);
  uint32_t region[6] = {1, 2, 3, 4, 5, 6};
  uint32_t mode_ok = 3, mode_bad = 0, mode_minus = 0xFFFFFFFF, one = 1, zero = 0, two = 2, four = 4,
           nine = 9, count = 17;
  CaptionInfo ci;
  ci.kind = 1;
  std::memcpy(ci.languages, "jpn\0", 4);
  CaptionSoundInfo sound;
  sound.values[0] = 0x0305;
  sound.values[1] = 12;
  uint32_t timeout[2] = {2, 1}, timeout_bad[2] = {3, 1};
  // Rows with note false are events that must be dropped: unknown numbers, a null payload where
  // one is needed, or a value out of range. For event 5, payload 0 is reported as 1, 4 stays 4 and
  // 9 is dropped. For event 11, param2 is the second value, 12, and param3 is 5, the low byte of
  // 0x0305.
  struct Case {
    int event;
    void* payload;
    bool note;
    uint32_t kind, param1, param2, param3;
  } cases[] = {
      {0, nullptr, true, 21, 0, 0, 0},      {1, region, true, 21, 1, 0, 6},
      {1, nullptr, false, 0, 0, 0, 0},      {2, &mode_ok, true, 21, 2, 3, 0},
      {2, &mode_bad, false, 0, 0, 0, 0},    {2, &mode_minus, true, 21, 2, 0xFFFFFFFF, 0},
      {3, &one, true, 1, 512, 0, 0},        {3, &zero, true, 1, 32, 0, 0},
      {3, &two, false, 0, 0, 0, 0},         {4, &one, true, 21, 4, 1, 0},
      {4, &two, false, 0, 0, 0, 0},         {5, &zero, true, 21, 5, 1, 0},
      {5, &four, true, 21, 5, 4, 0},        {5, &nine, false, 0, 0, 0, 0},
      {6, &ci, true, 21, 6, 1, 1},          {7, nullptr, true, 21, 7, 0, 0},
      {8, nullptr, true, 21, 8, 0, 0},      {9, nullptr, false, 0, 0, 0, 0},
      {10, &count, true, 21, 9, 17, 0},     {11, &sound, true, 21, 10, 12, 5},
      {12, nullptr, true, 21, 11, 0, 0},    {13, nullptr, true, 21, 12, 0, 0},
      {14, nullptr, true, 21, 13, 0, 0},    {15, timeout, true, 21, 14, 2, 1},
      {15, timeout_bad, false, 0, 0, 0, 0}, {16, nullptr, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    sink.clear();
    graph->main.raise(static_cast<StreamLayerEvenType>(c.event), c.payload);
    auto notes = sink.notes();
    // This has to be fatal, since the checks below index notes[0].
    ASSERT_EQ(notes.size(), c.note ? 1u : 0u) << "event " << c.event;
    if (!c.note) continue;
    EXPECT_EQ(notes[0].kind, c.kind) << c.event;
    EXPECT_EQ(notes[0].type, 100u) << c.event;
    EXPECT_EQ(notes[0].param1, c.param1) << c.event;
    EXPECT_EQ(notes[0].param2, c.param2) << c.event;
    EXPECT_EQ(notes[0].param3, c.param3) << c.event;
  }
  // The data blocks carry the values.
  note_msg_t note;
  ASSERT_TRUE(StreamLayerClient::noteOfEvent(1, region, &note));
  EXPECT_EQ(static_cast<uint32_t*>(note.data)[5], 6u);
  // The block in note.data belongs to whoever receives the note. It is void there, so it must be
  // cast back to uint32_t before delete[], even when it holds text as for event 6.
  delete[] static_cast<uint32_t*>(note.data);
  ASSERT_TRUE(StreamLayerClient::noteOfEvent(6, &ci, &note));
  EXPECT_EQ(std::memcmp(note.data, "jpn", 4), 0);
  delete[] static_cast<uint32_t*>(note.data);
  ASSERT_TRUE(StreamLayerClient::noteOfEvent(15, timeout, &note));
  EXPECT_EQ(static_cast<uint32_t*>(note.data)[0], 1u);
  delete[] static_cast<uint32_t*>(note.data);

  // Without an observer nothing is built.
  client->setObserver(nullptr);
  // The loop's last row leaves the sink empty, but clearing keeps this check independent of the
  // table's order.
  sink.clear();
  graph->main.raise(kStreamEventFirstVideoFrame, nullptr);
  EXPECT_TRUE(sink.notes().empty());
}

// The stream's time as an instant, back in the broadcast's clock (Japan time) as the TOT gave it.
TEST_F(ClientTest, BroadcastTimeMatchesPythonsCalendar) {
  // Chosen for calendar edges: the epoch, 29 February 2000, the last signed 32-bit second and the
  // one after it, the start of 2040, the end of 28 February 2100 in UTC (2100 is no leap year),
  // and the largest 32-bit value.
  std::vector<uint32_t> times = {0,          951782400,  1700000000, 2147483647,
                                 2147483648, 2208988800, 4107542399, 4294967295};
  std::string script =
      "import datetime,sys\nfor t in sys.argv[1:]:\n"
      "  print(datetime.datetime.fromtimestamp(int(t), "
      "datetime.timezone(datetime.timedelta(hours=9)))"
      ".strftime('%Y %m %d %H %M %S'))\n";
  // All times go to one Python run as arguments. It prints one line of six numbers for each, in
  // the same order, which the loop below relies on when it reads them back.
  std::vector<std::string> argv = {"python3", "-c", script};
  for (uint32_t t : times) argv.push_back(std::to_string(t));
  auto r = zeph::test::run(argv);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  for (uint32_t t : times) {
    std::string year, month, day, hour, minute, second;
    lines >> year >> month >> day >> hour >> minute >> second;
    ASSERT_EQ(client->SetTOT(t), 0u);
    const TotData& tot = graph->main.lastTot;
    char got[32];
    // The fields are binary-coded decimal, so printing them in hexadecimal gives the decimal
    // digits Python prints. Time 0 is 09:00 on 1 January 1970 in Japan: year 0x1970 and hour 0x09
    // print as "1970" and "09".
    std::snprintf(got, sizeof got, "%04x %02x %02x %02x %02x %02x", tot.year, tot.month, tot.day,
                  tot.hour, tot.minute, tot.second);
    EXPECT_EQ(std::string(got),
              year + " " + month + " " + day + " " + hour + " " + minute + " " + second)
        << t;
    for (uint8_t b : tot.reserved) EXPECT_EQ(b, 0);
  }
}

// Setters are tested at the last accepted value and the one above it: 3 and 4 for the antenna, 2
// and 3 for the LNA. A reading from the tuner outside the range is a wrong state, not a bad
// argument, and leaves the caller's 9 in place.
TEST_F(ClientTest, LocalTunerRangesAndReadings) {
  EXPECT_EQ(tuner->SetAntenna(4), kBadArgument);
  EXPECT_EQ(tuner->SetAntenna(3), 0u);
  EXPECT_EQ(tuner->SetExtLNA(3), kBadArgument);
  EXPECT_EQ(tuner->SetExtLNA(2), 0u);
  RDefs_AntennaType antenna = 9;
  graph->tuner->antenna = 5;
  EXPECT_EQ(tuner->GetAntenna(&antenna), kWrongState);
  EXPECT_EQ(antenna, 9u);
  graph->tuner->antenna = 2;
  EXPECT_EQ(tuner->GetAntenna(&antenna), 0u);
  EXPECT_EQ(antenna, 2u);
  EXPECT_EQ(tuner->GetAntenna(nullptr), kBadArgument);
  RDefs_LNAMode lna = 0;
  graph->tuner->lna = 3;
  EXPECT_EQ(tuner->GetExtLNA(&lna), kWrongState);

  TunerSignalLevel level{1, 2, 3, 4};
  graph->tuner->setLevels({25});
  EXPECT_EQ(tuner->GetSignalLevel(level), 0u);
  EXPECT_EQ(level.rawLevel, 25);
  // The tuner's failure comes back in module 0x11 with its low code 4 kept.
  graphs().script.set("Tuner.GetTunerInfo", 0xC0020004);
  level.rawLevel = 7;
  EXPECT_EQ(tuner->GetSignalLevel(level), 0xC0110004u);
  EXPECT_EQ(level.rawLevel, 7);  // copied only on success
}

TEST(RecorderConversions, EnumerationsAndTexts) {
  using namespace zeph::slclient;
  struct Storage {
    StorageType in;
    uint32_t result, device;
  } storages[] = {{1, 0, 1}, {2, 0, 0}, {0, kBadArgument, 7}, {3, kBadArgument, 7}};
  for (const Storage& s : storages) {
    // The 7 is no device the conversion gives, so finding it afterwards proves that a refused type
    // wrote nothing.
    SDTargetDevice d = 7;
    EXPECT_EQ(GetSDTargetDevice(s.in, &d), s.result) << s.in;
    EXPECT_EQ(d, s.device) << s.in;
  }
  EXPECT_EQ(GetSDTargetDevice(1, nullptr), kBadArgument);

  // Running past 255 also catches a kind cut down to one byte: 257 would then pass as 1.
  for (uint32_t kind = 0; kind < 300; ++kind) {
    bool accepted = (kind >= 1 && kind <= 13) || (kind >= 15 && kind <= 18) ||
                    (kind >= 129 && kind <= 132) || kind == 145;
    EXPECT_EQ(isAcceptedTextKind(kind), accepted) << kind;
  }
  SdExtInfo engine{};
  engine.type = 200;
  std::strcpy(engine.text, "x");
  engine.length = 1;
  RDefs_SdExtInfo out{};
  // Unlike the storage conversion, a refused text does write its output: the 5 is replaced by kind
  // 1 with an empty text, so the caller always gets a usable structure along with the error.
  out.type = 5;
  EXPECT_EQ(GetRDefs_SdExtInfo(engine, &out), kBadArgument);
  EXPECT_EQ(out.type, 1u);
  EXPECT_EQ(out.length, 0u);
  EXPECT_EQ(out.text[0], '\0');

  // Profiles that are not known become 3. GetRDefs_SdProfile reports the error as well as writing
  // the 3, whereas ToRDefs_SdProfile can return the 3 alone.
  struct Profile {
    int32_t in;
    uint32_t out, sd_result;
  } profiles[] = {{1, 1, 0},
                  {7, 7, 0},
                  {8, 3, kBadArgument},
                  {10, 10, 0},
                  {17, 17, 0},
                  {18, 3, kBadArgument},
                  {19, 19, 0},
                  {20, 20, 0},
                  {4097, 4097, 0},
                  {4098, 4098, 0},
                  {4099, 3, kBadArgument},
                  {0, 3, kBadArgument}};
  for (const Profile& p : profiles) {
    RDefs_SdProfile sd_out = 0;
    EXPECT_EQ(SdControlClient::GetRDefs_SdProfile(p.in, &sd_out), p.sd_result) << p.in;
    EXPECT_EQ(sd_out, p.out) << p.in;
    EXPECT_EQ(ToRDefs_SdProfile(p.in), p.out) << p.in;
  }

  // One engine result is read by two converters with separate numberings: 0xC0050058 is 5 for SD
  // and 3 for FS. A result that a converter does not know becomes 1, as 0xC0050055 does for FS.
  struct StartError {
    uint32_t result, sd, fs;
  } errors[] = {{0xC0050055, 2, 1}, {0xC0050056, 3, 1}, {0xC0050057, 4, 1}, {0xC0050058, 5, 3},
                {0xC0060083, 1, 4}, {0xC0060084, 1, 2}, {0xC0060005, 1, 1}};
  for (const StartError& e : errors) {
    EXPECT_EQ(sdStartErrorOf(e.result), e.sd) << std::hex << e.result;
    EXPECT_EQ(fsStartErrorOf(e.result), e.fs) << std::hex << e.result;
  }
  RDefs_WriteProtectType wp = 9;
  EXPECT_EQ(GetRDefs_WriteProtectType(2, &wp), kBadArgument);
  EXPECT_EQ(GetRDefs_WriteProtectType(1, &wp), 0u);
  EXPECT_EQ(wp, 1u);
}

// The structure starts zeroed and strncpy stops one byte short of the buffer, so the text stays
// terminated however long s is.
RDefs_SdExtInfo Text(uint32_t kind, const char* s) {
  RDefs_SdExtInfo t{};
  t.type = kind;
  std::strncpy(t.text, s, sizeof t.text - 1);
  t.length = static_cast<uint32_t>(std::strlen(s));
  return t;
}

// Follows requests through both recorder clients: bad arguments must be refused with start error 1
// and no recorder call, and recorder failures must set both the result and the start error.
TEST_F(ClientTest, RecorderClientsCheckBeforeTheRecorderIsCalled) {
  RDefs_SdRecordStartInfo start{};
  start.serviceId = 0x0400;
  // Kind 14 lies in the gap between the accepted ranges 1 to 13 and 15 to 18, so this title alone
  // makes the first StartRecord fail.
  start.title = Text(14, "title");
  start.programName = Text(1, "programme");
  start.serviceName = Text(1, "station");
  start.startTime = 1700000000;
  start.targetProfile = 3;
  RDefs_SDRecStartErrorType error = 9;
  int value = 0;
  EXPECT_EQ(sd->StartRecord(&start, &value, 1, &error), kBadArgument);
  EXPECT_EQ(error, 1u);
  EXPECT_EQ(log().count("Sd.StartRecord"), 0u);

  start.title = Text(1, "title");
  graphs().script.set("Sd.StartRecord", 0xC0050056);
  // The result and the start error are derived separately from 0xC0050056: its low code 0x56 is
  // not a known one and falls back to 2, while the start error keeps the detail as 3.
  EXPECT_EQ(sd->StartRecord(&start, &value, 1, &error), 0xC0110002u);
  EXPECT_EQ(error, 3u);
  graphs().script.set("Sd.StartRecord", 0x00050000);
  EXPECT_EQ(sd->StartRecord(&start, &value, 2, &error), 0u);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(graph->sd->lastDevice, 0u);
  EXPECT_STREQ(graph->sd->lastStart.programName.text, "programme");
  EXPECT_EQ(sd->StartRecord(&start, &value, 3, &error), kBadArgument);

  RDefs_FSRecStartInfo fs_start{};
  // Copied after the title was corrected, so the flag of 2 is what gets the first FS request
  // refused.
  fs_start.info = start;
  fs_start.flag = 2;
  RDefs_FSRecStartErrorType fs_error = 9;
  EXPECT_EQ(fs->StartRecord(&fs_start, &value, 1, &fs_error), kBadArgument);
  EXPECT_EQ(fs_error, 1u);
  fs_start.flag = 0;
  fs_start.digitalNumber = 11;
  graphs().script.set("FS.StartRecord", 0xC0060084);
  EXPECT_EQ(fs->StartRecord(&fs_start, &value, 1, &fs_error), 0xC0110002u);
  EXPECT_EQ(fs_error, 2u);
  EXPECT_EQ(graph->fs->lastStart.digitalNumber, 11u);

  // The end time reaches the full-segment recorder, so the recording is finished.
  RDefs_FSRecEndInfo end{1700000004, 77};
  EXPECT_EQ(fs->StopRecord(&end), 0u);
  EXPECT_EQ(log().last("FS.StopRecord"), "FS.StopRecord 1700000004");
  EXPECT_EQ(fs->StopRecord(nullptr), kBadArgument);
  RDefs_SdRecordEndInfo sd_end{1700000009};
  EXPECT_EQ(sd->StopRecord(&sd_end, 5), 0u);
  EXPECT_EQ(log().last("Sd.StopRecord"), "Sd.StopRecord 1700000009");

  EXPECT_EQ(fs->DeleteProgram(1, 3), kBadArgument);
  EXPECT_EQ(fs->DeleteProgram(1, 2), 0u);
  EXPECT_EQ(graph->fs->lastDevice, 0u);
  EXPECT_EQ(sd->SetWriteProtect(1, 1, 2), kBadArgument);
  uint16_t pids[1] = {0x111};
  EXPECT_EQ(sd->SetRecordAudioPIDs(1, nullptr), kBadArgument);
  // A null list is refused when the count is 1, but a count of 0 is a valid request and is passed
  // to the main player, not to the SD recorder.
  EXPECT_EQ(sd->SetRecordAudioPIDs(0, pids), 0u);
  EXPECT_EQ(log().count("Main.SetRecordAudioPids 0"), 1u);

  // A programme-name kind the receiver does not know is read as an empty kind-1 text.
  graph->sd->program.programNo = 0x100000005;
  graph->sd->program.durationMsec = 4000;
  graph->sd->program.title.type = 129;
  std::strcpy(graph->sd->program.title.text, "T");
  graph->sd->program.programName.type = 200;
  std::strcpy(graph->sd->program.programName.text, "P");
  graph->sd->program.stationName.type = 129;
  graph->sd->program.profile = 8;
  std::strcpy(graph->sd->program.path, "/rec");
  RDefs_SdProgramInfo info{};
  EXPECT_EQ(sd->GetProgramInfo(0, &info), 0u);
  // The engine's program number is wider than the index; 0x100000005 keeps its low 32 bits, 5.
  EXPECT_EQ(info.programIndex, 5u);
  EXPECT_EQ(info.durationMsec, 4000u);
  EXPECT_STREQ(info.title.text, "T");
  EXPECT_EQ(info.programName.type, 1u);
  EXPECT_EQ(info.programName.text[0], '\0');
  // Profile 8 is unknown and reads as 3, yet GetProgramInfo answered 0: neither an unknown profile
  // nor an unknown text kind makes the whole read fail.
  EXPECT_EQ(info.profile, 3u);
  EXPECT_STREQ(info.path, "/rec");

  graph->fs->program.info.profile = 8;
  graph->fs->program.contentType = 1;
  RDefs_FSRecProgramInfo fs_info{};
  EXPECT_EQ(fs->GetProgramInfo(0, &fs_info), 0u);
  EXPECT_EQ(fs_info.info.profile, 3u);
  EXPECT_EQ(fs_info.contentType, 1u);

  // With no recorder behind it, UnInitialize still succeeds, so tearing down needs no check, while
  // Refresh reports kNoClient.
  SdControlClient none(nullptr, nullptr);
  EXPECT_EQ(none.UnInitialize(), 0u);
  EXPECT_EQ(none.Refresh(1), kNoClient);
  // Starts zeroed, so the 7 and the 0xFFFFFFFF below must have been written by the call.
  RDefs_SdCardLimitedInfo limited{};
  EXPECT_EQ(sd->GetSDCardLimitedState(&limited, 1), 0u);
  EXPECT_EQ(limited.state, 7u);
  EXPECT_EQ(limited.values[0], 0xFFFFFFFFu);
}

}  // namespace
}  // namespace zeph::pd::testing

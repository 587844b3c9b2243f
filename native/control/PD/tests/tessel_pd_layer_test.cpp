// The receiver's device glue per source type: clients fetched, codes where one is missing,
// component holders, transcode settings, and calls after term.
#include <gtest/gtest.h>

#include "native/control/PD/common/TesselPdLayer/TesselPdLayer.h"
#include "native/control/PD/tests/pd_fixture.h"

namespace zeph::pd::testing {
namespace {

using TesselPdLayerTest = ScriptedTest;

// Each row is one source type with the result expected from init and from three calls that depend
// on different clients. For 260, init succeeds and only FSRefresh answers kNotReady, so a client
// missing at init surfaces later, at the call that needs it. In the last row init itself fails,
// and the calls after it must still return a code.
TEST_F(TesselPdLayerTest, ClientsPerSourceType) {
  struct Case {
    uint32_t source, full;
    uint32_t init;
    uint32_t antenna_detail, sd, fs;  // results of one call each
  } cases[] = {
      {258, 1, 0, 0, 0, 0},
      {257, 0, 0, 0, 0, 0},
      {260, 0, 0, 0, 0, zeph::receiver::kNotReady},
      {4097, 0, 0, zeph::receiver::kNotSupported, 0, zeph::receiver::kNotReady},
      {4098, 1, 0, zeph::receiver::kNotSupported, zeph::receiver::kNotReady, 0},
      {1, 1, zeph::receiver::kNotReady, zeph::receiver::kNotReady, zeph::receiver::kNotReady,
       zeph::receiver::kNotReady},
  };
  for (const Case& c : cases) {
    // The Tuner.Init count below is expected to be 0 or 1 for each row, so nothing logged by the
    // previous row may carry over.
    graphs().reset();
    TesselPdLayer pd;
    ControlSettingLoader loader;
    EXPECT_EQ(pd.init(Param(c.source, c.full), loader), c.init) << c.source;
    uint8_t text[8];
    uint32_t length = 0;
    EXPECT_EQ(pd.getAntennaLevelDetail(sizeof text, text, &length), c.antenna_detail) << c.source;
    EXPECT_EQ(pd.SdRefresh(1), c.sd) << c.source;
    EXPECT_EQ(pd.FSRefresh(1), c.fs) << c.source;
    // Ties the detail result to tuner setup: 258 succeeds and needs exactly one Tuner.Init, 4097
    // is not supported and must have none.
    EXPECT_EQ(log().count("Tuner.Init"), c.antenna_detail == 0 ? 1u : 0u) << c.source;
    if (c.source == 4097) {
      // No local tuner: the engine's tuner answers 0xC0010003, a plain failure here.
      uint32_t level = 0;
      EXPECT_EQ(pd.getAntennaLevel(level), zeph::receiver::kFailure);
    }
  }
}

TEST_F(TesselPdLayerTest, ForwardsConvertsAndForgetsItsClientsAtTerm) {
  TesselPdLayer pd;
  ControlSettingLoader loader;
  ASSERT_EQ(pd.init(Param(258, 1), loader), 0u);
  NoteSink sink;
  EXPECT_EQ(pd.addObserver(nullptr), zeph::receiver::kBadParameter);
  EXPECT_EQ(pd.addObserver(&sink), 0u);
  EXPECT_EQ(pd.addObserver(&sink),
            zeph::receiver::kBadParameter);  // still handed to the stream-layer client
  // Raised after the refused second addObserver, so a single note also shows that the duplicate
  // did not register the sink twice.
  graphs().last()->main.raise(kStreamEventFirstVideoFrame, nullptr);
  EXPECT_EQ(sink.notes().size(), 1u);

  uint32_t level = 0;
  EXPECT_EQ(pd.getAntennaLevel(level), 0u);
  EXPECT_EQ(level, 80u);
  EXPECT_EQ(pd.GetPCR(nullptr), zeph::receiver::kBadParameter);
  EXPECT_EQ(pd.SetSurface(4, nullptr, {}, {}, {}, 0, 0, 0, 0),
            zeph::receiver::kBadParameter);  // 0xC0110004
  EXPECT_EQ(pd.setStreamSource("x", 0, false), zeph::receiver::kNotSupported);
  // Neither argument is 1, so the 1 recorded below cannot have come from the caller.
  EXPECT_EQ(pd.DeleteFSProgram(3, 2), 0u);
  EXPECT_EQ(graphs().last()->fs->lastDevice, 1u);  // always the main storage
  EXPECT_EQ(pd.setMute(true, 2), 0u);
  EXPECT_EQ(log().count("Graph.SetMute 2"), 1u);
  // State 12 is accepted and reaches the graph as mode 1, while 5 is refused further down, so the
  // value is translated and not passed through.
  EXPECT_EQ(pd.setSegmentState(12, false), 0u);
  EXPECT_EQ(log().count("Graph.SetSegmentChangeMode 1"), 1u);
  EXPECT_EQ(pd.setSegmentState(5, false), zeph::receiver::kBadParameter);

  // The sink is declared after pd and is destroyed before it, so this term takes the graph down
  // while the sink still exists. Calls after it must answer kNotReady, and a second term must
  // still succeed.
  EXPECT_EQ(pd.term(), 0u);
  EXPECT_EQ(log().count("Graph.destroyed"), 1u);
  EXPECT_EQ(pd.getAntennaLevel(level), zeph::receiver::kNotReady);
  EXPECT_EQ(pd.SetRS(true), zeph::receiver::kNotReady);
  EXPECT_EQ(pd.Play(), zeph::receiver::kNotReady);
  EXPECT_EQ(pd.SdRefresh(1), zeph::receiver::kNotReady);
  EXPECT_EQ(pd.FSRefresh(1), zeph::receiver::kNotReady);
  EXPECT_EQ(pd.term(), 0u);
}

// The default follows the component tag, not the position in the list.
TEST(ComponentHolder, KeepsEightAndKnowsTheDefault) {
  ComponentHolder holder;
  TesselComponent list[10];
  for (int i = 0; i < 10; ++i) {
    list[i].componentTag = static_cast<uint16_t>(0x10 + i);
    list[i].pid = static_cast<uint16_t>(0x100 + i);
  }
  // Entries 0 to 7 are kept, PIDs 0x100 to 0x107. The first one, tag 0x10, is the default.
  holder.setComponent(list, 10);
  EXPECT_TRUE(holder.isDefaultComponent(0x100));
  EXPECT_FALSE(holder.isDefaultComponent(0x101));
  EXPECT_FALSE(holder.isDefaultComponent(0x108));  // the ninth is not kept
  TesselComponent three[3];
  three[0].componentTag = 0x10;
  three[0].pid = 0x200;
  three[1].componentTag = 0x00;
  three[1].pid = 0x201;
  three[2].componentTag = 0x11;
  three[2].pid = 0x202;
  // Tag 0x00 sits in the middle, yet its PID 0x201 becomes the default ahead of tag 0x10, which
  // was the default in the first list.
  holder.setComponent(three, 3);
  EXPECT_TRUE(holder.isDefaultComponent(0x201));
  EXPECT_FALSE(holder.isDefaultComponent(0x200));
  holder.setComponent(nullptr, 0);
  EXPECT_FALSE(holder.isDefaultComponent(0x201));
}

// The rows probe the limits: q1 may equal q2 but not exceed it, q3 must be below q4, and a q4 of
// 9000 is refused when q2 is 9000 too, while 8999 passes.
TEST(TranscodeSettings, QualityOrder) {
  TranscodeSettings t;
  struct Case {
    uint32_t q1, q2, q3, q4;
    uint32_t result;
  } cases[] = {{6000, 6000, 5000, 5500, 0},
               {6000, 6000, 5500, 5500, 0x80000001},
               {6001, 6000, 5000, 5500, 0x80000001},
               {1, 9000, 5000, 8999, 0},
               {1, 9000, 5000, 9000, 0x80000001}};
  // All rows run on the same object, so what an accepted row stores is still there when a later
  // one is refused.
  for (const Case& c : cases)
    EXPECT_EQ(t.setVideoQualInRaw(c.q1, c.q2, c.q3, c.q4, 1), c.result) << c.q3 << " " << c.q4;
  uint32_t q1, q2, q3, q4, resolution;
  EXPECT_EQ(t.getVideoQualInRaw(&q1, &q2, &q3, nullptr, &resolution), 0x80000001u);
  EXPECT_EQ(t.getVideoQualInRaw(&q1, &q2, &q3, &q4, &resolution), 0u);
  // These values come from the fourth row. The fifth was refused, and its q4 of 9000 must not have
  // replaced 8999.
  EXPECT_EQ(q2, 9000u);
  EXPECT_EQ(q4, 8999u);
  EXPECT_EQ(resolution, 1u);
}

}  // namespace
}  // namespace zeph::pd::testing

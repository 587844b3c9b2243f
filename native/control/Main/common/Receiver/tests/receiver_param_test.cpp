// Parameter objects, records and notes: kinds, hierarchy, record construction and the arrays
// the parameter objects own.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "native/control/Main/common/Receiver/IHollisNote.h"
#include "native/control/Main/common/Receiver/IReceiverParam.h"

namespace {

// Builds a default object and asks for its kind through the base pointer, so the answer comes from
// the virtual override. The object is also deleted through that base, which runs each class's
// destructor on an object nobody filled in.
template <class T>
uint32_t kindOf() {
  std::unique_ptr<IReceiverParam> p = std::make_unique<T>();
  return p->getType();
}

TEST(ReceiverParam, EveryClassAnswersItsKind) {
  // The got values are computed while the array is initialised, so every class has been built,
  // asked and destroyed before the loop compares anything.
  struct Case {
    uint32_t kind, got;
  } cases[] = {
      {101, kindOf<CReceiverChannel>()},
      {106, kindOf<CReceiverAntennaLevel>()},
      {107, kindOf<CReceiverProgram>()},
      {108, kindOf<CReceiverProgramList>()},
      {109, kindOf<CReceiverSubtitleInfo>()},
      {110, kindOf<CReceiverTextSuperInfo>()},
      {120, kindOf<CReceiverLogo>()},
      {121, kindOf<CReceiverRemoteControlStatus>()},
      {123, kindOf<CReceiverTranscodeSettings>()},
      {124, kindOf<CReceiverSdContent>()},
      {125, kindOf<CReceiverSdCardInfo>()},
      {128, kindOf<CReceiverSdCardLimitedInfo>()},
      {129, kindOf<CReceiverIsBmlDataReceiving>()},
      {130, kindOf<CReceiverPCR>()},
      {201, kindOf<CReceiverAreaCode>()},
      {205, kindOf<CReceiverAudioEs>()},
      {206, kindOf<CReceiverDualMono>()},
      {207, kindOf<CReceiverSubtitle>()},
      {208, kindOf<CReceiverTextSuper>()},
      {209, kindOf<CReceiverParentalPin>()},
      {210, kindOf<CReceiverParentalAge>()},
      {213, kindOf<CReceiverRemoteControlAccount>()},
      {217, kindOf<CReceiverSurface>()},
      {219, kindOf<CReceiverChannelList>()},
      {220, kindOf<CReceiverBml>()},
      {221, kindOf<CReceiverBmlKey>()},
      {222, kindOf<CReceiverFont>()},
      {223, kindOf<CReceiverSdRoot>()},
      {225, kindOf<CReceiverVideoEs>()},
      {226, kindOf<CReceiverBmlTouch>()},
      {227, kindOf<CReceiverBmlConfirm>()},
      {228, kindOf<CReceiverBmlCloseInputText>()},
      {229, kindOf<CReceiverBmlCurrentPosition>()},
      {230, kindOf<CReceiverBmlRAMPath>()},
      {231, kindOf<CReceiverBmlFirstRequiredInfo>()},
      {232, kindOf<CReceiverSegmentChange>()},
      {233, kindOf<CReceiverRamAudio>()},
      {234, kindOf<CReceiverTunerAdvancedSetting>()},
      {235, kindOf<CReceiverMute>()},
      {236, kindOf<CReceiverBMLTvlinkRegister>()},
      {237, kindOf<CReceiverAudioStereoMode>()},
      {238, kindOf<CReceiverMovieQualityImprovement>()},
      {239, kindOf<CReceiverAudioDelay>()},
      {240, kindOf<CReceiverBmlAuthorization>()},
      {241, kindOf<CReceiverFilePath>()},
      {242, kindOf<CReceiverInternalNotify>()},
      {243, kindOf<CReceiverTunerModule>()},
      {244, kindOf<CReceiverVolume>()},
      {245, kindOf<CReceiverRootPathList>()},
      {301, kindOf<CReceiverChannelScan>()},
      {304, kindOf<CReceiverEpgScan>()},
      {307, kindOf<CReceiverChannelTune>()},
      {308, kindOf<CReceiverStreamTransfer>()},
      {309, kindOf<CReceiverSelectChannel>()},
      {310, kindOf<CReceiverSelectContent>()},
      {311, kindOf<CReceiverParentalUnlock>()},
      {321, kindOf<CReceiverSdEditContent>()},
      {322, kindOf<CReceiverRecord>()},
      {324, kindOf<CReceiverBmlTvLink>()},
      {325, kindOf<CReceiverBMLOperateRAM>()},
      {326, kindOf<CReceiverTrickPlay>()},
      {327, kindOf<CReceiverMultiplexChannelTune>()},
      {328, kindOf<CReceiverChannelSearch>()},
      {329, kindOf<CReceiverDeleteNvram>()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.kind);
}

TEST(ReceiverParam, TuneClassesShareTheirFieldsThroughTheirBases) {
  CReceiverMultiplexChannelTune multiplex;
  multiplex.tuneForm = 3;
  multiplex.serviceId = 0x5C38;
  multiplex.streamSource = "x";
  // These two assignments compile only while the multiplex tune derives from the select class and
  // that one from the channel tune. Breaking the chain stops the build rather than failing a
  // check.
  CReceiverSelectChannel* select = &multiplex;
  CReceiverChannelTune* tune = select;
  // Seen through its base, the object still answers 327, not the 307 of a plain
  // CReceiverChannelTune.
  EXPECT_EQ(tune->getType(), 327u);
  // Written through the derived class and read through the base, so a second serviceId declared
  // further down the hierarchy would hide this one and fail here.
  EXPECT_EQ(tune->serviceId, 0x5C38);
  CReceiverChannelScan scan;
  CReceiverStreamTransfer transfer;
  // The object is first turned into a plain IReceiverParam so that the dynamic_cast has to find
  // the executable base at run time, as code holding only the base pointer would.
  EXPECT_NE(dynamic_cast<IReceiverParamExecutable*>(static_cast<IReceiverParam*>(&scan)), nullptr);
  EXPECT_NE(dynamic_cast<IReceiverParamExecutable*>(static_cast<IReceiverParam*>(&transfer)),
            nullptr);
  CReceiverSubtitle subtitle;
  CReceiverTextSuper super;
  EXPECT_NE(dynamic_cast<IReceiverCaption*>(static_cast<IReceiverParam*>(&subtitle)), nullptr);
  EXPECT_NE(dynamic_cast<IReceiverCaption*>(static_cast<IReceiverParam*>(&super)), nullptr);
}

TEST(ReceiverRecords, EmptyRecordsAndTheChannelConstructor) {
  IReceiverParam::Channel empty;
  // An empty record has all bits set as its number, the same value getChannelNumber answers when
  // no channel matches, while its frequency is 0.
  EXPECT_EQ(empty.channelNumber, 0xFFFFFFFFu);
  EXPECT_EQ(empty.frequency, 0u);
  EXPECT_EQ(empty.serviceNameLength, 0);

  // Both inputs are longer than the record keeps: 50 bytes against 31 for a name, and 300
  // characters against 255 for the text.
  std::vector<uint8_t> longName(50, 'N');
  std::string longText(300, 'T');
  // These bytes have no terminator, so the constructor must go by the length passed with them, and
  // the check below compares exactly 3 bytes.
  const uint8_t ts[] = {0x1B, 0x7C, 'A'};
  IReceiverParam::Channel c(2, 7, 557142857, 27, 11, 1, 0x7FE0, 0x7FE0, 0x5C38, 0x01, 5, 1, ts,
                            sizeof ts, longName.data(), longName.size(), longText.c_str());
  EXPECT_EQ(c.serviceId, 0x5C38);
  // The value 5 occurs once in the argument list, so a shifted or swapped argument would show up
  // here.
  EXPECT_EQ(c.mediaType, 5u);
  EXPECT_EQ(c.transportStreamNameLength, 3);
  EXPECT_EQ(std::memcmp(c.transportStreamName, ts, 3), 0);
  EXPECT_EQ(c.serviceNameLength, 31);  // names keep 31 bytes
  EXPECT_EQ(c.serviceName[30], 'N');
  // Of the 50 bytes given, indexes 0 to 30 are kept and index 31 holds the terminator, so the name
  // can still be read as a C string.
  EXPECT_EQ(c.serviceName[31], 0);
  EXPECT_EQ(std::strlen(c.text), 255u);  // text stays terminated
  EXPECT_EQ(c.affiliationIdCount, 0);

  // Null names come with a length of 10 on purpose: the stored length has to be 0, not the 10 that
  // was passed, and a null text has to become an empty string.
  IReceiverParam::Channel none(0, 0, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 10, nullptr,
                               10, nullptr);
  EXPECT_EQ(none.serviceNameLength, 0);
  EXPECT_EQ(none.text[0], 0);

  IReceiverParam::Program p;
  EXPECT_EQ(p.start, 0u);
  // Not every empty field is 0: the tag and the rating start at 0xFF and the languages at
  // 0xFFFFFFFF, so code testing for a missing value must not compare these with 0.
  EXPECT_EQ(p.videoComponentTag, 0xFF);
  EXPECT_EQ(p.captionLanguages[0], 0xFFFFFFFFu);
  EXPECT_EQ(p.captionLanguages[1], 0xFFFFFFFFu);
  EXPECT_EQ(p.rating, 0xFF);
}

// Ownership is checked by the sanitizer build: a leak or a free of the caller's records fails.
TEST(ReceiverParam, ListsFreeOnlyWhatTheReceiverAllocated) {
  {
    // Each block ends the life of its list, and that is when the ownership rule is put to the
    // test. A count of 0 allocates nothing and still lets a later setCount allocate.
    CReceiverChannelList list;
    list.setCount(0);
    EXPECT_EQ(list.channels, nullptr);
    list.setCount(3);
    ASSERT_NE(list.channels, nullptr);
    EXPECT_EQ(list.count, 3u);
    // The last of the three records is checked, which shows that the whole array is built as empty
    // channels.
    EXPECT_EQ(list.channels[2].channelNumber, 0xFFFFFFFFu);
    IReceiverParam::Channel* first = list.channels;
    list.setCount(5);  // already holds records: nothing changes
    EXPECT_EQ(list.channels, first);
    EXPECT_EQ(list.count, 3u);
  }
  {
    // The records live on the stack and outlive the list, because they are declared first. Were
    // the list to free them, the sanitizer would report it.
    IReceiverParam::Channel mine[2];
    CReceiverChannelList list;
    list.channels = mine;
    list.count = 2;
    // With a pointer already set, setCount neither replaces the array nor takes ownership, so owns
    // stays 0.
    list.setCount(4);
    EXPECT_EQ(list.channels, mine);
    EXPECT_EQ(list.owns, 0);
  }
  {
    // This block and the next two have no expectations; they pass or fail by the sanitizer alone.
    // The arrays come from array new because the parameter object frees them.
    CReceiverProgramList list;
    list.programs = new IReceiverParam::Program[1];  // freed with a count of 0 too
  }
  {
    CReceiverProgramList list;
    list.programs = new IReceiverParam::Program[2];
    list.count = 2;
  }
  {
    // Two separate arrays share one count, and both have to be released when the object goes.
    CReceiverSdContent content;
    content.sdPrograms = new RDefs_SdProgramInfo[1];
    content.fsPrograms = new RDefs_FSRecProgramInfo[1];
    content.count = 1;
  }
}

TEST(HollisNotes, KindsAndValueConversions) {
  struct Case {
    uint32_t kind, got;
  } kinds[] = {
      {0, HollisInformation(1, 0, 0, 0, 0).getType()},
      {1, HollisScan().getType()},
      {2, HollisProgramUpdate().getType()},
      {4, HollisParentalLock().getType()},
      {7, HollisBoardState().getType()},
      {9, HollisFirmwareProgress().getType()},
      {10, HollisContentUpdate().getType()},
      {11, HollisContent().getType()},
      {12, HollisReservation().getType()},
      {13, HollisChannel().getType()},
      {14, HollisNit().getType()},
      {15, HollisEpg().getType()},
      {16, HollisEpgProgress().getType()},
      {17, HollisStreamMessage(0, 0, 0, 0).getType()},
      {18, HollisReceiverMessage().getType()},
      {19, HollisComponentCount().getType()},
      {30, HollisBmlSound().getType()},
      {31, HollisSegmentChange().getType()},
      {32, HollisTOT().getType()},
      {33, HollisBmlAuthorization().getType()},
      {34, HollisSearch().getType()},
      {35, HollisRequestDeleteNvram().getType()},
  };
  for (const Case& c : kinds) EXPECT_EQ(c.got, c.kind);

  // A HollisNit has its own kind, 14, yet must also be reachable as an IHollisChannel, so a
  // receiver of notes can tell it apart by kind and still use the channel interface.
  HollisNit nit;
  EXPECT_NE(dynamic_cast<const IHollisChannel*>(static_cast<const IHollisNote*>(&nit)), nullptr);

  // The states run against the values: 1 becomes 13 and 4 becomes 10. A segment message carrying 1
  // and 4 therefore reaches the application as 13 and 10.
  EXPECT_EQ(HollisSegmentChange::stateFromValue(1), 13u);
  EXPECT_EQ(HollisSegmentChange::stateFromValue(4), 10u);
  // The two conversions agree for indexes 1 to 3 and part at 0 and 4, where the first gives 1 and
  // the progress version gives 7, the sum of 1, 2 and 4.
  struct Wave {
    uint32_t index, epg, progress;
  } waves[] = {{0, 1, 7}, {1, 1, 1}, {2, 2, 2}, {3, 4, 4}, {4, 1, 7}};
  for (const Wave& w : waves) {
    EXPECT_EQ(HollisEpg::waveFromIndex(w.index), w.epg) << w.index;
    EXPECT_EQ(HollisEpgProgress::waveFromIndex(w.index), w.progress) << w.index;
  }
  // Types 1 and 2 share state 1, so the type cannot be recovered from the state.
  EXPECT_EQ(HollisEpgProgress::stateFromType(1), 1u);
  EXPECT_EQ(HollisEpgProgress::stateFromType(2), 1u);
  EXPECT_EQ(HollisEpgProgress::stateFromType(3), 2u);
  EXPECT_EQ(HollisEpgProgress::stateFromType(4), 3u);

  // Notes keep their own copy of the sender's values.
  std::vector<uint32_t> values = {1, 2, 3};
  HollisStreamMessage message(1, 1, 0, 1, values.data(), values.size());
  // Overwrites the same three elements, so a note that had kept only the sender's pointer would
  // now read 9 where 3 is expected.
  values.assign(3, 9);
  ASSERT_EQ(message.valueCount(), 3u);
  EXPECT_EQ(message.values()[2], 3u);
  // A count of 4 with a null pointer must yield no values, or a reader looping to valueCount would
  // follow the null pointer.
  HollisInformation info(3, 0, 0, 0, 0, nullptr, 4);
  EXPECT_EQ(info.valueCount(), 0u);
}

}  // namespace

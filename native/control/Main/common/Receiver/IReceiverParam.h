// The parameter objects a receiver takes through get, set and execute, and the two records
// (channel and programme) they carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "native/control/PD/common/SLClient/RDefs.h"
#include "native/control/PD/common/SLClient/SLClientTypes.h"

class INativeTransport;

class IReceiverParam {
 public:
  // Character code of a record's texts.
  typedef uint32_t CharCode;
  enum : uint32_t {
    CHAR_CODE_ARIB = 0,  // the broadcast's 8-unit code as received
    CHAR_CODE_SJIS = 1,
    CHAR_CODE_UTF16LE = 2,
    CHAR_CODE_UTF8 = 3,
  };
  // Broadcast waves; a bit set where a parameter takes several.
  typedef uint32_t BroadcastWave;
  enum : uint32_t {
    BROADCAST_WAVE_TERRESTRIAL = 1,
    BROADCAST_WAVE_BS = 2,
    BROADCAST_WAVE_CS = 4,
    BROADCAST_WAVE_MULTIMEDIA = 8,
  };
  typedef uint32_t MediaType;

  // One service as the receiver reports it; a plain record copied whole.
  struct Channel {
    static constexpr size_t kNameBytes = 42;
    static constexpr size_t kTextBytes = 256;
    static constexpr uint32_t kNoChannelNumber = 0xFFFFFFFF;

    uint32_t charCode = 0;
    uint32_t id = 0;
    uint32_t frequency = 0;  // Hz
    uint32_t channelNumber = kNoChannelNumber;
    uint16_t threeDigitNumber = 0;
    uint8_t branchNumber = 0;
    uint16_t networkId = 0;
    uint16_t transportStreamId = 0;
    uint16_t serviceId = 0;
    uint8_t serviceType = 0;
    MediaType mediaType = 0;
    uint8_t affiliationIdCount = 0;
    uint8_t affiliationIds[12] = {};
    uint8_t remoteControlKey = 0;
    uint8_t transportStreamName[kNameBytes] = {};
    uint8_t transportStreamNameLength = 0;
    uint8_t serviceName[kNameBytes] = {};
    uint8_t serviceNameLength = 0;
    char text[kTextBytes] = {};

    Channel() = default;
    // Names keep at most 31 bytes and the text at most 255 and its terminator; the lengths
    // stored are those kept.
    Channel(CharCode code, uint32_t channelId, uint32_t frequencyHz, uint32_t number,
            uint16_t threeDigit, uint8_t branch, uint16_t network, uint16_t transportStream,
            uint16_t service, uint8_t type, MediaType media, uint8_t remoteKey,
            const uint8_t* tsName, size_t tsNameLength, const uint8_t* name, size_t nameLength,
            const char* note);
  };

  // One programme-guide event; a plain record copied whole.
  struct Program {
    static constexpr size_t kNameBytes = 162;
    static constexpr size_t kDescriptionBytes = 322;
    static constexpr size_t kMaxAudio = 8;
    static constexpr size_t kMaxLanguages = 2;
    static constexpr size_t kMaxItems = 16;
    static constexpr size_t kItemNameBytes = 34;
    static constexpr size_t kItemTextBytes = 802;

    struct Audio {
      uint32_t type;
      uint8_t tag;
    };
    struct Item {
      uint32_t nameLength;
      uint8_t name[kItemNameBytes];
      uint32_t textLength;
      uint8_t text[kItemTextBytes];
    };

    uint32_t charCode = 0;
    uint8_t exists = 0;
    uint16_t eventId = 0;
    uint8_t shared = 0;
    uint16_t referredServiceId = 0;
    uint16_t referredEventId = 0;
    uint32_t nameLength = 0;
    uint8_t name[kNameBytes] = {};
    uint64_t start = 0;     // seconds since 1970; 0 when undefined
    uint32_t duration = 0;  // seconds; 0 when undefined
    uint32_t descriptionLength = 0;
    uint8_t description[kDescriptionBytes] = {};
    uint8_t videoPresent = 0;
    uint8_t audioCount = 0;
    uint8_t captionsPresent = 0;
    uint32_t videoComponentType = 0;
    uint8_t videoComponentTag = 0xFF;
    Audio audio[kMaxAudio] = {};
    uint8_t captionLanguageCount = 0;
    uint32_t captionLanguages[kMaxLanguages] = {0xFFFFFFFF, 0xFFFFFFFF};
    uint8_t itemCount = 0;
    Item items[kMaxItems] = {};
    uint8_t genres[3] = {};
    uint8_t freeCA = 0;     // free_CA_mode of the event
    uint8_t rating = 0xFF;  // 0xFF: no parental-rating descriptor
  };

  virtual ~IReceiverParam() {}
  virtual uint32_t getType() const = 0;
};

// Actions that carry a start/stop action word.
class IReceiverParamExecutable : public IReceiverParam {
 public:
  uint32_t action = 0;
};

// Base of the caption and superimpose choices.
class IReceiverCaption : public IReceiverParam {
 public:
  uint8_t choice = 0;  // 0 to 2
};

namespace zeph::receiver {
// A parameter class answering its kind.
template <uint32_t Kind, class Base = IReceiverParam>
class ParamOf : public Base {
 public:
  static constexpr uint32_t kKind = Kind;
  uint32_t getType() const override { return Kind; }
};
}  // namespace zeph::receiver

// ---- queries
class CReceiverChannel : public zeph::receiver::ParamOf<101> {
 public:
  static constexpr size_t kMaxChannels = 27;
  uint32_t target = 0;  // 0 one wave's list, 1 history, 2 every wave's list, 3 current stream
  uint32_t wave = 0;
  uint32_t index = 0;
  Channel channels[kMaxChannels];
  uint32_t count = 0;
};
class CReceiverAntennaLevel : public zeph::receiver::ParamOf<106> {
 public:
  uint32_t mode = 0;  // 0 level, 1 detail
  uint32_t level = 0;
  uint8_t synchronised = 0;
  char detailText[1024] = {};
  uint32_t detailValue = 0;
};
class CReceiverProgram : public zeph::receiver::ParamOf<107> {
 public:
  static constexpr size_t kMaxPrograms = 10;
  uint32_t charCode = CHAR_CODE_UTF16LE;
  Program programs[kMaxPrograms];
  uint32_t count = 0;
  const uint8_t* oneSegment = nullptr;  // composite receiver: set and true asks the one segment
};
class CReceiverProgramList : public zeph::receiver::ParamOf<108> {
 public:
  CReceiverProgramList() = default;
  CReceiverProgramList(const CReceiverProgramList&) = delete;
  CReceiverProgramList& operator=(const CReceiverProgramList&) = delete;
  // The records were allocated with array-new by the receiver and belong to the list.
  ~CReceiverProgramList() override;
  uint16_t serviceId = 0;
  uint64_t windowStart = 0;  // seconds since 1970
  uint32_t windowSpan = 0;   // seconds
  uint32_t count = 0;
  Program* programs = nullptr;
  uint32_t maxEvents = 0;
};
// The bulletin-board entries the board scan collected, read with the receiver's getBoard (no
// parameter kind reaches it).
class CReceiverBoard {
 public:
  static constexpr size_t kMaxEntries = 100;
  static constexpr size_t kTextBytes = 900;
  struct Entry {
    uint16_t originalNetworkId = 0;
    uint16_t informationId = 0;
    uint8_t informationType = 0;
    uint8_t keyCount = 0;
    uint16_t keyIds[2] = {};
    uint32_t titleLength = 0;  // bytes written, in the character code below
    uint8_t title[kTextBytes] = {};
    uint32_t textLength = 0;
    uint8_t text[kTextBytes] = {};
  };
  IReceiverParam::CharCode charCode = IReceiverParam::CHAR_CODE_UTF16LE;
  std::vector<Entry> entries;  // at most kMaxEntries, in the scanner's order
};
class CReceiverSubtitleInfo : public zeph::receiver::ParamOf<109> {
 public:
  RDefs_CaptionInfo info = {};
};
class CReceiverTextSuperInfo : public zeph::receiver::ParamOf<110> {
 public:
  RDefs_CaptionInfo info = {};
};
class CReceiverLogo : public zeph::receiver::ParamOf<120> {};
class CReceiverRemoteControlStatus : public zeph::receiver::ParamOf<121> {};
class CReceiverTranscodeSettings : public zeph::receiver::ParamOf<123> {};
class CReceiverSdContent : public zeph::receiver::ParamOf<124> {
 public:
  CReceiverSdContent() = default;
  CReceiverSdContent(const CReceiverSdContent&) = delete;
  CReceiverSdContent& operator=(const CReceiverSdContent&) = delete;
  // Both arrays were allocated with array-new by the receiver and belong to the object.
  ~CReceiverSdContent() override;
  StorageType storageType = 0;
  RDefs_SdProgramInfo* sdPrograms = nullptr;
  RDefs_FSRecProgramInfo* fsPrograms = nullptr;
  uint32_t count = 0;
  uint32_t device = 0;  // 0 card storage, 1 file system
};
class CReceiverSdCardInfo : public zeph::receiver::ParamOf<125> {
 public:
  StorageType storageType = 0;
  RDefs_SdCardInfo info = {};
  uint32_t device = 0;
};
class CReceiverSdCardLimitedInfo : public zeph::receiver::ParamOf<128> {
 public:
  StorageType storageType = 0;
  RDefs_SdCardLimitedInfo info = {};
  uint32_t device = 0;
};
class CReceiverIsBmlDataReceiving : public zeph::receiver::ParamOf<129> {};
class CReceiverPCR : public zeph::receiver::ParamOf<130> {
 public:
  uint64_t pcr = 0;
};

// ---- settings
class CReceiverAreaCode : public zeph::receiver::ParamOf<201> {
 public:
  uint8_t areaCode = 0;  // 10 to 62
};
class CReceiverAudioEs : public zeph::receiver::ParamOf<205> {
 public:
  uint8_t component = 0;  // 1-8 the n-th component, 0 none, above 8 keeps the choice
};
class CReceiverVideoEs : public zeph::receiver::ParamOf<225> {
 public:
  uint8_t component = 0;  // as for the audio choice
};
class CReceiverDualMono : public zeph::receiver::ParamOf<206> {
 public:
  DualMonoType output = 1;
};
class CReceiverSubtitle : public zeph::receiver::ParamOf<207, IReceiverCaption> {};
class CReceiverTextSuper : public zeph::receiver::ParamOf<208, IReceiverCaption> {};
class CReceiverParentalPin : public zeph::receiver::ParamOf<209> {
 public:
  int16_t pin = -1;  // -1 none; at most 9999
};
class CReceiverParentalAge : public zeph::receiver::ParamOf<210> {
 public:
  int8_t age = -1;  // -1 none
};
class CReceiverRemoteControlAccount : public zeph::receiver::ParamOf<213> {};
class CReceiverSurface : public zeph::receiver::ParamOf<217> {
 public:
  SurfaceType surfaceType = 0;
  void* output = nullptr;  // handed on unchanged
  // Video (1, 5).
  RectPoint inCrop = {};
  RectPoint destination = {};
  RectPoint outCrop = {};
  int16_t angle = 0;
  // Captions (2, 3, 6).
  RectPoint captionDestination = {};
  CaptionLayout layout = 0;
  uint32_t backgroundColour = 0;       // 6 only
  uint32_t backgroundColourEmpty = 0;  // 6 only
};
class CReceiverChannelList : public zeph::receiver::ParamOf<219> {
 public:
  CReceiverChannelList() = default;
  CReceiverChannelList(const CReceiverChannelList&) = delete;
  CReceiverChannelList& operator=(const CReceiverChannelList&) = delete;
  // Frees the records setCount allocated; records the caller supplied stay the caller's.
  ~CReceiverChannelList() override;
  // Allocates n empty records when the list holds none and n > 0; otherwise changes nothing.
  void setCount(uint32_t n);
  uint8_t waves = 0;  // bit set; a set takes exactly one bit
  uint32_t count = 0;
  Channel* channels = nullptr;
  uint8_t owns = 0;
};
class CReceiverBml : public zeph::receiver::ParamOf<220> {
 public:
  uint32_t on = 0;
};
class CReceiverBmlKey : public zeph::receiver::ParamOf<221> {};
class CReceiverFont : public zeph::receiver::ParamOf<222> {
 public:
  uint32_t fontKind = 0;  // 0 the caption font, 1 loaded and kept only
  const char* path = nullptr;
};
class CReceiverSdRoot : public zeph::receiver::ParamOf<223> {
 public:
  const char* cardRoot = nullptr;  // null selects the file-system form
  RDefs_FSRecInitInfo fsInit = {};
};
class CReceiverBmlTouch : public zeph::receiver::ParamOf<226> {};
class CReceiverBmlConfirm : public zeph::receiver::ParamOf<227> {};
class CReceiverBmlCloseInputText : public zeph::receiver::ParamOf<228> {};
class CReceiverBmlCurrentPosition : public zeph::receiver::ParamOf<229> {};
class CReceiverBmlRAMPath : public zeph::receiver::ParamOf<230> {};
class CReceiverBmlFirstRequiredInfo : public zeph::receiver::ParamOf<231> {};
class CReceiverSegmentChange : public zeph::receiver::ParamOf<232> {
 public:
  int32_t state = 0;  // SegmentState
  uint8_t suspend = 0;
};
class CReceiverRamAudio : public zeph::receiver::ParamOf<233> {};
class CReceiverTunerAdvancedSetting : public zeph::receiver::ParamOf<234> {
 public:
  // set: 0 error correction, 1 log, 2 antenna type, 3 external LNA;
  // get: 4 antenna type, 5 external LNA, 6 external-antenna presence.
  uint32_t item = 0;
  uint8_t* enable = nullptr;
  RDefs_AntennaType* antennaType = nullptr;
  RDefs_LNAMode* lnaMode = nullptr;
  uint8_t externalAntenna = 0;
};
class CReceiverMute : public zeph::receiver::ParamOf<235> {
 public:
  uint8_t mute = 0;
  uint32_t output = 0;
};
class CReceiverBMLTvlinkRegister : public zeph::receiver::ParamOf<236> {};
class CReceiverAudioStereoMode : public zeph::receiver::ParamOf<237> {
 public:
  uint32_t mode = 0;
};
class CReceiverMovieQualityImprovement : public zeph::receiver::ParamOf<238> {
 public:
  uint8_t first = 0;
  uint8_t second = 0;
};
class CReceiverAudioDelay : public zeph::receiver::ParamOf<239> {
 public:
  int32_t delay = 0;
};
class CReceiverBmlAuthorization : public zeph::receiver::ParamOf<240> {};
class CReceiverFilePath : public zeph::receiver::ParamOf<241> {};
class CReceiverInternalNotify : public zeph::receiver::ParamOf<242> {
 public:
  uint32_t notice = 0;  // 0 the first one-segment frame has been displayed
};
class CReceiverTunerModule : public zeph::receiver::ParamOf<243> {
 public:
  INativeTransport* transport = nullptr;
};
class CReceiverVolume : public zeph::receiver::ParamOf<244> {
 public:
  float volume = 0;
  uint32_t output = 0;
};
class CReceiverRootPathList : public zeph::receiver::ParamOf<245> {
 public:
  std::vector<std::string> paths;
};

// ---- actions
class CReceiverChannelScan : public zeph::receiver::ParamOf<301, IReceiverParamExecutable> {
 public:
  // action: 1 start, 2 cancel, 3 stop
  uint8_t waves = 0;
  int32_t waitMilliseconds = -1;  // negative keeps the scanner's default
  const uint32_t* frequencies = nullptr;
  uint32_t frequencyCount = 0;
};
class CReceiverEpgScan : public zeph::receiver::ParamOf<304> {};
class CReceiverChannelTune : public IReceiverParam {
 public:
  uint32_t getType() const override { return 307; }
  // 0 by network; 3, 7 network and service; 4 wave, three-digit and branch; 5 channel number;
  // 6 terrestrial frequency; 8 multimedia frequency.
  uint32_t tuneForm = 0;
  uint16_t form0ServiceId = 0;
  uint16_t form0NetworkId = 0;
  uint16_t networkId = 0;
  uint16_t serviceId = 0;  // also forms 5, 6 and 8
  uint32_t wave = 0;
  uint16_t threeDigitNumber = 0;
  uint8_t branchNumber = 0;
  uint32_t channelNumber = 0;  // 1 to 117
  uint32_t frequency = 0;      // Hz
};
class CReceiverStreamTransfer : public zeph::receiver::ParamOf<308, IReceiverParamExecutable> {
  // action: 1 start, 3 stop
};
class CReceiverSelectChannel : public CReceiverChannelTune {
 public:
  uint32_t getType() const override { return 309; }
  const char* streamSource = nullptr;
};
class CReceiverSelectContent : public zeph::receiver::ParamOf<310> {
 public:
  uint32_t programIndex = 0;
  uint32_t startPosition = 0;  // 90 kHz units
  StorageType storageType = 0;
};
class CReceiverParentalUnlock : public zeph::receiver::ParamOf<311> {
 public:
  int16_t pin = -1;
};
class CReceiverSdEditContent : public zeph::receiver::ParamOf<321> {
 public:
  // The title record and the protection word that follows it.
  struct Title {
    RDefs_SdExtInfo info;
    RDefs_WriteProtectType protect;
  };
  uint32_t operation = 0;  // 0 retitle, 1 delete, 2 write-protect
  StorageType storageType = 0;
  uint32_t programIndex = 0;
  Title* title = nullptr;
  uint32_t device = 0;
};
class CReceiverRecord : public zeph::receiver::ParamOf<322> {
 public:
  uint32_t action = 0;  // 0 start, 1 stop
  StorageType storageType = 0;
  uint32_t device = 0;  // 0 card storage, 1 file system
  RDefs_SdRecordStartInfo* sdStart = nullptr;
  RDefs_SdRecordEndInfo* sdEnd = nullptr;
  RDefs_FSRecStartInfo* fsStart = nullptr;
  RDefs_FSRecEndInfo* fsEnd = nullptr;
};
class CReceiverBmlTvLink : public zeph::receiver::ParamOf<324> {};
class CReceiverBMLOperateRAM : public zeph::receiver::ParamOf<325> {};
class CReceiverTrickPlay : public zeph::receiver::ParamOf<326> {
 public:
  // 0 seek, 1 fast forward, 2 pause, 3 play, 4 position, 5 play rate, 6 stop-streaming position
  uint32_t operation = 0;
  SeekReferencePosition seekOrigin = {};
  int64_t seekPosition = 0;  // milliseconds
  uint32_t speed = 0;        // rate 10 is normal speed
  int64_t position = 0;
  int64_t stopPosition = 0;
};
class CReceiverMultiplexChannelTune : public CReceiverSelectChannel {
 public:
  uint32_t getType() const override { return 327; }
  uint32_t mode = 0;    // 0 tune, 1 select
  uint32_t target = 0;  // 1 one segment, 2 full segment, 3 both
  uint16_t secondServiceId = 0;
};
class CReceiverChannelSearch : public zeph::receiver::ParamOf<328> {
 public:
  uint32_t action = 0;    // 1 start, 2 cancel, 3 stop
  uint32_t receiver = 0;  // composite: 1 the full segment, otherwise the one segment
  uint32_t waves = 0;     // bit 0 terrestrial, bit 1 BS
  uint32_t waitMilliseconds = 0;
  uint32_t startChannel = 13;  // 13 to 52
  uint32_t direction = 0;      // 0 upwards, otherwise downwards
  uint8_t scanOption = 0;
};
class CReceiverDeleteNvram : public zeph::receiver::ParamOf<329> {};

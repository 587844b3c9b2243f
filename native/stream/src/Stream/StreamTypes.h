// Enumerations and records that cross the stream engine's interfaces.
#pragma once

#include <cstdint>
#include <cstring>

// The stream graph of one run.
enum StreamLayerMode : int32_t {
  kStreamLayerModeNone = 0,            // refused
  kStreamLayerModeFullseg = 1,         // live full-segment
  kStreamLayerModeOneseg = 2,          // live one-segment
  kStreamLayerModeFullsegWithSub = 3,  // live full-segment with a one-segment sub player
  kStreamLayerModeTmm = 4,             // ISDB-Tmm live
  kStreamLayerModeOnesegFile = 50,     // recorded one-segment playback
  kStreamLayerModeFullsegFile = 51,    // recorded full-segment playback
  kStreamLayerModeOnesegSub = 100,     // live one-segment variant (sub player of mode 3)
  kStreamLayerModeFullseg101 = 101,
  kStreamLayerModeFullseg102 = 102,
  kStreamLayerModeOneseg103 = 103,
  kStreamLayerModeFullseg104 = 104,
};

// Which players of the graph run and which one is presented.
enum StreamLayerSegmentChangeMode : int32_t {
  kSegmentChangeMainOnly = 0,
  kSegmentChangeBothMainShown = 1,
  kSegmentChangeBothSubShown = 2,
  kSegmentChangeSubOnly = 3,
  kSegmentChangeNone = 4,
};

enum StreamLayerSegmentSelection : int32_t {
  kSegmentSelectionOneseg = 0,
  kSegmentSelectionFullseg = 1,
  kSegmentSelectionBoth = 2,
};

enum AudioSourceType : int32_t {
  kAudioSourceNone = 0,
  kAudioSourceOneseg = 1,
  kAudioSourceFullseg = 2
};
enum VideoSourceType : int32_t {
  kVideoSourceNone = 0,
  kVideoSourceOneseg = 1,
  kVideoSourceFullseg = 2
};

enum TunerSegment : int32_t { kTunerSegmentFullseg = 0, kTunerSegmentOneseg = 1 };

// 1: the offset counts from the current position; anything else: from the start.
enum AVPlayerSeekReferencePosition : int32_t { kSeekFromStart = 0, kSeekFromCurrent = 1 };

// Events a stream player delivers through its callback.
enum StreamLayerEvenType : int32_t {
  kStreamEventFirstVideoFrame = 0,
  kStreamEventDisplayRegion = 1,
  kStreamEventAudioCodingMode = 2,
  kStreamEventSourceError = 3,
  kStreamEventAspectRatio = 4,
  kStreamEventRecordWriteError = 5,
  kStreamEventCaptionLanguage = 6,
  kStreamEventEndOfStream = 7,
  kStreamEventStartOfStream = 8,
  kStreamEventMacroblockError = 10,
  kStreamEventInternalSound = 11,
  kStreamEventFirstAudioFrame = 12,
  kStreamEventFilePlayError = 13,
  kStreamEventVideoOpenError = 14,
  kStreamEventCaptionTimeOut = 15,
};

typedef void (*StreamLayerEventCallback)(void* user, StreamLayerEvenType event, void* payload);

// Packet formats a stream source delivers.
enum TsPacketType : int32_t {
  kTsPacket188 = 0,
  kTsPacket192TimeStampBehind = 1,   // the packet, then a 4-byte time stamp
  kTsPacket192TimeStampInFront = 2,  // a 4-byte time stamp, then the packet
  kTsPacket204 = 3,                  // the packet, then 16 bytes of parity
};
constexpr uint32_t TsPacketTypeToLength(int32_t type) {
  return type == kTsPacket192TimeStampBehind || type == kTsPacket192TimeStampInFront ? 192
         : type == kTsPacket204                                                      ? 204
                                                                                     : 188;
}

// The demultiplexer's outputs, as the output notifier names them.
enum IsdbDemuxerOutputType : int32_t {
  kIsdbDemuxerOutputAudio = 0,
  kIsdbDemuxerOutputVideo = 1,
  kIsdbDemuxerOutputSubtitle = 2,
  kIsdbDemuxerOutputTextSuper = 3,
  kIsdbDemuxerOutputPcr = 4,
};

typedef int32_t IsdbDemuxerSectionType;

typedef void (*IsdbDemuxerSectionNotify)(uint16_t pid, const uint8_t* section, uint32_t length,
                                         void* user);

// One section-filter request: match, mask and mode apply to the first 16 section bytes.
struct IsdbDemuxerSectionHandlerInfo {
  bool enable = false;  // true adds the request, false removes an equal one
  uint8_t reserved0 = 0;
  uint16_t pid = 0;
  IsdbDemuxerSectionType kind = 0;  // carried only
  uint8_t match[16] = {};
  uint8_t mask[16] = {};
  uint8_t mode[16] = {};  // per bit: 1 must equal match; 0 see the section handler
  IsdbDemuxerSectionNotify notify = nullptr;
  void* user = nullptr;
  void* reserved1 = nullptr;

  // The enable flag and the kind take no part.
  bool operator==(const IsdbDemuxerSectionHandlerInfo& o) const {
    return pid == o.pid && std::memcmp(match, o.match, 16) == 0 &&
           std::memcmp(mask, o.mask, 16) == 0 && std::memcmp(mode, o.mode, 16) == 0 &&
           notify == o.notify && user == o.user;
  }
  bool operator!=(const IsdbDemuxerSectionHandlerInfo& o) const { return !(*this == o); }
};

struct IsdbDemuxerSectionHandlerInfoList {
  int32_t count = 0;
  const IsdbDemuxerSectionHandlerInfo* infos = nullptr;
};

// True only on the one handheld model whose decoding is limited; never on this platform.
bool IsLimitedDevice();

// Flattens one programme-guide event into fixed-size fields and arrays. Texts stay ARIB
// 8-unit coded and are cut to the sizes of the fields.
#pragma once

#include <cstdint>
#include <memory>

#include "native/control/tessel/lib/base/CUDateTime.h"
#include "native/control/tessel/lib/epg/CEPGEvent.h"

enum : uint32_t {
  CEPGPARSER_ERROR_ARGUMENT = 0xC0FF0004,
  CEPGPARSER_ERROR_MISSING = 0xC0FF0007,
  CEPGPARSER_ERROR_NO_MEMORY = 0xC0FF000A,
};

struct epgItemInfo_t {
  uint16_t descriptionLength;
  uint16_t itemLength;
  unsigned char description[16];
  unsigned char item[440];
};

struct epgComponentInfo_t {
  uint8_t componentType;
  uint8_t componentTag;
  uint8_t textLength;
  unsigned char text[16];
};

struct epgAudioInfo_t {
  uint32_t languageCode;
  uint32_t languageCode2;
  uint8_t componentType;
  uint8_t componentTag;
  uint8_t esMultiLingualFlag;
  uint8_t mainComponentFlag;
  uint8_t qualityIndicator;
  uint8_t samplingRate;
  uint8_t textLength;
  unsigned char text[33];
};

struct epgCaptionInfo_t {
  uint32_t languageCode[2];
  uint8_t languageTag[2];
  uint8_t numberOfLanguages;
  uint8_t textLength;
  unsigned char text[16];
};

struct epgDataInfo_t {
  uint32_t contentId;
  uint16_t contentVersion;
  uint8_t entryComponent;
  uint8_t documentResolution;
  uint8_t associatedContentsFlag;
  uint8_t contentIdFlag;
  uint8_t textLength;
  unsigned char text[80];
};

struct epgEventShareInfo_t {
  uint16_t serviceId;
  uint16_t eventId;
};

struct epgEventGroupInfo_t {
  uint8_t groupType;
  uint16_t originalNetworkId;  // 0 for events of the same network
  uint16_t transportStreamId;  // 0 for events of the same network
  uint16_t serviceId;
  uint16_t eventId;
};

class CEPGParser {
 public:
  CEPGParser();
  ~CEPGParser() = default;
  CEPGParser(const CEPGParser&) = delete;
  CEPGParser& operator=(const CEPGParser&) = delete;

  // Resets every field; releases whatever the parser holds.
  void init();
  // Flattens the event; a second call clears the first result.
  uint32_t setEpgEvent(const CEPGEvent* event);
  // Frees everything and resets the fields; the event pointer is kept.
  void clear();
  // Whether the event is the source of its event-sharing group (true without a group).
  uint32_t isSourceOfEventShare(bool* isSource) const;
  uint32_t isSourceOfEventShare(uint16_t serviceId, bool* isSource) const;

  std::unique_ptr<CUDateTime> startDateTime;  // null when the start time is undefined
  std::unique_ptr<CUTime> duration;           // null when the duration is undefined
  uint16_t serviceId = 0;
  uint16_t eventId = 0;
  uint8_t presence = 0;
  uint8_t freeCAMode = 0;
  uint8_t eventNameLength = 0;
  uint8_t textLength = 0;
  unsigned char eventName[96] = {};
  unsigned char text[192] = {};
  uint8_t genreLevel1[3];
  uint8_t genreLevel2[3];
  uint8_t userNibble[2];
  uint8_t parentalRating = 0;
  uint8_t eventShareCount = 0;
  uint8_t eventGroupCount = 0;
  std::unique_ptr<epgEventShareInfo_t[]> eventShares;
  std::unique_ptr<epgEventGroupInfo_t[]> eventGroups;
  uint8_t componentCount = 0;
  uint8_t audioCount = 0;
  uint8_t captionCount = 0;
  uint8_t dataCount = 0;
  std::unique_ptr<epgComponentInfo_t[]> components;
  std::unique_ptr<epgAudioInfo_t[]> audios;
  std::unique_ptr<epgCaptionInfo_t[]> captions;
  std::unique_ptr<epgDataInfo_t[]> datas;
  uint8_t extendedItemCount = 0;
  std::unique_ptr<epgItemInfo_t[]> extendedItems;
  const CEPGEvent* event = nullptr;  // the event last flattened, not owned

 private:
  void reset();
  uint32_t setComponentInfo();
  uint32_t setComponentDescriptor();
  uint32_t setAudioComponentDescriptor();
  uint32_t setDataContentDescriptor();
  void setBaseInfo();
  uint32_t setShortEventDescriptor();
  void setContentDescriptor();
  uint32_t setEventGroupDescriptor();
  void setParentalRateDescriptor();
  uint32_t setExtendedInfo();
};

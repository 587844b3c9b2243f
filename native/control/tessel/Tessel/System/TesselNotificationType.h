// The notifications engine-layer objects post on the layer's center; the center serves the
// keys 0 to 44 and refuses any other type.
#pragma once

#include <cstdint>

enum TesselNotificationType : uint32_t {
  TesselNotificationType_ServiceSelected = 4,  // value: the service's PCR PID
  TesselNotificationType_ChannelUpdated = 5,   // value: service id
  TesselNotificationType_ChannelAdded = 6,
  TesselNotificationType_ChannelRemoved = 7,
  TesselNotificationType_SpecialServiceAdded = 8,
  TesselNotificationType_SpecialServiceRemoved = 9,
  TesselNotificationType_BroadcastError = 10,  // value: the error code
  TesselNotificationType_ChannelInformation = 11,
  TesselNotificationType_VideoComponents = 12,
  TesselNotificationType_VideoPictureInfo = 13,
  TesselNotificationType_AudioComponents = 14,
  TesselNotificationType_AudioChannelInfo = 15,
  TesselNotificationType_SubtitleComponents = 16,  // value: number of listed components
  TesselNotificationType_SubtitleLanguage = 17,
  TesselNotificationType_TextSuperComponents = 18,  // value: number of listed components
  TesselNotificationType_TextSuperLanguage = 19,
  TesselNotificationType_CurrentNextEvent = 20,  // value: service id
  TesselNotificationType_ParentalRate = 22,      // value: the new parental rate
  TesselNotificationType_DateTime = 23,
  TesselNotificationType_PmtTaken = 24,  // value: the service's PCR PID
  TesselNotificationType_DataPmt = 30,   // 30 to 33: value of the carousel's notification
  TesselNotificationType_DataDii = 31,
  TesselNotificationType_DataDdb = 32,
  TesselNotificationType_DataDescriptorList = 33,
  TesselNotificationType_BoardScanFinished = 44,
};

// The center's keys: 0 to 44.
inline constexpr uint32_t kTesselNotificationTypeCount = 45;
// The value of a notification whose poster never writes one.
inline constexpr uint32_t kTesselNotificationNoValue = 0xFFFFFFFF;

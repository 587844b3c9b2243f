// Enumerations shared by the engine core, the engine layer and the platform-device layer,
// and the root of the engine's reference-counted interfaces.
#pragma once

#include <cstdint>

// The section types through which components ask for tables; one shared platform filter
// per type. Values 1 and 24 to 27 name no table of this system.
enum TesselSectionType : int32_t {
  TesselSectionType_PAT = 0,
  TesselSectionType_CAT = 1,
  TesselSectionType_PMT = 2,
  TesselSectionType_NIT = 3,
  TesselSectionType_SDT_ACTUAL = 4,
  TesselSectionType_SDT_OTHER = 5,
  TesselSectionType_EIT_PF_ACTUAL = 6,
  TesselSectionType_EIT_PF_OTHER = 7,
  TesselSectionType_EIT_SCHEDULE_FIRST = 8,
  TesselSectionType_EIT_SCHEDULE_LAST = 15,
  TesselSectionType_TOT = 16,
  TesselSectionType_BIT = 17,
  TesselSectionType_SDTT = 18,
  TesselSectionType_SDTT_STRONG = 19,
  TesselSectionType_CDT = 20,
  TesselSectionType_DSMCC_DII = 21,
  TesselSectionType_DSMCC_DDB = 22,
  TesselSectionType_DSMCC_DESCRIPTOR_LIST = 23,
  TesselSectionType_NBIT_REFERENCE = 28,
  TesselSectionType_NBIT_MESSAGE = 29,
  TesselSectionType_LDT = 30,
  TesselSectionType_L_EIT = 31,
  TesselSectionType_N_EIT = 32,
  TesselSectionType_M_EIT = 33,
  TesselSectionType_W_EIT = 34,
  TesselSectionType_MAX = 34,
};

// 0 terrestrial, 1 mobile multimedia, 2 BS, 3 CS.
enum TesselBroadcastType : int32_t {
  TesselBroadcastType_TERRESTRIAL = 0,
  TesselBroadcastType_MOBILE_MULTIMEDIA = 1,
  TesselBroadcastType_BS = 2,
  TesselBroadcastType_CS = 3,
};

// The stream_type of an elementary stream as the decoders are asked for it.
typedef uint32_t TesselMediaType;

// The dual-mono output choice handed through to the audio decoder.
typedef int32_t TesselDualMonoMode;

// The broadcast standard the engine is initialised for.
typedef int32_t TesselStandard;

// One remote-control key assignment of a channel scan: the remote-control number and the
// service it selects.
struct RemoconTable {
  uint32_t remoteControlNumber;
  uint16_t serviceId;
};

// One elementary-stream component of a component list, as the engine layer hands it out.
struct TesselComponent {
  uint8_t componentTag = 0xFF;
  uint16_t pid = 0xFFFF;
  int32_t qualityLevel = -1;  // quality_level of the hierarchical transmission; -1 when none
  TesselMediaType mediaType = 0xFF;
};

// Root of the engine's interfaces: an object starts with one reference and deletes itself
// when the last one goes.
class ITesselUnknown {
 public:
  virtual uint32_t addRef() = 0;
  virtual uint32_t release() = 0;
  virtual uint32_t getRefCount() const = 0;

 protected:
  virtual ~ITesselUnknown() {}
};

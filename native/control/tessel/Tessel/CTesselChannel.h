// The engine's record of one broadcast service, with the kinds of service, broadcast and
// area that travel with it. Records are kept in foundation containers and copied freely.
#pragma once

#include <cstdint>

#include "native/control/tessel/Core/TesselTypes.h"
#include "native/control/tessel/lib/base/IUContainer.h"

// Kind of service; the ARIB service_type each value stands for is in the comment.
enum TesselServiceType : int32_t {
  TesselServiceType_DigitalTV = 0,            // 0x01
  TesselServiceType_DigitalAudio = 1,         // 0x02
  TesselServiceType_Data = 2,                 // 0xC0
  TesselServiceType_SpecialVideo = 3,         // 0xA1
  TesselServiceType_SpecialAudio = 4,         // 0xA2
  TesselServiceType_SpecialData = 5,          // 0xA3
  TesselServiceType_Engineering = 6,          // 0xA4
  TesselServiceType_PromotionVideo = 7,       // 0xA5
  TesselServiceType_PromotionAudio = 8,       // 0xA6
  TesselServiceType_PromotionData = 9,        // 0xA7
  TesselServiceType_AdvanceStorageData = 10,  // 0xA8
  TesselServiceType_StorageOnlyData = 11,     // 0xA9
  TesselServiceType_BookmarkListData = 12,    // 0xAA
  TesselServiceType_TypeC2 = 13,              // 0xC2
  TesselServiceType_Unknown = 14,             // any other type
};

// Terrestrial broadcast areas: 10 to 62 are narrow areas, 63 none.
enum eAreaCode : int32_t {
  eAreaCode_FirstNarrow = 10,
  eAreaCode_LastNarrow = 62,
  eAreaCode_None = 63,
};

// Prefecture and region numbers, passed through unchanged (prefecture 0 means none).
enum ePrefectureCode : int32_t { ePrefectureCode_None = 0 };
enum eRegionCode : int32_t { eRegionCode_None = 0 };

class CTesselChannel : public IUContainerContent {
 public:
  static constexpr unsigned kAffiliationIdCapacity = 12;
  static constexpr unsigned kNameCapacity = 20;

  // A new record holds the values of clear.
  CTesselChannel();
  CTesselChannel(const CTesselChannel& other);
  CTesselChannel& operator=(const CTesselChannel& other);
  ~CTesselChannel() override {}

  // Every field but the signal intensity, the valid affiliation ids and name bytes only.
  bool operator==(IUContainerContent const& other) const override;
  bool operator<(IUContainerContent const&) const override { return false; }
  bool operator>(IUContainerContent const&) const override { return false; }

  virtual unsigned short getNetworkID() const { return network_id_; }
  virtual unsigned short getTransportStreamID() const { return transport_stream_id_; }
  virtual unsigned short getServiceID() const { return service_id_; }
  virtual TesselServiceType getServiceType() const { return service_type_; }
  virtual unsigned char getBroadcasterID() const { return broadcaster_id_; }
  virtual unsigned short getTerrestrialBroadcasterID() const { return terrestrial_broadcaster_id_; }
  virtual unsigned char getAffiliationIdNum() const { return affiliation_id_num_; }
  virtual const unsigned char* getAffiliationId() const { return affiliation_id_; }
  virtual unsigned short getSiPrimeTsID() const { return si_prime_ts_id_; }
  virtual unsigned int get3DigitalNumber() const { return three_digit_number_; }
  virtual unsigned int getBranchNumber() const { return branch_number_; }
  virtual unsigned int getRemoteControlNumber() const { return remote_control_number_; }
  virtual unsigned int getPhysicalFrequency() const { return physical_frequency_; }
  virtual unsigned char getTsNameLength() const { return ts_name_length_; }
  virtual const unsigned char* getTSName() const { return ts_name_; }
  virtual unsigned char getServiceNameLength() const { return service_name_length_; }
  virtual const unsigned char* getServiceName() const { return service_name_; }
  // True when the terrestrial service type is 2 (partial reception).
  virtual bool isOneSegmentBroadcast(TesselStandard standard) const;
  // 1 TV, 2 partial reception (one segment), 3 data; 0 when the record is not terrestrial.
  virtual unsigned int getTerrestrialServiceType(TesselStandard standard) const;
  virtual void clear();

  unsigned int getSignalIntensity() const { return signal_intensity_; }

  // Writers for the scanners that fill records. Counts and lengths beyond the array are cut
  // to it.
  void setSignalIntensity(unsigned int v) { signal_intensity_ = v; }
  void setNetworkID(unsigned short v) { network_id_ = v; }
  void setTransportStreamID(unsigned short v) { transport_stream_id_ = v; }
  void setServiceID(unsigned short v) { service_id_ = v; }
  void setServiceType(TesselServiceType v) { service_type_ = v; }
  void setBroadcasterID(unsigned char v) { broadcaster_id_ = v; }
  void setTerrestrialBroadcasterID(unsigned short v) { terrestrial_broadcaster_id_ = v; }
  void setAffiliationId(const unsigned char* ids, unsigned int count);
  void setSiPrimeTsID(unsigned short v) { si_prime_ts_id_ = v; }
  void set3DigitalNumber(unsigned int v) { three_digit_number_ = v; }
  void setBranchNumber(unsigned int v) { branch_number_ = v; }
  void setRemoteControlNumber(unsigned int v) { remote_control_number_ = v; }
  void setPhysicalFrequency(unsigned int v) { physical_frequency_ = v; }
  void setTSName(const unsigned char* name, unsigned int length);
  void setServiceName(const unsigned char* name, unsigned int length);

 private:
  // Tests write counts and lengths as a damaged record would carry them.
  friend struct CTesselChannelTestAccess;
  void copyFrom(const CTesselChannel& other);

  unsigned int signal_intensity_;
  unsigned short network_id_;
  unsigned short transport_stream_id_;
  unsigned short service_id_;
  TesselServiceType service_type_;
  unsigned char broadcaster_id_;
  unsigned short terrestrial_broadcaster_id_;
  unsigned char affiliation_id_num_;
  unsigned char affiliation_id_[kAffiliationIdCapacity];
  unsigned short si_prime_ts_id_;
  unsigned int three_digit_number_;
  unsigned int branch_number_;
  unsigned int remote_control_number_;
  unsigned int physical_frequency_;
  unsigned char ts_name_length_;
  unsigned char ts_name_[kNameCapacity];
  unsigned char service_name_length_;
  unsigned char service_name_[kNameCapacity];
};

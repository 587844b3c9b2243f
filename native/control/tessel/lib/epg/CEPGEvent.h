// One programme-guide event: the fixed fields of an EIT event entry plus owned copies of the
// descriptors the programme guide uses.
#pragma once

#include <cstdint>

#include "native/control/tessel/lib/base/IUContainer.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"

class IUVector;

class CEPGEvent : public IUContainerContent {
 public:
  // One list entry; the event, not the item, deletes the descriptor.
  class CDescriptorItem : public IUContainerContent {
   public:
    explicit CDescriptorItem(CDescriptor* descriptor) : descriptor_(descriptor) {}
    CDescriptor* getDescriptor() const { return descriptor_; }
    bool operator==(IUContainerContent const& other) const override { return this == &other; }

   private:
    CDescriptor* descriptor_;
  };

  // Presence values.
  enum : uint8_t { kPresenceNone = 0, kPresenceNoEvent = 1, kPresenceEvent = 2 };

  CEPGEvent() = default;
  ~CEPGEvent() override;
  CEPGEvent(const CEPGEvent&) = delete;
  CEPGEvent& operator=(const CEPGEvent&) = delete;

  bool operator==(IUContainerContent const& other) const override { return this == &other; }

  // Creates the owning descriptor list.
  uint32_t initialize();
  uint32_t finalize();
  // Clears every field and counter and deletes every descriptor; keeps the list.
  void clearAllEPGEventInfo();
  // Copies one descriptor of an accepted tag into the event.
  uint32_t setDescriptor(const unsigned char* bytes, unsigned int length);

  CShortEventDescriptor* getShortEventDescriptor() const;
  CContentDescriptor* getContentDescriptor() const;
  CParentalRateDescriptor* getParentalRateDescriptor() const;
  CLdtLinkageDescriptor* getLdtLinkageDescriptor() const;
  CComponentDescriptor* getComponentDescriptor(uint32_t i) const;
  CAudioComponentDescriptor* getAudioComponentDescriptor(uint32_t i) const;
  CDataContentDescriptor* getDataContentDescriptor(uint32_t i) const;
  CEventGroupDescriptor* getEventGroupDescriptor(uint32_t i) const;
  CExtendedEventDescriptor* getExtendedEventDescriptor(uint32_t i) const;
  CComponentGroupDescriptor* getComponentGroupDescriptor(uint32_t) const { return nullptr; }
  CSeriesDescriptor* getSeriesDescriptor() const { return nullptr; }

  // The n-th descriptor with the tag in list order; out null when there is none.
  uint32_t getDescriptorFromTag(uint8_t tag, uint32_t n, CDescriptor** out) const;
  // The descriptor at a list position whatever its tag.
  uint32_t getDescriptorObject(uint32_t index, CDescriptor** out) const;
  uint32_t removeLastObject();

  // Fixed fields.
  const unsigned char* getStartTime() const { return startTime_; }  // 5 bytes, MJD + BCD
  const unsigned char* getDuration() const { return duration_; }    // 3 bytes, BCD
  void setStartTime(const unsigned char* bytes5);
  void setDuration(const unsigned char* bytes3);
  uint16_t getServiceId() const { return serviceId_; }
  void setServiceId(uint16_t id) { serviceId_ = id; }
  uint16_t getEventId() const { return eventId_; }
  void setEventId(uint16_t id) { eventId_ = id; }
  uint8_t getPresence() const { return presence_; }
  void setPresence(uint8_t presence) { presence_ = presence; }
  uint8_t getFreeCAMode() const { return freeCAMode_; }
  void setFreeCAMode(uint8_t mode) { freeCAMode_ = mode; }

  // Descriptor counters.
  uint8_t getShortEventCount() const { return counters_[kShortEvent]; }
  uint8_t getComponentCount() const { return counters_[kComponent]; }
  uint8_t getAudioComponentCount() const { return counters_[kAudioComponent]; }
  uint8_t getDataContentCount() const { return counters_[kDataContent]; }
  uint8_t getContentCount() const { return counters_[kContent]; }
  uint8_t getParentalRatingCount() const { return counters_[kParentalRating]; }
  uint8_t getEventGroupCount() const { return counters_[kEventGroup]; }
  uint8_t getComponentGroupCount() const { return counters_[kComponentGroup]; }
  uint8_t getSeriesCount() const { return counters_[kSeries]; }
  uint8_t getExtendedEventCount() const { return counters_[kExtendedEvent]; }
  uint8_t getLdtLinkageCount() const { return counters_[kLdtLinkage]; }

 private:
  enum Kind {
    kShortEvent,
    kComponent,
    kAudioComponent,
    kDataContent,
    kContent,
    kParentalRating,
    kEventGroup,
    kComponentGroup,
    kSeries,
    kExtendedEvent,
    kLdtLinkage,
    kKinds
  };
  // An accepted tag, the counter it feeds and the class that holds it.
  struct Accepted {
    uint8_t tag;
    Kind kind;
    CDescriptor* (*create)();
  };
  static const Accepted* accepted(uint8_t tag);
  CDescriptor* nthOfKind(uint8_t tag, int kind, uint32_t i) const;

  unsigned char startTime_[5] = {0, 0, 0, 0, 0};
  unsigned char duration_[3] = {0, 0, 0};
  uint16_t serviceId_ = 0;
  uint16_t eventId_ = 0;
  uint8_t presence_ = 0;
  uint8_t freeCAMode_ = 0;
  uint8_t counters_[kKinds] = {};
  IUVector* list_ = nullptr;
};

// The receiver's stored settings, each read and written under the property's own lock.
#pragma once

#include <cstdint>

#include "native/control/Main/common/utility/rcu_mutex.h"

class ReceiverProperty {
 public:
  ReceiverProperty() = default;
  ReceiverProperty(const ReceiverProperty&) = delete;
  ReceiverProperty& operator=(const ReceiverProperty&) = delete;

  // Setters answer 0, or 0x80000001 for a value outside their range.
  uint32_t setVideoEs(uint8_t component);  // 0 to 8
  uint32_t setAudioEs(uint8_t component);  // 0 to 8
  uint32_t setDualMono(uint8_t output);    // 1 to 3
  uint32_t setSubtitle(uint8_t choice);    // 0 to 2
  uint32_t setTextSuper(uint8_t choice);   // 0 to 2
  uint32_t setPin(int16_t pin);            // at most 9999
  uint32_t setAge(int8_t age);             // not positive, or 4 to 20
  uint32_t setIsOneseg(uint8_t oneSegment);
  void setServiceId(uint16_t serviceId);
  void setTrickPlay(uint8_t active);

  uint8_t getVideoEs() const;
  uint8_t getAudioEs() const;
  uint8_t getDualMono() const;
  uint8_t getSubtitle() const;
  uint8_t getTextSuper() const;
  int16_t getPin() const;
  int8_t getAge() const;
  uint8_t getIsOneseg() const;
  uint16_t getServiceId() const;
  uint8_t getTrickPlay() const;

 private:
  template <class T>
  T read(const T& field) const;
  template <class T>
  uint32_t write(T& field, T value, bool valid);

  mutable Mutex mutex_;
  uint8_t videoEs_ = 1;
  uint8_t audioEs_ = 1;
  uint8_t dualMono_ = 1;
  uint8_t subtitle_ = 0;
  uint8_t textSuper_ = 1;
  int16_t pin_ = -1;
  int8_t age_ = -1;
  uint8_t oneSeg_ = 0;
  uint16_t serviceId_ = 0;
  uint8_t trickPlay_ = 0;
};

/*
 * Setters work out their range check before taking the lock and pass the outcome to one write
 * helper; getters share one read helper. A refused value leaves the field as it was. The lock
 * covers one field at a time, so two getters called in a row may straddle another thread's change.
 */
#include "native/control/Main/common/Receiver/ReceiverProperty.h"

#include "native/control/Main/common/Receiver/ReceiverResult.h"

template <class T>
T ReceiverProperty::read(const T& field) const {
  Lock lock(mutex_);
  // The return value is copied before the lock is released at the end of the scope, so the caller
  // never holds a reference to the guarded field.
  return field;
}

template <class T>
uint32_t ReceiverProperty::write(T& field, T value, bool valid) {
  if (!valid) return zeph::receiver::kBadParameter;
  Lock lock(mutex_);
  field = value;
  return zeph::receiver::kOk;
}

uint32_t ReceiverProperty::setVideoEs(uint8_t c) { return write(videoEs_, c, c <= 8); }
uint32_t ReceiverProperty::setAudioEs(uint8_t c) { return write(audioEs_, c, c <= 8); }
uint32_t ReceiverProperty::setDualMono(uint8_t o) { return write(dualMono_, o, o >= 1 && o <= 3); }
uint32_t ReceiverProperty::setSubtitle(uint8_t c) { return write(subtitle_, c, c <= 2); }
uint32_t ReceiverProperty::setTextSuper(uint8_t c) { return write(textSuper_, c, c <= 2); }
// Only the upper end is checked, so negative values pass, the initial -1 among them.
uint32_t ReceiverProperty::setPin(int16_t p) { return write(pin_, p, p <= 9999); }
uint32_t ReceiverProperty::setAge(int8_t a) {
  // 0 and negative values are stored unchanged, while 1 to 3 are refused.
  return write(age_, a, a <= 0 || (a >= 4 && a <= 20));
}
uint32_t ReceiverProperty::setIsOneseg(uint8_t o) { return write(oneSeg_, o, o <= 1); }
void ReceiverProperty::setServiceId(uint16_t s) { write(serviceId_, s, true); }
void ReceiverProperty::setTrickPlay(uint8_t a) { write(trickPlay_, a, true); }

uint8_t ReceiverProperty::getVideoEs() const { return read(videoEs_); }
uint8_t ReceiverProperty::getAudioEs() const { return read(audioEs_); }
uint8_t ReceiverProperty::getDualMono() const { return read(dualMono_); }
uint8_t ReceiverProperty::getSubtitle() const { return read(subtitle_); }
uint8_t ReceiverProperty::getTextSuper() const { return read(textSuper_); }
int16_t ReceiverProperty::getPin() const { return read(pin_); }
int8_t ReceiverProperty::getAge() const { return read(age_); }
uint8_t ReceiverProperty::getIsOneseg() const { return read(oneSeg_); }
uint16_t ReceiverProperty::getServiceId() const { return read(serviceId_); }
uint8_t ReceiverProperty::getTrickPlay() const { return read(trickPlay_); }

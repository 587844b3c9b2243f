/*
 * Answers whether a PID belongs to the component with the lowest tag, and stores transcode
 * preferences that are checked when set. setComponent replaces the list and its lowest tag under
 * one lock, so isDefaultComponent does not see half of each.
 */
#include "native/control/PD/common/PdLayer/ComponentHolder.h"

#include <algorithm>

#include "native/control/tessel/Core/TesselTypes.h"

ComponentHolder::ComponentHolder() { rcu_mutex_init(&mutex_); }

ComponentHolder::~ComponentHolder() { rcu_mutex_term(&mutex_); }

void ComponentHolder::setComponent(const TesselComponent* components, uint32_t count) {
  rcu_mutex_lock(&mutex_);
  // A null list empties the holder; of 12 components the first 8 are kept.
  count_ = components ? std::min(count, kMaxEntries) : 0;
  // The largest uint8_t, so the first tag always replaces or equals it.
  smallest_tag_ = 255;
  for (uint32_t i = 0; i < count_; ++i) {
    entries_[i].tag = static_cast<uint8_t>(components[i].componentTag);
    entries_[i].pid = components[i].pid;
    smallest_tag_ = std::min(smallest_tag_, entries_[i].tag);
  }
  rcu_mutex_unlock(&mutex_);
}

bool ComponentHolder::isDefaultComponent(uint16_t pid) {
  rcu_mutex_lock(&mutex_);
  bool result = false;
  for (uint32_t i = 0; i < count_; ++i) {
    if (entries_[i].pid == pid) {
      // The first entry with the PID decides; later duplicates are not looked at.
      result = entries_[i].tag == smallest_tag_;
      break;
    }
  }
  rcu_mutex_unlock(&mutex_);
  return result;
}

uint32_t TranscodeSettings::setAudioDualMono(AudioDualMono_t mode) {
  dual_mono_ = mode;
  return 0;
}

uint32_t TranscodeSettings::getAudioDualMono(AudioDualMono_t* mode) {
  if (!mode) return 0x80000001;
  *mode = dual_mono_;
  return 0;
}

uint32_t TranscodeSettings::setVideoQualInRaw(uint32_t q1, uint32_t q2, uint32_t q3, uint32_t q4,
                                              TranscodeResolution resolution) {
  // The defaults pass: 5000 < 5500 < 6000 and 6000 <= 6000. A refused set changes nothing.
  if (!(q3 < q4 && q4 < q2 && q1 <= q2)) return 0x80000001;
  q1_ = q1;
  q2_ = q2;
  q3_ = q3;
  q4_ = q4;
  resolution_ = resolution;
  return 0;
}

uint32_t TranscodeSettings::getVideoQualInRaw(uint32_t* q1, uint32_t* q2, uint32_t* q3,
                                              uint32_t* q4, TranscodeResolution* resolution) {
  if (!q1 || !q2 || !q3 || !q4) return 0x80000001;
  *q1 = q1_;
  *q2 = q2_;
  *q3 = q3_;
  *q4 = q4_;
  // The resolution is optional, unlike the four values.
  if (resolution) *resolution = resolution_;
  return 0;
}

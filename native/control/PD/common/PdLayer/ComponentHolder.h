// The video or audio component list of the current service, and the transcode preferences.
#pragma once

#include <cstdint>

#include "native/control/Main/common/utility/rcu_mutex.h"

struct TesselComponent;

class ComponentHolder {
 public:
  static constexpr uint32_t kMaxEntries = 8;

  ComponentHolder();
  ~ComponentHolder();
  ComponentHolder(const ComponentHolder&) = delete;
  ComponentHolder& operator=(const ComponentHolder&) = delete;

  // Keeps the first eight components' tags and PIDs.
  void setComponent(const TesselComponent* components, uint32_t count);
  // True when a component has the PID and the smallest tag of the list.
  bool isDefaultComponent(uint16_t pid);

 private:
  struct Entry {
    uint8_t tag;
    uint16_t pid;
  };
  rcu_mutex_t mutex_;
  Entry entries_[kMaxEntries] = {};
  uint32_t count_ = 0;
  uint8_t smallest_tag_ = 255;
};

typedef uint32_t AudioDualMono_t;
typedef uint32_t TranscodeResolution;

class TranscodeSettings {
 public:
  uint32_t setAudioDualMono(AudioDualMono_t mode);
  uint32_t getAudioDualMono(AudioDualMono_t* mode);
  // Accepted when q3 < q4 < q2 and q1 <= q2; 0x80000001 otherwise.
  uint32_t setVideoQualInRaw(uint32_t q1, uint32_t q2, uint32_t q3, uint32_t q4,
                             TranscodeResolution resolution);
  uint32_t getVideoQualInRaw(uint32_t* q1, uint32_t* q2, uint32_t* q3, uint32_t* q4,
                             TranscodeResolution* resolution);

 private:
  AudioDualMono_t dual_mono_ = 1;
  uint32_t q1_ = 6000, q2_ = 6000, q3_ = 5000, q4_ = 5500;
  TranscodeResolution resolution_ = 0;
};

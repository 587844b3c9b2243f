// The receiver control's settings: the section time-out of the section demuxer.
#pragma once

#include "rcu_mutex.h"

class ControlSettingLoader {
 public:
  ControlSettingLoader() = default;
  virtual ~ControlSettingLoader() = default;
  ControlSettingLoader(const ControlSettingLoader&) = delete;
  ControlSettingLoader& operator=(const ControlSettingLoader&) = delete;

  unsigned int GetSectionTimeout();  // milliseconds, 7000 unless a settings file said else
  // Reads "SECTION_TIMEOUT <ms>" lines from a text file. False (nothing changed) for a
  // null path or a zero flag; true otherwise, also when the file cannot be opened.
  bool Init(char const* path, unsigned int load);

 private:
  unsigned int section_timeout_ = 7000;
  Mutex mutex_;
};

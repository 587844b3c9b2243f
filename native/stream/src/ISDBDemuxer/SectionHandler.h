// Reassembles the sections of any number of PIDs, validates them and hands each one to every
// matching filter request.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "native/stream/src/ISDBDemuxer/ts/pid_filter.h"
#include "native/stream/src/ISDBDemuxer/ts/section_composer.h"
#include "native/stream/src/Stream/StreamTypes.h"
#include "native/stream/src/kvl_thread_lib/KvlThreadLib.h"

class SectionHandler {
 public:
  struct ComposerHandle {
    std::unique_ptr<uint8_t[]> memory;
    SectionComposer* composer = nullptr;
  };

  explicit SectionHandler(const char* name);
  ~SectionHandler();
  SectionHandler(const SectionHandler&) = delete;
  SectionHandler& operator=(const SectionHandler&) = delete;

  uint32_t Initialize();
  void Dispose();
  // Both drop every request and reassembler; dispatcher registrations stay.
  uint32_t CreateSectionFilter();
  uint32_t TerminateSectionFilter();
  uint32_t SetSectionFilter(PID_Filter* filter, const IsdbDemuxerSectionHandlerInfoList& list);
  uint32_t AddHandler(uint16_t pid, PID_Filter* filter);
  uint32_t RemoveHandler(uint16_t pid, PID_Filter* filter);
  static uint32_t CreateSectionComposer(ComposerHandle* handle);
  static void DestroySectionComposer(ComposerHandle* handle);

  static void HandleTsPacket(const uint8_t* packet, void* context);
  // 0x00030000 for a section that may be delivered.
  static uint32_t ValidateSection(const uint8_t* section, uint32_t length);
  // Calls the request's callback when the section passes its match, mask and mode.
  static bool Notify(const IsdbDemuxerSectionHandlerInfo& request, uint16_t pid,
                     const uint8_t* section, uint32_t length);

 private:
  void OnPacket(const uint8_t* packet);
  void DropAll();
  void Retire(ComposerHandle&& handle);

  std::string name_;
  bool initialised_ = false;
  std::map<uint16_t, ComposerHandle> composers_;
  std::vector<IsdbDemuxerSectionHandlerInfo> requests_;  // in the order added
  std::set<uint16_t> pids_;                              // registered with the dispatcher
  // Reassemblers removed while a section of theirs is being delivered; freed afterwards.
  std::vector<ComposerHandle> retired_;
  int delivering_ = 0;
  KvlThreadLib::KvlRecursiveMutex mutex_;
};

// Handlers the demultiplexer drives from its thread: PES fragments of one elementary-stream PID,
// and the continuity tracking shared with the PCR extraction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "TimeStampManager.h"
#include "native/stream/src/ISDBDemuxer/ts/pes_composer.h"
#include "native/stream/src/ISDBDemuxer/ts/pid_filter.h"
#include "native/stream/src/kvl_thread_lib/KvlThreadLib.h"

constexpr uint16_t kNoPid = 0xFFFF;

// Continuity state of one PID.
struct ContinuityState {
  uint8_t last = 255;  // 255: none
  uint8_t discontinuity = 1;
};

// Tracks the counter of one packet; *brk tells a discontinuity or a gap before a payload.
void UpdateContinuityCounter(const uint8_t* packet, ContinuityState* state, bool* brk);

// Header information handed over with each fragment; all zero for a continuation.
struct PesHeaderInfo {
  uint8_t has_pes_header = 0;
  uint8_t pts_valid = 0;
  uint8_t discontinuity = 0;
  uint64_t pts = 0;  // 27 MHz units
  uint8_t has_pes_tail = 0;
  uint8_t end_of_stream = 0;
  // With a PES header: the stream offset given (SetUnitOffset) for the packet that began it.
  uint64_t unit_offset = UINT64_MAX;
};

typedef uint32_t (*PesFragmentCallback)(const uint8_t* data, uint32_t length,
                                        const PesHeaderInfo& info, void* context);

class PesHandler {
 public:
  explicit PesHandler(const char* name);
  ~PesHandler();
  PesHandler(const PesHandler&) = delete;
  PesHandler& operator=(const PesHandler&) = delete;

  uint32_t Initialize();
  void Dispose();
  // Moves the handler to pid (kNoPid: none).
  uint32_t SetPid(uint16_t pid, PID_Filter* filter);
  uint32_t AddHandler(uint16_t pid, PID_Filter* filter);
  uint32_t RemoveHandler(uint16_t pid, PID_Filter* filter);
  void SetReceivePesFragmentHandler(PesFragmentCallback callback, void* context);
  uint16_t GetPid();
  // The stream offset of the packet about to be dispatched, when it starts a PES; the fragment
  // that begins that PES carries it.
  void SetUnitOffset(uint64_t offset);

  static void HandleTsPacket(const uint8_t* packet, void* context);

 private:
  static constexpr uint32_t kOutputSize = 1024;
  void OnPacket(const uint8_t* packet);
  void DropPartial();

  std::string name_;
  bool initialised_ = false;
  uint16_t pid_ = kNoPid;
  std::unique_ptr<uint8_t[]> composer_memory_;
  PES_Composer* composer_ = nullptr;
  std::unique_ptr<uint8_t[]> output_;
  ContinuityState continuity_;
  PesFragmentCallback callback_ = nullptr;
  void* context_ = nullptr;
  isdb_demuxer::TimeStampManager time_stamps_;
  KvlThreadLib::KvlRecursiveMutex mutex_;
};

// A thin driver over the tuner transport: tuning, tuner state, streaming and reading the
// transport's chunk queues. Operations answer small status numbers (UsbTuner::Status).
#pragma once

#include <atomic>
#include <cstdint>

#include "native/control/NativeTransportInterface/INativeTransport.h"
#include "platform/sync/signal.h"

class UsbTuner {
 public:
  enum Status : int {
    kOk = 0,
    kTransportFailed = 2,  // the transport call failed (or the queue answered an error)
    kNearToDrop = 5,       // the chunk queue is near to dropping data
    kNotNearToDrop = 6,    // the queue is no longer near to dropping
    kNoTransport = 8,      // no transport, or no queue
  };
  // How long one Read waits for a chunk; a read that fails takes no less either, so that a
  // reader looping on it does not spin.
  static constexpr uint32_t kReadWaitMs = 200;

  UsbTuner() = default;
  UsbTuner(const UsbTuner&) = delete;
  UsbTuner& operator=(const UsbTuner&) = delete;

  int setUsbConnection(INativeTransport* transport);
  int Init() { return kOk; }
  int Terminate() { return kOk; }
  int SetChannel(uint32_t frequency, bool isScan, bool isFullseg);
  int GetTunerState(bool* sync, char* level, short* cn, INativeTransport::ErrorRate* ber,
                    INativeTransport::ErrorRate* per);
  int GetChannel(uint32_t* frequency);
  // Copies one chunk of the reader's own queue; reader identifies the calling player.
  int Read(uint8_t* buffer, uint32_t size, uint32_t* length, const void* reader);
  // Empties the reader's own queue, with buffer (one chunk or more) as scratch; answers the
  // number of chunks dropped.
  int DropQueued(uint8_t* buffer, uint32_t size, const void* reader);
  int StartStream();
  int StopStream();
  uint32_t GetPacketSize();

  // The transport's reader key of a reader: distinct per reader, never -1.
  static int readerKey(const void* reader);

 private:
  int failAfter(const zeph::sync::Deadline& deadline, int status);

  std::atomic<INativeTransport*> transport_{nullptr};
  std::atomic<uint32_t> frequency_{0};
  zeph::sync::StopFlag never_stopped_;  // only its timed sleep is used
};

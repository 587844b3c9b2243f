// The receiver factory: eight slots, each holding at most one receiver made by stream-source
// type.
#pragma once

#include <cstdint>

#include "native/control/Main/common/Receiver/IHollisNote.h"

struct ReceiverCreateParam {
  uint32_t sourceType = 0;
  uint32_t fullSegDataBroadcast = 0;
  uint32_t standard = 0;
};

class ClientMainControl {
 public:
  static constexpr uint32_t kSlots = 8;
  struct Slot {
    uint32_t id = 0;
    IReceiverControl* receiver = nullptr;
  };

  static ClientMainControl* create();
  // Terms and deletes the factory; null is ignored.
  static uint32_t destroy(ClientMainControl* factory);

  ClientMainControl();
  ~ClientMainControl();
  ClientMainControl(const ClientMainControl&) = delete;
  ClientMainControl& operator=(const ClientMainControl&) = delete;

  uint32_t init();
  // Ends (term) and deletes every receiver still held.
  uint32_t term();
  // A receiver in the first free slot, not initialised; null for an unknown type or no slot.
  IReceiverControl* createReceiver(ReceiverCreateParam& param);
  // Ends (term) and deletes the receiver and frees its slot; null is ignored.
  uint32_t destroyReceiver(IReceiverControl* receiver);
  Slot* getReceiver(IReceiverControl* receiver);
  uint32_t getReceiverCount() const;
  Slot* getEmptyReceiver();
  IReceiverControl** getEmptyReceiverRef();

 private:
  Slot slots_[kSlots];
};

/*
 * Makes receivers by source type and keeps them in a fixed slot table. createReceiver fills the
 * first free slot and destroyReceiver empties it again, so a slot is free exactly when its pointer
 * is null. Whatever is still held when the factory goes is ended and deleted by term, which both
 * destroy and the destructor run.
 */
#include "native/control/Main/LocalTuner/Receiver/ClientMainControl.h"

#include <new>

#include "native/control/Main/LocalTuner/Receiver/ReceiverControlClient.h"
#include "native/control/Main/LocalTuner/Receiver/ReceiverControlLT.h"

ClientMainControl* ClientMainControl::create() { return new (std::nothrow) ClientMainControl(); }

uint32_t ClientMainControl::destroy(ClientMainControl* factory) {
  if (!factory) return 0;
  factory->term();
  delete factory;
  return 0;
}

ClientMainControl::ClientMainControl() { init(); }

ClientMainControl::~ClientMainControl() { term(); }

// Numbers the slots 1 to 8 and sets their pointers to null without deleting anything, so it
// belongs where no receiver is held.
uint32_t ClientMainControl::init() {
  for (uint32_t i = 0; i < kSlots; ++i) slots_[i] = Slot{i + 1, nullptr};
  return 0;
}

uint32_t ClientMainControl::term() {
  for (Slot& s : slots_) {
    if (!s.receiver) continue;
    // Ended before it is deleted: its note thread must not call into parts already gone.
    s.receiver->term();
    delete s.receiver;
    // The null marks the slot as free and lets term run twice: destroy calls it, then the
    // destructor does.
    s.receiver = nullptr;
  }
  return 0;
}

IReceiverControl* ClientMainControl::createReceiver(ReceiverCreateParam& param) {
  Slot* slot = getEmptyReceiver();
  if (!slot) return nullptr;
  ReceiverInitParam init;
  init.sourceType = param.sourceType;
  init.sub = 0;
  init.fullSegDataBroadcast = param.fullSegDataBroadcast;
  init.standard = param.standard;
  IReceiverControl* receiver = nullptr;
  // The source type picks both the class and fullSegment; 259 alone gets the composite
  // ReceiverControlClient. An unknown type leaves the slot untouched.
  switch (param.sourceType) {
    case 257:
    case 1284:
      init.fullSegment = 0;
      receiver = new (std::nothrow) ReceiverControlLT(init);
      break;
    case 258:
    case 20485:
    case 260:
      init.fullSegment = 1;
      receiver = new (std::nothrow) ReceiverControlLT(init);
      break;
    case 259:
      init.fullSegment = 1;
      receiver = new (std::nothrow) ReceiverControlClient(init);
      break;
    case 4097:
      init.fullSegment = 0;
      receiver = new (std::nothrow) ReceiverControlSD(init);
      break;
    case 4098:
      init.fullSegment = 1;
      receiver = new (std::nothrow) ReceiverControlFS(init);
      break;
    default:
      return nullptr;
  }
  // A failed allocation stores null here, so the slot stays free and the caller gets null.
  slot->receiver = receiver;
  return receiver;
}

uint32_t ClientMainControl::destroyReceiver(IReceiverControl* receiver) {
  if (!receiver) return 0;
  // A receiver found in no slot is still ended and deleted below.
  if (Slot* slot = getReceiver(receiver)) slot->receiver = nullptr;
  // A receiver the application did not end is ended here, before its parts are destroyed
  // (its note thread makes virtual calls into them); a second term does nothing.
  receiver->term();
  delete receiver;
  return 0;
}

ClientMainControl::Slot* ClientMainControl::getReceiver(IReceiverControl* receiver) {
  for (Slot& s : slots_)
    if (s.receiver && s.receiver == receiver) return &s;
  return nullptr;
}

uint32_t ClientMainControl::getReceiverCount() const {
  uint32_t n = 0;
  for (const Slot& s : slots_) n += s.receiver ? 1 : 0;
  return n;
}

ClientMainControl::Slot* ClientMainControl::getEmptyReceiver() {
  for (Slot& s : slots_)
    if (!s.receiver) return &s;
  return nullptr;
}

IReceiverControl** ClientMainControl::getEmptyReceiverRef() {
  Slot* s = getEmptyReceiver();
  return s ? &s->receiver : nullptr;
}

// Result codes of the ARIB engine's libraries (foundation, descriptors, programme guide, text
// decoder). 0 is success; errors are 0xC0AAKKKK with AA the area and KKKK the kind.
#pragma once

#include <cstdint>

namespace zeph::tessel {

enum : uint32_t {
  kResultOk = 0,
  kResultPartial = 0x4006F001,         // success, but the text was cut short
  kErrorInvalidArgument = 0xC0060004,  // bad argument, or key not served
  kErrorNullArgument = 0xC0060005,
  kErrorNoMore = 0xC0060006,   // end of iteration, removal from an empty list
  kErrorRefused = 0xC0060007,  // wrong length, or content refused
  kErrorWrongState = 0xC0060008,
  kErrorNoMemory = 0xC006000A,
  kErrorNoList = 0xC0060021,    // no descriptor list held
  kErrorThread = 0xC006F001,    // thread not started
  kErrorNotFound = 0xFFFFFFFF,  // list anchor not in the list
  // Descriptor objects.
  kErrorDescriptorNull = 0xC0020004,
  kErrorDescriptorHeld = 0xC0020008,  // bytes already held
  kErrorDescriptorAbsent = 0xC0020028,
  // Programme-guide events.
  kErrorListNotCreated = 0xC003000A,
  // Download records: a trigger without memory; an output buffer too small for a logo.
  kErrorTriggerNoMemory = 0xC003000A,
  kErrorBufferTooSmall = 0xC0040004,
  // Programme tables: the engine table and the receiver-side store.
  kErrorProgramTableNoMemory = 0xC004000A,
  kErrorStoreArgument = 0xC0FF0004,  // bad duration, or a null event
  kErrorStoreNoMemory = 0xC0FF000A,
};

}  // namespace zeph::tessel

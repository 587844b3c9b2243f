// The now-watching programme as the control facade hands it on: its name, and its dictionary
// ("CharCode", names and texts, extended items, ids, start, duration, rating, content, the
// extended description and the following event's id) from the receiver's programme record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "native/control/Main/common/Receiver/IReceiverParam.h"
#include "platform/foundation/value.h"

namespace zeph::app {

// The following event's id the receiver bridge answers when there is none.
inline constexpr uint16_t kNoNextEventId = 0xFFFF;

// A text of the record in its character code: at most the field's room of the stored length
// (a trailing odd byte of UTF-16 dropped), the terminator the receiver counts removed; nothing
// when it is shorter than `minimum` bytes, does not decode or is empty.
std::optional<std::string> programText(uint32_t charCode, const uint8_t* bytes, uint32_t length,
                                       size_t room, size_t minimum);

// The record's name; empty when it does not decode.
std::string eventNameOfProgram(const IReceiverParam::Program& program);

// The dictionary of the record; "ProgramNextEventId" only for 1 to 0xFFFE.
foundation::Dictionary eventInfoOfProgram(const IReceiverParam::Program& program,
                                          uint16_t nextEventId);

// "\n\n***name***\ntext" for each extended item with both, and "\n" after the last; empty
// without "ProgramExtendItemList".
std::string ExtendedStringFromEventInfo(const foundation::Dictionary& info);

}  // namespace zeph::app

// Guide items from the receiver's programme records.
#pragma once

#include "EPGItem.h"
#include "native/control/Main/common/Receiver/IReceiverParam.h"

namespace zeph::app {

// The info dictionary of a record of the channel: start, duration and presence; for a present
// event its id, sharing, name and short text, components, extended items, genre bytes,
// rating, free-CA flag, the channel and its ids. Texts are the record's UTF-16LE bytes, read
// only within their field whatever length the record claims, a trailing odd byte and the
// terminator dropped; texts shorter than 2 bytes or empty, and bytes that are no UTF-16, are
// left out.
foundation::Dictionary infoWithReceiverParamProgram(const IReceiverParam::Program& record,
                                                    const ChannelPtr& channel);

// The item of a record.
EPGItemPtr epgItemWithReseiverParamProgram(const IReceiverParam::Program& record,
                                           const ChannelPtr& channel);

}  // namespace zeph::app

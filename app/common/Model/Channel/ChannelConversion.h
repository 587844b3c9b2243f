// Channels from the receiver's channel records: the ids and numbers as reported, the names
// decoded from the record's character code, and the initial check mark by wave and service.
#pragma once

#include "Channel.h"
#include "native/control/Main/common/Receiver/IReceiverParam.h"
#include "platform/text/text_codec.h"

namespace zeph::app {

// 1 Shift_JIS (code page 932), 2 UTF-16 little-endian, 3 UTF-8; any other code Shift_JIS.
zeph::text::Encoding NSStringEncodingFromCharCode(IReceiverParam::CharCode code);

// Whether a scanned service starts checked: CS and ISDB-Tmm always; BS unless the service id
// lies in 290-299, 590-599 or 890-898; terrestrial one-segment services, remote-control key 2,
// three-digit numbers ending in 1 and service id 23609.
bool isCheckedByDefault(uint16_t originalNetworkId, uint16_t serviceId, uint8_t remoteControlKeyId,
                        uint16_t threeDigitNumber);

// The info dictionary of a record (the keys of Channel's info dictionary, "phyNumber" from the
// record's channel number). A name is present only when its bytes decode; at most the record's
// 42 name bytes are read whatever length it claims.
foundation::Dictionary infoWithReceiverParamChannel(const IReceiverParam::Channel& record);

// The channel of a record; nothing for a null record.
ChannelPtr channelWithReceiverParamChannel(const IReceiverParam::Channel* record);

}  // namespace zeph::app

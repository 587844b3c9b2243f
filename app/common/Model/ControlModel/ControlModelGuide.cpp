// The programme queries that feed the guide: the present and following events and the schedule
// of a channel, as guide items. Each runs on its caller's thread under the receiver lock.
#include <algorithm>
#include <memory>

#include "ControlModel.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Model/EPG/EPGItemInitializer.h"

namespace zeph::app {

namespace {

EPGItemList itemsOf(const IReceiverParam::Program* records, uint32_t count,
                    const ChannelPtr& channel) {
  EPGItemList items;
  items.reserve(count);
  for (uint32_t k = 0; k < count; ++k) {
    if (EPGItemPtr item = epgItemWithReseiverParamProgram(records[k], channel)) {
      items.push_back(std::move(item));
    }
  }
  return items;
}

}  // namespace

std::optional<EPGItemList> ControlModel::EPGItemsByEITPFAfterForChannel(
    const ChannelPtr& channel) const {
  auto pg = std::make_unique<CReceiverProgram>();  // large: not on the stack
  pg->charCode = IReceiverParam::CHAR_CODE_UTF16LE;
  const uint8_t oneseg = channel && channel->isOneseg() ? 1 : 0;
  pg->oneSegment = &oneseg;
  bool asked = false;
  const uint32_t r = request(kFailed, [&](IReceiverControl& rc) {
    asked = true;
    return channel ? rc.get(pg.get()) : kFailed;
  });
  pg->oneSegment = nullptr;  // the flag is this call's
  if (!asked) {
    TQLog("getEventInfo error. receiverControl_ == NULL");
    return std::nullopt;
  }
  if (!channel) return std::nullopt;
  if (r != 0) {
    TQLog("getEventInfo error. receiverControl_->get(&pg) failed. %x", r);
    return std::nullopt;
  }
  const uint32_t count = std::min<uint32_t>(pg->count, CReceiverProgram::kMaxPrograms);
  return itemsOf(pg->programs, count, channel);
}

std::optional<EPGItemList> ControlModel::EPGItemsByEITScheduleForChannel(
    const ChannelPtr& channel) const {
  if (!channel) return std::nullopt;
  // One-segment services carry no schedule of their own.
  if ((channel->broadcastType() == Channel::kBroadcastTypeTR && channel->isOneseg()) ||
      channel->broadcastType() == Channel::kBroadcastTypeTmm) {
    return std::nullopt;
  }
  // The whole schedule of the service: from the start of time, with no end.
  CReceiverProgramList list;
  list.serviceId = channel->serviceId();
  list.windowStart = 0;
  list.windowSpan = 0xFFFFFFFF;
  bool asked = false;
  const uint32_t r = request(kFailed, [&](IReceiverControl& rc) {
    asked = true;
    return rc.get(&list);
  });
  if (!asked) {
    TQLog("getEventInfo error. receiverControl_ == NULL");
    return std::nullopt;
  }
  if (r != 0) return std::nullopt;
  return itemsOf(list.programs, list.programs ? list.count : 0, channel);
}

}  // namespace zeph::app

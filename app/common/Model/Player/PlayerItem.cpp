/*
 * Maps each kind of play request to its stream-source type, and decides whether two playback
 * sources show the same channel or recording.
 */
#include "PlayerItem.h"

namespace zeph::app {

int32_t ChannelPlayerItem::streamSourceType() const {
  return channel_ && channel_->broadcastType() == Channel::kBroadcastTypeTmm ? kStreamSourceTmm
                                                                             : kStreamSourceLive;
}

int32_t ChannelScanPlayerItem::streamSourceType() const {
  return broadcastType_ == Channel::kBroadcastTypeTmm ? kStreamSourceTmm : kStreamSourceLive;
}

int32_t FileContentPlayerItem::streamSourceType() const {
  // An absent recording reads as profile 0 and falls through to the one-segment type. Profiles and
  // source types are separate scales: profile 4097 gives 4099.
  const int32_t profile = fileContent_ ? fileContent_->profile() : 0;
  if (profile == FileContent::kProfileTmm) return kStreamSourceTmmFile;
  if (profile == FileContent::kProfileFullseg) return kStreamSourceFullsegFile;
  return kStreamSourceOnesegFile;
}

bool LiveSource::isEqualToPlaybackSource(const PlaybackSource* other) const {
  // A source without a channel equals nothing, not even itself.
  return other && other->isRec() == isRec() && other->channel() && channel() &&
         other->channel()->channelRefId() == channel()->channelRefId();
}

bool RecSource::isEqualToPlaybackSource(const PlaybackSource* other) const {
  return other && other->isRec() == isRec() && other->content() && content() &&
         other->content()->programIndex() == content()->programIndex();
}

}  // namespace zeph::app

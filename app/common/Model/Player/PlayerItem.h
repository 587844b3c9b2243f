// What is played (`PlayerItem` and its kinds, each with the stream-source type of the receiver
// it needs) and what the player view shows as playing (`PlaybackSource`: a live channel or a
// recording). Both are immutable once made and may be handed to any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "app/common/Model/Channel/Channel.h"
#include "app/common/Model/FileContent/FileContent.h"

namespace zeph::app {

// Stream-source types of the receivers.
inline constexpr int32_t kStreamSourceLive = 259;          // full-segment with one-segment
inline constexpr int32_t kStreamSourceTmm = 260;           // ISDB-Tmm live
inline constexpr int32_t kStreamSourceOnesegFile = 4097;   // one-segment recordings
inline constexpr int32_t kStreamSourceFullsegFile = 4098;  // full-segment recordings
inline constexpr int32_t kStreamSourceTmmFile = 4099;      // ISDB-Tmm recordings (a 4097 receiver)

class PlayerItem {
 public:
  static constexpr int64_t kTypeNone = 0;
  static constexpr int64_t kTypeChannel = 1;
  static constexpr int64_t kTypeChannelScan = 2;
  static constexpr int64_t kTypeFileContent = 3;
  static constexpr int64_t kTypeFileContentReload = 4;

  PlayerItem() = default;
  PlayerItem(const PlayerItem&) = delete;
  PlayerItem& operator=(const PlayerItem&) = delete;
  virtual ~PlayerItem() = default;

  virtual int64_t playerItemType() const { return kTypeNone; }
  virtual int32_t streamSourceType() const { return kStreamSourceLive; }
};
using PlayerItemPtr = std::shared_ptr<const PlayerItem>;

// A live channel: 260 for an ISDB-Tmm channel, else 259.
class ChannelPlayerItem : public PlayerItem {
 public:
  explicit ChannelPlayerItem(ChannelPtr channel) : channel_(std::move(channel)) {}
  const ChannelPtr& channel() const { return channel_; }
  int64_t playerItemType() const override { return kTypeChannel; }
  int32_t streamSourceType() const override;

 private:
  const ChannelPtr channel_;
};

// A channel scan of the broadcast waves: 260 for ISDB-Tmm (8), else 259.
class ChannelScanPlayerItem : public PlayerItem {
 public:
  explicit ChannelScanPlayerItem(int64_t broadcastType) : broadcastType_(broadcastType) {}
  int64_t broadcastType() const { return broadcastType_; }
  int64_t playerItemType() const override { return kTypeChannelScan; }
  int32_t streamSourceType() const override;

 private:
  const int64_t broadcastType_;
};

// A recording: 4099 for profile 4097, 4098 for profile 4098, else 4097.
class FileContentPlayerItem : public PlayerItem {
 public:
  explicit FileContentPlayerItem(FileContentPtr content) : fileContent_(std::move(content)) {}
  const FileContentPtr& fileContent() const { return fileContent_; }
  int64_t playerItemType() const override { return kTypeFileContent; }
  int32_t streamSourceType() const override;

 private:
  const FileContentPtr fileContent_;
};

// A recording played again from a new receiver (always re-created).
class FileContentReloadPlayerItem : public FileContentPlayerItem {
 public:
  using FileContentPlayerItem::FileContentPlayerItem;
  int64_t playerItemType() const override { return kTypeFileContentReload; }
};

// What the player view plays.
class PlaybackSource {
 public:
  PlaybackSource() = default;
  PlaybackSource(ChannelPtr channel, FileContentPtr content, bool isRec)
      : channel_(std::move(channel)), content_(std::move(content)), isRec_(isRec) {}
  virtual ~PlaybackSource() = default;

  const ChannelPtr& channel() const { return channel_; }
  const FileContentPtr& content() const { return content_; }
  bool isRec() const { return isRec_; }

  // The base: the same object.
  virtual bool isEqualToPlaybackSource(const PlaybackSource* other) const { return other == this; }

 private:
  ChannelPtr channel_;
  FileContentPtr content_;
  bool isRec_ = false;
};
using PlaybackSourcePtr = std::shared_ptr<const PlaybackSource>;

// A live channel; equal to another live source of a channel with the same `channelRefId`.
class LiveSource : public PlaybackSource {
 public:
  explicit LiveSource(ChannelPtr channel) : PlaybackSource(std::move(channel), nullptr, false) {}
  bool isEqualToPlaybackSource(const PlaybackSource* other) const override;
};

// A recording; equal to another recording source of a content with the same `programIndex`.
class RecSource : public PlaybackSource {
 public:
  explicit RecSource(FileContentPtr content) : PlaybackSource(nullptr, std::move(content), true) {}
  bool isEqualToPlaybackSource(const PlaybackSource* other) const override;
};

}  // namespace zeph::app

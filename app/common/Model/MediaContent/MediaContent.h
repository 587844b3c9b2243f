// The recorded item of the older recording model (`MediaContent`): one recorded programme with
// its title, resource URL, programme and service data, recording state, sizes and user marks,
// kept in the legacy recorded-item list and stored as one XML property list per item. Also the
// filters with which the list selects items and a play-position clock of such an item.
//
// An item is shared (`MediaContentPtr`); its values are guarded by its own lock, so the list's
// save may read it on a background thread while the main thread marks it. The channel and the
// programme-guide item are looked up on first use (outside the lock) and kept once found.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/Model/Channel/Channel.h"
#include "app/common/Model/EPG/EPGItem.h"
#include "platform/foundation/value.h"

namespace zeph::app {

class MediaContent;
using MediaContentPtr = std::shared_ptr<MediaContent>;

class MediaContent : public std::enable_shared_from_this<MediaContent> {
 public:
  // The item's values (a snapshot; `channel` and `epgItem` are not among them).
  struct Fields {
    std::optional<std::string> object_id;
    std::optional<std::string> dc_title;
    std::optional<std::string> res;
    uint64_t res_duration = 0;  // seconds
    bool originalMpeg2 = false;
    uint16_t eventId = 0;
    std::optional<std::string> eventName;
    std::optional<std::string> eventDescription;
    std::optional<foundation::Array> eventExtendedDescriptions;
    uint64_t broadcastType = 0;  // 1 terrestrial, 2 BS, 4 CS, 8 mobile multimedia
    std::optional<std::string> serviceName;
    uint16_t serviceId = 0;
    uint16_t originalNetworkId = 0;
    uint64_t channelNumber = 0;
    uint64_t channelBranch = 0;
    std::optional<double> startDate;  // seconds since 1970
    std::optional<double> endDate;
    int64_t genreMain = 0;
    int64_t genreSub = 0;
    std::optional<foundation::Dictionary> videoInfo;
    std::optional<foundation::Dictionary> audioInfo;
    std::optional<foundation::Dictionary> subtitleInfo;
    uint8_t parentalControlInfo = 0;
    bool caPayService = false;
    std::optional<std::string> labelText;
    std::optional<std::string> thumbnailURL;  // nothing sets it
    int64_t numberOfThumbnails = 0;
    double thumbnailInterval = 0;
    bool isRecording = false;
    int32_t recordedState = 0;
    std::optional<std::string> recordError;
    bool hasRecordError = false;
    uint32_t startOffset = 0;
    uint32_t resumeOffset = 0;
    int64_t playbackState = 0;
    bool isProtected = false;
    uint64_t recordedSize = 0;
    uint64_t recordedTotalSize = 0;
    uint64_t recordedFileSize = 0;
    std::optional<std::string> relatedTwitterHashTag;  // nothing sets it
    std::optional<std::string> relatedWebURL;          // nothing sets it
    bool checked = false;
    bool cashed = false;  // read from the stored list
    int32_t recordedQuality = 0;
  };

  // The keys of an item dictionary (and of its "program" sub-dictionary).
  static constexpr char kProgramKey[] = "program";

  explicit MediaContent(Fields fields);
  MediaContent(const MediaContent&) = delete;
  MediaContent& operator=(const MediaContent&) = delete;

  // An item of an item dictionary; absent or mistyped entries give 0, NO or nothing. Null for a
  // value that is not a dictionary.
  static MediaContentPtr initWithInfo(const foundation::Value& info);
  // A copy: every value but the three always-empty texts and `cashed` (NO); the channel and the
  // guide item are looked up again. With a port other than 0 the resource URL's port is
  // replaced.
  static MediaContentPtr mediaContentWithMediaContent(const MediaContent& other);
  static MediaContentPtr mediaContentWithMediaContent(const MediaContent& other, uint16_t port);

  // The stored form: a dictionary of the archive's keys ("_object_id", ...) and the XML
  // property list of it; decoding takes each key only when it holds a value of its kind and
  // range, marks the item `cashed` and leaves `recordedQuality` 0. Null for a stored form that is
  // not a dictionary (or not a property list).
  foundation::Dictionary encodeWithCoder() const;
  static MediaContentPtr initWithCoder(const foundation::Value& archive);
  foundation::Data archivedData() const;
  static MediaContentPtr unarchive(const foundation::Data& data);

  Fields fields() const;
  std::optional<std::string> object_id() const;
  std::optional<std::string> dc_title() const;
  std::optional<std::string> res() const;
  std::optional<std::string> url() const { return res(); }
  uint64_t res_duration() const;
  bool originalMpeg2() const;
  uint16_t eventId() const;
  std::optional<std::string> eventName() const;
  std::optional<std::string> eventDescription() const;
  std::optional<foundation::Array> eventExtendedDescriptions() const;
  uint64_t broadcastType() const;
  std::optional<std::string> serviceName() const;
  uint16_t serviceId() const;
  uint16_t originalNetworkId() const;
  uint64_t channelNumber() const;
  uint64_t channelBranch() const;
  std::optional<double> startDate() const;
  std::optional<double> endDate() const;
  int64_t genreMain() const;
  int64_t genreSub() const;
  std::optional<foundation::Dictionary> videoInfo() const;
  std::optional<foundation::Dictionary> audioInfo() const;
  std::optional<foundation::Dictionary> subtitleInfo() const;
  uint8_t parentalControlInfo() const;
  bool caPayService() const;
  std::optional<std::string> labelText() const;
  std::optional<std::string> thumbnailURL() const;
  int64_t numberOfThumbnails() const;
  double thumbnailInterval() const;
  bool isRecording() const;
  int32_t recordedState() const;
  std::optional<std::string> recordError() const;
  bool hasRecordError() const;
  uint32_t startOffset() const;
  uint32_t resumeOffset() const;
  int64_t playbackState() const;
  bool isProtected() const;
  uint64_t recordedSize() const;
  uint64_t recordedTotalSize() const;
  uint64_t recordedFileSize() const;
  std::optional<std::string> relatedTwitterHashTag() const;
  std::optional<std::string> relatedWebURL() const;
  bool checked() const;
  bool cashed() const;
  int32_t recordedQuality() const;
  // 1 recording, else 2 with a recording error, else 0.
  int32_t recordingState() const;

  // "object_id=..., dc_title=..., res=..., res_duration=..., eventId=%04x, serviceId=%04x,
  // originalNetworkId=%04x, originalMpeg2=%d".
  std::string description() const;

  // The channel of the item's service and network ids, and the guide item of its event; kept
  // once found, looked for again while not.
  ChannelPtr channel();
  EPGItemPtr epgItem();

  // YES for an empty keyword; else whether the lower-cased half-width keyword occurs in the
  // lower-cased half-width event name, description, service name or an extended description.
  bool containsKeyword(std::string_view keyword) const;

  // Local setters: the item only.
  void setChecked(bool checked);
  void setCheck();
  void setUncheck();
  void setProtect();
  void setUnprotect();
  void setCashed(bool cashed);
  void setResumeOffsetWithoutHolisUpdate(uint32_t offset);
  void setPlaybackStateWithoutHolisUpdate(int64_t state);
  void setLabelTextWithoutHolisUpdate(std::optional<std::string> text);

  // Edits: the item does not change; the facade's edit of legacy items gets the item and a
  // one-entry dictionary ("label", "resumeOffset", "viewingState" or "protection").
  void setLabelText(const std::string& text);
  void setResumeOffset(uint32_t offset);
  void setPlaybackState(int64_t state);
  void setIsProtected(bool isProtected);

  // The localised text of a recording's error bits.
  static std::string recordErrorText(int32_t recordedState);

 private:
  mutable std::mutex mutex_;
  Fields f_;
  ChannelPtr channel_;
  EPGItemPtr epgItem_;
};

// The facade's edit of a legacy item (installed by the control facade; none: edits are logged
// and dropped).
using MediaContentEditFunction =
    std::function<void(const MediaContentPtr& item, const foundation::Dictionary& edits)>;
void setMediaContentEditFunction(MediaContentEditFunction edit);

// The look-ups of an item's channel and guide item; an empty member: the shared channel list's
// and the shared guide's.
struct MediaContentLookups {
  std::function<ChannelPtr(uint16_t serviceId, uint16_t originalNetworkId)> channel;
  std::function<EPGItemPtr(uint16_t originalNetworkId, uint16_t serviceId, uint16_t eventId)>
      epgItem;
};
void setMediaContentLookups(MediaContentLookups lookups);

// ---- filters

class MediaContentFilter {
 public:
  virtual ~MediaContentFilter() = default;
  virtual bool pass(const MediaContent& item) const = 0;
  virtual std::optional<std::string> name() const = 0;
};

// Items of a label; equal for equal texts.
class MediaContentLabel : public MediaContentFilter {
 public:
  explicit MediaContentLabel(std::string text) : text_(std::move(text)) {}
  static std::shared_ptr<MediaContentLabel> mediaContentLabelWithString(std::string text);
  bool pass(const MediaContent& item) const override;
  std::optional<std::string> name() const override { return text_; }
  const std::string& text() const { return text_; }
  bool isEqual(const MediaContentLabel& other) const { return text_ == other.text_; }
  size_t hash() const;

 private:
  const std::string text_;
};

// Items of a main genre (the sub genre is not tested); equal for equal main genres.
class MediaContentGenre : public MediaContentFilter {
 public:
  MediaContentGenre(int64_t main, int64_t sub);
  static std::shared_ptr<MediaContentGenre> mediaContentGenreWithMain(int64_t main, int64_t sub);
  bool pass(const MediaContent& item) const override;
  // The main genre's name.
  std::optional<std::string> name() const override { return text_; }
  int64_t main() const { return main_; }
  int64_t sub() const { return sub_; }
  bool isEqual(const MediaContentGenre& other) const { return main_ == other.main_; }
  size_t hash() const;

 private:
  const int64_t main_;
  const int64_t sub_;
  const std::optional<std::string> text_;
};

// Items of a viewing state; equal only to itself.
class MediaContentPlaybackState : public MediaContentFilter {
 public:
  explicit MediaContentPlaybackState(int64_t state) : playbackState_(state) {}
  static std::shared_ptr<MediaContentPlaybackState> mediaContentWithPlaybackState(int64_t state);
  bool pass(const MediaContent& item) const override;
  std::optional<std::string> name() const override { return std::nullopt; }
  int64_t playbackState() const;
  void setPlaybackState(int64_t state);

 private:
  mutable std::mutex mutex_;
  int64_t playbackState_;
};

// Every item.
class MediaContentAll : public MediaContentFilter {
 public:
  static std::shared_ptr<MediaContentAll> mediaContentAll();
  bool pass(const MediaContent&) const override { return true; }
  std::optional<std::string> name() const override { return std::nullopt; }
};

// ---- play-position clock

// Positions in 90 kHz ticks of the broadcast clock: from the first clock value seen, plus the
// play start offset, modulo 2^33.
class MediaContentClock {
 public:
  static constexpr uint64_t kUnseen = ~uint64_t{0};

  MediaContentClock(uint32_t contentStartPosition, uint32_t playStartOffset);
  void setCurrentPCR(uint64_t pcr);
  uint64_t currentPCR() const { return currentPCR_; }
  uint64_t playStartPCR() const { return playStartPCR_; }
  uint32_t contentStartPosition() const { return contentStartPosition_; }
  // All bits set while no clock value was seen.
  uint64_t currentPosition() const;
  // -1.0 while no clock value was seen.
  double seconds() const;
  // Modulo 2^32.
  void incrementPlayStartOffset(uint32_t increment);
  uint32_t playStartOffset() const { return playStartOffset_; }

 private:
  uint32_t contentStartPosition_;
  uint32_t playStartOffset_;
  uint64_t playStartPCR_ = kUnseen;
  uint64_t currentPCR_ = kUnseen;
};

}  // namespace zeph::app

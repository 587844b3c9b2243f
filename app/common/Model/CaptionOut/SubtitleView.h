// The view a caption output shows its captions (or superimposed text) in, as a model object the
// interface shows: the caption decoder hands it each finished field on the output's thread; the
// view renders the whole field into one image there, schedules it on the main executor for the
// field's presentation time, and draws it scaled from the caption plane into the view when the
// interface asks. Also the built-in sounds' notifications and the bitmaps of a field.
//
// Geometry: the engine measures a box (x, y, w, h) with y its lower edge from the bottom of the
// caption area; in the image (y down, height H) it lands at (x, H - y - h, w, h). Glyphs stand
// upright with their ascent line at the top of their box, DRCS row 0 is the top row, bitmaps
// stand upright with their location as top-left corner.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/common/Views/View.h"
#include "native/control/tessel/caption/field/SubtitleField.h"
#include "native/control/tessel/caption/renderer/SubtitleRendererInterface.h"
#include "platform/canvas/canvas.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/resources.h"

// The clock a caption output offers its view: the receiver's PCR in microseconds.
class SubtitleViewClockInterface {
 public:
  virtual ~SubtitleViewClockInterface() = default;
  // 0 with the clock (-1 without PCR) written; -1 for a null pointer.
  virtual int GetViewClock(int64_t* clock) const = 0;
};

namespace zeph::app {

// What the caption view reads of the application's state, answered from the caption output's
// thread without waiting for the main executor. The caption hand-off installs the one that asks
// the facade; none installed reads as source type 0.
class CaptionSourceState {
 public:
  virtual ~CaptionSourceState() = default;
  // The stream-source type of the player bridge's current item; 0 without one.
  virtual int streamSourceType() const = 0;
  // True while one-segment is shown.
  virtual bool isOneSegmentShown() const = 0;
};
void setCaptionSourceState(std::shared_ptr<CaptionSourceState> state);
std::shared_ptr<CaptionSourceState> captionSourceState();

// True when captions of the source get the one-segment background: 259 while one-segment is
// shown, 260, 4097 and 4099.
bool captionOneSegmentBackground(const CaptionSourceState* state);

}  // namespace zeph::app

class SubtitleView;

// The drawing target the caption decoder is given: it hands each field to the view.
class SubtitleViewDrawableInterface : public SubtitleDrawableInterface {
 public:
  explicit SubtitleViewDrawableInterface(SubtitleView& view) : view_(view) {}
  void Update(const SubtitleTiming* timing, const SubtitleField* field) override;

 private:
  SubtitleView& view_;
};

// One bitmap of a field: the decoded PNG and its location (top-left, in the caption area).
class Bitmap {
 public:
  // None when the engine's bitmap has no data or its bytes are no PNG within 1920 x 1080.
  static std::optional<Bitmap> initWithBitmap(const SubtitleBitmap& bitmap);
  zeph::canvas::Size size() const;
  zeph::canvas::Point location() const { return location_; }
  const zeph::canvas::Image& image() const { return image_; }
  // Draws the picture into the rectangle of the current canvas (CurrentCGContext).
  void drawInRect(const zeph::canvas::Rect& rect) const;

 private:
  zeph::canvas::Image image_;
  zeph::canvas::Point location_;
};

// What travels from the output's thread to the main executor with each scheduled drawing.
struct SubtitleUpdateRecord {
  int64_t clock = -1;          // "Clock": presentation time in microseconds, -1 for now
  int32_t internalSound = -1;  // "InternalSound": negative for none
  SubtitleSize planeSize;
  SubtitleSize displaySize;
  SubtitleSize displayPosition;
  zeph::canvas::Image image;  // none when the field could not be drawn
  uint64_t serial = 0;        // the view's count of fields drawn
};

// For drivers and tests: told each field as the view draws it (on the drawing thread) and each
// record as the view shows it (on the main executor); the record's serial matches the two.
class SubtitleViewTap {
 public:
  virtual ~SubtitleViewTap() = default;
  virtual void fieldDrawn(const SubtitleField& field, const SubtitleTiming& timing,
                          const SubtitleUpdateRecord& record) = 0;
  virtual void recordShown(const SubtitleUpdateRecord& record) = 0;
};

class SubtitleView : public zeph::app::View {
 public:
  static constexpr const char* kPlaySoundNotification =
      "SubtitleOutputPlayInternalSoundNotificationName";
  static constexpr const char* kStopSoundNotification =
      "SubtitleOutputStopInternalSoundNotificationName";
  // Largest image of a field; a display area beyond it is not drawn.
  static constexpr int kMaxImageWidth = 1920;
  static constexpr int kMaxImageHeight = 1080;
  // Delays beyond this are not waited for: such a field shows at once.
  static constexpr double kMaxDelaySeconds = 300;

  // Frame 600 x 400; observes the notifications that clear it.
  SubtitleView();
  ~SubtitleView() override;

  SubtitleDrawableInterface* interface() { return &drawable_; }
  void setClock(const SubtitleViewClockInterface* clock);
  void setIsLive(bool live);
  void setEnableRedraw(bool enable);
  bool isFlipped() const { return true; }
  // The view as the object of its notifications (compared by identity).
  const zeph::foundation::Value& senderValue() const { return sender_; }

  // On the output's thread: renders the field and schedules it for its time (kind 0: the time,
  // kind 2: now, other kinds: at once; kind 1, a time of day, is not drawn).
  void update(const SubtitleField* field, const SubtitleTiming* timing);
  // Schedules the record: delayed until its clock when the view's clock is behind it by at most
  // 300 s, else at once; drawings scheduled for the same or a later time are dropped.
  void updateMain(SubtitleUpdateRecord record);
  // Drops every scheduled drawing and the image shown, and asks for a redraw (main executor).
  void clearTimer();
  // Draws the field shown last, scaled from the plane into the view; the image stays until a
  // newer field or a clear, so redraws (resizes, exposures) show it again.
  void drawRect(const zeph::canvas::Rect& dirty, zeph::canvas::Canvas& canvas) override;

  void playInternalSound(int index);
  void stopInternalSound();

  // The time-of-day anchor, which nothing feeds: timings of kind 1 are never drawn.
  void initTime();
  void updateTOTTime(double seconds);
  std::optional<double> currentDate() const;
  std::optional<double> timeFronBCD(const uint8_t* bcd) const;

  void setTap(std::shared_ptr<SubtitleViewTap> tap);

  // Scheduled drawings not yet made (for tests).
  size_t pendingUpdates() const;
  bool hasImage() const;

  // The field as one image of its display size (none beyond 1920 x 1080).
  static zeph::canvas::Image drawAll(const SubtitleField& field);
  // A canvas of the size, or null for a size of 0 or beyond 1920 x 1080.
  static std::unique_ptr<zeph::canvas::Canvas> newContextWithSize(int width, int height);
  static zeph::canvas::Color colorForCharacter(const SubtitleColor& color);
  static zeph::canvas::Font aribFontWithSize(double size);
  static zeph::foundation::Bundle thisBundle();
  // A DRCS character's pattern as a picture (pattern size, row 0 on top), colours from its
  // attribute; none for a depth other than 1 or 2.
  static zeph::canvas::Image drcsImage(const SubtitleCharacterDRCS& c, bool oneSegmentBackground);

 private:
  struct Core;
  SubtitleViewDrawableInterface drawable_{*this};
  std::shared_ptr<Core> core_;
  zeph::foundation::Value sender_;
  std::vector<zeph::foundation::ObserverToken> observations_;
};

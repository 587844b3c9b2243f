// One elementary-stream component as the handlers list it, and the values the handlers pass
// through to and from the decoders.
#pragma once

#include <cstdint>

#include "native/control/tessel/Core/TesselTypes.h"
#include "native/control/tessel/lib/base/CUGeometry.h"
#include "native/control/tessel/lib/base/IUContainer.h"

// quality_level of the hierarchical transmission descriptor; -1 when the entry has none.
enum eComponentQualityLevel : int32_t { eComponentQualityLevel_None = -1 };

typedef uint32_t TesselAudioChannelInfo;

// One caption language as a caption decoder reports it.
struct TesselCaptionLanguage {
  uint8_t languageTag;
  uint32_t iso639LanguageCode;
};

// Picture geometry reported by the video decoder.
class CTesselVideoPictureInfo {
 public:
  CTesselVideoPictureInfo() = default;
  CTesselVideoPictureInfo(const CUSize& a, const CUSize& b, const CURect& r)
      : size_a_(a), size_b_(b), rect_(r) {}
  bool operator==(const CTesselVideoPictureInfo& o) const {
    return size_a_ == o.size_a_ && size_b_ == o.size_b_ && rect_ == o.rect_;
  }
  bool operator!=(const CTesselVideoPictureInfo& o) const { return !(*this == o); }

 private:
  CUSize size_a_;
  CUSize size_b_;
  CURect rect_;
};

// Read-only view of a component. isEqualTo and CPESComponent::setFrom work through these getters,
// so another implementation can be compared with or copied into a CPESComponent.
class ITesselComponent : public IUContainerContent {
 public:
  ~ITesselComponent() override {}
  virtual unsigned char getComponentTag() const = 0;
  virtual unsigned short getPID() const = 0;
  virtual eComponentQualityLevel getQualityLevel() const = 0;
  virtual TesselMediaType getMediaType() const = 0;
  virtual bool isValid() const = 0;
  // PID, tag and quality level all equal (the other not null).
  virtual bool isEqualTo(ITesselComponent const* other) const = 0;
};

// Value holder whose sentinel fields mean "no component". It is filled by set or setFrom and
// emptied by invalidate, and the object itself stays usable throughout, so a holder can exist
// while nothing is selected.
class CPESComponent : public ITesselComponent {
 public:
  // A transport stream PID has 13 bits, at most 0x1FFF, so this value cannot collide with a real
  // one.
  static constexpr unsigned short kInvalidPid = 0xFFFF;
  static constexpr unsigned char kInvalidTag = 0xFF;
  // Same value as kNoMediaType in the handlers, so an invalidated component carries the type they
  // read as no stream.
  static constexpr TesselMediaType kInvalidMediaType = 0xFF;

  CPESComponent() = default;
  CPESComponent(unsigned short pid, unsigned char tag, eComponentQualityLevel quality,
                TesselMediaType mediaType)
      : pid_(pid), tag_(tag), quality_(quality), media_type_(mediaType) {}

  // All three compare the component tags.
  bool operator==(IUContainerContent const& other) const override;
  bool operator<(IUContainerContent const& other) const override;
  bool operator>(IUContainerContent const& other) const override;

  unsigned char getComponentTag() const override { return tag_; }
  unsigned short getPID() const override { return pid_; }
  eComponentQualityLevel getQualityLevel() const override { return quality_; }
  TesselMediaType getMediaType() const override { return media_type_; }
  // One sentinel among the three fields is enough to make the component invalid. The quality level
  // is left out because -1 is normal for an entry without the descriptor: PID 0x100, tag 0x10,
  // quality -1 and type 0x0F is valid.
  bool isValid() const override {
    return pid_ != kInvalidPid && tag_ != kInvalidTag && media_type_ != kInvalidMediaType;
  }
  // Stricter than operator==, which looks at the tag alone: an entry that keeps its tag but moves
  // to another PID is unequal here. The media type is not compared, so a change of type alone goes
  // unnoticed. Null gives false.
  bool isEqualTo(ITesselComponent const* other) const override {
    return other && other->getPID() == pid_ && other->getComponentTag() == tag_ &&
           other->getQualityLevel() == quality_;
  }

  void set(unsigned short pid, unsigned char tag, eComponentQualityLevel quality,
           TesselMediaType mediaType) {
    pid_ = pid;
    tag_ = tag;
    quality_ = quality;
    media_type_ = mediaType;
  }
  // Copies the four values through the getters and keeps no reference to the source, which may go
  // away afterwards.
  void setFrom(ITesselComponent const& o) {
    set(o.getPID(), o.getComponentTag(), o.getQualityLevel(), o.getMediaType());
  }
  // Returns to the default-constructed state. The caption handler recognises it by the PID being
  // kInvalidPid.
  void invalidate() {
    set(kInvalidPid, kInvalidTag, eComponentQualityLevel_None, kInvalidMediaType);
  }

 private:
  unsigned short pid_ = kInvalidPid;
  unsigned char tag_ = kInvalidTag;
  eComponentQualityLevel quality_ = eComponentQualityLevel_None;
  TesselMediaType media_type_ = kInvalidMediaType;
};

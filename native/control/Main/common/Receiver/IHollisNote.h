// The notes a receiver's thread hands to the application's observer, and the receiver
// interface the application drives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "native/control/Main/common/Receiver/IReceiverParam.h"

// Root of the notes. An observer receives only this base pointer, so getType() is what tells it
// which derived class it holds before it casts. The virtual destructor lets a note be deleted
// through this base.
class IHollisNote {
 public:
  virtual ~IHollisNote() {}
  virtual uint32_t getType() const = 0;
};

class IHollisObserver {
 public:
  virtual ~IHollisObserver() {}
  // The note is const and some notes carry borrowed pointers, so an observer that needs such data
  // later must copy what they point to before returning; copying the note alone would keep only
  // the pointer.
  virtual void notify(const IHollisNote* note) = 0;
};

class IReceiverControl {
 public:
  virtual ~IReceiverControl() {}
  virtual uint32_t init() = 0;
  virtual uint32_t term() = 0;
  virtual uint32_t addObserver(IHollisObserver* observer) = 0;
  virtual uint32_t removeObserver(IHollisObserver* observer) = 0;
  virtual uint32_t get(IReceiverParam* param) = 0;
  virtual uint32_t set(IReceiverParam* param) = 0;
  virtual uint32_t execute(IReceiverParam* param) = 0;
};

namespace zeph::receiver {
// Supplies getType() from the template argument, so each concrete note states its number once, in
// its base list. Numbers must stay unique, because two classes sharing one could not be told apart
// through IHollisNote. Base lets a shared intermediate class sit between the note and the root, as
// IHollisChannel does for kinds 13 and 14.
template <uint32_t Kind, class Base = IHollisNote>
class NoteOf : public Base {
 public:
  // The same number as getType() but usable without an object, for instance as a case label.
  static constexpr uint32_t kKind = Kind;
  uint32_t getType() const override { return Kind; }
};

// A note's own copy of 32-bit values.
class NoteValues {
 public:
  NoteValues() = default;
  // Copies count values, so the caller's buffer may go away afterwards. A null pointer gives an
  // empty list whatever count says, because both ends of the copied range become null.
  NoteValues(const uint32_t* values, size_t count)
      : values_(values ? values : nullptr, values ? values + count : nullptr) {}
  uint32_t valueCount() const { return static_cast<uint32_t>(values_.size()); }
  // Points into this note's own vector, so it lasts only as long as the note. Check valueCount()
  // first, as an empty list has no element to read.
  const uint32_t* values() const { return values_.data(); }

 private:
  std::vector<uint32_t> values_;
};
}  // namespace zeph::receiver

// Here getType() is 0 for every instance, while the field named type tells the kinds of error
// apart.
class HollisInformation : public zeph::receiver::NoteOf<0>, public zeph::receiver::NoteValues {
 public:
  HollisInformation(uint32_t informationType, uint32_t noteLevel, uint32_t main, uint32_t sub,
                    uint32_t noteSegment, const uint32_t* values = nullptr, size_t count = 0)
      : NoteValues(values, count),
        type(informationType),
        level(noteLevel),
        mainCode(main),
        subCode(sub),
        segment(noteSegment) {}
  uint32_t type;   // 1 engine error, 3 tuner error
  uint32_t level;  // 0 message, 1 warning or recovery
  uint32_t mainCode;
  uint32_t subCode;
  uint32_t segment;  // 1 full segment, 0 one segment
};

// Virtual functions keep this from being an aggregate, so it cannot be filled with a braced list:
// default-construct it, then assign the fields. The same goes for the other notes without a
// constructor.
class HollisScan : public zeph::receiver::NoteOf<1> {
 public:
  uint32_t state = 0;  // 0 started, 1 progress, 2 ended
  uint32_t done = 0;
  uint32_t total = 0;
  uint32_t frequency = 0;  // Hz
  // Number of records at channels; the defaults, 0 and null, agree with each other, so set the two
  // together.
  uint32_t channelCount = 0;
  const IReceiverParam::Channel* channels = nullptr;  // valid during the call
};

class HollisProgramUpdate : public zeph::receiver::NoteOf<2> {
 public:
  uint16_t serviceId = 0;
  uint32_t segment = 0;
};

class HollisParentalLock : public zeph::receiver::NoteOf<4> {
 public:
  uint8_t locked = 0;
};

class HollisBoardState : public zeph::receiver::NoteOf<7> {
 public:
  uint32_t state = 0;
};

class HollisFirmwareProgress : public zeph::receiver::NoteOf<9> {
 public:
  uint32_t stage = 0;  // 0 to 2
  uint32_t value = 0;
};

class HollisContentUpdate : public zeph::receiver::NoteOf<10> {
 public:
  uint32_t change = 0;  // 0 to 2
  uint32_t value = 0;
  const void* data = nullptr;  // valid during the call
};

// No fields: the type number is the whole message.
class HollisContent : public zeph::receiver::NoteOf<11> {};
class HollisReservation : public zeph::receiver::NoteOf<12> {};

// Channel records handed to the application during the call.
class IHollisChannel : public IHollisNote {
 public:
  static constexpr uint32_t kMaxChannels = 27;
  const IReceiverParam::Channel* channels = nullptr;
  uint32_t count = 0;
  uint32_t segment = 0;
};
// Shares its fields with HollisNit through IHollisChannel, which leaves getType() abstract and so
// cannot be created itself. Code that handles only the records can take an IHollisChannel and
// serve both kinds.
class HollisChannel : public zeph::receiver::NoteOf<13, IHollisChannel> {};
class HollisNit : public zeph::receiver::NoteOf<14, IHollisChannel> {};

class HollisEpg : public zeph::receiver::NoteOf<15> {
 public:
  // Wave index 1, 2, 3 gives 1, 2, 4; any other index terrestrial.
  static uint32_t waveFromIndex(uint32_t index) { return index == 2 ? 2u : index == 3 ? 4u : 1u; }
  uint32_t wave = 1;
  // Owned by the note, unlike the channel pointers above, so a copied note keeps its own list.
  std::vector<uint16_t> serviceIds;
  uint32_t serviceCount() const { return static_cast<uint32_t>(serviceIds.size()); }
};

class HollisEpgProgress : public zeph::receiver::NoteOf<16> {
 public:
  // Note type 1, 2 gives 1; 3 gives 2; 4 gives 3.
  static uint32_t stateFromType(uint32_t type) { return type <= 2 ? 1u : type - 1; }
  // Wave index 1, 2, 3 gives 1, 2, 4; any other every wave (7).
  static uint32_t waveFromIndex(uint32_t index) {
    // Differs from HollisEpg on an unlisted index: 0 gives 7 here but 1 there, so the two
    // functions are not interchangeable.
    return index == 1 ? 1u : index == 2 ? 2u : index == 3 ? 4u : 7u;
  }
  uint32_t state = 1;
  uint32_t first = 0;
  uint32_t second = 0;
  // 7 is 1 + 2 + 4, the three wave values combined, and matches what waveFromIndex(0) returns.
  uint32_t wave = 7;
};

// The values are optional: with the default arguments valueCount() is 0.
class HollisStreamMessage : public zeph::receiver::NoteOf<17>, public zeph::receiver::NoteValues {
 public:
  HollisStreamMessage(uint32_t number, uint32_t noteLevel, uint32_t noteValue, uint32_t noteSegment,
                      const uint32_t* values = nullptr, size_t count = 0)
      : NoteValues(values, count),
        message(number),
        level(noteLevel),
        value(noteValue),
        segment(noteSegment) {}
  uint32_t message;
  uint32_t level;  // 1 for a warning or recovery
  uint32_t value;
  uint32_t segment;
};

class HollisReceiverMessage : public zeph::receiver::NoteOf<18> {};

class HollisComponentCount : public zeph::receiver::NoteOf<19> {
 public:
  uint32_t component = 0;  // 0 video, 1 audio, 2 captions
  uint32_t count = 0;      // television components
  uint32_t segment = 0;
};

class HollisBmlSound : public zeph::receiver::NoteOf<30> {
 public:
  uint32_t soundKind = 0;
  uint32_t soundNumber = 0;
  // Starts at 1, unlike the other fields, so a sender has to clear it explicitly to report
  // anything else.
  uint8_t play = 1;
  uint64_t reserved64 = 0;
  uint32_t reserved32 = 0;
};

// stateFromValue reverses the order: 1 gives 13 and 4 gives 10. The subtraction is unsigned, so a
// value above 14 would wrap to a huge number; callers must keep to 1 to 4.
class HollisSegmentChange : public zeph::receiver::NoteOf<31> {
 public:
  // Note values 1 to 4 are reported as the states 13 to 10.
  static uint32_t stateFromValue(uint32_t value) { return 14 - value; }
  uint32_t judged = 0;
  uint32_t current = 0;
};

class HollisTOT : public zeph::receiver::NoteOf<32> {
 public:
  uint32_t seconds = 0;  // the stream's date and time
};

class HollisBmlAuthorization : public zeph::receiver::NoteOf<33> {};

class HollisSearch : public zeph::receiver::NoteOf<34> {
 public:
  uint32_t state = 0;  // 0 started, 1 progress, 2 ended
  uint32_t channel = 0;
  // Zero can mean none because terrestrial channel numbers start at 1.
  uint32_t nextChannel = 0;  // 0 when none
  uint8_t found = 0;
  uint8_t oneSegmentOnly = 0;
};

class HollisRequestDeleteNvram : public zeph::receiver::NoteOf<35> {
 public:
  uint8_t first = 0;
  uint32_t second = 0;
  uint64_t third = 0;
};

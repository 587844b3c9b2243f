// Programme dictionaries made from the input (a programme record of any character code and
// lengths, then any of the keys replaced by a value of any kind) turned into the popover's
// texts and the live display's times and progress. Never a crash; the texts keep their rules.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "OsdTexts.h"
#include "app/common/Model/Control/EventInfo.h"

namespace {

using namespace zeph;
using Program = IReceiverParam::Program;
using foundation::Value;

// Turns the input into numbers, texts and values, front to back. Past the end it yields zeros, so
// short or empty input still decodes to a complete case and callers need no failure path.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  uint8_t u8() { return p_ < end_ ? *p_++ : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    // First byte highest: 01 02 03 04 gives 0x01020304.
    for (int i = 0; i < 4; ++i) v = v << 8 | u8();
    return v;
  }
  uint64_t u64() { return uint64_t{u32()} << 32 | u32(); }
  // Gives a claimed length, which need not match what fill writes. Normally it is 0 to room + 2,
  // so with room 10 the values 11 and 12 run just past the field. With room 255 or more, one byte
  // cannot exceed the field and just the 0xFF route, a free 32-bit length, does.
  uint32_t length(size_t room) {
    const uint8_t kind = u8();
    if (kind == 0xFF) return u32();
    return static_cast<uint32_t>(u8() % (room + 3));
  }
  void fill(uint8_t* field, size_t room) {
    // Clamped to room, so the harness itself stays inside the field however wrong the claimed
    // length is.
    const size_t n = std::min<size_t>(u8(), room);
    for (size_t i = 0; i < n; ++i) field[i] = u8();
  }
  std::string text() {
    std::string s;
    // At most 39 bytes, which may hold zeros or invalid UTF-8.
    for (size_t n = u8() % 40; n > 0; --n) s.push_back(static_cast<char>(u8()));
    return s;
  }
  // A value of any kind: numbers at their extremes too.
  Value value() {
    switch (u8() % 9) {
      case 0:
        return Value();
      case 1:
        return Value(static_cast<int64_t>(u64()));
      case 2: {
        const uint64_t bits = u64();
        double d;
        // Copying the bits reaches NaN, infinities and subnormals, which converting an integer
        // would not.
        std::memcpy(&d, &bits, sizeof d);
        return Value(d);
      }
      case 3: {
        const std::string s = text();
        return Value(std::string_view(s));
      }
      case 4: {
        const uint64_t bits = u64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return Value(foundation::Date{d});
      }
      case 5: {
        foundation::Data data;
        for (size_t n = u8() % 8; n > 0; --n) data.push_back(u8());
        return Value(std::move(data));
      }
      case 6: {
        foundation::Data bytes;
        for (size_t n = u8() % 4; n > 0; --n) bytes.push_back(u8());
        foundation::Array a(bytes.begin(), bytes.end());  // genre bytes as numbers
        return Value(std::move(a));
      }
      case 7:
        // u8() & 1 is an int; the conditional makes it a bool, so the value is built as a boolean
        // and not as a number.
        return Value(u8() & 1 ? true : false);
      default:
        // Whole numbers within 32 bits, negative ones included, which are far likelier to be
        // usable times than the raw bit patterns above.
        return Value(static_cast<double>(static_cast<int32_t>(u32())));
    }
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// One input byte picks an entry by remainder, so reordering or adding entries changes what saved
// inputs mean.
const char* const kKeys[] = {app::kProgramEventId,
                             app::kProgramEventName,
                             app::kProgramStartDate,
                             app::kProgramDuration,
                             app::kProgramEventDescription,
                             app::kProgramEventExtendedDescription,
                             app::kProgramParentalRating,
                             app::kProgramNextEventId,
                             app::kProgramGenre,
                             "content"};

}  // namespace

// Bytes are consumed in a fixed order: the record, its id argument, the replacements, the optional
// texts, then the clock and recording start. The record becomes a dictionary, the dictionary an
// Event, and the Event the texts and progress; a broken rule aborts, which the fuzzer reports as a
// crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  auto p = std::make_unique<Program>();
  p->charCode = in.u8() % 5;
  p->eventId = static_cast<uint16_t>(in.u32());
  p->start = in.u32();
  p->duration = in.u32();
  p->rating = in.u8();
  for (auto& g : p->genres) g = in.u8();
  p->nameLength = in.length(Program::kNameBytes);
  in.fill(p->name, Program::kNameBytes);
  p->descriptionLength = in.length(Program::kDescriptionBytes);
  in.fill(p->description, Program::kDescriptionBytes);
  p->itemCount = in.u8();
  // Two items are filled at most, while itemCount may claim up to 255, so the conversion also
  // meets counts that disagree with the contents.
  for (size_t i = 0; i < 2 && i < Program::kMaxItems; ++i) {
    p->items[i].nameLength = in.length(Program::kItemNameBytes);
    in.fill(p->items[i].name, Program::kItemNameBytes);
    p->items[i].textLength = in.length(Program::kItemTextBytes);
    in.fill(p->items[i].text, Program::kItemTextBytes);
  }
  foundation::Dictionary info = app::eventInfoOfProgram(*p, static_cast<uint16_t>(in.u32()));
  // Up to five replacements, and a later one may hit the same key. The right side of the
  // assignment is evaluated first, so the value's bytes come before the key's byte.
  for (size_t n = in.u8() % 6; n > 0; --n)
    info[kKeys[in.u8() % (sizeof kKeys / sizeof kKeys[0])]] = in.value();

  const app::Event event(info);
  std::optional<std::string> service, nextTitle, nextTime;
  if (in.u8() & 1) service = in.text();
  if (in.u8() & 1) nextTitle = in.text();
  // & binds tighter than &&, so the byte is consumed even when there is no start, and the
  // dereferences below happen just when there is one.
  if (in.u8() & 1 && event.startDate)
    nextTime = ui::nextProgramTimeString(*event.startDate, *event.startDate + event.duration);
  const auto texts = ui::EventInfo::initWithEvent(event, service, nextTitle, nextTime);
  // The next programme counts as present when both title and time were passed, even if the title
  // is an empty string.
  if (texts->isNextProgramEmpty != !(nextTitle && nextTime)) std::abort();
  // Half a pair must not leak: a title without a time leaves both texts empty.
  if (texts->isNextProgramEmpty &&
      !(texts->nextProgramTitle.empty() && texts->nextProgramTime.empty()))
    std::abort();
  // Checked one way: no start or a length of exactly 0 means no time text. A negative length is
  // not covered.
  if ((event.duration == 0 || !event.startDate) && !texts->time.empty()) std::abort();
  if (texts->title != event.eventName.value_or("")) std::abort();

  const std::string start = ui::stringFromDate(event.startDate);
  if (!event.startDate && start != "--:--") std::abort();
  // Signed, so the clock can lie before 1970 and far before the programme; the recording start
  // below is unsigned.
  const double now = static_cast<double>(static_cast<int32_t>(in.u32()));
  std::optional<double> recording;
  if (in.u8() & 1) recording = static_cast<double>(in.u32());
  const auto progress = ui::tvOsdProgress(event.startDate, event.duration, recording, now);
  // Without a start or a length the bar must be exactly full with no red part, whatever the
  // recording start is.
  if ((!event.startDate || event.duration == 0) &&
      (progress.progress != 1.0f || progress.redEnabled))
    std::abort();
  return 0;
}

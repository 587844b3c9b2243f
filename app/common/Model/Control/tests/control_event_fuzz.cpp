// Programme records made from the input (any character code, claimed lengths beyond the
// fields, any item count, any bytes) turned into the now-watching name and dictionary. Never a
// crash; the name and "name" agree; no more than sixteen items.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/common/Model/Control/EventInfo.h"

namespace {

using namespace zeph::app;
using Program = IReceiverParam::Program;

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  uint8_t u8() { return p_ < end_ ? *p_++ : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | u8();
    return v;
  }
  // A claimed length: mostly within the field, sometimes far beyond it.
  uint32_t length(size_t room) {
    const uint8_t kind = u8();
    if (kind == 0xFF) return u32();
    return static_cast<uint32_t>(u8() % (room + 3));
  }
  void fill(uint8_t* field, size_t room) {
    const size_t n = std::min<size_t>(u8(), room);
    for (size_t i = 0; i < n; ++i) field[i] = u8();
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace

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
  for (size_t i = 0; i < Program::kMaxItems; ++i) {
    p->items[i].nameLength = in.length(Program::kItemNameBytes);
    in.fill(p->items[i].name, Program::kItemNameBytes);
    p->items[i].textLength = in.length(Program::kItemTextBytes);
    in.fill(p->items[i].text, Program::kItemTextBytes);
  }
  const auto next = static_cast<uint16_t>(in.u32());
  const std::string name = eventNameOfProgram(*p);
  const zeph::foundation::Dictionary info = eventInfoOfProgram(*p, next);
  auto it = info.find("name");
  if (it != info.end() && *it->second.asString() != name) std::abort();
  auto items = info.find("ProgramExtendItemList");
  if (items != info.end() && items->second.asArray()->size() > Program::kMaxItems) std::abort();
  if (info.count("ProgramNextEventId") != (next != 0 && next != kNoNextEventId ? 1u : 0u))
    std::abort();
  return 0;
}

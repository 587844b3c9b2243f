/*
 * Parses ARIB STD-B24 8-unit code strings into linked lists of entities (characters, colours,
 * sizes, cursor moves, raw data), taken from a fixed block pool that lies behind the parser record
 * in memory supplied by the caller. A top-level parse resets the code-set and size state, then
 * fills one entity at a time from a cursor; bytes that only change state leave the entity Empty
 * and it is used for the next item. Nested text and default macros run through the same loop and
 * share that state. One top-level list can be live at a time and must be cleared before the next
 * parse.
 */
#include "EightUnitCodeParser.h"

#include <cstddef>
#include <cstring>

// Default macros of ARIB STD-B24 (codes 0x60 to 0x6F), one row each.
const uint8_t DefaultMacroBuffer[16][19] = {
    {0x1B, 0x24, 0x42, 0x1B, 0x29, 0x4A, 0x1B, 0x2A, 0x30, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B,
     0x7D},
    {0x1B, 0x24, 0x42, 0x1B, 0x29, 0x31, 0x1B, 0x2A, 0x30, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B,
     0x7D},
    {0x1B, 0x24, 0x42, 0x1B, 0x29, 0x20, 0x41, 0x1B, 0x2A, 0x30, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B,
     0x7D},
    // 0x63 to 0x65 designate the mosaic sets with one-byte designations (ESC ( 2 ...).
    {0x1B, 0x28, 0x32, 0x1B, 0x29, 0x34, 0x1B, 0x2A, 0x35, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B,
     0x7D},
    {0x1B, 0x28, 0x32, 0x1B, 0x29, 0x33, 0x1B, 0x2A, 0x30, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B,
     0x7D},
    {0x1B, 0x28, 0x32, 0x1B, 0x29, 0x20, 0x41, 0x1B, 0x2A, 0x35, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B,
     0x7D},
    {0x1B, 0x28, 0x20, 0x41, 0x1B, 0x29, 0x20, 0x42, 0x1B, 0x2A, 0x20, 0x43, 0x1B, 0x2B, 0x20, 0x70,
     0x0F, 0x1B, 0x7D},
    {0x1B, 0x28, 0x20, 0x44, 0x1B, 0x29, 0x20, 0x45, 0x1B, 0x2A, 0x20, 0x46, 0x1B, 0x2B, 0x20, 0x70,
     0x0F, 0x1B, 0x7D},
    {0x1B, 0x28, 0x20, 0x47, 0x1B, 0x29, 0x20, 0x48, 0x1B, 0x2A, 0x20, 0x49, 0x1B, 0x2B, 0x20, 0x70,
     0x0F, 0x1B, 0x7D},
    {0x1B, 0x28, 0x20, 0x4A, 0x1B, 0x29, 0x20, 0x4B, 0x1B, 0x2A, 0x20, 0x4C, 0x1B, 0x2B, 0x20, 0x70,
     0x0F, 0x1B, 0x7D},
    {0x1B, 0x28, 0x20, 0x4D, 0x1B, 0x29, 0x20, 0x4E, 0x1B, 0x2A, 0x20, 0x4F, 0x1B, 0x2B, 0x20, 0x70,
     0x0F, 0x1B, 0x7D},
    {0x1B, 0x24, 0x42, 0x1B, 0x29, 0x20, 0x42, 0x1B, 0x2A, 0x30, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B,
     0x7D},
    {0x1B, 0x24, 0x42, 0x1B, 0x29, 0x20, 0x43, 0x1B, 0x2A, 0x30, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B,
     0x7D},
    {0x1B, 0x24, 0x42, 0x1B, 0x29, 0x20, 0x44, 0x1B, 0x2A, 0x30, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B,
     0x7D},
    {0x1B, 0x28, 0x31, 0x1B, 0x29, 0x30, 0x1B, 0x2A, 0x4A, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B,
     0x7D},
    {0x1B, 0x28, 0x4A, 0x1B, 0x29, 0x32, 0x1B, 0x2A, 0x20, 0x41, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B,
     0x7D},
};
// Number of bytes used in each row above. The rows are zero-padded to 19, so a size that is too
// large would feed 0x00 bytes to the parser, which turns each into a Null entity; one that is too
// small would cut the last escape sequence and make the macro fail.
const uint8_t DefaultMacroBufferSize[16] = {16, 16, 17, 16, 16, 17, 19, 19,
                                            19, 19, 19, 17, 17, 17, 16, 17};

namespace {

// Upper limit of live entities, not of characters: nested items and each started 32 bytes of raw
// data take blocks from the same pool. When it runs out, the parse returns 1 and keeps what it has
// built so far.
constexpr uint32_t kPsiSiEntities = 1024;
constexpr uint32_t kCaptionEntities = 16384;
constexpr uintptr_t kAlign = alignof(std::max_align_t);

constexpr uint8_t kCsi = 0x9B;

// Works because kAlign is a power of two. With an alignment of 16, 0x1003 becomes 0x1010, while
// 0x1010 stays where it is.
uint8_t* AlignUp(void* p) {
  auto v = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<uint8_t*>((v + kAlign - 1) & ~(kAlign - 1));
}

// Bytes of the parser record, rounded so that the pool behind it stays aligned.
constexpr uint32_t RecordSize() {
  return static_cast<uint32_t>((sizeof(EightUnitCodeParser) + kAlign - 1) & ~(kAlign - 1));
}

// The extra kAlign - 1 bytes cover the largest shift AlignUp can make, so a buffer of this size is
// enough whatever its start address. createInside checks against the same sum; change the layout
// in both places together.
uint32_t MemorySize(uint32_t entities) {
  return static_cast<uint32_t>(kAlign - 1) + RecordSize() +
         MemoryBlockManager_getMemorySize(sizeof(EightUnitCodeEntity), entities);
}

// Reads profile and latin, so both must be set before the call. A latin value of 1 overrides the
// profile; other values take the Japanese sets. Pending single shifts are dropped, so nothing
// carries over from an earlier string.
void LoadInitialState(EightUnitCodeParser* parser) {
  EightUnitCodeControlInfo& c = parser->control;
  c.ss2 = 0;
  c.ss3 = 0;
  if (parser->latin == 1) {
    c.g[0] = EightUnitCodeSet_Alphanumeric;
    c.g[1] = EightUnitCodeSet_Alphanumeric;
    c.g[2] = EightUnitCodeSet_LatinExtension;
    c.g[3] = EightUnitCodeSet_LatinSpecial;
    c.gl = 0;
    c.gr = 2;
    c.size = EightUnitCodeFontSize_Middle;
    return;
  }
  c.g[0] = EightUnitCodeSet_Kanji;
  c.g[1] = EightUnitCodeSet_Alphanumeric;
  c.size = EightUnitCodeFontSize_Normal;
  switch (parser->profile) {
    case EightUnitCodeProfile_PsiSi:
      c.g[2] = EightUnitCodeSet_Hiragana;
      c.g[3] = EightUnitCodeSet_Katakana;
      c.gl = 0;
      c.gr = 2;
      break;
    // Here GL points at G2 and GR at G0, the reverse of the other profiles: bytes 0x21 to 0x7E are
    // one-byte Drcs1 characters and kanji come from bytes with bit 7 set.
    case EightUnitCodeProfile_OnesegCaption:
      c.g[2] = EightUnitCodeSet_Drcs1;
      c.g[3] = EightUnitCodeSet_Macro;
      c.gl = 2;
      c.gr = 0;
      break;
    // Plain captions land here. They differ from PSI/SI in G3, which holds the macro set instead
    // of katakana, so a macro can be reached with a single shift to G3.
    default:
      c.g[2] = EightUnitCodeSet_Hiragana;
      c.g[3] = EightUnitCodeSet_Macro;
      c.gl = 0;
      c.gr = 2;
      break;
  }
}

// The caption state that SWF restores (never the one-segment one).
void LoadCaptionState(EightUnitCodeParser* parser) {
  // The profile is swapped only for the call, to steer LoadInitialState into its default branch,
  // and put back because ParseCharacter later tests it to place rows 90 to 94. With latin equal to
  // 1 the Latin state is loaded all the same.
  int32_t profile = parser->profile;
  parser->profile = EightUnitCodeProfile_Caption;
  LoadInitialState(parser);
  parser->profile = profile;
}

// Sets whose characters become a row and a cell. Drcs0 takes two bytes as well but is left out,
// because ParseCharacter keeps its codes without subtracting 0x20.
bool IsTwoByteSet(uint8_t set) {
  return set == EightUnitCodeSet_Kanji || set == EightUnitCodeSet_JisKanjiPlane2 ||
         set == EightUnitCodeSet_AdditionalSymbols;
}

// Finds the 4-byte sequence CSI d SP f in [from, end); returns its offset or -1.
long FindCsiSequence(const uint8_t* bytes, uint32_t from, uint32_t end, uint8_t digit,
                     uint8_t final_byte) {
  // This compares plain bytes and does not track nesting, so the first match closes the sequence.
  // The bound i + 4 <= end keeps the last read, bytes[i + 3], inside the range.
  for (uint32_t i = from; i + 4 <= end; ++i) {
    if (bytes[i] == kCsi && bytes[i + 1] == digit && bytes[i + 2] == 0x20 &&
        bytes[i + 3] == final_byte) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

// The length test comes first, so callers may pass a position at or near the end of the input
// without checking it themselves.
bool IsCsiSequence(const uint8_t* bytes, uint32_t at, uint32_t end, uint8_t digit,
                   uint8_t final_byte) {
  return at + 4 <= end && bytes[at] == kCsi && bytes[at + 1] == digit && bytes[at + 2] == 0x20 &&
         bytes[at + 3] == final_byte;
}

// Walking the address of each next pointer lets an empty list and a filled one take the same path.
// Passing &e->next places the chain directly behind e.
void AppendChain(EightUnitCodeEntity** head, EightUnitCodeEntity* chain) {
  while (*head) head = &(*head)->next;
  *head = chain;
}

// Returns a half-filled entity to the state of a new one after a failure. The children are freed
// first, since the memset would lose the only pointers to them; next is kept so that the caller
// can still reach and free what follows. The parse loop counts on EightUnitCodeEntity_Empty being
// zero.
void ResetEntity(EightUnitCodeParser* parser, EightUnitCodeEntity* e) {
  EightUnitCodeParser_clearInside(parser, e->child1);
  EightUnitCodeParser_clearInside(parser, e->child2);
  EightUnitCodeParser_clearInside(parser, e->child3);
  EightUnitCodeEntity* next = e->next;
  std::memset(e, 0, sizeof *e);
  e->next = next;
}

// Reads the parameters of a control sequence from the byte after CSI up to the final
// byte: P1 [; P2] SP F. Gives false when the bytes do not have that form.
bool ReadCsiParameters(const uint8_t* p, uint32_t n, int64_t* p1, int64_t* p2, int* count) {
  // n stops short of the final byte, so the text must end exactly at the SP. For "12;3 " the
  // results are p1 = 12, p2 = 3 and count = 2. The outputs are written only on success.
  uint32_t i = 0;
  int64_t values[2] = {0, 0};
  int k = 0;
  for (;;) {
    uint32_t digits = 0;
    int64_t v = 0;
    while (i < n && p[i] >= '0' && p[i] <= '9') {
      // Nine digits allow at most 999999999, which fits int32_t, so the narrowing casts in
      // ParseCsi lose nothing.
      if (++digits > 9) return false;
      v = v * 10 + (p[i] - '0');
      ++i;
    }
    // Each parameter needs a digit, so both a leading SP and "7; " are refused.
    if (digits == 0 || i >= n) return false;
    values[k++] = v;
    // A third parameter is not taken: after two values a further ';' falls through to the SP test
    // and fails there.
    if (p[i] == ';' && k < 2) {
      ++i;
      continue;
    }
    if (p[i] != 0x20) return false;
    ++i;
    break;
  }
  if (i != n) return false;  // the final byte must follow the SP
  *p1 = values[0];
  *p2 = values[1];
  *count = k;
  return true;
}

// kOk means bytes were consumed, even if the entity stayed Empty. Each kOk path has to move the
// cursor forward, or the loop in parseInside would not end.
enum class Step { kOk, kFail };

// Borrows the input bytes. pos must not pass length, because left() is unsigned and would wrap to
// a huge value.
struct Cursor {
  const uint8_t* bytes;
  uint32_t length;
  uint32_t pos;
  uint32_t left() const { return length - pos; }
};

// The two bracketed forms come first, since their content is arbitrary bytes and must be skipped
// as a whole; a missing closing sequence there is a failure. Ordinary sequences that are unknown
// or malformed are consumed with kOk and leave e Empty.
Step ParseCsi(EightUnitCodeParser* parser, Cursor& cur, EightUnitCodeEntity* e) {
  const uint8_t* b = cur.bytes;
  const uint32_t start = cur.pos;  // at CSI
  const uint32_t end = cur.length;
  // Alternative character set: CSI 0 SP i ... CSI 1 SP i [CSI 2/4 SP i ... CSI 3/5 SP i]*
  if (IsCsiSequence(b, start, end, '0', 'i')) {
    long close = FindCsiSequence(b, start + 4, end, '1', 'i');
    if (close < 0) return Step::kFail;
    e->type = EightUnitCodeEntity_AlternativeCharacter;
    uint32_t inner = static_cast<uint32_t>(close) - (start + 4);
    // Empty content is skipped because parseInside rejects a length of zero, which would turn a
    // legal empty pair into a failure.
    if (inner > 0) {
      EightUnitCodeEntity* sub = nullptr;
      // The nested parse works on the same control state, and nothing is restored here:
      // designations and sizes set inside stay in force afterwards, unlike in the alternative text
      // of an external character.
      int r = EightUnitCodeParser_parseInside(parser, b + start + 4, inner, &sub, false);
      // Attached before the result is tested, so that on failure ResetEntity finds and frees the
      // partial list.
      e->child1 = sub;
      if (r != 0) return Step::kFail;
    }
    uint32_t at = static_cast<uint32_t>(close) + 4;
    // Pairs may repeat in either order. Content of 2/3 pairs collects in child2 and that of 4/5
    // pairs in child3, as uninterpreted bytes; the first other sequence ends the loop.
    for (;;) {
      uint8_t open_digit;
      if (IsCsiSequence(b, at, end, '2', 'i')) {
        open_digit = '2';
      } else if (IsCsiSequence(b, at, end, '4', 'i')) {
        open_digit = '4';
      } else {
        break;
      }
      // The closing digit is one above the opening one: '2' is closed by '3' and '4' by '5'.
      uint8_t close_digit = static_cast<uint8_t>(open_digit + 1);
      long stop = FindCsiSequence(b, at + 4, end, close_digit, 'i');
      if (stop < 0) return Step::kFail;
      uint32_t n = static_cast<uint32_t>(stop) - (at + 4);
      if (n > 0) {
        EightUnitCodeEntity* raw = SaveDataByBinaryStruct(parser, b + at + 4, n);
        if (!raw) return Step::kFail;
        AppendChain(open_digit == '2' ? &e->child2 : &e->child3, raw);
      }
      at = static_cast<uint32_t>(stop) + 4;
    }
    cur.pos = at;
    return Step::kOk;
  }
  // Find the final byte: the first byte from 0x53 to 0x6F after the CSI.
  uint32_t f = start + 1;
  while (f < end && !(b[f] >= 0x53 && b[f] <= 0x6F)) ++f;
  // Digits, ';' and SP all lie below 0x53, so the search passes over the parameters. For 9B 37 20
  // 53 it stops at offset 3 from the CSI.
  if (f >= end) {
    cur.pos = end;  // no final byte: the rest is consumed without an entity
    return Step::kOk;
  }
  const uint8_t final_byte = b[f];
  if (final_byte == 'o') {
    // CSI ... o, raw bytes, CSI ... o
    uint32_t g = f + 1;
    long stop = -1;
    // The raw bytes may contain 0x9B themselves. Such a byte counts as the closing CSI only if the
    // first byte from 0x53 to 0x6F after it is 'o'; with 9B 41 61 the 0x61 comes first and the
    // search goes on.
    for (uint32_t i = g; i < end && stop < 0; ++i) {
      if (b[i] != kCsi) continue;
      uint32_t j = i + 1;
      while (j < end && !(b[j] >= 0x53 && b[j] <= 0x6F)) ++j;
      if (j < end && b[j] == 'o') stop = static_cast<long>(i);
    }
    if (stop < 0) return Step::kFail;
    e->type = EightUnitCodeEntity_CsiO;
    uint32_t n = static_cast<uint32_t>(stop) - g;
    if (n > 0) {
      // The bytes are copied into chained RawData entities; with n above zero, a null result means
      // that the pool is exhausted.
      e->child1 = SaveDataByBinaryStruct(parser, b + g, n);
      if (!e->child1) return Step::kFail;
    }
    uint32_t j = static_cast<uint32_t>(stop) + 1;
    while (b[j] != 'o') ++j;
    // The walk to 'o' needs no end check, because stop was recorded only after an 'o' had been
    // found before the end.
    cur.pos = j + 1;
    return Step::kOk;
  }
  // The cursor moves past the sequence before the parameters are looked at, so each early return
  // below skips it as a whole and parsing goes on behind it.
  cur.pos = f + 1;
  // The shortest useful form is CSI, one digit, SP and the final byte, which is four bytes.
  if (f + 1 - start < 4) return Step::kOk;
  int64_t p1 = 0;
  int64_t p2 = 0;
  int count = 0;
  if (!ReadCsiParameters(b + start + 1, f - (start + 1), &p1, &p2, &count)) return Step::kOk;
  // With the wrong number of parameters these helpers do nothing: e stays Empty and the sequence
  // has no effect.
  auto one = [&](EightUnitCodeEntityType type) {
    if (count != 1) return;
    e->type = type;
    e->param1 = static_cast<int32_t>(p1);
  };
  auto two = [&](EightUnitCodeEntityType type) {
    if (count != 2) return;
    e->type = type;
    e->param1 = static_cast<int32_t>(p1);
    e->param2 = static_cast<int32_t>(p2);
  };
  switch (final_byte) {
    case 'S': {  // SWF
      if (count != 1) break;
      static constexpr int32_t kFormats[4][3] = {
          {960, 540, 0}, {960, 540, 1}, {720, 480, 0}, {720, 480, 1}};
      // Guards the table index: P1 = 9 reads kFormats[2], giving 720, 480 and 0. Values outside 7
      // to 10 leave both the entity and the parser state untouched.
      if (p1 < 7 || p1 > 10) break;
      const int32_t* fmt = kFormats[p1 - 7];
      // Everything parsed after this sequence starts from the caption designations and default
      // size, so earlier designations, shifts and size changes no longer count.
      LoadCaptionState(parser);
      e->type = EightUnitCodeEntity_SetWritingFormat;
      e->param1 = fmt[0];
      e->param2 = fmt[1];
      e->param3 = fmt[2];
      break;
    }
    case 'n':  // RCS
      if (count == 1 && p1 <= 127) {
        e->type = EightUnitCodeEntity_RasterColor;
        e->param1 = static_cast<uint8_t>(p1);
      }
      break;
    case 'a':
      two(EightUnitCodeEntity_ActiveCoordinatePositionSet);
      break;
    case 'V':
      two(EightUnitCodeEntity_SetDisplayFormat);
      break;
    case '_':
      two(EightUnitCodeEntity_SetDisplayPosition);
      break;
    case 'W':
      two(EightUnitCodeEntity_CharacterComposition);
      break;
    case 'X':
      one(EightUnitCodeEntity_SetHorizontalSpacing);
      break;
    case 'Y':
      one(EightUnitCodeEntity_SetVerticalSpacing);
      break;
    case 'e':
      one(EightUnitCodeEntity_CharacterFont);
      break;
    // Accepted with one or two parameters. A second parameter that is absent or above 127 is
    // stored as 0, so it cannot be told apart from an explicit 0.
    case 'c':  // ORN
      e->type = EightUnitCodeEntity_Ornament;
      e->param1 = static_cast<int32_t>(p1);
      e->code1 = (count == 2 && p2 <= 127) ? static_cast<uint8_t>(p2) : 0;
      break;
    case 'g':  // SCR
      // The bound makes the cast to uint8_t lossless. Both parameters are required; otherwise no
      // entity is made.
      if (count == 2 && p1 <= 127) {
        e->type = EightUnitCodeEntity_Scroll;
        e->param1 = static_cast<uint8_t>(p1);
        e->param2 = static_cast<int32_t>(p2);
      }
      break;
    case 'h':
      one(EightUnitCodeEntity_BuiltinSound);
      break;
    default:
      break;
  }
  return Step::kOk;
}

// Changes only the control state, so it gets no entity and the caller's stays Empty for the next
// item. Unknown or truncated sequences fail, unlike unknown CSI sequences, because the code sets
// of the following bytes would be uncertain.
Step ParseEsc(EightUnitCodeParser* parser, Cursor& cur) {
  const uint8_t* b = cur.bytes;
  EightUnitCodeControlInfo& c = parser->control;
  if (cur.left() < 2) return Step::kFail;
  const uint8_t b1 = b[cur.pos + 1];
  switch (b1) {
    // These five are locking shifts: they hold until another shift or a state reload. The
    // remaining two, for G0 and G1 into GL, are the single bytes 0x0F and 0x0E in ParseOne.
    case 'n':
      c.gl = 2;
      cur.pos += 2;
      return Step::kOk;
    case 'o':
      c.gl = 3;
      cur.pos += 2;
      return Step::kOk;
    case '~':
      c.gr = 1;
      cur.pos += 2;
      return Step::kOk;
    case '}':
      c.gr = 2;
      cur.pos += 2;
      return Step::kOk;
    case '|':
      c.gr = 3;
      cur.pos += 2;
      return Step::kOk;
    default:
      break;
  }
  if (b1 >= 0x28 && b1 <= 0x2B) {  // one-byte set or dynamic set into G0..G3
    // 0x28 to 0x2B select G0 to G3, so ESC ) designates G1.
    const int g = b1 - 0x28;
    if (cur.left() < 3) return Step::kFail;
    const uint8_t b2 = b[cur.pos + 2];
    if (b2 == 0x20) {
      if (cur.left() < 4) return Step::kFail;
      const uint8_t f = b[cur.pos + 3];
      if (f >= 'A' && f <= 'O') {
        // 'A' to 'O' become set numbers 7 to 21, for example 'C' gives 3 + 6 = 9. IndicateControl
        // uses the same formula, so the two must change together.
        c.g[g] = static_cast<uint8_t>((f & 0x0F) + 6);
      } else if (f == 'p') {
        c.g[g] = EightUnitCodeSet_Macro;
      } else {
        return Step::kFail;
      }
      cur.pos += 4;
      return Step::kOk;
    }
    if (IndicateControl(parser, b2, 1, g) != 0) return Step::kFail;
    cur.pos += 3;
    return Step::kOk;
  }
  if (b1 == 0x24) {  // two-byte sets
    if (cur.left() < 3) return Step::kFail;
    const uint8_t b2 = b[cur.pos + 2];
    // A register byte makes the sequence one byte longer: ESC $ B designates G0 in three bytes,
    // ESC $ ) B designates G1 in four.
    if (b2 >= 0x28 && b2 <= 0x2B) {
      const int g = b2 - 0x28;
      if (cur.left() < 4) return Step::kFail;
      const uint8_t b3 = b[cur.pos + 3];
      // SP introduces the dynamic set, and only '@' may follow it here. This test precedes the G0
      // refusal, so the dynamic set can go into G0 as well.
      if (b3 == 0x20) {
        if (cur.left() < 5 || b[cur.pos + 4] != '@') return Step::kFail;
        c.g[g] = EightUnitCodeSet_Drcs0;
        cur.pos += 5;
        return Step::kOk;
      }
      if (g == 0) return Step::kFail;  // ESC $ ( F is not a designation
      if (IndicateControl(parser, b3, 2, g) != 0) return Step::kFail;
      cur.pos += 4;
      return Step::kOk;
    }
    // Without a register byte the target is G0, and b2 is itself the final byte.
    if (IndicateControl(parser, b2, 2, 0) != 0) return Step::kFail;
    cur.pos += 3;
    return Step::kOk;
  }
  return Step::kFail;
}

// Reads one graphic character (GL or GR byte) into e.
Step ParseCharacter(EightUnitCodeParser* parser, Cursor& cur, EightUnitCodeEntity* e) {
  const uint8_t* b = cur.bytes;
  EightUnitCodeControlInfo& c = parser->control;
  const uint8_t first = b[cur.pos];
  uint8_t set;
  // Single shifts act on GL bytes only and are used up by one character. A GR byte in between
  // leaves them pending. If both are pending, G2 is taken first and the G3 shift waits for the
  // next GL byte.
  if (first < 0x80) {
    if (c.ss2) {
      set = c.g[2];
      c.ss2 = 0;
    } else if (c.ss3) {
      set = c.g[3];
      c.ss3 = 0;
    } else {
      set = c.g[c.gl];
    }
  } else {
    set = c.g[c.gr];
  }
  if (IsTwoByteSet(set)) {
    if (cur.left() < 2) return Step::kFail;
    // Dropping bit 7 makes the GL and GR forms equal: 30 21 and B0 A1 both yield row 16, cell 1.
    const uint8_t c1 = first & 0x7F;
    const uint8_t c2 = b[cur.pos + 1] & 0x7F;
    e->type = EightUnitCodeEntity_Character;
    e->code1 = static_cast<uint8_t>(c1 - 0x20);
    e->code2 = static_cast<uint8_t>(c2 - 0x20);
    // The size is stored with the character because later size controls change the shared state.
    e->param3 = c.size;
    // 0x79 is row 89, so rows 90 to 94 of the kanji set are relabelled as additional symbols. Rows
    // 85 and 86 keep the kanji set number, and PSI/SI strings are not relabelled at all.
    if (set == EightUnitCodeSet_Kanji && parser->profile != EightUnitCodeProfile_PsiSi &&
        c1 > 0x79) {
      set = EightUnitCodeSet_AdditionalSymbols;
    }
    e->param1 = set;
    cur.pos += 2;
    // External character followed by its alternative text: XCS 0 ... XCS 1.
    if (IsCsiSequence(b, cur.pos, cur.length, '0', 'f')) {
      const uint32_t inner_start = cur.pos + 4;
      if (cur.length - inner_start < 4) return Step::kFail;
      long stop = FindCsiSequence(b, inner_start, cur.length, '1', 'f');
      if (stop < 0) return Step::kFail;
      // The alternative text may shift, designate or resize. Saving the state here keeps those
      // changes from reaching the characters after the closing sequence.
      EightUnitCodeControlInfo saved;
      copyControlInfo(&saved, &c);
      uint32_t n = static_cast<uint32_t>(stop) - inner_start;
      int r = 0;
      if (n > 0) {
        EightUnitCodeEntity* sub = nullptr;
        r = EightUnitCodeParser_parseInside(parser, b + inner_start, n, &sub, false);
        e->child1 = sub;
      }
      // Restored before the result is tested, so the state is put back on failure too.
      copyControlInfo(&c, &saved);
      if (r != 0) return Step::kFail;
      cur.pos = static_cast<uint32_t>(stop) + 4;
    }
    return Step::kOk;
  }
  if (set == EightUnitCodeSet_Drcs0) {
    if (cur.left() < 2) return Step::kFail;
    e->type = EightUnitCodeEntity_Character;
    e->param1 = set;
    // Unlike row and cell, these codes keep their offset of 0x20: byte 0xA1 is stored as 0x21.
    e->code1 = first & 0x7F;
    e->code2 = b[cur.pos + 1] & 0x7F;
    e->param3 = c.size;
    cur.pos += 2;
    return Step::kOk;
  }
  if (set == EightUnitCodeSet_Macro) {
    cur.pos += 1;
    // The macro itself becomes one Character entity; its body is then parsed on the shared state,
    // which is how its designations stay in effect for the text that follows.
    if (first >= 0x60 && first <= 0x6F) {
      e->type = EightUnitCodeEntity_Character;
      e->param1 = set;
      e->param3 = c.size;
      EightUnitCodeEntity* sub = nullptr;
      const int index = first - 0x60;
      int r = EightUnitCodeParser_parseInside(parser, DefaultMacroBuffer[index],
                                              DefaultMacroBufferSize[index], &sub, false);
      if (r != 0) {
        // The nested list is not linked to e yet, so the caller's ResetEntity could not reach it;
        // it has to be freed here.
        EightUnitCodeParser_clearInside(parser, sub);
        return Step::kFail;
      }
      // A body that only changed state leaves a single Empty entity. It is dropped so that no
      // blank entry ends up in the middle of the caller's list.
      if (sub && sub->type == EightUnitCodeEntity_Empty && !sub->next) {
        EightUnitCodeParser_clearInside(parser, sub);
        sub = nullptr;
      }
      // The result goes behind e on the same level, not into a child. parseInside therefore moves
      // to the end of the chain before it adds the next entity.
      if (sub) AppendChain(&e->next, sub);
      return Step::kOk;
    }
    // Codes of the macro set without a default macro still take up a place: they become a space of
    // middle size, whatever the current size is.
    e->type = EightUnitCodeEntity_Space;
    e->param1 = EightUnitCodeFontSize_Middle;
    return Step::kOk;
  }
  // Gate for set numbers that none of the branches above handled.
  if (!IsOneByteGSet(set)) return Step::kFail;
  e->type = EightUnitCodeEntity_Character;
  e->param1 = set;
  e->code1 = first & 0x7F;
  e->param3 = c.size;
  cur.pos += 1;
  return Step::kOk;
}

// Fills e from the bytes at the cursor.
Step ParseOne(EightUnitCodeParser* parser, Cursor& cur, EightUnitCodeEntity* e) {
  const uint8_t* b = cur.bytes;
  EightUnitCodeControlInfo& c = parser->control;
  const uint8_t byte = b[cur.pos];
  // n counts the control byte itself, so need(3) asks for the code and two parameter bytes.
  auto need = [&](uint32_t n) { return cur.left() >= n; };
  auto simple = [&](EightUnitCodeEntityType type) {
    e->type = type;
    cur.pos += 1;
    return Step::kOk;
  };
  // Graphic bytes leave out 0x20 and 0x7F, which have their own cases below whatever set is
  // designated, as well as 0xA0 and 0xFF, which reach the default case and fail.
  if ((byte >= 0x21 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xFE)) {
    return ParseCharacter(parser, cur, e);
  }
  switch (byte) {
    case 0x00:
      return simple(EightUnitCodeEntity_Null);
    case 0x08:
      return simple(EightUnitCodeEntity_ActivePositionBackward);
    case 0x09:
      return simple(EightUnitCodeEntity_ActivePositionForward);
    case 0x0A:
      return simple(EightUnitCodeEntity_ActivePositionDown);
    case 0x0B:
      return simple(EightUnitCodeEntity_ActivePositionUp);
    case 0x0C:
      return simple(EightUnitCodeEntity_ClearScreen);
    case 0x0D:
      return simple(EightUnitCodeEntity_ActivePositionReturn);
    case 0x0E:
      c.gl = 1;
      cur.pos += 1;
      return Step::kOk;
    case 0x0F:
      c.gl = 0;
      cur.pos += 1;
      return Step::kOk;
    case 0x16:  // PAPF
      if (!need(2)) return Step::kFail;
      e->type = EightUnitCodeEntity_ParameterizedForward;
      // The low six bits are the count: 0x45 gives 5.
      e->param1 = b[cur.pos + 1] & 0x3F;
      cur.pos += 2;
      return Step::kOk;
    case 0x19:
      // Only raises a flag; the set comes from G2 when ParseCharacter reads the next GL byte.
      c.ss2 = 1;
      cur.pos += 1;
      return Step::kOk;
    case 0x1B:
      return ParseEsc(parser, cur);
    case 0x1C: {  // APS
      if (!need(3)) return Step::kFail;
      const uint8_t p1 = b[cur.pos + 1];
      const uint8_t p2 = b[cur.pos + 2];
      // Both parameters must lie from 0x40 to 0x7F, which leaves 0 to 63 after masking: 43 45
      // gives 3 and 5.
      if (p1 < 0x40 || p1 > 0x7F || p2 < 0x40 || p2 > 0x7F) return Step::kFail;
      e->type = EightUnitCodeEntity_ActivePositionSet;
      e->code1 = p1 & 0x3F;
      e->code2 = p2 & 0x3F;
      cur.pos += 3;
      return Step::kOk;
    }
    case 0x1D:
      c.ss3 = 1;
      cur.pos += 1;
      return Step::kOk;
    case 0x20:
      // A space does not use up a pending single shift, since it does not pass through
      // ParseCharacter.
      e->type = EightUnitCodeEntity_Space;
      e->param1 = c.size;
      cur.pos += 1;
      return Step::kOk;
    case 0x7F:
      e->type = EightUnitCodeEntity_Delete;
      e->param1 = c.size;
      cur.pos += 1;
      return Step::kOk;
    case 0x80:
    case 0x81:
    case 0x82:
    case 0x83:
    case 0x84:
    case 0x85:
    case 0x86:
    case 0x87:
      e->type = EightUnitCodeEntity_ForegroundColor;
      e->param1 = byte - 0x80;
      cur.pos += 1;
      return Step::kOk;
    case 0x88:
    case 0x89:
    case 0x8A: {
      static constexpr int32_t kSizes[3] = {
          EightUnitCodeFontSize_Small, EightUnitCodeFontSize_Middle, EightUnitCodeFontSize_Normal};
      // The size goes both into the shared state, for the characters that follow, and into an
      // entity, for readers of the list.
      c.size = kSizes[byte - 0x88];
      e->type = EightUnitCodeEntity_FontSize;
      e->param1 = c.size;
      cur.pos += 1;
      return Step::kOk;
    }
    case 0x8B: {  // SZX
      if (!need(2)) return Step::kFail;
      const uint8_t p = b[cur.pos + 1];
      // Parameters other than the three listed select the normal size and do not fail.
      c.size = p == 0x41   ? EightUnitCodeFontSize_DoubleHeight
               : p == 0x44 ? EightUnitCodeFontSize_DoubleWidth
               : p == 0x45 ? EightUnitCodeFontSize_DoubleHeightWidth
                           : EightUnitCodeFontSize_Normal;
      e->type = EightUnitCodeEntity_FontSize;
      e->param1 = c.size;
      cur.pos += 2;
      return Step::kOk;
    }
    case 0x90: {  // COL
      if (!need(2)) return Step::kFail;
      const uint8_t p1 = b[cur.pos + 1];
      // 0x20 marks the three-byte palette form; the other forms take two bytes and carry the kind
      // in the high half and the colour in the low half. 90 53 sets background colour 3.
      if (p1 == 0x20) {
        if (!need(3)) return Step::kFail;
        e->type = EightUnitCodeEntity_ColorPalette;
        e->param1 = b[cur.pos + 2] & 0x0F;
        cur.pos += 3;
        return Step::kOk;
      }
      cur.pos += 2;
      switch (p1 & 0xF0) {
        case 0x40:
          e->type = EightUnitCodeEntity_ForegroundColor;
          break;
        case 0x50:
          e->type = EightUnitCodeEntity_BackgroundColor;
          break;
        case 0x60:
          e->type = EightUnitCodeEntity_ForegroundMediumColor;
          break;
        case 0x70:
          e->type = EightUnitCodeEntity_BackgroundMediumColor;
          break;
        default:
          return Step::kOk;  // consumed, no entity
      }
      e->param1 = p1 & 0x0F;
      return Step::kOk;
    }
    case 0x91: {  // FLC
      if (!need(2)) return Step::kFail;
      const uint8_t p = b[cur.pos + 1];
      if (p == 0x40) {
        e->param1 = 0;
      } else if (p == 0x47) {
        e->param1 = 1;
      } else if (p == 0x4F) {
        e->param1 = 2;
      } else {
        // A parameter outside the three known ones fails the parse, whereas COL above skips
        // unknown ones.
        return Step::kFail;
      }
      e->type = EightUnitCodeEntity_FlashingControl;
      cur.pos += 2;
      return Step::kOk;
    }
    case 0x93:  // POL
    case 0x97:  // HLC
    case 0x98:  // RPC
      if (!need(2)) return Step::kFail;
      e->type = byte == 0x93   ? EightUnitCodeEntity_PatternPolarity
                : byte == 0x97 ? EightUnitCodeEntity_Highlight
                               : EightUnitCodeEntity_RepeatCharacter;
      // Only the repeat count is masked: 0x4A becomes 10 there, while the other two controls store
      // their parameter byte unchanged.
      e->param1 = byte == 0x98 ? (b[cur.pos + 1] & 0x3F) : b[cur.pos + 1];
      cur.pos += 2;
      return Step::kOk;
    case 0x99:
    case 0x9A:
      e->type = EightUnitCodeEntity_Underline;
      e->param1 = byte == 0x9A ? 1 : 0;
      cur.pos += 1;
      return Step::kOk;
    case 0x9B:
      return ParseCsi(parser, cur, e);
    case 0x9D: {  // TIME
      if (!need(3)) return Step::kFail;
      const uint8_t p1 = b[cur.pos + 1];
      const uint8_t p2 = b[cur.pos + 2];
      // Only the form with 0x20 as first parameter is taken. The second then gives param1 in steps
      // of 100: 0x45 yields 500 and 0x7F yields 6300.
      if (p1 != 0x20 || p2 < 0x40 || p2 > 0x7F) return Step::kFail;
      e->type = EightUnitCodeEntity_Time;
      e->param1 = (p2 & 0x3F) * 100;
      cur.pos += 3;
      return Step::kOk;
    }
    default:
      // An unlisted control byte ends the parse at this level, because its number of parameter
      // bytes is not known here; entities already built are kept.
      return Step::kFail;
  }
}

}  // namespace

uint32_t EightUnitCodeParser_PSISI_getMemorySize() { return MemorySize(kPsiSiEntities); }

uint32_t EightUnitCodeParser_Caption_getMemorySize() { return MemorySize(kCaptionEntities); }

// The one-segment profile is refused here; create a caption parser and switch it with
// change_OnesegCaption. On failure nothing is released and the memory stays with the caller. On
// success the parser holds the resource until EightUnitCodeParser_delete releases it.
EightUnitCodeParser* EightUnitCodeParser_createInside(int32_t profile, int32_t latin,
                                                      MemoryResource memory) {
  uint32_t entities;
  if (profile == EightUnitCodeProfile_PsiSi) {
    entities = kPsiSiEntities;
  } else if (profile == EightUnitCodeProfile_Caption) {
    entities = kCaptionEntities;
  } else {
    return nullptr;
  }
  if (!memory.data || memory.size < MemorySize(entities)) return nullptr;
  uint8_t* base = AlignUp(memory.data);
  auto* parser = reinterpret_cast<EightUnitCodeParser*>(base);
  std::memset(parser, 0, sizeof *parser);
  uint8_t* pool_start = base + RecordSize();
  // Counts from the original pointer, so it includes the alignment shift; what is left for the
  // pool is still at least the size MemorySize allowed for it.
  const uint32_t used = static_cast<uint32_t>(pool_start - static_cast<uint8_t*>(memory.data));
  MemoryResource pool_memory;
  MemoryResource_set(&pool_memory, pool_start, memory.size - used, nullptr, nullptr);
  parser->pool = MemoryBlockManager_create(sizeof(EightUnitCodeEntity), entities, pool_memory);
  if (!parser->pool) return nullptr;
  parser->memory = memory;
  parser->profile = profile;
  parser->latin = latin;
  parser->current_list = nullptr;
  // Must follow the assignments of profile and latin, which decide the initial sets.
  LoadInitialState(parser);
  return parser;
}

EightUnitCodeParser* EightUnitCodeParser_PSISI_create(int32_t latin, MemoryResource memory) {
  return EightUnitCodeParser_createInside(EightUnitCodeProfile_PsiSi, latin, memory);
}

EightUnitCodeParser* EightUnitCodeParser_Caption_create(int32_t latin, MemoryResource memory) {
  return EightUnitCodeParser_createInside(EightUnitCodeProfile_Caption, latin, memory);
}

// Sets only the profile. The designations change with the next EightUnitCodeParser_parse, which
// reloads the state. PSI/SI parsers are refused.
int EightUnitCodeParser_change_OnesegCaption(EightUnitCodeParser* parser) {
  if (!parser || parser->profile == EightUnitCodeProfile_PsiSi) return 1;
  parser->profile = EightUnitCodeProfile_OnesegCaption;
  return 0;
}

int EightUnitCodeParser_change_Caption(EightUnitCodeParser* parser) {
  if (!parser || parser->profile == EightUnitCodeProfile_PsiSi) return 1;
  parser->profile = EightUnitCodeProfile_Caption;
  return 0;
}

// Gives null when the pool is exhausted. A new entity is zeroed, so its links are null and the
// parser treats it as Empty until a type is set.
EightUnitCodeEntity* EightUnitCodeEntity_create(EightUnitCodeParser* parser) {
  void* block = MemoryBlockManager_allocate(parser->pool);
  if (!block) return nullptr;
  auto* e = static_cast<EightUnitCodeEntity*>(block);
  std::memset(e, 0, sizeof *e);
  return e;
}

bool IsOneByteGSet(uint8_t code_set) {
  return (code_set >= 2 && code_set <= 5) || (code_set >= 7 && code_set <= 22) ||
         (code_set >= 24 && code_set <= 30);
}

// Translates the final byte of a designation into a set number. The register is written only after
// the byte has been accepted, so a refused designation leaves the old set in place.
int IndicateControl(EightUnitCodeParser* parser, uint8_t final_byte, int bytes_per_char,
                    int g_register) {
  if (!parser || g_register < 0 || g_register > 3) return 1;
  int set = -1;
  if (bytes_per_char == 1) {
    switch (final_byte) {
      case '0':
      case '7':
        set = EightUnitCodeSet_Hiragana;
        break;
      case '1':
      case '8':
        set = EightUnitCodeSet_Katakana;
        break;
      case '2':
      case '3':
      case '4':
      case '5':
        // Relies on the four mosaic sets having consecutive numbers: '4' selects the one at
        // MosaicA + 2.
        set = EightUnitCodeSet_MosaicA + (final_byte - '2');
        break;
      case '6':
      case 'J':
        set = EightUnitCodeSet_Alphanumeric;
        break;
      case 'I':
        set = EightUnitCodeSet_JisX0201Katakana;
        break;
      case 'p':
        set = EightUnitCodeSet_Macro;
        break;
      default:
        // Lets the dynamic set letters be given without the SP that ParseEsc handles itself. 'I'
        // and 'J' are caught by the cases above and mean other sets here.
        if (final_byte >= 'A' && final_byte <= 'O') set = (final_byte & 0x0F) + 6;
        break;
    }
    if (set < 0 || !IsOneByteGSet(static_cast<uint8_t>(set))) return 1;
  } else if (bytes_per_char == 2) {
    switch (final_byte) {
      case '9':
      case 'B':
        set = EightUnitCodeSet_Kanji;
        break;
      case ':':
        set = EightUnitCodeSet_JisKanjiPlane2;
        break;
      case ';':
        set = EightUnitCodeSet_AdditionalSymbols;
        break;
      case '@':
        set = EightUnitCodeSet_Drcs0;
        break;
      default:
        return 1;
    }
  } else {
    return 1;
  }
  parser->control.g[g_register] = static_cast<uint8_t>(set);
  return 0;
}

void copyControlInfo(EightUnitCodeControlInfo* to, const EightUnitCodeControlInfo* from) {
  *to = *from;  // GL and GR are register indices, so they follow the copy
}

// Copies the bytes into a chain of RawData entities of up to 32 bytes, with the used length in
// param1: 70 bytes give 32, 32 and 6. If the pool runs out, the partial chain is freed and the
// result is null, so the caller has nothing to clean up.
EightUnitCodeEntity* SaveDataByBinaryStruct(EightUnitCodeParser* parser, const uint8_t* bytes,
                                            uint32_t length) {
  if (!parser || !bytes || length == 0) return nullptr;
  EightUnitCodeEntity* head = nullptr;
  EightUnitCodeEntity** tail = &head;
  for (uint32_t off = 0; off < length; off += 32) {
    EightUnitCodeEntity* e = EightUnitCodeEntity_create(parser);
    if (!e) {
      EightUnitCodeParser_clearInside(parser, head);
      return nullptr;
    }
    uint32_t n = length - off < 32 ? length - off : 32;
    e->type = EightUnitCodeEntity_RawData;
    e->param1 = static_cast<int32_t>(n);
    std::memcpy(e->data, bytes + off, n);
    *tail = e;
    tail = &e->next;
  }
  return head;
}

// Removes the spare entity left at the end when the input closes with state changes or a failure.
// A lone head stays even when it is Empty, because the caller already holds its address; a string
// made only of shifts therefore yields one Empty entity.
void RemoveBlankEnd(EightUnitCodeParser* parser, EightUnitCodeEntity* head) {
  if (!head || !head->next) return;
  EightUnitCodeEntity* prev = head;
  while (prev->next->next) prev = prev->next;
  EightUnitCodeEntity* last = prev->next;
  if (last->type == EightUnitCodeEntity_Empty) {
    prev->next = nullptr;
    EightUnitCodeParser_clearInside(parser, last);
  }
}

// Follows next in a loop and recurses only into children, so stack use grows with nesting and not
// with list length. A null list is accepted, which ResetEntity relies on.
void EightUnitCodeParser_clearInside(EightUnitCodeParser* parser, EightUnitCodeEntity* list) {
  while (list) {
    // Read before the block goes back to the pool, since the entity must not be touched after
    // that.
    EightUnitCodeEntity* next = list->next;
    EightUnitCodeParser_clearInside(parser, list->child1);
    EightUnitCodeParser_clearInside(parser, list->child2);
    EightUnitCodeParser_clearInside(parser, list->child3);
    MemoryBlockManager_free(parser->pool, list);
    list = next;
  }
}

// Result 1 can still come with a list in *out: what was parsed before the failure remains there
// and has to be freed. Nested callers pass top_level as false so that current_list goes on naming
// the outermost list.
int EightUnitCodeParser_parseInside(EightUnitCodeParser* parser, const uint8_t* bytes,
                                    uint32_t length, EightUnitCodeEntity** out, bool top_level) {
  if (!parser || !out) return 1;
  if (!bytes || length < 1) {
    *out = nullptr;
    return 1;
  }
  EightUnitCodeEntity* head = EightUnitCodeEntity_create(parser);
  *out = head;
  if (!head) return 1;
  // Recorded before parsing starts, so a list cut short by an error is still known to clear and
  // delete.
  if (top_level) parser->current_list = head;
  Cursor cur{bytes, length, 0};
  EightUnitCodeEntity* e = head;
  for (;;) {
    if (ParseOne(parser, cur, e) != Step::kOk) {
      // Empties the entity that failed; RemoveBlankEnd below then drops it unless it is the head.
      ResetEntity(parser, e);
      // Drop whatever a failing macro may have left behind the emptied entity.
      EightUnitCodeParser_clearInside(parser, e->next);
      e->next = nullptr;
      RemoveBlankEnd(parser, head);
      return 1;
    }
    while (e->next) e = e->next;
    // Tested before a new entity is made, so none is allocated when the input is used up.
    if (cur.pos >= cur.length) {
      RemoveBlankEnd(parser, head);
      return 0;
    }
    // An entity that is still Empty is filled by the next item, so a run of shifts and
    // designations costs no extra blocks.
    if (e->type != EightUnitCodeEntity_Empty) {
      EightUnitCodeEntity* n = EightUnitCodeEntity_create(parser);
      if (!n) {
        RemoveBlankEnd(parser, head);
        return 1;
      }
      e->next = n;
      e = n;
    }
  }
}

// Refuses to start while an earlier list is live, even one from a failed parse. The check precedes
// the state reset, so a refused call changes nothing.
int EightUnitCodeParser_parse(EightUnitCodeParser* parser, const uint8_t* bytes, uint32_t length,
                              EightUnitCodeEntity** out) {
  if (!parser || !out) return 1;
  if (parser->current_list) return 1;
  LoadInitialState(parser);
  return EightUnitCodeParser_parseInside(parser, bytes, length, out, true);
}

// Accepts only the head returned by the last parse; a pointer into the middle or to a child list
// is refused. Afterwards the parser is ready for another string.
int EightUnitCodeParser_clear(EightUnitCodeParser* parser, EightUnitCodeEntity* list) {
  if (!parser || !list || list != parser->current_list) return 1;
  EightUnitCodeParser_clearInside(parser, list);
  parser->current_list = nullptr;
  return 0;
}

int EightUnitCodeParser_delete(EightUnitCodeParser* parser) {
  if (!parser) return 0;
  if (parser->current_list) EightUnitCodeParser_clearInside(parser, parser->current_list);
  parser->current_list = nullptr;
  // Copied out first, because the parser record lies inside this very memory. The pool does too,
  // so it is deleted before the memory is released.
  MemoryResource memory = parser->memory;
  MemoryBlockManager_delete(parser->pool);
  MemoryResource_release(memory);
  return 0;
}

/*
 * Edits a short Shift_JIS text in place by character index. Sjis_Initialize walks the bytes once
 * and records where each character starts; the other functions work from that table instead of
 * scanning again. The editing functions move the bytes, the closing NUL and the table together, so
 * the record stays valid between calls. Bytes changed behind its back need a new Sjis_Initialize.
 */
#include "SjisString.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace zeph::app {
namespace {

// Works for the last character too, because offsets[count] holds the end of the text.
int characterBytes(const SjisString* s, int index) {
  return s->offsets[index + 1] - s->offsets[index];
}

bool validIndex(const SjisString* s, int index) { return index >= 0 && index < s->count; }

// Compares n with what is left instead of adding index and n, which could overflow. An empty range
// at the very end is valid.
bool validRange(const SjisString* s, int index, int n) {
  return index >= 0 && n >= 0 && index <= s->count && n <= s->count - index;
}

}  // namespace

bool Sjis_IsLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

int Sjis_Initialize(SjisString* s, unsigned char* buffer, size_t length) {
  *s = SjisString{};
  s->data = buffer;
  const int limit = static_cast<int>(std::min<size_t>(length, kSjisMaxBytes));
  // Writes one byte past the text, so the buffer must have room for limit + 1 bytes.
  buffer[limit] = 0;
  int position = 0;
  int last = 0;
  while (position < limit) {
    last = position;
    s->offsets[s->count++] = static_cast<uint8_t>(position);
    position += Sjis_IsLeadByte(buffer[position]) ? 2 : 1;
  }
  if (position > limit) {
    // The text was cut inside a two-byte character: drop its lead byte.
    buffer[last] = 0;
    // For 'a' and a lone 0x83, the walk ends at 3 with a limit of 2; the count goes back to 1 and
    // the end to 1. The answer is still 1, the offset of the dropped byte.
    --s->count;
    position = last;
  }
  s->offsets[s->count] = static_cast<uint8_t>(position);
  return last;
}

int Sjis_Size(const SjisString* s) { return s->count; }

bool Sjis_Empty(const SjisString* s) { return s->count == 0; }

bool Sjis_At(const SjisString* s, int index, char* out) {
  if (!validIndex(s, index)) return false;
  const int bytes = characterBytes(s, index);
  std::memcpy(out, s->data + s->offsets[index], bytes);
  out[bytes] = 0;
  return true;
}

void Sjis_ReplaceAt(SjisString* s, int index, const char* replacement) {
  if (!validIndex(s, index)) return;
  // Looking at three bytes is enough to tell that a replacement is too long.
  const size_t length = strnlen(replacement, 3);
  const int bytes = characterBytes(s, index);
  if (length == 0) {
    Sjis_Erase(s, index, 1);
    return;
  }
  const bool lead = Sjis_IsLeadByte(static_cast<unsigned char>(replacement[0]));
  // A lead byte must come with exactly one more byte, and any other byte must stand alone.
  if (length > 2 || static_cast<int>(length) > bytes || lead != (length == 2)) return;
  unsigned char* at = s->data + s->offsets[index];
  std::memcpy(at, replacement, length);
  if (static_cast<int>(length) == bytes) return;
  // One byte in place of two: the rest of the text, with its NUL, moves one byte left.
  const int end = s->offsets[s->count];
  std::memmove(at + 1, at + 2, end - (s->offsets[index] + 2) + 1);
  // Every later start, and the end entry, moves with the text.
  for (int i = index + 1; i <= s->count; ++i) --s->offsets[i];
}

int Sjis_Erase(SjisString* s, int index, int n) {
  if (!validRange(s, index, n)) return -1;
  const int from = s->offsets[index];
  const int to = s->offsets[index + n];
  const int end = s->offsets[s->count];
  // The extra byte is the NUL, so the text stays ended.
  std::memmove(s->data + from, s->data + to, end - to + 1);
  const int removed = to - from;
  // Runs up to the end entry. With offsets 0, 2, 3, 5, erasing character 1 leaves 0, 2, 4.
  for (int i = index; i + n <= s->count; ++i)
    s->offsets[i] = static_cast<uint8_t>(s->offsets[i + n] - removed);
  s->count = static_cast<uint8_t>(s->count - n);
  return s->count;
}

int Sjis_Find(const SjisString* s, const char* pattern, int fromIndex) {
  if (fromIndex < 0 || fromIndex > s->count) return -1;
  const std::string_view text(reinterpret_cast<const char*>(s->data), s->offsets[s->count]);
  const size_t match = text.find(pattern, s->offsets[fromIndex]);
  if (match == std::string_view::npos) return -1;
  // The search above is by bytes, so its match must be turned back into a character index; passing
  // the match without meeting it means it began inside a character.
  for (int i = fromIndex; i <= s->count; ++i) {
    if (s->offsets[i] == match) return i;
    if (s->offsets[i] > match) break;
  }
  return -1;
}

int Sjis_Substr(const SjisString* s, int index, int n, SjisString* outRecord,
                unsigned char* outBuffer) {
  if (!validRange(s, index, n)) return -1;
  const int from = s->offsets[index];
  const int bytes = s->offsets[index + n] - from;
  std::memmove(outBuffer, s->data + from, bytes);
  outBuffer[bytes] = 0;
  // The copy gets a record of its own, independent of the source's offsets.
  if (outRecord) return Sjis_Initialize(outRecord, outBuffer, bytes);
  return bytes;
}

}  // namespace zeph::app

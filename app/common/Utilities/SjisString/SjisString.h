// Character-exact editing of short Shift_JIS (code page 932) texts in a caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeph::app {

// At most this many bytes of text are described; the buffer holds them plus a NUL.
inline constexpr int kSjisMaxBytes = 128;

struct SjisString {
  unsigned char* data = nullptr;
  uint8_t count = 0;
  // offsets[i]: byte at which character i starts; offsets[count]: the end of the text.
  uint8_t offsets[135] = {};
};

// True for the first byte of a two-byte character (0x81-0x9F, 0xE0-0xFC).
bool Sjis_IsLeadByte(unsigned char byte);

// Points the record at the buffer, ends the text at min(length, 128) bytes, drops a final lead
// byte whose second byte was cut off, and answers the offset of the last character examined.
int Sjis_Initialize(SjisString* s, unsigned char* buffer, size_t length);
int Sjis_Size(const SjisString* s);
bool Sjis_Empty(const SjisString* s);
// Copies character `index` as a NUL-terminated string into out (3 bytes); false when there is
// no such character.
bool Sjis_At(const SjisString* s, int index, char* out);
// Replaces character `index` with 0-2 bytes (one whole character or nothing). Refused, with no
// change, for a bad index, a longer replacement, a two-byte replacement of a one-byte character
// or bytes that are not one whole character.
void Sjis_ReplaceAt(SjisString* s, int index, const char* replacement);
// Removes n characters from `index`; answers the new count, or -1 (no change) when the range
// leaves the text.
int Sjis_Erase(SjisString* s, int index, int n);
// Index of the character at which the first match of the pattern from character fromIndex on
// starts; -1 when there is none, when it starts inside a two-byte character, or for a bad index.
int Sjis_Find(const SjisString* s, const char* pattern, int fromIndex);
// Copies characters index .. index+n-1 into outBuffer (ended with a NUL). With outRecord, that
// record is initialised over outBuffer and its answer returned; otherwise the byte count is.
// -1 (nothing written) when the range leaves the text.
int Sjis_Substr(const SjisString* s, int index, int n, SjisString* outRecord,
                unsigned char* outBuffer);

}  // namespace zeph::app

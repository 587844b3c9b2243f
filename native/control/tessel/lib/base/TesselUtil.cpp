/*
 * Small helpers for walking byte buffers, handling bits, copying and editing C strings, reading
 * and writing whole files, and sending printf-style text to the log. The string editors work in
 * place and cannot see the buffer size, so the caller must provide the room.
 */
#include "TesselUtil.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/log/log.h"

int util_skipBuffer(const unsigned char** buffer, unsigned int* remaining, unsigned int count) {
  // A request beyond the remaining bytes fails without moving either value, so the caller can
  // still use them.
  if (!buffer || !remaining || *remaining < count) return -1;
  *buffer += count;
  *remaining -= count;
  return 0;
}

// Needed as an overload because unsigned char** does not convert to const unsigned char**.
int util_skipBuffer(unsigned char** buffer, unsigned int* remaining, unsigned int count) {
  if (!buffer || !remaining || *remaining < count) return -1;
  *buffer += count;
  *remaining -= count;
  return 0;
}

int util_getBit(unsigned int value, int bit) {
  // The position wraps modulo 32, keeping the shift defined: 32 reads bit 0 and -1 reads bit 31.
  // util_setBit ignores positions out of range instead.
  return static_cast<int>((value >> (static_cast<unsigned>(bit) & 31u)) & 1u);
}

void util_setBit(unsigned char* byte, int bit, int value) {
  if (!byte || bit < 0 || bit > 7) return;
  const unsigned char mask = static_cast<unsigned char>(1u << bit);
  *byte = static_cast<unsigned char>(value ? (*byte | mask) : (*byte & ~mask));
}

void util_copyStringWithTruncation(char* destination, const char* source, size_t size) {
  if (!destination || size == 0) return;
  size_t n = 0;
  if (source) {
    // Leaves one byte for the terminator: size 4 turns "abcdef" into "abc". A null source gives an
    // empty string.
    while (n + 1 < size && source[n] != '\0') {
      destination[n] = source[n];
      ++n;
    }
  }
  destination[n] = '\0';
}

int util_writeToFile(const char* path, const void* data, size_t length) {
  if (!path || (!data && length > 0)) return -1;
  FILE* f = std::fopen(path, "wb");
  if (!f) return -1;
  const size_t written = length ? std::fwrite(data, 1, length, f) : 0;
  // Closing flushes buffered data and can fail itself, so its result counts toward success.
  const int closed = std::fclose(f);
  return (written == length && closed == 0) ? 0 : -1;
}

long util_readFromFile(void* buffer, long buffer_length, const char* path) {
  if (!buffer) {
    std::printf("buf is NULL!");
    return 0;
  }
  if (!path) {
    std::printf("fileName is NULL!");
    return 0;
  }
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::printf("Cannot open file %s!\n", path);
    return 0;
  }
  // Stays 0 on each failure below, so an empty file and an error look the same to the caller.
  long result = 0;
  if (std::fseek(f, 0, SEEK_END) != 0) {
    std::printf("Cannot find the end of data file!");
  } else {
    const long size = std::ftell(f);
    if (size < 0) {
      std::printf("Cannot get the size of data file!");
    } else if (size > buffer_length) {
      std::printf("buf length is not enough (buf length %ld, data size %ld)!\n", buffer_length,
                  size);
    } else if (std::fseek(f, 0, SEEK_SET) != 0) {
      std::printf("fseek failed");
    } else if (std::fread(buffer, 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) {
      std::printf("Read Error!");
    } else {
      result = size;
    }
  }
  std::fclose(f);
  return result;
}

char* memstr(const char* buffer, const char* pattern, size_t length) {
  if (!buffer || !pattern) return nullptr;
  const size_t n = std::strlen(pattern);
  if (n > length) return nullptr;
  for (size_t i = 0; i + n <= length; ++i) {
    // A zero byte in the buffer is just a mismatch, so the search goes on past it, unlike strstr.
    // An empty pattern matches at the start.
    if (std::strncmp(buffer + i, pattern, n) == 0) return const_cast<char*>(buffer + i);
  }
  return nullptr;
}

char* StrReplace(char* string, const char* pattern, const char* replacement) {
  if (!string || !pattern || !replacement) return string;
  const size_t pn = std::strlen(pattern);
  const size_t rn = std::strlen(replacement);
  if (pn == 0) return string;
  char* p = string;
  while ((p = std::strstr(p, pattern)) != nullptr) {
    // Counts the terminator too, so the moved text stays a valid string.
    const size_t tail = std::strlen(p + pn) + 1;
    // The ranges can overlap, hence memmove. A replacement longer than the pattern grows the text
    // by the difference at each match, and the buffer must have room for that.
    std::memmove(p + rn, p + pn, tail);
    std::memcpy(p, replacement, rn);
    p += rn;  // the replacement itself is never searched again
  }
  return string;
}

char* StrShift(char* string, int count) {
  if (!string) return string;
  // The first count bytes keep their old values: shifting "abc" by 2 leaves "ababc" in memory and
  // returns a pointer to "abc". The buffer needs count spare bytes behind the terminator.
  std::memmove(string + count, string, std::strlen(string) + 1);
  return string + count;
}

int printf_stderr(const char* format, ...) {
  if (!format) return 0;
  char rewritten[1024];
  const char* use = format;
  // Formats without this prefix are used directly and are not limited by the 1024-byte copy.
  if (std::strstr(format, "%I64")) {
    util_copyStringWithTruncation(rewritten, format, sizeof rewritten);
    // "%I64" (4 bytes) becomes "%ll" (3 bytes), so the text only shrinks.
    for (char* p = rewritten; (p = std::strstr(p, "%I64")) != nullptr;) {
      std::memmove(p + 3, p + 4, std::strlen(p + 4) + 1);
      p[1] = 'l';
      p[2] = 'l';
      p += 3;
    }
    use = rewritten;
  }
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass below uses up args, so the second pass needs its own copy.
  va_copy(again, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // A null buffer of size 0 makes this pass return the needed length without writing.
  const int n = std::vsnprintf(nullptr, 0, use, args);
  std::string text(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size(), use, again);
#pragma GCC diagnostic pop
  va_end(again);
  va_end(args);
  // An empty result or a formatting error is returned without a log entry.
  if (n <= 0) return n;
  // Drops the extra byte that held vsnprintf's terminator, so it does not reach the log.
  text.resize(static_cast<size_t>(n));
  zeph::log::write(zeph::log::Level::Info, "tessel", text);
  return n;
}

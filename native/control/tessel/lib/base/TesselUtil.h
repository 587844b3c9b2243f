// String, bit and file helpers.
#pragma once

#include <cstddef>

// -1 when fewer than count bytes remain; otherwise advances the pointer and lowers the length.
int util_skipBuffer(const unsigned char** buffer, unsigned int* remaining, unsigned int count);
int util_skipBuffer(unsigned char** buffer, unsigned int* remaining, unsigned int count);
// The bit (number taken modulo 32) of value, as 0 or 1.
int util_getBit(unsigned int value, int bit);
// Sets bit 0 to 7 of *byte to value (0 or 1), keeping the other bits.
void util_setBit(unsigned char* byte, int bit, int value);
// Copies at most size - 1 characters and always terminates (size 0 writes nothing).
void util_copyStringWithTruncation(char* destination, const char* source, size_t size);
// 0, or -1 when the file cannot be opened, the write is short or closing fails.
int util_writeToFile(const char* path, const void* data, size_t length);
// Reads the whole file when it fits; the size read, or 0 after printing why not.
long util_readFromFile(void* buffer, long buffer_length, const char* path);
// First position in buffer[0, length) where pattern begins; null when none.
char* memstr(const char* buffer, const char* pattern, size_t length);
// Replaces every occurrence of pattern in place; the caller provides the room.
char* StrReplace(char* string, const char* pattern, const char* replacement);
// Moves the string with its terminator count bytes towards the end; gives the new start.
char* StrShift(char* string, int count);
// printf to standard error; "%I64" in the format is read as "%ll".
int printf_stderr(const char* format, ...);

// Plain conversions of the 16-bit MJD and BCD time fields. 0 success, -1 failure.
#pragma once

// 0xFFFF (undefined) gives -1. The year is given in full.
int MJD_toDate(unsigned short mjd, int* year, int* month, int* day, int* weekday);
// -1 when all three bytes are 0xFF. Digits are not checked.
int BCD_getTime(const unsigned char* bcd, unsigned char* hour, unsigned char* minute,
                unsigned char* second);
// -1 when both bytes are 0xFF.
int BCD_getTimeOffset(const unsigned char* bcd, unsigned char* hours, unsigned char* minutes);
// 5 bytes: MJD then BCD time; -1 (nothing written) when either part is undefined.
int MJD_BCD_getDateTime(const unsigned char* data, int* year, int* month, int* day, int* weekday,
                        int* hour, int* minute, int* second);
// High nibble * 10 + low nibble.
int getBCDValue(unsigned char value);

// Widens a 16-bit MJD: 0..47891 stand for 65536..113427 (1990-01-01 to 2169-06-05).
int mjd_normalize(int mjd);
// Proleptic Gregorian conversions over any MJD; years are counted from 1900.
void mjd_toYMD(int mjd, int* years_since_1900, int* month, int* day);
int mjd_toWD(int mjd);  // 1 Monday to 7 Sunday
int mjd_YMDtoMJD(int years_since_1900, int month, int day);

// Diagnostic texts. Each returns a per-thread buffer that the next call of the
// same function on the same thread overwrites.
const char* MJDtoDateString(unsigned short mjd);
const char* BCDtoTimeString(const unsigned char* bcd);
const char* BCDtoTimeOffsetString(const unsigned char* bcd);
const char* MJD_BCDtoDateTimeString(const unsigned char* data);

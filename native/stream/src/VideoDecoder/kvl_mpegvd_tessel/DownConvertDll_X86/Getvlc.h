// Variable-length code tables (ISO/IEC 13818-2 Annex B), built once into lookup tables.
#pragma once

#include <cstdint>
#include <vector>

namespace kvl_mpegvd {

struct VlcEntry {
  int16_t value;
  uint8_t len;  // 0: invalid code
};

// A table indexed by the top `bits` bits of the bit register.
struct VlcTable {
  int bits = 0;
  std::vector<VlcEntry> e;
};

struct VlcCode {
  const char* code;  // '0'/'1', spaces ignored
  int value;
};

VlcTable Build_Vlc(const VlcCode* codes, int n, int bits);

// DCT coefficient entry: run 0..31, level; run kEob end of block, kEsc escape.
struct DctEntry {
  int8_t run;
  int8_t level;
  uint8_t len;  // without the sign bit; 0 invalid
};
constexpr int kEob = 64;
constexpr int kEsc = 65;

struct DctTable {
  DctEntry a[1024];  // top 10 bits, codes with at most 6 leading zeros
  DctEntry b[512];   // top 16 bits below 0x200, codes with 7 to 11 leading zeros
};

struct DctCode {
  const char* code;  // without the sign bit
  int run;
  int level;
};

struct VlcTables {
  VlcTable mba, mb_i, mb_p, mb_b, mb_d, cbp, motion, dc_luma, dc_chroma;
  DctTable b14, b15;
};

const VlcTables& Vlc();

// Code lists, exposed for table checks.
extern const DctCode kB14[];
extern const int kB14Count;
extern const DctCode kB15[];
extern const int kB15Count;
extern const VlcCode kB1[];
extern const int kB1Count;
extern const VlcCode kB9[];
extern const int kB9Count;
extern const VlcCode kB10[];
extern const int kB10Count;

constexpr int kMbaEscape = 100;
constexpr int kMbaStuffing = 101;

}  // namespace kvl_mpegvd

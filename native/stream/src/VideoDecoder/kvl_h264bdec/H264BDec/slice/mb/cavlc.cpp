/*
 * Decodes CAVLC residual blocks into coefficient arrays. A block passes through fixed stages that
 * must follow the bitstream order: coeff_token with the number of coefficients and trailing ones,
 * the levels, the total of zeros, and the runs of zeros between coefficients. Each stage needs
 * results of the earlier ones to choose its table or to know when to stop. The code tables are
 * expanded once into lookup tables that all readers share and none changes. Levels and runs come
 * highest frequency first, so the block is filled backwards at the end.
 */
#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/slice/mb/cavlc.h"

#include <vector>

namespace zeph::h264b {

// Maps a scan position to a row-by-row index: position 2 is index 4, the first sample of the
// second row.
const uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

namespace {

// coeff_token code lengths and values of Table 9-5 by [TotalCoeff][TrailingOnes],
// for 0 <= nC < 2, 2 <= nC < 4 and 4 <= nC < 8.
constexpr uint8_t kTokenLen[3][17][4] = {{{1, 0, 0, 0},
                                          {6, 2, 0, 0},
                                          {8, 6, 3, 0},
                                          {9, 8, 7, 5},
                                          {10, 9, 8, 6},
                                          {11, 10, 9, 7},
                                          {13, 11, 10, 8},
                                          {13, 13, 11, 9},
                                          {13, 13, 13, 10},
                                          {14, 14, 13, 11},
                                          {14, 14, 14, 13},
                                          {15, 15, 14, 14},
                                          {15, 15, 15, 14},
                                          {16, 15, 15, 15},
                                          {16, 16, 16, 15},
                                          {16, 16, 16, 16},
                                          {16, 16, 16, 16}},
                                         {{2, 0, 0, 0},
                                          {6, 2, 0, 0},
                                          {6, 5, 3, 0},
                                          {7, 6, 6, 4},
                                          {8, 6, 6, 4},
                                          {8, 7, 7, 5},
                                          {9, 8, 8, 6},
                                          {11, 9, 9, 6},
                                          {11, 11, 11, 7},
                                          {12, 11, 11, 9},
                                          {12, 12, 12, 11},
                                          {12, 12, 12, 11},
                                          {13, 13, 13, 12},
                                          {13, 13, 13, 13},
                                          {13, 14, 13, 13},
                                          {14, 14, 14, 13},
                                          {14, 14, 14, 14}},
                                         {{4, 0, 0, 0},
                                          {6, 4, 0, 0},
                                          {6, 5, 4, 0},
                                          {6, 5, 5, 4},
                                          {7, 5, 5, 4},
                                          {7, 5, 5, 4},
                                          {7, 6, 6, 4},
                                          {7, 6, 6, 4},
                                          {8, 7, 7, 5},
                                          {8, 8, 7, 6},
                                          {9, 8, 8, 7},
                                          {9, 9, 8, 8},
                                          {9, 9, 9, 8},
                                          {10, 9, 9, 9},
                                          {10, 10, 10, 10},
                                          {10, 10, 10, 10},
                                          {10, 10, 10, 10}}};
// A length of 0 in kTokenLen marks a pair that cannot occur, with more trailing ones than
// coefficients. The real codes in this table are all nonzero, which the leading-zero lookup
// depends on.
constexpr uint8_t kTokenCode[3][17][4] = {{{1, 0, 0, 0},
                                           {5, 1, 0, 0},
                                           {7, 4, 1, 0},
                                           {7, 6, 5, 3},
                                           {7, 6, 5, 3},
                                           {7, 6, 5, 4},
                                           {15, 6, 5, 4},
                                           {11, 14, 5, 4},
                                           {8, 10, 13, 4},
                                           {15, 14, 9, 4},
                                           {11, 10, 13, 12},
                                           {15, 14, 9, 12},
                                           {11, 10, 13, 8},
                                           {15, 1, 9, 12},
                                           {11, 14, 13, 8},
                                           {7, 10, 9, 12},
                                           {4, 6, 5, 8}},
                                          {{3, 0, 0, 0},
                                           {11, 2, 0, 0},
                                           {7, 7, 3, 0},
                                           {7, 10, 9, 5},
                                           {7, 6, 5, 4},
                                           {4, 6, 5, 6},
                                           {7, 6, 5, 8},
                                           {15, 6, 5, 4},
                                           {11, 14, 13, 4},
                                           {15, 10, 9, 4},
                                           {11, 14, 13, 12},
                                           {8, 10, 9, 8},
                                           {15, 14, 13, 12},
                                           {11, 10, 9, 12},
                                           {7, 11, 6, 8},
                                           {9, 8, 10, 1},
                                           {7, 6, 5, 4}},
                                          {{15, 0, 0, 0},
                                           {15, 14, 0, 0},
                                           {11, 15, 13, 0},
                                           {8, 12, 14, 12},
                                           {15, 10, 11, 11},
                                           {11, 8, 9, 10},
                                           {9, 14, 13, 9},
                                           {8, 10, 9, 8},
                                           {15, 14, 13, 13},
                                           {11, 14, 10, 12},
                                           {15, 10, 13, 12},
                                           {11, 14, 9, 12},
                                           {8, 10, 13, 8},
                                           {13, 7, 9, 12},
                                           {9, 12, 11, 10},
                                           {5, 8, 7, 6},
                                           {1, 4, 3, 2}}};
// Chroma DC (nC = -1) coeff_token, TotalCoeff 0..4.
constexpr uint8_t kDcTokenLen[5][4] = {
    {2, 0, 0, 0}, {6, 1, 0, 0}, {6, 6, 3, 0}, {6, 7, 7, 6}, {6, 8, 8, 7}};
// The last code, 0 with length 7, is a real code word. Having no 1 bit, it could not be found by
// leading zeros, so this table is decoded through a plain Lut.
constexpr uint8_t kDcTokenCode[5][4] = {
    {1, 0, 0, 0}, {7, 1, 0, 0}, {4, 6, 1, 0}, {3, 3, 2, 5}, {2, 3, 2, 0}};
// total_zeros of 4x4 blocks (Tables 9-7, 9-8) by TotalCoeff 1..15.
constexpr uint8_t kTzLen[15][16] = {{1, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 9},
                                    {3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6, 6, 6},
                                    {4, 3, 3, 3, 4, 4, 3, 3, 4, 5, 5, 6, 5, 6},
                                    {5, 3, 4, 4, 3, 3, 3, 4, 3, 4, 5, 5, 5},
                                    {4, 4, 4, 3, 3, 3, 3, 3, 4, 5, 4, 5},
                                    {6, 5, 3, 3, 3, 3, 3, 3, 4, 3, 6},
                                    {6, 5, 3, 3, 3, 2, 3, 4, 3, 6},
                                    {6, 4, 5, 3, 2, 2, 3, 3, 6},
                                    {6, 6, 4, 2, 2, 3, 2, 5},
                                    {5, 5, 3, 2, 2, 2, 4},
                                    {4, 4, 3, 3, 1, 3},
                                    {4, 4, 2, 1, 3},
                                    {3, 3, 1, 2},
                                    {2, 2, 1},
                                    {1, 1}};
// The row for TotalCoeff tc has 17 - tc real entries, one per possible number of zeros. The rest
// of the row is zero fill that the table builder does not visit.
constexpr uint8_t kTzCode[15][16] = {{1, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 1},
                                     {7, 6, 5, 4, 3, 5, 4, 3, 2, 3, 2, 3, 2, 1, 0},
                                     {5, 7, 6, 5, 4, 3, 4, 3, 2, 3, 2, 1, 1, 0},
                                     {3, 7, 5, 4, 6, 5, 4, 3, 3, 2, 2, 1, 0},
                                     {5, 4, 3, 7, 6, 5, 4, 3, 2, 1, 1, 0},
                                     {1, 1, 7, 6, 5, 4, 3, 2, 1, 1, 0},
                                     {1, 1, 5, 4, 3, 3, 2, 1, 1, 0},
                                     {1, 1, 1, 3, 3, 2, 2, 1, 0},
                                     {1, 0, 1, 3, 2, 1, 1, 1},
                                     {1, 0, 1, 3, 2, 1, 1},
                                     {0, 1, 1, 2, 1, 3},
                                     {0, 1, 1, 1, 1},
                                     {0, 1, 1, 1},
                                     {0, 1, 1},
                                     {0, 1}};
// total_zeros of chroma DC 4:2:0 (Table 9-9a) by TotalCoeff 1..3.
constexpr uint8_t kTzDcLen[3][4] = {{1, 2, 3, 3}, {1, 2, 2}, {1, 1}};
constexpr uint8_t kTzDcCode[3][4] = {{1, 1, 1, 0}, {1, 1, 0}, {1, 0}};
// run_before (Table 9-10) by zerosLeft 1..6 and above 6.
constexpr uint8_t kRunLen[7][16] = {{1, 1},
                                    {1, 2, 2},
                                    {2, 2, 2, 2},
                                    {2, 2, 2, 3, 3},
                                    {2, 2, 3, 3, 3, 3},
                                    {2, 3, 3, 3, 3, 3, 3},
                                    {3, 3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
// The last row serves all zerosLeft above 6 and has 15 entries, for runs 0 to 14. A run of 15
// cannot occur, since it would need 15 zeros beside two coefficients.
constexpr uint8_t kRunCode[7][16] = {{1, 0},
                                     {1, 1, 0},
                                     {3, 2, 1, 0},
                                     {3, 2, 1, 1, 0},
                                     {3, 2, 3, 2, 1, 0},
                                     {3, 0, 1, 3, 2, 5, 4},
                                     {7, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1}};

// A direct lookup table: peek `bits` bits, the entry gives value and length.
struct Lut {
  // Window width; it must be at least the length of the longest code added.
  int bits = 0;
  std::vector<uint16_t> e;  // (length << 8) | value; length 0: no code
  void Init(int b) {
    bits = b;
    e.assign(size_t(1) << b, 0);
  }
  // Fills each slot whose leading bits equal the code, so the bits after it do not matter. In a
  // 9-bit table, code 011 of length 3 has shift 6 and base 192 and takes slots 192 to 255. The
  // value must fit in 8 bits because the length sits above it.
  void Add(int len, uint32_t code, int value) {
    const int shift = bits - len;
    const uint32_t base = code << shift;
    for (uint32_t i = 0; i < (1u << shift); ++i)
      e[base + i] = static_cast<uint16_t>((len << 8) | value);
  }
  // Returns value, or -1 when no code word matches.
  int Read(BitReader& r) const {
    // Peeking consumes nothing; the reader moves only by the length of the matched code, and stays
    // where it was when there is no match.
    const uint16_t v = e[r.Peek(bits)];
    if (!(v >> 8)) return -1;
    r.Skip(v >> 8);
    return v & 0xff;
  }
};

// coeff_token tables decoded by the count of leading zeros and the bits after
// the first one.
struct TokenTable {
  // Widest suffix among the codes with a given number of leading zeros; it sets the size of the
  // matching sub-table.
  int suffix_bits[16] = {0};
  Lut sub[16];
};

struct Tables {
  TokenTable token[3];
  Lut dc_token;
  Lut tz[15];
  Lut tz_dc[3];
  Lut run[7];

  Tables() {
    for (int t = 0; t < 3; ++t) {
      TokenTable& tt = token[t];
      // Visits each valid code of one table. It is run twice, because the sub-tables can be sized
      // only after the widest suffix for each zero count is known.
      auto each = [&](auto f) {
        for (int tc = 0; tc <= 16; ++tc)
          for (int t1 = 0; t1 < 4; ++t1) {
            const int len = kTokenLen[t][tc][t1];
            if (!len) continue;
            const int code = kTokenCode[t][tc][t1];
            // Splits the code at its first 1 bit. Three coefficients with three trailing ones have
            // code 3 and length 5 in the first table, 00011: bl is 2, lz 3, the suffix is the
            // single bit 1 and the value is (3 << 2) | 3 = 15.
            const int bl = 32 - __builtin_clz(static_cast<unsigned>(code));
            const int lz = len - bl;
            f(lz, bl - 1, code & ((1 << (bl - 1)) - 1), (tc << 2) | t1);
          }
      };
      each([&](int lz, int sl, int, int) {
        if (sl > tt.suffix_bits[lz]) tt.suffix_bits[lz] = sl;
      });
      for (int lz = 0; lz < 16; ++lz) tt.sub[lz].Init(tt.suffix_bits[lz]);
      each([&](int lz, int sl, int suffix, int value) {
        // The sub-table entries store the whole code length.
        Lut& l = tt.sub[lz];
        // Shorter suffixes fill several slots, as in Lut::Add. For 00011 the sub-table has 2
        // suffix bits, so shift is 1 and slots 2 and 3 are filled, each with length 3 + 1 + 1 = 5.
        const int shift = l.bits - sl;
        const uint32_t base = static_cast<uint32_t>(suffix) << shift;
        for (uint32_t i = 0; i < (1u << shift); ++i)
          l.e[base + i] = static_cast<uint16_t>(((lz + 1 + sl) << 8) | value);
      });
    }
    dc_token.Init(8);
    for (int tc = 0; tc <= 4; ++tc)
      for (int t1 = 0; t1 < 4; ++t1)
        if (kDcTokenLen[tc][t1])
          dc_token.Add(kDcTokenLen[tc][t1], kDcTokenCode[tc][t1], (tc << 2) | t1);
    for (int tc = 1; tc <= 15; ++tc) {
      tz[tc - 1].Init(9);
      // With tc coefficients in a block of 16, at most 16 - tc zeros are possible.
      for (int z = 0; z <= 16 - tc; ++z) tz[tc - 1].Add(kTzLen[tc - 1][z], kTzCode[tc - 1][z], z);
    }
    for (int tc = 1; tc <= 3; ++tc) {
      tz_dc[tc - 1].Init(3);
      for (int z = 0; z <= 4 - tc; ++z)
        tz_dc[tc - 1].Add(kTzDcLen[tc - 1][z], kTzDcCode[tc - 1][z], z);
    }
    for (int zl = 1; zl <= 7; ++zl) {
      run[zl - 1].Init(11);
      // With zl zeros left a run can be 0 to zl, hence zl + 1 codes.
      const int n = zl < 7 ? zl + 1 : 15;
      for (int v = 0; v < n; ++v) run[zl - 1].Add(kRunLen[zl - 1][v], kRunCode[zl - 1][v], v);
    }
  }
};

// Built when the code is loaded and never destroyed: decoder workers may still read the
// tables while the process exits and destroys its statics.
const Tables* const kTables = new Tables();
inline const Tables& T() { return *kTables; }

// Returns (TotalCoeff << 2) | TrailingOnes, or -1.
int ReadToken(BitReader& r, int nc) {
  if (nc >= 8) {
    const uint32_t v = r.Get(6);
    // From nC 8 on the code is a fixed 6 bits: TotalCoeff - 1 in the upper four, the trailing ones
    // in the lower two. The value 3 would mean one coefficient with three trailing ones, which is
    // impossible, so it stands for an empty block. The value 5 gives two coefficients with one
    // trailing one.
    if (v == 3) return 0;
    const int tc = static_cast<int>(v >> 2) + 1, t1 = static_cast<int>(v & 3);
    if (t1 > tc) return -1;
    return (tc << 2) | t1;
  }
  const TokenTable& tt = T().token[nc < 2 ? 0 : (nc < 4 ? 1 : 2)];
  const uint32_t v = r.Peek(16);
  // __builtin_clz is undefined for 0, so this test must come first.
  if (v == 0) return -1;
  // The builtin counts over 32 bits while v has 16, hence the subtraction.
  const int lz = __builtin_clz(v) - 16;
  const Lut& l = tt.sub[lz];
  if (l.e.empty()) return -1;
  // After lz zeros and the first 1 bit, 15 - lz bits of v remain, and the top l.bits of them are
  // the index. For 00011 followed by other bits, lz is 3 and l.bits 2, so v is shifted down by 10.
  const uint32_t suffix = l.bits ? (v >> (15 - lz - l.bits)) & ((1u << l.bits) - 1) : 0;
  const uint16_t e = l.e[suffix];
  if (!(e >> 8)) return -1;
  r.Skip(e >> 8);
  return e & 0xff;
}

// Levels of the non-trailing-one coefficients; levels[] in decoding order.
int ReadLevels(BitReader& r, int total, int t1, int levels[16], int max_prefix) {
  // Trailing ones have magnitude 1, so just a sign bit is sent, with 1 meaning negative.
  for (int i = 0; i < t1; ++i) levels[i] = r.Get(1) ? -1 : 1;
  int suffix_length = (total > 10 && t1 < 3) ? 1 : 0;
  for (int i = t1; i < total; ++i) {
    const uint32_t peek = r.Peek(32);
    // Without a 1 bit in 32 there is no prefix end, and clz must not see 0.
    if (peek == 0) return -1;
    const int prefix = __builtin_clz(peek);
    if (prefix > max_prefix) return -1;
    r.Skip(prefix + 1);
    int size = suffix_length;
    // Normally the suffix has suffix_length bits. Without a suffix, prefix 14 still carries 4 bits
    // and covers codes 14 to 29. From prefix 15 on the size is prefix - 3, which starts at 12
    // bits.
    if (prefix == 14 && suffix_length == 0) size = 4;
    if (prefix >= 15) size = prefix - 3;
    int code = ((prefix < 15 ? prefix : 15) << suffix_length);
    if (size) code += static_cast<int>(r.Get(size));
    // Makes the ranges join: prefix 15 without a suffix length starts at 15 + 15 = 30, right after
    // the 29 that prefix 14 can reach.
    if (prefix >= 15 && suffix_length == 0) code += 15;
    // Continues behind the shorter prefixes: prefix 15 spans 4096 values, so prefix 16 adds 8192 -
    // 4096 = 4096 and prefix 17 adds 16384 - 4096 = 12288.
    if (prefix >= 16) code += (1 << (prefix - 3)) - 4096;
    // With fewer than three trailing ones, the next level cannot be 1 or -1, as it would have been
    // counted among them. The encoder leaves out those two codes, so code 0 here becomes 2, which
    // is level 2.
    if (i == t1 && t1 < 3) code += 2;
    // Even codes are positive and odd ones negative: 0, 1, 2, 3 give 1, -1, 2, -2.
    const int level = (code & 1) ? (-code - 1) >> 1 : (code + 2) >> 1;
    levels[i] = level;
    if (suffix_length == 0) suffix_length = 1;
    const int mag = level < 0 ? -level : level;
    // The suffix grows with the magnitudes seen, past 3, 6, 12, 24 and 48, up to 6 bits. Since the
    // line above has already raised 0 to 1, a first level of 4 takes the length from 0 to 2 in one
    // pass.
    if (mag > (3 << (suffix_length - 1)) && suffix_length < 6) ++suffix_length;
  }
  return 0;
}

// Distributes the zeros among the coefficients, highest frequency first; total must be at least 1.
// When no zeros are left, the remaining runs are 0 and take no bits.
int ReadRuns(BitReader& r, int total, int zeros, int runs[16]) {
  int left = zeros;
  for (int i = 0; i < total - 1; ++i) {
    int run = 0;
    if (left > 0) {
      // Rows 0 to 5 serve 1 to 6 zeros left, row 6 anything above.
      run = T().run[left > 6 ? 6 : left - 1].Read(r);
      if (run < 0) {
        if (left <= 6) return -1;
        // Escape: 000 then leading zeros.
        const uint32_t v = r.Peek(32);
        const int lz = v ? __builtin_clz(v) : 32;
        if (lz > 10) return -1;
        r.Skip(lz + 1);
        run = lz + 4;
      }
      // Keeps left from going negative, so the runs always add up to zeros.
      if (run > left) return -1;
    }
    runs[i] = run;
    left -= run;
  }
  // The last run is not sent, being what remains: with 3 coefficients, 4 zeros and runs 1 and 2,
  // it is 1.
  runs[total - 1] = left;
  return 0;
}

}  // namespace

// Returns 0 on success, -1 for an invalid code or count, and -2 when the reader has failed by the
// end of a block with coefficients. Only the positions of decoded coefficients are written, so
// coeffs must be zeroed beforehand. *total_coeff is set early and may hold a count even when a
// later stage fails.
int CavlcReadBlock(BitReader& r, int nc, int max_coeff, int16_t coeffs[16], int* total_coeff,
                   int max_level_prefix) {
  const int tok = ReadToken(r, nc);
  if (tok < 0) return -1;
  const int total = tok >> 2, t1 = tok & 3;
  *total_coeff = total;
  if (total == 0) return 0;
  if (total > max_coeff) return -1;
  int levels[16], runs[16];
  if (ReadLevels(r, total, t1, levels, max_level_prefix)) return -1;
  int zeros = 0;
  // A full block has no room for zeros, so no total_zeros code is sent for it.
  if (total < max_coeff) {
    zeros = T().tz[total - 1].Read(r);
    // The table is made for 16 coefficients. With max_coeff 15 and one coefficient it can yield 15
    // zeros, one too many, which this limit catches.
    if (zeros < 0 || zeros > max_coeff - total) return -1;
  }
  if (ReadRuns(r, total, zeros, runs)) return -1;
  // A block of 15 coefficients starts one scan position later, so its first possible position is 1
  // and entry 0 is left alone.
  int pos = (16 - max_coeff) - 1;
  // Goes from the lowest frequency up. With max_coeff 16, two coefficients and runs {1, 2},
  // levels[1] lands at position 2, index 4, and levels[0] at position 4, index 5.
  for (int i = total - 1; i >= 0; --i) {
    pos += runs[i] + 1;
    if (pos > 15) return -1;
    coeffs[kZigzag4x4[pos]] = static_cast<int16_t>(levels[i]);
  }
  return r.Failed() ? -2 : 0;
}

// Follows the stages of CavlcReadBlock with the chroma DC tables and at most four coefficients.
// The scan position is used directly as the index into c, without the zigzag. As there, unused
// entries are not written, and the return codes mean the same.
int CavlcReadChromaDc(BitReader& r, int16_t c[4], int* total_coeff, int max_level_prefix) {
  const int tok = T().dc_token.Read(r);
  if (tok < 0) return -1;
  const int total = tok >> 2, t1 = tok & 3;
  *total_coeff = total;
  if (total == 0) return 0;
  if (total > 4) return -1;
  int levels[16], runs[16];
  if (ReadLevels(r, total, t1, levels, max_level_prefix)) return -1;
  int zeros = 0;
  // With all four coefficients present no zeros can exist, and tz_dc has no table for that count.
  if (total < 4) {
    zeros = T().tz_dc[total - 1].Read(r);
    if (zeros < 0 || zeros > 4 - total) return -1;
  }
  if (ReadRuns(r, total, zeros, runs)) return -1;
  int pos = -1;
  for (int i = total - 1; i >= 0; --i) {
    pos += runs[i] + 1;
    if (pos > 3) return -1;
    c[pos] = static_cast<int16_t>(levels[i]);
  }
  return r.Failed() ? -2 : 0;
}

}  // namespace zeph::h264b

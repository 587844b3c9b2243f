// Lookup tables for the Huffman codebooks, built once and shared read-only by all handles.
#include <vector>

#include "aacdec_internal.h"

namespace kvl_aacdec {
namespace {

// Turns the code lists of twelve Huffman codebooks into two-level lookup tables. Tables collects
// the codes of a book, build lays them out, and for books 1 to 11 each index is also expanded into
// its tuple of coefficients. The HuffTable records point into the one static object that owns the
// entries, so that object must not be copied or moved.
struct Code {
  uint32_t code;
  int len;
  int value;
};

struct Tables {
  std::vector<HuffEntry> storage[12];
  int8_t unpacked[12][289][4] = {};
  HuffTable table[12];
  Tables() {
    for (int b = 0; b < 12; ++b) {
      std::vector<Code> codes;
      if (b == 0) {
        for (int i = 0; i < 121; ++i) codes.push_back({kSfCodes[i], kSfBits[i], i});
      } else {
        const SpectralBook& sb = kSpectralBooks[b];
        for (int i = 0; i < sb.size; ++i) codes.push_back({sb.codes[i], sb.bits[i], i});
      }
      build(codes, storage[b], table[b]);
      if (b > 0) {
        const SpectralBook& sb = kSpectralBooks[b];
        for (int idx = 0; idx < sb.size; ++idx) {
          const int mod = sb.is_signed ? 2 * sb.lav + 1 : sb.lav + 1;
          const int off = sb.is_signed ? sb.lav : 0;
          int rest = idx;
          // Reads idx as a number in base mod, with the last coefficient in the lowest digit. With
          // is_signed, lav 1 and dim 4, mod is 3 and off is 1: index 40 (1111 in base 3) gives
          // four zeros.
          for (int i = sb.dim - 1; i >= 0; --i) {
            unpacked[b][idx][i] = int8_t(rest % mod - off);
            rest /= mod;
          }
        }
        table[b].unpacked = unpacked[b];
      }
    }
  }
  static void build(const std::vector<Code>& codes, std::vector<HuffEntry>& out, HuffTable& t) {
    int max_len = 0;
    for (const Code& c : codes) max_len = c.len > max_len ? c.len : max_len;
    const int root = max_len < 10 ? max_len : 10;
    out.assign(size_t{1} << root, HuffEntry{0, 0, 0});
    // codes that fit the root table
    for (const Code& c : codes) {
      if (c.len > root) continue;
      // A short code fills every slot that begins with its bits: with root 10, the 3-bit code 101
      // takes slots 640 to 767.
      uint32_t first = c.code << (root - c.len);
      uint32_t n = 1u << (root - c.len);
      for (uint32_t i = 0; i < n; ++i) out[first + i] = HuffEntry{c.value, uint8_t(c.len), 0};
    }
    // longer codes: one sub-table per root prefix
    for (uint32_t prefix = 0; prefix < (1u << root); ++prefix) {
      int sub_max = 0;
      for (const Code& c : codes)
        if (c.len > root && (c.code >> (c.len - root)) == prefix && c.len > sub_max)
          sub_max = c.len;
      if (sub_max == 0) continue;
      const int sub_bits = sub_max - root;
      const size_t start = out.size();
      out.resize(start + (size_t{1} << sub_bits), HuffEntry{0, 0, 0});
      for (const Code& c : codes) {
        if (c.len <= root || (c.code >> (c.len - root)) != prefix) continue;
        const int rest = c.len - root;
        uint32_t low = c.code & ((1u << rest) - 1);
        uint32_t first = low << (sub_bits - rest);
        uint32_t n = 1u << (sub_bits - rest);
        for (uint32_t i = 0; i < n; ++i)
          out[start + first + i] = HuffEntry{c.value, uint8_t(c.len), 0};
      }
      // A link has length 0 and the sub-table's start as its value; a leaf carries the full code
      // length.
      out[prefix] = HuffEntry{int32_t(start), 0, uint8_t(sub_bits)};
    }
    // Taken last, because the resizes above can move the entries.
    t.entries = out.data();
    t.root_bits = root;
    t.max_len = max_len;
  }
};

}  // namespace

const HuffTable* huff_tables() {
  static const Tables tables;
  return tables.table;
}

namespace {
const HuffTable* const g_tables = huff_tables();
}

int huff_decode(BitReader& br, int book) { return huff_decode_table(br, g_tables[book]); }

}  // namespace kvl_aacdec

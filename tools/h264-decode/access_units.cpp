/*
 * Cuts an H.264 byte stream into pieces that each hold one coded picture and the units leading up
 * to it. SplitAccessUnits first finds the start codes, then walks the units in stream order and
 * keeps the latest parameter sets by id, because a slice header can be read only with the sets it
 * names. Each slice is compared with the last primary slice, and a difference opens a new piece.
 * Reader delivers the header bits and flags a read past the end. The pieces are offsets into the
 * caller's buffer; no payload is returned.
 */
#include "tools/h264-decode/access_units.h"

#include <optional>

namespace zeph::h264tool {
namespace {

// Reads the few header fields of a unit; the payload is unescaped only as far as they reach.
struct Reader {
  const uint8_t* in;
  size_t left;
  // Run of zero bytes just read. It persists between calls of More, so an escape split over two
  // calls is still dropped: 00 00 03 01 becomes 00 00 01.
  int zeros = 0;
  std::vector<uint8_t> rbsp;
  size_t pos = 0;
  // Sticky: a read past the end sets it and yields 0, so a parser can test it once after a whole
  // run of reads.
  bool bad = false;

  Reader(const uint8_t* p, size_t n) : in(p), left(n) {}
  // Unescapes payload until the bit at pos is there or the payload ends.
  void More() {
    while (pos >= rbsp.size() * 8 && left > 0) {
      const uint8_t b = *in++;
      --left;
      if (zeros >= 2 && b == 3) {
        zeros = 0;
        continue;
      }
      zeros = b == 0 ? zeros + 1 : 0;
      rbsp.push_back(b);
    }
  }
  uint32_t Bit() {
    if (pos >= rbsp.size() * 8) More();
    if (pos >= rbsp.size() * 8) {
      bad = true;
      return 0;
    }
    const uint32_t b = (rbsp[pos >> 3] >> (7 - (pos & 7))) & 1;
    ++pos;
    return b;
  }
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }
  // Exp-Golomb code: lz zeros, a one, then lz more bits. For 00101, lz is 2 and the last bits are
  // 01, so the value is 3 + 1 = 4. Stopping at 31 zeros keeps the result within 32 bits.
  uint32_t Ue() {
    int lz = 0;
    while (!Bit()) {
      if (++lz > 31 || bad) {
        bad = true;
        return 0;
      }
    }
    return static_cast<uint32_t>((uint64_t(1) << lz) - 1 + Bits(lz));
  }
  // Maps 1, 2, 3, 4 to 1, -1, 2, -2: odd codes are positive, even ones zero or negative.
  int32_t Se() {
    const uint32_t k = Ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
};

struct SpsInfo {
  int log2_max_frame_num = 4;
  int poc_type = 0;
  int log2_max_poc_lsb = 4;
  bool delta_always_zero = false;
  bool frame_mbs_only = true;
};
struct PpsInfo {
  int sps_id = 0;
  bool pic_order_present = false;
  bool redundant_present = false;
};

struct SliceInfo {
  int first_mb = 0;
  int pps_id = 0;
  int frame_num = 0;
  int nal_ref_idc = 0;
  bool idr = false;
  int idr_pic_id = 0;
  int poc_lsb = 0, delta_bottom = 0, delta0 = 0, delta1 = 0;
  bool field = false, bottom = false;
  bool parsed = false;
};

std::optional<SpsInfo> ParseSps(Reader& r, uint32_t* id) {
  SpsInfo s;
  const uint32_t profile = r.Bits(8);
  r.Bits(16);
  *id = r.Ue();
  // The caller uses the id as an index into an array of 32.
  if (*id > 31) return std::nullopt;
  // Only these profiles carry the chroma and bit depth fields here. Reading them for another
  // profile, or missing them, would shift every later field.
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 ||
      profile == 83 || profile == 86 || profile == 118 || profile == 128) {
    const uint32_t chroma = r.Ue();
    if (chroma == 3) r.Bit();
    r.Ue();
    r.Ue();
    r.Bit();
    if (r.Bit()) return std::nullopt;  // scaling matrices: not needed to split pictures
  }
  s.log2_max_frame_num = static_cast<int>(r.Ue()) + 4;
  s.poc_type = static_cast<int>(r.Ue());
  if (s.poc_type == 0) {
    s.log2_max_poc_lsb = static_cast<int>(r.Ue()) + 4;
  } else if (s.poc_type == 1) {
    s.delta_always_zero = r.Bit();
    r.Se();
    r.Se();
    const uint32_t n = r.Ue();
    // The count comes from the stream and can be huge; testing bad ends the loop once the data
    // runs out.
    for (uint32_t i = 0; i < n && !r.bad; ++i) r.Se();
  }
  r.Ue();
  r.Bit();
  r.Ue();
  r.Ue();
  s.frame_mbs_only = r.Bit();
  if (r.bad || s.log2_max_frame_num > 16 || s.log2_max_poc_lsb > 16) return std::nullopt;
  return s;
}

}  // namespace

std::vector<AccessUnit> SplitAccessUnits(const uint8_t* data, size_t size) {
  // NAL unit positions: start of the start code and of the header byte.
  struct Nal {
    size_t start, header, end;
  };
  std::vector<Nal> nals;
  size_t i = 0;
  while (i + 3 <= size) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      size_t start = i;
      // Zeros before the start code are counted to it, but never past the previous unit's header.
      // With 00 00 00 01 at offset 10 the match is at 11, start moves back to 10 and header is 14.
      while (start > 0 && data[start - 1] == 0 && (nals.empty() || start - 1 >= nals.back().header))
        --start;
      if (!nals.empty()) nals.back().end = start;
      // The end is provisional and is pulled back when another start code follows.
      nals.push_back({start, i + 3, size});
      i += 3;
    } else {
      ++i;
    }
  }
  SpsInfo sps[32];
  bool have_sps[32] = {false};
  PpsInfo pps[256];
  bool have_pps[256] = {false};
  std::vector<AccessUnit> aus;
  bool au_has_vcl = false;
  SliceInfo prev;
  auto begin_au = [&](size_t at) {
    if (!aus.empty()) aus.back().size = at - aus.back().offset;
    aus.push_back({at, 0});
    au_has_vcl = false;
  };
  for (const Nal& n : nals) {
    // A start code at the very end of the data has no header byte to read.
    if (n.header >= n.end) continue;
    const int type = data[n.header] & 0x1f;
    const int ref_idc = (data[n.header] >> 5) & 3;
    Reader r(data + n.header + 1, n.end - n.header - 1);
    if (type == 7) {
      uint32_t id = 0;
      if (auto s = ParseSps(r, &id)) {
        sps[id] = *s;
        have_sps[id] = true;
      }
    } else if (type == 8) {
      const uint32_t id = r.Ue(), sid = r.Ue();
      if (id < 256 && sid < 32) {
        PpsInfo p;
        p.sps_id = static_cast<int>(sid);
        r.Bit();
        p.pic_order_present = r.Bit();
        const uint32_t groups = r.Ue();
        if (groups == 0 && !r.bad) {
          r.Ue();
          r.Ue();
          r.Bits(3);
          r.Se();
          r.Se();
          r.Se();
          r.Bit();
          r.Bit();
          p.redundant_present = r.Bit();
        }
        if (!r.bad) {
          pps[id] = p;
          have_pps[id] = true;
        }
      }
    }
    const bool vcl = type == 1 || type == 5;
    if (!vcl) {
      // After a slice, these types can only lead up to the next picture. begin_au clears
      // au_has_vcl, so a run of them followed by a slice opens just one access unit.
      if (aus.empty() || (au_has_vcl && ((type >= 6 && type <= 9) || (type >= 14 && type <= 18))))
        begin_au(n.start);
      continue;
    }
    SliceInfo s;
    s.nal_ref_idc = ref_idc;
    s.idr = type == 5;
    s.first_mb = static_cast<int>(r.Ue());
    r.Ue();
    s.pps_id = static_cast<int>(r.Ue());
    int redundant = 0;
    // The width of frame_num and the presence of later fields depend on both sets. Without them
    // parsed stays false and only first_mb is used.
    if (s.pps_id < 256 && have_pps[s.pps_id] && have_sps[pps[s.pps_id].sps_id]) {
      const PpsInfo& p = pps[s.pps_id];
      const SpsInfo& q = sps[p.sps_id];
      s.frame_num = static_cast<int>(r.Bits(q.log2_max_frame_num));
      if (!q.frame_mbs_only) {
        s.field = r.Bit();
        if (s.field) s.bottom = r.Bit();
      }
      if (s.idr) s.idr_pic_id = static_cast<int>(r.Ue());
      if (q.poc_type == 0) {
        s.poc_lsb = static_cast<int>(r.Bits(q.log2_max_poc_lsb));
        if (p.pic_order_present && !s.field) s.delta_bottom = r.Se();
      } else if (q.poc_type == 1 && !q.delta_always_zero) {
        s.delta0 = r.Se();
        if (p.pic_order_present && !s.field) s.delta1 = r.Se();
      }
      if (p.redundant_present) redundant = static_cast<int>(r.Ue());
      s.parsed = !r.bad;
    }
    // Leaving before prev is updated keeps the next slice compared with a primary one.
    if (redundant > 0) continue;  // stays in the access unit of its primary picture
    bool new_picture = !au_has_vcl;
    if (au_has_vcl) {
      if (!s.parsed || !prev.parsed) {
        // Without two readable headers, a slice starting at macroblock 0 is taken as the start of
        // a picture.
        new_picture = s.first_mb == 0;
      } else {
        // Fields absent from a header stay 0 and so compare equal. nal_ref_idc matters only as
        // zero or not: 3 and 1 can share a picture, 0 and 1 cannot. idr_pic_id separates two IDR
        // pictures in a row.
        new_picture = s.frame_num != prev.frame_num || s.pps_id != prev.pps_id ||
                      s.field != prev.field || s.bottom != prev.bottom ||
                      (s.nal_ref_idc == 0) != (prev.nal_ref_idc == 0) || s.idr != prev.idr ||
                      (s.idr && prev.idr && s.idr_pic_id != prev.idr_pic_id) ||
                      s.poc_lsb != prev.poc_lsb || s.delta_bottom != prev.delta_bottom ||
                      s.delta0 != prev.delta0 || s.delta1 != prev.delta1;
      }
    }
    // The first slice after leading units joins the access unit they opened.
    if (new_picture && au_has_vcl) begin_au(n.start);
    if (aus.empty()) begin_au(n.start);
    au_has_vcl = true;
    prev = s;
  }
  // The last access unit has no successor to close it, so it runs to the end of the data.
  if (!aus.empty()) aus.back().size = size - aus.back().offset;
  return aus;
}

}  // namespace zeph::h264tool

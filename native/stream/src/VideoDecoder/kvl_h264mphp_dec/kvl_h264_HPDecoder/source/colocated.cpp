// Co-located data for direct prediction of a B slice: the co-located picture,
// the block of it that each 4x4 block of the current picture uses, and the
// temporal distance scale factors.
#include <algorithm>
#include <cstdlib>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/workspace.h"

namespace kvl_h264hp {

namespace {

enum CodingStruct { kFld, kFrm, kAfrm };

// Every structure other than kFrame counts as a field, whatever its mbaffFlag says, so Map tells
// apart only field, plain frame and MBAFF frame.
CodingStruct StructOf(const StorablePicture* p) {
  if (p->structure != kFrame) return kFld;
  return p->mbaffFlag ? kAfrm : kFrm;
}

// An address outside the recorded flags, or a picture with none recorded, counts as frame coded,
// so Map can ask without checking ranges first.
int32_t FieldDecoded(const StorablePicture* col, int32_t mbAddr) {
  const auto& f = col->side.fieldDecoded;
  if (mbAddr < 0 || static_cast<size_t>(mbAddr) >= f.size()) return 0;
  return f[static_cast<size_t>(mbAddr)] ? 1 : 0;
}

int32_t Clip3(int32_t lo, int32_t hi, int32_t v) { return std::min(hi, std::max(lo, v)); }

// Position of the current picture between its two references, in units of 1/256. With POCs 0, 4
// and 8, tb is 4 and td is 8, tx is 16388 / 8 = 2048, and (8192 + 32) >> 6 gives 128, which is
// half way.
int32_t DistScaleFactor(int32_t currPoc, int32_t poc0, int32_t poc1) {
  const int32_t tb = Clip3(-128, 127, currPoc - poc0);
  const int32_t td = Clip3(-128, 127, poc1 - poc0);
  // Equal reference POCs would divide by zero below, so they get the marker value instead.
  if (td == 0) return kDistScaleNone;
  const int32_t tx = (16384 + std::abs(td / 2)) / td;
  return Clip3(-1024, 1023, (tb * tx + 32) >> 6);
}

struct Mapper {
  const StorablePicture* cur;
  const StorablePicture* R;  // list 1 entry 0
  int32_t W;
  bool topNearer;  // the top field of R is nearer in POC than its bottom field

  // Block of colPic (index 16 * mbAddrCol + 4 * (yM / 4) + xCol / 4) for the
  // block at (xCol, yCol) of macroblock mbAddr; fieldMb for MBAFF field macroblocks.
  int32_t Map(const StorablePicture* col, int32_t mbAddr, int32_t xCol, int32_t yCol,
              bool fieldMb) const {
    const CodingStruct cs = StructOf(cur);
    const CodingStruct colS = StructOf(col);
    int32_t addr = mbAddr, yM = yCol;
    if (cs == kFld) {
      if (colS == kFrm) {
        // One field macroblock covers two frame macroblocks, one above the other, and yCol picks
        // the upper or lower. With W = 10, field address 13 (row 1, column 3) and yCol 12 give 20
        // + 3 + 10 = 33, in row 3, and yM = 24 % 16 = 8.
        addr = 2 * W * (mbAddr / W) + (mbAddr % W) + W * (yCol / 8);
        yM = (2 * yCol) % 16;
      } else if (colS == kAfrm) {
        if (!FieldDecoded(col, 2 * mbAddr)) {
          addr = 2 * mbAddr + yCol / 8;
          yM = (2 * yCol) % 16;
        } else {
          // In a field pair the macroblock of the current field's own parity is used, at an
          // unchanged yM.
          addr = 2 * mbAddr + (cur->structure == kBottomField ? 1 : 0);
        }
      }
    } else if (cs == kFrm) {
      if (colS == kFld) {
        // The reverse of the field-to-frame case: two frame rows share one field row. With W = 10,
        // address 33 and yCol 12 give 10 + 3 = 13 and yM = 8 + 4 = 12, since row 3 is the lower
        // one of its two.
        addr = W * (mbAddr / (2 * W)) + mbAddr % W;
        yM = 8 * ((mbAddr / W) % 2) + 4 * (yCol / 8);
      }
    } else if (!fieldMb) {
      if (colS == kFld) {
        // MBAFF numbers macroblocks pair by pair, so half the address is the pair's index, which
        // is also the field macroblock's address.
        addr = mbAddr / 2;
        yM = 8 * (mbAddr % 2) + 4 * (yCol / 8);
      } else if (FieldDecoded(col, mbAddr)) {
        addr = 2 * (mbAddr / 2) + (topNearer ? 0 : 1);
        yM = 8 * (mbAddr % 2) + 4 * (yCol / 8);
      }
    } else {
      if (colS == kFld) {
        addr = mbAddr / 2;
      } else if (!FieldDecoded(col, mbAddr)) {
        addr = 2 * (mbAddr / 2) + yCol / 8;
        yM = (2 * yCol) % 16;
      }
    }
    // The clamp keeps the index inside the co-located picture even when the two pictures differ in
    // size.
    addr = std::max(0, std::min(addr, std::max(0, col->numMbs - 1)));
    return 16 * addr + 4 * (yM / 4) + xCol / 4;
  }
};

}  // namespace

// Without a list 1 entry 0 the co-located pointers are left null, and the block maps and scale
// factors keep their earlier contents.
void ComputeColocated(StorablePicture* picture, DecodeParam* param) {
  if (!picture || !param || !param->currentSlice) return;
  ColocatedParams& c = param->colocated;
  c.picture = c.topField = c.bottomField = nullptr;
  RefListSet& refs = param->currentSlice->refs;
  StorablePicture* R = refs.list[1][0];
  if (!R) return;
  const StorablePicture* cur = picture;

  // The co-located picture.
  int32_t topPoc = R->top_poc, bottomPoc = R->bottom_poc;
  if (cur->structure != kFrame) {
    c.picture = R->codedAsFrame && R->frame ? R->frame : R;
  } else if (R->codedAsFrame || !R->topField || !R->bottomField) {
    c.picture = R;
  } else {
    topPoc = R->topField->poc;
    bottomPoc = R->bottomField->poc;
    // A tie selects the bottom field, because the comparison is strict.
    const bool top = std::abs(topPoc - cur->poc) < std::abs(bottomPoc - cur->poc);
    c.picture = top ? R->topField : R->bottomField;
    if (cur->mbaffFlag) {
      c.topField = R->topField;
      c.bottomField = R->bottomField;
    }
  }
  const bool topNearer = std::abs(topPoc - cur->poc) < std::abs(bottomPoc - cur->poc);

  // Block maps: 0 for the picture (frame macroblocks of MBAFF), 1 for MBAFF field macroblocks.
  const Mapper m{cur, R, cur->widthInMbs, topNearer};
  const bool direct8x8 = !param->sps || param->sps->direct_8x8_inference_flag;
  const size_t blocks = static_cast<size_t>(std::max(0, cur->numMbs)) * 16;
  const ColocatedParams::MapSource source{cur,           c.picture, c.topField,
                                          c.bottomField, topNearer, direct8x8};
  // The maps depend on the pictures and flags gathered in the key, so consecutive slices with an
  // equal key reuse them. The scale factors below depend on the slice's lists and are computed
  // each time.
  const bool sameMaps = c.mapsValid && c.mapSource == source;
  c.mapsValid = true;
  c.mapSource = source;
  for (int map = 0; !sameMaps && map < (cur->mbaffFlag && cur->structure == kFrame ? 2 : 1);
       ++map) {
    std::vector<int32_t>& out = c.indexMap[map];
    if (out.size() < blocks) continue;  // made for a smaller picture
    for (int32_t mb = 0; mb < cur->numMbs; ++mb) {
      const StorablePicture* col = c.picture;
      // In an MBAFF field pair the odd address is the bottom field macroblock, so it reads the
      // bottom field.
      if (map == 1 && c.topField) col = (mb & 1) ? c.bottomField : c.topField;
      for (int32_t by = 0; by < 4; ++by) {
        for (int32_t bx = 0; bx < 4; ++bx) {
          // With direct_8x8_inference the corner block of each 8x8 block is used.
          int32_t xCol = 4 * bx, yCol = 4 * by;
          if (direct8x8) {
            // Columns 0 and 1 become 0, and columns 2 and 3 become 12, so each 8x8 block shares
            // one outer corner.
            xCol = (bx / 2) * 12;
            yCol = (by / 2) * 12;
          }
          out[static_cast<size_t>(16 * mb + 4 * by + bx)] = m.Map(col, mb, xCol, yCol, map == 1);
        }
      }
    }
  }

  // Temporal direct scale factors per list-0 entry.
  auto fill = [&](int32_t table, int32_t list0, int32_t list1, int32_t currPoc) {
    const StorablePicture* l1 = refs.list[list1][0];
    // All 64 entries are reset first, so entries beyond the list's size or without a picture do
    // not keep a factor from an earlier slice.
    for (int32_t i = 0; i < 64; ++i) param->distScaleFactor[table][i] = kDistScaleNone;
    if (!l1) return;
    for (int32_t i = 0; i < std::min(refs.size[list0], kRefListEntries); ++i) {
      const StorablePicture* l0 = refs.list[list0][i];
      if (l0) param->distScaleFactor[table][i] = DistScaleFactor(currPoc, l0->poc, l1->poc);
    }
  };
  fill(0, 0, 1, cur->poc);
  // Field macroblocks of an MBAFF frame use lists 2 and 3 for the top field and 4 and 5 for the
  // bottom one, each with that field's own POC.
  if (cur->mbaffFlag && cur->structure == kFrame) {
    fill(1, 2, 3, cur->top_poc);
    fill(2, 4, 5, cur->bottom_poc);
  }
}

}  // namespace kvl_h264hp

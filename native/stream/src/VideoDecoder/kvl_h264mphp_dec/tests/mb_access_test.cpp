// Neighbouring macroblocks of frames and MBAFF frames: which macroblock holds
// a location next to the current one, and at which of its lines.
#include <gtest/gtest.h>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/macroblock.h"

namespace {

using namespace kvl_h264hp;

// A picture of 3 x 2 macroblocks (or pairs), all in slice 0.
PictureWork Picture(bool mbaff) {
  PictureWork w;
  w.widthInMbs = 3;
  w.heightInMbs = mbaff ? 4 : 2;
  w.mbaff = mbaff;
  w.mbs.resize(size_t(w.widthInMbs) * w.heightInMbs);
  for (size_t i = 0; i < w.mbs.size(); ++i) {
    w.mbs[i].mbAddr = static_cast<int32_t>(i);
    const size_t unit = mbaff ? i / 2 : i;
    w.mbs[i].posX = static_cast<int32_t>(unit % 3) * 16;
    w.mbs[i].posY = static_cast<int32_t>(unit / 3) * (mbaff ? 32 : 16) + (mbaff && i % 2 ? 16 : 0);
    w.mbs[i].sliceNum = 0;
  }
  return w;
}

int AddrOf(const PictureWork& w, const MacroblockRecord* m) {
  return m ? static_cast<int>(m - w.mbs.data()) : -1;
}

TEST(Neighbours, FramesAtPictureAndSliceEdges) {
  PictureWork w = Picture(false);
  struct Case {
    int addr;
    int a, b, c, d;  // addresses, -1 unavailable
  } cases[] = {
      {0, -1, -1, -1, -1},                     // the first macroblock has none
      {1, 0, -1, -1, -1},  {3, -1, 0, 1, -1},  // left edge: no A, no D
      {4, 3, 1, 2, 0},     {5, 4, 2, -1, 1},   // right edge: no C
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    const MacroblockRecord& mb = w.mbs[size_t(c.addr)];
    EXPECT_EQ(AddrOf(w, LeftMb(w, mb)), c.a);
    EXPECT_EQ(AddrOf(w, UpMb(w, mb)), c.b);
    EXPECT_EQ(AddrOf(w, NeighbourCorner(w, mb, true)), c.c);
    EXPECT_EQ(AddrOf(w, NeighbourCorner(w, mb, false)), c.d);
  }
  // A macroblock of another slice is not available, though inside the picture.
  w.mbs[1].sliceNum = 1;
  const MacroblockRecord& mb = w.mbs[4];
  EXPECT_EQ(AddrOf(w, UpMb(w, mb)), -1);
  EXPECT_EQ(AddrOf(w, NeighbourCorner(w, mb, false)), 0);
}

// The rows of the standard's table of neighbouring locations in MBAFF frames:
// the current pair 4 (second row, middle), its neighbouring pairs all frame or
// all field coded. Left locations (-1, yN), above (0, -1), the corners
// (16, -1) and (-1, -1).
TEST(Neighbours, MbaffLocationsFollowTheFrameAndFieldStates) {
  struct Case {
    bool field, bottom, nbField;
    int xN, yN;
    int addr, yM;  // addr -1: not available; yM -1: not checked
  } cases[] = {
      // Frame top macroblock.
      {false, false, false, -1, 5, 6, 5},
      {false, false, true, -1, 4, 6, 2},
      {false, false, true, -1, 5, 7, 2},
      {false, false, false, 0, -1, 3, 15},
      {false, false, true, 0, -1, 3, 15},
      {false, false, true, 16, -1, 5, -1},
      {false, false, true, -1, -1, 1, -1},
      // Frame bottom macroblock: above is the top of its own pair, nothing above right.
      {false, true, false, -1, 5, 7, 5},
      {false, true, true, -1, 4, 6, 10},
      {false, true, true, -1, 15, 7, 15},
      {false, true, true, 0, -1, 8, 15},
      {false, true, true, 16, -1, -1, -1},
      {false, true, false, -1, -1, 6, -1},
      {false, true, true, -1, -1, 7, -1},
      // Field top macroblock.
      {true, false, false, -1, 3, 6, 6},
      {true, false, false, -1, 12, 7, 8},
      {true, false, true, -1, 12, 6, 12},
      {true, false, false, 0, -1, 3, 14},
      {true, false, true, 0, -1, 2, 15},
      {true, false, false, 16, -1, 5, -1},
      {true, false, true, 16, -1, 4, -1},
      {true, false, false, -1, -1, 1, -1},
      {true, false, true, -1, -1, 0, -1},
      // Field bottom macroblock.
      {true, true, false, -1, 3, 6, 7},
      {true, true, false, -1, 12, 7, 9},
      {true, true, true, -1, 12, 7, 12},
      {true, true, false, 0, -1, 3, 15},
      {true, true, true, 0, -1, 3, 15},
      {true, true, true, 16, -1, 5, -1},
      {true, true, false, -1, -1, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "field " << c.field << " bottom " << c.bottom << " neighbours field "
                 << c.nbField << " at " << c.xN << "," << c.yN);
    PictureWork w = Picture(true);
    for (MacroblockRecord& m : w.mbs) m.isFieldMb = c.nbField;
    w.mbs[8].isFieldMb = w.mbs[9].isFieldMb = c.field;
    const MacroblockRecord& mb = w.mbs[c.bottom ? 9 : 8];
    int yM = -1;
    const MacroblockRecord* n = nullptr;
    if (c.xN > 15) {
      n = NeighbourCorner(w, mb, true);
    } else if (c.xN < 0 && c.yN < 0) {
      n = NeighbourCorner(w, mb, false);
    } else {
      n = NeighbourLoc(w, mb, c.xN, c.yN, 16, &yM);
    }
    EXPECT_EQ(AddrOf(w, n), c.addr);
    if (c.yM >= 0) {
      EXPECT_EQ(yM, c.yM);
    }
  }
}

// A pair of another slice is not available; the top macroblock of the pair
// stays available to the frame bottom macroblock.
TEST(Neighbours, MbaffPairsOfAnotherSlice) {
  PictureWork w = Picture(true);
  for (int a : {0, 1, 2, 3, 4, 5, 6, 7}) w.mbs[size_t(a)].sliceNum = 1;
  const MacroblockRecord& bottom = w.mbs[9];
  int yM = 0;
  EXPECT_EQ(AddrOf(w, NeighbourLoc(w, bottom, -1, 0, 16, &yM)), -1);
  EXPECT_EQ(AddrOf(w, NeighbourLoc(w, bottom, 0, -1, 16, &yM)), 8);
  EXPECT_EQ(AddrOf(w, NeighbourCorner(w, bottom, false)), -1);
  EXPECT_EQ(AddrOf(w, UpMb(w, w.mbs[8])), -1);
}

}  // namespace

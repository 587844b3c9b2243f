#!/usr/bin/env python3
"""Writes a small interlaced MPEG-2 stream made of field pictures.

Usage: gen_field_pictures.py OUT.m2v [WIDTH HEIGHT]

Frame 0 is an I top field with a P bottom field predicted from it; the following frames are
P field pairs with zero vectors whose field selects alternate (so the second field also reads
the first field of its own frame); the last frame is coded bottom field first. Intra
macroblocks carry a DC level and one AC coefficient per block; some P macroblocks carry a
small residual. No encoder at hand writes field pictures, so a decoder's result on this stream
is checked against another decoder.
"""
import sys


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, width):
        for i in range(width - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                self.acc = 0
                self.n = 0

    def code(self, s):
        for ch in s.replace(" ", ""):
            self.put(1 if ch == "1" else 0, 1)

    def align(self):
        while self.n:
            self.put(0, 1)

    def start(self, code):
        self.align()
        self.out += bytes([0, 0, 1, code])


DC_LUMA = ["100", "00", "01", "101", "110", "1110", "11110", "111110", "1111110"]
DC_CHROMA = ["00", "01", "10", "110", "1110", "11110", "111110", "1111110", "11111110"]


def put_dc(b, diff, luma):
    size = abs(diff).bit_length()
    b.code((DC_LUMA if luma else DC_CHROMA)[size])
    if size:
        b.put(diff if diff > 0 else diff + (1 << size) - 1, size)


def sequence(b, w, h):
    b.start(0xB3)
    b.put(w & 0xFFF, 12)
    b.put(h & 0xFFF, 12)
    b.put(2, 4)  # 4:3
    b.put(4, 4)  # 29.97 Hz
    b.put(5000, 18)
    b.put(1, 1)
    b.put(112, 10)
    b.put(0, 1)
    b.put(0, 1)  # default intra matrix
    b.put(0, 1)  # default non-intra matrix
    b.start(0xB5)
    b.put(1, 4)  # sequence extension
    b.put(0x48, 8)  # main profile, main level
    b.put(0, 1)  # interlaced
    b.put(1, 2)  # 4:2:0
    b.put(0, 2)
    b.put(0, 2)
    b.put(0, 12)
    b.put(1, 1)
    b.put(0, 8)
    b.put(0, 1)  # low_delay
    b.put(0, 2)
    b.put(0, 5)


def gop(b):
    b.start(0xB8)
    b.put(0, 1)
    b.put(0, 5)
    b.put(0, 6)
    b.put(1, 1)
    b.put(0, 6)
    b.put(0, 6)
    b.put(1, 1)  # closed_gop
    b.put(0, 1)


def picture(b, tref, ptype, structure):
    b.start(0x00)
    b.put(tref, 10)
    b.put(ptype, 3)
    b.put(0xFFFF, 16)
    if ptype == 2:
        b.put(0, 1)
        b.put(7, 3)
    b.put(0, 1)  # extra_bit_picture
    b.start(0xB5)
    b.put(8, 4)  # picture coding extension
    fwd = 1 if ptype == 2 else 15
    for v in (fwd, fwd, 15, 15):
        b.put(v, 4)
    b.put(0, 2)  # intra_dc_precision 8 bits
    b.put(structure, 2)
    b.put(0, 1)  # top_field_first
    b.put(0, 1)  # frame_pred_frame_dct
    b.put(0, 1)  # concealment_motion_vectors
    b.put(0, 1)  # q_scale_type
    b.put(0, 1)  # intra_vlc_format
    b.put(0, 1)  # alternate_scan
    b.put(0, 1)  # repeat_first_field
    b.put(0, 1)  # chroma_420_type
    b.put(0, 1)  # progressive_frame
    b.put(0, 1)  # composite_display_flag


def slices(b, mbw, mbh_field, ptype, structure, frame_no):
    for row in range(mbh_field):
        b.start(row + 1)
        b.put(8, 5)  # quantiser_scale_code
        b.put(0, 1)
        pred = [128, 128, 128]
        for col in range(mbw):
            b.code("1")  # macroblock_address_increment 1
            if ptype == 1:
                b.code("1")  # intra
                for blk in range(6):
                    cc = 0 if blk < 4 else (blk & 1) + 1
                    if cc == 0:
                        level = (40 + 11 * col + 23 * row + 17 * blk + 60 * (structure == 2)) % 200 + 20
                    else:
                        level = (100 + 9 * col * cc + 13 * row + 30 * (structure == 2)) % 120 + 60
                    put_dc(b, level - pred[cc], cc == 0)
                    pred[cc] = level
                    # one AC coefficient: run 0 level 1 ("11s") or run 1 level 1 ("011s")
                    b.code("11" if (col + blk) % 2 else "011")
                    b.put((col + row + blk) & 1, 1)
                    b.code("10")  # end of block
            else:
                coded = (col + row + frame_no) % 3 == 0
                b.code("1" if coded else "001")  # MC coded / MC not coded
                b.code("01")  # field motion
                # The first frame has no earlier reference: its bottom field reads its top field.
                select = 0 if frame_no == 0 else (col + row + frame_no) & 1
                b.put(select, 1)  # motion_vertical_field_select
                b.code("1")  # motion_code 0 (horizontal)
                b.code("1")  # motion_code 0 (vertical)
                if coded:
                    b.code("111")  # coded_block_pattern 60: the four luma blocks
                    for blk in range(4):
                        b.code("1")  # first coefficient, run 0 level 1
                        b.put((col + blk + frame_no) & 1, 1)
                        b.code("10")


def main():
    out = sys.argv[1]
    w = int(sys.argv[2]) if len(sys.argv) > 2 else 128
    h = int(sys.argv[3]) if len(sys.argv) > 3 else 96
    mbw = (w + 15) // 16
    mbh_field = (h + 31) // 32
    b = Bits()
    sequence(b, w, h)
    gop(b)
    # (temporal_reference, [(type, structure), (type, structure)]) per frame
    frames = [(0, [(1, 1), (2, 2)]), (1, [(2, 1), (2, 2)]), (2, [(2, 1), (2, 2)]),
              (3, [(2, 2), (2, 1)])]
    for n, fields in frames:
        for ptype, structure in fields:
            picture(b, n, ptype, structure)
            slices(b, mbw, mbh_field, ptype, structure, n)
    b.start(0xB7)
    with open(out, "wb") as f:
        f.write(bytes(b.out))


if __name__ == "__main__":
    main()

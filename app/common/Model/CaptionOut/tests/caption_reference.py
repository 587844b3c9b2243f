#!/usr/bin/env python3
"""Draws caption fields with Pillow from caption-dump --detail's cells and compares them with the
caption view's pictures, cell by cell.

    caption_reference.py FOLDER FONT

FOLDER holds N.txt (one field of caption-dump --detail: its "field" line and its "char" and
"drcs" lines) and N.png (the view's picture of that field) for N = 0, 1, ... Each character's
cell is filled with its background, and its glyph is drawn from FONT at the font size the
caption rules give (the dot width for normal-size text of 20 dots or more, else 72), directly
into its glyph box or, at any other size, into a square of that size scaled into the box; the
glyph is filled and stroked 0.5 wide, over hemming (the glyph stroked 2 wide in the ornament's
colour) where the character has it.
For each cell: the ink (pixels that differ from the background) of the two pictures must overlap
by at least 0.8 of their union (IoU), and every pixel away from both inks must be the background
(but for the rounding of the PNG's straight alpha). Cells of DRCS characters
and of characters the font lacks are left out. Prints one JSON object: counts and failures.
"""
import json
import os
import re
import struct
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

CHAR = re.compile(
    r"  char (-?\d+),(-?\d+) size=(\d+) cell=(\d+)x(\d+) glyph=(-?\d+),(-?\d+),(\d+)x(\d+) "
    r"dot=(\d+)x(\d+) fg=([0-9a-f]{8}) bg=([0-9a-f]{8})( flashing)?( underline)?"
    r"(?: ornament=(\d+):([0-9a-f]{8}))?: (.*)$")
FIELD = re.compile(r"field \S+ plane=\d+x\d+(?: vertical)? display=(\d+)x(\d+)@")
DRCS = re.compile(r"  drcs (-?\d+),(-?\d+) ")

fonts = {}


def font(path, size):
    if size not in fonts:
        fonts[size] = ImageFont.truetype(path, size)
    return fonts[size]


def rgba(hex8):
    return tuple(int(hex8[i:i + 2], 16) for i in (0, 2, 4, 6))


def tolerance(c):
    """How far a straight colour may move through premultiplication and back."""
    return 0 if c[3] in (0, 255) else 255 // c[3] + 1


ascender = {}


def ascent_per_size(path):
    """The font's ascender ('hhea') over its units per em ('head'), read from the file."""
    if path not in ascender:
        data = open(path, "rb").read()
        tables = {}
        for i in range(struct.unpack(">H", data[4:6])[0]):
            tag, _, offset, _ = struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i])
            tables[tag] = offset
        units = struct.unpack(">H", data[tables[b"head"] + 18:tables[b"head"] + 20])[0]
        rise = struct.unpack(">h", data[tables[b"hhea"] + 4:tables[b"hhea"] + 6])[0]
        ascender[path] = rise / units
    return ascender[path]


masks = {}


def glyph_mask(path, text, box_w, box_h, size, direct, stroke):
    key = (text, box_w, box_h, size, direct, stroke)
    if key not in masks:
        masks[key] = draw_glyph(path, text, box_w, box_h, size, direct, stroke)
    return masks[key]


def draw_glyph(path, text, box_w, box_h, size, direct, stroke):
    """The glyph's coverage in its box, its ascent line at the top, its outline widened by
    stroke pixels (of the font size) on each side: drawn four times as large, where the stroke is
    a whole number of pixels, and reduced by averaging."""
    k = 4
    f = font(path, size * k)
    ascent = ascent_per_size(path) * size * k
    w, h = (box_w, box_h) if direct else (size, size)
    mask = Image.new("L", (max(w, 1) * k, max(h, 1) * k), 0)
    ImageDraw.Draw(mask).text((0, ascent), text, font=f, fill=255, anchor="ls",
                              stroke_width=round(stroke * k), stroke_fill=255)
    return mask.resize((max(box_w, 1), max(box_h, 1)), Image.BOX)


lacking = {}


def lacks(path, text):
    """True when the font draws the text as its missing-glyph box."""
    if text not in lacking:
        lacking[text] = draws_box(path, text)
    return lacking[text]


def draws_box(path, text):
    f = font(path, 36)
    a = Image.new("L", (60, 60), 0)
    b = Image.new("L", (60, 60), 0)
    ImageDraw.Draw(a).text((5, 5), text, font=f, fill=255)
    ImageDraw.Draw(b).text((5, 5), "\U0010FFFD", font=f, fill=255)
    return ImageChops.difference(a, b).getbbox() is None


def ink_mask(image, bg):
    """Pixels of the cell picture (RGBA) that differ from the background by more than 64."""
    solid = Image.new("RGBA", image.size, bg)
    diff = ImageChops.difference(image, solid)
    bands = [b.point(lambda v: 255 if v > 64 else 0) for b in diff.split()]
    mask = bands[0]
    for b in bands[1:]:
        mask = ImageChops.lighter(mask, b)
    return mask


def count(mask):
    return mask.histogram()[255]


def ink_amount(image, bg):
    """How far each pixel is from the background: its largest channel difference."""
    diff = ImageChops.difference(image, Image.new("RGBA", image.size, bg))
    bands = diff.split()
    amount = bands[0]
    for b in bands[1:]:
        amount = ImageChops.lighter(amount, b)
    return amount


def total(amount):
    return sum(i * n for i, n in enumerate(amount.histogram()))


def main():
    folder, path = sys.argv[1], sys.argv[2]
    result = {"fields": 0, "cells": 0, "skipped": 0, "failures": []}
    n = 0
    while os.path.exists(os.path.join(folder, f"{n}.txt")):
        lines = open(os.path.join(folder, f"{n}.txt"), encoding="utf-8").read().split("\n")
        ours = Image.open(os.path.join(folder, f"{n}.png")).convert("RGBA")
        m = FIELD.match(lines[0])
        W, H = int(m.group(1)), int(m.group(2))
        drcs_at = {(int(d.group(1)), int(d.group(2))) for d in map(DRCS.match, lines) if d}
        reference = Image.new("RGBA", (W, H), (0, 0, 0, 0))
        cells = []
        for line in lines[1:]:
            c = CHAR.match(line)
            if not c:
                continue
            x, y, size, cw, ch, gx, gy, gw, gh, dw, dh = (int(c.group(i)) for i in range(1, 12))
            fg, bg, text = rgba(c.group(12)), rgba(c.group(13)), c.group(18)
            hemming = rgba(c.group(17)) if c.group(16) == "1" else None
            cell = (x, H - y - ch, x + cw, H - y)
            reference.paste(bg, cell)
            skip = (x, y) in drcs_at or text.strip() == "" or lacks(path, text)
            if text.strip():
                single = len(text) == 1 and ord(text) < 0x80
                qualifies = size == 0 or (size == 1 and single)
                s = dw if qualifies and dw >= 20 else 72
                s = max(1, min(s, 256))
                direct = qualifies and s == dw
                top = H - gy - gh
                # Both passes fill and stroke: the hemming with a line 2 wide, the glyph 0.5.
                if hemming:
                    outline = glyph_mask(path, text, gw, gh, s, direct, 1)
                    reference.paste(hemming, (gx, top, gx + gw, top + gh), outline)
                mask = glyph_mask(path, text, gw, gh, s, direct, 0.25)
                reference.paste(fg, (gx, top, gx + gw, top + gh), mask)
            cells.append((cell, bg, skip, text))
        result["fields"] += 1
        for cell, bg, skip, text in cells:
            if skip:
                result["skipped"] += 1
                continue
            result["cells"] += 1
            a = ours.crop(cell)
            b = reference.crop(cell)
            ia, ib = ink_mask(a, bg), ink_mask(b, bg)
            # Ink IoU with one pixel's tolerance: ink of either picture counts as matched where
            # the other has ink within one pixel, since two renderers' thin strokes (one or two
            # pixels wide) may differ by a column of pixels.
            na, nb = count(ia), count(ib)
            grown_a = ia.filter(ImageFilter.MaxFilter(3))
            grown_b = ib.filter(ImageFilter.MaxFilter(3))
            matched = count(ImageChops.darker(ia, grown_b)) + count(ImageChops.darker(ib, grown_a))
            iou = matched / (na + nb) if na + nb else 1.0
            # Away from both inks (2 pixels around them) only the background may be seen: the
            # same colour, but for the rounding of the PNG's straight alpha.
            near = ImageChops.lighter(ia, ib).filter(ImageFilter.MaxFilter(5))
            diff = ImageChops.difference(a, Image.new("RGBA", a.size, bg))
            bands = [band.point(lambda v: 255 if v > tolerance(bg) else 0) for band in diff.split()]
            wrong = bands[0]
            for band in bands[1:]:
                wrong = ImageChops.lighter(wrong, band)
            off = count(ImageChops.subtract(wrong, near))
            if iou < 0.8 or off:
                result["failures"].append(
                    {"field": n, "cell": cell, "text": text, "iou": round(iou, 3), "background_off": off})
        n += 1
    print(json.dumps(result, ensure_ascii=False))


if __name__ == "__main__":
    main()

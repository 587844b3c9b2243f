#!/usr/bin/env python3
"""Draws every field of caption-dump --detail's output with Pillow, as the caption view draws
them (cells filled with their background, glyphs from FONT at the caption rules' size, directly
or from a square scaled into the glyph box, hemming as a one-pixel outline), REPEAT times, and
prints the fields drawn and the processor seconds the drawing took (reading left out).

    caption_draw_pil.py DUMP.txt FONT [REPEAT]
"""
import re
import sys
import time

from PIL import Image, ImageDraw, ImageFont

FIELD = re.compile(r"field \S+ plane=\d+x\d+(?: vertical)? display=(\d+)x(\d+)@")
CHAR = re.compile(
    r"  char (-?\d+),(-?\d+) size=(\d+) cell=(\d+)x(\d+) glyph=(-?\d+),(-?\d+),(\d+)x(\d+) "
    r"dot=(\d+)x(\d+) fg=([0-9a-f]{8}) bg=([0-9a-f]{8})( flashing)?( underline)?"
    r"(?: ornament=(\d+):([0-9a-f]{8}))?: (.*)$")


def rgba(h):
    return tuple(int(h[i:i + 2], 16) for i in (0, 2, 4, 6))


def parse(text):
    fields = []
    for line in text.split("\n"):
        m = FIELD.match(line)
        if m:
            fields.append((int(m.group(1)), int(m.group(2)), []))
            continue
        c = CHAR.match(line)
        if c and fields:
            fields[-1][2].append(c.groups())
    return fields


def main():
    fields = parse(open(sys.argv[1], encoding="utf-8").read())
    path = sys.argv[2]
    repeat = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    fonts = {}

    def font(size):
        if size not in fonts:
            fonts[size] = ImageFont.truetype(path, size)
        return fonts[size]

    start = time.process_time()
    drawn = 0
    for _ in range(repeat):
        for w, h, chars in fields:
            if w <= 0 or h <= 0 or w > 1920 or h > 1080:
                continue
            image = Image.new("RGBA", (w, h), (0, 0, 0, 0))
            for g in chars:
                x, y, size, cw, ch, gx, gy, gw, gh, dw, dh = (int(v) for v in g[:11])
                fg, bg, text = rgba(g[11]), rgba(g[12]), g[17]
                image.paste(bg, (x, h - y - ch, x + cw, h - y))
                if not text.strip():
                    continue
                qualifies = size == 0 or (size == 1 and len(text) == 1 and ord(text) < 0x80)
                s = dw if qualifies and dw >= 20 else 72
                f = font(max(1, min(s, 256)))
                ascent = f.getmetrics()[0]
                top = h - gy - gh
                hemming = rgba(g[16]) if g[15] == "1" else None
                if qualifies and s == dw:
                    draw = ImageDraw.Draw(image)
                    if hemming:
                        draw.text((gx, top + ascent), text, font=f, fill=hemming, anchor="ls",
                                  stroke_width=1, stroke_fill=hemming)
                    draw.text((gx, top + ascent), text, font=f, fill=fg, anchor="ls")
                else:
                    square = Image.new("RGBA", (s, s), (0, 0, 0, 0))
                    draw = ImageDraw.Draw(square)
                    if hemming:
                        draw.text((0, ascent), text, font=f, fill=hemming, anchor="ls",
                                  stroke_width=1, stroke_fill=hemming)
                    draw.text((0, ascent), text, font=f, fill=fg, anchor="ls")
                    scaled = square.resize((max(gw, 1), max(gh, 1)), Image.BILINEAR)
                    image.alpha_composite(scaled, (gx, top))
            drawn += 1
    print(f"fields {len(fields)} drawn {drawn} seconds {time.process_time() - start:.3f}")


if __name__ == "__main__":
    main()

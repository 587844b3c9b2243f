// Drawing helpers over the canvas: the canvas current on this thread, a block run with a canvas
// made current, colours, and one line of text at a point.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "platform/canvas/canvas.h"

// The canvas drawing is directed to on this thread; null when none.
zeph::canvas::Canvas* CurrentCGContext();

// Makes context current on this thread, runs block, and makes the one current before current
// again (none when there was none: a canvas never stays current past the block that drew into
// it).
void CGContextDrawWithBlock(zeph::canvas::Canvas* context, const std::function<void()>& block);

// Components 0 to 1.
zeph::canvas::Color CGColor(double red, double green, double blue, double alpha);
zeph::canvas::Color CGGrayColor(double gray, double alpha);

// The colour as both the fill and the stroke colour.
void CGContextSetFillStrokeColorWithColor(zeph::canvas::Canvas* context,
                                          const zeph::canvas::Color& color);

// What a line of text is drawn with: the font, and a colour of its own (else the canvas's fill
// and stroke colours).
struct TextAttributes {
  zeph::canvas::Font font;
  std::optional<zeph::canvas::Color> foregroundColor;
};

// Draws the UTF-8 text as one line whose baseline starts at (x, y), in the canvas's text mode.
void CGContextDrawText(zeph::canvas::Canvas* context, std::string_view text,
                       const TextAttributes& attributes, double x, double y);

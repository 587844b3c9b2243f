/*
 * Keeps a per-thread pointer to the current canvas, which CGContextDrawWithBlock sets while a
 * block runs and then puts back, so such calls can nest. The colour and text helpers take their
 * canvas as an argument and do not consult the pointer.
 */
#include "app/common/Views/DrawingFunctions.h"

namespace {

thread_local zeph::canvas::Canvas* tCurrent = nullptr;

}  // namespace

zeph::canvas::Canvas* CurrentCGContext() { return tCurrent; }

void CGContextDrawWithBlock(zeph::canvas::Canvas* context, const std::function<void()>& block) {
  zeph::canvas::Canvas* kept = tCurrent;
  // Restoring in a destructor puts the pointer back even when the block throws.
  struct Restore {
    zeph::canvas::Canvas* kept;
    ~Restore() { tCurrent = kept; }
  } restore{kept};
  tCurrent = context;
  if (block) block();
}

zeph::canvas::Color CGColor(double red, double green, double blue, double alpha) {
  return {red, green, blue, alpha};
}

zeph::canvas::Color CGGrayColor(double gray, double alpha) {
  return CGColor(gray, gray, gray, alpha);
}

void CGContextSetFillStrokeColorWithColor(zeph::canvas::Canvas* context,
                                          const zeph::canvas::Color& color) {
  if (!context) return;
  context->setFillColor(color);
  context->setStrokeColor(color);
}

void CGContextDrawText(zeph::canvas::Canvas* context, std::string_view text,
                       const TextAttributes& attributes, double x, double y) {
  if (!context || !attributes.font) return;
  if (attributes.foregroundColor) {
    // Saved so that the text's own colour does not carry over to later drawing; the restore below
    // must keep the same condition.
    context->save();
    CGContextSetFillStrokeColorWithColor(context, *attributes.foregroundColor);
  }
  context->drawText(text, attributes.font, {x, y});
  if (attributes.foregroundColor) context->restore();
}

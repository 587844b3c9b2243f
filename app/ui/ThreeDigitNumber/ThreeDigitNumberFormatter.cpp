/*
 * Refuses over-long text first, then any code unit outside '0' to '9', digits of other scripts
 * included.
 */
#include "ThreeDigitNumberFormatter.h"

namespace zeph::ui {

QValidator::State ThreeDigitNumberFormatter::validate(QString& input, int&) const {
  if (input.size() > kMaxLength) return Invalid;
  for (QChar c : input)
    if (c < u'0' || c > u'9') return Invalid;
  return Acceptable;
}

}  // namespace zeph::ui

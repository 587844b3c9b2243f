// The channel entry field's rule: an edit is accepted only when the whole text is made of the
// digits 0 to 9 and is at most four characters long (three digits and a branch digit); a typed
// or pasted letter or fifth character is refused as the user makes it. The text is the value.
#pragma once

#include <QValidator>

namespace zeph::ui {

class ThreeDigitNumberFormatter : public QValidator {
 public:
  static constexpr int kMaxLength = 4;

  using QValidator::QValidator;

  // Acceptable for digits only, at most kMaxLength of them (the empty text too); else Invalid,
  // which makes the field keep the text it had.
  State validate(QString& input, int& pos) const override;

  // The object value of a text: the text itself.
  static QString objectValueForString(const QString& text) { return text; }
};

}  // namespace zeph::ui

/*
 * Reads a loosely typed value as a flag, trying bool, integer, double and then text, and picks one
 * of two fixed colours from it.
 */
#include "app/common/Views/IsEnableToTextColorTransformer.h"

namespace zeph::app {

namespace {

bool boolValue(const foundation::Value& v) {
  if (const bool* b = v.asBool()) return *b;
  if (const int64_t* i = v.asInteger()) return *i != 0;
  if (const double* d = v.asDouble()) return *d != 0;
  if (const std::string* s = v.asString()) {
    // " -007x" skips the blank, the sign and the zeros and stops at 7, so it is true; "0.5" stops
    // at the point and is false.
    size_t i = 0;
    while (i < s->size() && ((*s)[i] == ' ' || (*s)[i] == '\t' || (*s)[i] == '\n')) ++i;
    while (i < s->size() && ((*s)[i] == '+' || (*s)[i] == '-')) ++i;
    while (i < s->size() && (*s)[i] == '0') ++i;
    if (i == s->size()) return false;
    const char c = (*s)[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
  }
  return false;
}

}  // namespace

canvas::Color IsEnableToTextColorTransformer::transformedValue(
    const foundation::Value& value) const {
  return boolValue(value) ? kBlack : kGray;
}

}  // namespace zeph::app

/*
 * Reads and writes application settings and reads constants from Constants.plist, turning loosely
 * typed values into the type the caller asks for. Each typed read fetches a Value, from the
 * settings store or from a constants cache, and passes it to one shared converter, so both sources
 * follow the same rules apart from strings. The store is looked up on each call and can be
 * replaced through setUserDefaultsStore. Constants come from two caches, one for the main bundle
 * and one for a bundle the caller passes, each guarded by its own mutex.
 */
#include "UserDefaults.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

#include "UserDefaultsKeys.h"
#include "platform/foundation/resources.h"

using namespace zeph::foundation;

namespace zeph::app {

namespace {

// Null selects the standard store. The pointer is not owned, so a store set here must outlive its
// use.
std::atomic<SettingsStore*> gStore{nullptr};

SettingsStore& store() { return userDefaultsStore(); }

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The leading signed decimal integer of the text, saturated; 0 without one.
int64_t leadingInteger(std::string_view s) {
  // Blanks, one optional sign, then digits up to the first other character: " -12abc" gives -12.
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    int d = s[i] - '0';
    // Negative numbers are built downwards, because the smallest int64_t has no positive
    // counterpart to negate.
    if (negative) {
      if (v < (std::numeric_limits<int64_t>::min() + d) / 10)
        return std::numeric_limits<int64_t>::min();
      v = v * 10 - d;
    } else {
      // Tested before multiplying, since signed overflow is undefined. With v at
      // 922337203685477580 a next digit of 7 still fits and gives the maximum, while 8 saturates.
      if (v > (std::numeric_limits<int64_t>::max() - d) / 10)
        return std::numeric_limits<int64_t>::max();
      v = v * 10 + d;
    }
  }
  return v;
}

// The leading signed decimal number of the text; 0 without one.
double leadingNumber(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  // from_chars skips no blanks and accepts no "+", so blanks and sign are taken off here and the
  // sign is put back at the end.
  s.remove_prefix(i);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  auto digit = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  // Decimal digits only: no "inf", "nan" or hexadecimal.
  if (!digit(0) && !(s.size() > 1 && s[0] == '.' && digit(1))) return 0;
  double d = 0;
  // Stops at the first character that does not fit, so "1.5e3x" gives 1500, and it ignores the
  // locale.
  auto r = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
  // from_chars reports overflow and underflow alike and leaves d untouched, so the sign of the
  // exponent decides: "1e400" becomes infinity, "1e-400" becomes 0.
  if (r.ec == std::errc::result_out_of_range) {
    size_t e = s.find_first_of("eE");
    d = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-'
            ? 0.0
            : std::numeric_limits<double>::infinity();
  }
  return negative ? -d : d;
}

int64_t saturate(double d) {
  if (std::isnan(d)) return 0;
  // As a double this literal is 2^63, the first value that no longer fits. Casting it, or a NaN,
  // to int64_t would be undefined, hence the tests before the cast.
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// Wraps instead of saturating: 4294967297 becomes 1.
int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Scalars become text, with a bool as "1" or "0"; data, arrays, dictionaries and null give
// nullopt.
std::optional<std::string> stringValue(const Value& v) {
  if (const std::string* s = v.asString()) return *s;
  if (const int64_t* i = v.asInteger()) return std::to_string(*i);
  if (const bool* b = v.asBool()) return std::string(*b ? "1" : "0");
  if (const double* d = v.asDouble()) {
    char buf[64];
    // Writes the shortest text that reads back as the same double. No NUL is added, so the length
    // comes from r.ptr.
    auto r = std::to_chars(buf, buf + sizeof buf, *d);
    return std::string(buf, r.ptr);
  }
  return std::nullopt;
}

// This and the next two converters accept their exact type only; nothing is converted.
std::optional<Data> dataValue(const Value& v) {
  if (const Data* d = v.asData()) return *d;
  return std::nullopt;
}
std::optional<Array> arrayValue(const Value& v) {
  if (const Array* a = v.asArray()) return *a;
  return std::nullopt;
}
std::optional<Dictionary> dictionaryValue(const Value& v) {
  if (const Dictionary* d = v.asDictionary()) return *d;
  return std::nullopt;
}
// All or nothing: a single element that is not a string rejects the whole array, while an empty
// array gives an empty list.
std::optional<StringArray> stringArrayValue(const Value& v) {
  const Array* a = v.asArray();
  if (!a) return std::nullopt;
  StringArray out;
  for (const Value& e : *a) {
    if (!e.isString()) return std::nullopt;
    out.push_back(*e.asString());
  }
  return out;
}

// A constants dictionary loaded on first success, tried again while it fails.
class ConstantsCache {
 public:
  // Without a bundle: the main bundle as it is at each call until the load succeeds.
  std::optional<Dictionary> get(const Bundle* bundle) {
    std::lock_guard lock(m_);
    // The first bundle passed is kept. Calls with another bundle go on answering from the first
    // until reset(true).
    if (bundle && !bundle_) bundle_ = *bundle;
    if (!loaded_) {
      const Bundle from = bundle_ ? *bundle_ : Bundle::main();
      auto v = readPropertyList(from.resource("Constants.plist"));
      // A property list whose root is not a dictionary counts as a failed load, so the next call
      // reads the file again.
      if (v && v->isDictionary()) loaded_ = *v->asDictionary();
    }
    // Answered by value, so the caller holds no reference into the guarded member.
    return loaded_;
  }
  // With false the next load uses the same bundle again; with true the next bundle passed is
  // adopted.
  void reset(bool forgetBundle) {
    std::lock_guard lock(m_);
    loaded_.reset();
    if (forgetBundle) bundle_.reset();
  }
  Value entry(std::string_view key, const Bundle* bundle) {
    // get takes the lock itself. The mutex is not recursive, so entry must not hold it here; the
    // lookup then runs on its own copy.
    auto d = get(bundle);
    if (!d) return Value();
    auto it = d->find(key);
    return it == d->end() ? Value() : it->second;
  }

 private:
  std::mutex m_;
  // Stays empty in gMainConstants, whose callers pass no bundle.
  std::optional<Bundle> bundle_;
  std::optional<Dictionary> loaded_;
};

ConstantsCache gMainConstants;
ConstantsCache gBundleConstants;

Value mainEntry(std::string_view key) { return gMainConstants.entry(key, nullptr); }

}  // namespace

SettingsStore& userDefaultsStore() {
  // Loaded once into a local, so another thread setting null between the test and the use does no
  // harm.
  SettingsStore* s = gStore.load();
  return s ? *s : SettingsStore::standard();
}

void setUserDefaultsStore(SettingsStore* s) { gStore = s; }

// Doubles lose their fraction and saturate, strings give their leading integer ("12.9" gives 12),
// and types without a number give 0.
int64_t integerValue(const Value& v) {
  if (const int64_t* i = v.asInteger()) return *i;
  if (const double* d = v.asDouble()) return saturate(*d);
  if (const bool* b = v.asBool()) return *b ? 1 : 0;
  if (const std::string* s = v.asString()) return leadingInteger(*s);
  return 0;
}

bool boolValue(const Value& v) {
  if (const bool* b = v.asBool()) return *b;
  if (const int64_t* i = v.asInteger()) return *i != 0;
  if (const double* d = v.asDouble()) return *d != 0;
  // Skips blanks, one sign and leading zeros, then judges one character: "007", "yes" and "True"
  // are true, "no" and "0x1" are false.
  if (const std::string* s = v.asString()) {
    size_t i = 0;
    while (i < s->size() && isBlank((*s)[i])) ++i;
    if (i < s->size() && ((*s)[i] == '+' || (*s)[i] == '-')) ++i;
    while (i < s->size() && (*s)[i] == '0') ++i;
    // Nothing left means the text was blank, a lone sign or only zeros.
    if (i == s->size()) return false;
    char c = (*s)[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
  }
  return false;
}

float floatValue(const Value& v) {
  if (const double* d = v.asDouble()) return static_cast<float>(*d);
  if (const int64_t* i = v.asInteger()) return static_cast<float>(*i);
  if (const bool* b = v.asBool()) return *b ? 1.0f : 0.0f;
  if (const std::string* s = v.asString()) return static_cast<float>(leadingNumber(*s));
  return 0.0f;
}

// Synchronises after the removal, so the answer covers the cleared state. keys::PersistentPrefix
// decides which entries stay.
bool resetUserDefaultsForInitialise() {
  store().removeAllExcept(keys::PersistentPrefix);
  return store().synchronize();
}

// Forgets the bundle too, so the next call with a bundle chooses anew.
void resetConstantsCachesForTesting() {
  gMainConstants.reset(true);
  gBundleConstants.reset(true);
}

}  // namespace zeph::app

using namespace zeph::app;

// ---- reads ----

Value UDObject(std::string_view key) { return store().object(key); }
// A missing key reads as 0, and a stored value beyond 32 bits keeps its low half: 4294967296 also
// reads as 0.
int32_t UDInteger(std::string_view key) { return low32(integerValue(UDObject(key))); }
bool UDBool(std::string_view key) { return boolValue(UDObject(key)); }
float UDFloat(std::string_view key) { return floatValue(UDObject(key)); }
std::optional<std::string> UDString(std::string_view key) { return stringValue(UDObject(key)); }
std::optional<Data> UDData(std::string_view key) { return dataValue(UDObject(key)); }
std::optional<Array> UDArray(std::string_view key) { return arrayValue(UDObject(key)); }
std::optional<Dictionary> UDDictionary(std::string_view key) {
  return dictionaryValue(UDObject(key));
}
std::optional<StringArray> UDStringArray(std::string_view key) {
  return stringArrayValue(UDObject(key));
}

// Each answers the default only when the key has no value at all.
Value UDObjectWithDefault(std::string_view key, const Value& def) {
  Value v = UDObject(key);
  return v.isNull() ? def : v;
}
int32_t UDIntegerWithDefault(std::string_view key, int32_t def) {
  Value v = UDObject(key);
  // A value of an unsuitable type does not bring the default back: with "abc" stored and a default
  // of 7 the answer is 0.
  return v.isNull() ? def : low32(integerValue(v));
}
bool UDBoolWithDefault(std::string_view key, bool def) {
  Value v = UDObject(key);
  return v.isNull() ? def : boolValue(v);
}
float UDFloatWithDefault(std::string_view key, float def) {
  Value v = UDObject(key);
  return v.isNull() ? def : floatValue(v);
}
std::optional<std::string> UDStringWithDefault(std::string_view key,
                                               const std::optional<std::string>& def) {
  Value v = UDObject(key);
  // Likewise a stored array gives nullopt here, not def.
  return v.isNull() ? def : stringValue(v);
}
std::optional<Data> UDDataWithDefault(std::string_view key, const std::optional<Data>& def) {
  Value v = UDObject(key);
  return v.isNull() ? def : dataValue(v);
}
std::optional<Array> UDArrayWithDefault(std::string_view key, const std::optional<Array>& def) {
  Value v = UDObject(key);
  return v.isNull() ? def : arrayValue(v);
}
std::optional<Dictionary> UDDictionaryWithDefault(std::string_view key,
                                                  const std::optional<Dictionary>& def) {
  Value v = UDObject(key);
  return v.isNull() ? def : dictionaryValue(v);
}
std::optional<StringArray> UDStringArrayWithDefault(std::string_view key,
                                                    const std::optional<StringArray>& def) {
  Value v = UDObject(key);
  return v.isNull() ? def : stringArrayValue(v);
}

// ---- writes ----

void UDSetObject(const Value& value, std::string_view key) { store().set(key, value); }
void UDSetInteger(int32_t value, std::string_view key) { store().set(key, int64_t{value}); }
void UDSetBool(bool value, std::string_view key) { store().set(key, value); }
// Widening to double is exact, so UDFloat returns the same float. UDString shows the widened
// digits: 0.1f reads as "0.10000000149011612".
void UDSetFloat(float value, std::string_view key) { store().set(key, double{value}); }
void UDSetString(const std::optional<std::string>& value, std::string_view key) {
  store().set(key, value ? Value(*value) : Value());
}
void UDRemoveObject(std::string_view key) { store().remove(key); }
bool UDSynchronize() { return store().synchronize(); }

// ---- constants ----

std::optional<Dictionary> UDConsts() { return gMainConstants.get(nullptr); }
Value UDConstObject(std::string_view key) { return mainEntry(key); }
int32_t UDConstInteger(std::string_view key) { return low32(integerValue(mainEntry(key))); }
bool UDConstBool(std::string_view key) { return boolValue(mainEntry(key)); }
float UDConstFloat(std::string_view key) { return floatValue(mainEntry(key)); }
// Stricter than UDString: a number or bool in the constants gives nullopt instead of its text.
std::optional<std::string> UDConstString(std::string_view key) {
  Value v = mainEntry(key);
  return v.isString() ? std::optional<std::string>(*v.asString()) : std::nullopt;
}
std::optional<Data> UDConstData(std::string_view key) { return dataValue(mainEntry(key)); }
std::optional<Array> UDConstArray(std::string_view key) { return arrayValue(mainEntry(key)); }
std::optional<Dictionary> UDConstDictionary(std::string_view key) {
  return dictionaryValue(mainEntry(key));
}
std::optional<StringArray> UDConstStringArray(std::string_view key) {
  return stringArrayValue(mainEntry(key));
}

// The bundle only matters until the cache has adopted one; see ConstantsCache::get.
std::optional<Dictionary> UDConstsInBundle(const Bundle& bundle) {
  return gBundleConstants.get(&bundle);
}
Value UDConstObjectInBundle(std::string_view key, const Bundle& bundle) {
  return gBundleConstants.entry(key, &bundle);
}
int32_t UDConstIntegerInBundle(std::string_view key, const Bundle& bundle) {
  return low32(integerValue(UDConstObjectInBundle(key, bundle)));
}
bool UDConstBoolInBundle(std::string_view key, const Bundle& bundle) {
  return boolValue(UDConstObjectInBundle(key, bundle));
}
float UDConstFloatInBundle(std::string_view key, const Bundle& bundle) {
  return floatValue(UDConstObjectInBundle(key, bundle));
}
// Strings only, as in UDConstString.
std::optional<std::string> UDConstStringInBundle(std::string_view key, const Bundle& bundle) {
  Value v = UDConstObjectInBundle(key, bundle);
  return v.isString() ? std::optional<std::string>(*v.asString()) : std::nullopt;
}
std::optional<Data> UDConstDataInBundle(std::string_view key, const Bundle& bundle) {
  return dataValue(UDConstObjectInBundle(key, bundle));
}
std::optional<Array> UDConstArrayInBundle(std::string_view key, const Bundle& bundle) {
  return arrayValue(UDConstObjectInBundle(key, bundle));
}
std::optional<Dictionary> UDConstDictionaryInBundle(std::string_view key, const Bundle& bundle) {
  return dictionaryValue(UDConstObjectInBundle(key, bundle));
}
// Follows stringArrayValue, so one element of another type makes the whole answer nullopt.
std::optional<StringArray> UDConstsInBundletringArrayInBundle(std::string_view key,
                                                              const Bundle& bundle) {
  return stringArrayValue(UDConstObjectInBundle(key, bundle));
}

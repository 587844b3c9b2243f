// The application's user defaults: typed reads (with and without a default),
// typed writes, removal and an explicit flush, over the settings store; and the
// constants of "Constants.plist" in the main bundle or a given bundle.
// Integers are 32-bit (stored as 64-bit, read as the low 32 bits), floats single
// precision. Strings convert to numbers by their leading signed number ("abc" is
// 0) and to YES when the first character after blanks, a sign and zeros is Y, y,
// T, t or 1-9. A read with a default answers the default only when the key has
// no value at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/resources.h"
#include "platform/foundation/settings_store.h"
#include "platform/foundation/value.h"

using StringArray = std::vector<std::string>;

zeph::foundation::Value UDObject(std::string_view key);
int32_t UDInteger(std::string_view key);
bool UDBool(std::string_view key);
float UDFloat(std::string_view key);
std::optional<std::string> UDString(std::string_view key);
std::optional<zeph::foundation::Data> UDData(std::string_view key);
std::optional<zeph::foundation::Array> UDArray(std::string_view key);
std::optional<zeph::foundation::Dictionary> UDDictionary(std::string_view key);
std::optional<StringArray> UDStringArray(std::string_view key);

zeph::foundation::Value UDObjectWithDefault(std::string_view key,
                                            const zeph::foundation::Value& def);
int32_t UDIntegerWithDefault(std::string_view key, int32_t def);
bool UDBoolWithDefault(std::string_view key, bool def);
float UDFloatWithDefault(std::string_view key, float def);
std::optional<std::string> UDStringWithDefault(std::string_view key,
                                               const std::optional<std::string>& def);
std::optional<zeph::foundation::Data> UDDataWithDefault(
    std::string_view key, const std::optional<zeph::foundation::Data>& def);
std::optional<zeph::foundation::Array> UDArrayWithDefault(
    std::string_view key, const std::optional<zeph::foundation::Array>& def);
std::optional<zeph::foundation::Dictionary> UDDictionaryWithDefault(
    std::string_view key, const std::optional<zeph::foundation::Dictionary>& def);
std::optional<StringArray> UDStringArrayWithDefault(std::string_view key,
                                                    const std::optional<StringArray>& def);

// Null (or nothing) removes the key.
void UDSetObject(const zeph::foundation::Value& value, std::string_view key);
void UDSetInteger(int32_t value, std::string_view key);
void UDSetBool(bool value, std::string_view key);
void UDSetFloat(float value, std::string_view key);
void UDSetString(const std::optional<std::string>& value, std::string_view key);
void UDRemoveObject(std::string_view key);
bool UDSynchronize();

// Constants of the main bundle, loaded on first use and kept; while the file is
// missing or unreadable they answer nothing and the next call tries again. The
// typed reads answer the entry only when it is of that kind.
std::optional<zeph::foundation::Dictionary> UDConsts();
zeph::foundation::Value UDConstObject(std::string_view key);
int32_t UDConstInteger(std::string_view key);
bool UDConstBool(std::string_view key);
float UDConstFloat(std::string_view key);
std::optional<std::string> UDConstString(std::string_view key);
std::optional<zeph::foundation::Data> UDConstData(std::string_view key);
std::optional<zeph::foundation::Array> UDConstArray(std::string_view key);
std::optional<zeph::foundation::Dictionary> UDConstDictionary(std::string_view key);
std::optional<StringArray> UDConstStringArray(std::string_view key);

// Constants of the first bundle ever handed to UDConstsInBundle, whatever bundle
// later calls name.
std::optional<zeph::foundation::Dictionary> UDConstsInBundle(
    const zeph::foundation::Bundle& bundle);
zeph::foundation::Value UDConstObjectInBundle(std::string_view key,
                                              const zeph::foundation::Bundle& bundle);
int32_t UDConstIntegerInBundle(std::string_view key, const zeph::foundation::Bundle& bundle);
bool UDConstBoolInBundle(std::string_view key, const zeph::foundation::Bundle& bundle);
float UDConstFloatInBundle(std::string_view key, const zeph::foundation::Bundle& bundle);
std::optional<std::string> UDConstStringInBundle(std::string_view key,
                                                 const zeph::foundation::Bundle& bundle);
std::optional<zeph::foundation::Data> UDConstDataInBundle(std::string_view key,
                                                          const zeph::foundation::Bundle& bundle);
std::optional<zeph::foundation::Array> UDConstArrayInBundle(std::string_view key,
                                                            const zeph::foundation::Bundle& bundle);
std::optional<zeph::foundation::Dictionary> UDConstDictionaryInBundle(
    std::string_view key, const zeph::foundation::Bundle& bundle);
std::optional<StringArray> UDConstsInBundletringArrayInBundle(
    std::string_view key, const zeph::foundation::Bundle& bundle);

namespace zeph::app {

// The store the UD functions use: the standard one unless a test set another
// (nullptr restores it).
foundation::SettingsStore& userDefaultsStore();
void setUserDefaultsStore(foundation::SettingsStore* store);

// The conversions of the typed reads, for other readers of property-list values.
int64_t integerValue(const foundation::Value& value);  // 64-bit; callers take the low 32 bits
bool boolValue(const foundation::Value& value);
float floatValue(const foundation::Value& value);

// The application's initialise action on the store: removes every key not
// beginning with "Persistent+" and writes the file; answers the write's success.
bool resetUserDefaultsForInitialise();

// Forgets the loaded constants (tests).
void resetConstantsCachesForTesting();

}  // namespace zeph::app

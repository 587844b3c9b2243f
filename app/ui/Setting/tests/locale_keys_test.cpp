// Every text key the settings panes show is in both translation tables, read by python3's
// plistlib (an independent reader of the property lists), and every reason a control is disabled
// for is a non-empty text.
#include <gtest/gtest.h>

#include <string>

#include "zeph_test.h"

namespace {

// Takes the source folder and the locale folder as arguments and gathers keys by pattern from the
// .cpp files directly in app/ui/Setting. Keys built at run time are added by hand, and strings
// that match a pattern without being texts are filtered out. A new key must therefore appear as a
// literal in one of these forms or be added to the list. The minimum counts, 60 keys and 4
// reasons, make the check fail when the patterns stop matching, instead of passing on nothing.
constexpr const char* kCheck = R"py(
import plistlib, re, sys, pathlib
src, locale = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
keys, reasons = set(), set()
for f in (src / 'app/ui/Setting').glob('*.cpp'):
    text = f.read_text(encoding='utf-8')
    keys |= set(re.findall(r'localized\("([^"]+)"\)', text))
    keys |= set(re.findall(r'showSettingSheet\([^,]+, "([^"]+)"', text))
    keys |= set(re.findall(r'std::string\("([A-Za-z][A-Za-z0-9_-]*)"\)', text))
    keys |= set(re.findall(r'alert\("([A-Z][A-Za-z0-9_-]*)"', text))
    keys |= set(re.findall(r'"([A-Z][A-Za-z0-9_]*_[A-Za-z0-9_]+)"', text))
    keys |= set(re.findall(r'[?:]\s+"([A-Z][A-Za-z0-9_-]*)"', text))
    reasons |= set(re.findall(r'"(SettingReason_[A-Za-z]+)"', text))
keys |= {'WaveIntensity_%d' % i for i in range(4)}
keys |= {'HontaiSetting', 'ChannelSetting', 'AgreementSetting', 'InfoSetting'}
keys = {k for k in keys if not k.startswith('ControlDeviceNotification') and
        not k.startswith('EventSignalLevel') and not k.startswith('UDKeyFor') and
        not k.startswith('StorageState_') and k not in ('ServerWillDeleteAllContentsNotification',)}
missing = []
for lang in ('ja', 'en'):
    table = plistlib.load(open(locale / lang / 'Localizable.plist', 'rb'))
    missing += ['%s:%s' % (lang, k) for k in sorted(keys) if k not in table]
    missing += ['%s:%s empty' % (lang, k) for k in sorted(reasons) if not table.get(k, '').strip()]
print(len(keys), len(reasons))
print(' '.join(missing))
sys.exit(1 if missing or len(keys) < 60 or len(reasons) < 4 else 0)
)py";

TEST(SettingTexts, EveryKeyIsInBothTablesAndEveryReasonIsSaid) {
  const std::string src = zeph::test::source_dir().string();
  const auto r = zeph::test::run({"python3", "-c", kCheck, src, src + "/app/resources/locale"});
  // On failure the output names the gaps as language and key, such as "en:WaveIntensity_2"; an
  // unreadable table ends python3 with an error and fails here too.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace

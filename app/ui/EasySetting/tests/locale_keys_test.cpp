// Every text key the set-up pages show is in both translation tables, read by python3's plistlib
// (an independent reader of the property lists): keys named in the pages' sources, the area
// codes' names and the state table's titles and messages.
#include <gtest/gtest.h>

#include <string>

#include "zeph_test.h"

namespace {

constexpr const char* kCheck = R"py(
import plistlib, re, sys, pathlib
src, locale = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
keys = set()
for folder in ('app/ui/EasySetting', 'app/ui/ConnectionEstablishment'):
    for f in (src / folder).glob('*.cpp'):
        text = f.read_text(encoding='utf-8')
        keys |= set(re.findall(r'localized\("([^"]+)"\)', text))
        keys |= set(re.findall(r'showSheetAlert\(this, "([^"]+)"\)', text))
        keys |= set(re.findall(r'(?:message|show)\(?\s*=?\s*"([A-Za-z][A-Za-z0-9_+-]*)"', text))
        for block in re.findall(r'kButtonTitles\[\] = \{([^}]*)\}', text):
            keys |= set(re.findall(r'"([^"]+)"', block))
keys |= {'Areacode_%d' % c for c in range(10, 63)}
missing = []
for lang in ('ja', 'en'):
    table = plistlib.load(open(locale / lang / 'Localizable.plist', 'rb'))
    missing += ['%s:%s' % (lang, k) for k in sorted(keys) if k not in table]
print(len(keys))
print(' '.join(missing))
sys.exit(1 if missing or len(keys) < 40 else 0)
)py";

TEST(SetUpPageTexts, EveryKeyIsInBothTables) {
  const std::string src = zeph::test::source_dir().string();
  const auto r = zeph::test::run({"python3", "-c", kCheck, src, src + "/app/resources/locale"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace

// Every text key the displays show is in both translation tables, read by python3's plistlib:
// keys the sources name, the recording messages' keys and the interface files' texts.
#include <gtest/gtest.h>

#include <string>

#include "zeph_test.h"

namespace {

constexpr const char* kCheck = R"py(
import plistlib, re, sys, pathlib
src, locale = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
folder = src / 'app/ui/OsdController'
keys = set()
for f in folder.glob('*.cpp'):
    text = f.read_text(encoding='utf-8')
    keys |= set(re.findall(r'osdLocalized\("([^"]+)"\)', text))
    keys |= set(re.findall(r'return "((?:RFM|RS)-[A-Z]+-\d+)"', text))
for f in folder.glob('*.ui'):
    text = f.read_text(encoding='utf-8')
    keys |= set(re.findall(r'<property name="text"><string>([A-Za-z][A-Za-z0-9_+-]*)</string>', text))
missing = []
for lang in ('ja', 'en'):
    table = plistlib.load(open(locale / lang / 'Localizable.plist', 'rb'))
    missing += ['%s:%s' % (lang, k) for k in sorted(keys) if k not in table]
print(len(keys), ' '.join(missing))
sys.exit(1 if missing or len(keys) < 25 else 0)
)py";

TEST(OsdTexts, EveryKeyIsInBothTables) {
  const std::string src = zeph::test::source_dir().string();
  const auto r = zeph::test::run({"python3", "-c", kCheck, src, src + "/app/resources/locale"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace

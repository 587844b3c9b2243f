// Every text key the main window, the channel entry and the player show is in both translation
// tables, read by python3's plistlib (an independent reader of the property lists): keys of the
// default table named in the sources (through each source's localized or inputLocalized), and
// the error alerts' keys in the "Errors" table.
#include <gtest/gtest.h>

#include <string>

#include "zeph_test.h"

namespace {

constexpr const char* kCheck = R"py(
import plistlib, re, sys, pathlib
src, locale = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
texts, errors = set(), set()
for folder in ('app/ui/MainWindow', 'app/ui/Player'):
    for f in (src / folder).glob('*.cpp'):
        text = f.read_text(encoding='utf-8')
        texts |= set(re.findall(r'[lL]ocalized\("([^"]+)"\)', text))
        texts |= set(re.findall(r'"(TAB_[A-Za-z_]+)"', text))
        for a, b in re.findall(r'ErrorAlert\(\s*"([^"]+)",\s*(?:"([^"]+)"|std::nullopt)', text):
            errors |= {a} | ({b} if b else set())
missing = []
for lang in ('ja', 'en'):
    table = plistlib.load(open(locale / lang / 'Localizable.plist', 'rb'))
    missing += ['%s:%s' % (lang, k) for k in sorted(texts) if k not in table]
    table = plistlib.load(open(locale / lang / 'Errors.plist', 'rb'))
    missing += ['%s:Errors:%s' % (lang, k) for k in sorted(errors) if k not in table]
print(sorted(texts), sorted(errors))
print(' '.join(missing))
sys.exit(1 if missing or len(texts) < 12 or len(errors) < 7 else 0)
)py";

TEST(MainWindowTexts, EveryKeyIsInBothTables) {
  const std::string src = zeph::test::source_dir().string();
  const auto r = zeph::test::run({"python3", "-c", kCheck, src, src + "/app/resources/locale"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace

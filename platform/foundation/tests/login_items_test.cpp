/*
 * Takes autostart entries through their whole life: addAutostartEntry writes one, autostartProgram
 * gets the program out of its Exec line, and removeAutostartEntries deletes the entries whose
 * program has the given file name. The entries are kept in temporary folders, so the user's own
 * autostart folder is not touched. The last test changes XDG_CONFIG_HOME for the process and puts
 * it back.
 */
#include "platform/foundation/login_items.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "zeph_test.h"

namespace zeph::foundation {
namespace {

namespace fs = std::filesystem;

TEST(LoginItems, ProgramOfAnEntry) {
  // Only an Exec inside [Desktop Entry] counts, hence nullopt for one in an action group or before
  // any group. Escapes are undone in two layers: the file text "/a/b\\"c\\$d" first becomes
  // "/a/b\"c\$d" by the rule for strings, then the quoting rule for Exec turns it into /a/b"c$d.
  struct Case {
    const char* text;
    std::optional<std::string> program;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=/usr/bin/foo --bar\n", "/usr/bin/foo"},
      {"[Desktop Entry]\nExec=\"/opt/Zeph Helper\" -x\n", "/opt/Zeph Helper"},
      // A space outside quotes ends the word, also one written as \s.
      {"[Desktop Entry]\nExec = /opt/Zeph\\sHelper\n", "/opt/Zeph"},
      {"[Desktop Entry]\nExec=\"/opt/Zeph\\sHelper\"\n", "/opt/Zeph Helper"},
      {"[Desktop Entry]\nExec=/opt/100%%\n", "/opt/100%"},
      {"[Desktop Entry]\nExec=\"/a/b\\\\\"c\\\\$d\"\n", "/a/b\"c$d"},
      {"[Desktop Entry]\r\nExec=/usr/bin/crlf\r\n", "/usr/bin/crlf"},
      {"[Desktop Entry]\nExec[de]=/usr/bin/de\nExec=/usr/bin/en\n", "/usr/bin/en"},
      {"[Desktop Action x]\nExec=/usr/bin/action\n[Desktop Entry]\nName=n\n", std::nullopt},
      {"[Desktop Entry]\nName=no exec\n", std::nullopt},
      {"Exec=/outside/a/group\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(autostartProgram(c.text), c.program) << c.text;
}

TEST(LoginItems, RemovesOnlyTheHelpersEntries) {
  test::TempDir dir;
  // Neither the folder nor the spelling of the program matters: the second entry lies elsewhere
  // and writes its space as \s, yet names the same file.
  const std::map<std::string, std::string> helper = {
      {"zeph-helper.desktop", "[Desktop Entry]\nType=Application\nExec=\"/opt/Zeph Helper\"\n"},
      {"old.desktop", "[Desktop Entry]\nExec=\"/usr/lib/zeph/Zeph\\sHelper\" --hidden\n"},
  };
  // Each of these misses by one thing: the name stands only after another program, the file does
  // not end in .desktop, or the name is a parent folder of the program.
  const std::map<std::string, std::string> others = {
      {"other.desktop", "[Desktop Entry]\nExec=/usr/bin/other # Zeph Helper\n"},
      {"notes.txt", "[Desktop Entry]\nExec=\"/opt/Zeph Helper\"\n"},
      {"zeph-helper-folder.desktop",
       "[Desktop Entry]\nExec=\"/opt/Zeph Helper/run\"\nName=the helper's folder, not it\n"},
  };
  for (const auto& [name, text] : helper) test::write_file(dir / name, text.data(), text.size());
  for (const auto& [name, text] : others) test::write_file(dir / name, text.data(), text.size());
  EXPECT_EQ(removeAutostartEntries("Zeph Helper", dir.path()), 2);
  for (const auto& [name, text] : helper) EXPECT_FALSE(fs::exists(dir / name)) << name;
  // Comparing the text, not just the existence, also catches an entry that was rewritten.
  for (const auto& [name, text] : others) EXPECT_EQ(test::read_text(dir / name), text) << name;
  EXPECT_EQ(removeAutostartEntries("Zeph Helper", dir / "missing"), 0);
}

TEST(LoginItems, WrittenEntryIsValidAndStartsTheProgram) {
  ZEPH_REQUIRE_TOOL("desktop-file-validate");
  test::TempDir dir;
  const fs::path folder = dir / "autostart";
  // The second path holds the characters that need escaping inside a quoted Exec word, and a
  // percent sign, which would otherwise start a field code.
  for (const std::string program :
       {"/opt/zeph/Zeph Helper", "/opt/a\"b`c$d\\e%f/Zeph Helper", "/usr/bin/zeph-helper"}) {
    // The folder does not exist in the first round, so writing an entry has to create it.
    ASSERT_EQ(addAutostartEntry(program, "Zeph Helper", "zeph-helper", folder), 0) << program;
    const fs::path entry = folder / "zeph-helper.desktop";
    const test::RunResult r = test::run({"desktop-file-validate", entry.string()});
    EXPECT_EQ(r.status, 0) << program << "\n" << r.out << r.err;
    // The path must come back unchanged, so the writer's quoting and the reader's unquoting have
    // to stay exact inverses; change them together.
    EXPECT_EQ(autostartProgram(test::read_text(entry)), program);
    // The file name of the last program is zeph-helper, not "Zeph Helper", so its entry stays and
    // the count is 0.
    EXPECT_EQ(removeAutostartEntries("Zeph Helper", folder),
              program.find("Zeph Helper") != std::string::npos ? 1 : 0);
  }
  // Refusals are negative errno values. The third argument becomes the file's name, so "../escape"
  // would land beside the folder, which is where the check below looks.
  EXPECT_EQ(addAutostartEntry("relative/helper", "h", "h", folder), -EINVAL);
  EXPECT_EQ(addAutostartEntry("/opt/line\nbreak", "h", "h", folder), -EINVAL);
  EXPECT_EQ(addAutostartEntry("/opt/h", "h", "../escape", folder), -EINVAL);
  EXPECT_FALSE(fs::exists(dir / "escape.desktop"));
}

TEST(LoginItems, FolderFollowsXdgConfigHome) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // The text is copied before the first setenv, which may invalidate saved; from then on saved
  // only tells whether the variable existed.
  const std::string keep = saved ? saved : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(autostartFolder(), fs::path("/tmp/cfg/autostart"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  const char* home = std::getenv("HOME");
  EXPECT_EQ(autostartFolder(), fs::path(home ? home : "/") / ".config" / "autostart");
  if (saved) {
    ::setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace zeph::foundation

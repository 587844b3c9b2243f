// Session login items as XDG autostart entries: desktop entries in $XDG_CONFIG_HOME/autostart
// (~/.config/autostart) that the desktop starts when the user logs in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zeph::foundation {

// $XDG_CONFIG_HOME/autostart when XDG_CONFIG_HOME is an absolute path, else ~/.config/autostart.
std::filesystem::path autostartFolder();

// The program an entry starts: the first word of its Exec key, quotes and escapes undone; nothing
// for a file that is no desktop entry or has no Exec.
std::optional<std::string> autostartProgram(std::string_view entryText);

// Removes every entry ("*.desktop") of the folder whose program's file name contains part;
// answers how many were removed. Other entries are left as they are.
int removeAutostartEntries(std::string_view part,
                           const std::filesystem::path& folder = autostartFolder());

// Writes the entry "<id>.desktop" that starts program (an absolute path) under the name; replaces
// one of that id. 0, or the negative error (-EINVAL for a program path a desktop entry cannot
// hold: not absolute, or with control characters).
int addAutostartEntry(const std::filesystem::path& program, std::string_view name,
                      std::string_view id, const std::filesystem::path& folder = autostartFolder());

}  // namespace zeph::foundation

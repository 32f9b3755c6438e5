/*
 * Checks the text of the menu entry and the path comparison behind the AppImage copy, without
 * writing any file. One test pins the whole entry byte for byte. The table tests then feed awkward
 * names and paths through desktop_entry_text and pick single values out with line().
 */
#include <string>

#include <gtest/gtest.h>

#include "modules/desktop_entry.h"

namespace {

// The fields are filled by position, so a change to the order in Installed must be followed here.
// Only name and kind vary between cases; the id my.app shows up in the expected Exec lines.
Installed named(std::string name, std::string kind = "app") {
  return Installed{"my.app", std::move(name), std::move(kind), "1", "https://wendro.test",
                   "https://wendro.test/a", "https://wendro.test/a", "t", ""};
}

// The newline in front of the key makes it match only at the start of a line, so text inside
// another value is not taken for a key. The + 2 skips that newline and the equals sign.
std::string line(const std::string& text, const std::string& key) {
  auto at = text.find("\n" + key + "=");
  if (at == std::string::npos) return "<none>";
  at += key.size() + 2;
  return text.substr(at, text.find('\n', at) - at);
}

TEST(DesktopEntry, ExactText) {
  EXPECT_EQ(desktop_entry_text(named("Chess", "game"), "/usr/bin/wendro",
                               "/home/u/.local/share/test.wendro.Wendro/modules/my.app/icon.png"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Chess\n"
            "Comment=Made with Wendro\n"
            "Exec=\"/usr/bin/wendro\" --module my.app\n"
            "Icon=/home/u/.local/share/test.wendro.Wendro/modules/my.app/icon.png\n"
            "Terminal=false\n"
            "Categories=Game;\n"
            "StartupNotify=true\n");
  // The kind is compared exactly, so "Game" with a capital is not a game.
  EXPECT_EQ(line(desktop_entry_text(named("x", "Game"), "/p", "/i"), "Categories"), "Utility;");
}

TEST(DesktopEntry, NamesCannotAddLinesOrKeys) {
  // entry_name is what the file holds, after controls are dropped and the value is escaped.
  // message_name has only CR and LF turned into blanks, so its tab and escape byte stay. A leading
  // LF first becomes a blank and then, being at the front, \s.
  struct Case {
    std::string name, entry_name, message_name;
  } cases[] = {
      {"Chess\r\nClub", "Chess  Club", "Chess  Club"},
      {"A\nExec=evil", "A Exec=evil", "A Exec=evil"},
      {"100% \"fun\" $HOME `x`", "100% \"fun\" $HOME `x`", "100% \"fun\" $HOME `x`"},
      {"back\\slash", "back\\\\slash", "back\\slash"},
      {"tab\there\x1b[31m\x7f", "tabhere[31m", "tab\there\x1b[31m\x7f"},
      {"c1\xC2\x85x", "c1x", "c1\xC2\x85x"},
      {"\nlead", "\\slead", " lead"},
      {"Caf\xC3\xA9", "Caf\xC3\xA9", "Caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    std::string text = desktop_entry_text(named(c.name), "/p", "/i");
    EXPECT_EQ(line(text, "Name"), c.entry_name) << c.name;
    // The entry has nine lines, so a tenth newline would mean that the name had added one.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9) << c.name;
    EXPECT_EQ(one_line_name(c.name), c.message_name) << c.name;
  }
}

TEST(DesktopEntry, ProgramPathIsOneQuotedArgument) {
  // Exec goes through two rounds of escaping and Icon through one. A single backslash in the
  // program path becomes two by quoting and four by the string rule, while in the icon path it
  // becomes just two.
  struct Case {
    std::string program, exec, icon_path, icon;
  } cases[] = {
      {"/opt/my apps/wendro", R"("/opt/my apps/wendro" --module my.app)", "/a b/icon.png", "/a b/icon.png"},
      // Quoting escapes a backslash once, the string rule once more.
      {R"(/o"d$d`\x%u)", R"("/o\\"d\\$d\\`\\\\x%%u" --module my.app)", R"(/x\y)", R"(/x\\y)"},
      {"/bad\xFF/w", "\"/bad\xEF\xBF\xBD/w\" --module my.app", "/i\n", "/i\\n"},
  };
  for (const auto& c : cases) {
    std::string text = desktop_entry_text(named("n"), c.program, c.icon_path);
    EXPECT_EQ(line(text, "Exec"), c.exec) << c.program;
    EXPECT_EQ(line(text, "Icon"), c.icon) << c.icon_path;
  }
}

TEST(DesktopEntry, SamePath) {
  EXPECT_TRUE(same_path("/a//b/./c/", "/a/b/c"));
  EXPECT_TRUE(same_path("/a/b", "/a/b/."));
  EXPECT_FALSE(same_path("/a/b", "/a/c"));
  EXPECT_FALSE(same_path("/a/../a/b", "/a/b"));  // links are not resolved, nor is ".."
  EXPECT_FALSE(same_path("a/b", "/a/b"));
  EXPECT_FALSE(same_path("./a", "a"));
}

}  // namespace

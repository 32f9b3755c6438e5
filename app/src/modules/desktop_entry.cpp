#include "modules/desktop_entry.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "config.h"
#include "lib/data_folder.h"
#include "lib/files.h"
#include "lib/process.h"
#include "lib/utf8.h"

namespace {

// A value of type string: the backslash and the line-breaking characters are escaped, and a
// leading blank is kept as \s, since readers strip blanks after '='.
std::string string_value(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case ' ': out += i == 0 ? "\\s" : " "; break;
      default: out += c;
    }
  }
  return out;
}

// Control characters (C0, DEL and C1) have no place in a menu label.
std::string without_controls(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x20 || c == 0x7F) continue;
    if (c == 0xC2 && i + 1 < in.size()) {
      unsigned char next = static_cast<unsigned char>(in[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out += char(c);
  }
  return out;
}

// One argument of Exec inside double quotes: the quoting rule's escapes, then '%' as "%%".
// The string rule applies on top (string_value), doubling each backslash again.
std::string quoted_argument(std::string_view in) {
  std::string out = "\"";
  for (char c : in) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

Result<void> refresh_program_copy(const char* appimage) {
  TRY_ASSIGN(data, data_folder());
  std::string bin = join_path(data, "bin");
  std::string copy = join_path(bin, "Wendro.AppImage");
  struct stat a, c;
  bool has_a = ::stat(appimage, &a) == 0, has_c = ::stat(copy.c_str(), &c) == 0;
  if (has_a == has_c && (!has_a || a.st_size == c.st_size)) return {};
  if (same_path(appimage, copy)) return {};
  TRY(make_folders(bin));
  return replace_with_copy(copy, appimage, 0755);
}

// update-desktop-database <folder>, found through PATH; its outcome does not matter.
void refresh_desktop_database(const std::string& folder) {
  auto pid = spawn_program({"update-desktop-database", folder}, own_environment(), "", true);
  if (!pid) return;
  while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<std::string> desktop_entry_path(const std::string& id) {
  TRY_ASSIGN(data, data_folder());
  auto parent = parent_folder(data);
  if (!parent) return fail("no data folder");
  return join_path(join_path(*parent, "applications"),
                   std::string(config::app_id) + "." + id + ".desktop");
}

std::string one_line_name(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

std::string desktop_entry_text(const Installed& record, const std::string& program,
                               const std::string& icon) {
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + string_value(without_controls(one_line_name(record.name))) + "\n";
  text += "Comment=Made with Wendro\n";
  // The id needs no quoting: the id rule allows neither blanks nor special characters.
  // Paths are bytes; the entry is UTF-8.
  text += "Exec=" + string_value(quoted_argument(valid_utf8(program, Utf8Repair::each_byte)) + " --module " + record.id) + "\n";
  text += "Icon=" + string_value(valid_utf8(icon, Utf8Repair::each_byte)) + "\n";
  text += "Terminal=false\n";
  text += std::string("Categories=") + (record.kind == "game" ? "Game;" : "Utility;") + "\n";
  text += "StartupNotify=true\n";
  return text;
}

Result<std::string> write_desktop_entry(const Installed& record, const std::string& module_folder) {
  std::string program;
  if (const char* appimage = std::getenv("APPIMAGE")) {
    TRY(refresh_program_copy(appimage));
    TRY_ASSIGN(data, data_folder());
    program = join_path(join_path(data, "bin"), "Wendro.AppImage");
  } else {
    TRY_ASSIGN(self, program_path());
    program = std::move(self);
  }
  TRY_ASSIGN(path, desktop_entry_path(record.id));
  std::string folder = *parent_folder(path);
  TRY(make_folders(folder));
  TRY(replace_file(path, desktop_entry_text(record, program, join_path(module_folder, "icon.png")),
                   0755));
  refresh_desktop_database(folder);
  return one_line_name(record.name) + " is in your applications menu.";
}

bool same_path(std::string_view a, std::string_view b) {
  auto parts = [](std::string_view p) {
    std::vector<std::string_view> out;
    if (!p.empty() && p[0] == '/') out.push_back("/");
    size_t i = 0;
    while (i < p.size()) {
      size_t j = p.find('/', i);
      if (j == std::string_view::npos) j = p.size();
      std::string_view part = p.substr(i, j - i);
      // A leading "." stays: "./x" and "x" name the same file, but the rule keeps them apart.
      if (!part.empty() && !(part == "." && !out.empty())) out.push_back(part);
      i = j + 1;
    }
    return out;
  };
  return parts(a) == parts(b);
}

// Module folders under <data folder>/modules and their module.json.
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/data_folder.h"
#include "lib/files.h"
#include "lib/os_error.h"
#include "modules/desktop_entry.h"
#include "modules/modules.h"
#include "modules/store.h"

namespace {

std::string modules_root(const std::string& data) { return join_path(data, "modules"); }

}  // namespace

bool is_module_id(std::string_view id) {
  if (id.empty() || id.size() > 200 || id[0] == '.') return false;
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> module_folder(const std::string& id) {
  TRY_ASSIGN(data, data_folder());  // "no home folder" wins over a bad id
  if (!is_module_id(id)) return fail("not a module id: " + id);
  return join_path(modules_root(data), id);
}

Result<Installed> read_module_json(const std::string& id) {
  TRY_ASSIGN(folder, module_folder(id));
  auto bytes = read_whole_file(join_path(folder, "module.json"));
  if (!bytes) return fail(id + " is not installed");
  TRY_ASSIGN(record, installed_from_json(*bytes));
  // A record that names another module must not steer reads and writes into that one's folder.
  if (record.id != id) return fail(id + " is not installed");
  return record;
}

Result<void> write_module_json(const Installed& record) {
  TRY_ASSIGN(folder, module_folder(record.id));
  // Owner-only from the first byte: it holds the module's token.
  return replace_file(join_path(folder, "module.json"), serialize_installed(record), 0600);
}

Result<nlohmann::json> list_modules() {
  TRY_ASSIGN(data, data_folder());
  auto list = nlohmann::json::array();
  DIR* dir = ::opendir(modules_root(data).c_str());
  if (!dir) return list;
  while (dirent* entry = ::readdir(dir)) {
    // Names outside the id rule (".", "..", anything not ASCII) fail in read_module_json.
    auto record = read_module_json(entry->d_name);
    if (!record) continue;
    list.push_back({{"id", record->id},
                    {"kind", record->kind},
                    {"name", record->name},
                    {"version", record->version}});
  }
  ::closedir(dir);
  return list;
}

Result<nlohmann::json> remove_module(const std::string& id) {
  TRY_ASSIGN(folder, module_folder(id));
  if (auto entry = desktop_entry_path(id)) ::unlink(entry->c_str());
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) {
    // Only a folder that is not there is already gone.
    if (errno != ENOENT && errno != ENOTDIR) return fail(os_error_text(errno));
  } else {
    TRY(remove_tree(folder));
  }
  return nlohmann::json{{"ok", true}};
}

// install_module / --install-json: from a request to an installed module.
#include <algorithm>

#include "lib/data_folder.h"
#include "lib/files.h"
#include "lib/http.h"
#include "modules/desktop_entry.h"
#include "modules/modules.h"
#include "modules/pack.h"

namespace {

// The cast matters where char is signed: without it the bytes of UTF-8 text from 0x80 up would be
// negative and count as controls.
bool has_control(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7F; });
}

}  // namespace

// The addresses and the control characters are checked before the first folder is made or request
// sent, so input refused there leaves nothing behind.
Result<nlohmann::json> install_from_request(const InstallRequest& request) {
  TRY(site_address(request.site));
  TRY(site_address(request.url));
  TRY(site_address(request.start));
  TRY_ASSIGN(icon, site_address(request.icon));
  // The token travels in an HTTP header and both reach a game's environment.
  if (has_control(request.url)) return fail("the module's url holds a control character");
  if (has_control(request.token)) return fail("the module's token holds a control character");

  TRY_ASSIGN(folder, module_folder(request.id));
  TRY(make_folders(join_path(folder, "save")));
  TRY_ASSIGN(icon_reply, http_get(icon.href, std::nullopt, std::nullopt, 30));
  TRY(replace_file(join_path(folder, "icon.png"), icon_reply.body));

  // A module asked for as a game but without a pack is recorded as an app. The empty last field
  // means no pack version is known yet, so fetch_pack sends no tag.
  Installed record{request.id,
                   request.name,
                   request.kind == "game" && request.pack ? "game" : "app",
                   request.version,
                   request.site,
                   request.url,
                   request.start,
                   request.token,
                   ""};
  // Must come before write_module_json, because fetch_pack sets the record's packVersion. If the
  // download fails, neither the record nor the menu entry is written.
  if (record.kind == "game") TRY(fetch_pack(record, 600));
  TRY(write_module_json(record));
  TRY_ASSIGN(message, write_desktop_entry(record, folder));
  return nlohmann::json{{"message", "Installed. " + message}, {"ok", true}};
}

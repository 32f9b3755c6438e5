#include "modules/pack.h"

#include <optional>

#include "config.h"
#include "lib/data_folder.h"
#include "lib/files.h"
#include "lib/http.h"
#include "lib/site.h"
#include "modules/modules.h"

Result<Url> site_address(const std::string& text) {
  auto url = parse_url(text);
  if (!url) return fail("not an address: " + text);
  static const bool plain_site = std::string_view(config::site_url).starts_with("http://");
  bool scheme_ok = url->scheme == "https" || (plain_site && url->scheme == "http");
  if (!scheme_ok || !url->host || !is_site_url(*url->host)) return fail(text + " is not Wendro's");
  return std::move(url).value();
}

Result<bool> fetch_pack(Installed& record, uint64_t limit_seconds) {
  TRY_ASSIGN(folder, module_folder(record.id));
  std::string pack = join_path(folder, "game.pck");
  std::optional<std::string> tag;
  if (!record.packVersion.empty() && exists(pack)) tag = record.packVersion;
  // The token goes only to the site, whatever a stored `site` holds.
  TRY_ASSIGN(address, site_address(record.site + "/api/device/pack"));
  // The pack goes to a temporary file as it arrives (nothing of it is held in memory) and
  // replaces game.pck only once it is whole.
  std::optional<FileReplacement> incoming;
  BodySink to_file = [&](std::string_view piece) -> Result<void> {
    if (piece.empty()) return {};
    if (!incoming) {
      TRY_ASSIGN(created, FileReplacement::create(pack));
      incoming.emplace(std::move(created));
    }
    return incoming->write(piece);
  };
  TRY_ASSIGN(reply, http_get_to(address.href, record.token, tag, limit_seconds, to_file));
  if (reply.status == 304) return false;
  if (!incoming) return fail("the pack came back empty");
  TRY(incoming->commit());
  record.packVersion = reply.etag.value_or("");
  return true;
}

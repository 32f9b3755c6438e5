// open_module: a game starts in gamecell, any other module opens in its own window.
#include <algorithm>

#include "lib/app/windows.h"
#include "lib/url.h"
#include "modules/modules.h"

Result<void> open_module_by_id(shell::App& app, const std::string& id) {
  TRY_ASSIGN(record, read_module_json(id));
  if (record.kind == "game") return launch_game(id);
  auto start = parse_url(record.start);
  if (!start) return fail("a bad address");
  std::string label = "m-" + record.id;
  std::replace(label.begin(), label.end(), '.', '_');
  return open_webview_window(app, label, *start, record.name);
}

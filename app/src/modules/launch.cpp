// launch_game: refresh the pack, then start gamecell for the module and let it run.
#include <vector>

#include "lib/data_folder.h"
#include "lib/files.h"
#include "lib/process.h"
#include "lib/url.h"
#include "modules/modules.h"
#include "modules/pack.h"

namespace {

// wendro's environment with WENDRO_URL and WENDRO_TOKEN set to the module's.
std::vector<std::string> game_environment(const Installed& record) {
  // Inherited values of the two variables are dropped first, so that the game sees one entry for
  // each. The prefix includes the equals sign, which keeps variables whose names merely begin the
  // same way.
  std::vector<std::string> env;
  for (auto& entry : own_environment())
    if (!entry.starts_with("WENDRO_URL=") && !entry.starts_with("WENDRO_TOKEN=")) env.push_back(entry);
  env.push_back("WENDRO_URL=" + record.url);
  env.push_back("WENDRO_TOKEN=" + record.token);
  return env;
}

}  // namespace

Result<void> launch_game(const std::string& id) {
  // The refresh below gets 8 seconds, against 600 at install. The record is saved again only when
  // a new pack came in, since only then has packVersion changed.
  TRY_ASSIGN(record, read_module_json(id));
  // Offline or refused: the game plays the pack it has.
  if (auto changed = fetch_pack(record, 8); changed && *changed) (void)write_module_json(record);

  TRY_ASSIGN(folder, module_folder(id));
  // The host is needed further down, as the value of --wendro-allow-host.
  auto site = parse_url(record.site);
  if (!site || !site->host) return fail("no site");
  TRY_ASSIGN(self, program_path());
  auto program_folder = parent_folder(self);
  if (!program_folder) return fail("no program folder");
  std::string program;
  // Both places are relative to the folder of the running program, and the first that exists wins.
  for (const char* place : {"../lib/Wendro/engine/gamecell", "engine/gamecell"}) {
    std::string candidate = join_path(*program_folder, place);
    if (exists(candidate)) {
      program = candidate;
      break;
    }
  }
  if (program.empty()) return fail("the game engine is missing from this install");

  std::string save = join_path(folder, "save");
  // game.pck and save must keep the names that fetch_pack and install_from_request use in the
  // module's folder.
  std::vector<std::string> args{program,
                                "--main-pack",
                                join_path(folder, "game.pck"),
                                "--wendro-user-dir",
                                save,
                                "--wendro-allow-host",
                                *site->host};
  auto started = start_detached(args, game_environment(record), save);
  if (!started) return fail("the game did not start: " + started.error());
  return {};
}

#include "lib/app/updater.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "config.h"
#include "lib/data_folder.h"
#include "lib/http.h"
#include "shell/shell.h"
#include "update/install.h"

namespace {

using namespace std::chrono_literals;

// The process's one remembered check; never freed, as workers may still use it at exit.
update::Checker& checker() {
  static update::Checker& one = *new update::Checker(
      config::site_url,
      [](const std::string& url) { return http_get(url, std::nullopt, std::nullopt, 20); },
      [] { return std::chrono::steady_clock::now(); });
  return one;
}

update::Programs programs() {
  update::Programs p;
#ifdef WENDRO_TEST_SEAMS
  // The test build only: stand-ins for the programs an installation starts or looks for.
  auto take = [](std::string& into, const char* name) {
    if (const char* v = std::getenv(name)) into = v;
  };
  take(p.pkexec, "WENDRO_TEST_PKEXEC");
  take(p.apt_get, "WENDRO_TEST_APT_GET");
  take(p.sh, "WENDRO_TEST_SH");
  take(p.opener, "WENDRO_TEST_OPENER");
#endif
  return p;
}

}  // namespace

Result<Reply> app_update_check(const Request&) {
  TRY_ASSIGN(outcome, checker().fetch_download_list(false));
  return Reply(update::check_reply(outcome));
}

Result<Reply> app_update_install(const Request& r) {
  update::Installer installer{checker(), config::site_url, [] { return data_folder(); }, {}, programs()};
  TRY_ASSIGN(restarts, update::install_update(installer));
  if (restarts && r.app) {
    // The reply goes out first; the started command brings the new version up once we end.
    std::thread([app = r.app] {
      std::this_thread::sleep_for(400ms);
      app->exit(0);
    }).detach();
  }
  return Reply(update::install_reply(restarts));
}

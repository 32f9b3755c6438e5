// update-probe: the updater against the site simulator, driven by one command per line on
// standard input; each prints one line.
//   check | force          the check (not forced / forced): the app_update_check reply or "error: ..."
//   advance SECONDS        moves the probe's monotonic clock forward
#include <chrono>
#include <iostream>
#include <sstream>
#include <string>

#include "config.h"
#include "lib/http.h"
#include "update/check.h"

int main() {
  using Clock = std::chrono::steady_clock;
  Clock::duration offset{};
  update::Checker checker(
      config::site_url, [](const std::string& url) { return http_get(url, std::nullopt, std::nullopt, 20); },
      [&] { return Clock::now() + offset; });

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "check" || cmd == "force") {
      auto r = checker.fetch_download_list(cmd == "force");
      std::cout << (r ? update::check_reply(*r).dump() : "error: " + r.error()) << std::endl;
    } else if (cmd == "advance") {
      long long seconds = 0;
      in >> seconds;
      offset += std::chrono::seconds(seconds);
      std::cout << "ok" << std::endl;
    } else {
      std::cout << "unknown command " << cmd << std::endl;
    }
  }
}

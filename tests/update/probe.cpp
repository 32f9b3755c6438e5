// update-probe [--stall-ms N] [--pkexec P] [--apt-get P] [--sh P] [--opener P]: the updater
// against the site simulator, driven by one command per line on standard input; each prints
// one line.
//   check | force          the check (not forced / forced): the app_update_check reply or "error: ..."
//   advance SECONDS        moves the probe's monotonic clock forward
//   download URL PART      download_to: the SHA-256 or "error: ..."
//   install                install_update in the data folder: the app_update_install reply or "error: ..."
#include <chrono>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "config.h"
#include "lib/data_folder.h"
#include "lib/http.h"
#include "update/install.h"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  Clock::duration offset{};
  update::Checker checker(
      config::site_url, [](const std::string& url) { return http_get(url, std::nullopt, std::nullopt, 20); },
      [&] { return Clock::now() + offset; });
  update::Installer installer{checker, config::site_url, [] { return data_folder(); }, {}, {}};
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i], value = argv[i + 1];
    if (opt == "--stall-ms") installer.limits.stall = std::chrono::milliseconds(std::stoll(value));
    else if (opt == "--pkexec") installer.programs.pkexec = value;
    else if (opt == "--apt-get") installer.programs.apt_get = value;
    else if (opt == "--sh") installer.programs.sh = value;
    else if (opt == "--opener") installer.programs.opener = value;
  }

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
    } else if (cmd == "download") {
      std::string url, part;
      in >> url >> part;
      auto r = update::download_to(url, part, installer.limits);
      std::cout << (r ? *r : "error: " + r.error()) << std::endl;
    } else if (cmd == "install") {
      auto r = update::install_update(installer);
      std::cout << (r ? update::install_reply(*r).dump() : "error: " + r.error()) << std::endl;
    } else {
      std::cout << "unknown command " << cmd << std::endl;
    }
  }
}

#pragma once
// The self-updater's installation: a forced check, the package download with its SHA-256
// check, then the package manager, an AppImage replaced in place, or the desktop's opener.
// The programs it starts are passed in, so tests run it with stand-ins.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"
#include "update/check.h"

namespace update {

// Limits of the package download.
struct DownloadLimits {
  std::chrono::milliseconds connect{20'000};  // each connection set-up
  std::chrono::milliseconds stall{60'000};    // without a byte of the answer
  uint64_t cap = uint64_t{1} << 31;           // body bytes read at most
};

// GETs `url` into `part` (created or truncated, 0666 less the umask) in 64 KiB chunks, hashing
// what it writes; the body's SHA-256 in lower-case hex.
Result<std::string> download_to(const std::string& url, const std::string& part,
                                const DownloadLimits& limits);

// The programs an installation starts or looks for.
struct Programs {
  std::string pkexec = "/usr/bin/pkexec";  // both must exist for the package manager's way
  std::string apt_get = "/usr/bin/apt-get";
  std::string sh = "sh";                   // looked up through PATH
  std::string opener = "xdg-open";         // looked up through PATH
};

// "<path>.new" for the AppImage's temporary copy: the file name's extension replaced by "new".
std::string appimage_temporary(const std::string& appimage);

// The relaunch's environment: of `env` (KEY=value), only the allowed names.
std::vector<std::string> relaunch_environment(const std::vector<std::string>& env);

// Installs the verified package at `package` the way this install needs: replacing the
// AppImage `appimage` when set, else the package manager, else the opener. True when a
// command that restarts the app was started, false when the opener has the package.
Result<bool> install_package(const std::string& package, const std::optional<std::string>& appimage,
                             const Programs& programs);

// Everything install_update stands on.
struct Installer {
  Checker& checker;
  std::string site;
  std::function<Result<std::string>()> root;  // the app data folder
  DownloadLimits limits;
  Programs programs;
};

// The installation behind app_update_install: a forced check, the download into
// <root>/update, the SHA-256 check, then install_package. One at a time: a second call while
// one runs fails at once.
Result<bool> install_update(Installer& installer);

// The reply of app_update_install for its restart flag.
nlohmann::json install_reply(bool restarts);

}  // namespace update

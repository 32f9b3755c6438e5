#pragma once
// The self-updater's check: the site's update list and whether it offers a newer package for
// this kind of install, remembered for just under three hours. What it stands on (the site,
// the request, the clock) is passed in, so tests run it against their own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/http.h"
#include "lib/result.h"

namespace update {

// One package of the update list.
struct Listed {
  std::string file;    // below "/downloads/" on the site: "wendro.deb" or "wendro.AppImage"
  std::string sha256;  // 64 lower-case hex digits (anything else never matches)
  uint64_t bytes = 0;  // only shown to the user
};

// The update list, "/downloads/downloads.json" below the site.
struct Downloads {
  std::string version;
  std::vector<Listed> files;
};

Result<Listed> listed_from_json(std::string_view text);
Result<Downloads> downloads_from_json(std::string_view text);

// A newer package for this kind of install.
struct AvailableUpdate {
  std::string version;  // as listed, untrimmed
  std::string file;
  std::string sha256;
  uint64_t bytes = 0;
};
// A successful check: an update, or none.
using Outcome = std::optional<AvailableUpdate>;

using MonoClock = std::function<std::chrono::steady_clock::time_point()>;
// GET of the update list (the app's: http_get with no token or tag and a 20 s limit).
using ListFetch = std::function<Result<HttpReply>(const std::string& url)>;

// "wendro.AppImage" when APPIMAGE is set (even empty), else "wendro.deb".
std::string package_name();

// The check against the site's list, and the last successful one remembered behind a lock
// (never held during the request).
class Checker {
 public:
  static constexpr std::chrono::seconds reuse_limit{10'799};

  Checker(std::string site, ListFetch fetch, MonoClock clock);

  // Asks the site unless `force` is false and a successful check is at most reuse_limit old;
  // each successful check replaces the remembered one, a failed one leaves it.
  Result<Outcome> fetch_download_list(bool force);

 private:
  struct Remembered {
    std::chrono::steady_clock::time_point at;
    Outcome outcome;
  };
  std::string site_;
  ListFetch fetch_;
  MonoClock clock_;
  std::mutex lock_;
  std::optional<Remembered> last_;
};

// The reply of app_update_check: {available, current} or {available, bytes, current, version}.
nlohmann::json check_reply(const Outcome& outcome);

}  // namespace update

/*
 * Carries an update from the forced check to a started installation. The package is downloaded
 * under a part name, compared with the listed hash and renamed; then APPIMAGE decides between
 * replacing that file and handing over a deb. The programs that finish the work are started
 * detached and not waited for. The bool passed up says whether the app will be started again, and
 * install_reply words the message from it.
 */
#include "update/install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "lib/data_folder.h"
#include "lib/files.h"
#include "lib/os_error.h"
#include "lib/process.h"

namespace update {
namespace {

// Variables the AppImage relaunch keeps: what a desktop session and WebKit need, nothing that
// changes what the new program loads.
constexpr std::array<std::string_view, 22> relaunch_names{
    "HOME",          "USER",          "LOGNAME",         "SHELL",
    "PATH",          "LANG",          "LANGUAGE",        "DISPLAY",
    "WAYLAND_DISPLAY", "XAUTHORITY",  "TMPDIR",          "DBUS_SESSION_BUS_ADDRESS",
    "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP",
    "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "APPIMAGE_EXTRACT_AND_RUN",
    "SteamDeck",     "SteamOS"};
constexpr std::array<std::string_view, 3> relaunch_prefixes{"LC_", "WEBKIT_", "LIBGL_"};

// Case counts, and a prefix alone is enough: "LC_" passes, "lc_all" does not. A name shorter than
// a prefix simply fails to match.
bool relaunch_keeps(std::string_view name) {
  return std::find(relaunch_names.begin(), relaunch_names.end(), name) != relaunch_names.end() ||
         std::any_of(relaunch_prefixes.begin(), relaunch_prefixes.end(),
                     [&](std::string_view p) { return name.substr(0, p.size()) == p; });
}

// The new program is copied beside the old one and then renamed over it, so a copy that fails
// halfway leaves the old AppImage as it was.
Result<bool> replace_appimage(const std::string& package, const std::string& appimage,
                              const Programs& programs) {
  const std::string temp = appimage_temporary(appimage);
  if (auto copied = copy_file(package, temp); !copied)
    return fail(appimage + " could not be replaced: " + copied.error());
  // Must come before the rename, so that the file can be executed from the moment it takes the
  // AppImage's name.
  if (::chmod(temp.c_str(), 0755) != 0) return os_fail(errno);
  if (::rename(temp.c_str(), appimage.c_str()) != 0) return os_fail(errno);
  ::unlink(package.c_str());
  // The path travels as $1, with "sh" filling $0, so spaces or quotes in it are never read as
  // shell text. The new program starts two seconds later.
  TRY(start_detached({programs.sh, "-c", "sleep 2; exec \"$1\"", "sh", appimage},
                     relaunch_environment(own_environment()), "", true));
  return true;
}

Result<bool> install_deb(const std::string& package, const Programs& programs) {
  TRY_ASSIGN(program, program_path());
  if (exists(programs.pkexec) && exists(programs.apt_get)) {
    // True means only that the shell was started. The app comes back through the &&, so a refused
    // or failed package installation does not start it again.
    TRY(start_detached({programs.sh, "-c",
                        "pkexec apt-get install -y --allow-downgrades \"$1\" && exec \"$2\"", "sh",
                        package, program},
                       own_environment(), "", true));
    return true;
  }
  // If the opener cannot start, the package stays where it is and the error names its path for the
  // user.
  if (auto opened = start_detached({programs.opener, package}, own_environment(), "", true); !opened)
    return fail("the update is in " + package + " - install it from there (" + opened.error() + ")");
  return false;
}

}  // namespace

std::string appimage_temporary(const std::string& appimage) {
  size_t name = appimage.rfind('/');
  name = name == std::string::npos ? 0 : name + 1;
  if (name == appimage.size()) return appimage;  // no file name to give an extension
  size_t dot = appimage.rfind('.');
  // A dot counts only after the file name's first character. In "/opt/a.b/wendro" the name begins
  // at 9 and the dot is at 6, so it belongs to the folder; in ".wendro" it opens the name. Both
  // get ".new" added.
  if (dot == std::string::npos || dot <= name) return appimage + ".new";
  return appimage.substr(0, dot) + ".new";
}

std::vector<std::string> relaunch_environment(const std::vector<std::string>& env) {
  std::vector<std::string> kept;
  for (const std::string& entry : env) {
    // The name ends at the first "=", so "PATH==a=b" is PATH. An entry without one is taken whole
    // as the name.
    std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (relaunch_keeps(name)) kept.push_back(entry);
  }
  return kept;
}

Result<bool> install_package(const std::string& package, const std::optional<std::string>& appimage,
                             const Programs& programs) {
  if (appimage) return replace_appimage(package, *appimage, programs);
  return install_deb(package, programs);
}

Result<bool> install_update(Installer& installer) {
  // Two installations would write one part file: the second is refused while one runs.
  static std::atomic<bool> running{false};
  // The flag is tested and set in one step. A refused call returns before `done` exists, so it
  // cannot clear the flag of the one still running.
  if (running.exchange(true)) return fail("An update is already being installed.");
  struct Done {
    ~Done() { running = false; }
  } done;

  // Forced, because a remembered outcome could be almost three hours old and carry a hash the site
  // has since replaced.
  TRY_ASSIGN(outcome, installer.checker.fetch_download_list(true));
  if (!outcome) return fail("This is the newest version already.");
  TRY_ASSIGN(root, installer.root());
  const std::string folder = join_path(root, "update");
  TRY(make_folders(folder));
  const std::string final_path = join_path(folder, outcome->file);
  const std::string part = final_path + ".part";

  TRY_ASSIGN(digest, download_to(installer.site + "/downloads/" + outcome->file, part, installer.limits));
  if (digest != outcome->sha256) {
    ::unlink(part.c_str());
    return fail("the download was not the file the site listed (its SHA-256 differs) - try again");
  }
  // Only a download whose hash matched gets the final name. A part file left by a broken download
  // is truncated by the next one.
  if (::rename(part.c_str(), final_path.c_str()) != 0) return os_fail(errno);

  const char* appimage = std::getenv("APPIMAGE");  // read again: the way follows the variable now
  return install_package(final_path, appimage ? std::optional<std::string>(appimage) : std::nullopt,
                         installer.programs);
}

nlohmann::json install_reply(bool restarts) {
  return {{"message", restarts ? "Installing the update - Wendro will start again."
                               : "Finish the update in the installer that opened."},
          {"ok", true}};
}

}  // namespace update

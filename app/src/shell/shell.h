#pragma once
// A small desktop window shell on GTK 3 and WebKitGTK 4.1:
// - web-view windows by label, with scripts run at document start in each page's top frame and
//   a navigation hook that sees every navigation of the top frame and of frames inside it;
// - IPC from a page's top frame to named native commands, admitted by grants per window label
//   and calling origin, answered with JSON, raw bytes or a rejection text;
// - a worker pool for blocking command bodies, the external URL opener, and single-instance
//   forwarding of a later launch's command line over the D-Bus session bus.
//
// Page side, defined in the top frame only, before any page script:
//   window.__SHELL__.core.invoke(cmd, args, opts) -> Promise
// See README.md ("Page-facing contract") for arguments, options, replies and rejections.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "shell/args.h"
#include "shell/bytes.h"

namespace shell {

using Json = nlohmann::json;

// The shell's own URL scheme: its local pages are served at shell://localhost/<path>.
inline constexpr std::string_view local_scheme = "shell";
inline constexpr std::string_view local_origin = "shell://localhost";
// The host name under which http(s) addresses count as the shell's local assets.
inline constexpr std::string_view local_asset_host = "shell.localhost";

// An http(s) origin pattern in URL Pattern form: "https://host/*" or "https://*.host/*" (any
// subdomain, not the host itself), optionally with ":port"; the path part must be "/*".
struct UrlPattern {
  std::string scheme;
  std::string host;              // without the "*." of a subdomain pattern
  bool subdomains = false;
  std::optional<uint16_t> port;  // none: the scheme's default port
};
Result<UrlPattern> parse_url_pattern(std::string_view pattern);

// Who may call which commands: the window label must be listed and the calling frame's origin
// must match one of the patterns (or be the shell's local origin, when local_pages is set).
struct Grant {
  std::vector<std::string> commands;
  std::vector<std::string> windows;
  std::vector<UrlPattern> urls;
  bool local_pages = false;
};
bool granted(const std::vector<Grant>& grants, std::string_view command, std::string_view window,
             std::string_view origin);

struct Asset {
  std::string mime;
  std::string bytes;
};

struct Icon {
  int width = 0, height = 0;
  std::string rgba;  // width * height * 4 bytes, rows top to bottom
};

// What the shell starts from; built once before the event loop and fixed for the run.
struct Context {
  std::string identifier;  // reversed domain name: app data folder, single-instance bus name
  std::string product_name;
  std::string version;
  std::map<std::string, Asset> local_pages;  // by path, "/index.html"; "/" serves it too
  std::optional<Icon> default_icon;          // every window shows it
  std::vector<Grant> grants;
  // Extra PEM roots the web views trust besides the system's (test and demo builds only).
  std::string extra_roots_pem;
};

class App;

// One page's call of a command. Copies share the call; the first reply wins and later ones are
// ignored; a call whose last copy goes away unanswered is rejected. Replies may be made from
// any thread: they are carried to the UI thread.
class Call {
 public:
  const std::string& command() const;
  const Json& args() const;                                 // {} when the page sent a body
  const std::optional<Bytes>& body() const;                 // the raw request body, if any
  const std::map<std::string, std::string>& headers() const;  // names lower-cased
  const std::string& window() const;                        // label of the calling window
  const std::string& origin() const;                        // the calling frame's origin
  App& app() const;

  void resolve(Json value);
  void resolve_bytes(std::string bytes);
  void resolve_bytes(const Bytes& bytes);
  // Raw bytes: `head`, then the first `length` bytes of the open file `fd`, which the call takes
  // over. The file itself goes to the page's process, which reads it straight into the page's
  // buffer: its bytes are copied once.
  void resolve_bytes(std::string_view head, int fd, uint64_t length);
  void reject(std::string text);

  // The argument `key`: "invalid args `key` for command `cmd`: <reason>" when it is missing
  // (reason "command cmd missing required key key") or does not convert to T.
  Result<const Json*> arg(std::string_view key) const;
  template <class T>
  Result<T> arg_as(std::string_view key) const {
    return shell::arg_as<T>(args(), command(), key);
  }
  Err invalid_arg(std::string_view key, std::string_view reason) const;

  // Runs `body` on the worker pool; an exception it throws rejects the call.
  void spawn(std::function<void(Call)> body) const;

  struct State;
  explicit Call(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// Runs `job` on the worker pool, which grows when every worker is busy, so a long job never
// holds up a short one; idle workers retire.
void spawn_blocking(std::function<void()> job);

// Opens an http, https, mailto or tel address with the desktop's default handler (xdg-open,
// no shell); any other scheme is refused.
Result<void> open_url(const std::string& url);

struct WindowSpec {
  std::string label;
  std::string url;
  std::string title;
  int width = 800, height = 600;                // inner size, logical pixels
  std::optional<std::pair<int, int>> min_size;  // minimum inner size
  std::vector<std::string> init_scripts;        // top frame, document start, in order
  // Asked about every navigation of the top frame and of frames inside the page (not about
  // new-window requests); false cancels it.
  std::function<bool(const std::string& url)> on_navigation;
};

// The user's data folder: XDG_DATA_HOME when absolute, else <home>/.local/share, where the home
// is `home` when absolute and otherwise the user database's home folder.
Result<std::string> user_data_dir(const char* xdg_data_home, const char* home);

// The running application. Window operations may be called from any thread: they run on the
// UI thread and the caller waits.
class App {
 public:
  // Shows and focuses the window `label`; false when there is none.
  bool show_window(const std::string& label);
  // Fails when the label is taken.
  Result<void> create_window(WindowSpec spec);
  // <XDG data home>/<identifier>.
  Result<std::string> app_data_dir() const;
  const Context& context() const;
  // Ends the event loop; run() then returns `code`.
  void exit(int code);
  void run_on_ui(const std::function<void()>& work);

 private:
  App() = default;
  friend struct Runtime;
};

struct Plugin {
  std::string name;
  std::function<Result<void>(App&)> setup;
};

using SecondLaunch =
    std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

class Builder {
 public:
  // Link clicks meant for a new window (target _blank, or Ctrl/Shift held) open in the default
  // browser.
  Builder& opener();
  Builder& plugin(Plugin plugin);
  // The first process owns <identifier>.SingleInstance on the session bus; a later one hands
  // its arguments and folder to it and run() returns 0. `callback` runs off the UI thread, one
  // launch at a time. No bus (or a bad address): every process runs on its own.
  Builder& single_instance(SecondLaunch callback);
  Builder& setup(std::function<Result<void>(App&)> step);
  // Returns false for a name it does not know ("Command X not found").
  Builder& commands(std::function<bool(Call)> handler);

  // Runs until the last window closes or App::exit; returns the exit status. A failing setup
  // step prints "Failed to setup app: " + its text and returns 101. The error is why the shell
  // could not start at all.
  Result<int> run(Context context, std::vector<std::string> args);

 private:
  bool opener_ = false;
  std::vector<Plugin> plugins_;
  SecondLaunch second_launch_;
  std::function<Result<void>(App&)> setup_;
  std::function<bool(Call)> commands_;
};

}  // namespace shell

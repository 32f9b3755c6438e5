// The process-wide state, work posted to the UI thread, and the App's own operations.
#include "shell/runtime.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <vector>

#include "lib/data_folder.h"

namespace shell {
namespace detail {

Runtime& rt() {
  static Runtime* r = new Runtime;
  return *r;
}

// Until `ui_thread` is set it holds the default id, which no running thread has, so this is false
// on every thread.
bool on_ui_thread() { return std::this_thread::get_id() == rt().ui_thread; }

void post_to_ui(std::function<void()> work) {
  // GLib hands its callback a single pointer, so the function moves to the heap. The destroy
  // notify deletes it after the callback has run.
  auto* heap = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void wait_until_ready() {
  Runtime& r = rt();
  std::unique_lock held(r.ready_lock);
  r.ready_wake.wait(held, [&] { return r.ready; });
}

}  // namespace detail

using detail::rt;

void App::run_on_ui(const std::function<void()>& work) {
  // Queuing from the UI thread and then waiting would block the very thread that has to run the
  // work, so it is called directly.
  if (detail::on_ui_thread()) {
    work();
    return;
  }
  // The promise is shared because std::function needs a copyable callable. Capturing `work` by
  // reference holds because get() keeps the caller here until it has run; what it throws is
  // rethrown there.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  detail::post_to_ui([&work, done] {
    try {
      work();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  finished.get();
}

bool App::show_window(const std::string& label) {
  bool found = false;
  run_on_ui([&] {
    // The lookup happens on the UI thread, so it cannot interleave with a window being added or
    // removed there.
    auto it = rt().windows.find(label);
    if (it == rt().windows.end()) return;
    found = true;
    gtk_widget_show(it->second->window);
    gtk_window_present(GTK_WINDOW(it->second->window));
  });
  return found;
}

Result<void> App::create_window(WindowSpec spec) {
  Result<void> result = fail("the app is not running");
  run_on_ui([&] { result = detail::build_window(std::move(spec)); });
  return result;
}

Result<std::string> user_data_dir(const char* xdg_data_home, const char* home) {
  // XDG base directories: a relative XDG_DATA_HOME is ignored. Without a usable HOME the home
  // folder is the user's entry in the user database.
  std::string base;
  if (xdg_data_home && xdg_data_home[0] == '/') {
    base = xdg_data_home;
  } else {
    std::string home_dir;
    if (home && home[0] == '/') {
      home_dir = home;
    } else {
      struct passwd entry, *found = nullptr;
      std::vector<char> buf(16384);
      // A return of 0 with a null `found` means that the user has no entry. The entry's strings
      // lie in `buf`, so the folder is copied before that goes.
      if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found &&
          found->pw_dir && found->pw_dir[0] == '/')
        home_dir = found->pw_dir;
    }
    if (home_dir.empty()) return fail("no home folder");
    base = join_path(home_dir, ".local/share");
  }
  return base;
}

Result<std::string> App::app_data_dir() const {
  TRY_ASSIGN(base, user_data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")));
  return join_path(base, rt().context.identifier);
}

const Context& App::context() const { return rt().context; }

void App::exit(int code) {
  // The code is stored even when no loop is running; gtk_main_quit is called only when there is a
  // loop to leave.
  detail::post_to_ui([code] {
    rt().exit_code = code;
    if (rt().running) gtk_main_quit();
  });
}

}  // namespace shell

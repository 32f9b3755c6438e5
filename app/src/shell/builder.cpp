// The builder: what the app asks of the shell, and the run from start to the loop's end.
#include <cstdio>

#include "lib/files.h"
#include "shell/runtime.h"

namespace shell {
namespace {

using detail::rt;

// The page-API extension: <exe dir>/../lib/<product name>/webext when installed (beside the
// game engine), else the build tree's <exe dir>/../webext.
std::string extension_dir() {
  auto exe = program_path();
  if (!exe) return {};
  auto dir = parent_folder(*exe);
  if (!dir) return {};
  std::string installed = *dir + "/../lib/" + rt().context.product_name + "/webext";
  std::string built = *dir + "/../webext";
  return g_file_test(installed.c_str(), G_FILE_TEST_IS_DIR) ? installed : built;
}

void make_web_context() {
  Runtime& r = rt();
  auto data_dir = r.app.app_data_dir();
  g_autoptr(WebKitWebsiteDataManager) data = nullptr;
  if (data_dir) {
    std::string base = *data_dir + "/webkit";
    std::string cache = std::string(g_get_user_cache_dir()) + "/" + r.context.identifier + "/webkit";
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                                 (base + "/cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  r.web = webkit_web_context_new_with_website_data_manager(data);
  static std::string ext_dir = extension_dir();
  g_signal_connect(r.web, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext* c, gpointer) {
                     webkit_web_context_set_web_extensions_directory(c, ext_dir.c_str());
                   }),
                   nullptr);
  detail::serve_local_pages(r.web);
}

void set_default_icon(const Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != size_t(icon.width) * icon.height * 4)
    return;
  g_autoptr(GBytes) bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, true, 8,
                                                          icon.width, icon.height, icon.width * 4);
  gtk_window_set_default_icon(pixbuf);
}

// The plugins' and the app's setup steps, run once the loop is ready.
struct Steps {
  std::vector<Plugin> plugins;
  std::function<Result<void>(App&)> setup;
};

gboolean run_steps(gpointer p) {
  std::unique_ptr<Steps> steps(static_cast<Steps*>(p));
  Runtime& r = rt();
  Result<void> done;
  for (Plugin& plugin : steps->plugins)
    if (done && plugin.setup) done = plugin.setup(r.app);
  if (done && steps->setup) done = steps->setup(r.app);
  {
    std::lock_guard held(r.ready_lock);
    r.ready = true;
  }
  r.ready_wake.notify_all();
  if (!done) {
    std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
    r.exit_code = 101;
    gtk_main_quit();
  } else if (r.windows.empty()) {
    gtk_main_quit();  // nothing to show: the app is done
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

Builder& Builder::opener() {
  opener_ = true;
  return *this;
}
Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::single_instance(SecondLaunch callback) {
  second_launch_ = std::move(callback);
  return *this;
}
Builder& Builder::setup(std::function<Result<void>(App&)> step) {
  setup_ = std::move(step);
  return *this;
}
Builder& Builder::commands(std::function<bool(Call)> handler) {
  commands_ = std::move(handler);
  return *this;
}

Result<int> Builder::run(Context context, std::vector<std::string> args) {
  Runtime& r = rt();
  r.context = std::move(context);
  r.opener = opener_;
  r.commands = std::move(commands_);
  r.ui_thread = std::this_thread::get_id();

  if (second_launch_) {
    TRY_ASSIGN(claim, detail::claim_single_instance(r.context.identifier, args,
                                                    std::move(second_launch_), r.app));
    if (claim == detail::Claim::forwarded) return 0;
  }
  // Windows carry the app id as Wayland app id and the product name as X11 class, which is
  // how desktops match them to the app's menu entry.
  g_set_prgname(r.context.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  gdk_set_program_class(r.context.product_name.c_str());
  g_set_application_name(r.context.product_name.c_str());
  if (r.context.default_icon) set_default_icon(*r.context.default_icon);
  make_web_context();

  // Windows the setup steps open keep the loop going.
  g_idle_add_full(G_PRIORITY_HIGH, run_steps, new Steps{std::move(plugins_), std::move(setup_)},
                  nullptr);
  r.running = true;
  gtk_main();
  r.running = false;
  return r.exit_code;
}

}  // namespace shell

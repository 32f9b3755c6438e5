// The window shell's part of start-up, in the window library: from building the shell to the
// end of its event loop.
#include <openssl/crypto.h>

#include <cstdlib>
#include <iostream>

#include <pthread.h>

#include "lib/app/app_context.h"
#include "lib/app/commands.h"
#include "lib/app/startup.h"
#include "lib/app/windows.h"
#include "lib/data_folder.h"
#include "modules/modules.h"
#include "shell/shell.h"

namespace {

// The start-up context is made on a thread with an 8 MiB stack, as the shell's generated
// context always was; the caller waits for it.
Result<shell::Context> context_on_own_thread() {
  std::optional<Result<shell::Context>> made;
  pthread_attr_t attr;
  pthread_t thread;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  int started = pthread_create(
      &thread, &attr,
      [](void* out) -> void* {
        static_cast<std::optional<Result<shell::Context>>*>(out)->emplace(make_context());
        return nullptr;
      },
      &made);
  pthread_attr_destroy(&attr);
  if (started != 0) {
    std::cerr << "unable to create thread with 8MiB stack\n";
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  return std::move(*made);
}

}  // namespace

int run_window_shell(const std::vector<std::string>& args) {
  // Worker threads may still be in a request when the app ends (a page's update check, an
  // install): OpenSSL must not free its tables under them at exit. The command-line modes
  // before this run no such threads.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  shell::Builder builder;
  builder.opener();
  builder.plugin({"wendro", [](shell::App&) -> Result<void> { return {}; }});
  // Present even when empty: an unusable address then just makes this a lone instance.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) builder.single_instance(second_instance_callback);
  builder.setup([args](shell::App& app) { return setup_app(app, args); });
  builder.commands(dispatch_command);

  auto context = context_on_own_thread();
  if (!context) {
    std::cerr << "the generated context failed during its creation: " << context.error() << "\n";
    return 101;
  }
  auto status = builder.run(std::move(*context), args);
  if (!status) {
    std::cerr << "the Wendro app could not start: " << status.error() << "\n";
    return 101;
  }
  return *status;
}

Result<void> setup_app(shell::App& app, const std::vector<std::string>& args) {
  if (auto folder = app.app_data_dir()) set_data_folder_override(*folder);
  if (auto id = module_arg(args))
    if (open_module_by_id(app, *id)) return {};
  return open_main_window(app);
}

void second_instance_callback(shell::App& app, std::vector<std::string> args, std::string) {
  auto id = module_arg(args);
  Result<void> opened = id ? open_module_by_id(app, *id) : open_main_window(app);
  if (!opened) std::cerr << "Wendro: " << opened.error() << std::endl;
}

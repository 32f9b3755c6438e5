// The window library, lib/Wendro/libs/libwendro-window.so: the window shell on GTK and
// WebKitGTK and the app's composition, opened by the program only when no command-line mode
// ended it.
#include "lib/app/startup.h"

extern "C" __attribute__((visibility("default"))) int wendro_window_main(
    const std::vector<std::string>& args) {
  return run_window_shell(args);
}

[[maybe_unused]] constexpr WindowLibraryEntry checked_entry = wendro_window_main;

#pragma once
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"

namespace shell {
class App;
}

// The whole program flow from process start to the event loop; returns the exit status. The
// command-line modes run in the program itself; only when none of them ends the process does
// it open the window library, which builds the window shell and runs it (run_window_shell).
int start_app(int argc, char** argv);

// The argument after the first "--module", unless that is the last argument.
std::optional<std::string> module_arg(const std::vector<std::string>& args);

// The window library (see app/src/window_library.cpp) and its entry, run_window_shell.
inline constexpr const char* window_library = "libwendro-window.so";
inline constexpr const char* window_library_entry = "wendro_window_main";
using WindowLibraryEntry = int (*)(const std::vector<std::string>& args);

// Builds the window shell with its plugins, setup step and command table, makes its context on
// a thread of its own and runs the event loop; returns the exit status.
int run_window_shell(const std::vector<std::string>& args);

// The window shell's setup step: fixes the data folder, then opens the module named by
// --module or, without one or when it cannot be opened, the main window.
Result<void> setup_app(shell::App& app, const std::vector<std::string>& args);

// A later launch forwarded to this instance: opens its --module or the main window; a failure
// is printed as "Wendro: " + text.
void second_instance_callback(shell::App& app, std::vector<std::string> args, std::string cwd);

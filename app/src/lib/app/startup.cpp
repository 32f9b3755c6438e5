#include "lib/app/startup.h"

#include <iostream>

#include "lib/files.h"
#include "lib/private_library.h"
#include "modules/modules.h"

namespace {

// The value after the first occurrence of `name`, unless that occurrence is the last argument.
std::optional<std::string> option_value(const std::vector<std::string>& args, const char* name) {
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i] == name) return i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt;
  return std::nullopt;
}

int print_reply(const Result<nlohmann::json>& reply) {
  if (!reply) {
    std::cerr << "Wendro: " << reply.error() << "\n";
    return 1;
  }
  std::cout << reply->dump() << "\n";  // compact; nlohmann::json keeps keys sorted
  return 0;
}

Result<nlohmann::json> install_from_file(const std::string& path) {
  TRY_ASSIGN(bytes, read_whole_file(path));  // a folder fails with the OS text
  TRY_ASSIGN(request, install_request_from_json(bytes));
  return install_from_request(request);
}

// GTK, WebKitGTK and the window shell live in the window library, so that the command-line
// modes above never load them.
int run_window_library(const std::vector<std::string>& args) {
  auto entry = private_symbol(window_library, window_library_entry);
  if (!entry) {
    std::cerr << "the Wendro app could not start: " << entry.error() << "\n";
    return 101;
  }
  return reinterpret_cast<WindowLibraryEntry>(*entry)(args);
}

}  // namespace

std::optional<std::string> module_arg(const std::vector<std::string>& args) {
  return option_value(args, "--module");
}

int start_app(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);

  if (auto file = option_value(args, "--install-json")) return print_reply(install_from_file(*file));
  if (auto id = option_value(args, "--uninstall")) return print_reply(remove_module(*id));
  if (auto id = module_arg(args)) {
    auto record = read_module_json(*id);
    if (record && record->kind == "game") {
      auto launched = launch_game(*id);
      if (!launched) {
        std::cerr << "Wendro: " << launched.error() << "\n";
        return 1;
      }
      return 0;
    }
  }
  return run_window_library(args);
}

/*
 * Runs one command-line action and turns its outcome into an exit status: install from a JSON
 * file, uninstall, or launch a game module. The options are tried in that order, whatever their
 * order on the command line, and an install or uninstall ends the run. Replies go to stdout as
 * JSON, errors to stderr.
 */
#include "lib/startup.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "lib/os_error.h"
#include "modules/modules.h"

namespace {

// The value after the first occurrence of `name`, unless that occurrence is the last argument.
std::optional<std::string> option_value(const std::vector<std::string>& args, const char* name) {
  // The value may itself look like an option: "--uninstall --module x" gives "--module" as the id
  // to uninstall.
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i] == name) return i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt;
  return std::nullopt;
}

Result<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(os_error_text(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(os_error_text(errno));
  return bytes;
}

int print_reply(const Result<nlohmann::json>& reply) {
  if (!reply) {
    std::cerr << "Wendro: " << reply.error() << "\n";
    return 1;
  }
  std::cout << reply->dump() << "\n";  // compact; nlohmann::json keeps keys sorted
  return 0;
}

// Each step returns its error at once, so a file that cannot be read or parsed starts no install.
Result<nlohmann::json> install_from_file(const std::string& path) {
  TRY_ASSIGN(bytes, read_file(path));
  TRY_ASSIGN(request, install_request_from_json(bytes));
  return install_from_request(request);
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
    // A record that cannot be read, or one of another kind, falls through to status 101.
    if (record && record->kind == "game") {
      auto launched = launch_game(*id);
      if (!launched) {
        std::cerr << "Wendro: " << launched.error() << "\n";
        return 1;
      }
      return 0;
    }
  }
  std::cerr << "Wendro: cannot open a window yet\n";
  return 101;
}

/*
 * Answers the calls a page makes by command name. dispatch_command compares the name with those it
 * knows: the commands over installed modules are answered before it returns, while installing, the
 * cache and the updater move the call to a worker through spawn. Results that reach an answer
 * overload become a resolve or a reject. The cache and updater names are recognised but rejected
 * with a fixed text, so a page gets an error and not silence.
 */
#include "app/commands.h"

#include "modules/modules.h"
#include "shell/shell.h"

namespace {

void answer(shell::Call& call, const Result<nlohmann::json>& result) {
  if (result)
    call.resolve(*result);
  else
    call.reject(result.error());
}

void answer(shell::Call& call, const Result<void>& result) {
  if (result)
    call.resolve(nullptr);
  else
    call.reject(result.error());
}

void install_module(shell::Call call) {
  auto value = call.arg("module");
  if (!value) return call.reject(value.error());
  // The first star opens the Result, the second the pointer-like value it holds.
  auto request = install_request_from_value(**value);
  if (!request) return call.reject(call.invalid_arg("module", request.error()).text);
  answer(call, install_from_request(*request));
}

// Commands whose subsystem this build does not have yet.
void unavailable(const char* what, shell::Call call) { call.reject(std::string(what) + " is not part of this build"); }

}  // namespace

const std::vector<std::string>& command_names() {
  // Built once, on the first call. make_context grants exactly these names, so a new command has
  // to be added both here and as a branch in dispatch_command.
  static const std::vector<std::string> names{
      "app_update_check", "app_update_install", "install_module", "installed_modules",
      "open_module",      "hx_cache_clear",     "hx_cache_get",   "hx_cache_info",
      "hx_cache_missing", "hx_cache_note",      "hx_cache_put",   "uninstall_module"};
  return names;
}

bool dispatch_command(shell::Call call) {
  const std::string& name = call.command();
  // Quick commands, answered here on the UI thread.
  if (name == "open_module") {
    shell::App& app = call.app();
    auto id = call.arg_as<std::string>("id");
    // The comma expression returns true after the reject, because a call with a bad argument has
    // been answered too.
    if (!id) return call.reject(id.error()), true;
    answer(call, open_module_by_id(app, *id));
  } else if (name == "uninstall_module") {
    auto id = call.arg_as<std::string>("id");
    if (!id) return call.reject(id.error()), true;
    answer(call, remove_module(*id));
  } else if (name == "installed_modules") {
    answer(call, list_modules());
  // Worker commands: the UI thread returns at once; a worker reads the arguments, runs the
  // body and answers.
  } else if (name == "install_module") {
    call.spawn(install_module);
  } else if (name == "hx_cache_get" || name == "hx_cache_put" || name == "hx_cache_note" ||
             name == "hx_cache_missing" || name == "hx_cache_info" || name == "hx_cache_clear") {
    call.spawn([](shell::Call c) { unavailable("the Huxel cache", std::move(c)); });
  } else if (name == "app_update_check" || name == "app_update_install") {
    call.spawn([](shell::Call c) { unavailable("the self-updater", std::move(c)); });
  } else {
    return false;
  }
  return true;
}

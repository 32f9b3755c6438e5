// The command table. A subsystem adds its commands by giving each row a handler: a plain
// function from the Request to a Reply or an error text, defined with the subsystem's other
// handlers (the module store's are here); nothing else changes, since the grant and the
// dispatch both read the table.
#include "lib/app/commands.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <type_traits>

#include "lib/app/updater.h"
#include "cache/commands.h"
#include "cache/store.h"
#include "modules/modules.h"
#include "shell/shell.h"

namespace {

// A body's value as the reply; null for a body that has none.
template <class T>
Result<Reply> reply(Result<T> result) {
  if (!result) return std::move(result).take_error();
  if constexpr (std::is_void_v<T>)
    return Reply(nullptr);
  else
    return Reply(std::move(*result));
}

Result<Reply> open_module(const Request& r) {
  TRY_ASSIGN(id, r.arg_as<std::string>("id"));
  if (!r.app) return fail("no app to open the module in");
  return reply(open_module_by_id(*r.app, id));
}

Result<Reply> uninstall_module(const Request& r) {
  TRY_ASSIGN(id, r.arg_as<std::string>("id"));
  return reply(remove_module(id));
}

Result<Reply> installed_modules(const Request&) { return reply(list_modules()); }

Result<Reply> install_module(const Request& r) {
  TRY_ASSIGN(value, r.arg("module"));
  auto request = install_request_from_value(*value);
  if (!request) return r.invalid_arg("module", request.error());
  return reply(install_from_request(*request));
}

constexpr uint64_t kPassFileFrom = 64 * 1024;

Result<Reply> hx_cache_get(const Request& r) {
  TRY_ASSIGN(url, r.arg_as<std::string>("url"));
#ifdef WENDRO_TEST_SEAMS
  // Test builds only: a slow store, for the page's lookup limit.
  if (const char* ms = std::getenv("WENDRO_TEST_CACHE_GET_DELAY_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms)));
#endif
  auto hit = app_cache().open_frame(url);
  if (!hit) return Reply(RawBytes{});
  // A large body goes to the page as its open file, read there straight into place; a small
  // one costs less as bytes.
  if (hit->size >= kPassFileFrom) return Reply(FileBytes(std::move(hit->head), hit->release(), hit->size));
  return Reply(RawBytes{read_frame(std::move(*hit))});
}

Result<Reply> hx_cache_put(const Request& r) {
  if (!r.body) return fail("no file");
  TRY_ASSIGN(meta, meta_from_header(r.headers));
  return reply(app_cache().put(std::move(meta), *r.body));
}

Result<Reply> hx_cache_note(const Request& r) {
  TRY_ASSIGN(value, r.arg("notes"));
  auto notes = notes_from_value(*value);
  if (!notes) return r.invalid_arg("notes", notes.error());
  return reply(note_all(app_cache(), *notes));
}

Result<Reply> hx_cache_missing(const Request& r) {
  TRY_ASSIGN(hashes, r.arg_as<std::vector<std::string>>("hashes"));
  return Reply(nlohmann::json(missing_of(app_cache(), hashes)));
}

Result<Reply> hx_cache_info(const Request&) { return Reply(app_cache().info()); }

Result<Reply> hx_cache_clear(const Request&) { return reply(app_cache().clear()); }

constexpr Command table[] = {
    {"open_module", Runs::ui_thread, open_module},
    {"uninstall_module", Runs::ui_thread, uninstall_module},
    {"installed_modules", Runs::ui_thread, installed_modules},
    {"install_module", Runs::worker, install_module},
    {"hx_cache_get", Runs::worker, hx_cache_get},
    {"hx_cache_put", Runs::worker, hx_cache_put},
    {"hx_cache_note", Runs::worker, hx_cache_note},
    {"hx_cache_missing", Runs::worker, hx_cache_missing},
    {"hx_cache_info", Runs::worker, hx_cache_info},
    {"hx_cache_clear", Runs::worker, hx_cache_clear},
    {"app_update_check", Runs::worker, app_update_check},
    {"app_update_install", Runs::worker, app_update_install},
};

// The only code that meets the shell's calls: runs the handler and answers.
void run(Handler handler, shell::Call& call) {
  const auto& body = call.body();
  Request request{call.command(), call.args(),
                  body ? std::optional<std::string_view>(body->view()) : std::nullopt,
                  call.headers(), &call.app()};
  Result<Reply> result = handler(request);
  if (!result) return call.reject(result.error());
  if (auto* bytes = std::get_if<RawBytes>(&*result)) return call.resolve_bytes(std::move(bytes->bytes));
  if (auto* file = std::get_if<FileBytes>(&*result))
    return call.resolve_bytes(file->head, std::exchange(file->fd, -1), file->length);
  call.resolve(std::get<nlohmann::json>(std::move(*result)));
}

}  // namespace

std::span<const Command> command_table() { return table; }

const std::vector<std::string>& command_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const Command& c : table) out.emplace_back(c.name);
    return out;
  }();
  return names;
}

bool dispatch_command(shell::Call call) {
  for (const Command& c : table) {
    if (c.name != call.command()) continue;
    if (c.runs == Runs::ui_thread)
      run(c.handler, call);
    else
      call.spawn([handler = c.handler](shell::Call on_worker) { run(handler, on_worker); });
    return true;
  }
  return false;
}

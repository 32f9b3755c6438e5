// A page's call: what it carries, and its one reply, sent from any thread on the UI thread.
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "lib/freer.h"
#include "shell/runtime.h"
#include "shell/wire.h"

namespace shell {
namespace {

// The reply's parts, held until the UI thread has sent them.
struct Reply {
  const char* kind;
  Owned<GVariant, g_variant_unref> params;
  Owned<WebKitUserMessage, g_object_unref> request;
  Owned<GUnixFDList, g_object_unref> fds;
};

// The reply `kind`, which carries one text.
void answer_text(Call::State& state, const wire::Message& kind, const std::string& text) {
  state.answer(kind.name, g_variant_new(kind.type, wire::valid_text(text).c_str()));
}

}  // namespace

// The exchange lets one caller through. `params` and `fds` get their owners before that check, so
// a late reply still sinks and frees its floating variant and drops its descriptors.
void Call::State::answer(const char* kind, GVariant* params, GUnixFDList* fds) {
  Owned<GVariant, g_variant_unref> held(g_variant_ref_sink(params));
  Owned<GUnixFDList, g_object_unref> held_fds(fds);
  if (answered.exchange(true)) return;
  Owned<WebKitUserMessage, g_object_unref> request(std::exchange(message, nullptr));
  // std::function needs a copyable callable, so the parts sit behind a shared_ptr. The lambda
  // holds no pointer to the state, which may be gone when the UI thread gets to it.
  auto reply = std::make_shared<Reply>(Reply{kind, std::move(held), std::move(request), std::move(held_fds)});
  detail::post_to_ui([reply] {
    webkit_user_message_send_reply(
        reply->request.get(),
        webkit_user_message_new_with_fd_list(reply->kind, reply->params.get(), reply->fds.get()));
  });
}

// Runs when the last copy of the Call is gone, so a handler that drops its call without replying
// still gives the page an error instead of leaving it waiting.
Call::State::~State() {
  if (!answered) answer_text(*this, wire::reply_error, "command " + command + " was not answered");
}

const std::string& Call::command() const { return state_->command; }
const Json& Call::args() const { return state_->args; }
const std::optional<Bytes>& Call::body() const { return state_->body; }
const std::map<std::string, std::string>& Call::headers() const { return state_->headers; }
const std::string& Call::window() const { return state_->window; }
const std::string& Call::origin() const { return state_->origin; }
App& Call::app() const { return detail::rt().app; }

void Call::resolve(Json value) {
  // With `replace`, invalid UTF-8 inside a string becomes a replacement character; the default
  // handler would throw and no value would be sent.
  answer_text(*state_, wire::reply_json, value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Call::resolve_bytes(std::string bytes) { resolve_bytes(Bytes(std::move(bytes))); }

void Call::resolve_bytes(const Bytes& bytes) {
  // A Bytes with no GBytes behind it is sent as an empty one. Otherwise this only adds a reference
  // to the same buffer.
  Owned<GBytes, g_bytes_unref> held(bytes.get() ? g_bytes_ref(bytes.get()) : g_bytes_new(nullptr, 0));
  GVariant* v = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, held.get(), true);
  state_->answer(wire::reply_bytes.name, g_variant_new_tuple(&v, 1));
}

void Call::resolve_bytes(std::string_view head, int fd, uint64_t length) {
  // The fixed array copies `head`, so the view need only last through this call. Both children are
  // floating and the tuple takes them over.
  GVariant* parts[2] = {
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, head.data(), head.size(), 1),
      g_variant_new_uint64(length)};
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor over
  state_->answer(wire::reply_file_bytes.name, g_variant_new_tuple(parts, 2), fds);
}

void Call::reject(std::string text) { answer_text(*state_, wire::reply_error, text); }

Result<const Json*> Call::arg(std::string_view key) const {
  return find_arg(state_->args, command(), key);
}

Err Call::invalid_arg(std::string_view key, std::string_view reason) const {
  return shell::invalid_arg(command(), key, reason);
}

// The copied call shares the state, so the request stays open while the body runs. An exception
// becomes a reject, which does nothing if the body had already answered.
void Call::spawn(std::function<void(Call)> body) const {
  spawn_blocking([call = *this, body = std::move(body)]() mutable {
    try {
      body(call);
    } catch (const std::exception& e) {
      call.reject("command " + call.command() + " failed: " + e.what());
    } catch (...) {
      call.reject("command " + call.command() + " failed");
    }
  });
}

}  // namespace shell

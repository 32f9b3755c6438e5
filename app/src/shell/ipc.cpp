// The IPC receiver: a page's call arrives from its view as a message, passes the grant, has its
// arguments decoded off the UI thread and goes to the app's command handler.
#include <set>

#include "shell/runtime.h"
#include "shell/wire.h"

namespace shell::detail {
namespace {

std::string lower_ascii(const char* text) {
  std::string s = text;
  for (char& c : s) c = char(g_ascii_tolower(c));
  return s;
}

// A call's arguments, headers and body, read from the page's message.
void decode_arguments(Call::State& state, GVariant* p) {
  const char* json = nullptr;
  g_variant_get_child(p, 2, "&s", &json);
  state.args = Json::parse(json, nullptr, false);
  if (state.args.is_discarded()) state.args = nullptr;
  g_autoptr(GVariantIter) headers = nullptr;
  g_variant_get_child(p, 3, "a{ss}", &headers);
  const char *name, *value;
  while (g_variant_iter_next(headers, "{&s&s}", &name, &value))
    state.headers[lower_ascii(name)] = value;
  gboolean has_body = false;
  g_variant_get_child(p, 4, "b", &has_body);
  if (has_body) {
    // The message's own buffer, shared: the body is never copied.
    g_autoptr(GVariant) body = g_variant_get_child_value(p, 5);
    state.body = Bytes::adopt(g_variant_get_data_as_bytes(body));
  }
}

void dispatch(Call call) {
  const Runtime& r = rt();
  try {
    if (!r.commands || !r.commands(call)) call.reject("Command " + call.command() + " not found");
  } catch (const std::exception& e) {
    call.reject("command " + call.command() + " failed: " + e.what());
  }
}

// The commands granted to a document of this window at `origin`, which the page API asks for
// before the document's first call and which answers every refused call itself.
void answer_grants(WebKitUserMessage* message, const std::string& window, const char* origin) {
  std::set<std::string> names;
  for (const Grant& g : rt().context.grants)
    for (const std::string& c : g.commands)
      if (granted(rt().context.grants, c, window, origin)) names.insert(c);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const std::string& c : names) g_variant_builder_add(&list, "s", c.c_str());
  webkit_user_message_send_reply(
      message, webkit_user_message_new(wire::granted.name, g_variant_new(wire::granted.type, &list)));
}

}  // namespace

gboolean on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* w = static_cast<Window*>(data);
  GVariant* p = webkit_user_message_get_parameters(message);
  const char* name = webkit_user_message_get_name(message);
  if (wire::is(wire::grants, name, p)) {
    const char* origin;
    g_variant_get(p, "(&s)", &origin);
    answer_grants(message, w->label, origin);
    return TRUE;
  }
  if (!wire::is(wire::invoke, name, p)) return FALSE;
  auto state = std::make_shared<Call::State>();
  const char *origin, *command;
  g_variant_get_child(p, 0, "&s", &origin);
  g_variant_get_child(p, 1, "&s", &command);
  state->command = command;
  state->origin = origin;
  state->window = w->label;
  state->message = WEBKIT_USER_MESSAGE(g_object_ref(message));

  // The grant is checked from the name, the window and the origin alone: a refused call costs
  // the UI thread no more than a small one, whatever it carries.
  if (!granted(rt().context.grants, state->command, state->window, state->origin)) {
    Call(std::move(state)).reject("Command " + std::string(command) + " not allowed by ACL");
    return TRUE;
  }
  // The arguments are decoded off the UI thread, one call after another, so that the commands
  // still see the calls in the order they were made.
  std::shared_ptr<GVariant> params(g_variant_ref(p), g_variant_unref);
  spawn_in_order([state = std::move(state), params = std::move(params)]() mutable {
    decode_arguments(*state, params.get());
    post_to_ui([call = Call(std::move(state))] { dispatch(call); });
  });
  return TRUE;
}

}  // namespace shell::detail

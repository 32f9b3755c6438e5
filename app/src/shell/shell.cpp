// The shell's UI side: the run loop, windows, navigation decisions, page calls and replies.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "shell/internal.h"

namespace shell {

// ---------------------------------------------------------------------------------------------
// Process-wide state. Never destroyed: worker and bus threads may still use it as the process
// leaves.

struct Window {
  // Key of this window in Runtime::windows, and the name that grants are checked against.
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Gets the address of a navigation and returns false to stop it. When empty, the navigation goes
  // ahead.
  std::function<bool(const std::string&)> on_navigation;
};

// Builder::run fills in the context, the command handler and the UI thread's id before the loop
// starts. Windows are added and removed on the UI thread. `ready` belongs to `ready_lock` and
// `ready_wake`, since wait_until_ready may block another thread on it.
struct Runtime {
  App app;
  Context context;
  bool opener = false;
  std::function<bool(Call)> commands;
  std::thread::id ui_thread;
  // Set by make_web_context. build_window puts its views in this context, so it must not run
  // before that.
  WebKitWebContext* web = nullptr;
  // The map does not own its windows: on_window_destroyed removes the entry and deletes the
  // Window.
  std::map<std::string, Window*> windows;
  std::set<std::string> tls_allowed;  // hosts whose certificate the extra roots vouched for
  int exit_code = 0;
  // Set around gtk_main, so that code which may run outside the loop does not call gtk_main_quit
  // without one.
  bool running = false;
  std::mutex ready_lock;
  std::condition_variable ready_wake;
  bool ready = false;
};

namespace {
Runtime& rt() {
  static Runtime* r = new Runtime;
  return *r;
}
bool on_ui_thread() { return std::this_thread::get_id() == rt().ui_thread; }
}  // namespace

namespace detail {

void post_to_ui(std::function<void()> work) {
  // The callback receives one pointer, so the function lives on the heap until the destroy notify
  // deletes it, after the callback has returned.
  auto* heap = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void wait_until_ready() {
  Runtime& r = rt();
  std::unique_lock held(r.ready_lock);
  // The predicate lets a caller that comes after setup return at once. Waiting here on the UI
  // thread before setup has run would block the loop that is to run it.
  r.ready_wake.wait(held, [&] { return r.ready; });
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Calls

struct Call::State {
  std::string command;
  // Null until decode_arguments has run, and null afterwards too when the page's text is not valid
  // JSON.
  Json args;
  // Set whenever the message says that it has a body, so an empty body differs from none.
  std::optional<std::string> body;
  // Names are stored in lower case. If two differ only in case, the later value replaces the
  // earlier one.
  std::map<std::string, std::string> headers;
  std::string window, origin;
  WebKitUserMessage* message = nullptr;  // the page's request, answered once
  // Atomic because a worker and the UI thread may both try to answer the same call.
  std::atomic<bool> answered{false};

  // The reply is built here and sent on the UI thread, which also drops the request.
  void answer(const char* kind, GVariant* params) {
    // The first reply wins. A late one still has to sink and release its floating `params`, or
    // they would leak.
    if (answered.exchange(true)) {
      g_variant_unref(g_variant_ref_sink(params));
      return;
    }
    // The request's reference moves into the lambda, which does not capture `this`: the destructor
    // calls this method too, and the state is gone once a queued reply runs. `kind` is kept as a
    // bare pointer, so it must outlive the post; the callers here pass literals.
    WebKitUserMessage* request = std::exchange(message, nullptr);
    g_variant_ref_sink(params);
    detail::post_to_ui([request, kind, params] {
      webkit_user_message_send_reply(request, webkit_user_message_new(kind, params));
      g_variant_unref(params);
      g_object_unref(request);
    });
  }

  ~State() {
    // Reached when the last copy of the Call is dropped unanswered, so that the page's request
    // does not stay pending. The variant copies the text, so the temporary string may go.
    if (!answered) answer("error", g_variant_new("(s)", ("command " + command + " was not answered").c_str()));
  }
};

namespace {

GVariant* text_params(const std::string& text) {
  // A variant string must be valid UTF-8, and command errors may carry any bytes. With the length
  // given, a zero byte inside the text also counts as invalid and is replaced, so what follows it
  // is not cut off.
  if (g_utf8_validate(text.data(), gssize(text.size()), nullptr))
    return g_variant_new("(s)", text.c_str());
  char* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
  GVariant* v = g_variant_new("(s)", valid);
  g_free(valid);
  return v;
}

}  // namespace

const std::string& Call::command() const { return state_->command; }
const Json& Call::args() const { return state_->args; }
const std::optional<std::string>& Call::body() const { return state_->body; }
const std::map<std::string, std::string>& Call::headers() const { return state_->headers; }
const std::string& Call::window() const { return state_->window; }
const std::string& Call::origin() const { return state_->origin; }
App& Call::app() const { return rt().app; }

void Call::resolve(Json value) {
  // Invalid UTF-8 inside the value is replaced; the default handler would make dump throw and the
  // call would get no value.
  state_->answer("json", text_params(value.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

void Call::resolve_bytes(std::string bytes) {
  // The string moves to the heap and lends its buffer to the GBytes, whose free function deletes
  // it when the last reference goes. The payload is not copied again here.
  auto* heap = new std::string(std::move(bytes));
  GBytes* b = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                         [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  // The flag says the data is already in normal form, which holds for any array of bytes. The
  // variant keeps its own reference, so `b` can be released right after.
  GVariant* v = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, b, true);
  g_bytes_unref(b);
  state_->answer("bytes", g_variant_new_tuple(&v, 1));
}

void Call::reject(std::string text) { state_->answer("error", text_params(text)); }

// The returned pointer leads into the shared state and is good only while some copy of this call
// lives. Arguments that are not an object, such as null or an array, count as lacking the key; a
// key whose value is null is found.
Result<const Json*> Call::arg(std::string_view key) const {
  const Json& a = state_->args;
  if (a.is_object()) {
    auto it = a.find(key);
    if (it != a.end()) return &*it;
  }
  return invalid_arg(key, "command " + command() + " missing required key " + std::string(key));
}

Err Call::invalid_arg(std::string_view key, std::string_view reason) const {
  // For a missing "id" in a call of "ping", `arg` gets: invalid args `id` for command `ping`:
  // command ping missing required key id.
  return fail("invalid args `" + std::string(key) + "` for command `" + command() +
              "`: " + std::string(reason));
}

std::string Call::json_error_text(const nlohmann::json::exception& e) {
  // For "[json.exception.type_error.302] type must be string" the search finds the "] " that ends
  // the tag, and erasing through it leaves "type must be string". Text without the tag is returned
  // unchanged.
  std::string what = e.what();
  // Without the library's "[json.exception.type_error.302] " tag.
  if (auto p = what.find("] "); what.starts_with("[json.exception.") && p != std::string::npos)
    what.erase(0, p + 2);
  return what;
}

void Call::spawn(std::function<void(Call)> body) const {
  // The copy shares the call's state, so the request stays open for as long as the body or
  // anything it passes the call to holds on. A throw after an answer has been given changes
  // nothing, since the second answer is dropped.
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

// ---------------------------------------------------------------------------------------------
// The external opener

namespace {

bool openable(const std::string& url) {
  // Null means that the text has no scheme, as with a relative path, and such text is refused.
  // Lower-casing lets "MAILTO:" pass like "mailto:".
  char* scheme = g_uri_parse_scheme(url.c_str());
  if (!scheme) return false;
  std::string s = scheme;
  g_free(scheme);
  for (char& c : s) c = char(g_ascii_tolower(c));
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

}  // namespace

Result<void> open_url(const std::string& url) {
  if (!openable(url)) return fail("refusing to open " + url + ": not a web, mail or phone address");
  // The address is one argument and no command shell reads it. The program is not waited for, so
  // its own failure to open the address is not reported here.
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL), nullptr,
                     nullptr, nullptr, &error)) {
    std::string text = error->message;
    g_error_free(error);
    return fail(text);
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Windows

namespace {

bool is_new_window_click(WebKitNavigationAction* action, bool target_blank) {
  // Only a real primary-button click on a link counts, so a script that navigates by itself cannot
  // open the user's browser.
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      !webkit_navigation_action_is_user_gesture(action) ||
      webkit_navigation_action_get_mouse_button(action) != 1)
    return false;
  guint mods = webkit_navigation_action_get_modifiers(action);
  // Alt or Meta rules the click out even when Ctrl or Shift is held as well.
  if (mods & (GDK_MOD1_MASK | GDK_META_MASK)) return false;
  return target_blank || (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // FALSE leaves other decisions, such as those on responses, to WebKit's default handling. Past
  // this point the decision is either used or ignored, and TRUE reports it as settled.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // Links meant for another window go to the default browser when it may open them; pages
  // never open windows. A modified click on any other link is an ordinary navigation.
  bool taken = rt().opener && openable(url) && is_new_window_click(action, new_window);
  if (taken) (void)open_url(url);
  if (new_window || taken) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!w->on_navigation || w->on_navigation(url))
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

std::string lower_ascii(const char* text) {
  std::string s = text;
  for (char& c : s) c = char(g_ascii_tolower(c));
  return s;
}

// A call's arguments, headers and body, read from the page's message.
void decode_arguments(Call::State& state, GVariant* p) {
  // on_user_message has matched `p` against "(sssa{ss}bay)", which the child indexes and formats
  // below rely on. The "&s" strings point into `p` and are copied before it can go.
  const char* json = nullptr;
  g_variant_get_child(p, 2, "&s", &json);
  state.args = Json::parse(json, nullptr, false);
  // The parser was told not to throw and marks bad text with a discarded value; handlers get a
  // plain null instead.
  if (state.args.is_discarded()) state.args = nullptr;
  GVariantIter* headers = nullptr;
  g_variant_get_child(p, 3, "a{ss}", &headers);
  const char *name, *value;
  while (g_variant_iter_next(headers, "{&s&s}", &name, &value))
    state.headers[lower_ascii(name)] = value;
  g_variant_iter_free(headers);
  gboolean has_body = false;
  g_variant_get_child(p, 4, "b", &has_body);
  if (has_body) {
    GVariant* body = g_variant_get_child_value(p, 5);
    gsize n = 0;
    // This points into `body`, so the bytes are copied into the state before the variant is
    // released.
    auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(body, &n, 1));
    state.body.emplace(bytes, n);
    g_variant_unref(body);
  }
}

// A handler returns false for a command it does not know. If it returns true without answering,
// the reply is left to whoever kept a copy of the call, and failing that to the state's
// destructor. A reject after an answer has no effect.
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
  // The set drops repeats when several grants name the same command. Each name goes through the
  // same `granted` check that on_user_message uses, so the list agrees with the verdict a call
  // would get.
  std::set<std::string> names;
  for (const Grant& g : rt().context.grants)
    for (const std::string& c : g.commands)
      if (granted(rt().context.grants, c, window, origin)) names.insert(c);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const std::string& c : names) g_variant_builder_add(&list, "s", c.c_str());
  webkit_user_message_send_reply(message,
                                 webkit_user_message_new("grants", g_variant_new("(as)", &list)));
}

// Handles two kinds of message: a question about grants is answered on the spot, and an invocation
// becomes a Call::State that travels to a worker and back. Name and type are both checked before
// any field is read, and FALSE leaves other messages unhandled.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* w = static_cast<Window*>(data);
  GVariant* p = webkit_user_message_get_parameters(message);
  if (g_strcmp0(webkit_user_message_get_name(message), "shell.grants") == 0 && p &&
      g_variant_is_of_type(p, G_VARIANT_TYPE("(s)"))) {
    const char* origin;
    g_variant_get(p, "(&s)", &origin);
    answer_grants(message, w->label, origin);
    return TRUE;
  }
  if (g_strcmp0(webkit_user_message_get_name(message), "shell.invoke") != 0 || !p ||
      !g_variant_is_of_type(p, G_VARIANT_TYPE("(sssa{ss}bay)")))
    return FALSE;
  auto state = std::make_shared<Call::State>();
  const char *origin, *command;
  g_variant_get_child(p, 0, "&s", &origin);
  g_variant_get_child(p, 1, "&s", &command);
  state->command = command;
  state->origin = origin;
  state->window = w->label;
  // The extra reference keeps the request alive after this handler returns; `answer` passes it on
  // and releases it once the reply is sent.
  state->message = WEBKIT_USER_MESSAGE(g_object_ref(message));

  // The grant is checked from the name, the window and the origin alone: a refused call costs
  // the UI thread no more than a small one, whatever it carries.
  if (!granted(rt().context.grants, state->command, state->window, state->origin)) {
    // `state` has been moved from by now, so the text uses `command`, which points into the
    // message's parameters.
    Call(std::move(state)).reject("Command " + std::string(command) + " not allowed by ACL");
    return TRUE;
  }
  // The arguments are decoded off the UI thread, one call after another, so that the commands
  // still see the calls in the order they were made.
  std::shared_ptr<GVariant> params(g_variant_ref(p), g_variant_unref);
  // The job holds its own reference to the parameters. `state` moves on into the Call, so after
  // posting the worker keeps nothing that could delay the last release.
  detail::spawn_in_order([state = std::move(state), params = std::move(params)]() mutable {
    decode_arguments(*state, params.get());
    detail::post_to_ui([call = Call(std::move(state))] { dispatch(call); });
  });
  return TRUE;
}

// Gives an empty host for an address that does not parse or has none, and allow_by_extra_roots
// refuses an empty host.
std::string host_of(const char* url) {
  GUri* uri = g_uri_parse(url, G_URI_FLAGS_NONE, nullptr);
  std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  if (uri) g_uri_unref(uri);
  return host;
}

// Certificates from the context's extra roots (test and demo sites): WebKit reports them as
// untrusted; once our check passes they are allowed for that host and the page loads again.
// The certificate is allowed at once for the other exact names it holds as well: a frame from
// such a host would otherwise need a reload of its page, which the page's own navigations can
// cancel.
bool allow_by_extra_roots(GTlsCertificate* certificate, const std::string& host) {
  Runtime& r = rt();
  if (host.empty()) return false;
  if (r.tls_allowed.count(host)) return true;
  // Each name is verified against the extra roots by itself before WebKit is told to accept the
  // certificate for it. The set records what was allowed, so a name is not processed twice.
  auto allow = [&](const std::string& name) {
    if (r.tls_allowed.count(name) ||
        !detail::verify_certificate(r.context.extra_roots_pem, certificate, name))
      return false;
    webkit_web_context_allow_tls_certificate_for_host(r.web, certificate, name.c_str());
    r.tls_allowed.insert(name);
    return true;
  };
  // The host that failed decides the result; whether the further names pass does not change it.
  if (!allow(host)) return false;
  if (GPtrArray* names = g_tls_certificate_get_dns_names(certificate)) {
    for (guint i = 0; i < names->len; ++i) {
      gsize n = 0;
      auto* name = static_cast<const char*>(g_bytes_get_data(static_cast<GBytes*>(names->pdata[i]), &n));
      // Names with a wildcard are skipped because the allowance is made for one exact host. The
      // name is built with its length, as the GBytes gives no terminator to rely on.
      if (name && !std::memchr(name, '*', n)) allow(std::string(name, n));
    }
    g_ptr_array_unref(names);
  }
  return true;
}

gboolean on_load_tls_error(WebKitWebView* view, const char* failing_uri,
                           GTlsCertificate* certificate, GTlsCertificateFlags, gpointer) {
  // FALSE leaves the failure to WebKit. On success the load starts over, now with the certificate
  // allowed for this host.
  if (!allow_by_extra_roots(certificate, host_of(failing_uri))) return FALSE;
  webkit_web_view_load_uri(view, failing_uri);
  return TRUE;
}

void on_resource_tls_error(WebKitWebResource* resource, GTlsCertificate* certificate,
                           GTlsCertificateFlags, gpointer data) {
  std::string host = host_of(webkit_web_resource_get_uri(resource));
  // Read before the check below, which adds the host to the set. A host that was already known
  // causes no reload, so several failed resources from one host do not reload the page again and
  // again.
  bool known = rt().tls_allowed.count(host);
  auto* view = static_cast<WebKitWebView*>(data);
  if (!known && allow_by_extra_roots(certificate, host) &&
      webkit_web_view_get_main_resource(view) != resource)
    webkit_web_view_reload(view);
}

void on_resource_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest*,
                         gpointer) {
  // Connecting through the view ties the handler to its lifetime, so a resource that outlives the
  // view does not call back with a dead pointer.
  g_signal_connect_object(resource, "failed-with-tls-errors", G_CALLBACK(on_resource_tls_error),
                          view, GConnectFlags(0));
}

// WebKit's own error page puts the failure's message into the page as markup, and a message
// may hold text of the address; this one shows it as text.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, const char* failing_uri,
                        GError* error, gpointer) {
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD))
    return FALSE;  // nothing to show
  // Escaping turns "<b>" into "&lt;b&gt;", so whatever the message quotes is displayed and not
  // interpreted.
  char* text = g_markup_escape_text(error->message, -1);
  std::string html = std::string("<html><body>") + text + "</body></html>";
  g_free(text);
  webkit_web_view_load_alternate_html(view, html.c_str(), failing_uri, nullptr);
  return TRUE;
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  Runtime& r = rt();
  auto it = r.windows.find(w->label);
  // The entry is removed only if it is this very window, and before the delete, so that the map
  // never holds a freed pointer.
  if (it != r.windows.end() && it->second == w) r.windows.erase(it);
  // The view may outlive its window for a moment; nothing may reach `w` after this.
  g_signal_handlers_disconnect_by_data(w->view, w);
  delete w;
  // Closing the last window ends the loop, and with it Builder::run.
  if (r.windows.empty() && r.running) gtk_main_quit();
}

void on_view_close(WebKitWebView*, gpointer data) {
  // Destroying the window runs on_window_destroyed, which deletes the Window, so `data` must not
  // be used after this call.
  gtk_widget_destroy(static_cast<Window*>(data)->window);
}

Result<void> build_window(WindowSpec spec) {
  Runtime& r = rt();
  // Labels are the map's keys and what grants refer to, so they must be unique. The check comes
  // before anything is created, and a refusal leaves nothing to undo.
  if (r.windows.count(spec.label)) return fail("a window labelled " + spec.label + " exists already");
  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  for (const std::string& source : spec.init_scripts) {
    // The scripts run before the page's own, and only in the top document, not in its frames.
    WebKitUserScript* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                 nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts, s);
    webkit_user_script_unref(s);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", r.web,
                                            "user-content-manager", scripts, nullptr));
  // The view holds its own reference to the manager by now.
  g_object_unref(scripts);

  // `w` is owned by its GTK window: the destroy handler connected below deletes it.
  auto* w = new Window{spec.label, gtk_window_new(GTK_WINDOW_TOPLEVEL), view,
                       std::move(spec.on_navigation)};
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, spec.title.c_str());
  gtk_window_set_role(win, spec.label.c_str());  // WM_WINDOW_ROLE names the window's label
  gtk_window_set_default_size(win, spec.width, spec.height);
  // The minimum applies to the view, so it measures the page's area without the window's
  // decorations.
  if (spec.min_size) gtk_widget_set_size_request(GTK_WIDGET(view), spec.min_size->first, spec.min_size->second);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), w);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), w);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  // Without extra roots these handlers stay unconnected, and certificate errors take WebKit's
  // usual course.
  if (!r.context.extra_roots_pem.empty()) {
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_tls_error), nullptr);
    g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource_started), nullptr);
  }
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_window_destroyed), w);
  r.windows[w->label] = w;

  // Loading starts after the handlers are connected and the window is listed, so the first
  // navigation already passes on_decide_policy.
  webkit_web_view_load_uri(view, spec.url.c_str());
  gtk_widget_show_all(w->window);
  gtk_window_present(win);
  return {};
}

// Local pages at shell://localhost/<path>. Any other address of the scheme (another host or
// port, an unknown path, an opaque "shell:<text>") gets a plain 404 that never repeats it.
void on_local_request(WebKitURISchemeRequest* request, gpointer) {
  const Context& c = rt().context;
  static const Asset not_found{"text/plain; charset=utf-8", "Not found\n"};
  const Asset* page = &not_found;
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  if (uri && g_strcmp0(g_uri_get_host(uri), "localhost") == 0 && g_uri_get_port(uri) == -1) {
    auto it = c.local_pages.find(path);
    if (it != c.local_pages.end()) page = &it->second;
  }
  if (uri) g_uri_unref(uri);
  // The stream reads the asset's bytes in place. That works because the context and the static
  // `not_found` both last as long as the process.
  GBytes* bytes = g_bytes_new_static(page->bytes.data(), page->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(page->bytes.size()));
  if (page == &not_found) webkit_uri_scheme_response_set_status(response, 404, nullptr);
  webkit_uri_scheme_response_set_content_type(response, page->mime.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The page-API extension: <exe dir>/../lib/<product name>/webext when installed (beside the
// game engine), else the build tree's <exe dir>/../webext.
std::string extension_dir() {
  // The link names the running program itself, so the result does not depend on the working
  // directory or on how it was started. If it cannot be read, the folder is empty.
  char* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return {};
  char* dir = g_path_get_dirname(exe);
  std::string installed = std::string(dir) + "/../lib/" + rt().context.product_name + "/webext";
  std::string built = std::string(dir) + "/../webext";
  g_free(dir);
  g_free(exe);
  return g_file_test(installed.c_str(), G_FILE_TEST_IS_DIR) ? installed : built;
}

void make_web_context() {
  Runtime& r = rt();
  auto data_dir = r.app.app_data_dir();
  WebKitWebsiteDataManager* data = nullptr;
  if (data_dir) {
    std::string base = *data_dir + "/webkit";
    std::string cache = std::string(g_get_user_cache_dir()) + "/" + r.context.identifier + "/webkit";
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                                 (base + "/cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    // Without a data folder the session still works, but WebKit keeps its data in memory and it is
    // lost at exit.
    data = webkit_website_data_manager_new_ephemeral();
  }
  r.web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Static because the handler below captures nothing and runs later, when WebKit starts a web
  // process.
  static std::string ext_dir = extension_dir();
  g_signal_connect(r.web, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext* c, gpointer) {
                     webkit_web_context_set_web_extensions_directory(c, ext_dir.c_str());
                   }),
                   nullptr);
  std::string scheme(local_scheme);
  // Registered here, before build_window creates views in this context, so that a first page under
  // the shell's scheme can load.
  webkit_web_context_register_uri_scheme(r.web, scheme.c_str(), on_local_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(r.web),
                                                        scheme.c_str());
}

void set_default_icon(const Icon& icon) {
  // The pixbuf reads width * height * 4 bytes, so a 32 by 32 icon must hold exactly 4096. An icon
  // of any other size is ignored and the default stays.
  if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != size_t(icon.width) * icon.height * 4)
    return;
  // The pixels are borrowed, not copied, so `icon` must outlive the pixbuf; the caller passes the
  // one in the process-wide context.
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, true, 8, icon.width,
                                                icon.height, icon.width * 4);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// App

void App::run_on_ui(const std::function<void()>& work) {
  // Waiting for a queued job on the UI thread would never end, as that thread has to run it.
  if (on_ui_thread()) {
    work();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  // `work` may be captured by reference because get() below holds the caller until it has
  // finished. The promise is shared to keep the lambda copyable, and carries an exception back to
  // the caller.
  detail::post_to_ui([&work, done] {
    try {
      work();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  finished.get();
}

bool App::show_window(const std::string& label) {
  bool found = false;
  run_on_ui([&] {
    // Looked up on the UI thread, where windows come and go, so the entry cannot vanish between
    // the search and its use.
    auto it = rt().windows.find(label);
    if (it == rt().windows.end()) return;
    found = true;
    gtk_widget_show(it->second->window);
    gtk_window_present(GTK_WINDOW(it->second->window));
  });
  return found;
}

Result<void> App::create_window(WindowSpec spec) {
  Result<void> result = fail("the app is not running");
  run_on_ui([&] { result = build_window(std::move(spec)); });
  return result;
}

Result<std::string> user_data_dir(const char* xdg_data_home, const char* home) {
  // XDG base directories: a relative XDG_DATA_HOME is ignored. Without a usable HOME the home
  // folder is the user's entry in the user database.
  std::string base;
  if (xdg_data_home && xdg_data_home[0] == '/') {
    base = xdg_data_home;
  } else {
    std::string home_dir;
    if (home && home[0] == '/') {
      home_dir = home;
    } else {
      struct passwd entry, *found = nullptr;
      std::vector<char> buf(16384);
      // A missing user gives 0 with a null `found`. The strings of `entry` lie in `buf`, so the
      // folder is copied before the block ends.
      if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found &&
          found->pw_dir && found->pw_dir[0] == '/')
        home_dir = found->pw_dir;
    }
    if (home_dir.empty()) return fail("no home folder");
    // Both "/home/u" and "/home/u/" give "/home/u/.local/share".
    base = home_dir + (home_dir.back() == '/' ? "" : "/") + ".local/share";
  }
  return base;
}

Result<std::string> App::app_data_dir() const {
  TRY_ASSIGN(base, user_data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")));
  if (base.back() != '/') base += '/';
  return base + rt().context.identifier;
}

const Context& App::context() const { return rt().context; }

void App::exit(int code) {
  detail::post_to_ui([code] {
    // The code is kept even if the loop has not started; run returns it when the loop ends.
    rt().exit_code = code;
    if (rt().running) gtk_main_quit();
  });
}

// ---------------------------------------------------------------------------------------------
// Builder

Builder& Builder::opener() {
  opener_ = true;
  return *this;
}
Builder& Builder::plugin(Plugin plugin) {
  // Plugins are set up in the order they were added, before the step given to `setup`.
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::single_instance(SecondLaunch callback) {
  // Giving a callback is what turns single-instance mode on: run claims the name only when this is
  // set.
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

// Moves the handlers and plugins out of the builder, so a builder is good for one run. The result
// is the exit code once the loop ends, 0 when another instance took the arguments, or an error
// when startup fails.
Result<int> Builder::run(Context context, std::vector<std::string> args) {
  Runtime& r = rt();
  r.context = std::move(context);
  r.opener = opener_;
  r.commands = std::move(commands_);
  // The calling thread becomes the UI thread. This is set before the claim and the setup steps,
  // whose callbacks may ask on_ui_thread.
  r.ui_thread = std::this_thread::get_id();

  // Claiming comes before GTK starts, so a forwarded launch ends without opening the display. When
  // the claim is `unavailable`, the app carries on as if it were alone.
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

  // The setup steps run once the loop is ready; windows they open keep it going.
  struct Steps {
    std::vector<Plugin> plugins;
    std::function<Result<void>(App&)> setup;
  };
  // Run's own members are handed to the heap because the idle callback takes one pointer; the
  // unique_ptr there takes ownership back and frees them.
  auto* steps = new Steps{std::move(plugins_), std::move(setup_)};
  g_idle_add_full(G_PRIORITY_HIGH, [](gpointer p) -> gboolean {
    std::unique_ptr<Steps> steps(static_cast<Steps*>(p));
    Runtime& r = rt();
    Result<void> done;
    // The first failure stops the remaining plugins and the setup step, and its error is the one
    // printed.
    for (Plugin& plugin : steps->plugins)
      if (done && plugin.setup) done = plugin.setup(r.app);
    if (done && steps->setup) done = steps->setup(r.app);
    {
      // Set even when setup failed, since a thread in wait_until_ready would otherwise never wake.
      // Changing it under the lock keeps a waiter from missing the notification.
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
  }, steps, nullptr);

  r.running = true;
  gtk_main();
  // Cleared at once, so a later `exit` stores its code without trying to quit a loop that has
  // ended.
  r.running = false;
  return r.exit_code;
}

}  // namespace shell

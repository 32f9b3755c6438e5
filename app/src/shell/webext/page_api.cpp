// Web process side of the shell's page IPC. It defines window.__SHELL__ in each page's top
// frame before any page script and carries every invoke() to the UI process as a
// WebKitUserMessage, together with the calling document's origin read in a private script
// world (the page can neither see nor fake it). A call of a command that the UI process does
// not grant the document is refused here. Messages do not pass the page's
// Content-Security-Policy, and frames inside the page never get the object.
#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/wire.h"

namespace {

namespace wire = shell::wire;

WebKitWebExtension* g_extension = nullptr;
WebKitScriptWorld* g_origin_world = nullptr;
// Every top-frame document gets a generation of its own, kept in that document's private
// world: a call made through the object of a document that is not the frame's current one is
// refused rather than sent with the current document's origin. A document restored from the
// back/forward cache is the current one again, with the generation it had.
guint64 g_last_generation = 0;
constexpr const char generation_key[] = "shellGeneration";

// Captures the native call function in a closure and defines the frozen global. Evaluated when
// the window object is cleared, so the page has not touched Promise or Object yet.
constexpr const char api_source[] = R"JS((function (call) {
  'use strict';
  const P = Promise;
  function invoke(cmd, args, opts) {
    return new P(function (resolve, reject) { call(cmd, args, opts, resolve, reject); });
  }
  const core = Object.freeze({ invoke: invoke });
  Object.defineProperty(window, '__SHELL__', { value: Object.freeze({ core: core }) });
}))JS";

// A call's promise, settled once its reply comes.
struct Pending {
  JSCValue* resolve;
  JSCValue* reject;
  Pending(JSCValue* resolve, JSCValue* reject)
      : resolve(JSC_VALUE(g_object_ref(resolve))), reject(JSC_VALUE(g_object_ref(reject))) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() {
    g_object_unref(resolve);
    g_object_unref(reject);
  }
};

using Params = std::unique_ptr<GVariant, decltype(&g_variant_unref)>;

// A call made before the document's grants were known, waiting for them.
struct Waiting {
  std::string command;
  Params params;
  std::unique_ptr<Pending> pending;
};

// The commands the app grants a document (its window and origin), asked for at its first call
// and kept for its life: a refused call is answered here, so that whatever it carries never
// reaches the app.
struct Grants {
  bool known = false, asking = false;
  std::set<std::string> commands;
  std::vector<Waiting> waiting;
};

// What a document's call function belongs to. The frame is held weakly: the function may
// outlive it inside a dying document.
struct Owner {
  guint64 page_id;
  guint64 generation;
  GWeakRef frame;
  std::shared_ptr<Grants> grants = std::make_shared<Grants>();
};

void free_owner(gpointer p) {
  auto* owner = static_cast<Owner*>(p);
  g_weak_ref_clear(&owner->frame);
  delete owner;
}

void reject_with(JSCValue* reject, std::string_view text) {
  g_autoptr(GBytes) bytes = g_bytes_new(text.data(), text.size());
  g_autoptr(JSCValue) value = jsc_value_new_string_from_bytes(jsc_value_get_context(reject), bytes);
  g_autoptr(JSCValue) r = jsc_value_function_call(reject, JSC_TYPE_VALUE, value, G_TYPE_NONE);
}

void settle(JSCValue* fn, JSCValue* value) {
  g_autoptr(JSCValue) r = jsc_value_function_call(fn, JSC_TYPE_VALUE, value, G_TYPE_NONE);
}

std::string valid_utf8(const char* text) { return text ? wire::valid_text(text) : std::string(); }

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(WebKitUserMessage) reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) return reject_with(pending->reject, error ? error->message : "the app did not answer");
  const char* name = webkit_user_message_get_name(reply);
  GVariant* p = webkit_user_message_get_parameters(reply);
  JSCContext* ctx = jsc_value_get_context(pending->resolve);
  if (wire::is(wire::reply_json, name, p)) {
    const char* text = nullptr;
    g_variant_get(p, "(&s)", &text);
    g_autoptr(JSCValue) value = jsc_value_new_from_json(ctx, text);
    if (value) {
      settle(pending->resolve, value);
    } else {
      jsc_context_clear_exception(ctx);
      reject_with(pending->reject, "the app's answer is not JSON");
    }
  } else if (wire::is(wire::reply_bytes, name, p)) {
    g_autoptr(GVariant) bytes = g_variant_get_child_value(p, 0);
    gsize n = 0;
    const void* data_in = g_variant_get_fixed_array(bytes, &n, 1);
    // A buffer that JSC allocates itself (wrapping foreign memory is not allowed here).
    g_autoptr(JSCValue) array = jsc_value_new_typed_array(ctx, JSC_TYPED_ARRAY_UINT8, n);
    if (n) std::memcpy(jsc_value_typed_array_get_data(array, nullptr), data_in, n);
    g_autoptr(JSCValue) buffer = jsc_value_typed_array_get_buffer(array);
    settle(pending->resolve, buffer);
  } else if (wire::is(wire::reply_file_bytes, name, p)) {
    g_autoptr(GVariant) head = g_variant_get_child_value(p, 0);
    guint64 length = 0;
    g_variant_get_child(p, 1, "t", &length);
    gsize n = 0;
    const void* head_in = g_variant_get_fixed_array(head, &n, 1);
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
    if (fd < 0) return reject_with(pending->reject, "the app's answer is not understood");
    g_autoptr(JSCValue) array = jsc_value_new_typed_array(ctx, JSC_TYPED_ARRAY_UINT8, n + length);
    auto* out = static_cast<char*>(jsc_value_typed_array_get_data(array, nullptr));
    if (n) std::memcpy(out, head_in, n);
    guint64 done = 0;
    while (done < length) {
      ssize_t got = ::pread(fd, out + n + done, length - done, off_t(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += guint64(got);
    }
    ::close(fd);
    if (done < length) return reject_with(pending->reject, "the app's answer could not be read");
    g_autoptr(JSCValue) buffer = jsc_value_typed_array_get_buffer(array);
    settle(pending->resolve, buffer);
  } else if (wire::is(wire::reply_error, name, p)) {
    const char* text = nullptr;
    g_variant_get(p, "(&s)", &text);
    reject_with(pending->reject, text);
  } else {
    reject_with(pending->reject, "the app's answer is not understood");
  }
}

void send_call(WebKitWebPage* page, GVariant* params, std::unique_ptr<Pending> pending) {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(wire::invoke.name, params),
                                       nullptr, on_reply, pending.release());
}

std::string not_allowed(const std::string& command) {
  return "Command " + command + " not allowed by ACL";
}

void on_grants(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Grants>> held(static_cast<std::shared_ptr<Grants>*>(data));
  Grants& grants = **held;
  auto* page = WEBKIT_WEB_PAGE(source);
  g_autoptr(GError) error = nullptr;
  g_autoptr(WebKitUserMessage) reply = webkit_web_page_send_message_to_view_finish(page, result, &error);
  GVariant* p = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (p && g_variant_is_of_type(p, G_VARIANT_TYPE(wire::granted.type))) {
    g_autoptr(GVariantIter) names = nullptr;
    const char* name;
    g_variant_get(p, wire::granted.type, &names);
    while (g_variant_iter_next(names, "&s", &name)) grants.commands.insert(name);
    grants.known = true;
  }
  std::string failure = error ? error->message : "the app did not answer";
  grants.asking = false;
  for (Waiting& w : std::exchange(grants.waiting, {})) {
    if (grants.known && grants.commands.count(w.command))
      send_call(page, w.params.get(), std::move(w.pending));
    else
      reject_with(w.pending->reject, grants.known ? not_allowed(w.command) : failure);
  }
}

// The generation of the frame's current document; 0 before it has one.
guint64 frame_generation(WebKitFrame* frame) {
  g_autoptr(JSCContext) ctx = webkit_frame_get_js_context_for_script_world(frame, g_origin_world);
  g_autoptr(JSCValue) v = jsc_context_get_value(ctx, generation_key);
  return v && jsc_value_is_number(v) ? guint64(jsc_value_to_double(v)) : 0;
}

// The calling document's origin, as the page cannot change it.
std::string frame_origin(WebKitFrame* frame) {
  g_autoptr(JSCContext) ctx = webkit_frame_get_js_context_for_script_world(frame, g_origin_world);
  g_autoptr(JSCValue) v = jsc_context_evaluate(ctx, "self.origin", -1);
  g_autofree char* text = v && jsc_value_is_string(v) ? jsc_value_to_string(v) : nullptr;
  return text ? valid_utf8(text) : "null";
}

// The request headers of opts.headers, as texts.
void read_headers(JSCContext* ctx, JSCValue* opts, GVariantBuilder* headers) {
  if (!jsc_value_is_object(opts)) return;
  g_autoptr(JSCValue) h = jsc_value_object_get_property(opts, "headers");
  if (h && jsc_value_is_object(h)) {
    g_auto(GStrv) names = jsc_value_object_enumerate_properties(h);
    for (gchar** n = names; n && *n; ++n) {
      g_autoptr(JSCValue) v = jsc_value_object_get_property(h, *n);
      g_autofree char* text = jsc_value_to_string(v);
      g_variant_builder_add(headers, "{ss}", valid_utf8(*n).c_str(), valid_utf8(text).c_str());
    }
  }
  jsc_context_clear_exception(ctx);  // a throwing getter leaves the headers as read so far
}

// call(cmd, args, opts, resolve, reject): always settles through resolve or reject.
void native_call(GPtrArray* argv, gpointer data) {
  auto* owner = static_cast<Owner*>(data);
  JSCContext* ctx = jsc_context_get_current();
  if (argv->len < 5) return;
  auto* cmd = static_cast<JSCValue*>(argv->pdata[0]);
  auto* args = static_cast<JSCValue*>(argv->pdata[1]);
  auto* opts = static_cast<JSCValue*>(argv->pdata[2]);
  auto* resolve = static_cast<JSCValue*>(argv->pdata[3]);
  auto* reject = static_cast<JSCValue*>(argv->pdata[4]);

  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, owner->page_id);
  g_autoptr(WebKitFrame) frame = static_cast<WebKitFrame*>(g_weak_ref_get(&owner->frame));
  if (!page || !frame || frame_generation(frame) != owner->generation)
    return reject_with(reject, "the page has gone");

  // The whole name: as a C string it would end at a NUL and could name another command. No
  // command's name holds a NUL.
  std::string command;
  g_autoptr(GBytes) name = jsc_value_to_string_as_bytes(cmd);
  if (name) {
    gsize n = 0;
    auto* text = static_cast<const char*>(g_bytes_get_data(name, &n));
    command.assign(text ? text : "", text ? n : 0);
  }
  jsc_context_clear_exception(ctx);  // a Symbol has no text: the name stays empty
  if (command.find('\0') != std::string::npos)
    return reject_with(reject, "Command " + command + " not found");
  command = valid_utf8(command.c_str());
  std::shared_ptr<Grants> grants = owner->grants;
  if (grants->known && !grants->commands.count(command)) return reject_with(reject, not_allowed(command));

  // Raw bytes (an ArrayBuffer or a typed array) travel as the body; anything else as JSON.
  std::string json = "{}";
  GVariant* body = nullptr;
  if (jsc_value_is_array_buffer(args)) {
    gsize n = 0;
    void* p = jsc_value_array_buffer_get_data(args, &n);
    body = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p, n, 1);
  } else if (jsc_value_is_typed_array(args)) {
    gsize n = jsc_value_typed_array_get_size(args);
    void* p = jsc_value_typed_array_get_data(args, nullptr);
    body = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p, n, 1);
  } else if (!jsc_value_is_undefined(args) && !jsc_value_is_null(args)) {
    g_autofree char* text = jsc_value_to_json(args, 0);
    if (JSCException* e = jsc_context_get_exception(ctx)) {
      std::string message = valid_utf8(jsc_exception_get_message(e));
      jsc_context_clear_exception(ctx);
      return reject_with(reject, message);
    }
    json = text ? valid_utf8(text) : "null";
  }
  bool has_body = body != nullptr;
  if (!body) body = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);

  GVariantBuilder headers;
  g_variant_builder_init(&headers, G_VARIANT_TYPE("a{ss}"));
  read_headers(ctx, opts, &headers);

  std::string origin = frame_origin(frame);
  Params params(g_variant_ref_sink(g_variant_new(wire::invoke_format, origin.c_str(), command.c_str(),
                                                 json.c_str(), &headers, has_body, body)),
                g_variant_unref);
  auto pending = std::make_unique<Pending>(resolve, reject);
  if (grants->known) return send_call(page, params.get(), std::move(pending));
  grants->waiting.push_back({command, std::move(params), std::move(pending)});
  if (grants->asking) return;
  grants->asking = true;
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(wire::grants.name, g_variant_new(wire::grants.type, origin.c_str())),
      nullptr, on_grants, new std::shared_ptr<Grants>(grants));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  guint64 id = webkit_web_page_get_id(page);
  guint64 generation = ++g_last_generation;
  {
    g_autoptr(JSCContext) own = webkit_frame_get_js_context_for_script_world(frame, g_origin_world);
    g_autoptr(JSCValue) mark = jsc_value_new_number(own, double(generation));
    jsc_context_set_value(own, generation_key, mark);
  }
  g_autoptr(JSCContext) ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* owner = new Owner{id, generation, {}};
  g_weak_ref_init(&owner->frame, frame);
  g_autoptr(JSCValue) fn = jsc_value_new_function_variadic(ctx, nullptr, G_CALLBACK(native_call),
                                                           owner, free_owner, G_TYPE_NONE);
  g_autoptr(JSCValue) define = jsc_context_evaluate(ctx, api_source, -1);
  g_autoptr(JSCValue) r = jsc_value_function_call(define, JSC_TYPE_VALUE, fn, G_TYPE_NONE);
  if (JSCException* e = jsc_context_get_exception(ctx)) {
    g_warning("shell page API: %s", jsc_exception_get_message(e));
    jsc_context_clear_exception(ctx);
  }
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_extension = extension;
  g_origin_world = webkit_script_world_new_with_name("shell-origin");
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}

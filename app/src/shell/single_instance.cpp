// Single instance over the D-Bus session bus. The first process owns <identifier>.SingleInstance
// and serves org.SingleInstance.DBus.ExecuteCallback(as argv, s cwd) on a thread of its own; a
// later process calls that method and ends. The running instance answers at once and runs the
// callbacks one after another on another thread, so a slow one never times a launch out.
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "shell/internal.h"

namespace shell::detail {
namespace {

constexpr const char* interface_name = "org.SingleInstance.DBus";
constexpr const char* method_name = "ExecuteCallback";
constexpr const char* introspection =
    "<node><interface name='org.SingleInstance.DBus'>"
    "<method name='ExecuteCallback'>"
    "<arg type='as' name='argv' direction='in'/><arg type='s' name='cwd' direction='in'/>"
    "</method></interface></node>";

struct Launch {
  std::vector<std::string> args;
  std::string cwd;
};

// Lives for the rest of the process once the name is owned.
struct Service {
  SecondLaunch callback;
  App* app;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<Launch> launches;

  void serve() {
    wait_until_ready();
    for (;;) {
      std::unique_lock held(lock);
      wake.wait(held, [&] { return !launches.empty(); });
      Launch launch = std::move(launches.front());
      launches.pop_front();
      held.unlock();
      try {
        callback(*app, std::move(launch.args), std::move(launch.cwd));
      } catch (const std::exception& e) {
        g_printerr("second launch failed: %s\n", e.what());
      }
    }
  }
};

void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                    GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  if (g_strcmp0(method, method_name) != 0 || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ass)"))) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no such method");
    return;
  }
  Launch launch;
  GVariantIter* iter = nullptr;
  const char* cwd = nullptr;
  g_variant_get(params, "(as&s)", &iter, &cwd);
  const char* arg = nullptr;
  while (g_variant_iter_next(iter, "&s", &arg)) launch.args.emplace_back(arg);
  g_variant_iter_free(iter);
  launch.cwd = cwd;
  g_dbus_method_invocation_return_value(invocation, nullptr);

  auto* service = static_cast<Service*>(data);
  std::lock_guard held(service->lock);
  service->launches.push_back(std::move(launch));
  service->wake.notify_one();
}

std::string object_path_for(std::string name) {
  for (char& c : name) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return "/" + name;
}

std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

}  // namespace

Result<Claim> claim_single_instance(const std::string& identifier,
                                    const std::vector<std::string>& args, SecondLaunch callback,
                                    App& app) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string name = identifier + ".SingleInstance";
  std::string path = object_path_for(name);
  if (!address || !*address || !g_dbus_is_name(name.c_str()) ||
      !g_variant_is_object_path(path.c_str()))
    return Claim::unavailable;

  // The object is registered on the bus thread's own context before the name is requested, so
  // method calls arrive there and a caller never finds the name without the object.
  struct Outcome {
    GDBusConnection* connection = nullptr;
    guint32 reply = 0;
  };
  std::promise<Outcome> claimed;
  std::future<Outcome> result = claimed.get_future();
  auto* service = new Service{std::move(callback), &app, {}, {}, {}};
  std::thread([claimed = std::move(claimed), address = std::string(address), name, path, service]() mutable {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    Outcome outcome;
    outcome.connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (outcome.connection) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
      static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
      guint id = g_dbus_connection_register_object(outcome.connection, path.c_str(),
                                                   node->interfaces[0], &vtable, service, nullptr,
                                                   nullptr);
      g_dbus_node_info_unref(node);
      GVariant* r = id ? g_dbus_connection_call_sync(
                             outcome.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "RequestName",
                             g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                             G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr)
                       : nullptr;
      if (r) {
        g_variant_get(r, "(u)", &outcome.reply);
        g_variant_unref(r);
      }
    }
    bool owner = outcome.reply == 1 || outcome.reply == 4;
    claimed.set_value(outcome);
    if (!owner) {
      delete service;
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
      return;
    }
    std::thread([service] { service->serve(); }).detach();
    g_main_loop_run(g_main_loop_new(context, false));
  }).detach();

  Outcome outcome = result.get();
  if (outcome.reply == 1 || outcome.reply == 4) return Claim::primary;
  if (outcome.reply != 3 || !outcome.connection) {
    if (outcome.connection) g_object_unref(outcome.connection);
    return Claim::unavailable;
  }

  GVariantBuilder argv;
  g_variant_builder_init(&argv, G_VARIANT_TYPE("as"));
  for (const std::string& a : args) {
    if (g_utf8_validate(a.c_str(), -1, nullptr)) {
      g_variant_builder_add(&argv, "s", a.c_str());
    } else {
      char* valid = g_utf8_make_valid(a.c_str(), -1);
      g_variant_builder_add(&argv, "s", valid);
      g_free(valid);
    }
  }
  char* cwd = g_get_current_dir();
  char* valid_cwd = g_utf8_make_valid(cwd, -1);
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(outcome.connection, name.c_str(), path.c_str(),
                                            interface_name, method_name,
                                            g_variant_new("(ass)", &argv, valid_cwd), nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_free(valid_cwd);
  g_free(cwd);
  if (r) g_variant_unref(r);
  g_dbus_connection_flush_sync(outcome.connection, nullptr, nullptr);
  g_object_unref(outcome.connection);
  if (!r) return fail("failed to forward arguments to the running instance: " + error_text(error));
  return Claim::forwarded;
}

}  // namespace shell::detail

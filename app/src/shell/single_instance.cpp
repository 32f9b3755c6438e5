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
#include "shell/wire.h"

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
  g_autoptr(GVariantIter) iter = nullptr;
  const char* cwd = nullptr;
  g_variant_get(params, "(as&s)", &iter, &cwd);
  const char* arg = nullptr;
  while (g_variant_iter_next(iter, "&s", &arg)) launch.args.emplace_back(arg);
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

std::string error_text(const GError* error) { return error ? error->message : "unknown error"; }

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
    g_autoptr(GMainContext) context = g_main_context_new();
    g_main_context_push_thread_default(context);
    Outcome outcome;
    outcome.connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    guint id = 0;
    if (outcome.connection) {
      g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(introspection, nullptr);
      static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
      id = g_dbus_connection_register_object(outcome.connection, path.c_str(), node->interfaces[0],
                                             &vtable, service, nullptr, nullptr);
      g_autoptr(GVariant) r =
          id ? g_dbus_connection_call_sync(outcome.connection, "org.freedesktop.DBus",
                                           "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           "RequestName",
                                           g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
                                           nullptr, nullptr)
             : nullptr;
      if (r) g_variant_get(r, "(u)", &outcome.reply);
    }
    bool owner = outcome.reply == 1 || outcome.reply == 4;
    if (!owner) {
      // The registration holds the service as its user data: it goes first, and before the
      // caller may drop the connection.
      if (id) g_dbus_connection_unregister_object(outcome.connection, id);
      delete service;
      g_main_context_pop_thread_default(context);
      claimed.set_value(outcome);
      return;
    }
    claimed.set_value(outcome);
    std::thread([service] { service->serve(); }).detach();
    g_main_loop_run(g_main_loop_new(context, false));
  }).detach();

  Outcome outcome = result.get();
  if (outcome.reply == 1 || outcome.reply == 4) return Claim::primary;
  g_autoptr(GDBusConnection) connection = outcome.connection;
  if (outcome.reply != 3 || !connection) return Claim::unavailable;

  GVariantBuilder argv;
  g_variant_builder_init(&argv, G_VARIANT_TYPE("as"));
  for (const std::string& a : args) g_variant_builder_add(&argv, "s", wire::valid_text(a.c_str()).c_str());
  g_autofree char* cwd = g_get_current_dir();
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) r = g_dbus_connection_call_sync(
      connection, name.c_str(), path.c_str(), interface_name, method_name,
      g_variant_new("(ass)", &argv, wire::valid_text(cwd).c_str()), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  if (!r) return fail("failed to forward arguments to the running instance: " + error_text(error));
  return Claim::forwarded;
}

}  // namespace shell::detail

#pragma once
// The shell's UI-side state and the pieces its sources share (GTK and WebKit side).
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "shell/internal.h"

namespace shell {

struct Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::function<bool(const std::string&)> on_navigation;
};

// Process-wide state. Never destroyed: worker and bus threads may still use it as the process
// leaves.
struct Runtime {
  App app;
  Context context;
  bool opener = false;
  std::function<bool(Call)> commands;
  std::thread::id ui_thread;
  WebKitWebContext* web = nullptr;
  std::map<std::string, Window*> windows;
  std::set<std::string> tls_allowed;  // hosts whose certificate the extra roots vouched for
  int exit_code = 0;
  bool running = false;
  std::mutex ready_lock;
  std::condition_variable ready_wake;
  bool ready = false;
};

// What a page's call holds until it is answered, once, on the UI thread.
struct Call::State {
  std::string command;
  Json args;
  std::optional<Bytes> body;
  std::map<std::string, std::string> headers;
  std::string window, origin;
  WebKitUserMessage* message = nullptr;  // the page's request, answered once
  std::atomic<bool> answered{false};

  // Sends the reply `kind` with `params` (floating or not), and the file descriptors `fds`
  // when given (taken over), on the UI thread.
  void answer(const char* kind, GVariant* params, GUnixFDList* fds = nullptr);
  ~State();
};

namespace detail {

Runtime& rt();
bool on_ui_thread();

// windows.cpp
Result<void> build_window(WindowSpec spec);
// opener.cpp: http, https, mailto and tel.
bool openable(const std::string& url);
// ipc.cpp: the "user-message-received" handler of a window's view (`data` is its Window).
gboolean on_page_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data);
// local_scheme.cpp: serves the context's local pages under the shell's scheme.
void serve_local_pages(WebKitWebContext* web);
// tls.cpp: lets `view` load from hosts whose certificates the context's extra roots vouch for.
void trust_extra_roots(WebKitWebView* view);

}  // namespace detail
}  // namespace shell

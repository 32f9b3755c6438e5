#include "lib/data_folder.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "config.h"

namespace {
// Published once, read lock-free; never freed (worker threads may read it at exit).
std::atomic<const std::string*> g_override{nullptr};
std::mutex g_set_lock;
}  // namespace

std::string join_path(const std::string& a, const std::string& b) {
  if (a.empty() || a.back() == '/') return a + b;
  return a + "/" + b;
}

void set_data_folder_override(std::string path) {
  std::lock_guard lock(g_set_lock);
  if (g_override.load(std::memory_order_acquire)) return;
  g_override.store(new std::string(std::move(path)), std::memory_order_release);
}

Result<std::string> data_folder() {
  if (const std::string* o = g_override.load(std::memory_order_acquire)) return *o;
  std::string base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else if (home && home[0] == '/') {
    // An empty or relative HOME counts as absent: a relative data folder would hand
    // gamecell paths that stop pointing at the module once it changes folder.
    base = join_path(home, ".local/share");
  } else {
    return fail("no home folder");
  }
  return join_path(base, config::app_id);
}

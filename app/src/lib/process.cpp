// Child processes: started through no shell, with nothing of ours but the standard streams.
#include "lib/process.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>

#include "lib/os_error.h"

extern char** environ;

namespace {

std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// Collects the child's exit; nobody waits for this thread.
void reap_later(pid_t pid) {
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the game still runs, and init reaps it once wendro is gone.
  }
}

}  // namespace

std::vector<std::string> own_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

Result<pid_t> spawn_program(const std::vector<std::string>& args, const std::vector<std::string>& env,
                            const std::string& folder, bool search) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The calling thread may be one that blocks signals (a bus or worker thread).
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  auto argv = pointers(args);
  auto envp = pointers(env);
  pid_t pid = -1;
  int err = (search ? ::posix_spawnp : ::posix_spawn)(&pid, args[0].c_str(), &actions, &attr,
                                                      argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return fail(os_error_text(err));
  return pid;
}

Result<pid_t> start_detached(const std::vector<std::string>& args,
                             const std::vector<std::string>& env, const std::string& folder,
                             bool search) {
  TRY_ASSIGN(pid, spawn_program(args, env, folder, search));
  reap_later(pid);
  return pid;
}


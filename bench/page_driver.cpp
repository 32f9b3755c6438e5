/*
 * Runs a Python script as a child and talks to it in text lines over two pipes. start() waits for
 * "ready", calls() sends a kind and a count and waits for "done", and stop() ends the exchange,
 * after which start() may be used again.
 */
#include "page_driver.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "bench.h"

extern char** environ;

namespace bench {

void PageDriver::start() {
  if (pid_) return;
  std::string wendro = WENDRO_BENCH_WENDRO, certs = WENDRO_BENCH_CERTS;
  int in[2], out[2];
  check(pipe(in) == 0 && pipe(out) == 0, "pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // Comes after the two dup2 actions, which need the pipe ends. Otherwise the child would keep the
  // write end of its own input and never see it close.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  std::string script = std::string(WENDRO_SOURCE_DIR) + "/bench/page_calls.py";
  std::vector<std::string> args{"python3", script, wendro, certs};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  check(posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ) == 0, "python3");
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  to_ = fdopen(in[1], "w");
  from_ = fdopen(out[0], "r");
  check(answer() == "ready", "the page cases need the test CA, Xvfb and an isolated network: run ./run-bench");
}

// End of file gives an empty string, which fails the callers' checks.
std::string PageDriver::answer() {
  char line[64] = "";
  if (!fgets(line, sizeof line, from_)) return "";
  std::string s(line);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

void PageDriver::calls(const char* kind, int n) {
  std::fprintf(to_, "%s %d\n", kind, n);
  std::fflush(to_);
  check(answer() == "done", std::string("the page's ") + kind + " calls");
}

void PageDriver::stop() {
  if (to_) fclose(to_);
  if (from_) fclose(from_);
  if (pid_) waitpid(pid_, nullptr, 0);
  pid_ = 0;
  to_ = from_ = nullptr;
}

}  // namespace bench

// The module paths that a user waits for, each run as a whole wendro process against the site
// simulator (tests/rig/simulator.py, HTTPS with the test CA), next to the plainest programs doing the
// same work: /bin/true, curl with the same roots (Debian's bundle plus the test CA) and the same
// gamecell command line. wendro runs from an installed layout, <prefix>/bin/wendro with its
// private libraries in <prefix>/lib/Wendro/libs, where a copy of /bin/true stands in for gamecell.
// ./run-bench builds wendro with the test CA and runs the benchmark inside tests/rig/isolate.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "config.h"

namespace {

namespace fs = std::filesystem;

const std::string certs = WENDRO_BENCH_CERTS;
constexpr const char* token = "tok-bench";
constexpr const char* pack_tag = "\"v1\"";
constexpr size_t pack_size = size_t{1} << 30;

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  bench::check(bool(out.flush()), "cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Spawned {
  pid_t pid = -1;
  int out = -1;  // read end of the child's standard output, when asked for
};

std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts `args` with exactly `env`, in `folder` unless empty; standard output to a pipe when
// `pipe_out`, else to /dev/null.
Spawned spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
              const std::string& folder = "", bool pipe_out = false) {
  auto argv = pointers(args), envp = pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int fds[2] = {-1, -1};
  if (pipe_out) {
    bench::check(::pipe2(fds, O_CLOEXEC) == 0, "pipe");
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  Spawned s;
  int rc = posix_spawn(&s.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  bench::check(rc == 0, "cannot start " + args[0]);
  if (pipe_out) {
    ::close(fds[1]);
    s.out = fds[0];
  }
  return s;
}

// Waits for the child; its peak resident memory in KiB. A failure ends the benchmark.
long finish(const Spawned& s, const std::string& what) {
  if (s.out >= 0) {
    char buf[4096];
    while (::read(s.out, buf, sizeof buf) > 0) {
    }
    ::close(s.out);
  }
  int status = 0;
  rusage usage{};
  bench::check(::wait4(s.pid, &status, 0, &usage) == s.pid, "wait for " + what);
  bench::check(WIFEXITED(status) && WEXITSTATUS(status) == 0, what + " failed");
  return usage.ru_maxrss;
}

long run(const std::vector<std::string>& args, const std::vector<std::string>& env,
         const std::string& folder = "") {
  return finish(spawn(args, env, folder), args[0]);
}

// The same through fork: a child made by posix_spawn shares this process's memory until it
// starts the program, and the kernel counts this process's peak in the child's.
long run_forked(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  auto argv = pointers(args), envp = pointers(env);
  pid_t pid = ::fork();
  bench::check(pid >= 0, "fork");
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return finish(Spawned{pid}, args[0]);
}

// The simulator, the installed layout and the roots file, made once for every case here.
struct Rig {
  std::string root = bench::scratch() + "/modules";
  std::string prefix = root + "/prefix";
  std::string wendro = prefix + "/bin/wendro";
  std::string gamecell = prefix + "/lib/Wendro/engine/gamecell";
  std::string roots = root + "/roots.pem";
  std::string pack = root + "/pack.bin";
  pid_t site = -1;

  Rig() {
    bench::check(!certs.empty() && fs::exists(certs + "/server.pem"),
                 "the module cases need the test CA and an isolated network: run ./run-bench");
    fs::create_directories(prefix + "/bin");
    fs::create_directories(prefix + "/lib/Wendro/engine");
    fs::create_directories(prefix + "/lib/Wendro/libs");
    for (auto [from, to] : {std::pair{WENDRO_BENCH_WENDRO, wendro},
                            {WENDRO_BENCH_HTTP_LIBRARY, prefix + "/lib/Wendro/libs/libwendro-http.so"},
                            {WENDRO_BENCH_WINDOW_LIBRARY, prefix + "/lib/Wendro/libs/libwendro-window.so"},
                            {"/bin/true", gamecell}})
      fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    write_file(roots, read_file("/etc/ssl/certs/ca-certificates.crt") + "\n" + read_file(certs + "/ca.pem"));
    write_file(root + "/icon.png", "\x89PNG\r\n\x1a\n" + bench::random_bytes(4096));
    {
      std::ofstream out(pack, std::ios::binary | std::ios::trunc);  // in pieces: this process stays small
      constexpr size_t piece = 16u << 20;
      for (size_t done = 0; done < pack_size; done += piece) {
        std::string bytes = bench::random_bytes(piece, unsigned(done / piece) + 7);
        out.write(bytes.data(), std::streamsize(bytes.size()));
      }
      bench::check(bool(out.flush()), "cannot write " + pack);
    }
    write_file(root + "/routes.json",
               "[{\"path\": \"/icons/chess.png\", \"body_file\": \"icon.png\"},"
               " {\"path\": \"/api/device/pack\", \"etag\": \"\\\"v1\\\"\", \"body_file\": \"pack.bin\"}]");
    std::string ready = root + "/site.ready";
    site = spawn({"/usr/bin/python3", WENDRO_BENCH_SITE, "--certs", certs, "--routes", root + "/routes.json",
                  "--ready", ready},
                 {"PATH=/usr/bin:/bin"})
               .pid;
    for (int i = 0; i < 200 && !fs::exists(ready); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bench::check(fs::exists(ready), "the site simulator did not start (inside tests/rig/isolate?)");
  }
  ~Rig() {
    if (site > 0) {
      ::kill(site, SIGTERM);
      ::waitpid(site, nullptr, 0);
    }
  }

  // A home of its own for one case: HOME, XDG_DATA_HOME and the environment to run in.
  struct Home {
    std::string path, data;
    std::vector<std::string> env;
  };
  Home home(const std::string& name) {
    Home h{root + "/" + name, root + "/" + name + "/data", {}};
    fs::create_directories(h.data + "/applications");
    h.env = {"HOME=" + h.path, "XDG_DATA_HOME=" + h.data, "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    return h;
  }

  // The install request of a module of `kind` on the site, written to <home>/<kind>.json.
  std::string request(const Home& h, const std::string& kind) {
    std::string id = kind == "game" ? "chess" : "notes";
    std::string path = h.path + "/" + kind + ".json";
    write_file(path, "{\"id\": \"" + id + "\", \"name\": \"Bench\", \"kind\": \"" + kind +
                         "\", \"pack\": \"x\", \"version\": \"1\", \"site\": \"https://wendro.test\", "
                         "\"url\": \"https://wendro.test/" +
                         id + "\", \"start\": \"https://wendro.test/" + id +
                         "\", \"icon\": \"https://wendro.test/icons/chess.png\", \"token\": \"" + token +
                         "\"}");
    return path;
  }

  std::vector<std::string> curl(std::vector<std::string> extra) {
    std::vector<std::string> args{"/usr/bin/curl",   "-q", "-sS", "-f", "--http1.1", "--cacert", roots, "-A",
                                  config::user_agent};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

Rig& rig() {
  static Rig r;
  return r;
}

std::optional<Rig::Home> uninstall_home, module_home, app_home, game_home;
std::string app_request, game_request;

const bool uninstall = bench::add({
    .name = "cli_uninstall_absent_id",
    .setup = [] { uninstall_home = rig().home("uninstall"); },
    .ours =
        [] {
          run({rig().wendro, "--uninstall", "not.installed"}, uninstall_home->env);
        },
    .floor = [] { run({"/bin/true"}, uninstall_home->env); },
});

// The most common path of all: a game's menu entry, the pack unchanged (304), gamecell started.
// Both sides end when gamecell has run (it holds their standard output).
std::vector<std::string> game_args() {
  std::string module = module_home->data + "/" + config::app_id + "/modules/chess";
  return {rig().gamecell,   "--main-pack",         module + "/game.pck", "--wendro-user-dir",
          module + "/save", "--wendro-allow-host", "wendro.test"};
}

const bool module_game = bench::add({
    .name = "cli_module_game_304",
    .setup =
        [] {
          module_home = rig().home("module");
          run({rig().wendro, "--install-json", rig().request(*module_home, "game")}, module_home->env);
          auto probe = spawn(
              rig().curl({"-o", "/dev/null", "-w", "%{http_code}", "-H",
                          std::string("Authorization: Bearer ") + token, "-H",
                          std::string("If-None-Match: ") + pack_tag, "https://wendro.test/api/device/pack"}),
              module_home->env, "", true);
          char code[8] = "";
          bench::check(::read(probe.out, code, 3) == 3 && std::string(code) == "304",
                       "the site did not answer the stored tag with 304");
          finish(probe, "curl");
        },
    .ours =
        [] {
          finish(spawn({rig().wendro, "--module", "chess"}, module_home->env, "", true), "wendro");
        },
    .floor =
        [] {
          run(rig().curl({"-o", "/dev/null", "-H", std::string("Authorization: Bearer ") + token, "-H",
                          std::string("If-None-Match: ") + pack_tag, "https://wendro.test/api/device/pack"}),
              module_home->env);
          auto env = module_home->env;
          env.push_back("WENDRO_URL=https://wendro.test/chess");
          env.push_back(std::string("WENDRO_TOKEN=") + token);
          auto args = game_args();
          finish(spawn(args, env, args[4], true), "gamecell");
        },
});

const bool install_app = bench::add({
    .name = "cli_install_json_app",
    .setup =
        [] {
          app_home = rig().home("app");
          app_request = rig().request(*app_home, "app");
        },
    .ours =
        [] {
          run({rig().wendro, "--install-json", app_request}, app_home->env);
        },
    .floor =
        [] {
          run(rig().curl({"-o", app_home->path + "/icon.png", "https://wendro.test/icons/chess.png"}),
              app_home->env);
        },
});

// A 1 GiB pack: the time, and the peak memory of each side (printed as a line of its own).
long ours_peak = 0, floor_peak = 0;

const bool install_game = bench::add({
    .name = "cli_install_json_game_1GiB",
    .setup =
        [] {
          game_home = rig().home("game");
          game_request = rig().request(*game_home, "game");
        },
    .prepare =
        [](bench::Side) {
          bench::remove_all(game_home->data + "/" + config::app_id);
          bench::remove_all(game_home->path + "/pack.out");
          ::sync();  // neither side pays for the other's write-back
        },
    .ours =
        [] {
          long kib = run_forked({rig().wendro, "--install-json", game_request}, game_home->env);
          ours_peak = std::max(ours_peak, kib);
        },
    .floor =
        [] {
          long kib = run_forked(rig().curl({"-o", game_home->path + "/pack.out", "-H",
                                            std::string("Authorization: Bearer ") + token,
                                            "https://wendro.test/api/device/pack"}),
                                game_home->env);
          floor_peak = std::max(floor_peak, kib);
        },
    .teardown =
        [] {
          std::printf("cli_install_json_game_1GiB_peak_rss ours=%.1fMiB floor=%.1fMiB ratio=%.3f\n",
                      ours_peak / 1024.0, floor_peak / 1024.0,
                      floor_peak ? double(ours_peak) / floor_peak : 0.0);
        },
});

}  // namespace

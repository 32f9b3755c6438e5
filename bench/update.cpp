// The updater's costs: the package download (streamed, hashed, written) against curl writing
// the same file followed by sha256sum, from the same loopback server; and app_update_check
// answered from the remembered result, called from a page.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench.h"
#include "page_driver.h"
#include "lib/files.h"
#include "lib/sha256.h"
#include "update/install.h"

extern char** environ;

namespace {

constexpr size_t package_size = size_t{512} << 20;

// Runs a program to its end, its output dropped; false unless it exits with 0. With
// `started`, only starts it.
bool run(const std::vector<std::string>& args, pid_t* started = nullptr) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int failed = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (failed) return false;
  if (started) {
    *started = pid;
    return true;
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A plain HTTP server on the loopback serving one folder; its port.
struct Server {
  pid_t pid = 0;
  int port = 0;
  void start(const std::string& folder) {
    std::string port_file = folder + "/../port";
    std::string script =
        "import functools, http.server, sys\n"
        "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
        "h.func.log_message = lambda *a: None\n"
        "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), h)\n"
        "open(sys.argv[2], 'w').write(str(s.server_address[1]))\n"
        "s.serve_forever()\n";
    bench::check(run({"python3", "-c", script, folder, port_file}, &pid), "python3 did not start");
    for (int i = 0; i < 200 && port == 0; ++i) {
      usleep(25'000);
      std::ifstream in(port_file);
      in >> port;
    }
    bench::check(port != 0, "the loopback server did not start");
  }
  void stop() {
    if (pid) kill(pid, SIGTERM), waitpid(pid, nullptr, 0);
    pid = 0;
  }
};

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

Server server;
std::string url, expected, ours_file, floor_file;
long rss_before = 0, peak_growth = 0;

const bool download = bench::add({
    .name = "update_download_512MiB",
    .setup =
        [] {
          std::string served = bench::scratch() + "/update/site/downloads";
          bench::check(make_folders(served).ok(), "make " + served);
          // Written piece by piece, so that the fixture never sits in our memory.
          std::ofstream out(served + "/wendro.deb", std::ios::binary);
          Sha256 sha;
          for (unsigned i = 0; i < package_size >> 24; ++i) {
            std::string piece = bench::random_bytes(size_t{1} << 24, i + 1);
            sha.update(piece);
            out.write(piece.data(), std::streamsize(piece.size()));
          }
          out.close();
          expected = sha.hex();
          server.start(served);
          url = "http://127.0.0.1:" + std::to_string(server.port) + "/wendro.deb";
          ours_file = bench::scratch() + "/update/ours.part";
          floor_file = bench::scratch() + "/update/floor.bin";
        },
    .prepare =
        [](bench::Side side) {
          ::unlink(ours_file.c_str());
          ::unlink(floor_file.c_str());
          if (side == bench::Side::Ours) {
            std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
            rss_before = status_kib("VmRSS:");
          }
        },
    .ours =
        [] {
          auto digest = update::download_to(url, ours_file, {});
          bench::check(digest && *digest == expected, "download_to: " + (digest ? *digest : digest.error()));
          peak_growth = std::max(peak_growth, status_kib("VmHWM:") - rss_before);
        },
    .floor =
        [] {
          bench::check(run({"curl", "-s", "-o", floor_file, url}), "curl");
          bench::check(run({"sha256sum", floor_file}), "sha256sum");
        },
    .teardown =
        [] {
          server.stop();
          std::printf("update_download_512MiB peak_rss_growth=%.1fMiB\n", peak_growth / 1024.0);
          bench::remove_all(bench::scratch() + "/update");
        },
});

// app_update_check from a page, answered from the remembered result, against calls that the
// app refuses before any command runs: the bare round trip between page and app.
constexpr int calls_from_page = 1000;
bench::PageDriver page;

const bool from_a_page = bench::add({
    .name = "update_check_from_a_page_1000_calls",
    .setup = [] { page.start(); },
    .ours = [] { page.calls("check", calls_from_page); },
    .floor = [] { page.calls("refused", calls_from_page); },
    .teardown = [] { page.stop(); },
});

}  // namespace

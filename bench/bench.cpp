/*
 * Holds the registry of benchmark cases and the loop that runs them. Cases register through add()
 * while static objects are initialised, before main. main then picks cases by name part, makes the
 * scratch folder, and for each case runs setup, the timed rounds of both sides and teardown, and
 * prints the medians. The scratch path is empty until main sets it, so cases may use scratch()
 * only from their callbacks.
 */
#include "bench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include <unistd.h>

namespace bench {
namespace {

// A function-local static is built on first use, so add() works whichever file's static objects
// are initialised first.
std::vector<Case>& cases() {
  static std::vector<Case> all;
  return all;
}

std::string& scratch_path() {
  static std::string path;
  return path;
}

double time_ms(const std::function<void()>& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy because it sorts. Needs at least one value, which main ensures by refusing fewer
// than one round: five values give v[2], four give the mean of v[1] and v[2].
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void usage() {
  std::fprintf(stderr,
               "usage: wendro-bench [--rounds N] [--dir FOLDER] [--list] [NAME-PART...]\n"
               "Runs every case whose name contains one of the NAME-PARTs (all when none).\n");
  std::exit(2);
}

}  // namespace

bool add(Case c) {
  cases().push_back(std::move(c));
  return true;
}

const std::string& scratch() { return scratch_path(); }

std::string random_bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::mt19937_64 gen(seed);
  size_t i = 0;
  // One draw fills eight bytes and the loop after this one spends a draw per leftover byte, so 13
  // bytes take 1 + 5 draws.
  for (; i + 8 <= size; i += 8) {
    uint64_t v = gen();
    std::copy_n(reinterpret_cast<const char*>(&v), 8, bytes.data() + i);
  }
  for (; i < size; ++i) bytes[i] = char(gen());
  return bytes;
}

void remove_all(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  check(!ec, "remove " + path + ": " + ec.message());
}

void check(bool ok, std::string_view what) {
  if (ok) return;
  std::fprintf(stderr, "wendro-bench: %.*s\n", int(what.size()), what.data());
  std::exit(1);
}

}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  int rounds = 5;
  std::string dir;
  bool list = false;
  std::vector<std::string> filters;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      // atoi gives 0 for text that is not a number, so the check on the next line refuses that
      // too.
      rounds = std::atoi(argv[++i]);
      if (rounds < 1) usage();
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--list") {
      list = true;
    } else if (a.starts_with("-")) {
      usage();
    } else {
      filters.emplace_back(a);
    }
  }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  std::fprintf(stderr, "wendro-bench: built with sanitizers; its numbers mean nothing (use ./run-bench)\n");
#endif
  // These point into the registry, so no case may be added from here on: growth could move the
  // elements.
  std::vector<Case*> chosen;
  for (Case& c : cases()) {
    bool match = filters.empty();
    for (const auto& f : filters) match = match || c.name.find(f) != std::string::npos;
    if (match) chosen.push_back(&c);
  }
  if (list) {
    for (Case* c : chosen) std::printf("%s\n", c->name.c_str());
    return 0;
  }

  // The scratch folder sits on the disk the benchmark is pointed at (by default next to the
  // program, in the build folder) so that ours and the floor write to the same disk.
  if (dir.empty()) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    dir = ec ? std::string(".") : exe.parent_path().string();
  }
  scratch_path() = dir + "/bench-scratch-" + std::to_string(::getpid());
  std::error_code ec;
  std::filesystem::create_directories(scratch_path(), ec);
  check(!ec, "cannot make " + scratch_path() + ": " + ec.message());

  for (Case* c : chosen) {
    if (c->setup) c->setup();
    std::vector<double> ours, floor;
    for (int r = 0; r < rounds; ++r) {
      // Alternate which side goes first, so that neither always finds the other's leftovers.
      for (int k = 0; k < 2; ++k) {
        // Round 0 runs ours at k = 0 and the floor at k = 1; round 1 runs the floor first.
        bool run_ours = (k == 0) == (r % 2 == 0);
        Side side = run_ours ? Side::Ours : Side::Floor;
        if (c->prepare) c->prepare(side);
        (run_ours ? ours : floor).push_back(time_ms(run_ours ? c->ours : c->floor));
      }
    }
    if (c->teardown) c->teardown();
    double o = median(ours), f = median(floor);
    std::printf("%s ours=%.3fms floor=%.3fms ratio=%.3f\n", c->name.c_str(), o, f, f > 0 ? o / f : 0.0);
    std::fflush(stdout);
  }
  remove_all(scratch_path());
  return 0;
}

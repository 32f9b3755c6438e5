#pragma once
// The benchmark harness. A case times our code ("ours") against the plainest program that
// does the same job on the same bytes and the same disk ("floor"), alternating the two for a
// number of rounds, and prints one line:
//   NAME ours=<median ms> floor=<median ms> ratio=<ours / floor>
//
// Cases live in their own files and register themselves:
//   static const bool registered = bench::add({
//       .name = "put_new_256MiB",
//       .setup = [] { ... },                  // optional, untimed, once
//       .prepare = [](bench::Side) { ... },   // optional, untimed, before every timed run
//       .ours = [] { ... },
//       .floor = [] { ... },
//   });
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace bench {

enum class Side { Ours, Floor };

struct Case {
  std::string name;
  // Runs once before the first round (big fixtures); untimed.
  std::function<void()> setup = {};
  // Runs untimed before each timed run of either side (fresh files, dropped state, ...).
  std::function<void(Side)> prepare = {};
  std::function<void()> ours = {};
  std::function<void()> floor = {};
  // Runs once after the last round.
  std::function<void()> teardown = {};
};

// Registers a case; returns true so that it can initialise a static.
bool add(Case c);

// A fresh folder on the benchmark's disk for this run (removed at exit); cases make their
// own sub-folders in it.
const std::string& scratch();

// `size` bytes that do not repeat in any way a file system or hash could exploit.
std::string random_bytes(std::size_t size, unsigned seed = 1);

// Removes `path` with everything below it; nothing when it does not exist.
void remove_all(const std::string& path);

// Ends the program with a message when `ok` is false (a benchmark that fails says so loudly).
void check(bool ok, std::string_view what);

}  // namespace bench

#pragma once
// Calls from a page in real WebKit: a wendro of this build (trusting its test CA) with its own
// display and site, in the isolate that ./run-bench runs the benchmark in, driven through
// bench/page_calls.py. calls(kind, n) makes the page run n calls of that kind one after another
// (see the script for the kinds) and returns once the page has reported.
#include <cstdio>
#include <string>
#include <sys/types.h>

namespace bench {

class PageDriver {
 public:
  void start();
  void calls(const char* kind, int n);
  void stop();

 private:
  std::string answer();
  pid_t pid_ = 0;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

}  // namespace bench

// The worker pool for blocking bodies. It starts a thread whenever no worker is idle, so a long
// install or download never holds up a quick call; a worker idle for a while retires.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "shell/internal.h"

namespace shell {
namespace {

constexpr auto keep_alive = std::chrono::seconds(10);
constexpr size_t max_threads = 512;

void run_job(std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "worker job failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "worker job failed\n");
  }
  job = nullptr;  // its captures go before the next job
}

struct Pool {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  size_t threads = 0, idle = 0;

  void work() {
    std::unique_lock held(lock);
    for (;;) {
      ++idle;
      bool woke = wake.wait_for(held, keep_alive, [&] { return !jobs.empty(); });
      --idle;
      if (!woke) break;
      auto job = std::move(jobs.front());
      jobs.pop_front();
      held.unlock();
      run_job(job);
      held.lock();
    }
    --threads;
  }
};

// Never destroyed: workers may still run while the process leaves.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

void spawn_blocking(std::function<void()> job) {
  Pool& p = pool();
  std::lock_guard held(p.lock);
  p.jobs.push_back(std::move(job));
  if (p.idle < p.jobs.size() && p.threads < max_threads) {
    try {
      std::thread([&p] { p.work(); }).detach();
      ++p.threads;
    } catch (const std::system_error& e) {
      // Busy workers take the job when they are free; with none at all it cannot run.
      std::fprintf(stderr, "cannot start a worker: %s\n", e.what());
      if (p.threads == 0) p.jobs.pop_back();
    }
  }
  p.wake.notify_one();
}

namespace detail {

// One job of the queue at a time, on one worker while the queue lasts.
void spawn_in_order(std::function<void()> job) {
  struct Queue {
    std::mutex lock;
    std::deque<std::function<void()>> jobs;
    bool running = false;
  };
  static Queue* q = new Queue;  // never destroyed, like the pool
  std::lock_guard held(q->lock);
  q->jobs.push_back(std::move(job));
  if (q->running) return;
  q->running = true;
  spawn_blocking([] {
    std::unique_lock held(q->lock);
    while (!q->jobs.empty()) {
      auto next = std::move(q->jobs.front());
      q->jobs.pop_front();
      held.unlock();
      run_job(next);
      held.lock();
    }
    q->running = false;
  });
}

}  // namespace detail
}  // namespace shell

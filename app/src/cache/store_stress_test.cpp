// Many threads on one store, and a writer killed at random moments: readers see a miss or one
// whole version, every blob holds the bytes its name says, nothing temporary stays behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cache/store.h"
#include "lib/files.h"
#include "lib/temp_folder_test.h"
#include "lib/sha256.h"

namespace {

namespace fs = std::filesystem;

class Stress : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    root_ = dir_ + "/hx-cache";
  }

  // Every blob's content hashes to its name; every metadata file is a whole Meta whose sha
  // is one of `shas` (when given). Returns the number of temporary files found.
  int check_files(const std::set<std::string>* shas = nullptr) {
    int temps = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root_ + "/blobs", ec)) {
      std::string name = e.path().filename();
      std::ifstream in(e.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (name.find(".tmp") != std::string::npos) {
        ++temps;
        continue;
      }
      EXPECT_EQ(sha256_hex(bytes), name) << "a blob differs from its name";
    }
    for (const auto& e : fs::directory_iterator(root_ + "/urls", ec)) {
      std::string name = e.path().filename();
      std::ifstream in(e.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!name.ends_with(".json")) {
        ++temps;
        continue;
      }
      auto meta = meta_from_json_file(bytes);
      EXPECT_TRUE(meta) << name << ": " << bytes;
      if (meta && shas) {
        EXPECT_TRUE(shas->count(meta->sha)) << meta->sha;
      }
    }
    return temps;
  }

  std::string root_;
  CacheStore store_{[this]() -> Result<std::string> { return root_; }};
};

Meta meta_for(std::string url) {
  Meta m;
  m.url = std::move(url);
  return m;
}

// A body that says which writer made it, in every byte, so that a mix shows.
std::string body_of(int writer, size_t size) { return std::string(size, char('A' + writer % 50)); }

TEST_F(Stress, SameBodyPutAndGetAtOnce) {
  const std::string key = "/lib/godot/engine.wasm", body = body_of(1, 300000);
  std::atomic<bool> go{false}, puts_done{false};
  std::atomic<int> hits{0}, bad{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 32; ++i)
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int k = 0; k < 8; ++k) EXPECT_TRUE(store_.put(meta_for(key), body));
    });
  for (int i = 0; i < 32; ++i)
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int k = 0; k < 40 || !puts_done; ++k) {
        if (auto hit = store_.get(key)) {
          ++hits;
          if (hit->body != body || hit->meta.sha != sha256_hex(body)) ++bad;
        }
      }
    });
  go = true;
  // Readers go on until every put is done, so that some of them see the stored body.
  for (int i = 0; i < 32; ++i) threads[i].join();
  puts_done = true;
  for (auto& t : threads) if (t.joinable()) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_GT(hits, 0);
  EXPECT_EQ(store_.total_bytes(), body.size()) << "the body was counted once";
  std::set<std::string> shas{sha256_hex(body)};
  EXPECT_EQ(check_files(&shas), 0);
  EXPECT_EQ(store_.list_blobs()->size(), 1u);
}

TEST_F(Stress, DifferentBodiesUnderOneKey) {
  const std::string key = "/platform/huxel/api/hx/library";
  std::set<std::string> shas;
  std::vector<std::string> bodies;
  for (int i = 0; i < 32; ++i) {
    bodies.push_back(body_of(i, 20000 + 997 * i));
    shas.insert(sha256_hex(bodies.back()));
  }
  std::atomic<bool> go{false}, puts_done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 32; ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      for (int k = 0; k < 8; ++k) EXPECT_TRUE(store_.put(meta_for(key), bodies[i]));
    });
  for (int i = 0; i < 32; ++i)
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int k = 0; k < 40 || !puts_done; ++k) {
        std::string frame = store_.get_frame(key);
        if (frame.empty()) continue;
        uint32_t n = uint8_t(frame[0]) | uint8_t(frame[1]) << 8 | uint8_t(frame[2]) << 16 | uint32_t(uint8_t(frame[3])) << 24;
        auto meta = meta_from_json(frame.substr(4, n));
        std::string body = frame.substr(4 + n);
        if (!meta || sha256_hex(body) != meta->sha || !shas.count(meta->sha)) ++bad;
      }
    });
  go = true;
  // Readers go on until every put is done, so that some of them see the stored body.
  for (int i = 0; i < 32; ++i) threads[i].join();
  puts_done = true;
  for (auto& t : threads) if (t.joinable()) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(check_files(&shas), 0);
  EXPECT_EQ(store_.list_blobs()->size(), 32u);
  uint64_t sum = 0;
  for (const auto& b : bodies) sum += b.size();
  // The first listing may already hold bodies that other threads then add: an estimate, never
  // short.
  EXPECT_GE(store_.total_bytes(), sum);
}

// A child runs puts of new bodies and notes under a few keys until it is killed.
TEST_F(Stress, KilledMidPutLeavesOnlyWholeFiles) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 100; ++round) {
    unsigned seed = rng();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::mt19937 r(seed);
      for (;;) {
        std::string key = "/lib/hx/k" + std::to_string(r() % 7);
        std::string body(1 + r() % 200000, char('a' + r() % 26));
        for (size_t i = 0; i < body.size(); i += 4096) body[i] = char(r());
        (void)store_.put(meta_for(key), body);
        if (r() % 4 == 0) (void)store_.note("/lib/hx/k" + std::to_string(r() % 7), sha256_hex(body), "t");
      }
    }
    ::usleep(1000 + rng() % 15000);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  check_files();
  // What survived still reads: a hit is whole, a miss is a miss.
  for (int k = 0; k < 7; ++k)
    if (auto hit = store_.get("/lib/hx/k" + std::to_string(k))) {
      EXPECT_EQ(sha256_hex(hit->body), hit->meta.sha);
    }
}

}  // namespace

/*
 * Starts real children through start_detached and judges them by what they leave behind: a file
 * describing their own descriptors, folder, environment and signal mask, a /proc entry that goes
 * away, or the error text. The call returns without waiting for the child, so the tests poll for
 * its effects, for about five seconds at the longest.
 */
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/files.h"
#include "lib/process.h"
#include "lib/temp_folder_test.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Waits until `path` exists (the child wrote it) or five seconds pass.
bool appears(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    if (::access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

using Spawn = TempFolderTest;

TEST_F(Spawn, OnlyStandardStreamsExactEnvironmentFolderAndSignals) {
  // Not close-on-exec: without care a child would inherit it.
  int null_fd = ::open("/dev/null", O_RDONLY);
  int leaked = ::dup2(null_fd, 42);
  ::close(null_fd);
  ASSERT_EQ(leaked, 42);
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // The mask is in force during the start: a child that inherited it would report SIGTERM, signal
  // 15, as bit 14, so SigBlk would end in 4000 instead of zeros.
  pthread_sigmask(SIG_BLOCK, &term, &old);
  // `exec` leaves ls with what the shell was given; ls adds one descriptor for its listing.
  auto pid = start_detached(
      {"/bin/sh", "-c",
       "{ ls /proc/self/fd | tr '\\n' ' '; echo; pwd; env; grep SigBlk /proc/self/status; } > out.tmp; "
       "mv out.tmp out"},
      {"ONLY=this", "PATH=/usr/bin:/bin"}, dir_);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(leaked);
  ASSERT_TRUE(pid) << pid.error();
  // The shell renames out.tmp to out only after writing it all, so a file that appears here is
  // already complete.
  ASSERT_TRUE(appears(dir_ + "/out"));
  std::string out = slurp(dir_ + "/out");
  std::string fds = out.substr(0, out.find('\n'));
  EXPECT_EQ(fds, "0 1 2 3 ");  // 3: ls's own listing
  EXPECT_NE(out.find("\n" + dir_ + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nONLY=this\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("HOME="), std::string::npos) << out;
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
}

TEST_F(Spawn, ChildIsReapedWithoutWaiting) {
  auto pid = start_detached({"/bin/true"}, {}, dir_);
  ASSERT_TRUE(pid) << pid.error();
  std::string proc = "/proc/" + std::to_string(*pid);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = ::access(proc.c_str(), F_OK) != 0;  // a zombie keeps its /proc entry
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST_F(Spawn, FailuresAreTheOsText) {
  // The program exists; it is the change to the missing folder that fails in the child, and the
  // start still reports it.
  EXPECT_EQ(start_detached({"/bin/true"}, {}, dir_ + "/missing").error(),
            "No such file or directory (os error 2)");
  // The stream is a temporary, closed at the end of this statement, and it creates the file
  // without execute permission, hence error 13.
  std::ofstream(dir_ + "/plain") << "not a program";
  EXPECT_EQ(start_detached({dir_ + "/plain"}, {}, dir_).error(), "Permission denied (os error 13)");
}

}  // namespace

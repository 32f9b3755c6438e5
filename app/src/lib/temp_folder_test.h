#pragma once
// For unit tests: a fresh folder of the test's own under /tmp, removed with all it holds.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "lib/files.h"

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/wendro-test-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { (void)remove_tree(dir_); }
  std::string dir_;
};

// The same folder as the XDG data home, which the data folder follows.
class DataHomeTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  }
};

// A throw-away HOME and XDG_DATA_HOME for one test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempHome : public ::testing::Test {
 protected:
  // mkdtemp fills in the X's of pattern in place, which gives each test its own root. setenv
  // replaces HOME and XDG_DATA_HOME for the whole process.
  void SetUp() override {
    char pattern[] = "/tmp/falavia-test-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // This path is only meaningful after SetUp has set root_. It lies under the XDG_DATA_HOME that
  // SetUp exported.
  std::filesystem::path data_dir() const { return root_ / "data" / "com.falavia.desktop"; }

  // Reads the file in binary mode, so the bytes compare exactly. A missing file yields an empty
  // string.
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path root_;
};

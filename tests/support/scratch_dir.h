#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace rv785::test {

// An empty folder for the running test's files, under the system's temporary
// folder, named after `prefix`, the test (suite and name) and this process: two builds' suites
// running the same test at once never share it. Header-only, so that test
// programs not linked with the harness can use it too.
inline std::filesystem::path scratch_dir(std::string_view prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name =
      info ? std::string(info->test_suite_name()) + "-" + info->name() : "outside-a-test";
  for (char& c : name)
    if (c == '/') c = '_';
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      (std::string(prefix) + "-" + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace rv785::test

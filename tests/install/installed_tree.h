// A tree installed with `cmake --install` into a temporary prefix, once for
// all tests of a suite, and a working folder that holds nothing of it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher_test_support.h"

namespace corvana::test {

// program run with arguments from workingFolder, through the emulator in a
// cross build.
std::unique_ptr<ChildProcess> RunIn(const std::filesystem::path& workingFolder,
                                    const std::filesystem::path& program,
                                    const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& environment = {});

std::string Contents(const std::filesystem::path& path);

class InstalledTree : public testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override { ASSERT_TRUE(installed_) << "cmake --install failed"; }

  static std::filesystem::path Prefix() { return std::filesystem::path(root_->Path()) / "prefix"; }
  static std::filesystem::path Working() {
    return std::filesystem::path(root_->Path()) / "elsewhere";
  }

  static inline TemporaryFolder* root_ = nullptr;
  static inline bool installed_ = false;
};

}  // namespace corvana::test

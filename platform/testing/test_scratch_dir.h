// A GoogleTest fixture with a scratch directory of its own, for tests that
// write photo files; libvips is started first.
#ifndef LUMAROLL_PLATFORM_TESTING_TEST_SCRATCH_DIR_H_
#define LUMAROLL_PLATFORM_TESTING_TEST_SCRATCH_DIR_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "platform/imaging/image_vips.h"

namespace platform::testing {

class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EnsureVipsInitialized());
    char tmpl[] = "/tmp/lumaroll_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }

  // Writes `data` as `name` in the directory; its path.
  std::string WriteFile(const std::string& name, const std::string& data) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }

  std::string dir_;
};

}  // namespace platform::testing

#endif  // LUMAROLL_PLATFORM_TESTING_TEST_SCRATCH_DIR_H_

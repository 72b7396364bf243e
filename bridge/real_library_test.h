// The fixture of the end-to-end tests over the real Photos libraries (test
// data the Photos application made), each test run once a library: it skips
// itself when lumaroll is not built with the platform bridge or the library
// is not here. The test's build defines LUMAROLL_PHOTOS_LIBRARIES.
#ifndef LUMAROLL_BRIDGE_REAL_LIBRARY_TEST_H_
#define LUMAROLL_BRIDGE_REAL_LIBRARY_TEST_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bridge/test_process.h"

namespace bridge {

class RealPhotosLibraryTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (test_process::kProgram == nullptr) {
      GTEST_SKIP() << "lumaroll is not built with the platform bridge";
    }
    library_ = std::string(LUMAROLL_PHOTOS_LIBRARIES) + "/" + GetParam();
    if (!std::filesystem::is_directory(library_)) {
      GTEST_SKIP() << library_ << " is not here";
    }
  }

  std::string library_;  // the library's bundle
};

}  // namespace bridge

#endif  // LUMAROLL_BRIDGE_REAL_LIBRARY_TEST_H_

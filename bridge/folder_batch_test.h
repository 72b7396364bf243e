// The fixture of the batch tests over a pictures folder: a temporary folder
// installed as the shared library, whose identifiers are paths, with the
// real managers, and a temporary output folder.
#ifndef LUMAROLL_BRIDGE_FOLDER_BATCH_TEST_H_
#define LUMAROLL_BRIDGE_FOLDER_BATCH_TEST_H_

#include <gtest/gtest.h>

#include <memory>

#include "bridge/batch_test_util.h"
#include "bridge/export_batch_internal.h"
#include "platform/library/folder_library.h"
#include "platform/model/library.h"

namespace bridge::batch_testing {

class FolderBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCancellationForTesting();
    platform::SetSharedLibraryForTesting(
        std::make_shared<platform::FolderLibrary>(pictures_.path()));
  }
  void TearDown() override { platform::SetSharedLibraryForTesting(nullptr); }

  TempDir pictures_;
  TempDir out_;
};

}  // namespace bridge::batch_testing

#endif  // LUMAROLL_BRIDGE_FOLDER_BATCH_TEST_H_

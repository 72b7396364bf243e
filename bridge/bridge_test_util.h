// Test helpers of the platform bridge: a memory library installed as the
// shared library for each test, and the taking over of returned texts.
#ifndef LUMAROLL_BRIDGE_BRIDGE_TEST_UTIL_H_
#define LUMAROLL_BRIDGE_BRIDGE_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "bridge/photokit_bridge.h"
#include "platform/model/library.h"
#include "platform/testing/memory_library.h"
#include "rapidjson/document.h"

namespace bridge {

class MemoryLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = std::make_shared<platform::MemoryLibrary>();
    platform::SetSharedLibraryForTesting(library_);
  }
  void TearDown() override { platform::SetSharedLibraryForTesting(nullptr); }

  std::shared_ptr<platform::MemoryLibrary> library_;
};

// The returned text as a string, released with photos_free_string; nothing
// for a null answer. Checks that the block holds the text and its one
// terminating zero byte.
inline std::optional<std::string> Take(char* text) {
  if (text == nullptr) return std::nullopt;
  size_t n = std::strlen(text);
  EXPECT_GE(malloc_usable_size(text), n + 1);
  std::string out(text, n);
  photos_free_string(text);
  return out;
}

inline rapidjson::Document Parse(const std::optional<std::string>& text) {
  rapidjson::Document doc;
  EXPECT_TRUE(text.has_value());
  doc.Parse(text.value_or("").c_str());
  EXPECT_FALSE(doc.HasParseError()) << text.value_or("(null)");
  return doc;
}

}  // namespace bridge

#endif  // LUMAROLL_BRIDGE_BRIDGE_TEST_UTIL_H_

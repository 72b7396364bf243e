// Tests of the bridge's access request, cancellation flag and result
// texts.
#include <thread>

#include "bridge/bridge_internal.h"
#include "bridge/bridge_test_util.h"
#include "bridge/photokit_bridge.h"
#include "platform/model/value.h"

namespace bridge {
namespace {

using AccessTest = MemoryLibraryTest;

TEST_F(AccessTest, JudgedStatusesAskNobody) {
  for (int status : {3, 4, 1, 2, 5, -1}) {
    library_->SetAuthorizationStatus(status);
    EXPECT_EQ(photos_request_access(), status == 3 ? 0 : -1) << status;
  }
  EXPECT_EQ(library_->authorization_requests(), 0);
}

TEST_F(AccessTest, UndeterminedAsksOnceAndWaitsForTheAnswer) {
  // The memory library answers on a thread of its own, only after the
  // request call has returned: a bridge that did not wait would see none.
  for (int answer : {3, 0, 1, 2, 4}) {
    library_ = std::make_shared<platform::MemoryLibrary>();
    platform::SetSharedLibraryForTesting(library_);
    library_->SetAuthorizationStatus(0);
    library_->SetRequestAnswer(answer);
    EXPECT_EQ(photos_request_access(), answer == 3 ? 0 : -1) << answer;
    EXPECT_EQ(library_->authorization_requests(), 1);
    EXPECT_NE(library_->last_handler_thread(), std::this_thread::get_id());
  }
}

TEST(ResultTextTest, TextIsTheSerialisedDocumentAndOneZeroByte) {
  EXPECT_EQ(json_from_object(nullptr), nullptr);
  EXPECT_EQ(json_from_object(platform::Value::String("not a document")),
            nullptr);
  platform::Value doc = make_error_dict("album not found");
  char* text = json_from_object(doc);
  ASSERT_NE(text, nullptr);
  std::string expected = platform::SerializeJSON(doc).value();
  EXPECT_EQ(expected, R"({"error":"album not found"})");
  EXPECT_EQ(std::memcmp(text, expected.c_str(), expected.size() + 1), 0);
  photos_free_string(text);
  photos_free_string(nullptr);
}

TEST(CancelTest, SetsTheFlagForGood) {
  EXPECT_EQ(photos_cancelled.load(), 0);
  photos_request_cancel();
  EXPECT_EQ(photos_cancelled.load(), 1);
  photos_request_cancel();
  EXPECT_EQ(photos_cancelled.load(), 1);
}

}  // namespace
}  // namespace bridge

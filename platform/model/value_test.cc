// Tests of platform values: compact serialisation, truth values, equality
// and the UTF-8 check of platform strings.
#include "platform/model/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/model/exception.h"

namespace platform {
namespace {

// Checks platform values from the outside, through their factories, accessors and serialiser.
// Expected JSON is compared as exact text, so key order, escaping and number formatting are all
// fixed by these tests. Failures appear in two forms: an empty optional from serialisation and
// string making, and a PlatformException from truth values.
TEST(SerializeJSONTest, WritesCompactTextInInsertionOrder) {
  Value doc = Value::NewDictionary();
  // Overwritten further down, so these escapes never reach the first expected text; the separate
  // array checks them.
  doc.Set("b", Value::String("x\"\\\n\x01/é"));
  Value list = Value::NewArray();
  list.Append(Value::Int(-7));
  list.Append(Value::Bool(true));
  list.Append(Value::Null());
  // Lies above the int64_t range, so it comes out right only if unsigned values keep their own
  // kind up to the writer.
  list.Append(Value::UInt(std::numeric_limits<uint64_t>::max()));
  list.Append(Value::Double(0.85));
  list.Append(Value::NewDictionary());
  doc.Set("a", std::move(list));
  doc.Set("b", Value::String("replaced, keeping its place"));
  EXPECT_EQ(SerializeJSON(doc),
            R"({"b":"replaced, keeping its place",)"
            R"("a":[-7,true,null,18446744073709551615,0.85,{}]})");

  Value escapes = Value::NewArray();
  escapes.Append(Value::String("x\"\\\n\x01/é"));
  // The slash and the é pass through as they are; only the quote, the backslash and the control
  // characters are escaped.
  EXPECT_EQ(SerializeJSON(escapes), "[\"x\\\"\\\\\\n\\u0001/é\"]");
}

TEST(SerializeJSONTest, FailsForWhatCannotBeADocument) {
  EXPECT_EQ(SerializeJSON(Value::String("top-level string")), std::nullopt);
  EXPECT_EQ(SerializeJSON(Value::Null()), std::nullopt);
  // Wrapped in an array so that the string itself causes the failure and not the top-level check.
  Value bad_utf8 = Value::NewArray();
  bad_utf8.Append(Value::String("\xff"));
  EXPECT_EQ(SerializeJSON(bad_utf8), std::nullopt);
  Value nan = Value::NewArray();
  nan.Append(Value::Double(std::nan("")));
  EXPECT_EQ(SerializeJSON(nan), std::nullopt);
}

TEST(ValueTest, TruthValues) {
  EXPECT_TRUE(Value::Bool(true).BoolValue());
  EXPECT_FALSE(Value::Bool(false).BoolValue());
  EXPECT_TRUE(Value::Int(2).BoolValue());
  EXPECT_FALSE(Value::Int(0).BoolValue());
  EXPECT_FALSE(Value::Double(0.0).BoolValue());
  for (const char* yes : {"YES", "true", "t", " +007", "1"}) {
    EXPECT_TRUE(Value::String(yes).BoolValue()) << yes;
  }
  // "" and "-0" run out of characters before the deciding one, while "NO", "false" and "abc" stop
  // at a letter that does not count as true.
  for (const char* no : {"", "NO", "false", "0", "abc", "-0"}) {
    EXPECT_FALSE(Value::String(no).BoolValue()) << no;
  }
  EXPECT_THROW(Value::Null().BoolValue(), PlatformException);
  EXPECT_THROW(Value::NewArray().BoolValue(), PlatformException);
  EXPECT_THROW(Value::NewDictionary().BoolValue(), PlatformException);
}

TEST(ValueTest, Equality) {
  EXPECT_TRUE(Value::Null().IsEqual(Value::Null()));
  EXPECT_FALSE(Value::String("").IsEqual(Value::Null()));
  EXPECT_FALSE(Value::Int(0).IsEqual(Value::Null()));
  EXPECT_TRUE(Value::Int(1).IsEqual(Value::Double(1.0)));
  EXPECT_TRUE(Value::String("a").IsEqual(Value::String("a")));
  Value a = Value::NewDictionary();
  a.Set("k", Value::Int(1));
  a.Set("j", Value::Int(2));
  // Filled in the opposite order to show that equality ignores insertion order.
  Value b = Value::NewDictionary();
  b.Set("j", Value::Int(2));
  b.Set("k", Value::Int(1));
  EXPECT_TRUE(a.IsEqual(b));
  // Replaces the value and leaves the size at 2, so the difference must be found by comparing
  // values, not sizes.
  b.Set("k", Value::Int(3));
  EXPECT_FALSE(a.IsEqual(b));
}

TEST(StringWithUTF8StringTest, RejectsNullAndMalformedText) {
  EXPECT_EQ(StringWithUTF8String("Réunion 🌋"), "Réunion 🌋");
  EXPECT_EQ(StringWithUTF8String(""), "");
  EXPECT_EQ(StringWithUTF8String(nullptr), std::nullopt);
  // None of these holds a NUL byte, so each reaches the validity check at its full length.
  for (const char* bad : {"\xff", "a\xc3", "\xc0\xaf", "\xe0\x80\xaf",
                          "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80"}) {
    EXPECT_EQ(StringWithUTF8String(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace platform

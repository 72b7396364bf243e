// Tests of the "%q" quoting: escapes, invalid UTF-8 and non-ASCII text.
#include "cmd/lumaroll/quote.h"

#include <string>

#include "gtest/gtest.h"

namespace lumaroll {
namespace {

TEST(QuoteTest, Table) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"800px", R"("800px")"},
      {" a b ", R"(" a b ")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("x\0y", 3), R"("x\x00y")"},
      {"\x01\x1b\x1f\x7f", R"("\x01\x1b\x1f\x7f")"},
      // Printable non-ASCII characters pass unchanged.
      {"caf\u00e9 \u2014 \u65e5\u672c \U0001F600 \uFFFD",
       "\"caf\u00e9 \u2014 \u65e5\u672c \U0001F600 \uFFFD\""},
      // Valid but not printable: C1 control, spaces other than U+0020,
      // format characters, private use, noncharacter.
      {"\u0085\u00a0\u2028\u3000", R"("\u0085\u00a0\u2028\u3000")"},
      {"\u00ad\u200b\u200e\ufeff", R"("\u00ad\u200b\u200e\ufeff")"},
      {"\ue000\ufdd0\uffff", R"("\ue000\ufdd0\uffff")"},
      {"\U000E0001\U0010FFFF", R"("\U000e0001\U0010ffff")"},
      // Not UTF-8: every offending byte on its own.
      {"\xff", R"("\xff")"},
      {"a\x80z", R"("a\x80z")"},
      {"\xc3", R"("\xc3")"},                          // truncated
      {"\xe2\x80z", R"("\xe2\x80z")"},                // truncated
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong "/"
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xc3\xa9\xa9", "\"\xc3\xa9\\xa9\""},          // valid, then stray
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote(c.in), c.want) << c.want;
  }
}

}  // namespace
}  // namespace lumaroll

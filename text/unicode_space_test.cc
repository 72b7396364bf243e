// Tests of the Unicode white space predicate and trimming.
#include "text/unicode_space.h"

#include <string>

#include "gtest/gtest.h"

namespace text {
namespace {

TEST(UnicodeSpaceTest, Predicate) {
  for (char32_t c :
       {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
        0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(isUnicodeSpace(c)) << std::hex << static_cast<uint32_t>(c);
  }
  // Look-alikes that are not white space.
  for (char32_t c : {0x00, 0x08, 0x0E, 0x1C, 0x1F, 0x21, 0x7F, 0x84, 0x86,
                     0x180E, 0x1FFF, 0x200B, 0x2060, 0xFEFF, 0x3001}) {
    EXPECT_FALSE(isUnicodeSpace(c)) << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(UnicodeSpaceTest, Trim) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n ", ""},
      {"Trip", "Trip"},
      {"  a  b  ", "a  b"},
      {"\u3000Trip\u00a0\u2028", "Trip"},
      {"\u0085x\u205f", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space stays
      {" \xff ", "\xff"},                  // invalid bytes stop trimming
      {"\xc2 ", "\xc2"},                   // a lone lead byte of U+00A0
      {"\xa0x", "\xa0x"},                  // a lone continuation byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimUnicodeSpace(c.in), c.want) << '"' << c.in << '"';
  }
}

}  // namespace
}  // namespace text

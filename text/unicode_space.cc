// Unicode white space: the predicate and trimming from both ends of a text.
#include "text/unicode_space.h"

#include <cstddef>

#include "text/utf8.h"

namespace text {

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimUnicodeSpace(std::string_view s) {
  // One forward pass: `begin` is the first byte of the first rune that is
  // not white space, `end` the byte after the last such rune.
  std::size_t begin = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const Rune r = decodeRune(s.substr(i));
    if (!(r.valid && isUnicodeSpace(r.value))) {
      if (begin == s.size()) begin = i;
      end = i + r.size;
    }
    i += r.size;
  }
  if (begin >= end) return s.substr(0, 0);
  return s.substr(begin, end - begin);
}

}  // namespace text

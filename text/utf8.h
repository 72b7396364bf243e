// Strict UTF-8 decoding and validation: the one reading of UTF-8 that the
// front end, the photos module, the bridge and the platform layer share.
#ifndef LUMAROLL_TEXT_UTF8_H_
#define LUMAROLL_TEXT_UTF8_H_

#include <cstddef>
#include <string_view>

namespace text {

struct Rune {
  char32_t value = 0;  // the code point; 0 when !valid
  std::size_t size = 0;
  bool valid = false;
};

// The code point at the front of the non-empty text `s`. A byte that does
// not begin a well-formed sequence (a stray continuation byte, an overlong
// form, a surrogate, a value above U+10FFFF, a truncated sequence) decodes as
// invalid with size 1, so callers can treat it as a byte of its own.
Rune decodeRune(std::string_view s);

// Whether all of `s` is well-formed UTF-8 (the empty text is).
bool isValidUtf8(std::string_view s);

}  // namespace text

#endif  // LUMAROLL_TEXT_UTF8_H_

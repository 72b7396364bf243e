// Unicode white space: the predicate and trimming from both ends of a text.
#ifndef LUMAROLL_TEXT_UNICODE_SPACE_H_
#define LUMAROLL_TEXT_UNICODE_SPACE_H_

#include <string_view>

namespace text {

// True for the code points with the Unicode White_Space property: \t \n \v
// \f \r, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000. Zero-width characters such as U+200B and
// U+FEFF are not white space.
bool isUnicodeSpace(char32_t c);

// `s` without the white space at its start and its end. Bytes that are not
// valid UTF-8 are never white space, so trimming stops at them.
std::string_view trimUnicodeSpace(std::string_view s);

}  // namespace text

#endif  // LUMAROLL_TEXT_UNICODE_SPACE_H_

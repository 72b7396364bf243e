// Quoting of a text for messages: the "%q" form, double quotes with
// backslash escapes.
#ifndef LUMAROLL_CMD_LUMAROLL_QUOTE_H_
#define LUMAROLL_CMD_LUMAROLL_QUOTE_H_

#include <string>
#include <string_view>

namespace lumaroll {

// `s` in double quotes, as Go's %q (strconv.Quote) writes it:
// - `"` and `\` are preceded by a backslash;
// - \a \b \f \n \r \t \v stand for their control characters;
// - other control bytes (below 0x20, and DEL) and every byte that is not
//   part of a well-formed UTF-8 sequence are written as \xHH;
// - printable characters, non-ASCII ones included, are copied unchanged;
// - the other valid code points are written as \uHHHH, or \UHHHHHHHH above
//   U+FFFF. They are: the C1 controls U+0080 to U+009F, white space other
//   than the ASCII space (U+00A0, U+2028, U+3000, ...), the format
//   characters (U+00AD, U+200B to U+200F, U+202A to U+202E, U+2060 to
//   U+206F, U+FEFF, ...), private-use code points and noncharacters.
//   Unassigned code points count as printable: no table of assigned
//   characters is kept.
// Hex digits are lower case.
std::string quote(std::string_view s);

}  // namespace lumaroll

#endif  // LUMAROLL_CMD_LUMAROLL_QUOTE_H_

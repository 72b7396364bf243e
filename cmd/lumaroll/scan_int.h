// Reading one signed decimal integer from the front of a text, as a
// formatted scan with the conversion "%d" does.
#ifndef LUMAROLL_CMD_LUMAROLL_SCAN_INT_H_
#define LUMAROLL_CMD_LUMAROLL_SCAN_INT_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumaroll {

// The integer at the front of `s`, or nothing when none can be read:
// 1. leading white space (as isUnicodeSpace defines it) is skipped, except
//    that a line feed before the number fails the reading ("\r\n" thus fails
//    too; a lone "\r" is a blank);
// 2. one optional sign, "+" or "-";
// 3. one or more digits 0-9; reading stops at the first other byte and the
//    rest of `s` is ignored ("800px" reads 800).
// It fails when no digit follows the sign (an empty text included) or when
// the number does not fit a signed 64-bit integer.
std::optional<int64_t> scanInt(std::string_view s);

}  // namespace lumaroll

#endif  // LUMAROLL_CMD_LUMAROLL_SCAN_INT_H_

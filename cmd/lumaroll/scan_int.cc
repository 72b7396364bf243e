// Reading one signed decimal integer from the front of a text.
#include "cmd/lumaroll/scan_int.h"

#include <cstddef>
#include <limits>

#include "text/unicode_space.h"
#include "text/utf8.h"

namespace lumaroll {

std::optional<int64_t> scanInt(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const text::Rune r = text::decodeRune(s.substr(i));
    if (!r.valid || !text::isUnicodeSpace(r.value)) break;
    if (r.value == U'\n') return std::nullopt;
    i += r.size;
  }

  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }

  // Accumulated as a magnitude, so that the most negative value, whose
  // magnitude exceeds the largest positive one, is read too.
  const uint64_t limit =
      negative ? uint64_t{1} << 63
               : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t magnitude = 0;
  std::size_t digits = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) {
    const uint64_t d = static_cast<uint64_t>(s[i] - '0');
    if (magnitude > (limit - d) / 10) return std::nullopt;
    magnitude = magnitude * 10 + d;
  }
  if (digits == 0) return std::nullopt;
  if (!negative) return static_cast<int64_t>(magnitude);
  // -(2^63) has no positive counterpart; go through the unsigned negation.
  return static_cast<int64_t>(~magnitude + 1);
}

}  // namespace lumaroll

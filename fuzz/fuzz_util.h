// Helpers shared by the fuzz targets: a property check that aborts, and a
// UTF-8 and white-space model written apart from the code under test, so
// that the targets compare two independent readings of the same bytes.
#ifndef LUMAROLL_FUZZ_FUZZ_UTIL_H_
#define LUMAROLL_FUZZ_FUZZ_UTIL_H_

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

// Aborts with the failed property, so that libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::fuzz::Fail(__FILE__, __LINE__, #cond))

// Length of the well-formed UTF-8 sequence at the front of `s` (Unicode's
// table of well-formed byte sequences), 0 when there is none.
inline size_t Utf8Length(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
  struct Row {
    unsigned char lead_lo, lead_hi, second_lo, second_hi;
    size_t size;
  };
  static constexpr Row kRows[] = {
      {0x00, 0x7F, 0x00, 0x00, 1}, {0xC2, 0xDF, 0x80, 0xBF, 2},
      {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
      {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
      {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4},
      {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  for (const Row& r : kRows) {
    if (b(0) < r.lead_lo || b(0) > r.lead_hi) continue;
    if (r.size == 1) return 1;
    if (s.size() < r.size) return 0;
    if (b(1) < r.second_lo || b(1) > r.second_hi) return 0;
    for (size_t i = 2; i < r.size; ++i) {
      if (b(i) < 0x80 || b(i) > 0xBF) return 0;
    }
    return r.size;
  }
  return 0;
}

inline bool IsValidUtf8(std::string_view s) {
  while (!s.empty()) {
    const size_t n = Utf8Length(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

// The code point of the well-formed sequence at the front of `s`.
inline char32_t DecodeFront(std::string_view s, size_t n) {
  const auto b = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (n == 1) return b(0);
  static constexpr unsigned char kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t c = b(0) & kLeadMask[n];
  for (size_t i = 1; i < n; ++i) c = (c << 6) | (b(i) & 0x3F);
  return c;
}

// The UTF-8 forms of the characters with the Unicode White_Space property.
inline constexpr std::string_view kWhiteSpace[] = {
    "\t",           "\n",           "\v",
    "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Length of the white-space character that `s` starts with, or 0.
inline size_t LeadingSpace(std::string_view s) {
  for (std::string_view w : kWhiteSpace) {
    if (s.substr(0, w.size()) == w) return w.size();
  }
  return 0;
}

// Length of the white-space character that `s` ends with, or 0. A lead byte
// is never a continuation byte, so a match at the end is always a character
// of its own when `s` is decoded from the front, whatever precedes it.
inline size_t TrailingSpace(std::string_view s) {
  for (std::string_view w : kWhiteSpace) {
    if (s.size() >= w.size() && s.substr(s.size() - w.size()) == w) {
      return w.size();
    }
  }
  return 0;
}

inline std::string_view TrimSpace(std::string_view s) {
  while (size_t n = LeadingSpace(s)) s.remove_prefix(n);
  while (size_t n = TrailingSpace(s)) s.remove_suffix(n);
  return s;
}

}  // namespace fuzz

#endif  // LUMAROLL_FUZZ_FUZZ_UTIL_H_

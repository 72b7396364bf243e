// Strict UTF-8 decoding: only the well-formed byte sequences of the Unicode
// standard are accepted.
#include "text/utf8.h"

namespace text {

Rune decodeRune(std::string_view s) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(s[i]);
  };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t size;
  char32_t value;
  // The allowed range of the second byte; later bytes are always 80..BF.
  // These ranges exclude overlong forms, surrogates and values above
  // U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  if (s.size() < size) return {0, 1, false};
  for (std::size_t i = 1; i < size; ++i) {
    const unsigned char b = byte(i);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return {0, 1, false};
    value = (value << 6) | (b & 0x3F);
  }
  return {value, size, true};
}

bool isValidUtf8(std::string_view s) {
  while (!s.empty()) {
    const Rune r = decodeRune(s);
    if (!r.valid) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

}  // namespace text

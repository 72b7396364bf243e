// Quoting of a text for messages: the "%q" form.
#include "cmd/lumaroll/quote.h"

#include <cstdint>

#include "text/unicode_space.h"
#include "text/utf8.h"

namespace lumaroll {
namespace {

// Unicode format characters (general category Cf).
bool isFormat(char32_t c) {
  struct Range {
    char32_t lo, hi;
  };
  // Both ends of a range are included, so a single character has lo equal to hi.
  static constexpr Range kFormat[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
      {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},
      {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
  };
  for (const Range& r : kFormat) {
    if (c >= r.lo && c <= r.hi) return true;
  }
  return false;
}

bool isPrintable(char32_t c) {
  // ASCII is settled here, before the white space test below, so the plain space counts as
  // printable.
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  if (c <= 0x9F) return false;  // C1 controls
  if (text::isUnicodeSpace(c)) return false;
  if (isFormat(c)) return false;
  if (c >= 0xE000 && c <= 0xF8FF) return false;  // private use
  if (c >= 0xF0000) return false;                // planes 15 and 16
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;  // noncharacters
  // The mask ignores the plane and the lowest bit: 0x1FFFF & 0xFFFE is 0xFFFE, so the last two
  // code points of a plane both match.
  if ((c & 0xFFFE) == 0xFFFE) return false;      // U+xFFFE, U+xFFFF
  return true;
}

// Writes exactly `digits` digits, highest first, padded with zeros: 0x85 with 4 digits shifts by
// 12, 8, 4 and 0 and gives 0085. Higher bits of `value` are dropped.
void appendHex(std::string& out, const char* prefix, uint32_t value,
               int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += kHex[(value >> shift) & 0xF];
  }
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  while (!s.empty()) {
    const text::Rune r = text::decodeRune(s);
    if (!r.valid) {
      appendHex(out, "\\x", static_cast<unsigned char>(s[0]), 2);
      // Only one byte is skipped, so decoding resumes at the next one: E2 80 7A gives \xe2, \x80,
      // then z.
      s.remove_prefix(1);
      continue;
    }
    const std::string_view bytes = s.substr(0, r.size);
    s.remove_prefix(r.size);
    const char32_t c = r.value;
    // Tested before isPrintable, which accepts both characters and would let them through
    // unescaped.
    if (c == U'"' || c == U'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (isPrintable(c)) {
      out += bytes;
    } else {
      switch (c) {
        case U'\a':
          out += "\\a";
          break;
        case U'\b':
          out += "\\b";
          break;
        case U'\f':
          out += "\\f";
          break;
        case U'\n':
          out += "\\n";
          break;
        case U'\r':
          out += "\\r";
          break;
        case U'\t':
          out += "\\t";
          break;
        case U'\v':
          out += "\\v";
          break;
        default:
          if (c < 0x80) {
            appendHex(out, "\\x", c, 2);
          } else if (c < 0x10000) {
            appendHex(out, "\\u", c, 4);
          } else {
            appendHex(out, "\\U", c, 8);
          }
      }
    }
  }
  out += '"';
  return out;
}

}  // namespace lumaroll

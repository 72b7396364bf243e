// Escaping of names that are not UTF-8, or that hold control characters,
// into identifiers and titles, and the strict reading of an escaped
// component back into the real name.
#include "platform/library/library_names.h"

#include "platform/model/value.h"

namespace platform {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Length of the valid UTF-8 sequence that starts at s[i], or 0 when none
// does. The shortest valid prefix is the sequence: continuation bytes never
// start one.
size_t SequenceLength(std::string_view s, size_t i) {
  if (static_cast<unsigned char>(s[i]) < 0x80) return 1;
  for (size_t n = 2; n <= 4 && i + n <= s.size(); ++n) {
    if (IsValidUTF8(s.substr(i, n))) return n;
  }
  return 0;
}

// Whether the valid UTF-8 sequence `c` is a character that would break a
// line of a listing: C0 and C1 controls, DEL, and the line and paragraph
// separators.
bool IsBreakingCharacter(std::string_view c) {
  const auto b0 = static_cast<unsigned char>(c[0]);
  if (c.size() == 1) return b0 < 0x20 || b0 == 0x7F;
  const auto b1 = static_cast<unsigned char>(c[1]);
  if (c.size() == 2) return b0 == 0xC2 && b1 < 0xA0;  // U+0080-U+009F
  return c.size() == 3 && b0 == 0xE2 && b1 == 0x80 &&
         (c[2] == '\xA8' || c[2] == '\xA9');  // U+2028, U+2029
}

void AppendEscapedByte(std::string& out, char c) {
  const auto byte = static_cast<unsigned char>(c);
  out += '%';
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xF];
}

std::string Escaped(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 8);
  for (size_t i = 0; i < name.size();) {
    const size_t n = SequenceLength(name, i);
    if (n == 0 || name[i] == '%') {
      AppendEscapedByte(out, name[i]);
      ++i;
      continue;
    }
    const std::string_view character = name.substr(i, n);
    if (IsBreakingCharacter(character)) {
      for (char c : character) AppendEscapedByte(out, c);
    } else {
      out.append(character);
    }
    i += n;
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool NameNeedsEscape(std::string_view name) {
  if (!IsValidUTF8(name)) return true;
  for (size_t i = 0; i < name.size();) {
    const size_t n = SequenceLength(name, i);
    if (IsBreakingCharacter(name.substr(i, n))) return true;
    i += n;
  }
  return false;
}

std::string NameTitle(std::string_view name) {
  if (IsValidUTF8(name)) return std::string(name);
  return Escaped(name);
}

std::string NameComponent(std::string_view name) {
  if (!NameNeedsEscape(name)) return std::string(name);
  return "." + Escaped(name);
}

std::optional<std::string> NameOfComponent(std::string_view component) {
  if (component.empty() || component.find('\0') != std::string_view::npos ||
      NameNeedsEscape(component)) {
    return std::nullopt;
  }
  if (component.front() != '.') return std::string(component);
  std::string name;
  for (size_t i = 1; i < component.size(); ++i) {
    if (component[i] != '%') {
      name += component[i];
      continue;
    }
    if (i + 2 >= component.size()) return std::nullopt;
    const int high = HexValue(component[i + 1]);
    const int low = HexValue(component[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    name += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (!NameNeedsEscape(name) || name.front() == '.' ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string::npos ||
      "." + Escaped(name) != component) {
    return std::nullopt;
  }
  return name;
}

}  // namespace platform

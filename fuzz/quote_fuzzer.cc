// Fuzz target of the "%q" quoting: the quoted text is one double-quoted,
// valid UTF-8 line without raw control bytes, its escapes are the shortest
// ones, and unquoting it gives back the input byte for byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/lumaroll/quote.h"
#include "fuzz/fuzz_util.h"

namespace {

// Reads `n` lower-case hex digits at the front of `s`.
std::optional<uint32_t> Hex(std::string_view s, size_t n) {
  if (s.size() < n) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[i];
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    v = v * 16 + d;
  }
  return v;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

struct Unquoted {
  std::string text;
  // Offsets in `text` of the bytes 0x80 and above that came from "\xHH".
  std::vector<size_t> escaped_high_bytes;
};

// The text that the quoted form `q` stands for; aborts on anything that is
// not the shortest quoted form.
Unquoted Unquote(std::string_view q) {
  FUZZ_CHECK(q.size() >= 2 && q.front() == '"' && q.back() == '"');
  q = q.substr(1, q.size() - 2);
  Unquoted u;
  while (!q.empty()) {
    const char c = q[0];
    if (c != '\\') {
      FUZZ_CHECK(c != '"');  // an inner quote is always escaped
      u.text += c;
      q.remove_prefix(1);
      continue;
    }
    FUZZ_CHECK(q.size() >= 2);
    const char e = q[1];
    q.remove_prefix(2);
    switch (e) {
      case '"':
      case '\\':
        u.text += e;
        break;
      case 'a':
        u.text += '\a';
        break;
      case 'b':
        u.text += '\b';
        break;
      case 'f':
        u.text += '\f';
        break;
      case 'n':
        u.text += '\n';
        break;
      case 'r':
        u.text += '\r';
        break;
      case 't':
        u.text += '\t';
        break;
      case 'v':
        u.text += '\v';
        break;
      case 'x': {
        const std::optional<uint32_t> v = Hex(q, 2);
        FUZZ_CHECK(v.has_value());
        q.remove_prefix(2);
        // Printable ASCII and the controls that have a letter escape are
        // never written in hex.
        if (*v < 0x80) {
          FUZZ_CHECK(*v < 0x20 || *v == 0x7F);
          FUZZ_CHECK(*v < 0x07 || *v > 0x0D);
        } else {
          u.escaped_high_bytes.push_back(u.text.size());
        }
        u.text += static_cast<char>(*v);
        break;
      }
      case 'u':
      case 'U': {
        const size_t digits = e == 'u' ? 4 : 8;
        const std::optional<uint32_t> v = Hex(q, digits);
        FUZZ_CHECK(v.has_value());
        q.remove_prefix(digits);
        const char32_t cp = *v;
        FUZZ_CHECK(cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF));
        FUZZ_CHECK(e == 'u' ? cp >= 0x80 && cp <= 0xFFFF : cp > 0xFFFF);
        AppendUtf8(u.text, cp);
        break;
      }
      default:
        FUZZ_CHECK(!"unknown escape");
    }
  }
  return u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string q = lumaroll::quote(in);

  FUZZ_CHECK(fuzz::IsValidUtf8(q));
  std::string_view rest = q;
  while (!rest.empty()) {
    const size_t n = fuzz::Utf8Length(rest);
    const char32_t c = fuzz::DecodeFront(rest, n);
    // No raw control character, C0, DEL or C1, and no raw line or paragraph
    // separator: the text stays on one line whatever the input held.
    FUZZ_CHECK(c >= 0x20 && c != 0x7F && (c < 0x80 || c > 0x9F));
    FUZZ_CHECK(c != 0x2028 && c != 0x2029);
    rest.remove_prefix(n);
  }

  const Unquoted u = Unquote(q);
  FUZZ_CHECK(u.text == in);
  // A byte is written as "\xHH" only when no well-formed sequence starts
  // there: valid characters keep their own form or get \u or \U.
  for (size_t at : u.escaped_high_bytes) {
    FUZZ_CHECK(fuzz::Utf8Length(in.substr(at)) == 0);
  }

  // Plain printable ASCII is copied unchanged between the quotes.
  bool plain = true;
  for (char c : in) {
    plain = plain && c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
  }
  if (plain) FUZZ_CHECK(q == "\"" + std::string(in) + "\"");
  return 0;
}

// Fuzz target of the "%d"-style size reading: scanInt must agree with a
// reference reading built on strtoll on every input.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/lumaroll/scan_int.h"
#include "fuzz/fuzz_util.h"

namespace {

// Unicode white space is skipped, a line feed before the number fails the
// reading, and strtoll reads the sign and digits. strtoll would also skip
// white space of its own and accept a lone sign as "no conversion", so the
// sign-and-digit shape is checked first.
std::optional<int64_t> Reference(std::string_view s) {
  while (size_t n = fuzz::LeadingSpace(s)) {
    if (s[0] == '\n') return std::nullopt;
    s.remove_prefix(n);
  }
  size_t sign = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (s.size() <= sign || s[sign] < '0' || s[sign] > '9') return std::nullopt;
  const std::string text(s);  // strtoll stops at the NUL terminator
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE) return std::nullopt;
  FUZZ_CHECK(end > text.c_str() + sign);
  return static_cast<int64_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  const std::optional<int64_t> got = lumaroll::scanInt(s);
  FUZZ_CHECK(got == Reference(s));

  // Reading stops at the first byte that is not a digit, so one more such
  // byte changes nothing.
  FUZZ_CHECK(lumaroll::scanInt(std::string(s) + "x") == got);

  // A number read is read back from its own decimal form.
  if (got) FUZZ_CHECK(lumaroll::scanInt(std::to_string(*got)) == got);
  return 0;
}

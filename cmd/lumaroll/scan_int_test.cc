// Tests of the "%d"-style integer reading.
#include "cmd/lumaroll/scan_int.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "gtest/gtest.h"

namespace lumaroll {
namespace {

TEST(ScanIntTest, Table) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    std::string in;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"800", 800},
      {" 800", 800},
      {"+800", 800},
      {"800px", 800},
      {"800\n", 800},
      {"1 2", 1},
      {"007", 7},
      {"0x10", 0},
      {"0", 0},
      {"-0", 0},
      {"-5", -5},
      {"\t\v\f\r 800", 800},
      {"\u00a0\u3000"
       "800",
       800},  // Unicode blanks are skipped too
      // A line feed before the number fails, also as part of "\r\n".
      {"\n800", std::nullopt},
      {" \n800", std::nullopt},
      {"\r\n800", std::nullopt},
      // No digit.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"- 5", std::nullopt},
      {"\xef\xbc\x98", std::nullopt},  // fullwidth digit eight
      {"\xff"
       "8",
       std::nullopt},
      // The limits of 64 bits.
      {"9223372036854775807", kMax},
      {"+9223372036854775807x", kMax},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"00000000000000000000000000001", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scanInt(c.in), c.want) << '"' << c.in << '"';
  }
}

}  // namespace
}  // namespace lumaroll

// Reading the calendar fields of dates written as text.
#include "platform/formats/date_text.h"

#include <chrono>
#include <cstddef>

namespace platform {
namespace {

constexpr int kFirstYear = 1700;
constexpr int kLastYear = 2200;

int Digits(std::string_view s, size_t pos, size_t n) {
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::optional<std::tm> ParseDateTimeFields(std::string_view text) {
  if (text.size() < 19) return std::nullopt;
  int year = Digits(text, 0, 4), month = Digits(text, 5, 2),
      day = Digits(text, 8, 2), hour = Digits(text, 11, 2),
      minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  // A system clock time point counts nanoseconds in 64 bits and holds the
  // years 1678 to 2261 only; no camera's date lies outside those taken.
  if (year < kFirstYear || year > kLastYear || month < 1 || month > 12 ||
      day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return tm;
}

std::optional<Date> ParseExifDateTime(std::string_view text) {
  std::optional<std::tm> tm = ParseDateTimeFields(text);
  if (!tm) return std::nullopt;
  std::time_t t = std::mktime(&*tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

}  // namespace platform

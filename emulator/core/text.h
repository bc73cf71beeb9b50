#pragma once
#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace rv785 {

// printf-style formatting into a string (at most 511 characters), for the
// one-line texts of reports, traces and the monitor.
__attribute__((format(printf, 1, 2))) inline std::string format(const char* fmt, ...) {
  char buf[512];
  va_list args;
  va_start(args, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return n < 0 ? std::string() : std::string(buf, std::min<size_t>(size_t(n), sizeof buf - 1));
}

// A message as one line: its control characters written as escapes (\n, \r,
// \t, \xNN), so that a value quoted from the user (a file name, a text to
// wait for) can never break the line a refusal or a warning is.
inline std::string one_line(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n')
      line += "\\n";
    else if (c == '\r')
      line += "\\r";
    else if (c == '\t')
      line += "\\t";
    else if (byte < 0x20 || byte == 0x7F)
      line += format("\\x%02X", byte);
    else
      line += c;
  }
  return line;
}

// A hexadecimal number of at most `digits` digits as a user writes one on the
// command line or at the monitor: bare, with 0x in front or h behind.
inline std::optional<uint32_t> parse_hex(std::string_view s, unsigned digits) {
  if (s.starts_with("0x") || s.starts_with("0X")) s.remove_prefix(2);
  if (s.ends_with('h') || s.ends_with('H')) s.remove_suffix(1);
  if (s.empty() || s.size() > digits) return std::nullopt;
  uint32_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// A decimal number from 0 to `max`, digits only.
inline std::optional<unsigned> parse_decimal(std::string_view s, unsigned max) {
  unsigned v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || v > max)
    return std::nullopt;
  return v;
}

// Seconds of virtual time, 0-86400, as "12.5" or "12.5s".
inline std::optional<double> parse_seconds(std::string_view s) {
  if (s.ends_with('s')) s.remove_suffix(1);
  if (s.empty() ||
      !std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
    return std::nullopt;
  try {
    size_t used = 0;
    const double v = std::stod(std::string(s), &used);
    if (used != s.size() || !(v >= 0 && v <= 86400)) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace rv785

#include "update/semver.hpp"

#include "unicode/unicode.hpp"

#include <array>
#include <charconv>
#include <cstdint>

namespace rillo::update {

namespace {

using Semver = std::array<std::int64_t, 3>;

// A whole decimal number with an optional sign; anything else counts 0.
std::int64_t number(std::string_view part) {
  std::string_view digits = part;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') {
      return 0;
    }
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return 0;
  }
  return value;
}

Semver parseSemver(std::string_view text) {
  text = unicode::Trim(text);
  if (!text.empty() && text.front() == 'v') {
    text.remove_prefix(1);
  }
  Semver parts{0, 0, 0};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::size_t dot = text.find('.');
    parts[i] = number(text.substr(0, dot));
    if (dot == std::string_view::npos) {
      break;
    }
    text.remove_prefix(dot + 1);
  }
  return parts;
}

} // namespace

int Compare(std::string_view a, std::string_view b) {
  Semver x = parseSemver(a);
  Semver y = parseSemver(b);
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] != y[i]) {
      return x[i] < y[i] ? -1 : 1;
    }
  }
  return 0;
}

bool isNewer(std::string_view latest, std::string_view current) {
  return Compare(latest, current) == 1;
}

bool isBelowMinimum(std::string_view current, std::string_view minimum) {
  return !minimum.empty() && Compare(current, minimum) == -1;
}

} // namespace rillo::update

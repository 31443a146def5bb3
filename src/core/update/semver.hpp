#pragma once
// Release version comparison: "major.minor.patch", an optional leading "v".

#include <string_view>

namespace rillo::update {

// -1 when `a` is older than `b`, 1 when newer, 0 when equal. Each version is
// trimmed, loses one leading lower-case "v" (an upper-case "V" stays, making
// the first part 0), and is read as its first three dot-separated parts; a
// part that is not a whole decimal number counts 0, as does a missing one.
// So v1.2 equals 1.2.0, 1.2.3.9 equals 1.2.3, and 1.2.3-beta reads as 1.2.0.
int Compare(std::string_view a, std::string_view b);

// True when `latest` is newer than `current`.
bool isNewer(std::string_view latest, std::string_view current);

// True when `minimum` is given and `current` is older than it.
bool isBelowMinimum(std::string_view current, std::string_view minimum);

} // namespace rillo::update

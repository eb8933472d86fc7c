// Fresh identifiers (random version-4 UUIDs) and the one rounding rule used
// wherever a floating number becomes whole microseconds or pixels.
#pragma once

#include <cstdint>
#include <string>

namespace kestrum {

// 32 lower-case hexadecimal digits of a random version-4 UUID, no dashes.
std::string new_uuid_hex();

// The canonical upper-case 36-character form with hyphens (8-4-4-4-12).
std::string new_uuid_upper_hyphenated();

// Nearest integer, a half going to the even neighbour (2.5 -> 2, 3.5 -> 4).
// Raises ValueError for NaN, infinities and values outside the 64-bit range.
int64_t round_half_even(double value);

}  // namespace kestrum

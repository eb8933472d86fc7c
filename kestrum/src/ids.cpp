// Random identifiers and half-to-even rounding.
#include "kestrum/ids.hpp"

#include <array>
#include <cmath>
#include <random>

#include "kestrum/exceptions.hpp"

namespace kestrum {

namespace {

// Each thread has its own engine, seeded once on first use, so no lock is needed. The engine is
// not a cryptographic one.
std::array<uint8_t, 16> random_uuid_bytes() {
    thread_local std::mt19937_64 engine = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    std::array<uint8_t, 16> bytes{};
    uint64_t hi = engine();
    uint64_t lo = engine();
    // Unpacks both words from the highest byte down: shift 56 for i = 0, shift 0 for i = 7.
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<uint8_t>(hi >> (56 - 8 * i));
        bytes[8 + i] = static_cast<uint8_t>(lo >> (56 - 8 * i));
    }
    // Only the upper four bits are replaced: 0xAB becomes 0x4B.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return bytes;
}

std::string hex_of(const std::array<uint8_t, 16>& bytes, const char* digits, bool hyphens) {
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Gives groups of 8, 4, 4, 4 and 12 digits; 32 digits and 4 hyphens fill the 36 reserved
        // characters.
        if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out.push_back('-');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}

}  // namespace

std::string new_uuid_hex() { return hex_of(random_uuid_bytes(), "0123456789abcdef", false); }

std::string new_uuid_upper_hyphenated() {
    return hex_of(random_uuid_bytes(), "0123456789ABCDEF", true);
}

// 2.5 gives 2 and 3.5 gives 4. The range is checked before the cast, because casting a double that
// does not fit is undefined behaviour.
int64_t round_half_even(double value) {
    if (!std::isfinite(value)) {
        throw ValueError("cannot round a non-finite number to an integer");
    }
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (value >= 9223372036854775808.0 || value < -9223372036854775808.0) {
        throw ValueError("number is out of the 64-bit integer range");
    }
    double r = std::nearbyint(value);  // default rounding mode: to nearest, ties to even
    return static_cast<int64_t>(r);
}

}  // namespace kestrum

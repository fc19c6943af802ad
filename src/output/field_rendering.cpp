#include "output/field_rendering.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace mtsim {

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of v so that the last one lands just before `end`;
// returns where the first one starts.
char* digits_backwards(char* end, uint64_t v) {
    while (v >= 100) {
        const unsigned pair = static_cast<unsigned>(v % 100);
        v /= 100;
        end -= 2;
        std::memcpy(end, kDigitPairs + 2 * pair, 2);
    }
    if (v >= 10) {
        end -= 2;
        std::memcpy(end, kDigitPairs + 2 * v, 2);
    } else {
        *--end = static_cast<char>('0' + v);
    }
    return end;
}

// The usual case of the program's fields: 5 decimals, |value| < 10^4. The
// value is M * 2^E exactly; M * 10^5 * 2^E is rounded to an integer, ties to
// even, in 128-bit arithmetic, so the result is the correctly rounded one.
// Returns false when the field must be written another way.
bool fixed5_fast(char* out, double value, int width) {
    if (!(std::fabs(value) < 1e4)) return false;
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const bool negative = bits >> 63;
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
    int shift;  // value = mantissa / 2^shift
    if (biased == 0) {
        shift = 1074;
    } else {
        mantissa |= uint64_t{1} << 52;
        shift = 1075 - biased;  // at least 39, since the value is below 2^14
    }
    uint64_t q = 0;
    if (mantissa != 0 && shift <= 90) {
        const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * 100000u;
        q = static_cast<uint64_t>(scaled >> shift);
        const unsigned __int128 rest = scaled - (static_cast<unsigned __int128>(q) << shift);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        if (rest > half || (rest == half && (q & 1))) ++q;
    }
    // Build right to left: five decimals, the point, the integer part, the sign.
    char buf[24];
    char* const end = buf + sizeof buf;
    char* p = digits_backwards(end, q);
    while (end - p < 6) *--p = '0';  // at least "0" before the five decimals
    char* const point = end - 5;
    std::memmove(p - 1, p, static_cast<size_t>(point - p));
    point[-1] = '.';
    --p;
    if (negative) *--p = '-';
    const int len = static_cast<int>(end - p);
    if (len > width) {
        std::memset(out, '*', width);
    } else {
        std::memset(out, ' ', width - len);
        std::memcpy(out + (width - len), p, len);
    }
    return true;
}

}  // namespace

void format_fixed(char* out, double value, int width, int decimals) {
    if (decimals == 5 && fixed5_fast(out, value, width)) return;
    // Anything of magnitude 1e100 or more can never fit a field this program uses;
    // the cut keeps the conversion buffer small.
    char buf[160];
    if (std::isfinite(value) && std::fabs(value) < 1e100) {
        auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
        int len = static_cast<int>(res.ptr - buf);
        if (res.ec == std::errc() && len <= width) {
            std::memset(out, ' ', width - len);
            std::memcpy(out + (width - len), buf, len);
            return;
        }
    }
    std::memset(out, '*', width);
}

void format_integer(char* out, int32_t value, int width) {
    char* const end = out + width;
    const uint64_t magnitude = value < 0 ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(value))
                                         : static_cast<uint64_t>(value);
    char* p = digits_backwards(end, magnitude);
    if (value < 0) *--p = '-';
    std::memset(out, ' ', static_cast<size_t>(p - out));
}

void format_text(char* out, std::string_view text, int width) {
    int len = static_cast<int>(text.size());
    if (len >= width) {
        std::memcpy(out, text.data(), width);
        return;
    }
    std::memset(out, ' ', width - len);
    std::memcpy(out + (width - len), text.data(), len);
}

int format_free_text(char* out, std::string_view text) {
    out[0] = ' ';
    std::memcpy(out + 1, text.data(), text.size());
    return static_cast<int>(text.size()) + 1;
}

}  // namespace mtsim

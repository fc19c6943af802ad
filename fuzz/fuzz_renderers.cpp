// Any double through the fixed-point renderer and any 32-bit integer through
// the integer renderer, each into a buffer of exactly the field width (the
// address sanitizer sees any write past it). The fixed field must be the
// correctly rounded text of the value, right-justified, or all asterisks
// exactly when that text does not fit; it must read back to within half a
// unit of its last decimal. The integer field must read back exactly.
// Input: 8 bytes of double, 4 of int32, then optionally one byte choosing
// another width and decimal count for the fixed renderer.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "output/field_rendering.h"

namespace {

void require(bool ok, const char* what, const std::string& text) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_renderers: %s: \"%s\"\n", what, text.c_str());
    std::abort();
}

void check_fixed(double value, int width, int decimals) {
    std::vector<char> field(width);
    mtsim::format_fixed(field.data(), value, width, decimals);
    const std::string text(field.data(), width);

    // The C library's conversion works on the exact binary value and rounds
    // halves to even, as the renderer must.
    std::string want;
    if (std::isfinite(value)) {
        char buf[400];
        const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
        if (n <= width) want = std::string(width - n, ' ') + buf;
    }
    if (want.empty()) {
        require(text == std::string(width, '*'), "expected asterisks", text);
        return;
    }
    require(text == want, ("expected \"" + want + "\"").c_str(), text);

    if (width == mtsim::kFixedWidth && decimals == mtsim::kFixedDecimals) {
        const double back = std::strtod(text.c_str(), nullptr);
        // Half a unit of the fifth decimal, plus the rounding of reading it back.
        require(std::fabs(back - value) <= 0.5e-5 + 1e-11, "does not read back within 0.5e-5", text);
    }
}

void check_integer(int32_t value) {
    std::vector<char> field(mtsim::kIntegerWidth);
    mtsim::format_integer(field.data(), value);
    const std::string text(field.data(), field.size());
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    require(i >= 1, "no leading blank", text);
    size_t digits = i + (i < text.size() && text[i] == '-');
    require(digits < text.size(), "no digits", text);
    for (size_t k = digits; k < text.size(); ++k) require(text[k] >= '0' && text[k] <= '9', "not a digit", text);
    require(text[digits] != '0' || digits + 1 == text.size(), "leading zero", text);
    require(std::strtoll(text.c_str(), nullptr, 10) == value, "does not read back", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t bytes[13] = {};
    std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
    double value;
    int32_t integer;
    std::memcpy(&value, bytes, sizeof value);
    std::memcpy(&integer, bytes + 8, sizeof integer);

    check_fixed(value, mtsim::kFixedWidth, mtsim::kFixedDecimals);
    check_integer(integer);
    if (size > 12) check_fixed(value, 1 + bytes[12] % 24, bytes[12] / 24 % 10);
    return 0;
}

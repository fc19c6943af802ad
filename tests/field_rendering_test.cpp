/*
 * Checks the text renderers of the output records character by character. The numeric and text
 * renderers fill a whole field of fixed width, so the helpers turn the entire buffer into a string
 * and compare blanks as well as digits. Real numbers are tested twice: on chosen edge values, then
 * on random ones against the C library's own conversion. Free text has no fixed width and is
 * measured by the returned length.
 */
#include "output/field_rendering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace mtsim {
namespace {

// The buffer is not cleared first, so a renderer that leaves part of the field unwritten shows up
// as a mismatch.
std::string fixed(double v) {
    char buf[kFixedWidth];
    format_fixed(buf, v);
    return std::string(buf, sizeof buf);
}

std::string integer(int32_t v) {
    char buf[kIntegerWidth];
    format_integer(buf, v);
    return std::string(buf, sizeof buf);
}

TEST(FormatFixed, RendersExactValueRoundedHalfToEven) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "   0.00000"},          {0.000004, "   0.00000"},        {0.000005, "   0.00001"},
        {0.015625, "   0.01562"},     {0.046875, "   0.04688"},        {1.3846153914928436, "   1.38462"},
        {9999.999994, "9999.99999"},  {9999.999995, "**********"},     {10000.0, "**********"},
        {100.000005, " 100.00001"},   {0.0123456789, "   0.01235"},    {137.25, " 137.25000"},
        {-0.5, "  -0.50000"},         {-999.999994, "-999.99999"},     {-1000.0, "**********"},
        {1e300, "**********"},        {std::numeric_limits<double>::infinity(), "**********"},
        {std::nan(""), "**********"}, {-std::numeric_limits<double>::infinity(), "**********"},
    };
    for (const auto& c : cases) EXPECT_EQ(fixed(c.value), c.text) << "value " << c.value;
}

// glibc's printf converts from the exact binary value with the current
// rounding mode (to nearest, ties to even): an independent exact oracle.
std::string oracle(double v) {
    // Large enough for any finite double, which needs at most 309 digits before the point.
    char buf[400];
    int n = std::snprintf(buf, sizeof buf, "%.5f", v);
    if (n > kFixedWidth) return std::string(kFixedWidth, '*');
    return std::string(kFixedWidth - n, ' ') + buf;
}

TEST(FormatFixed, AgreesWithExactConversionOnRandomAndHalfwayValues) {
    std::mt19937_64 gen(20261230);
    std::uniform_real_distribution<double> wide(0.0, 12000.0);
    // A step of 1/64 is 1562.5 units of the fifth decimal, so every odd tick is an exact tie.
    std::uniform_int_distribution<int64_t> ticks(0, 64LL * 12000);
    std::uniform_int_distribution<int64_t> half_ticks(0, 2LL * 1200000000);
    std::uniform_int_distribution<uint64_t> mantissa(0, (uint64_t{1} << 53) - 1);
    std::uniform_int_distribution<int> exponent(-1100, 14);
    for (int i = 0; i < 200000; ++i) {
        const double a = wide(gen);
        const double b = static_cast<double>(ticks(gen)) / 64.0;            // many exact halves
        const double c = (static_cast<double>(half_ticks(gen)) + 0.5) / 1e5;  // near a half, not exactly
        const double d = std::nextafter(b, i % 2 ? 0.0 : 1e9);              // one ulp beside a half
        const double e = std::ldexp(static_cast<double>(mantissa(gen)), exponent(gen) - 52);  // any scale, subnormals too
        // The negated values cross the lower limit near -1000, and a tiny negative one must keep
        // its sign as "-0.00000".
        for (double v : {a, b, c, d, -a / 10, e, -e}) ASSERT_EQ(fixed(v), oracle(v)) << "value " << v;
    }
}

TEST(FormatInteger, RightJustifiesInTwelve) {
    EXPECT_EQ(integer(0), "           0");
    EXPECT_EQ(integer(-2147483648), " -2147483648");
    EXPECT_EQ(integer(2147483647), "  2147483647");
    EXPECT_EQ(integer(26), "          26");
    EXPECT_EQ(integer(-7), "          -7");
}

// Blanks at the end count as text: "time    " has eight characters and gets four blanks in front.
// Text that is too long loses its end, not its start.
TEST(FormatText, RightJustifiesKeepsTrailingBlanksAndCuts) {
    char buf[kTextWidth];
    format_text(buf, "time    ");
    EXPECT_EQ(std::string(buf, sizeof buf), "    time    ");
    format_text(buf, "temp_max    ");
    EXPECT_EQ(std::string(buf, sizeof buf), "temp_max    ");
    format_text(buf, "a text longer than twelve");
    EXPECT_EQ(std::string(buf, sizeof buf), "a text longe");
}

TEST(FormatFreeText, IsOneBlankThenTheText) {
    char buf[64];
    int n = format_free_text(buf, "// simulation too short");
    EXPECT_EQ(std::string(buf, n), " // simulation too short");
    EXPECT_EQ(n, 24);
}

}  // namespace
}  // namespace mtsim

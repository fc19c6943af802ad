// Field renderers: every record is a row of fixed-width fields. Pure functions,
// no locale, no allocation; each writes exactly `width` characters to `out`.
#pragma once

#include <cstdint>
#include <string_view>

namespace mtsim {

inline constexpr int kFixedWidth = 10;
inline constexpr int kFixedDecimals = 5;
inline constexpr int kIntegerWidth = 12;
inline constexpr int kTextWidth = 12;

// Fixed-point, correctly rounded (half to even) from the exact binary value;
// `width` asterisks when the text does not fit or the value is not finite.
void format_fixed(char* out, double value, int width = kFixedWidth, int decimals = kFixedDecimals);

// Decimal integer, right-justified.
void format_integer(char* out, int32_t value, int width = kIntegerWidth);

// Text right-justified, cut to `width` when longer; trailing blanks count.
void format_text(char* out, std::string_view text, int width = kTextWidth);

// A free-form line's content: one blank, then the text. Returns its length.
int format_free_text(char* out, std::string_view text);

}  // namespace mtsim

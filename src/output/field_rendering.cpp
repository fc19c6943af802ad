#include "output/field_rendering.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace mtsim {

void format_fixed(char* out, double value, int width, int decimals) {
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
    char buf[16];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    int len = static_cast<int>(res.ptr - buf);
    std::memset(out, ' ', width - len);
    std::memcpy(out + (width - len), buf, len);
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

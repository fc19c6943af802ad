#include "run/reproducible_seed.h"

#include <string>

#include "fault.h"

namespace mtsim {

std::optional<uint32_t> reproducible_seed(const char* value) {
    if (value == nullptr) return std::nullopt;
    // Set but empty is most often a script's unset variable: a run seeded from
    // the clock instead would look repeatable and not be.
    if (*value == '\0') {
        throw Fault(kUsageStatus, "mtsim: MTSIM_SEED is set but empty: expected a decimal integer 0..2147483647, "
                                  "or unset it to seed from the clock");
    }
    uint64_t c = 0;
    bool ok = true;
    for (const char* p = value; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            ok = false;
            break;
        }
        c = c * 10 + static_cast<uint64_t>(*p - '0');
        if (c > 2147483647u) {
            ok = false;
            break;
        }
    }
    if (!ok) {
        std::string shown(value);
        if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
        for (char& ch : shown) {
            if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7f) ch = '?';
        }
        throw Fault(kUsageStatus, "mtsim: MTSIM_SEED=\"" + shown +
                                      "\": expected a decimal integer 0..2147483647 (digits only), or unset for the clock");
    }
    return static_cast<uint32_t>(c);
}

}  // namespace mtsim

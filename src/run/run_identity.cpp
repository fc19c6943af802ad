/*
 * Joins version, seed and arguments into one line, passing each argument through quoted(), which
 * leaves it bare only if plain() accepts all its bytes.
 */
#include "run/run_identity.h"

#include <cstdio>
#include <cstring>

namespace mtsim {

namespace {

// strchr() would also match a terminating zero; quoted() stops before it.
bool plain(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("+-.,/_=:", c) != nullptr;
}

std::string quoted(const char* arg) {
    // An empty argument is not bare, so it shows as ''.
    bool bare = *arg != '\0';
    for (const char* p = arg; *p != '\0'; ++p) bare = bare && plain(static_cast<unsigned char>(*p));
    if (bare) return arg;
    std::string out = "'";
    for (const char* p = arg; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\'') {
            // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
            out += "'\\''";
        } else if (c < 0x20 || c >= 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "'";
}

}  // namespace

std::string run_identity(const char* version, uint32_t seed, int argc, const char* const* argv) {
    std::string line = std::string("mtsim ") + version + " seed=" + std::to_string(seed) + " args=";
    // Starts at 1 to leave out the program name.
    for (int k = 1; k < argc; ++k) {
        if (k > 1) line += ' ';
        line += quoted(argv[k]);
    }
    return line;
}

}  // namespace mtsim

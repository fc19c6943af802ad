/*
 * Turns the argument list into two 1-based blocks of doubles, then into typed run parameters.
 * read_command_line takes the count N first, because N decides where the run-control values end
 * and the model constants begin; each value passes through take_token, a syntax check and strtod.
 * derive_run_parameters needs the filled blocks and narrows some entries to 32-bit integers.
 * Refused input leaves as a Fault that asks for the usage line.
 */
#include "run/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fault.h"

namespace mtsim {

const char kUsageLine[] =
    "usage: mtsim N RUN_CONTROL_1 .. RUN_CONTROL_N [MODEL_CONSTANT ...]   (mtsim --help for details)";

namespace {

// The argument as it is shown in a diagnostic: quoted, control bytes escaped,
// long texts cut so that the line stays one line.
std::string shown(const char* text) {
    std::string out = "\"";
    size_t n = 0;
    for (const char* p = text; *p != '\0'; ++p, ++n) {
        // n counts source bytes, not output: 48 control bytes are still shown, as 192 characters
        // of escapes.
        if (n == 48) {
            out += "...";
            break;
        }
        // Unsigned, since a byte from 0x80 up could be negative as plain char and would print
        // sign-extended.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

[[noreturn]] void fault(int position, const char* text, const std::string& what) {
    std::string msg = "mtsim: argument " + std::to_string(position);
    if (text != nullptr) msg += " (" + shown(text) + ")";
    msg += ": " + what;
    throw Fault(kUsageStatus, msg, /*show_usage=*/true);
}

// The token of one argument: the first 32 characters, blank-padded, with
// leading blanks and tabs skipped; it ends at a blank, tab, comma or slash.
struct Token {
    enum Kind { kBlank, kNoValue, kText } kind;
    char text[kArgumentWindow + 1];
};

// The window has no terminator, so the scans below are bounded by index. A null argument becomes
// an all-blank window and so kBlank; " 5,7" gives the text "5".
Token take_token(const char* arg) {
    char window[kArgumentWindow];
    size_t len = arg == nullptr ? 0 : strnlen(arg, kArgumentWindow);
    std::memset(window, ' ', sizeof window);
    if (len > 0) std::memcpy(window, arg, len);

    Token tok{};
    int i = 0;
    while (i < kArgumentWindow && (window[i] == ' ' || window[i] == '\t')) ++i;
    if (i == kArgumentWindow) {
        tok.kind = Token::kBlank;
        return tok;
    }
    if (window[i] == ',' || window[i] == '/') {
        tok.kind = Token::kNoValue;
        return tok;
    }
    int n = 0;
    while (i < kArgumentWindow && window[i] != ' ' && window[i] != '\t' && window[i] != ',' &&
           window[i] != '/') {
        tok.text[n++] = window[i++];
    }
    tok.text[n] = '\0';
    tok.kind = Token::kText;
    return tok;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [+-]?( digits ('.' digits*)? | '.' digits ) ([eEdD][+-]?digits)?
bool is_decimal_number(const char* s) {
    if (*s == '+' || *s == '-') ++s;
    int mantissa_digits = 0;
    while (is_digit(*s)) ++s, ++mantissa_digits;
    if (*s == '.') {
        ++s;
        while (is_digit(*s)) ++s, ++mantissa_digits;
    }
    // Refuses a lone sign or point, and an exponent without a mantissa such as "e5".
    if (mantissa_digits == 0) return false;
    if (*s == 'e' || *s == 'E' || *s == 'd' || *s == 'D') {
        ++s;
        if (*s == '+' || *s == '-') ++s;
        if (!is_digit(*s)) return false;
        while (is_digit(*s)) ++s;
    }
    return *s == '\0';
}

const char kNumberForms[] =
    "expected a decimal number such as 5, -3, 0.25, .5, 3., 1e-3 or 1D1 "
    "(a leading comma or slash leaves the entry at 0)";

// One block entry from argument `position`. A missing argument is passed as nullptr.
double read_value(int position, const char* arg) {
    Token tok = take_token(arg);
    switch (tok.kind) {
        case Token::kBlank:
            fault(position, arg, arg == nullptr ? "missing" : std::string("blank; ") + kNumberForms);
        case Token::kNoValue:
            return 0.0;
        case Token::kText:
            break;
    }
    // Must come before strtod, which would also accept "inf", "nan" and hexadecimal forms.
    if (!is_decimal_number(tok.text)) fault(position, arg, std::string("not a number; ") + kNumberForms);
    // strtod knows no D exponent, so "1D1" becomes "1e1", which is 10. The syntax check has left d
    // or D possible only as the exponent mark.
    for (char* p = tok.text; *p != '\0'; ++p) {
        if (*p == 'd' || *p == 'D') *p = 'e';
    }
    double value = std::strtod(tok.text, nullptr);
    // Catches overflow only; a value too small to represent, such as 1e-400, passes as zero.
    if (std::isinf(value)) fault(position, arg, "too large for a 64-bit float");
    return value;
}

[[noreturn]] void count_fault(const char* arg, const char* what) {
    std::string message = what;
    message += "; expected the count N of run-control values, an integer 0..100";
    fault(1, arg, message);
}

int32_t read_count(const char* arg) {
    Token tok = take_token(arg);
    if (tok.kind == Token::kBlank) count_fault(arg, arg == nullptr ? "missing" : "blank");
    if (tok.kind == Token::kNoValue) count_fault(arg, "no value");
    const char* s = tok.text;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = (*s++ == '-');
    if (*s == '\0') count_fault(arg, "not an integer");
    long long value = 0;
    for (; *s != '\0'; ++s) {
        if (!is_digit(*s)) count_fault(arg, "not an integer");
        // Stops growing above 1000, so a long digit string cannot overflow: "100000000" stays at
        // 10000 and is still too large. The loop goes on so that a later non-digit is reported as
        // such.
        if (value <= 1000) value = value * 10 + (*s - '0');
    }
    // "-0" is accepted as a count of 0.
    if (negative && value != 0) count_fault(arg, "negative");
    if (value > kBlockSize) count_fault(arg, "too large");
    return static_cast<int32_t>(value);
}

int32_t truncated(double value, int entry, const char* name) {
    double t = std::trunc(value);
    // Tested after truncation, so 2147483647.9 still fits. The negated form also refuses NaN, and
    // the cast below would be undefined outside this range.
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "mtsim: run-control value %d (%s, argument %d) = %.17g: "
                      "does not fit a 32-bit signed integer", entry, name, entry + 1, value);
        throw Fault(kUsageStatus, msg, /*show_usage=*/true);
    }
    return static_cast<int32_t>(t);
}

}  // namespace

CommandLine read_command_line(int argc, const char* const* argv) {
    CommandLine cmd;
    const int given = argc - 1;
    // An index past the last argument gives nullptr, which the readers report as missing.
    auto arg = [&](int k) -> const char* { return k <= given ? argv[k] : nullptr; };

    cmd.n_start = read_count(arg(1));
    const int n = cmd.n_start;
    // With N = 2, arguments 2 and 3 fill startinput[1] and [2], and the model constants start at
    // argument 4.
    for (int k = 1; k <= n; ++k) cmd.startinput[k] = read_value(k + 1, arg(k + 1));
    for (int k = 1; k <= given - (n + 1); ++k) {
        // Checked before the store, so no index above kBlockSize is written.
        if (k > kBlockSize) {
            fault(n + 1 + k, arg(n + 1 + k), "more than 100 model constants");
        }
        cmd.cmdlninput[k] = read_value(n + 1 + k, arg(n + 1 + k));
    }
    return cmd;
}

RunParameters derive_run_parameters(const CommandLine& cmd) {
    const double* s = cmd.startinput;
    RunParameters p;
    // Only exactly 1 switches a flag on; 2 or 0.5 leaves it off.
    p.detail_output = s[1] == 1.0;
    p.start_mode = truncated(s[2], 2, "start_mode");
    p.event_limit = truncated(s[3], 3, "event_limit");
    p.time_limit = s[4];
    p.out_event_step = truncated(s[5], 5, "out_event_step");
    p.out_time_step = s[6];
    p.out_band = truncated(s[7], 7, "out_band");
    p.stop_if_short = s[8] == 1.0;
    return p;
}

}  // namespace mtsim

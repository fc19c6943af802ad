/*
 * Keeps a one-line display going beside the event loop and swaps it for a lasting seed line at the
 * end. The loop decrements `countdown` and calls check() at zero; check() rearms it and lets
 * draw() through only when the last drawing is old enough. drawn_ tells finish() whether there is
 * a line to erase, and finished_ turns repeated calls into no-ops. Text goes straight to the
 * descriptor through put().
 */
#include "run/progress.h"

#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mtsim {

namespace {
constexpr auto kRedrawPeriod = std::chrono::milliseconds(200);

void put(int fd, const char* text, size_t size) {
    // A status line is a courtesy: a failed write only loses it.
    while (size > 0) {
        // write() may take only part of the text, so the loop goes on with the rest.
        ssize_t n = ::write(fd, text, size);
        if (n <= 0) return;
        text += n;
        size -= static_cast<size_t>(n);
    }
}

// 3h05m, 4m12s, 17s
void format_duration(char* out, size_t size, double seconds) {
    // The negated test also catches NaN, besides the -1 that draw() uses for unknown. The upper
    // bound keeps the casts to int below in range.
    if (!(seconds >= 0) || seconds > 1e8) {
        std::snprintf(out, size, "?");
    } else if (seconds >= 3600) {
        // 11100 seconds gives 3 hours and 185 % 60 = 5 minutes, shown as 3h05m.
        std::snprintf(out, size, "%dh%02dm", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60) % 60);
    } else if (seconds >= 60) {
        std::snprintf(out, size, "%dm%02ds", static_cast<int>(seconds / 60), static_cast<int>(seconds) % 60);
    } else {
        std::snprintf(out, size, "%ds", static_cast<int>(seconds));
    }
}
bool turned_off(const char* value) {
    if (value == nullptr) return false;
    for (const char* off : {"0", "no", "off", "false"}) {
        if (::strcasecmp(value, off) == 0) return true;
    }
    return false;
}
}  // namespace

Progress::Progress(int fd, const char* env_value, uint32_t seed, int32_t event_limit, double time_limit)
    : fd_(fd), seed_(seed), event_limit_(event_limit), time_limit_(time_limit) {
    // When disabled, `countdown` keeps its INT64_MAX start value.
    enabled_ = ::isatty(fd) == 1 && !turned_off(env_value);
    if (enabled_) {
        countdown = kEventsPerCheck;
        start_ = Clock::now();
    }
}

void Progress::check(int64_t events_done, double time, int32_t n_tub) {
    countdown = kEventsPerCheck;
    const Clock::time_point now = Clock::now();
    // The first check draws at once, since last_draw_ holds no real time yet. At a million events
    // per second checks come about 4 ms apart, so roughly one in 49 redraws.
    if (drawn_ && now - last_draw_ < kRedrawPeriod) return;
    last_draw_ = now;
    draw(events_done, time, n_tub);
}

void Progress::draw(int64_t events_done, double time, int32_t n_tub) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    const double rate = elapsed > 0 ? events_done / elapsed : 0.0;
    const double percent = event_limit_ > 0 ? 100.0 * events_done / event_limit_ : 100.0;
    // Whichever limit comes first: the event limit at the present event rate,
    // or the time limit at the present rate of simulated time.
    double seconds_left = rate > 0 ? (event_limit_ - events_done) / rate : -1.0;
    if (elapsed > 0 && time > 0) {
        // With 600 of 3600 simulated seconds done in 10 real ones, the rate is 60 and 3000 / 60 =
        // 50 seconds remain. The clamp at 0 matters because time can pass the limit before a row
        // stops the run.
        const double by_time = std::max(time_limit_ - time, 0.0) / (time / elapsed);
        seconds_left = seconds_left < 0 ? by_time : std::min(seconds_left, by_time);
    }
    char left[32];
    format_duration(left, sizeof left, seconds_left);
    char line[256];
    // \r, the line, then erase whatever a longer earlier line left behind.
    const int n = std::snprintf(line, sizeof line,
                                "\rmtsim seed %u  events %lld/%d (%.1f%%)  t %.1f s  n_tub %d  %.2f M events/s  left %s\x1b[K",
                                seed_, static_cast<long long>(events_done), event_limit_, percent, time, n_tub,
                                rate / 1e6, left);
    // snprintf() returns the length it wanted, which may exceed the buffer, so the count is cut to
    // what was stored.
    if (n > 0) put(fd_, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    drawn_ = true;
}

// Called by run() at the stop and by main() on a Fault, whichever comes first.
void Progress::finish() {
    if (!enabled_ || finished_) return;
    finished_ = true;
    if (drawn_) put(fd_, "\r\x1b[K", 4);
    drawn_ = false;
    char line[96];
    const int n = std::snprintf(line, sizeof line, "mtsim: seed %u (MTSIM_SEED=%u repeats this run)\n", seed_, seed_);
    // Two ten-digit seeds make 64 characters, so the line fits its buffer uncut.
    if (n > 0) put(fd_, line, static_cast<size_t>(n));
}

}  // namespace mtsim

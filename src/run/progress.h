// A status line on a terminal: when standard error is a terminal (and
// MTSIM_PROGRESS is not 0, no, off or false), one line with the seed, events
// done, simulated time, n_tub, speed and time left, redrawn at most five times
// a second. At the stop it gives way to one line that keeps the seed and how to
// repeat the run. Batch runs see nothing of it. The event loop pays one counter
// test per event; the clock is read every few thousand events.
#pragma once

#include <chrono>
#include <cstdint>

namespace mtsim {

class Progress {
public:
    static constexpr int64_t kEventsPerCheck = 4096;

    // Enabled only for a terminal on `fd`; `env_value` is MTSIM_PROGRESS.
    Progress(int fd, const char* env_value, uint32_t seed, int32_t event_limit, double time_limit);

    bool enabled() const { return enabled_; }
    // Events left before the next clock check; the loop decrements it.
    int64_t countdown = INT64_MAX;

    // Called when the countdown reaches 0: maybe redraw, then rearm.
    void check(int64_t events_done, double time, int32_t n_tub);
    // Replaces the line by the seed line (before the stop message reaches a
    // shared terminal); once.
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    void draw(int64_t events_done, double time, int32_t n_tub);

    int fd_;
    bool enabled_ = false;
    bool drawn_ = false;
    bool finished_ = false;
    uint32_t seed_;
    int32_t event_limit_;
    double time_limit_;
    Clock::time_point start_{};
    Clock::time_point last_draw_{};
};

}  // namespace mtsim

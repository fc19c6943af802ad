// A status line on a terminal: when standard error is a terminal (and
// MTSIM_PROGRESS is not "0"), one line with the seed, events done, simulated
// time, n_tub, speed and time left, redrawn at most five times a second and
// erased at the stop. Batch runs see nothing of it. The event loop pays one
// counter test per event; the clock is read every few thousand events.
#pragma once

#include <chrono>
#include <cstdint>

namespace mtsim {

class Progress {
public:
    static constexpr int64_t kEventsPerCheck = 4096;

    // Enabled only for a terminal on `fd`; `env_value` is MTSIM_PROGRESS.
    Progress(int fd, const char* env_value, uint32_t seed, int32_t event_limit);

    bool enabled() const { return enabled_; }
    // Events left before the next clock check; the loop decrements it.
    int64_t countdown = INT64_MAX;

    // Called when the countdown reaches 0: maybe redraw, then rearm.
    void check(int64_t events_done, double time, int32_t n_tub);
    // Erases the line (before the stop message reaches a shared terminal).
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    void draw(int64_t events_done, double time, int32_t n_tub);

    int fd_;
    bool enabled_ = false;
    bool drawn_ = false;
    uint32_t seed_;
    int32_t event_limit_;
    Clock::time_point start_{};
    Clock::time_point last_draw_{};
};

}  // namespace mtsim

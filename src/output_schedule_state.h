// The state of the output schedule, held by the simulation object: which
// events earn a table row, when a snapshot is due, and the hold-off between
// two seed regenerations; and the stops that end a run.
#pragma once

#include <cstdint>

namespace mtsim {

inline constexpr int32_t kRegenerationHoldOff = 5;  // output rows between two regenerations
inline constexpr int32_t kSnapshotDepth = 31;
inline constexpr double kSnapshotFirst = 100.0;
inline constexpr double kSnapshotPeriod = 10.0;

enum class Stop { kNone, kEventLimit, kHeightLimit, kTimeLimit, kTooShort, kNoPossibleEvent };

struct OutputScheduleState {
    // 64-bit so that extreme out_band and out_event_step behave as the formulas say.
    int64_t out_events_left = 0;
    int64_t out_low = 0;
    int64_t out_high = 0;
    double out_next_time = 0.0;
    double snap_next_time = kSnapshotFirst;
    int32_t reset_countdown = 0;
    // The table file's event count, kept without a count per event: after a
    // row at event k, out_events_left is `row_step` less the events since, so
    // the next row's event is k + row_step - out_events_left. Before the first
    // row (which comes with the first event) k = 0 and row_step = 1.
    int64_t row_event = 0;
    int64_t row_step = 1;
};

}  // namespace mtsim
